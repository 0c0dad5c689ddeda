/*
 * Decides when to warn about a certificate nearing expiry and when to report it to the update
 * server, then does both for one company. The pure date rules are each called with today's date
 * taken from the optional clock hook. The warning goes to the NFE return handler and to a session
 * record for e-mail, and its date is stored so it fires once a day. The server report has its own
 * stored date and a 15-day spacing. Both dates live in the company's reference values as
 * DD/MM/AAAA.
 */
#include "exchange/AvisoCertificado.h"

#include <stdexcept>

#include "data/TdtmNFE_grd.h"
#include "exchange/TfrmFiles.h"
#include "infra/log/Log.h"
#include "update/ConfigAtualizacao.h"
#include "update/TfrmAtualizacaoDataCert.h"
#include "util/Cnpj.h"
#include "util/frmfunczvk.h"
#include "util/uAdcFuncoes.h"

namespace kestrova {

namespace {
constexpr const char* kFonte = "TfrmFiles";

// Checks the layout and digits before parsing, then d.ok() rejects impossible dates such as
// "31/02/2024".
std::chrono::year_month_day dataDeBr(const std::string& texto) {
    if (texto.size() != 10 || texto[2] != '/' || texto[5] != '/')
        throw std::invalid_argument("data inválida: \"" + texto + "\"");
    for (std::size_t i : {0u, 1u, 3u, 4u, 6u, 7u, 8u, 9u})
        if (texto[i] < '0' || texto[i] > '9') throw std::invalid_argument("data inválida: \"" + texto + "\"");
    std::chrono::year_month_day d{std::chrono::year(std::stoi(texto.substr(6, 4))),
                                  std::chrono::month(static_cast<unsigned>(std::stoi(texto.substr(3, 2)))),
                                  std::chrono::day(static_cast<unsigned>(std::stoi(texto.substr(0, 2))))};
    if (!d.ok()) throw std::invalid_argument("data inválida: \"" + texto + "\"");
    return d;
}

// YYYY-MM-DD, the form sent to the update server.
std::string dataIso(std::chrono::year_month_day d) {
    return ZeroEsquerda(static_cast<int>(d.year()), 4) + "-" +
           ZeroEsquerda(static_cast<unsigned>(d.month()), 2) + "-" +
           ZeroEsquerda(static_cast<unsigned>(d.day()), 2);
}
} // namespace

std::string DataBr(std::chrono::year_month_day d) {
    return ZeroEsquerda(static_cast<unsigned>(d.day()), 2) + "/" +
           ZeroEsquerda(static_cast<unsigned>(d.month()), 2) + "/" +
           ZeroEsquerda(static_cast<int>(d.year()), 4);
}

std::string TextoAvisoCertificado(const std::string& cnpj, std::chrono::year_month_day vencimento) {
    return "O certificado digital para o CNPJ: " + MascaraDocumento(ChaveCnpj(cnpj), "J") +
           " Vence no dia: " + DataBr(vencimento);
}

bool AvisoCertificadoDevido(std::chrono::year_month_day hoje, std::chrono::year_month_day vencimento,
                            const std::string& ultimoAviso) {
    // With expiry on 30/06 the limit is 31/05, so warnings start on 01/06. Because the last
    // warning is compared with today's DD/MM/AAAA text, the notice fires at most once per day.
    const auto limite = std::chrono::sys_days(vencimento) - std::chrono::days(30);
    return std::chrono::sys_days(hoje) > limite && ultimoAviso != DataBr(hoje);
}

bool RelatorioCertificadoDevido(std::chrono::year_month_day hoje, const std::string& ultimoRelatorio) {
    if (ultimoRelatorio.empty()) return true;
    // Strictly more than 15 days: with a last report on 01/03 the next is due on 17/03, not 16/03.
    // A stored text that is not a date throws.
    return std::chrono::sys_days(hoje) - std::chrono::sys_days(dataDeBr(ultimoRelatorio)) >
           std::chrono::days(15);
}

void TfrmFiles::Enviar_aviso_certificado_vencendo(const std::string& cnpj, long long numero, int serie) {
    // Without a database or a certificate getter, nothing is checked or logged.
    if (!nota.dtmNFE || !nota.motor.Certificado) return;
    const auto certificado = nota.motor.Certificado();
    if (!certificado) {
        m_log.warning(kFonte, "aviso de vencimento: nenhum certificado carregado para o CNPJ " + cnpj);
        return;
    }
    auto& db = *nota.dtmNFE;
    const std::string chave = ChaveCnpj(cnpj);
    const auto agora = nota.Relogio ? nota.Relogio() : std::chrono::system_clock::now();
    const auto hoje = DataHora::de(agora).data();

    if (AvisoCertificadoDevido(hoje, certificado->vencimento,
                               db.Busca_Valor_Referencia(chave, "Data_aviso_certificado"))) {
        const std::string aviso = TextoAvisoCertificado(chave, certificado->vencimento);
        m_log.warning(kFonte, aviso);
        // The notice travels as a failure line of fixed shape, so the ERP receives it like a
        // rejected note.
        Tratar_retorno_da_NFE("Nao_OK^999^" + aviso + "^0^0^0^0^00/00/0000^00", chave, numero, serie, 0);
        db.Grava_Valor_Referencia_Sessao(chave, "EMAILCERT", "EMAIL_CERTIFICADO", aviso, "CAMPO_VALOR");
        // The date is stored and committed only after the notice is handed on and queued for
        // e-mail.
        db.Grava_Valor_Referencia(chave, "Data_aviso_certificado", DataBr(hoje));
        db.dtmNFECommit();
    }

    // An update database that cannot be reached, or none configured, counts as a report made: the date
    // is stored and the next attempt comes in 15 days.
    try {
        // A throw while reading or parsing the stored date, or while storing the new one, skips
        // the report and stores nothing, so the next note tries again.
        if (RelatorioCertificadoDevido(hoje, db.Busca_Valor_Referencia(chave, "Ult_aviso_cert_web"))) {
            try {
                const std::string mascara = MascaraDocumento(chave, "J"),
                                  tipo = certificado->a1 ? "A1" : "A3",
                                  vencimento = dataIso(certificado->vencimento);
                // The injected hook, when present, replaces the update module's call.
                if (nota.motor.atualiza_vence_certificado)
                    nota.motor.atualiza_vence_certificado(mascara, tipo, vencimento);
                else
                    update::atualiza_vence_certificado(m_log, update::LeConfigAtualizacao(m_inst), mascara,
                                                       tipo, vencimento);
            } catch (const std::exception& e) {
                // The date is stored all the same: the next report comes in 15 days.
                m_log.warning(kFonte, std::string("relatório do certificado ao servidor de atualização: ") +
                                          e.what());
            }
            db.Grava_Valor_Referencia(chave, "Ult_aviso_cert_web", DataBr(hoje));
            db.dtmNFECommit();
        }
    } catch (const std::exception& e) {
        m_log.warning(kFonte,
                      std::string("relatório do certificado não feito, nova tentativa na próxima nota: ") +
                          e.what());
    }
}

} // namespace kestrova
