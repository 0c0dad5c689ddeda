/*
 * Checks TfrmFiles against a throwaway tree under /tmp, with drive letter C mapped to a folder
 * inside it. Windows-style paths such as "C:\\ERP" therefore land in real directories the tests
 * can inspect. The tests cover folder preparation at creation, the per-company month tree,
 * response and request naming, listing of the exchange folder, and the moves between the exchange
 * folder and the home tree. Each TEST_F gets a fresh fixture, so no state carries over between
 * tests. Within one test, Loadfiles and Pasta_dos_arquivos must run before the moves, because the
 * moves resolve their folders from what those calls stored.
 */
#include "exchange/TfrmFiles.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/xattr.h>
#include <unistd.h>

#include "exchange/ArquivosTroca.h"
#include "infra/log/Log.h"
#include "platform/Installation.h"
#include "platform/Tempos.h"

using namespace kestrova;
namespace fs = std::filesystem;
using namespace std::chrono;

namespace {

// Reads the whole file as bytes; a missing file yields an empty string because the stream fails
// and the iterator starts at end.
std::string le(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Creates every parent first so a test can write several levels deep in one call; an existing file
// is truncated.
void grava(const fs::path& p, const std::string& conteudo) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << conteudo;
}

// Each test gets a unique root, a home folder inside it, drive C mapped to root/c, and zeroed
// timings. TearDown then removes everything under the root.
class Troca : public ::testing::Test {
protected:
    void SetUp() override {
        char modelo[] = "/tmp/kestrova-troca-XXXXXX";
        // mkdtemp rewrites the XXXXXX in place. If it fails, the assertion aborts SetUp before
        // raiz is set.
        ASSERT_NE(mkdtemp(modelo), nullptr);
        raiz = modelo;
        fs::create_directories(raiz / "home");
        inst = platform::Installation::open(raiz / "home");
        inst.drives.map('C', raiz / "c");
        tempos = platform::Tempos::zerados();
    }
    // remove_all deletes symlinks themselves without following them, so the link targets created
    // by the tests go away only because they also sit under the root.
    void TearDown() override { fs::remove_all(raiz); }

    // The default title lacks "PRINCIPAL", so tests built with it never clear scratch folders at
    // creation.
    TfrmFiles novo(const std::string& titulo = "Kestrova de Nota - NFE 4.0") {
        return TfrmFiles(registro, inst, tempos, titulo);
    }

    fs::path raiz;
    log::Log registro;
    platform::Installation inst;
    platform::Tempos tempos;
};

// Probes for user extended attribute support by writing a dummy attribute; the archive test skips
// when this fails.
bool temXattrUsuario(const fs::path& p) {
    return ::setxattr(p.c_str(), "user.kestrova-teste", "1", 1, 0) == 0;
}

} // namespace

// Files are rewritten on every pass because the supervisor pass deletes some of them.
TEST_F(Troca, CreationPreparesProgramFoldersAndClearsScratchOnlyForTheSupervisor) {
    for (const char* titulo : {"Kestrova de Nota - NFE 4.0", "KESTROVA PRINCIPAL NFE 4.0"}) {
        SCOPED_TRACE(titulo);
        grava(inst.home / "NFE" / "XmlTmp" / "a.xml", "x");
        grava(inst.home / "NFC-E" / "XmlTmp" / "B.XML", "x");
        grava(inst.home / "NFE" / "XmlTmp" / "c.txt", "x");
        auto files = novo(titulo);
        // Case-sensitive substring test: only the second title counts as the supervisor.
        const bool supervisor = std::string(titulo).find("PRINCIPAL") != std::string::npos;
        EXPECT_TRUE(files.Pronto);
        EXPECT_TRUE(files.StringPapel.empty());
        EXPECT_EQ(files.PastaBaseModelo, inst.home / "NFE");
        for (const char* base : {"NFE", "NFC-E"})
            for (const char* sub : {"-fil", "-resp", "req", "resp", "Tmp_log", "XmlTmp"})
                EXPECT_TRUE(fs::is_directory(inst.home / base / sub)) << base << "/" << sub;
        // Only .xml files, in any case, are removed, and only for the supervisor; c.txt survives
        // in both passes.
        EXPECT_EQ(fs::exists(inst.home / "NFE" / "XmlTmp" / "a.xml"), !supervisor);
        EXPECT_EQ(fs::exists(inst.home / "NFC-E" / "XmlTmp" / "B.XML"), !supervisor);
        EXPECT_TRUE(fs::exists(inst.home / "NFE" / "XmlTmp" / "c.txt"));
    }
}

TEST_F(Troca, CompanyTreeFollowsCnpjModelDateAndEnvironment) {
    struct Caso {
        const char* cnpj;
        int modelo;
        bool homologacao;
        year_month_day data;
        const char* base;
        const char* empresa;
        const char* ano;
        const char* mes;
    } casos[] = {
        {"12.345.678/0001-95", 55, false, 2024y / 3 / 14, "NFE", "12345678000195", "ano2024", "Março"},
        {"12.345.678/0001-95", 55, true, 2024y / 3 / 14, "NFE", "12345678000195_Hom", "ano2024", "Março"},
        {"12345678000195", 65, false, 2025y / 12 / 1, "NFC-E", "12345678000195", "ano2025", "Dezembro"},
        {"12.ABC.345/01DE-35", 55, false, 2026y / 8 / 1, "NFE", "12ABC34501DE35", "ano2026", "Agosto"},
    };
    auto files = novo();
    for (const auto& c : casos) {
        SCOPED_TRACE(std::string(c.cnpj) + " " + std::to_string(c.modelo));
        // The callback receives the digits-only key without the suffix. When it returns true,
        // "_Hom" is appended to the company folder, e.g. "12.345.678/0001-95" with homologacao
        // becomes "12345678000195_Hom".
        files.EmHomologacao = [&](const std::string& chave) {
            EXPECT_EQ(chave, std::string(c.empresa).substr(0, 14));
            return c.homologacao;
        };
        // Model 55 picks NFE and 65 picks NFC-E. The year folder is "ano" plus the year and the
        // month folder is the Portuguese month name, so 2025-12 gives ano2025/Dezembro. Letters
        // survive the cleanup: "12.ABC.345/01DE-35" becomes "12ABC34501DE35".
        files.Pasta_dos_arquivos(c.cnpj, c.modelo, c.data);
        const fs::path mes = inst.home / c.base / c.empresa / c.ano / c.mes;
        EXPECT_EQ(files.PastaBaseModelo, inst.home / c.base);
        EXPECT_EQ(files.PastaMes, mes);
        EXPECT_EQ(files.NomePastaAno, c.ano);
        EXPECT_EQ(files.NomePastaMes, c.mes);
        for (const char* sub :
             {"xml_proc", "xml_proc/Canc", "xml_n_aut", "xml_outros", "xml_outros/Cce", "xml_outros/Inutil",
              "xml_outros/Evento", "xml_outros/DPEC", "req", "resp", "pdf", "tmp_log"})
            EXPECT_TRUE(fs::is_directory(mes / sub)) << sub;
    }
    // A value with no letters or digits left after cleanup throws instead of producing a folder
    // path.
    EXPECT_THROW(files.Pasta_dos_arquivos("./-", 55, 2024y / 3 / 14), std::runtime_error);
}

// The digit widths depend on the operation word. "nota" and "consulta" keep 3 series digits plus 9
// number digits, while "carta" and "impCarta" keep 3 plus 6. Extra high digits are dropped: series
// 1001 gives 001, and number 1234567 under Impcarta gives 234567. "inutiliza" writes
// series-number, and "Status" writes 12 zeros.
TEST_F(Troca, ResponseNamesFollowTheOperationWord) {
    struct Caso {
        const char* operacao;
        long long serie;
        long long numero;
        const char* esperado;
    } casos[] = {
        {"resp-nota", 1, 123, "resp-nota001000000123#12345678000195.txt"},
        {"resp-carta", 1, 123, "resp-carta001000123#12345678000195.txt"},
        {"resp-impCarta", 1, 123, "resp-impCarta001000123#12345678000195.txt"},
        {"resp-Impcarta", 2, 1234567, "resp-Impcarta002234567#12345678000195.txt"},
        {"resp-inutiliza", 100, 120, "resp-inutiliza100-120#12345678000195.txt"},
        {"resp-Status", 0, 0, "resp-Status000000000000#12345678000195.txt"},
        {"resp-danfe", 1, 1234567890, "resp-danfe001234567890#12345678000195.txt"},
        {"resp-consulta", 1001, 5, "resp-consulta001000000005#12345678000195.txt"},
    };
    auto files = novo();
    for (const auto& c : casos) {
        SCOPED_TRACE(c.operacao);
        // The cnpj is passed formatted; only its digits reach the name after '#'.
        EXPECT_TRUE(files.Nome_dos_arquivos(c.operacao, "", "", "12.345.678/0001-95", c.serie, c.numero));
        EXPECT_EQ(files.UltimoNomeArquivo, c.esperado);
    }
}

// Roles are separated by '^'. An empty role string accepts any name, but an empty entry between
// two carets accepts nothing. The Carta entry accepts an ImpCarta name.
TEST_F(Troca, RoleStringSelectsRequestFiles) {
    struct Caso {
        const char* nome;
        const char* papeis;
        bool aceito;
    } casos[] = {
        {"Danfe001000000123#12345678000195.txt", "Nota", false},
        {"Danfe001000000123#12345678000195.txt", "", true},
        {"nota001000000123#12345678000195.txt", "Nota", true},
        {"ImpCarta001000123#12345678000195.txt", "Danfe^Carta", true},
        {"Evento#12345678000195.txt", "Danfe^^Email", false},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(std::string(c.nome) + " / " + c.papeis);
        EXPECT_EQ(TfrmFiles::Tem_nome_na_lista(c.nome, c.papeis), c.aceito);
    }
}

// Only names that pass the role filter in any case, that end in this company's digits, that are
// regular files rather than folders or links, and that contain no '^' are listed.
TEST_F(Troca, LoadfilesListsAcceptedFilesOfTheCompanyOnly) {
    auto files = novo();
    files.StringPapel = "Nota";
    const fs::path com = raiz / "c" / "ERP" / "EMP1";
    fs::create_directories(com);
    const fs::path fil = com / "-fil";
    grava(fil / "Nota001000000123#12345678000195.txt", "a");
    grava(fil / "NOTA001000000124#12345678000195.TXT", "b");
    grava(fil / "Danfe001000000123#12345678000195.txt", "c");
    grava(fil / "Nota001000000125#99999999000191.txt", "d");
    grava(fil / "Nota^001000000126#12345678000195.txt", "e");
    fs::create_directory(fil / "Nota001000000127#12345678000195.txt");
    grava(raiz / "fora.txt", "segredo");
    fs::create_symlink(raiz / "fora.txt", fil / "Nota001000000128#12345678000195.txt");

    // The folder is stored with a trailing backslash, and a "-Resp" folder is created next to
    // "-fil".
    std::string lista = files.Loadfiles("C:\\ERP\\EMP1", "12.345.678/0001-95");
    EXPECT_EQ(files.PastaComunicacao, "C:\\ERP\\EMP1\\");
    EXPECT_TRUE(fs::is_directory(com / "-Resp"));
    // Listing order is the file system's: compare as a set.
    std::multiset<std::string> nomes;
    // Splits on '^'. lista ends empty only if every entry, the last included, is followed by a
    // caret.
    for (std::size_t pos; (pos = lista.find('^')) != std::string::npos; lista.erase(0, pos + 1))
        nomes.insert(lista.substr(0, pos));
    EXPECT_TRUE(lista.empty());
    EXPECT_EQ(nomes, (std::multiset<std::string>{"Nota001000000123#12345678000195.txt",
                                                 "NOTA001000000124#12345678000195.TXT"}));

    // An unmapped drive or an empty folder never turns into a path.
    EXPECT_EQ(files.Loadfiles("Q:\\ERP\\EMP1", "12345678000195"), "");
    EXPECT_EQ(files.Loadfiles("", "12345678000195"), "");
    // An empty folder would have resolved to the file system root; this confirms nothing was
    // created there.
    EXPECT_FALSE(fs::exists("/-fil"));
}

// The user.DOSATTRIB value decides listing per case. A file without the attribute is still listed.
TEST_F(Troca, ArchiveAttributeDecidesWhetherAFileIsListed) {
    auto files = novo();
    const fs::path pasta = raiz / "lista";
    fs::create_directories(pasta);
    grava(pasta / "semxattr.txt", "x");
    // Without user xattr support, none of the cases can be set up.
    if (!temXattrUsuario(pasta / "semxattr.txt"))
        GTEST_SKIP() << "file system without user extended attributes";
    struct Caso {
        const char* nome;
        std::string dosattrib;
        bool listado;
    } casos[] = {
        {"arquivo.txt", "0x20", true},
        {"normal.txt", "0x80", true},
        {"somenteleitura.txt", "0x1", false}, // archive attribute cleared
        {"oculto-arquivo.txt", "0x22", true},
        {"limpo.txt", "0x0", false},
        {"ndr.txt", std::string("0x21\0\x04\0\x04\0\0\0", 12), true}, // newer binary record
        {"ndr-limpo.txt", std::string("0x1\0\x04\0\x04\0\0\0", 11), false},
    };
    for (const auto& c : casos) {
        grava(pasta / c.nome, "x");
        ASSERT_EQ(
            ::setxattr((pasta / c.nome).c_str(), "user.DOSATTRIB", c.dosattrib.data(), c.dosattrib.size(), 0),
            0);
    }
    // The mask matches regardless of case, so *.TXT finds the .txt files; false returns bare
    // names.
    auto lista = files.GetFileList(pasta, "*.TXT", false);
    std::set<std::string> nomes(lista.begin(), lista.end());
    EXPECT_TRUE(nomes.count("semxattr.txt"));
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        EXPECT_EQ(nomes.count(c.nome) == 1, c.listado);
    }
    // true returns full paths, built from the folder as given.
    auto comCaminho = files.GetFileList(pasta, "arquivo.*", true);
    ASSERT_EQ(comCaminho.size(), 1u);
    EXPECT_EQ(comCaminho[0], (pasta / "arquivo.txt").string());
    // A missing folder gives an empty list, not an exception.
    EXPECT_TRUE(files.GetFileList(raiz / "nao-existe", "*", false).empty());
}

// Loadfiles and Pasta_dos_arquivos must run first: the moves resolve -fil, the model's req/resp
// and the month folder from what they stored.
TEST_F(Troca, MovesKeepTheFileWhenTheCopyFails) {
    auto files = novo();
    const fs::path com = raiz / "c" / "ERP";
    files.Loadfiles("C:\\ERP", "12345678000195");
    files.Pasta_dos_arquivos("12345678000195", 55, 2024y / 3 / 14);
    const std::string pedido = "Nota001000000123#12345678000195.txt";

    // Taking a request into work.
    grava(com / "-fil" / pedido, "pedido");
    // Operation words match in any case. COPIAR moves the request from -fil into the model's req
    // folder and removes the source.
    EXPECT_TRUE(files.Nome_dos_arquivos("Copiar", "", pedido, "", 0, 0));
    EXPECT_FALSE(fs::exists(com / "-fil" / pedido));
    EXPECT_EQ(le(inst.home / "NFE" / "req" / pedido), "pedido");

    // Archiving it in the month folder.
    EXPECT_TRUE(files.Nome_dos_arquivos("copiar_req", "", pedido, "", 0, 0));
    EXPECT_EQ(le(files.PastaMes / "req" / pedido), "pedido");

    // Handing a response to the ERP (the folder written "-resp" is the one created as "-Resp").
    const std::string resposta = "resp-nota001000000123#12345678000195.txt";
    grava(inst.home / "NFE" / "resp" / resposta, "Resultado=100\r\n");
    // COPIAR_RETORNO moves a response from the model's resp folder into the exchange folder's
    // -Resp.
    EXPECT_TRUE(files.Nome_dos_arquivos("COPIAR_RETORNO", "", resposta, "", 0, 0));
    EXPECT_EQ(le(com / "-Resp" / resposta), "Resultado=100\r\n");
    EXPECT_FALSE(fs::exists(com / "-resp"));

    // A destination that cannot be written: the source stays, no partial file is left.
    grava(com / "-fil" / pedido, "de novo");
    // Replacing the req folder with a plain file makes the copy fail, so the call returns false
    // and the source keeps its content.
    fs::remove_all(inst.home / "NFE" / "req");
    grava(inst.home / "NFE" / "req", "um arquivo no lugar da pasta");
    EXPECT_FALSE(files.Nome_dos_arquivos("COPIAR", "", pedido, "", 0, 0));
    EXPECT_EQ(le(com / "-fil" / pedido), "de novo");

    grava(inst.home / "NFE" / "resp" / resposta, "segunda");
    fs::remove_all(com / "-Resp");
    grava(com / "-Resp", "um arquivo no lugar da pasta");
    EXPECT_FALSE(files.Nome_dos_arquivos("COPIAR_RETORNO", "", resposta, "", 0, 0));
    EXPECT_EQ(le(inst.home / "NFE" / "resp" / resposta), "segunda");

    // A missing source is no error and touches nothing.
    EXPECT_FALSE(files.Nome_dos_arquivos("COPIAR", "", "Nota001000000999#12345678000195.txt", "", 0, 0));

    // DELETAR removes the request left in -fil by the failed move.
    EXPECT_TRUE(files.Nome_dos_arquivos("DELETAR", "", pedido, "", 0, 0));
    EXPECT_FALSE(fs::exists(com / "-fil" / pedido));
}

// Names holding a separator of either kind, a dot entry, an empty name or a newline are refused by
// all four operations.
TEST_F(Troca, NamesFromTheExchangeFolderNeverLeaveIt) {
    auto files = novo();
    const fs::path com = raiz / "c" / "ERP";
    fs::create_directories(com);
    files.Loadfiles("C:\\ERP", "12345678000195");
    grava(com / "alvo.txt", "fora da pasta -fil");
    grava(raiz / "segredo.txt", "segredo");
    // The link sits inside -fil under a name that passes every filter, so only refusing links
    // keeps the secret from being copied.
    fs::create_symlink(raiz / "segredo.txt", com / "-fil" / "Nota001000000123#12345678000195.txt");
    for (const char* nome : {"../alvo.txt", "..\\alvo.txt", "sub/alvo.txt", "..", ".", "", "a\nb"}) {
        SCOPED_TRACE(nome);
        for (const char* op : {"COPIAR", "DELETAR", "COPIAR_RETORNO", "COPIAR_REQ"})
            EXPECT_FALSE(files.Nome_dos_arquivos(op, "", nome, "", 0, 0)) << op;
    }
    EXPECT_EQ(le(com / "alvo.txt"), "fora da pasta -fil");
    // A link is not followed: nothing is copied from where it points.
    EXPECT_FALSE(files.Nome_dos_arquivos("COPIAR", "", "Nota001000000123#12345678000195.txt", "", 0, 0));
    EXPECT_FALSE(fs::exists(inst.home / "NFE" / "req" / "Nota001000000123#12345678000195.txt"));
    EXPECT_EQ(le(raiz / "segredo.txt"), "segredo");
}

// '*' matches any run, including an empty one, and '?' matches one character. The mask is anchored
// at both ends, so "a.xml.bak" fails "*.xml". Case is ignored for the Ç as well.
TEST(CasaMascara, WindowsMaskIgnoringCase) {
    struct Caso {
        const char* nome;
        const char* mascara;
        bool casa;
    } casos[] = {
        {"Nota001#12345678000195.txt", "*#12345678000195.txt", true},
        {"Nota001#12345678000195.TXT", "*#12345678000195.txt", true},
        {"Nota001#123456780001951.txt", "*#12345678000195.txt", false},
        {"#12345678000195.txt", "*#12345678000195.txt", true},
        {"Março.xml", "mARÇO.?ml", true},
        {"a.xml.bak", "*.xml", false},
        {"abc", "a*b*c", true},
        {"ab", "a*b*c", false},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(std::string(c.nome) + " ~ " + c.mascara);
        EXPECT_EQ(CasaMascara(c.nome, c.mascara), c.casa);
    }
}
