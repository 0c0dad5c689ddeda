/*
 * Trims blanks from text and finds a folder's child by name regardless of letter case.
 */
#include "engine/TextoMotor.h"

#include "util/frmfunczvk.h"

namespace kestrova::motor {

std::string Apara(std::string_view texto) {
    const char* const brancos = " \t\r\n";
    const auto inicio = texto.find_first_not_of(brancos);
    // Text made only of blanks, or empty text, gives an empty string.
    if (inicio == std::string_view::npos) return {};
    const auto fim = texto.find_last_not_of(brancos);
    return std::string(texto.substr(inicio, fim - inicio + 1));
}

std::filesystem::path FilhoSemCaixa(const std::filesystem::path& pasta, const std::string& nome) {
    std::error_code ec;
    const auto exato = pasta / nome;
    // The exact name wins. Otherwise the first listed entry equal without regard to case is used.
    // A listing error stops the scan and the exact path is returned.
    if (std::filesystem::exists(exato, ec)) return exato;
    for (std::filesystem::directory_iterator it(pasta, ec), fim; !ec && it != fim; it.increment(ec))
        if (MesmoTexto(it->path().filename().string(), nome)) return it->path();
    return exato;
}

} // namespace kestrova::motor
