/*
 * Decides on each call whether the web update check runs, testing in order: enough time since the
 * last attempt, a non-empty grid, a callback, and the installation flag set to SIM.
 */
#include "shell/GatilhoAtualizacaoWeb.h"

#include <ctime>

#include "data/TdtmNFE_grd.h"
#include "shell/TfrmPrincipal.h"
#include "util/Cnpj.h"
#include "util/frmfunczvk.h"

namespace kestrova {

namespace {

// Setting tm_isdst to -1 lets mktime pick the daylight-saving offset for local midnight.
std::chrono::system_clock::time_point meiaNoite(std::chrono::system_clock::time_point t) {
    const std::time_t tt = std::chrono::system_clock::to_time_t(t);
    std::tm local{};
    ::localtime_r(&tt, &local);
    local.tm_hour = local.tm_min = local.tm_sec = 0;
    local.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&local));
}

} // namespace

GatilhoAtualizacaoWeb::GatilhoAtualizacaoWeb(TdtmNFE_grd& nfe, Relogio relogio, Verificacao verificacao)
    : m_nfe(nfe), m_relogio(std::move(relogio)), m_verificacao(std::move(verificacao)) {}

bool GatilhoAtualizacaoWeb::operator()(const std::vector<EmpresaGrade>& grade) {
    const auto agora = m_relogio ? m_relogio() : std::chrono::system_clock::now();
    // With no earlier run, a call at 00:10 finds 600 s since midnight, which is not over 900, so
    // nothing runs.
    const auto ultima = m_ultima.value_or(meiaNoite(agora));
    if (agora - ultima <= kIntervalo) return false;
    // The time is stored before the other checks, so an empty grid or a refused permission still
    // waits a full interval.
    m_ultima = agora;
    if (grade.empty() || !m_verificacao) return false;
    const std::string permissao =
        m_nfe.Busca_Valor_Referencia_Sessao("000000", "ATUALIZA_WEB", "PODE_ATUALIZAR_WEB", "CAMPO_VALOR");
    if (!MesmoTexto(permissao, "SIM")) return false;
    m_verificacao(ChaveCnpj(grade.front().CNPJ_EMI));
    return true;
}

} // namespace kestrova
