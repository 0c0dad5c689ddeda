#pragma once
// Text writer of the fiscal XML documents: no whitespace between elements, no empty-element
// shorthand, texts normalized (control characters to blanks, trimmed, optionally without accents)
// and escaped. What it writes is already in canonical (C14N) form apart from namespace placement.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "nfe/DataHora.h"
#include "nfe/Decimal.h"

namespace kestrova::nfe {

/// Control characters become blanks, leading and trailing blanks go; with retirarAcentos the Latin
/// letters lose their accents (and typographic quotes/dashes become ASCII). Throws
/// std::invalid_argument when the text is not valid UTF-8.
std::string normalizarTexto(std::string_view texto, bool retirarAcentos);

/// &, <, > (and " for attributes) as entities.
void escaparXml(std::string& destino, std::string_view texto, bool atributo = false);

struct Casas { // decimal places a layout type accepts
    int minimo;
    int maximo;
};

class EscritorXml {
public:
    using Atributos = std::initializer_list<std::pair<std::string_view, std::string_view>>;

    explicit EscritorXml(bool retirarAcentos = false, std::size_t reserva = 8192);

    void abre(std::string_view tag, Atributos atributos = {});
    void fecha(std::string_view tag);
    /// Required field: written even when empty, so that schema validation names it.
    void campo(std::string_view tag, std::string_view texto);
    /// Optional field: left out when empty after normalization.
    void campoOpc(std::string_view tag, std::string_view texto);
    void inteiro(std::string_view tag, std::int64_t valor, int largura = 0);
    void inteiroOpc(std::string_view tag, std::int64_t valor, int largura = 0); // left out when 0
    void decimal(std::string_view tag, const Decimal& valor, Casas casas);
    void decimalOpc(std::string_view tag, const Decimal& valor, Casas casas); // left out when zero
    void data(std::string_view tag, const Data& valor);
    void dataOpc(std::string_view tag, const Data& valor);
    void dataHora(std::string_view tag, const DataHora& valor);
    void dataHoraOpc(std::string_view tag, const DataHora& valor);
    /// Already-formed XML (e.g. a signed element) appended as is.
    void bruto(std::string_view xml) { m_xml.append(xml); }

    bool retirarAcentos() const { return m_retirarAcentos; }
    const std::string& xml() const { return m_xml; }
    std::string extrair() { return std::move(m_xml); }

private:
    void valorBruto(std::string_view tag, std::string_view valor);

    std::string m_xml;
    bool m_retirarAcentos;
};

} // namespace kestrova::nfe
