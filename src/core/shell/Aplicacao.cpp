#include "shell/Aplicacao.h"

#include <signal.h>
#include <unistd.h>

#include "data/Consulta.h"
#include "data/TdtmGerencia.h"
#include "data/TdtmNFE_grd.h"
#include "shell/LigacaoLeitorNota.h"
#include "engine/TFrmNfe_Nfce_Motor40.h"
#include "exchange/ArquivosTroca.h"
#include "exchange/TfrmFiles.h"
#include "infra/log/Log.h"
#include "platform/Installation.h"
#include "update/TfrmAtualizacaoWeb.h"
#include "shell/EnvioContabilidade.h"
#include "shell/GatilhoAtualizacaoWeb.h"
#include "shell/ReinicioFamilia.h"
#include "shell/TfrmPrincipal.h"

namespace kestrova {

Aplicacao::Aplicacao(log::Log& log, platform::Installation& inst, Papel papel) : m_log(log) {
    std::vector<std::string> avisos;
    m_tempos = platform::Tempos::ler(inst.settings, &avisos);
    for (const auto& aviso : avisos)
        m_log.warning("kestrova.ini", aviso);

    m_gerencia = std::make_unique<TdtmGerencia>(log, inst);
    m_nfe = std::make_unique<TdtmNFE_grd>(log, inst, *m_gerencia);
    m_files = std::make_unique<TfrmFiles>(log, inst, m_tempos, descricao(papel).titulo);
    m_files->EmHomologacao = [nfe = m_nfe.get()](const std::string& chaveCnpj) {
        return nfe->ValorReferencia(chaveCnpj, "RGTIPOAMB") == "1";
    };
    // The fiscal engine serves the invoice reader, which joins the polling cycle's dispatch.
    m_motor = std::make_unique<TFrmNfe_Nfce_Motor40>(log, inst, *m_nfe, m_tempos, descricao(papel).titulo);
    LigarMotorAoLeitorNota(*m_motor, *m_nfe, *m_files, inst);
    m_principal = std::make_unique<TfrmPrincipal>(log, *m_nfe, *m_files, m_tempos, papel);
    if (papel == Papel::Principal) {
        registraReinicio(inst.home);
        // The update check, every 900 seconds at most, for the first company of the grid. An executable
        // block ends the program after starting the script that replaces it: SIGTERM lets the tick end.
        m_gatilhoWeb = std::make_unique<GatilhoAtualizacaoWeb>(
            *m_nfe,
            [p = m_principal.get()] { return p->Relogio ? p->Relogio() : std::chrono::system_clock::now(); },
            [this, &inst](const std::string& cnpj) {
                update::ProcuraAtualizacoes(m_log, *m_nfe, inst, cnpj, [] { ::kill(::getpid(), SIGTERM); });
            });
        m_principal->Atualizacao_web = [this] { (*m_gatilhoWeb)(m_principal->qryEmp2()); };
    }
    // The re-initialisation of the cycle configures the engine and checks the service status.
    auto& ganchos = m_principal->motor;
    ganchos.LerConfiguracao = [motor = m_motor.get()](const std::string& cnpj,
                                                      const std::string& pastaComunicacao,
                                                      const std::filesystem::path& pastaBaseModelo,
                                                      const std::filesystem::path& pastaMes) {
        motor->LerConfiguracao(cnpj, pastaComunicacao, pastaBaseModelo, pastaMes);
    };
    ganchos.StatusdoServico = [motor = m_motor.get()](const std::string& tipo) {
        return motor->StatusdoServico(tipo);
    };
    ganchos.MensagemStatus = [motor = m_motor.get()] { return motor->MensagemStatus(); };
    m_contabilidade = std::make_unique<EnvioContabilidade>(log, *m_nfe, inst, m_tempos);
    m_contabilidade->Relogio = [principal = m_principal.get()] { return principal->Relogio(); };
    if (papel == Papel::Principal)
        m_principal->Xml_Contabilidade = [c = m_contabilidade.get()] { return c->Xml_Contabilidade(); };
    m_principal->Iniciar();
}

Aplicacao::~Aplicacao() = default;

void Aplicacao::registraReinicio(const std::filesystem::path& pastaPrograma) {
    m_files->leitores.registrar(Leitor::Restart_Emissor, [this, pastaPrograma](const Pedido& p) {
        // The request is archived before anything stops: one left in req would be handed back to the
        // exchange folder by the restarted family and restart it again, for ever.
        if (!m_files->Nome_dos_arquivos("COPIAR_REQ", "", p.arquivo, "", 0, 0)) {
            std::error_code ec;
            std::filesystem::remove(FilhoSemCaixa(m_files->PastaBaseModelo, "req") / p.arquivo, ec);
            if (ec)
                throw std::runtime_error("pedido de reinício " + p.arquivo +
                                         " não saiu de req: " + ec.message());
        }
        const auto troca = m_files->PastaComunicacaoLocal();
        if (troca.empty())
            throw std::runtime_error("pedido de reinício " + p.arquivo +
                                     ": pasta de troca sem unidade mapeada");
        Restart_Emissor(pastaPrograma, troca, m_tempos, m_log);
    });
}

} // namespace kestrova
