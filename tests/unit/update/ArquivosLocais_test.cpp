// The names of an update line that may reach the disk, and the verification list read after a restart.
#include "update/ArquivosLocais.h"

#include <fstream>

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "TempDir.h"
#include "update/InstaladorArquivos.h"

using namespace kestrova::update;

// Every text with a ".." component is refused, even "a\..\b", which does not leave the folder.
// Absolute paths, drive letters and line breaks are refused as well. Backslashes become "/", "."
// and "" give an empty path, and ehPadrao accepts only the "*.ext" form.
TEST(NomesDaLinha, OnlyPlainNamesAndFoldersInsideTheProgramFolder) {
    struct Caso {
        const char* texto;
        bool nome;         // nomeSimples
        bool padrao;       // ehPadrao
        const char* pasta; // pastaRelativa; nullptr: refused
    } casos[] = {
        {"kestrova-nota", true, false, "kestrova-nota"},
        {"NFE_Kestrova.exe", true, false, "NFE_Kestrova.exe"},
        {"*.xsd", false, true, "*.xsd"},
        {"*.", false, false, "*."},
        {"*.x/y", false, false, "*.x/y"},
        {"a*.xsd", false, false, "a*.xsd"},
        {"..", false, false, nullptr},
        {".", false, false, ""},
        {"", false, false, ""},
        {"../x", false, false, nullptr},
        {"../../x", false, false, nullptr},
        {"/etc/x", false, false, nullptr},
        {"Schemas/v4", false, false, "Schemas/v4"},
        {"Schemas\\PL_009", false, false, "Schemas/PL_009"},
        {"a/../../b", false, false, nullptr},
        {"a\\..\\b", false, false, nullptr},
        {"C:\\Windows", false, false, nullptr},
        {"linha\nnova", false, false, nullptr},
        {"raiz", true, false, "raiz"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.texto);
        EXPECT_EQ(nomeSimples(c.texto), c.nome);
        EXPECT_EQ(ehPadrao(c.texto), c.padrao);
        const auto pasta = pastaRelativa(c.texto);
        ASSERT_EQ(pasta.has_value(), c.pasta != nullptr);
        if (pasta) {
            EXPECT_EQ(pasta->string(), c.pasta);
        }
    }
}

TEST(NomesDaLinha, UrlNamesAndPatterns) {
    // The last path segment is taken and the query and fragment are dropped. A trailing "/" or no
    // path at all gives "". Percent escapes are not decoded, so "..%2f..%2fx" stays one literal
    // name.
    EXPECT_EQ(nomeDaUrl("https://h:8443/a/b/Pacote.RAR?x=1#f"), "Pacote.RAR");
    EXPECT_EQ(nomeDaUrl("https://h/a/"), "");
    EXPECT_EQ(nomeDaUrl("https://h"), "");
    EXPECT_EQ(nomeDaUrl("https://h/a/..%2f..%2fx"), "..%2f..%2fx");
    // Patterns match in any case, and the extension must end the name.
    EXPECT_TRUE(casaPadrao("leiaute_v4.XSD", "*.xsd"));
    EXPECT_FALSE(casaPadrao("leiaute_v4.xsd.bak", "*.xsd"));
    // The text is wrapped in single quotes, and each ' becomes '\''. Dollar signs and backticks
    // stay literal inside.
    EXPECT_EQ(aspasShell("it's $(x) `y`"), "'it'\\''s $(x) `y`'");
}

// Each non-blank line is "<seconds>=<path>", and the seconds must equal the file's modification
// time. Lines may end in CRLF or LF, and an empty list conforms. An empty number reads as 0, so it
// matches only a file dated 0. Non-digits, a missing file or a line without "=" fail.
TEST(ListaVerificacao, EveryLineMatchesTheFileDateAnEmptyNumberReadsZero) {
    kestrova::test::TempDir dir;
    const auto arquivo = [&](const std::string& nome, long long segundos) {
        const auto p = dir / nome;
        std::ofstream(p) << nome;
        // Access and modification times are both set to the given whole seconds.
        const timespec t[2] = {{segundos, 0}, {segundos, 0}};
        ::utimensat(AT_FDCWD, p.c_str(), t, 0);
        return p.string();
    };
    const auto a = arquivo("kestrova-nota", 1700000000);
    const auto b = arquivo("kestrova-principal", 1700000123);
    const auto zero = arquivo("zero", 0);
    struct Caso {
        std::string lista;
        bool confere;
    } casos[] = {
        {"1700000000=" + a + "\r\n1700000123=" + b + "\r\n", true},
        {"1700000000=" + a + "\n\n1700000123=" + b, true},
        {"", true},
        {"1700000000=" + a + "\r\n1700000124=" + b + "\r\n", false},
        {"=" + zero + "\r\n", true},
        {"=" + a + "\r\n", false},
        {"17x=" + a, false},
        {"1700000000=" + (dir / "ausente").string(), false},
        {"sem igual", false},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.lista);
        EXPECT_EQ(InstaladorArquivos::confereListaVerificacao(c.lista), c.confere);
    }
}
