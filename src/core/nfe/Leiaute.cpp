#include "nfe/Leiaute.h"

#include <cctype>
#include <chrono>
#include <stdexcept>
#include <string>

namespace kestrova::nfe {

Leiaute LeiauteDoDocumento(std::string_view configurado, const Data& emissao) {
    std::string valor;
    for (char c : configurado)
        if (c != ' ' && c != '\t') valor += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (valor == "PL_009") return Leiaute::PL_009;
    if (valor == "PL_010") return Leiaute::PL_010;
    int ano = emissao.ano();
    if (emissao.vazia()) {
        const std::chrono::year_month_day hoje{std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now())};
        ano = static_cast<int>(hoje.year());
    }
    return ano >= 2026 ? Leiaute::PL_010 : Leiaute::PL_009;
}

Leiaute LeiauteDaNota(std::string_view configurado, std::string_view xmlNFe) {
    Data emissao;
    const auto inicio = xmlNFe.find("<dhEmi>");
    if (inicio != std::string_view::npos) {
        try {
            emissao = Data::parse(xmlNFe.substr(inicio + 7, 10));
        } catch (const std::invalid_argument&) {
            // Unreadable: chosen as for a document of today; schema validation names the field.
        }
    }
    return LeiauteDoDocumento(configurado, emissao);
}

} // namespace kestrova::nfe
