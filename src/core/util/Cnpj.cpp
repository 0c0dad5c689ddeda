/*
 * Checks company keys that may hold letters: ChaveCnpj reduces a text to upper-case digits and
 * letters, and CnpjValido needs fourteen of them, not all equal, ending in two digits that
 * digitoVerificador recomputes, the second over the base plus the first digit.
 */
#include "util/Cnpj.h"

namespace kestrova {
namespace {

int digitoVerificador(std::string_view base) {
    int soma = 0;
    int peso = 2;
    for (auto it = base.rbegin(); it != base.rend(); ++it) {
        // A letter weighs its code minus 48, so 'A' counts 17.
        soma += (static_cast<unsigned char>(*it) - 48) * peso;
        peso = peso == 9 ? 2 : peso + 1;
    }
    int resto = soma % 11;
    return resto < 2 ? 0 : 11 - resto;
}

} // namespace

std::string ChaveCnpj(std::string_view cnpj) {
    std::string out;
    for (char c : cnpj) {
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'))
            out += c;
        else if (c >= 'a' && c <= 'z')
            out += static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

bool CnpjValido(std::string_view cnpj) {
    const std::string chave = ChaveCnpj(cnpj);
    if (chave.size() != 14) return false;
    // Fourteen equal characters are refused: all zeros would otherwise pass, both sums being 0 and
    // so both digits 0.
    if (chave.find_first_not_of(chave[0]) == std::string::npos) return false;
    for (std::size_t i = 12; i < 14; ++i)
        if (chave[i] < '0' || chave[i] > '9') return false;
    const std::string_view k(chave);
    return digitoVerificador(k.substr(0, 12)) == chave[12] - '0' &&
           digitoVerificador(k.substr(0, 13)) == chave[13] - '0';
}

} // namespace kestrova
