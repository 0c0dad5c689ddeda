/*
 * Builds and checks 44-character NF-e access keys: fixed-width numeric fields around the
 * 14-position issuer document, closed by a modulo-11 check digit from calcularDV, which montar and
 * valida share, while gerarCNF draws the random cNF field.
 */
#include "nfe/ChaveAcesso.h"

#include <cstdio>
#include <random>
#include <stdexcept>

namespace kestrova::nfe {

namespace {

bool alfanumerico(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z');
}

std::string numero(long long valor, int largura, const char* campo) {
    char buf[32];
    // The zero-padded width is a minimum only: an oversized value prints more characters, so the
    // length check rejects it, e.g. nNF 1234 at width 9 gives "000001234".
    std::snprintf(buf, sizeof buf, "%0*lld", largura, valor);
    if (valor < 0 || static_cast<int>(std::string_view(buf).size()) != largura)
        throw std::invalid_argument(std::string("chave de acesso: ") + campo + " não cabe em " +
                                    std::to_string(largura) + " dígitos");
    return buf;
}

} // namespace

int ChaveAcesso::calcularDV(std::string_view chave43) {
    if (chave43.size() != 43)
        throw std::invalid_argument("chave de acesso sem o dígito deve ter 43 posições");
    int soma = 0;
    int peso = 2;
    // Weights run 2 to 9 and restart, starting from the rightmost character; a letter counts as c
    // - '0', so 'A' adds 17 times its weight.
    for (std::size_t i = chave43.size(); i-- > 0;) {
        const char c = chave43[i];
        if (!alfanumerico(c)) throw std::invalid_argument("caractere inválido na chave de acesso");
        soma += (c - '0') * peso;
        peso = peso == 9 ? 2 : peso + 1;
    }
    const int resto = soma % 11;
    // A remainder of 0 or 1 gives digit 0; remainder 3 gives 8.
    return resto < 2 ? 0 : 11 - resto;
}

std::string ChaveAcesso::somenteChave(std::string_view cnpjCpf) {
    std::string r;
    for (char c : cnpjCpf) {
        // A lower-case letter is the same CNPJ typed carelessly: dropping it would make another key.
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (alfanumerico(c)) r += c;
    }
    return r;
}

std::string ChaveAcesso::montar(int cUF, int ano, int mes, std::string_view cnpjCpf, int mod, int serie,
                                int nNF, int tpEmis, int cNF) {
    std::string doc = somenteChave(cnpjCpf);
    if (doc.empty() || doc.size() > 14)
        throw std::invalid_argument("chave de acesso: CNPJ/CPF do emitente inválido");
    // Left-padded to 14, so an 11-digit CPF gets three leading zeros.
    doc.insert(0, 14 - doc.size(), '0');
    // Only the year's last two digits enter, e.g. 2024 becomes "24".
    std::string chave = numero(cUF, 2, "cUF") + numero(ano % 100, 2, "ano") + numero(mes, 2, "mês") + doc +
                        numero(mod, 2, "mod") + numero(serie, 3, "serie") + numero(nNF, 9, "nNF") +
                        numero(tpEmis, 1, "tpEmis") + numero(cNF, 8, "cNF");
    chave += static_cast<char>('0' + calcularDV(chave));
    return chave;
}

bool ChaveAcesso::valida(std::string_view chave) {
    if (chave.size() != 44) return false;
    for (std::size_t i = 0; i < 44; ++i) {
        const char c = chave[i];
        // Positions 6 to 17 hold the CNPJ/CPF, the only field where letters are allowed.
        const bool cnpj = i >= 6 && i < 18;
        if (cnpj ? !alfanumerico(c) : (c < '0' || c > '9')) return false;
    }
    return calcularDV(chave.substr(0, 43)) == chave[43] - '0';
}

int ChaveAcesso::gerarCNF(int nNF) {
    std::random_device rd;
    std::uniform_int_distribution<int> dist(1, 99999999);
    int cNF = dist(rd);
    // Redrawn until it differs from nNF; the range 1 to 99999999 always fits cNF's 8 digits.
    while (cNF == nNF)
        cNF = dist(rd);
    return cNF;
}

} // namespace kestrova::nfe
