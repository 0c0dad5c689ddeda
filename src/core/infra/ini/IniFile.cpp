/*
 * Reads, edits and writes INI text while keeping every line as written. parse turns each line into
 * a Line with its raw text, the section it falls under and, for key=value lines, the trimmed key
 * and value. find, get and keys scan those lines in order and compare names without case, so with
 * a duplicated key the first one wins. set edits or inserts Line entries in place, text joins the
 * raw texts with CRLF, and save writes that through a temporary file and a rename.
 */
#include "infra/ini/IniFile.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "infra/Handles.h"

namespace kestrova::ini {
namespace {

constexpr const char* kBom = "\xEF\xBB\xBF";

bool startsWithBom(const std::string& s) {
    return s.size() >= 3 && s.compare(0, 3, kBom) == 0;
}

// Strips spaces, tabs, CR and LF at both ends, so "  a b \r" gives "a b"; a string of only those
// characters gives an empty string.
std::string trim(const std::string& s) {
    auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    auto e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

bool sameName(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // The cast to unsigned char is needed because tolower accepts only values in that
               // range or EOF.
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

} // namespace

IniFile IniFile::parse(const std::string& text) {
    IniFile ini;
    // Readable even for empty text; only load of a file that cannot be opened leaves this false.
    ini.m_readable = true;
    std::istringstream in(text);
    std::string raw;
    std::string section;
    bool first = true;
    while (std::getline(in, raw)) {
        // One leading byte-order mark is the file's own. A second one is the first character of the
        // first line (a key may begin with U+FEFF); text() writes the file's mark in front of it again.
        if (first && startsWithBom(raw)) raw.erase(0, 3);
        first = false;
        // getline splits on LF only, so a CRLF file leaves a CR to drop; text() writes CRLF back.
        if (!raw.empty() && raw.back() == '\r') raw.pop_back();
        Line line;
        line.raw = raw;
        std::string t = trim(raw);
        // A header such as "[ Main ]" gives section "Main", which applies to every following line
        // up to the next header.
        if (!t.empty() && t.front() == '[' && t.back() == ']') {
            section = trim(t.substr(1, t.size() - 2));
            line.section = section;
        } else {
            line.section = section;
            if (!t.empty() && t.front() != ';' && t.front() != '#') {
                auto eq = t.find('=');
                // eq > 0 skips a line like "=x" that has no name. A value may itself hold '=':
                // "a=b=c" gives key a and value b=c.
                if (eq != std::string::npos && eq > 0) {
                    line.key = trim(t.substr(0, eq));
                    line.value = trim(t.substr(eq + 1));
                }
            }
        }
        ini.m_lines.push_back(std::move(line));
    }
    return ini;
}

IniFile IniFile::load(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    // A file that cannot be opened gives a default IniFile whose readable() is false.
    if (!in) return IniFile{};
    std::ostringstream buf;
    buf << in.rdbuf();
    return parse(buf.str());
}

std::optional<std::string> IniFile::find(const std::string& section, const std::string& key) const {
    for (const auto& l : m_lines)
        if (!l.key.empty() && sameName(l.section, section) && sameName(l.key, key)) return l.value;
    return std::nullopt;
}

std::string IniFile::get(const std::string& section, const std::string& key,
                         const std::string& fallback) const {
    auto v = find(section, key);
    return v ? *v : fallback;
}

std::vector<std::string> IniFile::keys(const std::string& section) const {
    std::vector<std::string> out;
    for (const auto& l : m_lines)
        if (!l.key.empty() && sameName(l.section, section)) out.push_back(l.key);
    return out;
}

void IniFile::set(const std::string& section, const std::string& key, const std::string& value) {
    // A name or value that cannot be one INI line would change other keys of the file when read back.
    auto breaksLine = [](const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; };
    if (breaksLine(section) || trim(section) != section)
        throw std::invalid_argument("INI section name cannot hold line breaks or surrounding blanks");
    // key.empty() is tested first, so key.front() is read only on a non-empty key.
    if (key.empty() || breaksLine(key) || trim(key) != key || key.find('=') != std::string::npos ||
        key.front() == ';' || key.front() == '#' || key.front() == '[')
        throw std::invalid_argument("INI key name is empty or cannot be written as a key: " + key);
    if (breaksLine(value)) throw std::invalid_argument("INI value for " + key + " cannot hold line breaks");

    m_readable = true;
    std::size_t lastOfSection = std::string::npos;
    for (std::size_t i = 0; i < m_lines.size(); ++i) {
        auto& l = m_lines[i];
        // Header lines carry their own section too, so a section that has only a header still sets
        // lastOfSection.
        if (!sameName(l.section, section)) continue;
        lastOfSection = i;
        // The first matching key is updated. Its raw line is rebuilt from the key as already
        // written, so "Path IB = x" set to y becomes "Path IB=y".
        if (!l.key.empty() && sameName(l.key, key)) {
            l.value = value;
            l.raw = l.key + "=" + value;
            return;
        }
    }
    Line line{key + "=" + value, section, key, value};
    if (lastOfSection == std::string::npos && section.empty()) {
        // Keys outside any section only exist before the first section header.
        m_lines.insert(m_lines.begin(), std::move(line));
    } else if (lastOfSection == std::string::npos) {
        // A blank line separates a new section from non-blank text above it; that blank line
        // belongs to the previous last line's section.
        if (!m_lines.empty() && !trim(m_lines.back().raw).empty())
            m_lines.push_back(Line{"", m_lines.back().section, "", ""});
        m_lines.push_back(Line{"[" + section + "]", section, "", ""});
        m_lines.push_back(std::move(line));
    } else {
        // after the section's last non-blank line
        while (lastOfSection > 0 && trim(m_lines[lastOfSection].raw).empty())
            --lastOfSection;
        // Stepping back over trailing blank lines puts the key right after the section's last
        // text, so blank lines before the next header stay between the sections.
        m_lines.insert(m_lines.begin() + static_cast<std::ptrdiff_t>(lastOfSection + 1), std::move(line));
    }
}

std::string IniFile::text() const {
    std::string out;
    // A mark is written only when the first stored line begins with one, that is, the second mark
    // kept by parse.
    if (!m_lines.empty() && startsWithBom(m_lines.front().raw)) out = kBom;
    for (const auto& l : m_lines) {
        out += l.raw;
        out += "\r\n";
    }
    return out;
}

void IniFile::save(const std::filesystem::path& file, bool privateMode) const {
    auto tmp = file;
    tmp += ".tmp";
    {
        if (privateMode) {
            // Private before the first byte is written, and no one can hold it open from a wider mode.
            UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
            // fchmod also narrows a leftover temporary file that O_CREAT did not create; the
            // ofstream below reopens the same file, which keeps that mode.
            if (!fd.valid() || ::fchmod(fd.get(), 0600) != 0)
                throw std::runtime_error("cannot write " + tmp.string());
        }
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) throw std::runtime_error("cannot write " + tmp.string());
        out << text();
        if (!out.flush()) throw std::runtime_error("cannot write " + tmp.string());
    }
    // rename replaces file in one step, so a reader sees the old content or the new, never a
    // partial write.
    std::filesystem::rename(tmp, file);
}

} // namespace kestrova::ini
