/*
 * Works out where the installation lives and how configured paths land on this machine.
 * resolveHome picks the folder, open reads its settings file and fills the drive table from
 * [Drives], and localPath sends Windows-form paths through that table. dataFolders gives the
 * ordered search list for the program's own data files, partly anchored on the executable folder
 * read from /proc. findDataFile walks that list.
 */
#include "platform/Installation.h"

#include <cctype>
#include <cstdlib>
#include <unistd.h>

namespace kestrova::platform {
namespace fs = std::filesystem;

namespace {
// Letters map to 0..25 ignoring case, so 'c' and 'C' both give 2. Anything else gives -1, which
// map, unmap and root treat as an absent drive.
int slot(char letter) {
    int c = std::toupper(static_cast<unsigned char>(letter));
    return (c >= 'A' && c <= 'Z') ? c - 'A' : -1;
}
} // namespace

void DriveTable::map(char letter, fs::path root) {
    int i = slot(letter);
    if (i >= 0) m_roots[static_cast<std::size_t>(i)] = std::move(root);
}

void DriveTable::unmap(char letter) {
    int i = slot(letter);
    if (i >= 0) m_roots[static_cast<std::size_t>(i)].reset();
}

std::optional<fs::path> DriveTable::root(char letter) const {
    int i = slot(letter);
    if (i < 0) return std::nullopt;
    return m_roots[static_cast<std::size_t>(i)];
}

std::optional<fs::path> localPath(std::string_view configured, const DriveTable& drives) {
    std::string text(configured);
    for (auto& c : text)
        if (c == '\\') c = '/';
    // Only a letter followed by ':' is a drive. Any other text, such as "/c:/x", is returned with
    // its separators turned to '/'.
    bool hasDrive = text.size() >= 2 && text[1] == ':' && std::isalpha(static_cast<unsigned char>(text[0]));
    if (!hasDrive) return fs::path(text);
    auto root = drives.root(text[0]);
    if (!root) return std::nullopt;
    std::string rest = text.substr(2);
    while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
    std::string base = root->string();
    // A bare "C:" or "C:\" yields the root itself, always ending in '/'.
    if (rest.empty()) {
        if (base.empty() || base.back() != '/') base += '/';
        return fs::path(base);
    }
    if (base.empty() || base.back() != '/') base += '/';
    return fs::path(base + rest);
}

Installation Installation::open(const fs::path& home) {
    Installation inst;
    std::error_code ec;
    inst.home = fs::absolute(home, ec);
    // If the absolute form cannot be built, the path is used as given rather than failing.
    if (ec) inst.home = home;
    inst.settings = ini::IniFile::load(inst.settingsPath());
    for (const auto& key : inst.settings.keys("Drives")) {
        // Keys longer than one character are skipped. A one-character non-letter key reaches map,
        // which ignores it.
        if (key.size() != 1) continue;
        std::string value = inst.settings.get("Drives", key);
        if (value.empty()) continue;
        fs::path root(value);
        if (root.is_relative()) root = inst.home / root;
        inst.drives.map(key[0], root);
    }
    return inst;
}

fs::path Installation::resolveHome(const std::optional<std::string>& homeArgument) {
    if (homeArgument && !homeArgument->empty()) return fs::absolute(*homeArgument);
    if (const char* env = std::getenv("KESTROVA_HOME"); env && *env) return fs::absolute(env);
    return executableFolder();
}

fs::path executableFolder() {
    std::error_code ec;
    auto exe = fs::read_symlink("/proc/self/exe", ec);
    // When the link cannot be read, the working directory stands in for the executable folder.
    if (ec) return fs::current_path();
    return exe.parent_path();
}

std::vector<fs::path> dataFolders(const fs::path& home) {
    std::vector<fs::path> folders;
    if (const char* env = std::getenv("KESTROVA_DATA_DIR"); env && *env) folders.emplace_back(env);
    if (!home.empty()) folders.push_back(home / "data");
    const fs::path exe = executableFolder();
    // For an executable in /usr/bin this adds /usr/share/kestrova and then /share/kestrova.
    for (const fs::path& up : {exe.parent_path(), exe.parent_path().parent_path()})
        if (!up.empty()) folders.push_back(up / "share" / "kestrova");
    return folders;
}

std::optional<fs::path> findDataFile(const fs::path& relative, const fs::path& home) {
    for (const auto& folder : dataFolders(home)) {
        std::error_code ec;
        // A failed existence check counts as absence. The earliest folder in dataFolders order
        // wins.
        if (fs::exists(folder / relative, ec)) return (folder / relative).lexically_normal();
    }
    return std::nullopt;
}

} // namespace kestrova::platform
