/*
 * Builds the header pieces of a mail message as text. oneLine strips line breaks from any input.
 * encodeHeaderText keeps plain ASCII as it is or cuts UTF-8 into Base64 encoded-words, and
 * formatMailbox chooses among a bare phrase, a quoted-string and encoded-words for the display
 * name. formatDate spells the date with fixed English names and a numeric zone, and formatDateNow
 * feeds it the machine's current offset. makeMessageId joins random hex with milliseconds and the
 * sender's domain, and toCrlf normalises line breaks; no function keeps state between calls.
 */
#include "infra/mail/Headers.h"

#include <array>
#include <cstdio>
#include <ctime>
#include <random>

#include "infra/crypto/Digest.h"

namespace kestrova::mail {

namespace {

// RFC 2047 section 2: an encoded-word is at most 75 characters; "=?UTF-8?B?" and "?=" take 12 of
// them, leaving 63 for Base64, that is 45 bytes of text (60 characters).
constexpr std::size_t kBytesPerWord = 45;

// True only for text that can go into a header unchanged; a tab kept by oneLine fails the range
// test below, so a subject containing a tab is encoded.
bool isPlain(std::string_view text) {
    // Texts that already look like encoded-words are encoded too, or a reader would decode them.
    if (text.find("=?") != std::string_view::npos) return false;
    // RFC 5322 section 2.1.1: 998 characters at most per line.
    if (text.size() > 900) return false;
    for (const unsigned char c : text)
        if (c < ' ' || c > '~') return false;
    return true;
}

// Atom text of RFC 5322 section 3.2.3 plus the spaces between words of a display name.
bool isAtomOrSpace(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return true;
    if (c >= 'a' && c <= 'z') return true;
    if (c >= '0' && c <= '9') return true;
    // '=' and '?' count as atom characters here, which is why formatMailbox also checks for "=?"
    // before using a name unquoted.
    return std::string_view(" !#$%&'*+-/=?^_`{|}~").find(static_cast<char>(c)) != std::string_view::npos;
}

// Zero-pads to two digits: 5 gives "05", 12 gives "12".
std::string twoDigits(int n) {
    std::array<char, 8> b{};
    std::snprintf(b.data(), b.size(), "%02d", n);
    return b.data();
}

} // namespace

std::string oneLine(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const unsigned char c : text)
        out += (c < ' ' && c != '\t') || c == 127 ? ' ' : static_cast<char>(c);
    return out;
}

std::string encodeHeaderText(std::string_view text) {
    const std::string line = oneLine(text);
    if (isPlain(line)) return line;
    std::string out;
    std::size_t i = 0;
    // Each pass emits one encoded-word of at most 45 bytes, and later words are preceded by CRLF
    // and a space to fold the header. A 100-byte text gives words of 45, 45 and 10 bytes, or fewer
    // bytes where the cut backs off to a character start. The end > i + 1 guard keeps every word
    // at least one byte long, so the loop always advances.
    while (i < line.size()) {
        std::size_t end = std::min(line.size(), i + kBytesPerWord);
        // Back off to the start of a UTF-8 character: continuation bytes are 10xxxxxx.
        while (end < line.size() && end > i + 1 && (static_cast<unsigned char>(line[end]) & 0xC0) == 0x80)
            --end;
        if (!out.empty()) out += "\r\n ";
        out += "=?UTF-8?B?" + crypto::base64(std::string_view(line).substr(i, end - i)) + "?=";
        i = end;
    }
    return out;
}

std::string formatMailbox(std::string_view name, std::string_view address) {
    const std::string display = oneLine(name);
    // A missing or all-blank name yields the bare address, with no angle brackets.
    if (display.find_first_not_of(' ') == std::string::npos) return std::string(address);
    bool atoms = true, ascii = true;
    for (const unsigned char c : display) {
        atoms = atoms && isAtomOrSpace(c);
        ascii = ascii && c >= ' ' && c <= '~';
    }
    std::string phrase;
    // "Ana Silva" is used as it is; "Silva, Ana" has a comma and becomes "\"Silva, Ana\""; a name
    // with accents or containing "=?" goes to encoded-words.
    if (atoms && display.find("=?") == std::string::npos) {
        phrase = display;
    } else if (ascii && display.size() <= 900 && display.find("=?") == std::string::npos) {
        // A quoted-string keeps commas, dots and brackets from being read as address syntax.
        phrase = "\"";
        for (const char c : display) {
            if (c == '"' || c == '\\') phrase += '\\';
            phrase += c;
        }
        phrase += '"';
    } else {
        phrase = encodeHeaderText(display);
    }
    return phrase + " <" + std::string(address) + ">";
}

std::string formatDate(std::chrono::system_clock::time_point when, std::chrono::minutes utcOffset) {
    static constexpr std::array<const char*, 7> days{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr std::array<const char*, 12> months{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Shifting the instant by the offset and reading it with gmtime_r gives that zone's wall-clock
    // fields without touching the process time zone. For example, at -180 minutes, 01:19:05 UTC
    // reads as 22:19:05 of the previous day.
    const std::time_t local = std::chrono::system_clock::to_time_t(when + utcOffset);
    std::tm t{};
    gmtime_r(&local, &t);
    // The offset is printed as sign, hours, minutes: -180 gives "-0300", 330 gives "+0530".
    const long offset = utcOffset.count();
    const long magnitude = offset < 0 ? -offset : offset;
    return std::string(days.at(static_cast<std::size_t>(t.tm_wday))) + ", " + twoDigits(t.tm_mday) + " " +
           months.at(static_cast<std::size_t>(t.tm_mon)) + " " + std::to_string(t.tm_year + 1900) + " " +
           twoDigits(t.tm_hour) + ":" + twoDigits(t.tm_min) + ":" + twoDigits(t.tm_sec) + " " +
           (offset < 0 ? "-" : "+") + twoDigits(static_cast<int>(magnitude / 60)) +
           twoDigits(static_cast<int>(magnitude % 60));
}

std::string formatDateNow() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm t{};
    // localtime_r is used only for tm_gmtoff, the local offset in seconds east of UTC at this
    // instant, which is cut to whole minutes for formatDate.
    localtime_r(&seconds, &t);
    return formatDate(now,
                      std::chrono::duration_cast<std::chrono::minutes>(std::chrono::seconds(t.tm_gmtoff)));
}

std::string makeMessageId(std::string_view senderAddress) {
    // Uniqueness is all a Message-ID needs; nothing is secret in it.
    std::random_device source;
    // Twelve random bytes become 24 hex characters; two ids collide only if both these and the
    // millisecond count match.
    std::array<unsigned char, 12> random{};
    for (auto& b : random)
        b = static_cast<unsigned char>(source());
    // The domain is everything after the last '@'; an address without one falls back to
    // "localhost".
    const auto at = senderAddress.rfind('@');
    const std::string domain =
        at == std::string_view::npos ? std::string("localhost") : std::string(senderAddress.substr(at + 1));
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    return "<" + crypto::hex(std::string_view(reinterpret_cast<const char*>(random.data()), random.size())) +
           "." + std::to_string(millis) + "@" + domain + ">";
}

std::string toCrlf(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 32);
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A CR directly followed by LF is emitted once, so "a\r\nb", "a\nb" and "a\rb" all become
        // "a\r\nb", while "a\r\r\nb" gives two line breaks.
        if (text[i] == '\r') {
            out += "\r\n";
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else if (text[i] == '\n') {
            out += "\r\n";
        } else {
            out += text[i];
        }
    }
    return out;
}

} // namespace kestrova::mail
