#pragma once
// Events of a note (envEvento/evento, layout 1.00): cancellation, correction letter, cancellation by
// substitution and the recipient's manifestations, written ready to be signed on infEvento.
#include <string>

#include "nfe/DataHora.h"

namespace kestrova::nfe {

/// The conditions text of the correction letter, fixed by the schema (unaccented form).
extern const char* const xCondUsoCCe;

struct TDetEvento {
    std::string versao = "1.00";
    std::string descEvento;
    int cOrgaoAutor = 0;  // 110112
    int tpAutor = 0;      // 110112
    std::string verAplic; // 110112
    std::string nProt;
    std::string xJust;
    std::string xCorrecao;
    std::string xCondUso;
    std::string chNFeRef; // 110112
};

struct TEvento {
    int cOrgao = 0;
    int tpAmb = 2;
    std::string CNPJCPF;
    std::string chNFe;
    DataHora dhEvento;
    std::string tpEvento;
    int nSeqEvento = 1;
    std::string verEvento = "1.00";
    TDetEvento detEvento;

    /// "ID" + tpEvento + chNFe + nSeqEvento with two digits.
    std::string Id() const;
};

/// The evento element (namespace declared on it, no XML declaration). Throws ErroGeracao.
std::string gerarXmlEvento(const TEvento& evento, bool retirarAcentos = false);

/// Cancellation 110111 (cOrgao from the key).
TEvento eventoCancelamento(const std::string& chNFe, const std::string& cnpj, const std::string& nProt,
                           const std::string& xJust, const DataHora& dhEvento, int tpAmb);
/// Correction letter 110110 (cOrgao from the key); nSeqEvento 1 to 20.
TEvento eventoCartaCorrecao(const std::string& chNFe, const std::string& cnpj, const std::string& xCorrecao,
                            int nSeqEvento, const DataHora& dhEvento, int tpAmb);
/// Recipient's manifestation 210200, 210210, 210220 or 210240 (sent to the national environment,
/// cOrgao 91); xJust only where the event takes it.
TEvento eventoManifestacao(const std::string& chNFe, const std::string& cnpjDestinatario,
                           const std::string& tpEvento, const std::string& xJust, const DataHora& dhEvento,
                           int tpAmb);

/// envEvento with the signed eventos given (each an evento element), ready for the web service.
std::string montarEnvEvento(const std::string& idLote, const std::string& eventosAssinados);

} // namespace kestrova::nfe
