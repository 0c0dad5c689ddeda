// Creation of the fiscal engine and the staged-row selections of its builders.
#include "engine/TFrmNfe_Nfce_Motor40.h"

#include "data/TdtmNFE_grd.h"
#include "infra/log/Log.h"
#include "platform/Installation.h"
#include "platform/Tempos.h"
#include "util/frmfunczvk.h"

namespace kestrova {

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

// Every builder selection goes through slot "3" of the database module and is copied out at once, so the
// builder never holds a slot that another operation may reuse.
data::Consulta TFrmNfe_Nfce_Motor40::seleciona(const std::string& tabela, const data::Condicao& condicao,
                                               const std::string& ordem) {
    m_nfe.SelectFileOrdem("3", tabela, condicao, ordem);
    data::Consulta copia = *m_nfe.Slot("3");
    m_nfe.Slot("3")->Fechar();
    copia.Primeiro();
    return copia;
}

} // namespace kestrova
