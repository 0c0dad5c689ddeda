// The kestrova command line as a user runs it: a separate process on a real installation.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "data/InstalacaoTeste.h"
#include "data/TdtmGerencia.h"
#include "data/TdtmNFE_grd.h"
#include "infra/fb/Transaction.h"
#include "LimiteCore.h"

using namespace kestrova;
namespace fs = std::filesystem;

namespace {

struct Saida {
    int codigo = -1;
    std::string out, err;
};

// Wraps the argument in single quotes for the shell and turns each embedded quote into '\''
// (close, escaped quote, reopen), so the shell passes the text through literally; for example it's
// becomes 'it'\''s'.
std::string aspas(const std::string& s) {
    std::string r = "'";
    for (char c : s)
        r += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return r + "'";
}

// Reads the whole file as raw bytes, so output with accented text or odd encodings is compared
// exactly as the program wrote it.
std::string le(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Runs the program with the given arguments in its own process; cwd is a scratch folder so that a
// relative database name could never land in the source tree.
Saida kestrova(const std::vector<std::string>& args, const fs::path& scratch) {
    // The binary path comes from the build-time KESTROVA_BIN_DIR, and every piece goes through
    // aspas so paths with spaces or quotes survive the shell.
    std::string cmd = "cd " + aspas(scratch.string()) + " && " +
                      aspas(std::string(KESTROVA_BIN_DIR) + "/src/service/kestrova");
    for (const auto& a : args)
        cmd += " " + aspas(a);
    // Single > truncates both capture files, so each Saida holds only this run's output even
    // though every call in a scratch folder reuses the same two files.
    cmd += " >" + aspas((scratch / "out.txt").string()) + " 2>" + aspas((scratch / "err.txt").string());
    int st = std::system(cmd.c_str());
    Saida s;
    // A process ended by a signal reports -1, the same as the default, so it never passes as a 0
    // exit.
    s.codigo = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    s.out = le(scratch / "out.txt");
    s.err = le(scratch / "err.txt");
    return s;
}

bool contem(const std::string& texto, const std::string& parte) {
    return texto.find(parte) != std::string::npos;
}

// The fixed end-of-program texts the command prints on stderr; the tests look for them as
// substrings of r.err.
const char* const kGerencia = "Não foi possivel a conexão ao banco de dados \"Gerencia\"...";
const char* const kNFE = "Erro ao conectar o banco de dados da \"NFE\"...";

TEST(DbCli, InitListAddAndNoSecondInit) {
    KESTROVA_FB_TARGET_OR_SKIP(target);
    test::TempDir dir("kestrova-cli");
    // Only the data folder is made here; the installation folder under home is left for db init to
    // create.
    const fs::path home = dir / "inst", dados = dir / "dados";
    fs::create_directories(dados);
    ::chmod(dados.c_str(), 0777);
    std::vector<std::string> init = {"db", "init", "--home", home.string(), "--dados", dados.string()};
    // Against a server target, init is also told the host, which then shows up as a host: prefix
    // in ZVKAplic.ini below.
    if (target.server) init.insert(init.end(), {"--server", target.host});

    auto r = kestrova(init, dir.path());
    ASSERT_EQ(r.codigo, 0) << r.err;
    EXPECT_TRUE(fs::exists(dados / "GERENCIA.ZVK"));
    EXPECT_TRUE(fs::exists(dados / "DanfeNFE.zvk"));
    EXPECT_TRUE(fs::is_regular_file(home / "firebird" / "intl" / "libfbintl.so"));
    auto ini = le(home / "kestrova.ini");
    EXPECT_TRUE(contem(ini, "[Drives]"));
    if (target.server) {
        // With a server, the database password must be written only in sealed form, and the plain
        // password must appear nowhere in the ini.
        EXPECT_TRUE(contem(ini, "Password=sealed:v1:"));
        EXPECT_FALSE(contem(ini, target.password));
        EXPECT_TRUE(contem(le(home / "ZVKAplic.ini"),
                           "PATH IB=" + target.host + ":" + (dados / "GERENCIA.ZVK").string()));
    } else {
        EXPECT_TRUE(contem(le(home / "ZVKAplic.ini"), "PATH IB=" + (dados / "GERENCIA.ZVK").string()));
    }

    r = kestrova({"empresas", "--home", home.string()}, dir.path());
    EXPECT_EQ(r.codigo, 0) << r.err;
    EXPECT_TRUE(contem(r.out, "nenhuma empresa habilitada")) << r.out;

    // First add uses the punctuated CNPJ; the next add passes the same 14 digits unpunctuated and
    // must be refused as a duplicate, so both forms are matched as one company.
    r = kestrova({"empresas", "add", "--home", home.string(), "--cnpj", "11.222.333/0001-81", "--nome",
                  "Padaria São João", "--homologacao"},
                 dir.path());
    EXPECT_EQ(r.codigo, 0) << r.err;
    r = kestrova(
        {"empresas", "add", "--home", home.string(), "--cnpj", "11222333000181", "--nome", "De novo"},
        dir.path());
    EXPECT_NE(r.codigo, 0);
    EXPECT_TRUE(contem(r.err, "já está cadastrada")) << r.err;
    // Differs from the accepted CNPJ only in its final digit, which is enough for the program to
    // reject it.
    r = kestrova({"empresas", "add", "--home", home.string(), "--cnpj", "11222333000182", "--nome", "X"},
                 dir.path());
    EXPECT_NE(r.codigo, 0);
    EXPECT_TRUE(contem(r.err, "CNPJ inválido")) << r.err;

    r = kestrova({"empresas", "--home", home.string()}, dir.path());
    EXPECT_EQ(r.codigo, 0) << r.err;
    // Each listed company is one tab-separated line: digits-only CNPJ, environment, name;
    // --homologacao shows as homologacao.
    EXPECT_TRUE(contem(r.out, "11222333000181\thomologacao\tPadaria São João")) << r.out;

    // A second init refuses and leaves the databases alone.
    auto antes = fs::last_write_time(dados / "DanfeNFE.zvk");
    // The same argument vector as the first run, so any refusal comes from the existing databases
    // and not from different options.
    r = kestrova(init, dir.path());
    EXPECT_NE(r.codigo, 0);
    EXPECT_TRUE(contem(r.err, "já existe")) << r.err;
    // An unchanged modification time on the NF-e database shows the refused init did not rewrite
    // it, and the listing that follows still holds the company.
    EXPECT_EQ(fs::last_write_time(dados / "DanfeNFE.zvk"), antes);
    r = kestrova({"empresas", "--home", home.string()}, dir.path());
    EXPECT_TRUE(contem(r.out, "Padaria São João"));
}

TEST(CliKestrova, HelpVersionAndUsageErrors) {
    test::TempDir dir("kestrova-cli");
    // One row per invocation: its arguments, the expected exit status (0 for help or version, 2
    // for usage errors, 1 for a runtime error), and a text that must appear in stdout or stderr.
    struct Caso {
        std::vector<std::string> args;
        int codigo;
        const char* saida;
    } casos[] = {
        {{"--version"}, 0, "kestrova "},
        {{"--help"}, 0, "kestrova db init"},
        {{"db", "init", "--help"}, 0, "--server"},
        {{"empresas", "--help"}, 0, "enabled companies"},
        {{"empresas", "add", "--help"}, 0, "--homologacao"},
        {{"db", "apaga"}, 2, "falta o subcomando (desconhecido: apaga)"},
        {{"certificados", "--help"}, 0, "kestrova certificados importa"},
        {{"contabilidade"}, 2, "kestrova contabilidade conta"},
        {{"db", "init"}, 2, "falta a opção --home"},
        {{"empresas", "add", "--cnpj"}, 2, "precisa de um valor"},
        {{"faturas"}, 2, "comando desconhecido"},
        {{"empresas", "--home", (dir / "nao_existe").string()}, 1, "não existe"},
    };
    for (const auto& c : casos) {
        // The trace label is the first one or two arguments, such as "db init" for {"db", "init",
        // "--help"}.
        SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
        auto r = kestrova(c.args, dir.path());
        EXPECT_EQ(r.codigo, c.codigo) << r.err;
        // Out and err are joined because help goes to one stream and errors to the other; the case
        // only says which text must appear.
        EXPECT_TRUE(contem(r.out + r.err, c.saida)) << r.out << r.err;
    }
    // Listing with a missing home must fail without creating that folder.
    EXPECT_FALSE(fs::exists(dir / "nao_existe"));
}

// The ERP (this test process) holds the embedded NF-e database open, with uncommitted work, while a
// second process starts and reads it.
TEST(DbCli, SecondProcessUsesTheDatabaseWhileTheFirstHoldsIt) {
    KESTROVA_FB_TARGET_OR_SKIP(target);
    test::InstalacaoTeste inst(target);
    TdtmGerencia gerencia(inst.log(), inst.inst());
    TdtmNFE_grd nfe(inst.log(), inst.inst(), gerencia);
    // The module connects, commits one enabled company, then leaves a second row uncommitted in
    // its own transaction.
    ASSERT_TRUE(nfe.dtmConectBanco(true));
    nfe.INSERTFILE("CONFIGNFE",
                   {"NOM_EMI", "Mercado Central", "CNPJ_EMI", "11.222.333/0001-81", "CNPJ_ATIVO", "T"});
    ASSERT_TRUE(nfe.dtmNFECommit());
    nfe.INSERTFILE("CONFIGNFE", {"NOM_EMI", "Ainda não gravada", "CNPJ_EMI", "1", "CNPJ_ATIVO", "T"});
    auto erp = inst.conectaErp(inst.arquivoNFE());
    // The ERP connection keeps a transaction open with an uncommitted update while the CLI runs,
    // so the child process works against a database other attachments are holding.
    fb::Transaction erpTx(erp);
    erpTx.execute("UPDATE CONFIGNFE SET FAN_EMI = 'mercado' WHERE NOM_EMI = 'Mercado Central'");

    auto r = kestrova({"empresas", "--home", inst.home().string()}, inst.pasta().path());
    EXPECT_EQ(r.codigo, 0) << r.err;
    EXPECT_TRUE(contem(r.out, "11222333000181\tproducao\tMercado Central")) << r.out;
    // The row the module inserted but never committed must stay invisible to the other process.
    EXPECT_FALSE(contem(r.out, "Ainda não gravada"));
    // And it can write while we hold it.
    r = kestrova({"empresas", "add", "--home", inst.home().string(), "--cnpj", "45.723.174/0001-10", "--nome",
                  "Outra"},
                 inst.pasta().path());
    EXPECT_EQ(r.codigo, 0) << r.err;
    // The module sees the row the child process committed; the empty RGTIPOAMB that follows shows
    // an add without --homologacao writes no such setting.
    EXPECT_TRUE(nfe.SelectFile("1", "CONFIGNFE", data::Condicao::Igual("NOM_EMI", "Outra")));
    EXPECT_EQ(nfe.Busca_Valor_Referencia("45723174000110", "RGTIPOAMB"), "");

    // A company in homologation gets the general setting its folders are named by ("<cnpj>_Hom"),
    // whether it was added so or its issuing settings say so later.
    r = kestrova({"empresas", "add", "--home", inst.home().string(), "--cnpj", "11.444.777/0001-61", "--nome",
                  "Em testes", "--homologacao"},
                 inst.pasta().path());
    EXPECT_EQ(r.codigo, 0) << r.err;
    r = kestrova({"empresas", "emissao", "--home", inst.home().string(), "--cnpj", "45.723.174/0001-10",
                  "--homologacao"},
                 inst.pasta().path());
    EXPECT_EQ(r.codigo, 0) << r.err;
    // Both CNPJs, one added with --homologacao and one switched by "empresas emissao", must end
    // with RGTIPOAMB set to "1".
    for (const char* cnpj : {"11444777000161", "45723174000110"})
        EXPECT_EQ(nfe.Busca_Valor_Referencia(cnpj, "RGTIPOAMB"), "1") << cnpj;
}

// "fila add" queues what the ERP would write: its WIN1252 bytes (the five undefined ones included) or a
// UTF-8 file, and the row holds the same text either way.
TEST(DbCli, QueueAddTakesTheErpsCodePage) {
    KESTROVA_FB_TARGET_OR_SKIP(target);
    test::InstalacaoTeste inst(target);
    struct Caso {
        const char* nome;
        std::string bytes;
        int codigo;
        std::string texto; // as the row reads back (UTF-8), or part of the error
    } casos[] = {
        {"WIN1252", "[prod]\nxprod=P\xC3O FRANC\xCAS \x80 1\x81\n", 0,
         "[prod]\nxprod=PÃO FRANCÊS € 1\xC2\x81\n"},
        {"UTF-8", "[prod]\nxprod=PÃO FRANCÊS € 1\n", 0, "[prod]\nxprod=PÃO FRANCÊS € 1\n"},
        {"UTF-8 outside WIN1252", "[prod]\nxprod=PÃO 🍞\n", 1, "cannot be stored in WIN1252"},
    };
    // Pre-incremented in each call, so the three cases use note numbers 11, 12 and 13 and each one
    // queries only its own row.
    long long numero = 10;
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        const fs::path arquivo = inst.pasta() / "pedido.txt";
        // A binary, truncating write keeps the bytes exactly as given and leaves no trailing
        // content from the previous case.
        std::ofstream(arquivo, std::ios::binary | std::ios::trunc) << c.bytes;
        auto r = kestrova({"fila", "add", "--home", inst.home().string(), "--cnpj", "11222333000181",
                           "--numero", std::to_string(++numero), "--arquivo", arquivo.string()},
                          inst.pasta().path());
        EXPECT_EQ(r.codigo, c.codigo) << r.err;
        // A fresh ERP connection and transaction per case, so the query sees what the child
        // committed.
        auto erp = inst.conectaErp(inst.arquivoNFE());
        fb::Transaction tx(erp);
        const auto linhas = tx.query("SELECT txt_nota FROM notas_txt WHERE nNota = ?", {numero});
        tx.commit();
        // A rejected file must give its error text and must not leave a row for that number.
        if (c.codigo != 0) {
            EXPECT_TRUE(contem(r.err, c.texto)) << r.err;
            EXPECT_TRUE(linhas.empty());
            continue;
        }
        ASSERT_EQ(linhas.size(), 1u);
        EXPECT_EQ(linhas[0]["TXT_NOTA"].asText(), c.texto);
    }
}

// The program keeps its memory (where the certificate and database passwords live while in use) out of
// core files from its first line on, whatever limit it inherited. "fila add" reading a FIFO holds the
// process at a known point after start, without any wait on the clock.
TEST(DbCli, ProcessWritesNoCoreFile) {
    KESTROVA_FB_TARGET_OR_SKIP(target);
    test::InstalacaoTeste inst(target);
    const fs::path fifo = inst.pasta() / "pedido.fifo";
    // The FIFO is what holds the child: the program blocks reading it until this side opens and
    // writes.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string binario = std::string(KESTROVA_BIN_DIR) + "/src/service/kestrova";
    const std::string home = inst.home().string();
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The child sets its core limit with the test helper before exec, so the program starts
        // from a limit it did not choose; the check below expects 0 whatever was inherited.
        kestrova::teste::AbreLimiteCore();
        ::execl(binario.c_str(), binario.c_str(), "fila", "add", "--home", home.c_str(), "--cnpj",
                "11222333000181", "--numero", "1", "--arquivo", fifo.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    std::string limites;
    {
        // Opening a FIFO for writing blocks until a reader opens the other end, so once this
        // returns the program is running and is read at a point past its start.
        std::ofstream pedido(fifo, std::ios::binary); // opens once the program opened its end
        limites = le("/proc/" + std::to_string(pid) + "/limits");
        // Closing the stream at the end of the block gives the program end-of-file, so it can
        // finish and be reaped by waitpid.
        pedido << "[ide]\nnnf=1\n";
    }
    int st = 0;
    ASSERT_EQ(::waitpid(pid, &st, 0), pid);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    std::string linha;
    std::istringstream in(limites);
    while (std::getline(in, linha))
        if (linha.rfind("Max core file size", 0) == 0) break;
    // After the label, the first two words on that line are the soft and hard limits, and both
    // must be 0.
    std::istringstream valores(linha.substr(std::string("Max core file size").size()));
    std::string suave, rigido;
    valores >> suave >> rigido;
    EXPECT_EQ(suave, "0") << limites;
    EXPECT_EQ(rigido, "0") << limites;
}

// Bad settings end with the fixed message, a non-zero exit, and nothing created where they point.
TEST(DbCli, BadSettingsEndWithTheMessageAndCreateNothing) {
    KESTROVA_FB_TARGET_OR_SKIP(target);
    // Server targets need a host: prefix in front of file paths; the embedded engine takes bare
    // paths.
    const std::string prefixo = target.server ? target.host + ":" : "";
    // Gerencia breaks the path in ZVKAplic.ini; PathIb breaks the PATHIB table inside the
    // management database, which points to the NF-e database.
    enum class Alvo { Gerencia, PathIb };
    struct Caso {
        const char* nome;
        Alvo onde;
        // Builds the bad path from the fresh installation and the prefix; a null value means the
        // PATHIB rows are deleted instead.
        std::string (*valor)(const test::InstalacaoTeste&, const std::string& prefixo);
        std::vector<const char*> mensagens;
        // A relative path that must still not exist after the failed run; null when there is
        // nothing to check.
        const char* naoCriar; // relative to the test folder
    } casos[] = {
        {"ZVKAplic.ini names a missing file",
         Alvo::Gerencia,
         [](const test::InstalacaoTeste& i, const std::string& p) {
             return p + (i.pasta() / "sumiu" / "G.ZVK").string();
         },
         {kGerencia},
         "sumiu"},
        {"ZVKAplic.ini names an absent drive",
         Alvo::Gerencia,
         [](const test::InstalacaoTeste&, const std::string&) { return std::string("Q:\\DriveZVK\\"); },
         {kGerencia},
         nullptr},
        {"ZVKAplic.ini names a file that is not a database",
         Alvo::Gerencia,
         [](const test::InstalacaoTeste& i, const std::string& p) {
             return p + (i.pasta() / "texto.ZVK").string();
         },
         {kGerencia},
         nullptr},
        {"PATHIB without the alias",
         Alvo::PathIb,
         nullptr,
         {"Alias =IB_DANFE_NFE para COD_EMP=0 não localizado.",
          "e cadastre o Alias =IB_DANFE_NFE para COD_EMP=0", kNFE},
         "inst/DanfeNFE.zvk"},
        {"PATHIB names a file that is not a database",
         Alvo::PathIb,
         [](const test::InstalacaoTeste& i, const std::string&) {
             // The PATHIB cases leave the prefix out of the path because the server part goes in
             // its own SERVIDOR_IB column.
             return (i.pasta() / "texto.ZVK").string();
         },
         {kNFE},
         nullptr},
        {"PATHIB names a missing folder",
         Alvo::PathIb,
         [](const test::InstalacaoTeste& i, const std::string&) {
             return (i.pasta() / "sumiu").string() + "/";
         },
         {kNFE},
         "sumiu"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        // A fresh installation per case, so one case's broken settings never carry into the next.
        test::InstalacaoTeste inst(target);
        const fs::path texto = inst.pasta() / "texto.ZVK";
        // A plain text file with a database-like name; its contents are kept in conteudo and must
        // be unchanged at the end, so no attempt rewrites it.
        std::ofstream(texto) << "isto não é um banco de dados\n";
        ::chmod(texto.c_str(), 0666);
        const auto conteudo = le(texto);
        if (c.onde == Alvo::Gerencia) {
            std::ofstream(inst.home() / "ZVKAplic.ini")
                << "[IBGERENCIA]\nPATH IB=" << c.valor(inst, prefixo) << "\n";
        } else {
            auto erp = inst.conectaErp(inst.arquivoGerencia());
            fb::Transaction tx(erp);
            if (c.valor)
                tx.execute("UPDATE PATHIB SET SERVIDOR_IB = ?, PATH_IB = ?",
                           {prefixo, c.valor(inst, prefixo)});
            else
                tx.execute("DELETE FROM PATHIB");
            tx.commit();
        }
        auto r = kestrova({"empresas", "--home", inst.home().string()}, inst.pasta().path());
        EXPECT_NE(r.codigo, 0);
        for (const char* m : c.mensagens) {
            EXPECT_TRUE(contem(r.err, m)) << r.err;
        }
        if (c.naoCriar) {
            EXPECT_FALSE(fs::exists(inst.pasta() / c.naoCriar));
        }
        // No NF-e database may be created in the test folder itself by any failed attempt.
        EXPECT_FALSE(fs::exists(inst.pasta() / "DanfeNFE.zvk"));
        EXPECT_EQ(le(texto), conteudo);
    }
}

} // namespace
