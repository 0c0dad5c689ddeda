// Command-line entry of kestrova. Each subcommand is one row of the table below: its words, the
// options it takes, its help and the function that runs it. The work itself lives in the core library.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "data/AtualizacaoEsquema.h"
#include "data/Condicao.h"
#include "data/ConexaoFirebird.h"
#include "data/FimDoPrograma.h"
#include "data/Instalacao.h"
#include "data/TdtmGerencia.h"
#include "data/TdtmNFE_grd.h"
#include "engine/TFrmNfe_Nfce_Motor40.h"
#include "exchange/TextoNota.h"
#include "infra/CLibraries.h"
#include "infra/crypto/SecretString.h"
#include "infra/log/Log.h"
#include "platform/Installation.h"
#include "platform/Processos.h"
#include "platform/RepositorioCertificados.h"
#include "platform/Tempos.h"
#include "shell/TfrmEnviarEmail.h"
#include "util/Cnpj.h"
#include "util/Versao.h"
#include "Servico.h"

namespace {

using namespace kestrova;

// Exit statuses: 0 for success, 1 when the work fails, 2 when the command line is wrong.
constexpr int kOk = 0;
constexpr int kFalha = 1;
constexpr int kUsoErrado = 2;

// The options parsed for one command. A later repeat of a value option overwrites the earlier one.
struct Argumentos {
    std::map<std::string, std::string> valores; // --name value
    std::set<std::string> chaves;               // --flag
    // Returns a copy of the value, or nullopt when the option was not given.
    std::optional<std::string> valor(const std::string& nome) const {
        auto it = valores.find(nome);
        return it == valores.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
    bool tem(const std::string& nome) const { return chaves.count(nome) > 0; }
};

// One row of the command table: the leading words that select it, the options it accepts, the
// options it requires, its usage and help texts, and the function that runs it.
struct Comando {
    std::vector<std::string> palavras;
    std::set<std::string> opcoesComValor;
    std::set<std::string> opcoesSemValor;
    // Checked only against the value options, so every name listed here must also appear in
    // opcoesComValor.
    std::set<std::string> obrigatorias;
    const char* uso;
    const char* ajuda;
    std::function<int(const Argumentos&, log::Log&)> executa;
};

// A separate type so that main can report a command-line mistake with the command's usage line and
// exit 2, instead of treating it as a failure.
class ErroUso : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Used by the commands that open the databases. It rejects a missing folder before opening the
// installation and activates embedded Firebird for it. The certificate commands call
// Installation::open directly instead.
platform::Installation abreInstalacao(const Argumentos& args) {
    auto home = platform::Installation::resolveHome(args.valor("--home"));
    if (!std::filesystem::is_directory(home))
        throw std::runtime_error("a pasta da instalação " + home.string() + " não existe");
    auto inst = platform::Installation::open(home);
    data::AtivaFirebirdEmbutido(inst);
    return inst;
}

/// The first line of the file: passwords are never taken from the command line.
std::string leSenha(const std::string& arquivo) {
    std::ifstream in(arquivo, std::ios::binary);
    std::string senha;
    // An empty file fails getline and throws. A file whose first line is empty yields an empty
    // password.
    if (!in || !std::getline(in, senha)) throw std::runtime_error("senha não lida de " + arquivo);
    // getline already drops the '\n'; this also drops the '\r' of a CRLF line, so "abc\r\n" gives
    // "abc".
    while (!senha.empty() && (senha.back() == '\r' || senha.back() == '\n'))
        senha.pop_back();
    return senha;
}

int dbInit(const Argumentos& args, log::Log& log) {
    data::OpcoesInstalacao opcoes;
    // Dereferenced without a check because --home is required in this command's table row;
    // leArgumentos has already thrown if it was absent.
    opcoes.home = *args.valor("--home");
    opcoes.servidor = args.valor("--server").value_or("");
    if (auto dados = args.valor("--dados")) opcoes.dados = *dados;
    data::CriaInstalacao(opcoes, log);
    std::cout << "instalação criada em " << std::filesystem::absolute(opcoes.home).lexically_normal().string()
              << "\n";
    return kOk;
}

int dbAtualiza(const Argumentos& args, log::Log& log) {
    auto inst = abreInstalacao(args);
    TdtmGerencia gerencia(log, inst);
    TdtmNFE_grd nfe(log, inst, gerencia);
    // Every database command stops with exit 1 when the NF-e connection fails.
    if (!nfe.dtmConectBanco(true)) return kFalha;
    data::AtualizacaoEsquema atualizacao(log, inst, nfe);
    // r lists the steps that ran even when one failed, so that list is printed before the failure
    // is checked.
    const auto r = atualizacao.Executa();
    std::cout << "Atualizacoes executadas = " << r.listaExecutados() << "\n";
    if (!r.ok()) {
        std::cerr << "kestrova: " << r.mensagemFalha() << "\n";
        return kFalha;
    }
    std::cout << "nível do banco de dados: " << r.nivelFinal << "\n";
    return kOk;
}

int empresas(const Argumentos& args, log::Log& log) {
    auto inst = abreInstalacao(args);
    TdtmGerencia gerencia(log, inst);
    TdtmNFE_grd nfe(log, inst, gerencia);
    if (!nfe.dtmConectBanco(true)) return kFalha;
    // Only enabled companies are returned; each line is tab-separated with the environment shown
    // as a word.
    auto lista = data::EmpresasHabilitadas(nfe);
    if (lista.empty()) {
        std::cout << "nenhuma empresa habilitada\n";
        return kOk;
    }
    std::cout << "CNPJ\tAMBIENTE\tNOME\n";
    for (const auto& e : lista)
        std::cout << e.chave << "\t" << (e.homologacao ? "homologacao" : "producao") << "\t" << e.nome
                  << "\n";
    return kOk;
}

int empresasAdd(const Argumentos& args, log::Log& log) {
    auto inst = abreInstalacao(args);
    TdtmGerencia gerencia(log, inst);
    TdtmNFE_grd nfe(log, inst, gerencia);
    if (!nfe.dtmConectBanco(true)) return kFalha;
    data::NovaEmpresa empresa;
    empresa.cnpj = *args.valor("--cnpj");
    empresa.nome = *args.valor("--nome");
    empresa.pastaComunicacao = args.valor("--pasta").value_or("");
    // A flag that takes no value; its presence alone marks the test environment.
    empresa.homologacao = args.tem("--homologacao");
    data::AdicionaEmpresa(nfe, empresa);
    std::cout << "empresa adicionada\n";
    return kOk;
}

int empresasEmissao(const Argumentos& args, log::Log& log) {
    auto inst = abreInstalacao(args);
    TdtmGerencia gerencia(log, inst);
    TdtmNFE_grd nfe(log, inst, gerencia);
    if (!nfe.dtmConectBanco(true)) return kFalha;
    const platform::Tempos tempos = platform::Tempos::zerados();
    // The engine is built here only for its Ini_ setting writers.
    TFrmNfe_Nfce_Motor40 motor(log, inst, nfe, tempos, "Kestrova de Nota - NFE 4.0");
    // Set before any write, because Grava_Valor_Referencia below receives it as its first
    // argument.
    nfe.CnpjCorrente = ChaveCnpj(*args.valor("--cnpj"));
    if (auto pfx = args.valor("--certificado")) {
        // Made absolute so that the stored path does not depend on the directory the command was
        // run from.
        const auto caminho = std::filesystem::absolute(*pfx);
        if (!std::filesystem::is_regular_file(caminho))
            throw std::runtime_error("certificado não encontrado: " + caminho.string());
        motor.Ini_WriteString("Certificado", "Caminho", caminho.string());
    }
    if (auto serie = args.valor("--numero-serie")) motor.Ini_WriteString("Certificado", "NumSerie", *serie);
    if (auto arquivoSenha = args.valor("--senha-arquivo")) {
        // The password is read from a file, never from the command line, and stored sealed.
        std::string senha = leSenha(*arquivoSenha);
        // The plain text is wiped right after the sealed write, so it lives only for that span.
        motor.Ini_WriteSecret("Certificado", "Senha", senha);
        crypto::wipe(senha);
    }
    if (auto uf = args.valor("--uf")) motor.Ini_WriteString("WebService", "UF", *uf);
    if (auto cadeia = args.valor("--cadeia-sefaz"))
        motor.Ini_WriteString("WebService", "CadeiaSefaz", std::filesystem::absolute(*cadeia).string());
    if (auto pasta = args.valor("--pasta-webservices"))
        motor.Ini_WriteString("WebService", "PastaWebServices", std::filesystem::absolute(*pasta).string());
    if (auto leiaute = args.valor("--leiaute")) {
        // Empty is the automatic choice by the issue date, kept as an empty setting.
        if (*leiaute != "PL_009" && *leiaute != "PL_010" && *leiaute != "automatico")
            throw ErroUso("leiaute inválido: " + *leiaute + " (PL_009, PL_010 ou automatico)");
        // "automatico" is stored as an empty string, which stands for the choice by issue date.
        motor.Ini_WriteString("Geral", "Leiaute", *leiaute == "automatico" ? std::string() : *leiaute);
    }
    if (args.tem("--homologacao")) {
        // The engine's environment and the general setting the folders are named by, together, as
        // the configuration window saves them.
        motor.Ini_WriteInteger("WebService", "Ambiente", 1);
        nfe.Grava_Valor_Referencia(nfe.CnpjCorrente, "rgTipoAmb", "1");
    }
    // Each setting above is only considered saved if this commit succeeds; otherwise the command
    // exits 1.
    if (!nfe.dtmNFECommit()) return kFalha;
    std::cout << "configuração de emissão gravada para " << nfe.CnpjCorrente << "\n";
    return kOk;
}

// Writes only to the installation's settings file, so no database connection is made.
int contabilidadeConta(const Argumentos& args, log::Log&) {
    auto inst = abreInstalacao(args);
    // Every value is written anew: a setting that no longer reads well can be replaced this way.
    mail::ContaSmtp conta;
    conta.host = *args.valor("--host");
    conta.usuario = *args.valor("--usuario");
    // The sender falls back to the login, so given only --usuario the two are equal.
    conta.remetente = args.valor("--remetente").value_or(conta.usuario);
    if (auto porta = args.valor("--porta")) {
        try {
            // A value that std::stoi cannot parse, or one outside the int range, throws and
            // becomes a usage error with exit 2.
            conta.porta = std::stoi(*porta);
        } catch (const std::exception&) {
            throw ErroUso("porta inválida: " + *porta);
        }
    }
    if (auto cadeia = args.valor("--cadeia")) conta.cadeiaConfiavel = std::filesystem::absolute(*cadeia);
    if (auto arquivoSenha = args.valor("--senha-arquivo")) {
        // As the certificate's: read from a file, never from the command line, and stored sealed.
        conta.senha = leSenha(*arquivoSenha);
    }
    GravaContaContabilidade(inst, conta);
    std::cout << "conta de envio à contabilidade gravada em " << inst.settingsPath().string() << "\n";
    return kOk;
}

// Formats the day of the time point in system_clock's UTC as DD/MM/YYYY; the 16-byte buffer holds
// the 10 characters and the terminator.
std::string dataCurta(std::chrono::system_clock::time_point t) {
    const auto d = std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(t));
    char texto[16];
    std::snprintf(texto, sizeof texto, "%02u/%02u/%04d", static_cast<unsigned>(d.day()),
                  static_cast<unsigned>(d.month()), static_cast<int>(d.year()));
    return texto;
}

int certificadosLista(const Argumentos& args, log::Log&) {
    // Opens the installation without the folder check and without activating Firebird; only the
    // certificate store is read.
    const auto inst = platform::Installation::open(platform::Installation::resolveHome(args.valor("--home")));
    std::string senha;
    // Without --senha-arquivo the password stays empty.
    if (auto arquivoSenha = args.valor("--senha-arquivo")) senha = leSenha(*arquivoSenha);
    std::vector<std::string> avisos;
    const auto lista = platform::ListaCertificados(inst, senha, &avisos);
    // Wiped as soon as the listing is done, before anything is printed.
    crypto::wipe(senha);
    // One tab-separated line per certificate. The first column shows a file's name or a token's
    // name, depending on where the certificate came from.
    for (const auto& c : lista)
        std::cout << (c.origem == platform::CertificadoRepositorio::Origem::Arquivo
                          ? "arquivo " + c.arquivo.filename().string()
                          : "token " + c.token)
                  << "\t" << c.info.serialNumber << "\t" << c.info.holderName << "\t"
                  << (c.info.cnpj.empty() ? "sem CNPJ" : c.info.cnpj) << "\t" << dataCurta(c.info.notAfter) << "\t"
                  << c.info.issuer << "\n";
    // Warnings go to stderr after the list, so stdout carries only certificate lines.
    for (const auto& a : avisos)
        std::cerr << "aviso: " << a << "\n";
    if (lista.empty()) std::cout << "nenhum certificado em " << platform::PastaCertificados(inst).string()
                                 << " nem em tokens\n";
    return kOk;
}

int certificadosImporta(const Argumentos& args, log::Log&) {
    const auto inst = platform::Installation::open(platform::Installation::resolveHome(args.valor("--home")));
    // Both options are required for this command, so both dereferences are backed by leArgumentos.
    std::string senha = leSenha(*args.valor("--senha-arquivo"));
    const auto info = platform::ImportaCertificado(inst, *args.valor("--arquivo"), senha);
    crypto::wipe(senha);
    std::cout << "certificado " << info.serialNumber << " (" << info.holderName << ", "
              << (info.cnpj.empty() ? "sem CNPJ" : "CNPJ " + info.cnpj) << ", válido até " << dataCurta(info.notAfter)
              << ") importado em " << platform::PastaCertificados(inst).string() << "\n";
    return kOk;
}

int filaAdd(const Argumentos& args, log::Log& log) {
    auto inst = abreInstalacao(args);
    TdtmGerencia gerencia(log, inst);
    TdtmNFE_grd nfe(log, inst, gerencia);
    if (!nfe.dtmConectBanco(true)) return kFalha;
    std::ifstream in(*args.valor("--arquivo"), std::ios::binary);
    if (!in) throw std::runtime_error("pedido não lido: " + *args.valor("--arquivo"));
    // The ERP writes its requests in WIN1252; the queue row must hold the same text it would write. A
    // UTF-8 file is read as such, as the issuer reads request files.
    const std::string texto =
        TextoPedidoUtf8(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
    // A non-numeric --numero makes std::stoll throw a plain exception, which main reports as a
    // failure (exit 1), not as a usage error.
    const auto numero = std::stoll(*args.valor("--numero"));
    const auto serie = std::stoll(args.valor("--serie").value_or("1"));
    // By default, seconds since the epoch modulo 86400, that is, seconds past UTC midnight in
    // 0..86399; at 90061 seconds it gives "3661".
    const std::string idTimer = args.valor("--idtimer").value_or(std::to_string(std::time(nullptr) % 86400));
    // Alternating column names and values; status 0 and model 55 are what the command's help gives
    // for a queued ERP request.
    nfe.INSERTFILE("Notas_txt", {"CNPJ", ChaveCnpj(*args.valor("--cnpj")), "idTimer", idTimer, "status", "0",
                                 "nNota", std::to_string(numero), "nSerie", std::to_string(serie), "nModelo",
                                 "55", "txt_nota", texto});
    if (!nfe.dtmNFECommit()) return kFalha;
    std::cout << "pedido da nota " << numero << " série " << serie << " na fila Notas_txt\n";
    return kOk;
}

int filaRespostas(const Argumentos& args, log::Log& log) {
    auto inst = abreInstalacao(args);
    TdtmGerencia gerencia(log, inst);
    TdtmNFE_grd nfe(log, inst, gerencia);
    if (!nfe.dtmConectBanco(true)) return kFalha;
    int n = 0;
    // n counts the rows as the cursor advances; only rows of the given company with status 0 are
    // read.
    for (auto q = nfe.Seleciona("notas_txt_ret",
                                data::Condicao("CNPJ = ? and status = ?", {ChaveCnpj(*args.valor("--cnpj")), 0}));
         !q.Fim(); q.Proximo(), ++n) {
        std::string texto = q.Texto("TXT_nota");
        // Carriage returns are removed so that each answer prints with plain newlines.
        texto.erase(std::remove(texto.begin(), texto.end(), '\r'), texto.end());
        std::cout << "-- NOTAS_TXT_RET nota " << q.Texto("nNota") << " série " << q.Texto("nSerie") << "\n"
                  << texto << "\n";
    }
    if (n == 0) std::cout << "nenhuma resposta não lida\n";
    // With --exige, an empty queue is exit 1, so a script can wait for an answer; without it, an
    // empty queue is exit 0.
    return n == 0 && args.tem("--exige") ? kFalha : kOk;
}

// Used by the restart script: the family's programs are known by the name they were started under,
// which a shell's pkill cannot see past its 15-character limit.
int familiaEncerra(const Argumentos& args, log::Log&) {
    const std::string nome = *args.valor("--nome");
    // Milliseconds to wait between SIGTERM and SIGKILL when --espera is absent.
    long long espera = 2000;
    if (auto e = args.valor("--espera")) {
        try {
            espera = std::stoll(*e);
        } catch (const std::exception&) {
            throw ErroUso("--espera: milissegundos inválidos: " + *e);
        }
    }
    // Only a bare executable name is accepted; anything containing a slash is a usage error.
    if (nome.find('/') != std::string::npos) throw ErroUso("--nome: um nome de executável, não um caminho");
    // A negative wait is clamped to zero, so -5 waits 0 ms.
    const bool encerrou = platform::EncerraProcesso(nome, std::chrono::milliseconds(std::max(0LL, espera)));
    std::cout << (encerrou ? "encerrado: " : "nenhum em execução: ") << nome << "\n";
    // Exit 0 whether or not a matching program was running.
    return kOk;
}

const std::vector<Comando>& comandos() {
    // Built once on first use. procura picks the longest row whose words open the command line, so
    // the one-word "empresas" row only wins when no two-word "empresas" row matches.
    static const std::vector<Comando> lista = {
        {{"db", "init"},
         {"--home", "--server", "--dados"},
         {},
         {"--home"},
         "kestrova db init --home DIR [--server HOST[/PORT]] [--dados DIR]",
         "Creates a new installation in DIR: both databases (embedded files under DIR/dados by default, or\n"
         "created by the Firebird server HOST in --dados, a folder the server can write; the password comes\n"
         "from KESTROVA_FB_PASSWORD and is stored sealed), the private engine root DIR/firebird,\n"
         "kestrova.ini and ZVKAplic.ini. Refuses to touch an existing installation. Run it, and every\n"
         "command on the installation, as the user that owns DIR (kestrova for the kestrova@ service).",
         dbInit},
        {{"db", "atualiza"},
         {"--home"},
         {},
         {},
         "kestrova db atualiza [--home DIR]",
         "Brings the installation's NF-e database to the program's schema level: runs each numbered step\n"
         "above the stored level once, and prints the steps done. A step that fails stops the run (exit 1)\n"
         "with its number and reason, and is tried again on the next run. Waits while another program of\n"
         "the installation is updating the same database.",
         dbAtualiza},
        {{"empresas", "add"},
         {"--home", "--cnpj", "--nome", "--pasta"},
         {"--homologacao"},
         {"--cnpj", "--nome"},
         "kestrova empresas add [--home DIR] --cnpj CNPJ --nome NOME [--pasta PASTA] [--homologacao]",
         "Adds an enabled company (CONFIGNFE) to the installation's NF-e database. --pasta is its exchange\n"
         "folder; --homologacao marks a company that works in the test environment.",
         empresasAdd},
        {{"empresas", "emissao"},
         {"--home", "--cnpj", "--certificado", "--numero-serie", "--senha-arquivo", "--uf", "--cadeia-sefaz",
          "--pasta-webservices", "--leiaute"},
         {"--homologacao"},
         {"--cnpj"},
         "kestrova empresas emissao [--home DIR] --cnpj CNPJ [--certificado PFX] [--numero-serie SERIE]\n"
         "         [--senha-arquivo ARQ] [--uf UF] [--cadeia-sefaz PEM] [--pasta-webservices DIR]\n"
         "         [--leiaute PL_009|PL_010|automatico] [--homologacao]",
         "Stores the company's issuing settings: its A1 certificate (PFX file), or the serial number of its\n"
         "certificate in the store (a PFX of DIR/Certificados or a token; see kestrova certificados lista);\n"
         "the password, or the token's PIN, is read from the first line of ARQ and stored sealed; the state\n"
         "of its web services, the CA that issues the SEFAZ\n"
         "servers' certificates, a folder with its own service address table (enderecos.csv,\n"
         "autorizadores.csv), the layout its notes are written and validated in (PL_010 carries the\n"
         "consumption-tax reform's IBS/CBS/IS groups and alphanumeric CNPJs; automatico, the default,\n"
         "takes PL_010 for a note issued from 2026-01-01 that carries any of them) and the homologation\n"
         "environment.",
         empresasEmissao},
        {{"contabilidade", "conta"},
         {"--home", "--host", "--porta", "--usuario", "--remetente", "--senha-arquivo", "--cadeia"},
         {},
         {"--host", "--usuario"},
         "kestrova contabilidade conta [--home DIR] --host HOST [--porta P] --usuario U [--remetente R]\n"
         "         [--senha-arquivo ARQ] [--cadeia PEM]",
         "Stores the mailbox the supervisor mails each month's XML archive to the accountants from\n"
         "([EmailContabilidade] of kestrova.ini): SMTP server and port (587 by default), login, sender\n"
         "(the login by default), the CA file of the server's certificate, and the password, read from the\n"
         "first line of ARQ and stored sealed.",
         contabilidadeConta},
        {{"certificados", "lista"},
         {"--home", "--senha-arquivo"},
         {},
         {},
         "kestrova certificados lista [--home DIR] [--senha-arquivo ARQ]",
         "Lists the installation's certificates, one a line (origin, serial number, holder, CNPJ, expiry,\n"
         "issuer): the PFX files of DIR/Certificados and the certificates on every PKCS#11 token present\n"
         "(the p11-kit modules, or [Certificados] ModuloPkcs11 of kestrova.ini). A PFX whose certificate\n"
         "is encrypted is read with the password of ARQ's first line, or listed once imported.",
         certificadosLista},
        {{"certificados", "importa"},
         {"--home", "--arquivo", "--senha-arquivo"},
         {},
         {"--arquivo", "--senha-arquivo"},
         "kestrova certificados importa [--home DIR] --arquivo PFX --senha-arquivo ARQ",
         "Checks the PFX's password (first line of ARQ) and copies the file into DIR/Certificados with its\n"
         "public certificate beside it (PFX.crt), so that the store lists it without the password. The\n"
         "password is not stored; give it to the company with kestrova empresas emissao.",
         certificadosImporta},
        {{"fila", "add"},
         {"--home", "--cnpj", "--numero", "--serie", "--arquivo", "--idtimer"},
         {},
         {"--cnpj", "--numero", "--arquivo"},
         "kestrova fila add [--home DIR] --cnpj CNPJ --numero N [--serie S] --arquivo PEDIDO [--idtimer T]",
         "Queues an invoice request in Notas_txt as the ERP does (status 0, model 55); PEDIDO is the "
         "request\n"
         "text, in WIN1252 as the ERP writes it (or UTF-8). For integrators and the demonstration.",
         filaAdd},
        {{"fila", "respostas"},
         {"--home", "--cnpj"},
         {"--exige"},
         {"--cnpj"},
         "kestrova fila respostas [--home DIR] --cnpj CNPJ [--exige]",
         "Shows the company's unread answers in NOTAS_TXT_RET; --exige fails when there is none.",
         filaRespostas},
        {{"familia", "encerra"},
         {"--nome", "--espera"},
         {},
         {"--nome"},
         "kestrova familia encerra --nome EXECUTAVEL [--espera MS]",
         "Ends every program started under that executable name (kestrova-nota, kestrova-principal, ...):\n"
         "SIGTERM, so each ends its request in hand, then SIGKILL for what still runs after MS (2000).\n"
         "The restart script uses it.",
         familiaEncerra},
        {{"empresas"},
         {"--home"},
         {},
         {},
         "kestrova empresas [--home DIR]",
         "Starts the way the program does (ZVKAplic.ini, management database, PATHIB, NF-e database) and\n"
         "lists the enabled companies. DIR defaults to $KESTROVA_HOME, then the program's folder.",
         empresas},
    };
    return lista;
}

void usoGeral(std::ostream& out) {
    out << "usage:\n  kestrova [run] [--home DIR] [--role PAPEL]   (the issuer; run --help)\n  kestrova "
           "--version\n"
           "  kestrova --help\n";
    // Every table row's usage line follows the fixed lines, so a new row appears here without
    // further change.
    for (const auto& c : comandos())
        out << "  " << c.uso << "\n";
    out << "Each command takes --help.\n"
           "The official schemas and the SEFAZ address table are the program's data, in share/kestrova\n"
           "beside bin/ ($KESTROVA_DATA_DIR overrides); an installation may keep its own schemas in\n"
           "DIR/Schemas40. The service: systemctl enable --now kestrova@<escaped DIR>.service.\n";
}

// Longest prefix match: for "empresas add --cnpj X", the row "empresas add" sets usadas to 2 and
// the row "empresas" is then skipped. For "empresas --home D", only "empresas" matches, with
// usadas 1. Rows of equal length never replace an earlier match.
const Comando* procura(const std::vector<std::string>& palavras, std::size_t& usadas) {
    const Comando* melhor = nullptr;
    usadas = 0;
    for (const auto& c : comandos()) {
        // Skips rows longer than the command line and rows no longer than the current best.
        if (c.palavras.size() > palavras.size() || c.palavras.size() <= usadas) continue;
        if (std::equal(c.palavras.begin(), c.palavras.end(), palavras.begin())) {
            melhor = &c;
            usadas = c.palavras.size();
        }
    }
    return melhor;
}

// Each token must be an option this command knows. A value option consumes the next token whatever
// it is, so "--nome --pasta" stores "--pasta" as the name.
Argumentos leArgumentos(const Comando& c, const std::vector<std::string>& resto) {
    Argumentos a;
    for (std::size_t i = 0; i < resto.size(); ++i) {
        const std::string& r = resto[i];
        if (c.opcoesComValor.count(r)) {
            // A value option given as the last token has no value and is a usage error.
            if (i + 1 >= resto.size()) throw ErroUso("a opção " + r + " precisa de um valor");
            a.valores[r] = resto[++i];
        } else if (c.opcoesSemValor.count(r)) {
            a.chaves.insert(r);
        } else {
            throw ErroUso("opção desconhecida: " + r);
        }
    }
    // Run after all tokens are consumed, so a required option may appear in any position.
    for (const auto& o : c.obrigatorias)
        if (!a.valores.count(o)) throw ErroUso("falta a opção " + o);
    return a;
}

} // namespace

int main(int argc, char** argv) {
    // Before anything reads a password: no core file of this process, and no other process of the
    // same user may read its memory.
    if (!kestrova::platform::ProtegeMemoriaDoProcesso())
        std::cerr << "kestrova: aviso: não foi possível desligar os core dumps deste processo\n";
    // The C libraries for the whole run: up before anything uses them, shut down after everything else.
    std::optional<kestrova::CLibraries> bibliotecas;
    try {
        bibliotecas.emplace();
    } catch (const std::exception& e) {
        std::cerr << "kestrova: " << e.what() << "\n";
        return 1;
    }
    std::vector<std::string> args(argv + 1, argv + argc);
    // No command, "run", or only the service's options (--home, --role): run the issuer itself.
    if (args.empty() || args[0] == "run" || args[0] == "--home" || args[0] == "--role")
        return kestrova::servico::Executa(
            argv[0],
            std::vector<std::string>(args.begin() + (!args.empty() && args[0] == "run"), args.end()));
    if (args[0] == "--help" || args[0] == "-h") {
        usoGeral(args.empty() ? std::cerr : std::cout);
        return args.empty() ? kUsoErrado : kOk;
    }
    if (args[0] == "--version") {
        std::cout << "kestrova " << kestrova::versaoPrograma() << "\n";
        return kOk;
    }

    std::size_t usadas = 0;
    const Comando* comando = procura(args, usadas);
    // No row matched the leading words.
    if (!comando) {
        // A group without its subcommand ("kestrova certificados --help"): that group's usage lines.
        std::vector<const Comando*> grupo;
        for (const auto& c : comandos())
            if (c.palavras.size() > 1 && c.palavras[0] == args[0]) grupo.push_back(&c);
        if (!grupo.empty()) {
            // Only a help request right after the group word counts as asking for the group's
            // usage; this goes to stdout with exit 0.
            const bool ajuda = args.size() > 1 && (args[1] == "--help" || args[1] == "-h");
            std::ostream& saida = ajuda ? std::cout : std::cerr;
            // Otherwise it is a mistake: the missing or unknown subcommand is named on stderr, and
            // the exit is 2.
            if (!ajuda)
                saida << "kestrova: " << args[0] << ": falta o subcomando"
                      << (args.size() > 1 ? " (desconhecido: " + args[1] + ")" : std::string()) << "\n";
            saida << "usage:\n";
            for (const auto* c : grupo)
                saida << "  " << c->uso << "\n";
            saida << "Each command takes --help.\n";
            return ajuda ? kOk : kUsoErrado;
        }
        std::cerr << "kestrova: comando desconhecido: " << args[0] << "\n";
        usoGeral(std::cerr);
        return kUsoErrado;
    }
    // The words that selected the row are dropped; only the options are left to parse.
    std::vector<std::string> resto(args.begin() + static_cast<long>(usadas), args.end());
    // Help is checked before parsing, so it works even alongside options that would fail. It also
    // wins when it appears as another option's value.
    for (const auto& r : resto)
        if (r == "--help" || r == "-h") {
            std::cout << "usage: " << comando->uso << "\n\n" << comando->ajuda << "\n";
            return kOk;
        }

    log::Log log;
    // Warnings and errors go to stderr as they happen; the results of a command go to stdout.
    log.subscribe([](const log::Entry& e) {
        if (e.level >= log::Level::Warning) std::cerr << log::formatLine(e) << "\n";
    });
    try {
        // leArgumentos runs inside the try, so its usage errors get the same usage-line handling
        // as those thrown by the command.
        return comando->executa(leArgumentos(*comando, resto), log);
    } catch (const ErroUso& e) {
        std::cerr << "kestrova: " << e.what() << "\nusage: " << comando->uso << "\n";
        return kUsoErrado;
    } catch (const data::FimDoPrograma& e) {
        log.error(e.origem(), e.what());
        log.error(e.origem(), "detalhe: " + e.detalhe());
        return kFalha;
    } catch (const std::exception& e) {
        log.error("kestrova", e.what());
        return kFalha;
    }
}
