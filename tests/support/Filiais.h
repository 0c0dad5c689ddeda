#pragma once
// Branches of the test company for tests and benchmarks with many companies: the same CNPJ root
// (11.222.333), so the one test certificate signs for every one of them, and a branch number of its own.
#include <string>

namespace kestrova::teste {

/// The CNPJ of branch `numero` (1 to 9999; 1 is the head office 11222333000181), check digits included.
inline std::string filial(int numero) {
    const std::string ordem = std::to_string(numero % 10000);
    std::string cnpj = "11222333" + std::string(4 - ordem.size(), '0') + ordem;
    for (const int tamanho : {12, 13}) {
        int soma = 0, peso = 2;
        for (int i = tamanho - 1; i >= 0; --i) {
            soma += (cnpj[static_cast<std::size_t>(i)] - '0') * peso;
            peso = peso == 9 ? 2 : peso + 1;
        }
        const int resto = soma % 11;
        cnpj += static_cast<char>('0' + (resto < 2 ? 0 : 11 - resto));
    }
    return cnpj;
}

} // namespace kestrova::teste
