/*
 * Builds the running program from its settings: reads the pauses, assembles the main emitter core
 * and the main window object on it, and wires the window's hooks to that core. It then reads the
 * [Ciclo] settings and starts the window. Worker cores made later through FabricaNucleo are given
 * some engine and file state of the main core and forward previews to it. The destructor ends the
 * workers before the members they use go away.
 */
#include "shell/Aplicacao.h"

#include <algorithm>
#include <charconv>
#include <thread>

#include <signal.h>
#include <unistd.h>

#include "data/ConexaoFirebird.h"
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
#include "shell/NucleoEmissor.h"
#include "util/Cnpj.h"
#include "util/frmfunczvk.h"
#include "shell/ReinicioFamilia.h"
#include "shell/TfrmPrincipal.h"

namespace kestrova {

namespace {
constexpr const char* kSecaoCiclo = "Ciclo";

// Companies served side by side: the workers mostly wait on SEFAZ and on the disk, so several per core.
int trabalhadoresPadrao() {
    // hardware_concurrency may return 0, so at least one core is counted. The result is 16 per
    // core clamped to 8..64: one or an unknown count gives 16, 2 cores give 32, 8 cores give 64.
    const unsigned nucleos = std::max(1u, std::thread::hardware_concurrency());
    return static_cast<int>(std::clamp(16u * nucleos, 8u, 64u));
}

int leTrabalhadores(const ini::IniFile& settings, log::Log& log) {
    const std::string texto = settings.get(kSecaoCiclo, "Trabalhadores", "");
    if (texto.empty()) return trabalhadoresPadrao();
    int n = 0;
    const auto [fim, erro] = std::from_chars(texto.data(), texto.data() + texto.size(), n);
    // An empty value takes the default silently; text that is not a whole number from 1 to 256,
    // such as "4x" or "0", is logged and also gets the default.
    if (erro != std::errc() || fim != texto.data() + texto.size() || n < 1 || n > 256) {
        log.warning("kestrova.ini", "[Ciclo] Trabalhadores=" + texto +
                                        " não é um número de 1 a 256; usado o padrão " +
                                        std::to_string(trabalhadoresPadrao()));
        return trabalhadoresPadrao();
    }
    return n;
}
// [Ciclo] Empresas: this process's own companies, separated by commas, semicolons or blanks.
std::vector<std::string> leEmpresasProprias(const ini::IniFile& settings, log::Log& log) {
    std::vector<std::string> empresas;
    std::string texto = settings.get(kSecaoCiclo, "Empresas", "");
    // Commas, semicolons and tabs become spaces, so "a, b;c" splits into a, b and c; runs of
    // separators give empty pieces that the fim > i test skips.
    for (char& c : texto)
        if (c == ',' || c == ';' || c == '\t') c = ' ';
    std::size_t i = 0;
    while (i < texto.size()) {
        const std::size_t fim = std::min(texto.find(' ', i), texto.size());
        if (fim > i) {
            const std::string cnpj = ChaveCnpj(texto.substr(i, fim - i));
            // Only a piece that ChaveCnpj turns into 14 characters is kept; the warning quotes the
            // piece as typed.
            if (cnpj.size() == 14)
                empresas.push_back(cnpj);
            else
                log.warning("kestrova.ini", "[Ciclo] Empresas: \"" + texto.substr(i, fim - i) +
                                                "\" não é um CNPJ; ignorado");
        }
        // On the last piece find returns npos, so fim becomes the size and i passes the end, which
        // ends the loop.
        i = fim + 1;
    }
    return empresas;
}

std::chrono::seconds leValidadeArrendamento(const ini::IniFile& settings, log::Log& log) {
    constexpr std::chrono::seconds padrao{60};
    const std::string texto = settings.get(kSecaoCiclo, "ValidadeArrendamento", "");
    if (texto.empty()) return padrao;
    int n = 0;
    const auto [fim, erro] = std::from_chars(texto.data(), texto.data() + texto.size(), n);
    // The range is 3 to 3600 seconds; anything else, including "1.5" (parsing stops at the dot),
    // falls back to 60 with a warning.
    if (erro != std::errc() || fim != texto.data() + texto.size() || n < 3 || n > 3600) {
        log.warning("kestrova.ini", "[Ciclo] ValidadeArrendamento=" + texto +
                                        " não é um número de segundos de 3 a 3600; usado o padrão 60");
        return padrao;
    }
    return std::chrono::seconds(n);
}
} // namespace

Aplicacao::Aplicacao(log::Log& log, platform::Installation& inst, Papel papel) : m_log(log) {
    std::vector<std::string> avisos;
    m_tempos = platform::Tempos::ler(inst.settings, &avisos);
    for (const auto& aviso : avisos)
        m_log.warning("kestrova.ini", aviso);

    m_nucleo = MontaNucleo(log, inst, m_tempos, papel);
    m_principal = std::make_unique<TfrmPrincipal>(log, *m_nucleo->nfe, *m_nucleo->files, m_tempos, papel);
    // Only the principal role registers the restart reader and the update check, and only it gets
    // Xml_Contabilidade below.
    if (papel == Papel::Principal) {
        registraReinicio(*m_nucleo->files, inst.home);
        // The update check, every 900 seconds at most, for the first company of the grid. An executable
        // block ends the program after starting the script that replaces it: SIGTERM lets the tick end.
        m_gatilhoWeb = std::make_unique<GatilhoAtualizacaoWeb>(
            *m_nucleo->nfe,
            [p = m_principal.get()] { return p->Relogio ? p->Relogio() : std::chrono::system_clock::now(); },
            [this, &inst](const std::string& cnpj) {
                update::ProcuraAtualizacoes(m_log, *m_nucleo->nfe, inst, cnpj, [] { ::kill(::getpid(), SIGTERM); });
            });
        // The trigger gets the grid's company query; its clock falls back to the system clock
        // while the window has no Relogio set.
        m_principal->Atualizacao_web = [this] { (*m_gatilhoWeb)(m_principal->qryEmp2()); };
    }
    // The re-initialisation of the cycle configures the engine and checks the service status.
    auto& ganchos = m_principal->motor;
    // The window's hooks reach the main core's engine through a captured raw pointer, so every
    // call through them relies on m_nucleo still being alive.
    ganchos.LerConfiguracao = [motor = m_nucleo->motor.get()](const std::string& cnpj,
                                                      const std::string& pastaComunicacao,
                                                      const std::filesystem::path& pastaBaseModelo,
                                                      const std::filesystem::path& pastaMes) {
        motor->LerConfiguracao(cnpj, pastaComunicacao, pastaBaseModelo, pastaMes);
    };
    ganchos.StatusdoServico = [motor = m_nucleo->motor.get()](const std::string& tipo) {
        return motor->StatusdoServico(tipo);
    };
    ganchos.MensagemStatus = [motor = m_nucleo->motor.get()] { return motor->MensagemStatus(); };
    m_contabilidade = std::make_unique<EnvioContabilidade>(log, *m_nucleo->nfe, inst, m_tempos);
    m_contabilidade->Relogio = [principal = m_principal.get()] { return principal->Relogio(); };
    if (papel == Papel::Principal)
        m_principal->Xml_Contabilidade = [c = m_contabilidade.get()] { return c->Xml_Contabilidade(); };
    // The roles that read the queue hear of its new rows from the database at once.
    const std::string papelTexto = descricao(papel).stringPapel;
    // Only roles whose description contains "Nota" or "Nfce" listen for queue rows; a failure to
    // listen is only logged.
    if (ContemTexto("Nota", papelTexto) || ContemTexto("Nfce", papelTexto)) {
        try {
            m_principal->OuvirFila(data::ParametrosConexao(m_nucleo->nfe->NomeBanco(), inst));
        } catch (const std::exception& e) {
            m_log.warning("ciclo", std::string("pedidos novos da fila sem aviso do banco (") + e.what() +
                                       "); a fila é lida a cada tick");
        }
    }
    // Set before Iniciar starts the window, so the settings are in place from the start.
    m_principal->Trabalhadores = leTrabalhadores(inst.settings, log);
    m_principal->EmpresasProprias = leEmpresasProprias(inst.settings, log);
    m_principal->ValidadeArrendamento = leValidadeArrendamento(inst.settings, log);
    // Each call builds a fresh core for a worker; inst is captured by reference, so the
    // Installation must outlive the window.
    m_principal->FabricaNucleo = [this, &inst, papel] { return nucleoTrabalhador(inst, papel); };
    m_principal->Iniciar();
}

Aplicacao::~Aplicacao() {
    // The workers use the program's settings and log: they end first.
    if (m_principal) m_principal->EncerraTrabalhadores();
}

TdtmGerencia& Aplicacao::gerencia() { return *m_nucleo->gerencia; }
TdtmNFE_grd& Aplicacao::nfe() { return *m_nucleo->nfe; }
TfrmFiles& Aplicacao::files() { return *m_nucleo->files; }
TFrmNfe_Nfce_Motor40& Aplicacao::motor() { return *m_nucleo->motor; }

// A worker core is built on the same settings and given the main core's role string, web service
// base and clock. In the principal role the restart reader is registered on it too, so a worker
// may handle a restart request.
std::unique_ptr<NucleoEmissor> Aplicacao::nucleoTrabalhador(platform::Installation& inst, Papel papel) {
    auto n = MontaNucleo(m_log, inst, m_tempos, papel);
    n->files->StringPapel = m_nucleo->files->StringPapel;
    n->motor->BaseWebServices = m_nucleo->motor->BaseWebServices;
    n->motor->Agora = m_nucleo->motor->Agora;
    if (papel == Papel::Principal) registraReinicio(*n->files, inst.home);
    // What the front end asks of the engine (the preview of a DANFE) is asked of the program's own.
    n->motor->AoVisualizar = [principal = m_nucleo->motor.get()](const std::filesystem::path& pdf) {
        if (principal->AoVisualizar) principal->AoVisualizar(pdf);
    };
    return n;
}

void Aplicacao::registraReinicio(TfrmFiles& files, const std::filesystem::path& pastaPrograma) {
    files.leitores.registrar(Leitor::Restart_Emissor, [this, &files, pastaPrograma](const Pedido& p) {
        // The request is archived before anything stops: one left in req would be handed back to the
        // exchange folder by the restarted family and restart it again, for ever.
        if (!files.Nome_dos_arquivos("COPIAR_REQ", "", p.arquivo, "", 0, 0)) {
            std::error_code ec;
            std::filesystem::remove(FilhoSemCaixa(files.PastaBaseModelo, "req") / p.arquivo, ec);
            if (ec)
                throw std::runtime_error("pedido de reinício " + p.arquivo +
                                         " não saiu de req: " + ec.message());
        }
        const auto troca = files.PastaComunicacaoLocal();
        // An empty local exchange path means no mapped drive, and the restart needs one, so the
        // request fails before any program is stopped.
        if (troca.empty())
            throw std::runtime_error("pedido de reinício " + p.arquivo +
                                     ": pasta de troca sem unidade mapeada");
        Restart_Emissor(pastaPrograma, troca, m_tempos, m_log);
    });
}

} // namespace kestrova
