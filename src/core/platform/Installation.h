#pragma once
// The installation: its folder (the program folder of the documents), its drive table and its own
// settings file. Paths configured in Windows form pass through localPath(); names listed from a
// folder never do.
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "infra/ini/IniFile.h"

namespace kestrova::platform {

/// Maps drive letters to local folders; an unmapped letter is an absent drive.
class DriveTable {
public:
    void map(char letter, std::filesystem::path root);
    void unmap(char letter);
    std::optional<std::filesystem::path> root(char letter) const;

private:
    std::array<std::optional<std::filesystem::path>, 26> m_roots;
};

/// Turns a configured path into a local one: "C:\DriveZVK\TMP\" goes through the drive table
/// (nullopt when the letter is not mapped), "\" becomes "/", a POSIX path stays as it is, and a
/// relative path stays relative. A trailing separator is kept.
std::optional<std::filesystem::path> localPath(std::string_view configured, const DriveTable& drives);

struct Installation {
    static constexpr const char* kSettingsFileName = "kestrova.ini";

    std::filesystem::path home; // absolute, the folder documents and settings live under
    DriveTable drives;
    ini::IniFile settings;

    /// Reads <home>/kestrova.ini; its [Drives] section maps letters (relative folders are taken
    /// from home). A missing file gives an installation with no drives mapped.
    static Installation open(const std::filesystem::path& home);

    /// --home if given, else $KESTROVA_HOME, else the folder of the running executable.
    static std::filesystem::path resolveHome(const std::optional<std::string>& homeArgument);

    std::filesystem::path settingsPath() const { return home / kSettingsFileName; }
};

/// Folder of the running executable (from /proc/self/exe).
std::filesystem::path executableFolder();

/// The program's data folders, searched in this order: $KESTROVA_DATA_DIR, <home>/data when a home
/// is given, then share/kestrova one and two folders above the executable's folder
/// (bin/../share/kestrova when installed under any prefix; the build tree lays out the same folder at
/// its top).
std::vector<std::filesystem::path> dataFolders(const std::filesystem::path& home = {});

/// The first `folder/relative` of dataFolders(home) that exists; nullopt when none has it.
std::optional<std::filesystem::path> findDataFile(const std::filesystem::path& relative,
                                                  const std::filesystem::path& home = {});

} // namespace kestrova::platform
