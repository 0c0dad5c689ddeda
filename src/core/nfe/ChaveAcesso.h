#pragma once
// The 44-position access key of an NF-e/NFC-e: cUF(2) AAMM(4) CNPJ/CPF(14) mod(2) serie(3) nNF(9)
// tpEmis(1) cNF(8) cDV(1). Positions 7-18 may carry an alphanumeric CNPJ (0-9, A-Z); every
// character weighs its ASCII code - 48 in the module-11 check digit.
#include <string>
#include <string_view>

namespace kestrova::nfe {

struct ChaveAcesso {
    /// Module-11 check digit of the first 43 characters (weights 2..9 from the right; 0 when the
    /// remainder is 0 or 1). Throws std::invalid_argument for a text that is not 43 characters of
    /// [0-9A-Z].
    static int calcularDV(std::string_view chave43);

    /// The complete key; the CNPJ/CPF is reduced to its digits and letters (upper-cased) and padded to
    /// 14 with zeros on the left. Throws std::invalid_argument when a part does not fit its width.
    static std::string montar(int cUF, int ano, int mes, std::string_view cnpjCpf, int mod, int serie,
                              int nNF, int tpEmis, int cNF);

    /// True when the text has 44 characters in the key's alphabet and its check digit matches.
    static bool valida(std::string_view chave);

    /// Digits and letters (upper-cased) only, punctuation dropped; a numeric CNPJ gives its digits.
    static std::string somenteChave(std::string_view cnpjCpf);

    /// An 8-digit cNF drawn at random, different from nNF (a cNF equal to nNF is refused by SEFAZ).
    static int gerarCNF(int nNF);
};

} // namespace kestrova::nfe
