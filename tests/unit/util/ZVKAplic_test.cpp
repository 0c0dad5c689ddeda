/*
 * Tests how the ZVKAplic.ini settings file is found across a simulated set of Windows drive
 * letters, and how the management database location is read from it. A Maquina builds a throwaway
 * folder tree, maps letters to subfolders through the installation's drive table, places the
 * program folder and writes files. Each test then calls PastaConfiguracao or LocalBancoGerencia on
 * that installation and compares the Windows-form results. criaArquivo resolves "PROG\" against
 * the home that programaEm sets, so the tests call montaDrives, then programaEm, then the files.
 */
#include "util/ZVKAplic.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <vector>

#include <unistd.h>

#include "util/frmfunczvk.h"

using namespace kestrova;
namespace fs = std::filesystem;

namespace {

// A temporary machine: base/drv/<letter> are the drive roots, base/rede/prog a program folder on a
// path without a drive letter.
class Maquina {
public:
    // mkdtemp rewrites the XXXXXX in place, which is why it is given the writable buffer of a
    // local string; each Maquina gets its own folder, so table cases run in a loop never see each
    // other's files.
    Maquina() {
        std::string modelo = (fs::temp_directory_path() / "kestrova-zvk-XXXXXX").string();
        m_base = ::mkdtemp(modelo.data());
    }
    ~Maquina() {
        // The error_code overload keeps cleanup from throwing out of a destructor.
        std::error_code ec;
        fs::remove_all(m_base, ec);
    }
    // A letter's root is always base/drv/<letter>, whether it is mapped or not, so tests can
    // inspect a drive's disk contents even when the drive table does not know it.
    fs::path raiz(char letra) const { return m_base / "drv" / std::string(1, letra); }

    // Letters in `mapeadas` are mapped and their roots exist; a letter in `semPasta` is mapped to a
    // root that does not exist (a drive that is not ready).
    void montaDrives(const std::string& mapeadas, const std::string& semPasta = "") {
        // The root is created before the letter is mapped, so every letter in `mapeadas` is a
        // ready drive.
        for (char l : mapeadas) {
            fs::create_directories(raiz(l));
            m_inst.drives.map(l, raiz(l));
        }
        // base/ausente is never created, so these letters resolve to a path that does not exist.
        for (char l : semPasta)
            m_inst.drives.map(l, m_base / "ausente" / std::string(1, l));
    }
    // "W:\Kestrova" puts the program under drive W's root; "" puts it on a path with no letter.
    void programaEm(const std::string& onde) {
        // An empty place gives base/rede/prog, which is under no drive root.
        m_inst.home = onde.empty() ? m_base / "rede" / "prog" : localPath(onde);
        fs::create_directories(m_inst.home);
    }
    // "PROG\x" is under the program folder; a Windows-form path goes to its drive's folder, mapped or not.
    void criaArquivo(const std::string& onde, const std::string& conteudo = "[IBGERENCIA]\n") {
        // rfind at position 0 is a prefix test; substr(5) drops the five characters "PROG\", so
        // "PROG\ZVKAplic.ini" becomes home/ZVKAplic.ini.
        fs::path p = onde.rfind("PROG\\", 0) == 0 ? m_inst.home / onde.substr(5) : localPath(onde);
        // Creating the parents lets a file land under an unmapped letter such as F, so it exists
        // on disk but is not reachable through the drive table.
        fs::create_directories(p.parent_path());
        std::ofstream(p) << conteudo;
    }
    // Expects an "X:\" prefix of three characters: "C:\DriveZVK\ZVKAplic.ini" becomes
    // raiz('C')/DriveZVK/ZVKAplic.ini.
    fs::path localPath(const std::string& windows) const {
        std::string resto = windows.substr(3);
        for (auto& c : resto)
            if (c == '\\') c = '/';
        return raiz(windows[0]) / resto;
    }
    const platform::Installation& inst() const { return m_inst; }

private:
    fs::path m_base;
    platform::Installation m_inst;
};

} // namespace

// The cases pin the search order: the program folder first, then, drive by drive from C, DriveZVK
// before the root; W is searched only when the program lives on it, and only at its root. When
// nothing is found the result falls back to C:\DriveZVK\.
TEST(PastaConfiguracao, SearchOrderOfTheSettingsFile) {
    struct Case {
        const char* nome;
        const char* drives;
        const char* programa;
        std::vector<const char*> arquivos;
        const char* esperado; // "PROG": the program folder
        // Only the not-ready case sets this; the others leave it empty.
        const char* drivesSemPasta = "";
    } cases[] = {
        {"program folder wins over every drive",
         "CDE",
         "",
         {"PROG\\ZVKAplic.ini", "C:\\DriveZVK\\ZVKAplic.ini"},
         "PROG"},
        {"root of D before DriveZVK of E",
         "CDE",
         "",
         {"D:\\ZVKAplic.ini", "E:\\DriveZVK\\ZVKAplic.ini"},
         "D:\\"},
        {"DriveZVK before the root of the same drive",
         "CD",
         "",
         {"C:\\ZVKAplic.ini", "C:\\DriveZVK\\ZVKAplic.ini"},
         "C:\\DriveZVK\\"},
        {"any file on C before any file on D",
         "CD",
         "",
         {"C:\\ZVKAplic.ini", "D:\\DriveZVK\\ZVKAplic.ini"},
         "C:\\"},
        {"DriveZVK of E", "CDE", "", {"E:\\DriveZVK\\ZVKAplic.ini"}, "E:\\DriveZVK\\"},
        {"last letter", "CZ", "", {"Z:\\ZVKAplic.ini"}, "Z:\\"},
        {"program on W, file at the root of W", "CW", "W:\\Kestrova", {"W:\\ZVKAplic.ini"}, "W:\\"},
        {"program on A, file at the root of A", "A", "A:\\prog\\bin", {"A:\\ZVKAplic.ini"}, "A:\\"},
        {"W is never searched otherwise",
         "CW",
         "",
         {"W:\\ZVKAplic.ini", "W:\\DriveZVK\\ZVKAplic.ini"},
         "C:\\DriveZVK\\"},
        {"program on W, file only in W's DriveZVK",
         "CW",
         "W:\\Kestrova",
         {"W:\\DriveZVK\\ZVKAplic.ini"},
         "C:\\DriveZVK\\"},
        {"file on D found before the program's own W",
         "CDW",
         "W:\\Kestrova",
         {"W:\\ZVKAplic.ini", "D:\\ZVKAplic.ini"},
         "D:\\"},
        {"an unmapped letter is an absent drive",
         "C",
         "",
         {"F:\\ZVKAplic.ini", "F:\\DriveZVK\\ZVKAplic.ini"},
         "C:\\DriveZVK\\"},
        {"a drive that is not ready counts as not found", "D", "", {}, "C:\\DriveZVK\\", "C"},
        {"nothing anywhere, no drives", "", "", {}, "C:\\DriveZVK\\"},
        {"names ignore case: program folder", "C", "", {"PROG\\zvkaplic.INI"}, "PROG"},
        {"names ignore case: root", "CD", "", {"D:\\ZVKAPLIC.INI"}, "D:\\"},
        {"names ignore case: DriveZVK", "CE", "", {"E:\\drivezvk\\ZvkAplic.ini"}, "E:\\DriveZVK\\"},
        {"nothing anywhere, program on a network path", "CDE", "", {"PROG\\outro.ini"}, "C:\\DriveZVK\\"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.nome);
        // A fresh machine per case, so files from one case cannot satisfy another.
        Maquina m;
        m.montaDrives(c.drives, c.drivesSemPasta);
        m.programaEm(c.programa);
        for (const char* a : c.arquivos)
            m.criaArquivo(a);
        // The program folder is a temporary native path, so "PROG" is turned into the actual
        // PastaDoPrograma text before comparing.
        const std::string esperado =
            std::string(c.esperado) == "PROG" ? PastaDoPrograma(m.inst()) : c.esperado;
        EXPECT_EQ(PastaConfiguracao(m.inst()), esperado);
        // The working folders exist afterwards whenever drive C is there.
        const bool temC = std::string(c.drives).find('C') != std::string::npos;
        EXPECT_EQ(fs::is_directory(m.raiz('C') / "DriveZVK" / "TMP"), temC);
    }
}

// With C mapped to a missing root, the fallback still names C:\DriveZVK\, but nothing may be
// created: C's root stays absent and D gets no DriveZVK.
TEST(PastaConfiguracao, WorkingFoldersAreNotCreatedOnAnAbsentDrive) {
    Maquina m;
    m.montaDrives("D", "C");
    m.programaEm("");
    EXPECT_EQ(PastaConfiguracao(m.inst()), "C:\\DriveZVK\\");
    auto inst = m.inst();
    EXPECT_FALSE(fs::exists(*inst.drives.root('C')));
    EXPECT_FALSE(fs::exists(m.raiz('D') / "DriveZVK"));
}

// An existing drivezvk/tmp in lower case must satisfy the check: the tree holds only those two
// entries afterwards, while the returned name keeps the spelling DriveZVK.
TEST(PastaConfiguracao, AWorkingFolderSpelledOtherwiseIsReused) {
    Maquina m;
    m.montaDrives("C");
    m.programaEm("");
    fs::create_directories(m.raiz('C') / "drivezvk" / "tmp");
    EXPECT_EQ(PastaConfiguracao(m.inst()), "C:\\DriveZVK\\");
    std::vector<std::string> nomes;
    for (const auto& e : fs::recursive_directory_iterator(m.raiz('C')))
        nomes.push_back(e.path().lexically_relative(m.raiz('C')).string());
    std::sort(nomes.begin(), nomes.end());
    EXPECT_EQ(nomes, (std::vector<std::string>{"drivezvk", "drivezvk/tmp"}));
}

// From the cases: PATH IB is read from the IBGERENCIA section, with case ignored in names; a value
// ending in .GDB or .ZVK, in any case, is used as is. Any other value gets GERENCIA.ZVK appended
// with no separator, and a missing key, section or file gives the bare name.
TEST(LocalBancoGerencia, ExtensionRule) {
    struct Case {
        const char* conteudo;
        const char* esperado;
    } cases[] = {
        {"[IBGERENCIA]\nPATH IB=C:\\Dados\\GERENCIA.GDB\n", "C:\\Dados\\GERENCIA.GDB"},
        {"[ibgerencia]\npath ib=servidor:/dados/gerencia.gdb\n", "servidor:/dados/gerencia.gdb"},
        {"[IBGERENCIA]\nPATH IB=localhost:C:\\x\\base.zvk\n", "localhost:C:\\x\\base.zvk"},
        {"[IBGERENCIA]\nPATH IB=C:\\Dados\\\n", "C:\\Dados\\GERENCIA.ZVK"},
        {"[IBGERENCIA]\nPATH IB=C:\\Dados\n", "C:\\DadosGERENCIA.ZVK"}, // no separator is added
        {"[IBGERENCIA]\nPATH IB=servidor:/srv/banco.fdb\n", "servidor:/srv/banco.fdbGERENCIA.ZVK"},
        {"[IBGERENCIA]\nOUTRA=1\n", "GERENCIA.ZVK"},
        {"[OUTRA]\nPATH IB=C:\\x.GDB\n", "GERENCIA.ZVK"},
        {"", "GERENCIA.ZVK"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.conteudo);
        Maquina m;
        m.montaDrives("CD");
        m.programaEm("");
        // The same content is written at the root of D and in the program folder, so both a
        // Windows-form folder and a native one are read.
        m.criaArquivo("D:\\ZVKAplic.ini", c.conteudo);
        m.criaArquivo("PROG\\ZVKAplic.ini", c.conteudo);
        EXPECT_EQ(LocalBancoGerencia(m.inst(), "D:\\"), c.esperado);
        EXPECT_EQ(LocalBancoGerencia(m.inst(), PastaDoPrograma(m.inst())), c.esperado);
    }
}

TEST(LocalBancoGerencia, ReadsTheFileWhateverTheCaseOfItsNames) {
    Maquina m;
    m.montaDrives("CE");
    m.programaEm("");
    // The file is found by PastaConfiguracao, whose result keeps the canonical spelling, and
    // LocalBancoGerencia must then still open the file spelled in other case.
    m.criaArquivo("E:\\drivezvk\\ZVKAPLIC.INI", "[IBGERENCIA]\nPATH IB=E:\\Dados\\\n");
    const std::string pasta = PastaConfiguracao(m.inst());
    EXPECT_EQ(pasta, "E:\\DriveZVK\\");
    EXPECT_EQ(LocalBancoGerencia(m.inst(), pasta), "E:\\Dados\\GERENCIA.ZVK");
}

TEST(LocalBancoGerencia, NoFileGivesTheBareDefaultName) {
    Maquina m;
    m.montaDrives("D");
    m.programaEm("");
    EXPECT_EQ(LocalBancoGerencia(m.inst(), "C:\\DriveZVK\\"), "GERENCIA.ZVK"); // C not mapped
    EXPECT_EQ(LocalBancoGerencia(m.inst(), "D:\\"), "GERENCIA.ZVK");           // D has no file
    // With no file anywhere the search falls back to C:\DriveZVK\, where nothing exists either.
    EXPECT_EQ(LocalBancoGerencia(m.inst(), PastaConfiguracao(m.inst())), "GERENCIA.ZVK");
}
