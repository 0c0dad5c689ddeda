#pragma once
// The fiscal document engine: one long-lived object that serves every issuing company in turn. Before
// each unit of work for a company the caller runs LerConfiguracao, which loads that company's settings
// (sectioned reference values of the NF-e database) into the engine. The builders read the staged
// rows of an invoice and fill the note that the authorization flow signs and sends.
// Runs on the caller's thread; not re-entrant.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "data/Condicao.h"
#include "data/Consulta.h"
#include "engine/ConfiguracaoMotor.h"
#include "engine/TabelaNcmFim.h"
#include "nfe/DataHora.h"
#include "nfe/Decimal.h"
#include "nfe/NotaFiscal.h"

namespace kestrova {

class TdtmNFE_grd;
namespace motor {
struct ContextoNFe;
}
namespace log {
class Log;
}
namespace platform {
struct Installation;
struct Tempos;
} // namespace platform

class TFrmNfe_Nfce_Motor40 {
public:
    static constexpr const char* kOrigem = "Motor40";

    /// FormCreate: role tag from the title, NCM end-date table. The references must outlive the engine.
    TFrmNfe_Nfce_Motor40(log::Log& log, const platform::Installation& inst, TdtmNFE_grd& nfe,
                         const platform::Tempos& tempos, const std::string& tituloAplicacao);

    // --- Settings of the current company (CnpjCorrente); absent or empty values read as the default.
    int Ini_ReadInteger(const std::string& secao, const std::string& chave, int padrao);
    void Ini_ReadString(const std::string& secao, const std::string& chave, std::string& valor,
                        const std::string& padrao);
    void Ini_ReadStringMemo(const std::string& secao, const std::string& chave, std::string& valor,
                            const std::string& padrao);
    bool Ini_ReadBool(const std::string& secao, const std::string& chave, bool padrao);
    void Ini_WriteInteger(const std::string& secao, const std::string& chave, int valor);
    void Ini_WriteString(const std::string& secao, const std::string& chave, const std::string& valor);
    void Ini_WriteStringMemo(const std::string& secao, const std::string& chave, const std::string& valor);
    void Ini_WriteBool(const std::string& secao, const std::string& chave, bool valor);
    /// Secrets (certificate password, CSC, proxy and mail passwords): stored sealed, read sealed or clear.
    std::string Ini_ReadSecret(const std::string& secao, const std::string& chave);
    void Ini_WriteSecret(const std::string& secao, const std::string& chave, const std::string& valor);

    // --- Configuration.
    /// Loads the company's configuration. The folders are taken over only when pastaModelo is not
    /// empty. Throws on a database error or a stored integer that is not a number.
    void LerConfiguracao(const std::string& cnpj, const std::string& pastaComunicacao,
                         const std::filesystem::path& pastaModelo, const std::filesystem::path& pastaMes);
    void AtivaEnviocontigenciaMista();
    /// No operating-system setting to write here: computes the protocol mask kept in the configuration.
    void Ajusta_protocolos_windows();
    bool testar_schemas_atualizado();
    void Ajusta_Modelo_NFE_NFCE(int modelo);
    /// Field of an access key: "uf", "ano", "mes", "cnpj", "modelo", "serie", "numero" (any case).
    static std::string load_dados_chave(const std::string& chave, const std::string& campo);
    /// Copy of the configuration into the second (test panel) configuration.
    void ConfigurarComponente();

    const ConfiguracaoMotor& Configuracao() const { return m_config; }
    const ConfiguracaoMotor& ConfiguracaoTeste() const { return m_configTeste; }
    ConfiguracaoMotor& ConfiguracaoEditavel() { return m_config; }

    // Engine state.
    std::string CnpjAtual;
    std::string PastaComunicacao;
    std::filesystem::path PastaModelo; // the temporary folder "XmlTmp" lies under it
    std::filesystem::path PastaMes;
    std::string Papel;          // role tag from the application title ("Nfe", "nfce", ...)
    std::string MensagemStatus; // last status message
    std::string HoraRecebimentoStatus, FusoSefaz;
    std::string MensagemSchemas; // left by testar_schemas_atualizado
    std::string RotuloCnpj;      // "CNPJ: " + the CNPJ as passed in

    // --- Builder helpers.
    /// Decimal text with "." or ","; empty is 0. Throws std::invalid_argument for anything else.
    static nfe::Decimal FltDec(const std::string& texto);
    static double Flt(const std::string& texto);
    static nfe::Data converteData(const std::string& texto);
    static int DigitosParaInteiro(const std::string& texto);
    /// (Re)builds the NCM end-date table from <program folder>/tabelaNcmFim.txt or the built-in list.
    void Create_table_ncm_fim();
    std::string testa_ncm_valido(const std::string& ncm) const;
    const TabelaNcmFim& TabelaNcm() const { return m_ncmFim; }
    /// Lookup by label among the open rows (label compared in lower case, ROTULO as stored).
    static std::string LoadReferencias(const data::Consulta& linhas, const std::string& rotulo);
    static std::string LoadObs(const data::Consulta& linhas, const std::string& rotulo);

    // --- NF-e builder.
    /// Fills the note of the staged invoice and generates its XML. resultado: "OK" or "Erro:" + message.
    /// Never throws.
    void GerarNFe_ZVK(const std::string& cnpj, const std::string& modelo, int numero, int serie,
                      bool contingencia, std::string& resultado);
    /// The note list: empty or exactly the note last built.
    std::vector<nfe::TNFe> NotasFiscais;
    /// XML of the note last built (NFe element, unsigned).
    std::string XmlGerado;
    /// Time source of the builders (dhEmi without a time, the NCM validity); tests may replace it.
    std::chrono::system_clock::time_point (*Agora)() = &std::chrono::system_clock::now;

private:
    void lerSecoes();
    void aplicarPastas();
    data::Consulta seleciona(const std::string& tabela, const data::Condicao& condicao,
                             const std::string& ordem = {});
    void gerarNFe(const std::string& cnpj, const std::string& modelo, int numero, int serie);
    void gerarIde(nfe::TNFe& nota, motor::ContextoNFe& ctx);
    void gerarParticipantes(nfe::TNFe& nota, motor::ContextoNFe& ctx);
    void gerarItens(nfe::TNFe& nota, motor::ContextoNFe& ctx);
    void gerarTotais(nfe::TNFe& nota, motor::ContextoNFe& ctx);

    log::Log& m_log;
    const platform::Installation& m_inst;
    TdtmNFE_grd& m_nfe;
    const platform::Tempos& m_tempos;
    ConfiguracaoMotor m_config;
    ConfiguracaoMotor m_configTeste;
    TabelaNcmFim m_ncmFim;
};

} // namespace kestrova
