#include "nfe/Leiaute.h"

#include <cctype>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>

namespace kestrova::nfe {

namespace {

std::optional<Leiaute> escolhido(std::string_view configurado) {
    std::string valor;
    for (char c : configurado)
        if (c != ' ' && c != '\t') valor += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (valor == "PL_009") return Leiaute::PL_009;
    if (valor == "PL_010") return Leiaute::PL_010;
    return std::nullopt;
}

// What only the reform's package can carry: its groups and finalities, or a CNPJ or key with letters.
bool precisaDaReforma(std::string_view xml) {
    for (const char* marca : {"<IBSCBS>", "<IS>", "<ISTot>", "<IBSCBSTot>", "<gCompraGov>", "<tpNFDebito>",
                              "<tpNFCredito>", "<finNFe>5<", "<finNFe>6<", "<vItem>", "<cMunFGIBS>"})
        if (xml.find(marca) != std::string_view::npos) return true;
    for (const char* campo : {"Id=\"NFe", "<CNPJ>"}) {
        const std::string_view c(campo);
        for (auto i = xml.find(c); i != std::string_view::npos; i = xml.find(c, i + 1))
            for (auto j = i + c.size(); j < xml.size() && j < i + c.size() + 44 && xml[j] != '"' && xml[j] != '<'; ++j)
                if (std::isupper(static_cast<unsigned char>(xml[j]))) return true;
    }
    return false;
}

} // namespace

Leiaute LeiauteDoDocumento(std::string_view configurado, const Data& emissao) {
    if (const auto l = escolhido(configurado)) return *l;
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
    // Automatic: a note without anything of the reform stays valid in today's package, which also takes
    // forms the reform's one lost (a consumer's CPF in the offline QR code of version 3).
    if (!escolhido(configurado) && !precisaDaReforma(xmlNFe)) return Leiaute::PL_009;
    return LeiauteDoDocumento(configurado, emissao);
}

} // namespace kestrova::nfe
