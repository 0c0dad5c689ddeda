// The maker's tool as a real process: its keys, file signatures and file lines are what an installation
// accepts, and the secret key is born private.
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "TempDir.h"
#include "infra/crypto/Ed25519.h"
#include "infra/log/Log.h"
#include "pares/Processo.h"
#include "pares/ServidorArquivosTeste.h"
#include "platform/Tempos.h"
#include "update/InstaladorArquivos.h"

namespace fs = std::filesystem;
using namespace kestrova;

namespace {

// The tool's binary in the build tree, run as a separate process.
const std::string kFerramenta = std::string(KESTROVA_BIN_DIR) + "/tools/kestrova-publica/kestrova-publica";

std::string le(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Removes every trailing \n and \r; the tool ends its output with a line end.
std::string semFimDeLinha(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
        s.pop_back();
    return s;
}

TEST(KestrovaPublica, KeysSignaturesAndLinesAnInstallationAccepts) {
    test::TempDir dir;
    const fs::path chaves = dir / "chaves";
    // Writes maker.key and maker.pub into the given folder.
    ASSERT_EQ(teste::executa({kFerramenta, "chaves", "--saida", chaves.string()}).first, 0);
    struct stat info {};
    ASSERT_EQ(::stat((chaves / "maker.key").c_str(), &info), 0);
    // Only the owner may read or write the secret key.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const std::string secreta = le(chaves / "maker.key");
    // A second run never replaces the maker's key.
    EXPECT_EQ(teste::executa({kFerramenta, "chaves", "--saida", chaves.string()}).first, 1);
    EXPECT_EQ(le(chaves / "maker.key"), secreta);
    const std::string publica = semFimDeLinha(le(chaves / "maker.pub"));

    const std::string conteudo = "tabela de códigos\r\n";
    teste::ServidorArquivosTeste servidor;
    const std::string url = servidor.publica("txt/codigos.txt", conteudo);
    const fs::path local = dir / "codigos.txt";
    // The same bytes are published on the server and written locally, so a signature made from the
    // local file must verify against the served one.
    std::ofstream(local, std::ios::binary) << conteudo;

    const auto [rcAssinatura, assinatura] =
        teste::executa({kFerramenta, "arquivo", local.string(), "--chave", (chaves / "maker.key").string()});
    ASSERT_EQ(rcAssinatura, 0) << assinatura;
    EXPECT_TRUE(crypto::verificaEd25519(conteudo, semFimDeLinha(assinatura), publica));

    const auto [rcLinha, linha] =
        teste::executa({kFerramenta, "linha", "--url", url, "--pasta", "raiz", "--arquivo", "codigos.txt",
                        "--assinar", local.string(), "--chave", (chaves / "maker.key").string()});
    ASSERT_EQ(rcLinha, 0) << linha;
    // The line takes the form url=URL^pasta=FOLDER=FILE=SIGNATURE, with the same signature the
    // arquivo subcommand printed.
    EXPECT_EQ(semFimDeLinha(linha), "url=" + url + "^pasta=raiz=codigos.txt=" + semFimDeLinha(assinatura));

    update::ConfigDownloads config;
    config.pastaPrograma = dir / "programa";
    config.chavePublica = publica;
    config.arquivoCa = servidor.cadeiaConfiavel();
    config.tempos = platform::Tempos::zerados();
    log::Log log;
    update::InstaladorArquivos inst(config, log);
    // The installer fetches over HTTPS trusting the test server's chain, checks the signature
    // against the tool's public key, and puts a "raiz" file in the program folder itself.
    ASSERT_TRUE(inst.copia_file_download(semFimDeLinha(linha), "txt"));
    EXPECT_EQ(le(dir / "programa/codigos.txt"), conteudo);
}

TEST(KestrovaPublica, HelpAndUsageErrors) {
    test::TempDir dir;
    struct Caso {
        std::vector<std::string> args;
        int saida;
        const char* texto; // expected in the output
    } casos[] = {
        {{"--help"}, 0, "linha"},
        {{"chaves", "--help"}, 0, "usage: kestrova-publica chaves --saida DIR"},
        {{"arquivo", "--help"}, 0, "usage: kestrova-publica arquivo FILE"},
        {{"linha", "--help"}, 0, "usage: kestrova-publica linha"},
        {{"registro", "--help"}, 0, "usage: kestrova-publica registro"},
        {{"registro", "--id", "1"}, 2, "falta --chave-secreta"},
        {{}, 2, "usage"},
        {{"desconhecido"}, 2, "unknown subcommand"},
        {{"chaves"}, 2, "missing --saida"},
        {{"arquivo", "x", "--outra", "y"}, 2, "unknown option --outra"},
        {{"linha", "--url", "http://h/x", "--pasta", "p", "--arquivo", "a", "--assinar", "x", "--chave", "k"},
         2,
         "https"},
        {{"linha", "--url", "https://h/x", "--pasta", "p=q", "--arquivo", "a", "--assinar", "x", "--chave",
          "k"},
         2,
         "may not hold"},
        {{"arquivo", (dir / "ausente").string(), "--chave", (dir / "ausente.key").string()},
         1,
         "cannot read"},
    };
    for (const auto& c : casos) {
        std::vector<std::string> args{kFerramenta};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // Traces by the subcommand or first option, or "(nada)" when no arguments are given.
        SCOPED_TRACE(args.size() > 1 ? args[1] : "(nada)");
        const auto [rc, saida] = teste::executa(args);
        EXPECT_EQ(rc, c.saida) << saida;
        // The expected text only has to appear somewhere in the output, which combines the tool's
        // messages.
        EXPECT_NE(saida.find(c.texto), std::string::npos) << saida;
    }
}

} // namespace
