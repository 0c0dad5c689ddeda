#pragma once
// Writes the XML of a note (the NFe element, layout 4.00) from its object tree, in the layout's
// element order, and computes its access key.
#include <stdexcept>
#include <string>

#include "nfe/NotaFiscal.h"

namespace kestrova::nfe {

/// A note that cannot be written (an unknown tax situation, two specific-product kinds, a key part
/// that does not fit). The message names the group: "det[3]/imposto/ICMS: ...".
class ErroGeracao : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct OpcoesXml {
    bool retirarAcentos = false;
    /// In homologation (tpAmb 2) write the texts SEFAZ demands: the recipient's name, and for an
    /// NFC-e the first item's description.
    bool textosHomologacao = true;
};

class GeradorXml {
public:
    explicit GeradorXml(OpcoesXml opcoes = {}) : m_opcoes(opcoes) {}

    /// Draws cNF when it is 0, computes cDV and the key (nota.chave) and returns the NFe element
    /// (namespace declared on it, no XML declaration, no whitespace). Throws ErroGeracao.
    std::string gerar(TNFe& nota) const;

    /// Computes cNF (when 0), cDV and nota.chave without writing the XML.
    static void calcularChave(TNFe& nota);

private:
    OpcoesXml m_opcoes;
};

inline constexpr const char* xmlnsNFe = "http://www.portalfiscal.inf.br/nfe";
inline constexpr const char* xNomeHomologacao = "NF-E EMITIDA EM AMBIENTE DE HOMOLOGACAO - SEM VALOR FISCAL";
inline constexpr const char* xProdHomologacao =
    "NOTA FISCAL EMITIDA EM AMBIENTE DE HOMOLOGACAO - SEM VALOR FISCAL";

} // namespace kestrova::nfe
