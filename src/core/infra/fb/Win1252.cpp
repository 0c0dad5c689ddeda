/*
 * Converts text between UTF-8 and WIN1252 with iconv, keeping one descriptor per thread and
 * direction that is reset on each use. Each direction loops: iconv converts as much of the
 * remaining input as it can into a scratch buffer sized for the worst case, the output is
 * appended, and the position where iconv stopped is handled by hand. Going to WIN1252, the code
 * points U+0081, U+008D, U+008F, U+0090 and U+009D become the five undefined bytes of the same
 * number and anything else that stops iconv throws UsageError; going back, those bytes become the
 * same control characters, so the two functions invert each other.
 */
#include "infra/fb/Win1252.h"

#include <cerrno>
#include <cstdio>
#include <iconv.h>

#include "infra/fb/FirebirdError.h"

namespace kestrova::fb {

namespace {

// One conversion descriptor per thread and direction, reset before each use.
class Iconv {
public:
    Iconv(const char* to, const char* from) : m_cd(iconv_open(to, from)) {
        if (m_cd == reinterpret_cast<iconv_t>(-1))
            throw UsageError(std::string("iconv cannot convert from ") + from + " to " + to);
    }
    ~Iconv() { iconv_close(m_cd); }
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;
    iconv_t get() {
        // Calling iconv with null input returns the descriptor to its initial state, so a
        // conversion stopped by an error does not leave state behind for the next call.
        iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
        return m_cd;
    }

private:
    iconv_t m_cd;
};

bool undefinedByte(unsigned char c) {
    return c == 0x81 || c == 0x8D || c == 0x8F || c == 0x90 || c == 0x9D;
}

// Decodes the UTF-8 sequence at text[pos]; returns the code point and its length, or -1 when the bytes are
// not UTF-8.
long decodeUtf8(std::string_view text, std::size_t pos, std::size_t& length) {
    auto b = [&](std::size_t i) { return static_cast<unsigned char>(text[pos + i]); };
    unsigned char c = b(0);
    // The lead byte fixes the length: 0xxxxxxx is 1, 110xxxxx 2, 1110xxxx 3, 11110xxx 4; a
    // continuation byte or a 0xF8+ byte as lead gives 0 and is reported as invalid.
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || pos + n > text.size()) return -1;
    long cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t i = 1; i < n; ++i) {
        if ((b(i) & 0xC0) != 0x80) return -1;
        cp = (cp << 6) | (b(i) & 0x3F);
    }
    length = n;
    return cp;
}

std::string codePointName(long cp) {
    char buf[24];
    // Masked to 21 bits, the width of a code point, so the text fits the buffer.
    std::snprintf(buf, sizeof buf, "U+%04lX", static_cast<unsigned long>(cp) & 0x1FFFFFUL);
    return buf;
}

} // namespace

std::string utf8ToWin1252(std::string_view utf8) {
    thread_local Iconv conv("CP1252", "UTF-8");
    std::string out;
    out.reserve(utf8.size());
    std::size_t pos = 0;
    while (pos < utf8.size()) {
        iconv_t cd = conv.get();
        char* in = const_cast<char*>(utf8.data() + pos); // iconv's prototype is not const-correct
        std::size_t inLeft = utf8.size() - pos;
        // Every UTF-8 character becomes at most one WIN1252 byte, so the input length is enough
        // room.
        std::string chunk(inLeft + 4, '\0');
        char* o = chunk.data();
        std::size_t outLeft = chunk.size();
        std::size_t r = iconv(cd, &in, &inLeft, &o, &outLeft);
        out.append(chunk.data(), chunk.size() - outLeft);
        // iconv advanced in and decremented inLeft, so the next unconverted byte is found from
        // what is left.
        pos = utf8.size() - inLeft;
        // Any result other than -1 means iconv consumed all remaining input.
        if (r != static_cast<std::size_t>(-1)) break;
        std::size_t length = 0;
        long cp = decodeUtf8(utf8, pos, length);
        if (cp < 0) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "%02X", static_cast<unsigned char>(utf8[pos]));
            throw UsageError("text is not valid UTF-8: byte 0x" + std::string(buf) + " at position " +
                             std::to_string(pos));
        }
        // E.g. U+008D arrives as C2 8D, length 2, and is written as the single byte 0x8D, the
        // reverse of win1252ToUtf8.
        if (cp <= 0xFF && undefinedByte(static_cast<unsigned char>(cp))) {
            out.push_back(static_cast<char>(cp));
            pos += length;
            continue;
        }
        throw UsageError("the character \"" + std::string(utf8.substr(pos, length)) + "\" (" +
                         codePointName(cp) + ") at position " + std::to_string(pos) +
                         " cannot be stored in WIN1252");
    }
    return out;
}

std::string win1252ToUtf8(std::string_view win1252) {
    thread_local Iconv conv("UTF-8", "CP1252");
    std::string out;
    out.reserve(win1252.size() + win1252.size() / 4);
    std::size_t pos = 0;
    while (pos < win1252.size()) {
        iconv_t cd = conv.get();
        char* in = const_cast<char*>(win1252.data() + pos); // iconv's prototype is not const-correct
        std::size_t inLeft = win1252.size() - pos;
        // A WIN1252 byte expands to at most three UTF-8 bytes (0x80 becomes E2 82 AC).
        std::string chunk(inLeft * 3 + 4, '\0');
        char* o = chunk.data();
        std::size_t outLeft = chunk.size();
        std::size_t r = iconv(cd, &in, &inLeft, &o, &outLeft);
        out.append(chunk.data(), chunk.size() - outLeft);
        pos = win1252.size() - inLeft;
        if (r != static_cast<std::size_t>(-1)) break;
        // Only the five undefined bytes can stop a CP1252 decoder: pass them through as C1 controls.
        auto c = static_cast<unsigned char>(win1252[pos]);
        // 0xC2 followed by a byte 0x81 to 0x9D is the two-byte UTF-8 form of U+0081 to U+009D.
        out.push_back(static_cast<char>(0xC2));
        out.push_back(static_cast<char>(c));
        ++pos;
    }
    return out;
}

} // namespace kestrova::fb
