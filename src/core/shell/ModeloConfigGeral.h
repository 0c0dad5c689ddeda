#pragma once
// The general configuration of one company (the earlier configuration generation): one plain reference
// value of CONFIG_GERAL per control, for the company's CNPJ. This is the window's state without the
// widgets: the desktop window shows it, and tests drive it without a display.
// Secrets (passwords, the NFC-e token) are kept sealed at rest; one stored in the clear by an earlier
// installation is still read, and is sealed by the next Confirmar.
#include <map>
#include <string>
#include <vector>

#include "infra/crypto/SecretString.h"

namespace kestrova {

class TdtmNFE_grd;
namespace platform {
struct Installation;
}

class ModeloConfigGeral {
public:
    /// How a control's state is kept in the store.
    enum class Forma {
        Indice,          // item index as decimal text
        SimNao,          // "SIM"/"NAO", read with EhSim
        DigitoInvertido, // "0" when checked, "1" when not
        Texto,
        Segredo,
        Contingencia,    // second item "SIM", first "NAO"
        Versao,          // "200" first item, "310" second
        TamanhoFonte,    // "6", "7", "8"
        AlturaLinha      // "20", "25", "30"
    };
    struct Campo {
        const char* aba;
        const char* chave;
        Forma forma;
        int padrao;            // index or check state of the design
        const char* padraoTexto; // text of the design
        bool primeiroGrupo;    // loaded from the company's rows (activation step 2)
    };
    /// Every key of the window, in the order Confirmar writes them.
    static const std::vector<Campo>& Campos();
    static const Campo* CampoDe(const std::string& chave);
    /// The 27 state codes of "cbUF" and "cbUF_Index".
    static const std::vector<std::string>& UFs();
    static constexpr const char* kInstrucaoCertificado =
        "Informe o número de série do certificado\rDisponível no Internet Explorer no menu\r"
        "Ferramentas - Opções da Internet - Conteúdo \rCertificados - Exibir - Detalhes - \r"
        "Número do certificado";

    ModeloConfigGeral(TdtmNFE_grd& nfe, const platform::Installation& inst);

    /// The company the window edits (any punctuation; the digits are kept).
    void empresa(const std::string& cnpj);
    const std::string& cnpj() const { return m_cnpj; }

    /// Activation: the design state, then the company's stored values. A stored number that is not a
    /// decimal, or a sealed secret that cannot be opened, throws with the key in the message; what was
    /// loaded before stays.
    void Ativar();
    /// Writes every key for the company, then commits. False when the commit failed (rolled back);
    /// database errors while writing reach the caller with nothing committed.
    bool Confirmar();

    // The controls' state by key.
    int indice(const std::string& chave) const;
    void indice(const std::string& chave, int valor);
    bool marcado(const std::string& chave) const;
    void marcado(const std::string& chave, bool valor);
    const std::string& texto(const std::string& chave) const;
    void texto(const std::string& chave, const std::string& valor);
    /// A secret is never handed back in clear: only whether one is kept. Setting one replaces it.
    bool temSegredo(const std::string& chave) const;
    void segredo(const std::string& chave, const std::string& valor);

private:
    void padroes();
    void carrega(const Campo& c, const std::string& valor, const std::string& memo);

    TdtmNFE_grd& m_nfe;
    const platform::Installation& m_inst;
    std::string m_cnpj;
    std::map<std::string, int> m_indices;
    std::map<std::string, bool> m_marcados;
    std::map<std::string, std::string> m_textos;
    std::map<std::string, crypto::SecretString> m_segredos;
};

} // namespace kestrova
