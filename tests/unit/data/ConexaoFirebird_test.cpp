// Database names as the settings write them, turned into connections.
#include "data/ConexaoFirebird.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <unistd.h>

#include "infra/crypto/SecretBox.h"

using namespace kestrova;

namespace {
// Writes kestrova.ini in home, replacing any earlier one, and opens an installation rooted there.
platform::Installation instalacao(const std::filesystem::path& home, const std::string& ini) {
    std::filesystem::create_directories(home);
    std::ofstream(home / "kestrova.ini") << ini;
    return platform::Installation::open(home);
}

// Clears the two credential variables when constructed, so values from the shell that runs the
// tests cannot change the user and password asserted below.
struct SemAmbiente {
    SemAmbiente() {
        ::unsetenv("KESTROVA_FB_USER");
        ::unsetenv("KESTROVA_FB_PASSWORD");
    }
};
} // namespace

TEST(ConexaoFirebird, ServerStringsDrivesAndFiles) {
    SemAmbiente limpo;
    auto home = std::filesystem::temp_directory_path() / ("kestrova-conexao-" + std::to_string(::getpid()));
    // Drive C maps to the relative folder C under home and drive E to /srv/e. In the cases,
    // drive-letter paths are mapped through [Drives] with backslashes turned into slashes, bare
    // names resolve under home, and names prefixed by a host or host/port pass through unchanged
    // as non-embedded connections.
    auto inst = instalacao(home, "[Drives]\nC=C\nE=/srv/e\n");
    struct Caso {
        const char* configurado;
        bool embutido;
        std::string esperado;
    } casos[] = {
        {"C:\\DriveZVK\\GERENCIA.ZVK", true, (home / "C/DriveZVK/GERENCIA.ZVK").string()},
        {"e:\\dados\\DanfeNFE.zvk", true, "/srv/e/dados/DanfeNFE.zvk"},
        {"/var/dados/NFE.GDB", true, "/var/dados/NFE.GDB"},
        {"DanfeNFE.zvk", true, (home / "DanfeNFE.zvk").string()},
        {"servidor:C:\\Dados\\NFE.ZVK", false, "servidor:C:\\Dados\\NFE.ZVK"},
        {"127.0.0.1/3050:/srv/dados/GERENCIA.ZVK", false, "127.0.0.1/3050:/srv/dados/GERENCIA.ZVK"},
        {"db.example/3051:D:\\x.gdb", false, "db.example/3051:D:\\x.gdb"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.configurado);
        auto p = data::ParametrosConexao(c.configurado, inst);
        EXPECT_EQ(p.embedded, c.embutido);
        EXPECT_EQ(p.database, c.esperado);
        EXPECT_EQ(p.user, "SYSDBA");
    }
    // Drive Q has no [Drives] entry, and an empty name is refused as well.
    for (const char* ruim : {"Q:\\DriveZVK\\GERENCIA.ZVK", ""}) {
        SCOPED_TRACE(ruim);
        EXPECT_THROW(data::ParametrosConexao(ruim, inst), data::ErroConfiguracao);
    }
    // The message is checked only if the call throws, and it must name the unmapped drive.
    try {
        data::ParametrosConexao("Q:\\DriveZVK\\", inst);
    } catch (const data::ErroConfiguracao& e) {
        EXPECT_NE(std::string(e.what()).find("Q:"), std::string::npos) << e.what();
    }
    std::filesystem::remove_all(home);
}

TEST(ConexaoFirebird, CredentialsFromSettingsSealedOrEnvironment) {
    SemAmbiente limpo;
    auto home = std::filesystem::temp_directory_path() / ("kestrova-cred-" + std::to_string(::getpid()));
    std::filesystem::create_directories(home);
    auto caixa = crypto::SecretBox::loadOrCreate(crypto::SecretBox::defaultKeyFile(home));
    // The password is sealed with the SecretBox key kept in home, and CredenciaisFirebird must
    // unseal it back to the plain text.
    auto inst = instalacao(home, "[Firebird]\nUser=NFE\nPassword=" + caixa.seal("s3gr3do") + "\n");
    auto c = data::CredenciaisFirebird(inst);
    EXPECT_EQ(c.usuario, "NFE");
    EXPECT_EQ(c.senha, "s3gr3do");

    ::setenv("KESTROVA_FB_USER", "OUTRO", 1);
    ::setenv("KESTROVA_FB_PASSWORD", "do-ambiente", 1);
    // With both variables set, the environment overrides the settings file.
    c = data::CredenciaisFirebird(inst);
    EXPECT_EQ(c.usuario, "OUTRO");
    EXPECT_EQ(c.senha, "do-ambiente");
    ::unsetenv("KESTROVA_FB_USER");
    ::unsetenv("KESTROVA_FB_PASSWORD");

    // A sealed password whose key is gone is a clear error that does not show the stored value.
    std::filesystem::remove(crypto::SecretBox::defaultKeyFile(home));
    // ADD_FAILURE records a failure if no exception is thrown.
    try {
        data::CredenciaisFirebird(inst);
        ADD_FAILURE();
    } catch (const data::ErroConfiguracao& e) {
        EXPECT_NE(std::string(e.what()).find("[Firebird] Password"), std::string::npos);
        EXPECT_EQ(std::string(e.what()).find("sealed:"), std::string::npos);
    }
    std::filesystem::remove_all(home);
}
