#include "infra/fb/EmbeddedRoot.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "TempDir.h"

using namespace kestrova;
namespace fs = std::filesystem;

// Every process of an installation must take the same lock folder, whatever its user: the service
// under its own user and private /tmp makes dir/lock, and the administrator's commands must follow it.
TEST(EmbeddedLockFolder, OnceTheInstallationHasItsOwnEveryProcessTakesIt) {
    struct Caso {
        bool pastaPropria;
        bool sistemaUsavel;
        bool esperaPropria; // false: Firebird's own default folder
    } casos[] = {
        {false, true, false},
        {false, false, true},
        {true, true, true},
        {true, false, true},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(std::to_string(c.pastaPropria) + "/" + std::to_string(c.sistemaUsavel));
        test::TempDir raiz("kestrova-lock");
        if (c.pastaPropria) fs::create_directories(raiz.path() / "lock");
        const fs::path lock = fb::embeddedLockFolder(raiz.path(), c.sistemaUsavel);
        EXPECT_EQ(lock, c.esperaPropria ? raiz.path() / "lock" : fs::path());
    }
}
