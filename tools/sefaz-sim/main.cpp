// sefaz-sim: a SEFAZ homologation peer on loopback for tests and ERP integrators.
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <thread>

#include <pthread.h>
#include <sys/stat.h>

#include "Falhas.h"
#include "Servidor.h"
#include "Simulador.h"
#include "infra/CLibraries.h"
#include "infra/crypto/TestCertificates.h"
#include "nfe/ValidadorNFe.h"
#include "nfe/ws/TabelaWebServices.h"
#include "platform/Installation.h"

namespace {

using namespace kestrova;

// Usage text that --help prints to stdout before the program exits with 0. It also serves as the
// user-facing list of options, control paths and checks, so it has to change whenever the parser
// in main or the simulator's rules change.
constexpr const char* kAjuda =
    R"(sefaz-sim: simulador dos web services da SEFAZ (NF-e/NFC-e, leiaute 4.00) para testes

Uso: sefaz-sim [opções]

Atende em HTTPS, exigindo certificado de cliente emitido pela CA indicada, os serviços de status,
autorização (síncrona e assíncrona), consulta de recibo, consulta por chave, recepção de eventos
(cancelamento, CC-e, manifestação do destinatário) e inutilização, nos caminhos da tabela de
endereços. Valida cada mensagem contra os schemas oficiais e a assinatura, confere o dígito da chave
e o CNPJ do certificado, guarda o que autorizou e responde com os códigos do padrão.

Opções:
  --endereco IP            endereço de escuta (padrão 127.0.0.1)
  --porta N                porta (padrão 8443; 0 = qualquer porta livre)
  --cert ARQ --chave ARQ   certificado (PEM, pode trazer a cadeia) e chave do servidor
  --ca ARQ                 CA(s) em PEM que emitem os certificados aceitos dos clientes e das assinaturas
  --gerar-certificados DIR cria em DIR uma CA de teste, o certificado do servidor e um certificado de
                           empresa (empresa.pfx, senha em empresa.senha) para o CNPJ de --cnpj, e usa-os
  --cnpj CNPJ              CNPJ do certificado de empresa gerado (padrão 11222333000181)
  --tabela DIR             pasta da tabela de endereços (enderecos.csv, autorizadores.csv);
                           padrão: a do programa (share/kestrova/webservices)
  --schemas DIR            pasta dos schemas oficiais; padrão: a cópia do programa
                           (share/kestrova/schemas/PL_009p_NT2024_003_v1.03)
  --leiaute PL_009|PL_010  pacote de leiaute das notas (padrão PL_009). PL_010 valida as notas contra o
                           pacote da reforma tributária (PL_010e), aceita CNPJ alfanumérico e aplica as
                           regras da reforma listadas abaixo; os eventos seguem com o pacote de --schemas
  --schemas-reforma DIR    pasta do pacote PL_010e; padrão: PL_010e_NT2025.002_v1.01 ao lado da pasta
                           de --schemas
  --tabela-cst ARQ         tabela de indicadores de CST do IBS/CBS; padrão: a do programa
                           (share/kestrova/reforma/cst-ibscbs.csv)
  --grupo-ausente 1115|1022  código do item sem o grupo IBSCBS (padrão 1115, o da nota técnica; 1022 é
                           o que a homologação de SP respondeu)
  --estado ARQ             guarda o estado (notas, eventos, inutilizações, lotes) neste arquivo
  --processamento-ms N     lotes assíncronos ficam "em processamento" (105) por N ms
  --prazo-cancelamento-h N    cancelamento até N horas depois da autorização (padrão 24); depois
                           dele, recusa 501
  --tolerancia-cancelamento-h N  nas N horas seguintes ao prazo (padrão 0) o cancelamento é homologado
                           fora de prazo (155) em vez de recusado
  --falha REGRA            regra de falha (pode repetir), ex.:
                             servico=NfeAutorizacao;acao=cstat;cStat=656;vezes=1
                             chave=35...;acao=denegar;cStat=302
                           ações: atraso, tempo, http500, xml, reset, cstat, denegar, rejeitar;
                           campos: servico, chave, cStat, xMotivo, atraso_ms, vezes, processar=sim|nao
  --csc CNPJ=ID:TOKEN      CSC da empresa (QR Code versão 2 da NFC-e) com seu identificador; pode repetir
  --tls-max V              versão máxima de TLS (1.1, 1.2, 1.3) para testar clientes
  --silencioso             não escreve uma linha por pedido em stderr
  --conexao-ociosa-s N     fecha a conexão sem pedidos após N segundos (padrão 10), como um servidor
                           real fecha as conexões paradas
  --help                   esta ajuda

Controle durante a execução (mesmo TLS, mesmo certificado de cliente):
  POST   /sim/falhas   corpo = REGRA       acrescenta uma regra
  GET    /sim/falhas                       lista as regras
  DELETE /sim/falhas                       apaga as regras
  GET    /sim/estado                       resumo do estado
  DELETE /sim/estado                       apaga o estado
  POST   /sim/envelhecer corpo = chave=CHAVE;horas=N
                                           a nota passa a ter sido autorizada N horas antes (prazo)
  POST   /sim/csc      corpo = CNPJ=ID:TOKEN  registra (ou troca) um CSC
  GET    /sim/csc                          lista CNPJ e identificador dos CSC (nunca o token)
  DELETE /sim/csc                          apaga os CSC
  POST   /sim/leiaute  corpo = PL_009 ou PL_010  troca o leiaute das próximas mensagens
  GET    /sim/leiaute                      o leiaute em uso
  POST   /sim/relogio  corpo = AAAA-MM-DDThh:mm:ss-03:00
                                           fixa a data e hora das respostas (dhRecbto)
  GET    /sim/relogio                      a data e hora fixada, ou "livre"
  DELETE /sim/relogio                      volta ao relógio da máquina
Regras do padrão que o simulador aplica aos eventos e à inutilização: cancelamento só de nota
autorizada pelo mesmo emitente, com o protocolo certo e dentro do prazo (501 / 155); evento repetido
com o mesmo tipo e sequência é recusado (573); a CC-e só aceita a sequência seguinte à última
registrada (594); manifestação só do destinatário (575); inutilização com faixa invertida (215), já
inutilizada (563 / 256) ou com número já usado por uma nota (241).

NFC-e (modelo 65, autorização síncrona): o grupo infNFeSupl é obrigatório (394); o endereço do QR Code
e o urlChave devem ser os da UF e do ambiente na tabela de endereços (395 / 878); os parâmetros do QR
Code devem conferir com a nota: chave, tpAmb, forma de emissão, e em contingência off-line (tpEmis 9)
dia, vNF, digVal (versão 2) ou destinatário (versão 3) (396 / 397). Versão 2: o hash deve ser o SHA-1
dos parâmetros com o CSC registrado para o CNPJ do emitente e o identificador (462 sem CSC, 464 hash
diferente). Versão 3 off-line: a assinatura deve conferir com a chave pública do certificado que
assinou a nota (464). A nota emitida off-line e transmitida depois é autorizada normalmente.

Reforma tributária (leiaute PL_010), regras conferidas em cada nota, na ordem:
  1009 / 1139  tpNFDebito ausente em nota de débito (finNFe 6) / presente em outra finalidade
  1164 / 1163  tpNFCredito ausente em nota de crédito (finNFe 5) / presente em outra finalidade
  1161 / 1162  nota de crédito que não é de entrada (tpNF 0) / de débito que não é de saída (tpNF 1)
  1001         nota de crédito ou de débito (ou tpOperGov 2) com ICMS, IPI, II, PIS, COFINS, ST,
               ICMSUFDest ou impostoDevol (exceto tpNFCredito 03) além das formas não tributadas
               (ICMS40 CST 40/41/50, ICMSSN102, IPINT, PISNT, COFINSNT)
  1002         item sem ICMS nem ISSQN nas demais finalidades
  1115         item sem o grupo IBSCBS (ou 1022 com --grupo-ausente 1022), exceto devolução (finNFe 4)
               e complementar (finNFe 2) cujas notas referenciadas são todas de antes de 2026
  1020         CST do IBS/CBS fora da tabela de indicadores
  1024         cClassTrib que não começa pelo CST
  1021 / 1022  gIBSCBS presente com CST que o proíbe / ausente com CST que o exige (1022 não vale
               para tpNFDebito 07)
  1151 / 1116  gIBSCBSMono presente com CST que o proíbe / ausente com CST que o exige
  1131 / 1132  gTransfCred presente com CST que o proíbe / ausente com CST que o exige
  1137         item com gIBSCBS sem vItem
  1105         vItem diferente de vProd - vDesc - vICMSDeson (indDeduzDeson 1) + vICMSST +
               vICMSMonoReten + vFCPST + vFrete + vSeg + vOutro + vII + vIPI + vIPIDevol + PIS-ST e
               COFINS-ST (indSoma 1); com dhEmi a partir de 2027 também + vIBS + vCBS + vIS +
               vTotIBSMonoItem + vTotCBSMonoItem
  1073 / 1117  ISTot presente sem item com IS / ausente com item com IS
  1118 / 1119  IBSCBSTot presente sem item com IBSCBS / ausente com item com IBSCBS
  1076         campo do IBSCBSTot diferente da soma exata dos campos dos itens (o campo vai no xMotivo)
  1004         IBSCBSTot sem vNFTot
  1094         vNFTot diferente da soma dos vItem
O item em falta vai no xMotivo como [nItem: N]. Quais grupos cada CST exige ou proíbe vem da tabela
de indicadores (--tabela-cst), não do programa. Alíquotas e fórmulas de valores do IBS/CBS não são
conferidas. No leiaute PL_010, chaves de acesso e CNPJ com letras (A-Z nas 12 primeiras posições do
CNPJ) são aceitos; o dígito da chave e do CNPJ usa o valor ASCII - 48 de cada caractere.

Ao começar, escreve em stdout "sefaz-sim: ouvindo em https://IP:PORTA".
Encerra com SIGINT ou SIGTERM.
)";

// Reads the whole file as raw bytes, because PEM files are passed on unchanged. The runtime_error
// it throws happens inside main's second try block, so an unreadable --cert, --chave or --ca ends
// the program with code 1.
std::string lerArquivo(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) throw std::runtime_error("não foi possível ler " + p.string());
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Truncates and rewrites the file. The stream state is checked only after close(), so a write that
// fails while buffered data is flushed at close is also reported. With privado the file is set to
// 0600 (owner read and write only), which is used for the server key, the company PFX and its
// password.
void gravarArquivo(const std::filesystem::path& p, const std::string& conteudo, bool privado) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << conteudo;
    out.close();
    if (!out) throw std::runtime_error("não foi possível gravar " + p.string());
    if (privado) ::chmod(p.c_str(), 0600);
}

// Builds the 16-character password for the generated company PFX, drawing each character uniformly
// from the letters array with std::random_device.
std::string senhaAleatoria() {
    static const char letras[] = "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    std::random_device rd;
    // The upper bound is the last real character: sizeof counts the array's terminating null, so
    // sizeof letras - 1 is the string length and sizeof letras - 2 is its last index.
    std::uniform_int_distribution<std::size_t> d(0, sizeof letras - 2);
    std::string s;
    for (int i = 0; i < 16; ++i)
        s += letras[d(rd)];
    return s;
}

} // namespace

// Parses the command line into server options, simulator options and paths, then blocks the stop
// signals and loads certificates, the address table, schemas and the CST table. It builds the
// Simulador and the Servidor, serves until SIGINT or SIGTERM, and returns 2 for a bad command line
// and 1 for any later failure.
int main(int argc, char** argv) {
    using namespace kestrova;
    sefazsim::OpcoesServidor servidor;
    servidor.porta = 8443;
    sefazsim::Simulador::Opcoes simulacao;
    // These paths stay empty unless their option is given, and the code below treats empty as
    // "look in the program's data folders". gerar, when set, overrides certificado, chave and ca.
    std::filesystem::path tabela, schemas, schemasReforma, tabelaCst, certificado, chave, ca, gerar;
    // Used only by --gerar-certificados, as the CNPJ of the generated company certificate.
    std::string cnpj = "11222333000181";
    std::optional<std::filesystem::path> estado;
    std::vector<std::string> regras;
    std::vector<sefazsim::Csc> cscs;
    // Any exception while reading options, including std::stoi failing on a non-numeric or
    // out-of-range value, ends the program with code 2 before anything is loaded.
    try {
        for (int i = 1; i < argc; ++i) {
            const std::string a = argv[i];
            // Consumes the option's value by advancing i past it, so the loop does not read the
            // value as an option. When the option is the last argument it throws instead.
            auto valor = [&]() -> std::string {
                if (i + 1 >= argc) throw std::invalid_argument(a + " precisa de um valor");
                return argv[++i];
            };
            // --help returns immediately, so options after it are never checked. Options before it
            // have already been parsed and may have thrown.
            if (a == "--help" || a == "-h") {
                std::cout << kAjuda;
                return 0;
            } else if (a == "--endereco")
                servidor.endereco = valor();
            else if (a == "--porta")
                servidor.porta = std::stoi(valor());
            else if (a == "--cert")
                certificado = valor();
            else if (a == "--chave")
                chave = valor();
            else if (a == "--ca")
                ca = valor();
            else if (a == "--gerar-certificados")
                gerar = valor();
            else if (a == "--cnpj")
                cnpj = valor();
            else if (a == "--tabela")
                tabela = valor();
            else if (a == "--schemas")
                schemas = valor();
            else if (a == "--leiaute") {
                // The layout name is checked here so a typo fails at start-up with code 2, not
                // later when the Simulador is built.
                simulacao.leiaute = valor();
                if (simulacao.leiaute != "PL_009" && simulacao.leiaute != "PL_010")
                    throw std::invalid_argument("--leiaute aceita PL_009 ou PL_010");
            }
            else if (a == "--schemas-reforma")
                schemasReforma = valor();
            else if (a == "--tabela-cst")
                tabelaCst = valor();
            else if (a == "--grupo-ausente") {
                // Only the two codes the help text lists map to the enum. Anything else is a
                // command-line error.
                const std::string codigo = valor();
                if (codigo == "1115")
                    simulacao.grupoAusente = sefazsim::CodigoGrupoAusente::Padrao1115;
                else if (codigo == "1022")
                    simulacao.grupoAusente = sefazsim::CodigoGrupoAusente::Estado1022;
                else
                    throw std::invalid_argument("--grupo-ausente aceita 1115 ou 1022");
            } else if (a == "--estado")
                estado = valor();
            else if (a == "--processamento-ms")
                simulacao.processamento = std::chrono::milliseconds(std::stoi(valor()));
            else if (a == "--prazo-cancelamento-h")
                simulacao.prazoCancelamento = std::chrono::hours(std::stoi(valor()));
            else if (a == "--tolerancia-cancelamento-h")
                simulacao.toleranciaCancelamento = std::chrono::hours(std::stoi(valor()));
            else if (a == "--falha")
                regras.push_back(valor());
            else if (a == "--csc")
                cscs.push_back(sefazsim::lerCsc(valor()));
            else if (a == "--tls-max")
                servidor.tlsMaximo = valor();
            else if (a == "--silencioso")
                servidor.silencioso = true;
            else if (a == "--conexao-ociosa-s")
                servidor.conexaoOciosa = std::chrono::seconds(std::stoi(valor()));
            else
                throw std::invalid_argument("opção desconhecida: " + a + " (veja --help)");
        }
    } catch (const std::exception& e) {
        std::cerr << "sefaz-sim: " << e.what() << "\n";
        return 2;
    }

    // Signatures are trusted when they chain to --ca and to nothing else, so the system's CA store is kept
    // out of the signature checks (loading it again for every check would also cost ~40 ms each).
    ::setenv("SSL_CERT_FILE", "/nonexistent/sefaz-sim", 1);
    ::setenv("SSL_CERT_DIR", "/nonexistent/sefaz-sim", 1);

    // SIGINT/SIGTERM are taken by a thread of their own; SIGPIPE would end the process on a dropped client.
    sigset_t sinais;
    sigemptyset(&sinais);
    sigaddset(&sinais, SIGINT);
    sigaddset(&sinais, SIGTERM);
    // The signals are blocked before any thread is created. Threads inherit the mask, so the
    // server's threads never receive SIGINT or SIGTERM, and they stay pending until the sigwait in
    // the watcher thread takes them.
    pthread_sigmask(SIG_BLOCK, &sinais, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    try {
        CLibraries bibliotecas; // first in, last out: everything below uses them
        // Unlike --csc, the --falha texts are parsed only here, inside the second try block, so a
        // malformed rule ends the program with code 1.
        sefazsim::Falhas falhas;
        for (const auto& r : regras)
            falhas.adicionar(sefazsim::lerRegra(r));

        if (!gerar.empty()) {
            std::filesystem::create_directories(gerar);
            crypto::TestCertificateAuthority autoridade("Kestrova SEFAZ-SIM CA");
            const auto srv = autoridade.issueServer({"localhost"}, {"127.0.0.1", "::1"});
            const auto empresa = autoridade.issueCompany("EMPRESA DE TESTE", cnpj);
            const std::string senha = senhaAleatoria();
            gravarArquivo(gerar / "ca.pem", autoridade.certificatePem(), false);
            gravarArquivo(gerar / "servidor.pem", srv.certificatePem, false);
            gravarArquivo(gerar / "servidor-chave.pem", srv.privateKeyPem, true);
            gravarArquivo(gerar / "empresa.pfx", empresa.pfx(senha), true);
            gravarArquivo(gerar / "empresa.senha", senha + "\n", true);
            certificado = gerar / "servidor.pem";
            chave = gerar / "servidor-chave.pem";
            ca = gerar / "ca.pem";
            std::cout << "sefaz-sim: certificados de teste em " << gerar.string() << " (CNPJ " << cnpj
                      << ")\n";
        }
        // Without generation, all three PEM files must be given explicitly; there is no default
        // certificate.
        if (certificado.empty() || chave.empty() || ca.empty())
            throw std::invalid_argument(
                "informe --cert, --chave e --ca, ou --gerar-certificados DIR (veja --help)");
        servidor.certificadoPem = lerArquivo(certificado);
        servidor.chavePem = lerArquivo(chave);
        servidor.caPem = lerArquivo(ca);
        // The same CA text checks both the TLS client certificates and the certificates that
        // signed the XML documents.
        simulacao.caPem = servidor.caPem;

        // Without --tabela and --schemas, the program's own data (share/kestrova beside the executable).
        if (tabela.empty()) {
            // localizarPasta returns an empty optional when no data folder holds the table, and
            // only --tabela can replace it.
            auto p = nfe::ws::TabelaWebServices::localizarPasta(platform::dataFolders());
            if (!p) throw std::invalid_argument("tabela de endereços não encontrada (use --tabela)");
            tabela = *p;
        }
        // value_or leaves schemas empty when the program's copy is not found. The following check
        // then reports both a missing folder and a path that is not a directory.
        if (schemas.empty())
            schemas = nfe::PastaSchemasDoPrograma(platform::dataFolders()).value_or(std::filesystem::path());
        if (schemas.empty() || !std::filesystem::is_directory(schemas))
            throw std::invalid_argument("pasta de schemas não encontrada: " + schemas.string() +
                                        " (use --schemas)");
        // enderecos is declared before simulador and https in this block, so it outlives both.
        // That matters because the enderecosNFCe lambda keeps a reference to it.
        const auto enderecos = nfe::ws::TabelaWebServices::carregar(tabela);
        simulacao.schemas = schemas;
        // The reform package and the CST table are looked for even in PL_009, so the layout can be
        // switched at run time; only PL_010 needs them.
        if (schemasReforma.empty()) {
            // The reform package is looked for as a sibling of the --schemas folder. For example,
            // share/kestrova/schemas/PL_009p_NT2024_003_v1.03 gives
            // share/kestrova/schemas/PL_010e_NT2025.002_v1.01. It is taken only when that folder
            // holds nfe_v4.00.xsd; otherwise schemasReforma stays empty.
            const auto vizinha = schemas.lexically_normal().parent_path() / "PL_010e_NT2025.002_v1.01";
            if (std::filesystem::exists(vizinha / "nfe_v4.00.xsd")) schemasReforma = vizinha;
        } else if (!std::filesystem::is_directory(schemasReforma)) {
            throw std::invalid_argument("pasta de schemas da reforma não encontrada: " + schemasReforma.string());
        }
        simulacao.schemasReforma = schemasReforma;
        // When no table is found, tabelaCst stays empty and simulacao.tabelaCst stays null. The
        // file is loaded only when a path exists, and a load failure ends the program with code 1.
        if (tabelaCst.empty()) tabelaCst = sefazsim::TabelaCst::localizarArquivo().value_or(std::filesystem::path());
        if (!tabelaCst.empty())
            simulacao.tabelaCst = std::make_shared<const sefazsim::TabelaCst>(sefazsim::TabelaCst::carregar(tabelaCst));
        // Answers the simulator's question about which model-65 QR code and urlChave addresses a
        // state (cUF) has in an environment, looked up in the address table.
        simulacao.enderecosNFCe = [&enderecos](int cUF, int tpAmb) -> std::optional<nfe::EnderecosNFCe> {
            const auto uf = enderecos.ufDoCodigo(cUF);
            // A cUF the table does not know means the state has no NFC-e addresses.
            if (!uf) return std::nullopt;
            try {
                namespace s = nfe::ws::servico;
                // Both addresses must be found. If either lookup throws the table's error, the
                // state is treated as having no NFC-e addresses rather than failing the request.
                return nfe::EnderecosNFCe{
                    enderecos.localizarNoAutorizador(s::ConsultaQR, uf->uf, tpAmb, 65).url,
                    enderecos.localizarNoAutorizador(s::UrlChave, uf->uf, tpAmb, 65).url};
            } catch (const nfe::ws::ErroTabelaWebServices&) {
                return std::nullopt;
            }
        };
        simulacao.arquivoEstado = estado;

        // The options are passed by value, so later changes to simulacao do not reach the
        // simulator. CSCs are registered afterwards through the same call the /sim/csc control
        // path uses.
        sefazsim::Simulador simulador(simulacao);
        for (const auto& csc : cscs)
            simulador.registrarCsc(csc);
        sefazsim::Servidor https(servidor, enderecos, simulador, falhas);
        // iniciar returns the port actually bound. With --porta 0 this is the only place the
        // chosen free port becomes known, and it is printed below.
        const int porta = https.iniciar();
        std::mutex mutex;
        std::condition_variable cv;
        bool terminou = false;
        // Waits for SIGINT or SIGTERM and asks the server to stop. If the main thread does not
        // report within one second that executar has returned, it prints the end message and
        // leaves through _Exit(0), which skips destructors and atexit handlers.
        std::thread vigia([&] {
            int sinal = 0;
            sigwait(&sinais, &sinal);
            https.parar();
            // Idle keep-alive connections would hold the server's threads for their whole time-out; the
            // state is already on disk after every change, so after a short grace the process just ends.
            std::unique_lock trava(mutex);
            // The predicate makes wait_for return true as soon as terminou is set, even if the
            // notification came before the wait started. It returns false only after the full
            // second with terminou still false.
            if (!cv.wait_for(trava, std::chrono::seconds(1), [&] { return terminou; })) {
                std::cout << "sefaz-sim: encerrado" << std::endl;
                std::_Exit(0);
            }
        });
        // Printed only once the port is bound, and flushed by endl, so a test reading stdout can
        // connect as soon as it sees this line.
        std::cout << "sefaz-sim: ouvindo em https://" << servidor.endereco << ":" << porta << std::endl;
        // Blocks until parar() is called from the watcher thread, or until the server ends by
        // itself.
        https.executar();
        {
            // terminou is set under the same mutex the watcher's wait uses, so the watcher's
            // predicate cannot miss it.
            std::lock_guard trava(mutex);
            terminou = true;
        }
        cv.notify_all();
        // Wake the signal thread if the server ended on its own.
        pthread_kill(vigia.native_handle(), SIGTERM);
        // The join is needed before the block ends, because the watcher uses https, mutex and cv,
        // which are destroyed when the block ends.
        vigia.join();
        // Reached only on the orderly path. The timed-out path prints the same line from the
        // watcher thread before _Exit.
        std::cout << "sefaz-sim: encerrado" << std::endl;
    } catch (const std::exception& e) {
        std::cerr << "sefaz-sim: " << e.what() << "\n";
        // Code 1 covers everything after the command line: unreadable files, missing tables or
        // schemas, bad --falha rules, certificate generation, and server start-up errors.
        return 1;
    }
    return 0;
}
