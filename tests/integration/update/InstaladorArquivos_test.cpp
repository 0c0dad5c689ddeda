// The update downloads end to end: signed files fetched over real HTTPS from a loopback server, text
// files and RAR archives installed in a program folder, executables replaced (and put back when the new
// one does not start), the supervisor replaced by the restart script run as a real detached process, and
// every refusal leaving nothing in place and nothing run.
#include "update/InstaladorArquivos.h"

#include <csignal>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "RarArmazenado.h"
#include "TempDir.h"
#include "infra/crypto/Ed25519.h"
#include "infra/log/Log.h"
#include "pares/ServidorArquivosTeste.h"

namespace fs = std::filesystem;
using namespace kestrova;
using update::ConfigDownloads;
using update::InstaladorArquivos;

namespace {

std::string le(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void grava(const fs::path& p, const std::string& conteudo, fs::perms modo = fs::perms(0644)) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << conteudo;
    fs::permissions(p, modo);
}

unsigned modo(const fs::path& p) {
    struct stat info {};
    ::stat(p.c_str(), &info);
    return info.st_mode & 07777;
}

std::string aspas(const std::string& texto) {
    std::string r = "'";
    for (char c : texto)
        r += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return r + "'";
}

// An old date for the installed files, so that a file put back never matches the download's date.
void envelhece(const fs::path& p) {
    const timespec t[2] = {{1600000000, 0}, {1600000000, 0}};
    ::utimensat(AT_FDCWD, p.c_str(), t, 0);
}

// A program for the executable tests: answers --version with `saidaVersao`; run otherwise, it appends
// its name and arguments to `marca`.
std::string programa(const std::string& nome, int saidaVersao, const fs::path& marca) {
    return "#!/bin/sh\n# " + nome + "\nif [ \"$1\" = --version ]; then echo " + nome + " >>" +
           aspas(marca.string() + ".versao") + "; exit " + std::to_string(saidaVersao) + "; fi\necho " +
           nome + " \"$@\" >>" + aspas(marca.string()) + "\n";
}

// A process whose name (the last part of argv[0]) is `nome`: sleep started under that name.
pid_t processoChamado(const std::string& nome) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execl("/bin/sleep", nome.c_str(), "60", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Named only once the exec is done.
    for (int i = 0; i < 500 && le("/proc/" + std::to_string(pid) + "/cmdline").rfind(nome, 0) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return pid;
}

// True once the child has ended (it is reaped); gives up after five seconds.
bool terminou(pid_t pid) {
    for (int i = 0; i < 500; ++i) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return false;
}

// Every regular file under the folder, relative to it; with `fora` false, the download folder's are left out
// except temporary ones (their names start with a point).
std::set<std::string> arquivos(const fs::path& pasta, bool comDownloads = true) {
    std::set<std::string> r;
    if (!fs::exists(pasta)) return r;
    for (const auto& e : fs::recursive_directory_iterator(pasta)) {
        if (!e.is_regular_file()) continue;
        const std::string relativo = fs::relative(e.path(), pasta).string();
        if (!comDownloads && relativo.rfind("download/", 0) == 0 && e.path().filename().string()[0] != '.')
            continue;
        r.insert(relativo);
    }
    return r;
}

class Downloads : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_servidor = new teste::ServidorArquivosTeste(); }
    static void TearDownTestSuite() {
        delete s_servidor;
        s_servidor = nullptr;
    }

    void SetUp() override {
        home = base.path() / "programa";
        fs::create_directories(home);
        // Names no other program on the machine carries: the tests end processes by name.
        const std::string sufixo = "-" + std::to_string(::getpid());
        irmao = "kt-ferramenta" + sufixo;
        for (const char* papel : {"nfce", "principal", "danfe", "nota", "email"})
            familia.push_back("kt-" + std::string(papel) + sufixo);
    }

    ConfigDownloads config() const {
        ConfigDownloads c;
        c.pastaPrograma = home;
        c.chavePublica = chaves.publica;
        c.arquivoCa = s_servidor->cadeiaConfiavel();
        c.limiteDownload = std::chrono::seconds(10);
        c.tempos = platform::Tempos::zerados();
        c.familia = familia;
        return c;
    }

    std::string assina(const std::string& conteudo) const {
        return crypto::assinaEd25519(conteudo, chaves.secreta);
    }

    /// Publishes the content and returns its signed file line.
    std::string linha(const std::string& caminho, const std::string& conteudo, const std::string& pasta,
                      const std::string& arquivo) const {
        return "url=" + s_servidor->publica(caminho, conteudo) + "^pasta=" + pasta + "=" + arquivo + "=" +
               assina(conteudo);
    }

    static teste::ServidorArquivosTeste* s_servidor;
    test::TempDir base;
    fs::path home;
    std::string irmao;
    std::vector<std::string> familia;
    crypto::ParEd25519 chaves = crypto::geraParEd25519();
    log::Log log;
};

teste::ServidorArquivosTeste* Downloads::s_servidor = nullptr;

TEST_F(Downloads, TextFilesGoToTheProgramFolderOrIntoTheirFolder) {
    struct Caso {
        const char* pasta;
        const char* arquivo;
        fs::path instalado; // relative to the program folder
    } casos[] = {
        {"raiz", "leiame.txt", "leiame.txt"},
        {"RAIZ", "config.ini", "config.ini"},
        {"Schemas", "leiaute.xsd", "Schemas/leiaute.xsd"},
        {"Schemas\\PL_009", "tipos.xsd", "Schemas/PL_009/tipos.xsd"},
    };
    InstaladorArquivos inst(config(), log);
    inst.tagDownload = "Id000007";
    for (const auto& c : casos) {
        SCOPED_TRACE(c.pasta);
        const std::string conteudo = std::string("conteúdo de ") + c.arquivo + "\r\n";
        ASSERT_TRUE(inst.copia_file_download(
            linha(std::string("txt/") + c.arquivo, conteudo, c.pasta, c.arquivo), "txt"));
        EXPECT_EQ(le(home / c.instalado), conteudo);
        EXPECT_EQ(modo(home / c.instalado), 0644u);
    }
    // What was downloaded stays in the record's own download folder.
    EXPECT_EQ(le(home / "download/Schemas/Id000007/leiaute.xsd"), "conteúdo de leiaute.xsd\r\n");
}

TEST_F(Downloads, APatternCopiesTheMatchingFilesOfTheDownloadFolder) {
    InstaladorArquivos inst(config(), log);
    inst.tagDownload = "Id000008";
    ASSERT_TRUE(inst.copia_file_download(linha("p/nfe_v4.00.xsd", "<nfe/>", "Schemas", "*.XSD"), "txt"));
    ASSERT_TRUE(inst.copia_file_download(linha("p/tipos_v4.00.xsd", "<tipos/>", "Schemas", "*.xsd"), "txt"));
    ASSERT_TRUE(inst.copia_file_download(linha("p/leiame.txt", "leia", "Schemas", "*.xsd"), "txt"));
    EXPECT_EQ(arquivos(home / "Schemas"), (std::set<std::string>{"nfe_v4.00.xsd", "tipos_v4.00.xsd"}));
    EXPECT_EQ(le(home / "Schemas/tipos_v4.00.xsd"), "<tipos/>");

    // From an archive (its extension in capitals) only the member named after it is taken.
    const std::string rar = teste::rarArmazenado(
        {{"leiautes.xsd", "<leiautes/>"}, {"outro.xsd", "<outro/>"}, {"..\\..\\fora.xsd", "<fora/>"}});
    ASSERT_TRUE(inst.copia_file_download(linha("p/Leiautes.RAR", rar, "Schemas", "*.xsd"), "txt"));
    EXPECT_EQ(le(home / "Schemas/leiautes.xsd"), "<leiautes/>");
    EXPECT_FALSE(fs::exists(home / "Schemas/outro.xsd"));
    EXPECT_FALSE(fs::exists(base.path() / "fora.xsd"));
    EXPECT_FALSE(fs::exists(home / "fora.xsd"));
}

TEST_F(Downloads, AnArchiveLineInstallsTheExpectedMember) {
    InstaladorArquivos inst(config(), log);
    const std::string rar = teste::rarArmazenado({{"Tabela.txt", "tabela nova"}, {"tabela.ini", "não"}});
    ASSERT_TRUE(inst.copia_file_download(linha("rar/TABELA.RAR", rar, "raiz", "codigos.txt"), "txt"));
    EXPECT_EQ(le(home / "codigos.txt"), "tabela nova");
}

// Each refusal: the line fails, nothing reaches its place, no temporary file is left, nothing is run.
TEST_F(Downloads, RefusedLinesLeaveNothingInPlaceAndRunNothing) {
    const fs::path marca = base.path() / "executou";
    const std::string novo = programa("novo", 0, marca);
    const std::string antigo = programa("antigo", 0, marca);
    const std::string url = s_servidor->publica("recusa/" + irmao, novo);
    const std::string http = "http" + url.substr(5);
    const std::string assinatura = assina(novo);
    const std::string outraChave = crypto::assinaEd25519(novo, crypto::geraParEd25519().secreta);
    const std::string mudado = s_servidor->publica("recusa/mudado", novo + " ");
    const std::string grande = s_servidor->publica("recusa/grande", std::string(4096, 'g'));
    const std::string rarSemMembro =
        s_servidor->publica("recusa/pacote.rar", teste::rarArmazenado({{"outro", novo}}));
    struct Caso {
        const char* nome;
        std::string linha;
        const char* tipo;
        bool caEstranha = false;
        std::uint64_t limite = 1024 * 1024;
    } casos[] = {
        {"um byte mudado", "u=" + mudado + "^p=exe=" + irmao + "=" + assinatura, "exe"},
        {"sem assinatura", "u=" + url + "^p=exe=" + irmao, "exe"},
        {"assinatura vazia", "u=" + url + "^p=exe=" + irmao + "=", "exe"},
        {"assinada por outra chave", "u=" + url + "^p=exe=" + irmao + "=" + outraChave, "exe"},
        {"pasta ../x", "u=" + url + "^p=../x=" + irmao + "=" + assinatura, "exe"},
        {"arquivo ../../x", "u=" + url + "^p=exe=../../x=" + assinatura, "txt"},
        {"arquivo /etc/x", "u=" + url + "^p=exe=/etc/x=" + assinatura, "txt"},
        {"pasta absoluta", "u=" + url + "^p=/tmp=" + irmao + "=" + assinatura, "txt"},
        {"padrão num bloco de executáveis", "u=" + url + "^p=exe=*.exe=" + assinatura, "exe"},
        {"http://", "u=" + http + "^p=exe=" + irmao + "=" + assinatura, "exe"},
        {"ftp://", "u=ftp" + url.substr(5) + "^p=exe=" + irmao + "=" + assinatura, "exe"},
        {"certificado não confiável", "u=" + url + "^p=exe=" + irmao + "=" + assinatura, "exe", true},
        {"maior que o limite", "u=" + grande + "^p=exe=" + irmao + "=" + assina(std::string(4096, 'g')),
         "exe", false, 4095},
        {"ausente no servidor", "u=" + url + "x^p=exe=" + irmao + "=" + assinatura, "exe"},
        {"RAR sem o membro esperado",
         "u=" + rarSemMembro + "^p=exe=" + irmao + "=" +
             assina(le(s_servidor->pasta() / "recusa/pacote.rar")),
         "exe"},
    };
    grava(home / irmao, antigo, fs::perms(0755));
    envelhece(home / irmao);
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        auto cfg = config();
        if (c.caEstranha) cfg.arquivoCa = s_servidor->cadeiaEstranha();
        cfg.tamanhoMaximo = c.limite;
        InstaladorArquivos inst(cfg, log);
        std::vector<std::string> relatos;
        inst.reportaExecutavel = [&](int codigo, const std::string& texto) {
            relatos.push_back(std::to_string(codigo) + " " + texto);
        };
        EXPECT_FALSE(inst.copia_file_download(c.linha, c.tipo));
        EXPECT_EQ(le(home / irmao), antigo);
        EXPECT_EQ(arquivos(home, false), (std::set<std::string>{irmao}));
        EXPECT_FALSE(fs::exists(base.path() / "x"));
        EXPECT_FALSE(fs::exists(marca)) << le(marca);
        EXPECT_FALSE(fs::exists(fs::path(marca.string() + ".versao")));
        EXPECT_TRUE(relatos.empty());
        EXPECT_TRUE(inst.listaVerificacao.empty());
    }
}

TEST_F(Downloads, ASiblingExecutableIsReplacedAtOnceWithItsBackup) {
    const fs::path marca = base.path() / "executou";
    const std::string antigo = programa("antigo", 0, marca);
    struct Caso {
        const char* nome;
        int saidaVersao;
        bool instala;
    } casos[] = {{"o novo inicia", 0, true}, {"o novo não inicia", 3, false}};
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        grava(home / irmao, antigo, fs::perms(0755));
        envelhece(home / irmao);
        fs::remove(fs::path(marca.string() + ".versao"));
        const std::string novo = programa("novo", c.saidaVersao, marca);
        const pid_t rodando = processoChamado(irmao);

        InstaladorArquivos inst(config(), log);
        inst.tagDownload = "Id000009";
        inst.iniciaLote(std::chrono::system_clock::now());
        std::vector<std::string> relatos;
        inst.reportaExecutavel = [&](int codigo, const std::string& texto) {
            relatos.push_back(std::to_string(codigo) + " " + texto);
        };
        EXPECT_EQ(inst.copia_file_download(linha("exe/" + irmao, novo, "exe", irmao), "exe"), c.instala);

        EXPECT_TRUE(terminou(rodando)) << "the running " << irmao << " was not ended";
        EXPECT_EQ(relatos, std::vector<std::string>{c.instala ? "12 " + irmao + "-OK-EXE"
                                                              : "22 " + irmao + "-ERRO-EXE"});
        EXPECT_EQ(le(home / "exe_anterior" / inst.sufixoBackup / irmao), antigo);
        EXPECT_EQ(le(home / irmao), c.instala ? novo : antigo);
        EXPECT_EQ(modo(home / irmao), 0755u);
        EXPECT_EQ(le(fs::path(marca.string() + ".versao")), "novo\n"); // the new one was asked, once
        EXPECT_FALSE(fs::exists(marca));
        // The verification list names the installed file with the downloaded file's date.
        const auto baixado = home / "download/exe/Id000009" / irmao;
        struct stat info {};
        ::stat(baixado.c_str(), &info);
        EXPECT_EQ(inst.listaVerificacao,
                  std::to_string(info.st_mtim.tv_sec) + "=" + (home / irmao).string() + "\r\n");
        EXPECT_EQ(InstaladorArquivos::confereListaVerificacao(inst.listaVerificacao), c.instala);
    }
}

// The supervisor's file is replaced by restExe.sh, run as a detached process after the program ends:
// it stops the family, keeps the installed file, installs the new one, checks that it starts (putting
// the kept one back when it does not) and starts the supervisor with --home. The program folder's name
// holds a quote and shell text, which must stay text.
TEST_F(Downloads, TheSupervisorIsReplacedByTheRestartScript) {
    struct Caso {
        const char* nome;
        const char* arquivo;
        int saidaVersao;
        bool instala;
    } casos[] = {{"o novo inicia", "NFE_Kestrova.exe", 0, true},
                 {"o novo não inicia", "kestrova-principal", 1, false}};
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        home = base.path() / ("programa d'o $(touch injetado) " + std::string(c.arquivo));
        fs::create_directories(home);
        const fs::path marca = home / "iniciado";
        const std::string antigo = programa("antigo", 0, marca);
        const std::string novo = programa("novo", c.saidaVersao, marca);
        grava(home / "kestrova-principal", antigo, fs::perms(0755));
        envelhece(home / "kestrova-principal");
        const pid_t papel = processoChamado(familia[3]);

        InstaladorArquivos inst(config(), log);
        inst.tagDownload = "Id000010";
        bool encerrou = false;
        inst.encerraPrograma = [&] { encerrou = true; };
        inst.iniciaLote(std::chrono::system_clock::now());
        ASSERT_TRUE(
            inst.copia_file_download(linha("sup/" + std::string(c.arquivo), novo, "exe", c.arquivo), "exe"));
        EXPECT_EQ(le(home / "kestrova-principal"), antigo) << "replaced before the restart";
        inst.executaLoteEEncerra();
        EXPECT_TRUE(encerrou);
        EXPECT_EQ(modo(inst.caminhoLote()), 0700u);

        EXPECT_TRUE(terminou(papel)) << "the script did not stop " << familia[3];
        // The shell creates the file before the line is written into it: wait for the whole line.
        for (int i = 0; i < 1000 && (le(marca).empty() || le(marca).back() != '\n'); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(le(marca), std::string(c.instala ? "novo" : "antigo") + " --home " + home.string() + "\n")
            << le(home / "log/restExe.log");
        EXPECT_EQ(le(home / "kestrova-principal"), c.instala ? novo : antigo);
        EXPECT_EQ(modo(home / "kestrova-principal"), 0755u);
        EXPECT_EQ(le(home / "exe_anterior" / inst.sufixoBackup / "kestrova-principal"), antigo);
        EXPECT_EQ(InstaladorArquivos::confereListaVerificacao(inst.listaVerificacao), c.instala);
        EXPECT_FALSE(fs::exists(fs::current_path() / "injetado"));
        EXPECT_FALSE(fs::exists(home / "injetado"));
    }
}

} // namespace
