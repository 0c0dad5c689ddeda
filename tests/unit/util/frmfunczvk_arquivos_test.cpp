/*
 * Tests the file and installation helpers: copying a file with its metadata, the program folder
 * and the daily maintenance password. Each test works in its own PastaTemporaria, removed on exit,
 * and escreve/le use binary mode so the bytes compare exactly. The SenhaDoDia tests rewrite
 * kestrova.ini and reopen the Installation through instalacao each time, so every check reads the
 * settings just written. The sealed-settings test keeps its SecretBox key file in the same folder
 * and deletes it to show what happens without the key.
 */
#include "util/frmfunczvk.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

#include "infra/crypto/SecretBox.h"
#include "platform/Installation.h"

using namespace kestrova;
namespace fs = std::filesystem;

namespace {

struct PastaTemporaria {
    fs::path dir;
    PastaTemporaria() {
        std::string modelo = (fs::temp_directory_path() / "kestrova-util-XXXXXX").string();
        dir = ::mkdtemp(modelo.data());
    }
    ~PastaTemporaria() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

void escreve(const fs::path& p, const std::string& conteudo) {
    std::ofstream(p, std::ios::binary) << conteudo;
}

std::string le(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace

TEST(CopiaArquivo, CopiesContentTimeAndPermissions) {
    PastaTemporaria t;
    std::string conteudo;
    for (int i = 0; i < 5000; ++i)
        conteudo += static_cast<char>(i % 251); // crosses several 2048-byte blocks
    escreve(t.dir / "origem.xml", conteudo);
    ::chmod((t.dir / "origem.xml").c_str(), 0640);
    // Fifty hours back, so a copy that left the current time on the destination fails the check at
    // 346.
    const auto quando = fs::file_time_type::clock::now() - std::chrono::hours(50);
    fs::last_write_time(t.dir / "origem.xml", quando);
    escreve(t.dir / "destino.xml", std::string(9000, 'x')); // overwritten and cut to the source's size

    ASSERT_TRUE(CopiaArquivo(t.dir / "origem.xml", t.dir / "destino.xml"));
    EXPECT_EQ(le(t.dir / "destino.xml"), conteudo);
    EXPECT_EQ(fs::last_write_time(t.dir / "destino.xml"), quando);
    struct stat st {};
    ::stat((t.dir / "destino.xml").c_str(), &st);
    // Only the permission bits are compared; the 0640 set on the source must be carried over.
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    // An empty source still has to produce the destination file.
    escreve(t.dir / "vazio", "");
    EXPECT_TRUE(CopiaArquivo(t.dir / "vazio", t.dir / "novo"));
    EXPECT_TRUE(fs::exists(t.dir / "novo"));
}

// Every case must return false without an exception, and a.txt must still read "dados" afterwards;
// in the three same-file cases, truncating the destination before reading would empty the source.
TEST(CopiaArquivo, FailsWithoutThrowingAndNeverEmptiesTheSource) {
    PastaTemporaria t;
    escreve(t.dir / "a.txt", "dados");
    fs::create_directory(t.dir / "sub");
    // b.txt shares a.txt's inode, so the two names are one file.
    fs::create_hard_link(t.dir / "a.txt", t.dir / "b.txt");
    struct Case {
        const char* nome;
        fs::path origem;
        fs::path destino;
    } cases[] = {
        {"missing source", t.dir / "nada.txt", t.dir / "c.txt"},
        {"same name", t.dir / "a.txt", t.dir / "a.txt"},
        {"same file, other name", t.dir / "a.txt", t.dir / "sub" / ".." / "a.txt"},
        {"hard link", t.dir / "a.txt", t.dir / "b.txt"},
        {"destination folder missing", t.dir / "a.txt", t.dir / "nao" / "existe.txt"},
        {"source is a folder", t.dir / "sub", t.dir / "c.txt"},
        {"destination is a folder", t.dir / "a.txt", t.dir / "sub"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.nome);
        EXPECT_FALSE(CopiaArquivo(c.origem, c.destino));
        EXPECT_EQ(le(t.dir / "a.txt"), "dados");
    }
}

TEST(PastaDoPrograma, IsTheHomeWithATrailingSlash) {
    PastaTemporaria t;
    // The home path is given with a "/" appended, the native separator here.
    auto inst = platform::Installation::open(t.dir);
    EXPECT_EQ(PastaDoPrograma(inst), t.dir.string() + "/");
}

namespace {

// Overwrites kestrova.ini before opening, so a second call on the same home replaces the earlier
// settings, as at 408.
platform::Installation instalacao(const fs::path& home, const std::string& ini) {
    escreve(home / "kestrova.ini", ini);
    return platform::Installation::open(home);
}

} // namespace

TEST(SenhaDoDia, TenDigitsFromTheConfiguredKey) {
    PastaTemporaria t;
    auto inst = instalacao(t.dir, "[Manutencao]\nChaveSenhaDia=chave-de-teste-0123456789\n");
    const DataHora dia{2024, 3, 5, 10, 0, 0};
    // HMAC-SHA256("chave-de-teste-0123456789", "05/03/24"), first 64 bits mod 10^10
    EXPECT_EQ(SenhaDoDia(dia, inst), "1371215481");
    EXPECT_EQ(SenhaDoDia(DataHora{2024, 3, 5, 23, 59, 59}, inst), "1371215481"); // the time does not count
    // Another day yields another password of the same form: ten characters, all digits.
    auto outroDia = SenhaDoDia(DataHora{2024, 3, 6}, inst);
    EXPECT_EQ(outroDia.size(), 10u);
    EXPECT_EQ(SomenteDigitos(outroDia), outroDia);
    EXPECT_NE(outroDia, "1371215481");

    auto outraChave = instalacao(t.dir, "[Manutencao]\nChaveSenhaDia=outra\n");
    EXPECT_NE(SenhaDoDia(dia, outraChave), "1371215481");
}

TEST(SenhaDoDia, LockedWithoutAKey) {
    PastaTemporaria t;
    const DataHora dia{2024, 3, 5};
    // Each setting leaves the panel locked with an empty password: no file content, an empty key,
    // a key in another section, or a maintenance computer that is not this one and no key.
    for (const char* ini : {"", "[Manutencao]\nChaveSenhaDia=\n", "[Outra]\nChaveSenhaDia=x\n",
                            "[Manutencao]\nComputador=OUTRA-MAQUINA-X\nCodigo=1234\n"}) {
        SCOPED_TRACE(ini);
        EXPECT_EQ(SenhaDoDia(dia, instalacao(t.dir, ini)), "");
    }
}

TEST(SenhaDoDia, MaintenanceComputerGetsItsCode) {
    PastaTemporaria t;
    const DataHora dia{2024, 3, 5};
    const std::string eu = Minusculas(NomeComputador());
    // The name is lower-cased and surrounded by spaces, so the match ignores case and surrounding
    // blanks; this computer then gets its own four-digit code instead of the HMAC password.
    auto inst = instalacao(t.dir, "[Manutencao]\nChaveSenhaDia=k\nComputador= " + eu + " \nCodigo=4321\n");
    EXPECT_EQ(SenhaDoDia(dia, inst), "4321");
    // A code that is not four digits locks the panel on that computer.
    for (const char* codigo : {"", "12345", "12a4"}) {
        SCOPED_TRACE(codigo);
        auto x = instalacao(t.dir,
                            "[Manutencao]\nChaveSenhaDia=k\nComputador=" + eu + "\nCodigo=" + codigo + "\n");
        EXPECT_EQ(SenhaDoDia(dia, x), "");
    }
}

TEST(SenhaDoDia, SealedSettingsAreOpenedWithTheInstallationKey) {
    PastaTemporaria t;
    auto box = crypto::SecretBox::loadOrCreate(crypto::SecretBox::defaultKeyFile(t.dir));
    auto inst =
        instalacao(t.dir, "[Manutencao]\nChaveSenhaDia=" + box.seal("chave-de-teste-0123456789") + "\n");
    EXPECT_EQ(SenhaDoDia(DataHora{2024, 3, 5}, inst), "1371215481");

    // The computer name is given as returned, and the code is sealed; opening it yields "9876".
    auto maquina = instalacao(t.dir, "[Manutencao]\nComputador=" + NomeComputador() +
                                         "\nCodigo=" + box.seal("9876") + "\n");
    EXPECT_EQ(SenhaDoDia(DataHora{2024, 3, 5}, maquina), "9876");

    fs::remove(crypto::SecretBox::defaultKeyFile(t.dir));
    // With the key file gone, a sealed value raises SecretError rather than locking the panel.
    EXPECT_THROW(SenhaDoDia(DataHora{2024, 3, 5}, inst), crypto::SecretError);
}
