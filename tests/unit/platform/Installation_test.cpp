/*
 * Checks how configured paths become local ones and where data files are searched. localPath turns
 * drive-letter paths into paths under the folder a DriveTable maps for that letter. dataFolders
 * lists search folders in priority order, and findDataFile returns the file from the first folder
 * that holds it.
 */
#include "platform/Installation.h"

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "TempDir.h"

using namespace kestrova::platform;
namespace fs = std::filesystem;

// Drive letters match in either case, and a mapping's trailing slash is not doubled. An unmapped
// letter gives no path, an absolute POSIX path passes unchanged, and backslashes in relative paths
// become slashes.
TEST(LocalPath, DriveLettersGoThroughTheTable) {
    DriveTable drives;
    drives.map('c', "/srv/c");
    drives.map('D', "/mnt/d/");
    struct Case {
        const char* configured;
        const char* expected; // nullptr: absent drive
    } cases[] = {
        {"C:\\DriveZVK\\", "/srv/c/DriveZVK/"},
        {"c:\\DriveZVK\\TMP", "/srv/c/DriveZVK/TMP"},
        {"D:\\ZVKAplic.ini", "/mnt/d/ZVKAplic.ini"},
        {"D:\\", "/mnt/d/"},
        {"E:\\DriveZVK\\ZVKAplic.ini", nullptr},
        {"/var/lib/kestrova/", "/var/lib/kestrova/"},
        {"dados\\x.fdb", "dados/x.fdb"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.configured);
        auto p = localPath(c.configured, drives);
        if (!c.expected) {
            EXPECT_FALSE(p.has_value());
        } else {
            ASSERT_TRUE(p.has_value());
            EXPECT_EQ(p->string(), c.expected);
        }
    }
}

// The explicit folder, then the installation's own data, then the program's: the build tree lays out
// share/kestrova at its top, as an installation does beside bin/.
TEST(DataFolders, SearchOrderAndTheProgramsOwnCopy) {
    // KESTROVA_DATA_DIR is saved here and put back at the end, so later tests see the environment
    // they started with.
    kestrova::test::TempDir explicita("kestrova-dados"), home("kestrova-home");
    const char* antes = std::getenv("KESTROVA_DATA_DIR");
    const std::optional<std::string> salvo = antes ? std::optional<std::string>(antes) : std::nullopt;
    ::setenv("KESTROVA_DATA_DIR", explicita.path().c_str(), 1);

    const auto pastas = dataFolders(home.path());
    ASSERT_GE(pastas.size(), 3u);
    EXPECT_EQ(pastas[0], explicita.path());
    EXPECT_EQ(pastas[1], home.path() / "data");

    const fs::path arquivo = "webservices/enderecos.csv";
    struct Caso {
        const char* onde; // folder that holds the file: "explicita", "home" or "programa"
    } casos[] = {{"programa"}, {"home"}, {"explicita"}};
    // Each pass adds the file to a folder of higher priority than the last, so the result must
    // move to it. The first pass can only find the program's own copy.
    for (const auto& c : casos) {
        SCOPED_TRACE(c.onde);
        const std::string onde = c.onde;
        if (onde != "programa") {
            const fs::path raiz = onde == "home" ? home.path() / "data" : explicita.path();
            fs::create_directories(raiz / "webservices");
            std::ofstream(raiz / arquivo) << "x";
        }
        const auto achado = findDataFile(arquivo, home.path());
        ASSERT_TRUE(achado.has_value());
        if (onde == "programa")
            EXPECT_EQ(achado->parent_path().parent_path().filename(), "kestrova");
        else
            EXPECT_EQ(*achado, ((onde == "home" ? home.path() / "data" : explicita.path()) / arquivo));
    }
    // A file in none of the folders gives no result rather than a path.
    EXPECT_FALSE(findDataFile("nada/que/exista.txt", home.path()).has_value());

    if (salvo)
        ::setenv("KESTROVA_DATA_DIR", salvo->c_str(), 1);
    else
        ::unsetenv("KESTROVA_DATA_DIR");
}
