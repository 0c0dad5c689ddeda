#pragma once
// Shared by the database tests: where the test databases live (embedded engine or the server named
// by KESTROVA_FB_SERVER, chosen by KESTROVA_FB_MODE), temporary folders, the private engine root.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "infra/fb/Connection.h"
#include "infra/fb/EmbeddedRoot.h"
#include "TempDir.h"

namespace kestrova::test {

struct FbTarget {
    bool server = false;
    std::string host; // "127.0.0.1/3050" in server mode
    std::string user = "SYSDBA";
    std::string password;

    /// Connection parameters for a database file at path (created with forced writes off).
    fb::ConnectParams params(const std::filesystem::path& path) const {
        fb::ConnectParams p;
        p.embedded = !server;
        p.database = server ? host + ":" + path.string() : path.string();
        p.user = user;
        p.password = password;
        p.forcedWrites = false;
        return p;
    }
};

inline std::string envOr(const char* name, const std::string& fallback = {}) {
    const char* v = std::getenv(name);
    return v && *v ? std::string(v) : fallback;
}

/// One private engine root per machine for the test processes; built safely by concurrent processes.
inline std::filesystem::path testEmbeddedRoot() {
    std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("kestrova-test-fbroot-" + std::to_string(::geteuid()));
    fb::prepareEmbeddedRoot(root);
    fb::activateEmbeddedRoot(root);
    return root;
}

/// The database target of this run; nullopt (with the reason) when server mode has no server.
inline std::optional<FbTarget> fbTarget(std::string& whyNot) {
    FbTarget t;
    t.server = envOr("KESTROVA_FB_MODE", "embedded") == "server";
    t.user = envOr("KESTROVA_FB_USER", "SYSDBA");
    t.password = envOr("KESTROVA_FB_PASSWORD");
    if (t.server) {
        t.host = envOr("KESTROVA_FB_SERVER");
        if (t.host.empty()) {
            whyNot = "KESTROVA_FB_MODE=server but KESTROVA_FB_SERVER is not set (start "
                     "scripts/firebird-server.sh)";
            return std::nullopt;
        }
    }
    // The embedded root is activated in both modes: the server-mode tests also open embedded
    // installations through the program's own start-up path.
    testEmbeddedRoot();
    return t;
}

} // namespace kestrova::test

/// Declares `target` (a FbTarget) or skips the test with the reason.
#define KESTROVA_FB_TARGET_OR_SKIP(target)                                                                   \
    std::string target##WhyNot;                                                                              \
    auto target##Opt = ::kestrova::test::fbTarget(target##WhyNot);                                           \
    if (!target##Opt) GTEST_SKIP() << target##WhyNot;                                                        \
    const ::kestrova::test::FbTarget& target = *target##Opt
