#!/usr/bin/env bash
# The main job on embedded defaults: installs what is missing, builds, creates a fresh installation
# (both databases on the embedded engine), registers a test company with a generated certificate,
# starts the SEFAZ simulator on loopback, queues an invoice in Notas_txt as the ERP does, runs the
# issuer until the answer is written, and shows the answer row, the stored authorized XML and the log;
# then asks for the DANFE as the ERP does (a print request without printers) and shows the PDF's path.
# Exits non-zero when the invoice is not authorized.
# KESTROVA_DEMO_BIN=DIR runs an installed program (DIR/kestrova, DIR/sefaz-sim, data in
# DIR/../share/kestrova) instead of building one; KESTROVA_DEMO_USER=NAME runs the issuer's commands
# as that user, owner of the installation, as the kestrova@ service does.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

if [[ -n ${KESTROVA_DEMO_BIN:-} ]]; then
    kestrova="$KESTROVA_DEMO_BIN/kestrova"
    simulador="$KESTROVA_DEMO_BIN/sefaz-sim"
    dados="$KESTROVA_DEMO_BIN/../share/kestrova"
else
    if [[ ${KESTROVA_DEMO_SEM_DEPS:-} != 1 ]]; then bash scripts/install-deps.sh >/dev/null; fi
    build=${KESTROVA_BUILD_DIR:-$root/build}
    if [[ -f $build/CMakeCache.txt ]]; then
        cmake -S . -B "$build" >/dev/null
    else
        cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    fi
    cmake --build "$build" -j "$(nproc)" --target kestrova sefaz-sim >/dev/null
    kestrova="$build/src/service/kestrova"
    simulador="$build/tools/sefaz-sim/sefaz-sim"
    dados="$build/share/kestrova"
fi

home=${KESTROVA_DEMO_HOME:-$(mktemp -d /tmp/kestrova-demo.XXXXXX)}
usuario=${KESTROVA_DEMO_USER:-}
if [[ -n $usuario ]]; then chown "$usuario:" "$home"; fi
# The issuer's commands, as the installation's owner when one is named.
como=()
if [[ -n $usuario ]]; then como=(setpriv --reuid="$usuario" --regid="$usuario" --init-groups --); fi
k() { "${como[@]}" "$kestrova" "$@"; }
pedido=${KESTROVA_DEMO_PEDIDO:-$root/tests/data/requests/nfe_venda_icms00.txt}
cnpj=11222333000181
numero=123
espera=${KESTROVA_DEMO_ESPERA:-90}

pid_sim=""
pid_servico=""
encerra() {
    if [[ -n $pid_servico ]] && kill -0 "$pid_servico" 2>/dev/null; then
        kill -TERM "$pid_servico"
        wait "$pid_servico" 2>/dev/null || true
    fi
    if [[ -n $pid_sim ]] && kill -0 "$pid_sim" 2>/dev/null; then
        kill -TERM "$pid_sim"
        wait "$pid_sim" 2>/dev/null || true
    fi
}
trap encerra EXIT

echo "== creating the installation in $home"
k db init --home "$home"
mkdir -p "$home/com"
if [[ -n $usuario ]]; then chown "$usuario:" "$home/com"; fi
echo "== registering a test company (homologation)"
k empresas add --home "$home" --cnpj 11.222.333/0001-81 --nome "EMPRESA DEMONSTRACAO LTDA" \
    --pasta "$home/com" --homologacao
k empresas --home "$home"

echo "== starting the SEFAZ simulator on loopback with generated certificates"
mkdir -p "$home/sim"
"$simulador" --endereco 127.0.0.1 --porta 0 --gerar-certificados "$home/sim/certificados" --cnpj "$cnpj" \
    --estado "$home/sim/estado" \
    >"$home/sim/saida.txt" 2>"$home/sim/pedidos.txt" &
pid_sim=$!
porta=""
for _ in $(seq 1 300); do
    porta=$(sed -n 's#.*ouvindo em https://127\.0\.0\.1:\([0-9]*\).*#\1#p' "$home/sim/saida.txt" | head -n1)
    [[ -n $porta ]] && break
    kill -0 "$pid_sim" 2>/dev/null || break
    sleep 0.1
done
if [[ -z $porta ]]; then
    echo "demo: the simulator did not start" >&2
    cat "$home/sim/saida.txt" "$home/sim/pedidos.txt" >&2
    exit 1
fi
cat "$home/sim/saida.txt"
# The company's certificate and its password file, made by the simulator, go to the installation's owner.
if [[ -n $usuario ]]; then chown -R "$usuario:" "$home/sim/certificados"; fi

echo "== the company's service table points at the simulator; its certificate and the simulator's CA"
mkdir -p "$home/webservices"
cp "$dados/webservices/autorizadores.csv" "$home/webservices/"
sed -E "s#https://[^/,]+/#https://127.0.0.1:$porta/#g" "$dados/webservices/enderecos.csv" \
    >"$home/webservices/enderecos.csv"
k empresas emissao --home "$home" --cnpj "$cnpj" --certificado "$home/sim/certificados/empresa.pfx" \
    --senha-arquivo "$home/sim/certificados/empresa.senha" --uf SP \
    --cadeia-sefaz "$home/sim/certificados/ca.pem" --pasta-webservices "$home/webservices" --homologacao

# SEFAZ refuses an emission date more than 30 days old or in the future: the sample request is moved so
# that it is emitted yesterday (Brasilia time), every date in it by the same number of days.
datado() {
    local origem=$1 emissao ontem dias linha resto saida data
    emissao=$(sed -nE 's/^dh?emi=([0-9]{4}-[0-9]{2}-[0-9]{2}).*/\1/p' "$origem" | head -n1)
    if [[ -z $emissao ]]; then
        cat "$origem"
        return
    fi
    ontem=$(date -u -d '-27 hours' +%F)
    dias=$(( ($(date -u -d "$ontem" +%s) - $(date -u -d "$emissao" +%s)) / 86400 ))
    while IFS= read -r linha || [[ -n $linha ]]; do
        resto=$linha
        saida=""
        while [[ $resto =~ ([0-9]{4}-[0-9]{2}-[0-9]{2}) ]]; do
            data=${BASH_REMATCH[1]}
            saida+=${resto%%"$data"*}$(date -u -d "$data $(printf '%+d' "$dias") days" +%F)
            resto=${resto#*"$data"}
        done
        printf '%s\n' "$saida$resto"
    done <"$origem"
}
datado "$pedido" >"$home/pedido.txt"

echo "== the ERP queues invoice $numero in Notas_txt ($(basename "$pedido"), emitted $(sed -nE 's/^dh?emi=//p' "$home/pedido.txt" | head -n1))"
k fila add --home "$home" --cnpj "$cnpj" --numero "$numero" --serie 1 --arquivo "$home/pedido.txt"

echo "== running the issuer until the answer is written (at most ${espera}s)"
# Date-times are written with the computer's time zone, as on the issuer's own machine in Brazil.
TZ=${TZ:-America/Sao_Paulo} "${como[@]}" "$kestrova" run --home "$home" --role nota 2>/dev/null &
pid_servico=$!
respondida=0
for _ in $(seq 1 $((espera * 5))); do
    if grep -q "nota $numero série 1: " "$home/log/kestrova.log" 2>/dev/null; then
        respondida=1
        break
    fi
    kill -0 "$pid_servico" 2>/dev/null || break
    sleep 0.2
done
kill -TERM "$pid_servico" 2>/dev/null || true
wait "$pid_servico" 2>/dev/null || true
pid_servico=""
if [[ $respondida != 1 ]]; then
    echo "demo: no answer for invoice $numero within ${espera}s" >&2
    tail -n 30 "$home/log/kestrova.log" >&2 || true
    exit 1
fi

echo "== answer row in NOTAS_TXT_RET"
k fila respostas --home "$home" --cnpj "$cnpj" --exige | tee "$home/resposta.txt"

echo "== stored authorized XML"
xml=$(find "$home/NFE" -name '*-procNfe.xml' | head -n1)
if [[ -z $xml ]]; then
    echo "demo: no authorized XML was stored" >&2
    exit 1
fi
echo "$xml"
head -c 600 "$xml"
echo
echo "..."
echo "== send log"
find "$home/NFE" -path '*mp_log*' -name '*_*.txt' -exec head -n 3 {} \;
echo "== log of the issuer"
cat "$home/log/kestrova.log"

if ! grep -q '^Resultado=100$' "$home/resposta.txt"; then
    echo "demo: the invoice was not authorized" >&2
    exit 1
fi

chave=$(basename "$xml" -procNfe.xml)
echo "== the ERP asks for the DANFE of invoice $numero (a print request with no printer: the PDF only)"
pedido_danfe="$home/com/-fil/Danfe001$(printf '%09d' "$numero")#$cnpj.txt"
mkdir -p "$home/com/-fil"
printf 'chavenfe=%s\r\n' "$chave" >"$pedido_danfe"
if [[ -n $usuario ]]; then chown -R "$usuario:" "$home/com"; fi
resposta_danfe="$home/com/-Resp/resp-danfe001$(printf '%09d' "$numero")#$cnpj.txt"
TZ=${TZ:-America/Sao_Paulo} "${como[@]}" "$kestrova" run --home "$home" --role danfe 2>/dev/null &
pid_servico=$!
for _ in $(seq 1 $((espera * 5))); do
    [[ -f $resposta_danfe ]] && break
    kill -0 "$pid_servico" 2>/dev/null || break
    sleep 0.2
done
kill -TERM "$pid_servico" 2>/dev/null || true
wait "$pid_servico" 2>/dev/null || true
pid_servico=""
if [[ ! -f $resposta_danfe ]]; then
    echo "demo: no answer to the DANFE request within ${espera}s" >&2
    tail -n 30 "$home/log/kestrova.log" >&2 || true
    exit 1
fi
tr -d '\r' <"$resposta_danfe" | iconv -f WINDOWS-1252 -t UTF-8
pdf=$(find "$home/NFE" -iname "$chave-nfe.pdf" | head -n1)

echo "== stopping the simulator"
encerra
pid_sim=""
if [[ -z $pdf ]] || ! grep -q '^Resultado=4012' "$resposta_danfe"; then
    echo "demo: the DANFE was not produced" >&2
    exit 1
fi
echo "Invoice $numero authorized. Installation left in $home."
echo "DANFE (open this first): $pdf"
