#pragma once
// INI files as Windows programs write them: [section] and key=value lines, names compared without
// regard to case, keys may hold blanks ("PATH IB"), ';' or '#' start a comment line.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::ini {

class IniFile {
public:
    IniFile() = default;

    /// Parses text; malformed lines are kept verbatim and ignored by lookups.
    static IniFile parse(const std::string& text);
    /// Reads a file; a missing file gives an empty IniFile (readable() tells which).
    static IniFile load(const std::filesystem::path& file);

    bool readable() const { return m_readable; }
    std::optional<std::string> find(const std::string& section, const std::string& key) const;
    std::string get(const std::string& section, const std::string& key,
                    const std::string& fallback = {}) const;
    std::vector<std::string> keys(const std::string& section) const;

    /// Sets or adds the key, keeping the file's other lines and order. Blanks around the value are not
    /// kept (they are trimmed when read). Throws std::invalid_argument for what cannot be one INI line:
    /// line breaks anywhere, a key that is empty, holds "=" or starts with ';', '#' or '[', and names
    /// with surrounding blanks.
    void set(const std::string& section, const std::string& key, const std::string& value);
    std::string text() const;
    /// Atomic write: temporary file in the same folder, then rename.
    void save(const std::filesystem::path& file, bool privateMode = false) const;

private:
    struct Line {
        std::string raw;
        std::string section; // section the line belongs to, as written
        std::string key;     // empty for non key=value lines
        std::string value;
    };
    std::vector<Line> m_lines;
    bool m_readable = false;
};

} // namespace kestrova::ini
