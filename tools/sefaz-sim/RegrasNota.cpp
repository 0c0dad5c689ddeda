#include "RegrasNota.h"

#include <algorithm>

#include "Codigos.h"
#include "nfe/DataHora.h"

namespace kestrova::sefazsim {

namespace {
// The window of the national validation rules for the emission date of an NF-e.
constexpr auto kAtrasoMaximo = std::chrono::hours(24 * 30);
constexpr auto kToleranciaFutura = std::chrono::minutes(5);
} // namespace

std::optional<Recusa> confereDataEmissao(const std::string& dhEmi,
                                         std::chrono::system_clock::time_point recebimento) {
    std::chrono::system_clock::time_point emissao;
    try {
        emissao = nfe::DataHora::parse(dhEmi).instante();
    } catch (const std::exception&) {
        return std::nullopt; // the schema has already refused a malformed date
    }
    if (emissao < recebimento - kAtrasoMaximo) return Recusa{228, motivoPadrao(228)};
    if (emissao > recebimento + kToleranciaFutura) return Recusa{703, motivoPadrao(703)};
    return std::nullopt;
}

bool gtinValido(const std::string& gtin) {
    const std::size_t n = gtin.size();
    if (n != 8 && n != 12 && n != 13 && n != 14) return false;
    if (!std::all_of(gtin.begin(), gtin.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
    // GS1 modulo 10: weights 3 and 1 alternating from the digit next to the check digit.
    int soma = 0;
    for (std::size_t i = 0; i + 1 < n; ++i) {
        const int digito = gtin[n - 2 - i] - '0';
        soma += i % 2 == 0 ? digito * 3 : digito;
    }
    return (10 - soma % 10) % 10 == gtin[n - 1] - '0';
}

std::optional<Recusa> confereGtins(const xml::Node& infNFe) {
    const auto aceito = [](const std::string& g) { return g.empty() || g == "SEM GTIN" || gtinValido(g); };
    for (const xml::Node& det : infNFe.children("det")) {
        const std::string item = "[nItem:" + det.attribute("nItem") + "]";
        if (!aceito(det.childText("prod/cEAN"))) return Recusa{611, motivoPadrao(611) + " " + item};
        if (!aceito(det.childText("prod/cEANTrib"))) return Recusa{612, motivoPadrao(612) + " " + item};
    }
    return std::nullopt;
}

} // namespace kestrova::sefazsim
