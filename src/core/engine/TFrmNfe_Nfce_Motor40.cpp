// Creation of the fiscal engine and the staged-row selections of its builders.
#include "engine/TFrmNfe_Nfce_Motor40.h"

#include "data/TdtmNFE_grd.h"
#include "infra/log/Log.h"
#include "platform/Installation.h"
#include "platform/Tempos.h"
#include "util/frmfunczvk.h"

namespace kestrova {

// Assigns the role tag by testing the five words in order, with a later match overwriting an
// earlier one. For example, a title containing both "NOTA" and "DANFE" gets "Danfe". The test
// panel configuration is copied from m_config here, before any company has been loaded.
TFrmNfe_Nfce_Motor40::TFrmNfe_Nfce_Motor40(log::Log& log, const platform::Installation& inst,
                                           TdtmNFE_grd& nfe, const platform::Tempos& tempos,
                                           const std::string& tituloAplicacao)
    : m_log(log), m_inst(inst), m_nfe(nfe), m_tempos(tempos) {
    // Tested in this order; the last match wins.
    static const std::pair<const char*, const char*> kPapeis[] = {
        {"PRINCIPAL", "Princ"}, {"NOTA", "Nfe"}, {"DANFE", "Danfe"}, {"EMAIL", "Email"}, {"NFC-E ", "nfce"}};
    for (const auto& [palavra, papel] : kPapeis)
        if (ContemTexto(palavra, tituloAplicacao)) m_papel = papel;
    Create_table_ncm_fim();
    m_configTeste = m_config;
}

data::Consulta TFrmNfe_Nfce_Motor40::seleciona(const std::string& tabela, const data::Condicao& condicao,
                                               const std::string& ordem) {
    // Forwards to the NF-e data module unchanged.
    return m_nfe.Seleciona(tabela, condicao, ordem);
}

} // namespace kestrova
