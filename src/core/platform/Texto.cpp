#include "platform/Texto.h"

namespace kestrova::platform {

namespace {

// Case folding that keeps every byte in place: ASCII letters, and the Latin-1 letters U+00C0..U+00DE
// / U+00E0..U+00FE, which in UTF-8 share the lead byte C3 and differ by 0x20 in the second byte
// (the multiplication and division signs excepted). Same length in and out, so positions found in a
// folded text hold in the original.
std::string dobra(std::string_view texto, bool paraMaiusculas) {
    std::string out(texto);
    for (std::size_t i = 0; i < out.size(); ++i) {
        auto c = static_cast<unsigned char>(out[i]);
        if (c < 0x80) {
            if (paraMaiusculas && c >= 'a' && c <= 'z') out[i] = static_cast<char>(c - 0x20);
            if (!paraMaiusculas && c >= 'A' && c <= 'Z') out[i] = static_cast<char>(c + 0x20);
        } else if (c == 0xC3 && i + 1 < out.size()) {
            auto d = static_cast<unsigned char>(out[i + 1]);
            if (paraMaiusculas && d >= 0xA0 && d <= 0xBE && d != 0xB7)
                out[i + 1] = static_cast<char>(d - 0x20);
            if (!paraMaiusculas && d >= 0x80 && d <= 0x9E && d != 0x97)
                out[i + 1] = static_cast<char>(d + 0x20);
            ++i;
        }
    }
    return out;
}

} // namespace

std::string Maiusculas(std::string_view texto) {
    return dobra(texto, true);
}

std::string Minusculas(std::string_view texto) {
    return dobra(texto, false);
}

bool MesmoTexto(std::string_view a, std::string_view b) {
    return a.size() == b.size() && Minusculas(a) == Minusculas(b);
}

} // namespace kestrova::platform
