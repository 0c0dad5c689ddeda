#include "infra/fb/EmbeddedRoot.h"

#include <firebird/Interface.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "infra/fb/FirebirdError.h"

namespace kestrova::fb {
namespace fs = std::filesystem;

namespace {

std::mutex g_mutex;
fs::path g_active;

const char* kConf = "# Private root of the embedded Firebird engine of this installation.\n"
                    "# SuperClassic lets several processes open the same database file at once.\n"
                    "ServerMode = SuperClassic\n";

fs::path tempName(const fs::path& target) {
    return target.parent_path() / (target.filename().string() + ".tmp." + std::to_string(::getpid()));
}

// Each item is made under a temporary name and renamed into place, so a process that builds the same
// root at the same time never sees half a file.
void writeFile(const fs::path& target, const std::string& content) {
    auto tmp = tempName(target);
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << content;
        if (!out) throw UsageError("cannot write " + tmp.string());
    }
    fs::rename(tmp, target);
}

void copyFile(const fs::path& from, const fs::path& target) {
    if (!fs::is_regular_file(from))
        throw UsageError("the Firebird engine file " + from.string() +
                         " is missing (is firebird3.0-server-core installed?)");
    auto tmp = tempName(target);
    fs::copy_file(from, tmp, fs::copy_options::overwrite_existing);
    fs::rename(tmp, target);
}

void linkTo(const fs::path& from, const fs::path& target) {
    if (!fs::exists(from))
        throw UsageError("the Firebird engine file " + from.string() +
                         " is missing (is firebird3.0-server-core installed?)");
    auto tmp = tempName(target);
    fs::remove(tmp);
    fs::create_symlink(from, tmp);
    fs::rename(tmp, target);
}

bool confIsCurrent(const fs::path& file) {
    std::ifstream in(file);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return text == kConf;
}

bool canUseSystemLockFolder() {
    if (::geteuid() == 0) return true;
    return ::access("/tmp/firebird", R_OK | W_OK | X_OK) == 0;
}

std::string withSlash(std::string s) {
    if (s.empty() || s.back() != '/') s += '/';
    return s;
}

} // namespace

fs::path systemFirebirdRoot() {
    if (const char* env = std::getenv("KESTROVA_FB_SYSTEM_ROOT"); env && *env) return env;
    return "/usr/lib/x86_64-linux-gnu/firebird/3.0";
}

void prepareEmbeddedRoot(const fs::path& dir) {
    const fs::path sys = systemFirebirdRoot();
    fs::create_directories(dir / "intl");
    if (!confIsCurrent(dir / "firebird.conf")) writeFile(dir / "firebird.conf", kConf);
    // The character-set module finds its configuration next to its real path: it must be a copy.
    if (!fs::is_regular_file(fs::symlink_status(dir / "intl" / "libfbintl.so")))
        copyFile(sys / "intl" / "libfbintl.so", dir / "intl" / "libfbintl.so");
    if (!fs::is_regular_file(fs::symlink_status(dir / "intl" / "fbintl.conf")))
        copyFile(fs::canonical(sys / "intl" / "fbintl.conf"), dir / "intl" / "fbintl.conf");
    if (!fs::exists(dir / "plugins")) linkTo(sys / "plugins", dir / "plugins");
    if (!fs::exists(dir / "firebird.msg")) linkTo(sys / "firebird.msg", dir / "firebird.msg");
}

void activateEmbeddedRoot(const fs::path& dirIn) {
    std::lock_guard lock(g_mutex);
    const fs::path dir = fs::absolute(dirIn).lexically_normal();
    if (!g_active.empty()) {
        if (g_active == dir) return;
        throw UsageError("the embedded Firebird root is already " + g_active.string() +
                         "; cannot switch to " + dir.string() + " in the same process");
    }
    if (!fs::is_regular_file(dir / "firebird.conf"))
        throw UsageError("no embedded Firebird root in " + dir.string() + " (firebird.conf is missing)");
    ::setenv("FIREBIRD", dir.c_str(), 1);
    if (!std::getenv("FIREBIRD_LOCK")) {
        if (const fs::path lockDir = embeddedLockFolder(dir, canUseSystemLockFolder()); !lockDir.empty()) {
            fs::create_directories(lockDir);
            ::chmod(lockDir.c_str(), 0770);
            ::setenv("FIREBIRD_LOCK", lockDir.c_str(), 1);
        }
    }
    // The client reads its configuration once, at its first call: check that it took our root.
    const char* root = Firebird::fb_get_master_interface()->getConfigManager()->getRootDirectory();
    if (withSlash(root ? root : "") != withSlash(dir.string()))
        throw UsageError(std::string("the Firebird client already runs with the root ") +
                         (root ? root : "?") +
                         "; the private root must be activated before any other Firebird call");
    g_active = dir;
}

fs::path embeddedLockFolder(const fs::path& dir, bool systemFolderUsable) {
    // Two processes with different lock folders would each think they alone open the database and
    // corrupt it. Once one process of the installation had to take dir/lock, every later one (root
    // included) takes it too.
    std::error_code ec;
    if (fs::is_directory(dir / "lock", ec) || !systemFolderUsable) return dir / "lock";
    return {};
}

fs::path activeEmbeddedRoot() {
    std::lock_guard lock(g_mutex);
    return g_active;
}

void ensureEmbeddedRootActive() {
    {
        std::lock_guard lock(g_mutex);
        if (!g_active.empty()) return;
    }
    if (const char* env = std::getenv("FIREBIRD"); env && *env) return; // chosen by whoever started us
    throw UsageError("no private embedded Firebird root is active: without it the engine would open the "
                     "database exclusively (call activateEmbeddedRoot first)");
}

} // namespace kestrova::fb
