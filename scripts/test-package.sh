#!/usr/bin/env bash
# Builds the Debian packages with CPack and tries the main one in a clean Debian 12 root made from
# Debian's archive (the one apt uses on this machine): `apt install ./kestrova_*.deb` must bring every
# dependency; there `kestrova --version` answers, the package made the service user, the demo creates
# an installation owned by that user and issues an invoice against the packaged simulator with the
# issuer running as the kestrova@ service runs it, and `systemd-analyze verify` accepts the unit.
# The base root is made once and kept as a tarball (KESTROVA_PACKAGE_CACHE, default
# /var/cache/kestrova-test); every run unpacks a fresh copy. KESTROVA_PACOTES=DIR tries the packages
# already in DIR instead of building them. Exits non-zero on any failure.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

if [[ ${KESTROVA_SEM_DEPS:-} != 1 ]]; then bash scripts/install-deps.sh >/dev/null; fi
build=${KESTROVA_BUILD_DIR:-$root/build}
cache=${KESTROVA_PACKAGE_CACHE:-/var/cache/kestrova-test}
inicio=$SECONDS
passo() { printf '== [%4ds] %s\n' $((SECONDS - inicio)) "$*"; }

if [[ -n ${KESTROVA_PACOTES:-} ]]; then
    # Packages already built (cpack -G DEB -B DIR): only tried.
    pacotes=$KESTROVA_PACOTES
else
    passo "building and packaging ($build)"
    if [[ ! -f $build/CMakeCache.txt ]]; then
        cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    fi
    cmake --build "$build" -j "$(nproc)" >/dev/null
    pacotes="$build/pacotes"
    rm -rf "$pacotes"
    (cd "$build" && cpack -G DEB -B "$pacotes" >/dev/null)
fi
deb=$(ls "$pacotes"/kestrova_*.deb)
for d in "$pacotes"/*.deb; do
    echo "$(basename "$d"): $(du -k "$d" | cut -f1) KiB"
    dpkg-deb -f "$d" Depends | sed 's/^/  Depends: /'
done
dpkg-deb -c "$deb" | awk '{print "  " $6}' | grep -E 'bin/|systemd|share/kestrova/[^/]*/$|doc/kestrova/' || true

# Debian's own entries of this machine's apt sources (the ones signed with Debian's archive key),
# so the root comes from the same archive apt uses here and nothing else.
fontes=$(mktemp --suffix=.sources /tmp/kestrova-fontes.XXXXXX)
trap 'rm -f "$fontes"' EXIT
python3 - "$fontes" <<'EOF'
import glob, re, sys
out = []
for path in sorted(glob.glob('/etc/apt/sources.list.d/*.sources')):
    for stanza in re.split(r'\n\s*\n', open(path).read()):
        lines = [l for l in stanza.splitlines() if l.strip() and not l.lstrip().startswith('#')]
        fields = dict(l.split(':', 1) for l in lines if ':' in l and not l.startswith(' '))
        fields = {k.strip(): v.strip() for k, v in fields.items()}
        if 'debian-archive-keyring' in fields.get('Signed-By', '') and 'bookworm' in fields.get('Suites', ''):
            out.append('\n'.join(f'{k}: {v}' for k, v in fields.items() if k in
                                 ('Types', 'URIs', 'Suites', 'Components', 'Signed-By')))
for path in ['/etc/apt/sources.list'] + sorted(glob.glob('/etc/apt/sources.list.d/*.list')):
    try:
        text = open(path).read()
    except OSError:
        continue
    for l in text.splitlines():
        m = re.match(r'\s*deb\s+(\[[^]]*\]\s+)?(\S+)\s+(bookworm\S*)\s+(.*)', l)
        if m:
            out.append(f'Types: deb\nURIs: {m.group(2)}\nSuites: {m.group(3)}\nComponents: {m.group(4)}\n'
                       'Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg')
if not out:
    sys.exit('test-package: no Debian 12 source in /etc/apt')
open(sys.argv[1], 'w').write('\n\n'.join(out) + '\n')
EOF

base="$cache/debian12-apt.tar"
if [[ ! -s $base ]]; then
    passo "making the base Debian 12 root (once; kept in $base)"
    mkdir -p "$cache"
    # The output's format follows its name's extension: a tarball, renamed once complete.
    mmdebstrap --quiet --variant=apt bookworm "$cache/incompleto.tar" "$fontes"
    mv "$cache/incompleto.tar" "$base"
fi

raiz=$(mktemp -d /var/tmp/kestrova-raiz.XXXXXX)
montados=()
limpa() {
    for ((i = ${#montados[@]} - 1; i >= 0; i--)); do umount -l "${montados[i]}" 2>/dev/null || true; done
    rm -rf "$raiz" "$fontes"
}
trap limpa EXIT
passo "unpacking a fresh root in $raiz"
tar -C "$raiz" --numeric-owner -xf "$base"
for m in proc sys dev; do
    case $m in
        proc) mount -t proc proc "$raiz/proc" ;;
        sys) mount -t sysfs -o ro sysfs "$raiz/sys" ;;
        dev) mount --bind /dev "$raiz/dev" ;;
    esac
    montados+=("$raiz/$m")
done
cp /etc/resolv.conf "$raiz/etc/resolv.conf"
mkdir -p "$raiz/tmp/pacotes" "$raiz/tmp/demo/scripts" "$raiz/tmp/demo/tests/data/requests"
cp "$pacotes"/*.deb "$raiz/tmp/pacotes/"
cp scripts/demo.sh "$raiz/tmp/demo/scripts/"
cp tests/data/requests/nfe_venda_icms00.txt "$raiz/tmp/demo/tests/data/requests/"
na_raiz() { chroot "$raiz" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive "$@"; }
# Daemons of the installed packages are not started inside the root.
printf '#!/bin/sh\nexit 101\n' >"$raiz/usr/sbin/policy-rc.d"
chmod 755 "$raiz/usr/sbin/policy-rc.d"

passo "apt-get update in the root"
na_raiz apt-get update -q >/dev/null
passo "apt install ./$(basename "$deb") in the root"
t0=$SECONDS
na_raiz apt-get install -y -q --no-install-recommends "/tmp/pacotes/$(basename "$deb")" >"$raiz/tmp/apt.txt" 2>&1 ||
    { cat "$raiz/tmp/apt.txt" >&2; exit 1; }
instalacao=$((SECONDS - t0))
echo "installed in ${instalacao}s: $(grep -c '^Setting up' "$raiz/tmp/apt.txt") packages set up"

passo "kestrova --version; the service user"
na_raiz kestrova --version
na_raiz getent passwd kestrova
na_raiz sefaz-sim --help | sed -n 1p  # sed reads it all: head could end first and the writer die of SIGPIPE

passo "the demo with the packaged programs, the issuer as user kestrova"
mkdir -p "$raiz/srv/kestrova"
na_raiz env TZ=America/Sao_Paulo KESTROVA_DEMO_BIN=/usr/bin KESTROVA_DEMO_USER=kestrova \
    KESTROVA_DEMO_HOME=/srv/kestrova bash /tmp/demo/scripts/demo.sh >"$raiz/tmp/demo.txt" 2>&1 ||
    { cat "$raiz/tmp/demo.txt" >&2; exit 1; }
grep -E '^Resultado=|authorized|^== creating' "$raiz/tmp/demo.txt"
grep -q 'SIGTERM recebido' "$raiz/srv/kestrova/log/kestrova.log"
grep -q 'encerrado$' "$raiz/srv/kestrova/log/kestrova.log"
echo "stopped by SIGTERM: $(grep -c 'SIGTERM recebido' "$raiz/srv/kestrova/log/kestrova.log") time(s), clean end logged"
na_raiz stat -c '%U %n' /srv/kestrova/dados /srv/kestrova/log/kestrova.log /srv/kestrova/firebird/lock

passo "systemd-analyze verify on the unit"
na_raiz apt-get install -y -q --no-install-recommends systemd >/dev/null 2>&1
unidade=$(na_raiz systemd-escape --path --template kestrova@.service /srv/kestrova)
na_raiz systemd-analyze verify "/lib/systemd/system/$unidade"
echo "$unidade: verified"

passo "done"
echo "test-package: passed (apt install ${instalacao}s, total $((SECONDS - inicio))s)"
