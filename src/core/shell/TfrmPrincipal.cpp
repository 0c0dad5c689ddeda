#include "shell/TfrmPrincipal.h"

#include <algorithm>

#include "data/ArrendamentoEmpresas.h"
#include "data/BancoIndisponivel.h"
#include "data/FilaPedidos.h"
#include "data/OuvinteFila.h"
#include "data/Condicao.h"
#include "data/TdtmNFE_grd.h"
#include "exchange/TfrmFiles.h"
#include "infra/fb/FirebirdError.h"
#include "infra/log/Log.h"
#include "platform/Tempos.h"
#include "platform/VigiaPastas.h"
#include "shell/TrabalhadoresCiclo.h"
#include "util/Cnpj.h"
#include "util/frmfunczvk.h"

namespace kestrova {

namespace {
constexpr const char* kFonte = "ciclo";
constexpr int kModeloNFe = 55;
constexpr int kModeloNFCe = 65;
constexpr int kTicksAteLiberarMemoria = 200;

std::string descreveNumero(long long nNota, int nSerie) {
    if (nNota == 0 && nSerie == 0) return {};
    return " (nota " + std::to_string(nNota) + ", série " + std::to_string(nSerie) + ")";
}
} // namespace

TfrmPrincipal::TfrmPrincipal(log::Log& log, TdtmNFE_grd& nfe, TfrmFiles& files,
                             const platform::Tempos& tempos, Papel papel)
    : TimerLerFile(tempos.PrimeiroTick, false), timerMemory(tempos.PrimeiraMemoria, true), m_log(log),
      m_nfe(nfe), m_files(files), m_tempos(tempos), m_papel(papel), m_condicoes(log, kFonte),
      m_ciclo{log, m_condicoes, {}, {}, {}} {
    Relogio = [] { return std::chrono::system_clock::now(); };
    m_ciclo.incluirStatus = [this](const std::string& origem, const std::string& situacao, long long nNota,
                                   int nSerie) { incluirStatus(origem, situacao, nNota, nSerie); };
    m_ciclo.encerrando = [this] { return encerrando(); };
    m_ciclo.hoje = [this] { return hoje(); };
    OpenFile();
    ContadorTicks = 1;
}

TfrmPrincipal::~TfrmPrincipal() {
    // Their threads stop before the rest of the object goes.
    m_ouvinte.reset();
    m_vigia.reset();
    EncerraTrabalhadores();
}

void TfrmPrincipal::DefineDespertar(std::function<void()> despertar) {
    std::lock_guard lock(m_mutexDespertar);
    m_despertar = std::move(despertar);
}

void TfrmPrincipal::Desperta() {
    // Called under the lock, so that a driver that takes its wake back is never called afterwards.
    std::lock_guard lock(m_mutexDespertar);
    if (m_despertar) m_despertar();
}

void TfrmPrincipal::OuvirFila(fb::ConnectParams params) {
    m_paramsOuvinte = std::move(params);
}

void TfrmPrincipal::EncerraTrabalhadores() {
    if (m_trabalhadores) m_trabalhadores->encerrar();
    liberaArrendamentos();
}

bool TfrmPrincipal::atendeEmpresa(const std::string& chaveCnpj) const {
    return !m_arrendadas || m_arrendadas->count(chaveCnpj) > 0;
}

void TfrmPrincipal::atualizaArrendamentos() {
    if (!m_arrendamento) return;
    const auto agora = std::chrono::steady_clock::now();
    if (m_renovou && agora - m_ultimaRenovacao < ValidadeArrendamento / 3) return;
    m_ultimaRenovacao = agora;
    m_renovou = true;
    std::vector<std::string> proprias, outras;
    for (const auto& empresa : m_empresas) {
        const std::string chave = ChaveCnpj(empresa.cnpj_emi);
        const bool propria = EmpresasProprias.empty() ||
                             std::find(EmpresasProprias.begin(), EmpresasProprias.end(), chave) !=
                                 EmpresasProprias.end();
        (propria ? proprias : outras).push_back(chave);
    }
    try {
        const auto novas = m_arrendamento->renova(proprias, outras);
        m_renovacaoValida = agora;
        m_condicoes.end("arrendamento", "arrendamento das empresas renovado de novo");
        const std::set<std::string> antes = m_arrendadas.value_or(std::set<std::string>{});
        for (const auto& chave : novas)
            if (!antes.count(chave)) m_log.info(kFonte, "empresa " + chave + " atendida por este processo");
        if (m_arrendadas)
            for (const auto& chave : antes)
                if (!novas.count(chave))
                    m_log.warning(kFonte, "empresa " + chave +
                                              " não é mais atendida por este processo (arrendamento com outro)");
        m_arrendadas = novas;
    } catch (const fb::FirebirdError& e) {
        if (e.reconnect()) throw;
        if (!m_arrendadas && (e.sqlcode() == -204 || e.sqlcode() == -206)) {
            // A database not upgraded yet has no table of leases: the process serves every enabled
            // company, as a single process always did.
            m_condicoes.start("arrendamento", log::Level::Warning,
                              std::string("arrendamento das empresas indisponível (") + e.what() +
                                  "); este processo atende todas as empresas habilitadas; atualize o banco "
                                  "(kestrova db atualiza) antes de iniciar outro processo sobre ele");
            return;
        }
        m_condicoes.start("arrendamento", log::Level::Error,
                          std::string("arrendamento das empresas não renovado: ") + e.what());
        // Leases not renewed for a whole validity may already be another process's.
        if (m_arrendadas && agora - m_renovacaoValida >= ValidadeArrendamento) m_arrendadas->clear();
    }
}

void TfrmPrincipal::liberaArrendamentos() {
    if (!m_arrendamento || !m_arrendadas || m_arrendadas->empty()) return;
    try {
        m_arrendamento->libera();
        m_log.info(kFonte, "arrendamento das empresas devolvido");
    } catch (const std::exception& e) {
        m_log.warning(kFonte, std::string("arrendamento das empresas não devolvido (vence sozinho): ") + e.what());
    }
    m_arrendadas = std::set<std::string>{};
}

void TfrmPrincipal::AguardaTrabalhadores() {
    if (m_trabalhadores) m_trabalhadores->aguardarOcioso();
}

void TfrmPrincipal::Iniciar() {
    TimerLerFile.setEnabled(false);
    m_files.StringPapel = descricao(m_papel).stringPapel;
    Titulo = descricao(m_papel).titulo;
    if (!m_arrendamento)
        m_arrendamento = std::make_unique<data::ArrendamentoEmpresas>(
            m_nfe, data::ArrendamentoEmpresas::DonoDaInstalacao(m_files.PastaPrograma.string()),
            descricao(m_papel).nome, std::max(ValidadeArrendamento, std::chrono::seconds(3)));
    if (Trabalhadores > 1 && FabricaNucleo && !m_trabalhadores)
        m_trabalhadores = std::make_unique<TrabalhadoresCiclo>(
            Trabalhadores, FabricaNucleo, m_ciclo, [this](const std::string& motivo) {
                std::lock_guard lock(m_mutexPerda);
                m_perdaTrabalhador = motivo;
            });
    TimerLerFile.setEnabled(true);
    m_log.info(kFonte, Titulo + " iniciado; papel \"" + m_files.StringPapel + "\", pasta do programa " +
                           m_files.PastaPrograma.string() + "; " +
                           (m_trabalhadores ? std::to_string(m_trabalhadores->quantidade()) +
                                                  " empresas atendidas ao mesmo tempo"
                                            : std::string("empresas atendidas uma de cada vez")));
}

void TfrmPrincipal::OpenFile() {
    {
        std::lock_guard lock(m_mutexAtividades);
        tblNotas.recriar();
    }
    Reinicializar = true;
}

void TfrmPrincipal::incluirStatus(const std::string& origem, const std::string& situacao, long long nNota,
                                  int nSerie) {
    {
        std::lock_guard lock(m_mutexAtividades);
        // A full list is recreated; the re-initialisation it also asks for is the tick's to do.
        if (tblNotas.tamanho() > ListaAtividades::kLimite) {
            tblNotas.recriar();
            Reinicializar = true;
        }
        tblNotas.incluir(origem, situacao, nNota, nSerie, Relogio());
    }
    m_log.info("atividade", origem + ": " + situacao + descreveNumero(nNota, nSerie));
}

std::chrono::year_month_day TfrmPrincipal::hoje() const {
    return DataHora::de(Relogio()).data();
}

void TfrmPrincipal::TimerLerFileTimer() {
    if (!m_files.Pronto) return;
    try {
        if (HabilitaBotaoTestes) HabilitaBotaoTestes();
    } catch (const std::exception& e) {
        m_log.warning(kFonte, std::string("botão do painel de testes: ") + e.what());
    }
    TimerLerFile.setEnabled(false);
    try {
        if (Reinicializar) reinicializa();
        if (!Reinicializar) trabalha();
        if (++ContadorTicks >= kTicksAteLiberarMemoria) {
            LiberaMemoria();
            ContadorTicks = 1;
        }
    } catch (const std::exception& e) {
        m_log.error(kFonte, std::string("tick interrompido: ") + e.what());
    } catch (...) {
        m_log.error(kFonte, "tick interrompido por um erro desconhecido");
    }
    TimerLerFile.setInterval(m_tempos.IntervaloTick);
    TimerLerFile.setEnabled(true);
}

std::vector<EmpresaGrade> LeGradeEmpresas(TdtmNFE_grd& nfe) {
    std::vector<EmpresaGrade> grade;
    for (auto q = nfe.Seleciona("CONFIGNFE", data::Condicao::Igual("cnpj_ativo", "T"), "nom_emi"); !q.Fim();
         q.Proximo()) {
        EmpresaGrade linha{q.Texto("NOM_EMI"), q.Texto("FAN_EMI"), q.Texto("CNPJ_EMI"), std::nullopt};
        if (!q.Nulo("NRO_COPIAS2")) linha.NRO_COPIAS2 = q.Inteiro("NRO_COPIAS2");
        grade.push_back(std::move(linha));
    }
    return grade;
}

void TfrmPrincipal::carregaEmpresas() {
    std::vector<EmpresaCiclo> empresas;
    for (auto q = m_nfe.Seleciona("CONFIGNFE", data::Condicao::Igual("cnpj_ativo", "T")); !q.Fim(); q.Proximo())
        empresas.push_back({q.Texto("CNPJ_EMI"), q.Texto("PATH_COMUNICACAO")});
    auto grade = LeGradeEmpresas(m_nfe);
    m_chaves.clear();
    for (const auto& empresa : empresas)
        m_chaves.insert(ChaveCnpj(empresa.cnpj_emi));
    m_empresas = std::move(empresas);
    m_grade = std::move(grade);
    if (AoAtualizarEmpresas) AoAtualizarEmpresas();
}

void TfrmPrincipal::reinicializa() {
    m_nfe.dtmConectBanco(false);
    // The listener's attachment goes too (it would keep a server's database open): it starts again once
    // the module is connected.
    m_ouvinte.reset();
    if (!m_nfe.dtmConectBanco(true)) {
        // The module has said why; without a database there is nothing to do until the next tick.
        m_condicoes.start("banco", log::Level::Warning,
                          "banco NF-e indisponível; nova tentativa a cada tick até conectar");
        return;
    }
    m_condicoes.end("banco", "banco NF-e disponível de novo");
    carregaEmpresas();
    m_revigiar = true;
    m_proximaPassada = {};
    if (m_paramsOuvinte && !m_ouvinte)
        m_ouvinte = std::make_unique<data::OuvinteFila>(m_log, *m_paramsOuvinte, [this] { Desperta(); });
    const auto data = hoje();
    for (const auto& empresa : m_empresas) {
        try {
            m_files.Pasta_dos_arquivos(empresa.cnpj_emi, kModeloNFCe, data);
            m_files.Pasta_dos_arquivos(empresa.cnpj_emi, kModeloNFe, data);
        } catch (const std::exception& e) {
            m_log.error(kFonte, "pastas da empresa " + empresa.cnpj_emi + " não preparadas: " + e.what());
        }
    }
    Reinicializar = false;
    m_log.info(kFonte,
               "banco NF-e conectado; " + std::to_string(m_empresas.size()) + " empresa(s) habilitada(s)");
    if (m_empresas.empty() || !motor.LerConfiguracao) return;
    try {
        // The engine is configured for the first company, with that company's own folders.
        const auto& primeira = m_empresas.front();
        m_files.Pasta_dos_arquivos(primeira.cnpj_emi, kModeloNFe, data);
        motor.LerConfiguracao(ChaveCnpj(primeira.cnpj_emi), m_files.PastaComunicacao, m_files.PastaBaseModelo,
                              m_files.PastaMes);
        std::string situacao = "não consultado";
        if (motor.StatusdoServico) {
            const bool emOperacao = motor.StatusdoServico("NFE");
            const std::string mensagem = motor.MensagemStatus ? motor.MensagemStatus() : std::string();
            situacao = emOperacao ? "em operação" : "fora de operação";
            if (!mensagem.empty()) situacao += " (" + mensagem + ")";
        }
        m_log.info(kFonte, "motor fiscal configurado para a empresa " + primeira.cnpj_emi +
                               "; status do serviço NFE: " + situacao);
    } catch (const std::exception& e) {
        m_log.error(kFonte, std::string("configuração do motor fiscal: ") + e.what());
    }
}

TrabalhoEmpresa TfrmPrincipal::trabalhoDe(const EmpresaCiclo& empresa) {
    TrabalhoEmpresa t{empresa, false, false};
    // Once per run and company, before anything new is taken: whatever the previous run left half-way
    // goes back where it is picked up again.
    t.retomar = m_retomadas.insert(ChaveCnpj(empresa.cnpj_emi)).second;
    if (ContemTexto("Nfce", m_files.StringPapel)) {
        // SEFAZ away means a time-out per attempt: the backlog is tried again only after a pause.
        const auto agora = Relogio();
        auto& ultima = m_ultimaContingencia[ChaveCnpj(empresa.cnpj_emi)];
        if (ultima.time_since_epoch().count() == 0 || agora - ultima >= IntervaloContingencia) {
            ultima = agora;
            t.contingencia = true;
        }
    }
    return t;
}

void TfrmPrincipal::vigiaPastas() {
    if (!m_vigia) m_vigia = std::make_unique<platform::VigiaPastas>(m_log, [this] { Desperta(); });
    if (!m_revigiar && m_vigia->naoVigiadas().empty()) return;
    std::set<std::filesystem::path> pastas;
    m_entradas.clear();
    for (const auto& empresa : m_empresas) {
        m_files.DefinePastaComunicacao(empresa.path_comunicacao);
        const auto entrada = m_files.PastaEntrada();
        if (entrada.empty()) continue;
        // Made here when missing, so it is watched from the start (the listing would make it anyway).
        std::error_code ec;
        std::filesystem::create_directory(entrada, ec);
        m_entradas[ChaveCnpj(empresa.cnpj_emi)] = entrada;
        pastas.insert(entrada);
    }
    m_vigia->vigiar(pastas);
    m_revigiar = false;
}

void TfrmPrincipal::trabalha() {
    {
        std::lock_guard lock(m_mutexPerda);
        if (m_perdaTrabalhador) {
            const std::string motivo = *m_perdaTrabalhador;
            m_perdaTrabalhador.reset();
            perdeuBanco(motivo);
            return;
        }
    }
    try {
        atualizaArrendamentos();
    } catch (const std::exception& e) {
        perdeuBanco(e.what());
        return;
    }
    // Each role reads the queue rows of its own model only, so no row is taken by two roles.
    const bool leFila = ContemTexto("Nota", m_files.StringPapel);
    const bool leFilaNFCe = ContemTexto("Nfce", m_files.StringPapel);

    // The folders to list: every one on a full pass (on every tick when PassadaCompleta is 0); otherwise
    // those the watcher marked, those it cannot watch, and those where work was left.
    const auto agora = std::chrono::steady_clock::now();
    const bool vigia = m_tempos.PassadaCompleta.count() > 0;
    const bool passadaCompleta = !vigia || agora >= m_proximaPassada;
    std::set<std::filesystem::path> listar;
    if (vigia) {
        if (passadaCompleta) {
            m_proximaPassada = agora + m_tempos.PassadaCompleta;
            vigiaPastas();
        }
        // Taken before the listing: a file arriving during it marks its folder for the next tick.
        listar = m_vigia->tomaMarcadas();
        for (const auto& pasta : m_vigia->naoVigiadas())
            listar.insert(pasta);
        listar.insert(m_marcasAdiadas.begin(), m_marcasAdiadas.end());
    }
    m_marcasAdiadas.clear();
    const auto listaPasta = [&](const EmpresaCiclo& empresa, const std::string& chave) {
        if (AtendimentoEmpresa::ArquivosParados(m_condicoes, empresa)) return true;
        const auto it = m_entradas.find(chave);
        if (it == m_entradas.end()) return true;
        if (!passadaCompleta && listar.count(it->second) == 0) return false;
        // An empty folder needs no turn: the idle tick builds no worker's core for it.
        std::error_code ec;
        return !std::filesystem::is_empty(it->second, ec) || ec;
    };

    // The queue: one query for every company and model; when it fails, every company's queue is read.
    std::optional<std::map<int, std::set<std::string>>> pendentes;
    if (leFila || leFilaNFCe) {
        std::vector<int> modelos;
        if (leFila) modelos.push_back(kModeloNFe);
        if (leFilaNFCe) modelos.push_back(kModeloNFCe);
        try {
            pendentes = data::EmpresasComPedidos(m_nfe, m_chaves, modelos);
            m_condicoes.end("pendentes", "fila Notas_txt consultada de novo para todas as empresas");
        } catch (const data::BancoIndisponivel& e) {
            perdeuBanco(e.what());
            return;
        } catch (const std::exception& e) {
            if (const auto* fb = dynamic_cast<const fb::FirebirdError*>(&e); fb && fb->reconnect()) {
                perdeuBanco(e.what());
                return;
            }
            m_condicoes.start("pendentes", log::Level::Error,
                              std::string("fila Notas_txt não consultada para todas as empresas (") + e.what() +
                                  "); a fila de cada empresa é lida");
        }
    }
    const auto temPedidos = [&](const std::string& chave, int modelo) {
        if (!pendentes) return true;
        const auto it = pendentes->find(modelo);
        return it != pendentes->end() && it->second.count(chave) > 0;
    };

    // A tick cut short by the end of the program may have left folders unlisted: the next run (or the next
    // tick, when the end was called off) lists them all.
    struct PassadaSeEncerrar {
        TfrmPrincipal& p;
        ~PassadaSeEncerrar() {
            if (p.encerrando()) p.m_proximaPassada = {};
        }
    } passadaSeEncerrar{*this};
    for (const auto& empresa : m_empresas) {
        if (encerrando()) return;
        const std::string chave = ChaveCnpj(empresa.cnpj_emi);
        if (!atendeEmpresa(chave)) {
            // Served by another process: what this one left half-way for the company (a run killed before
            // the other took it over) goes back to the exchange folder, where the other finds it.
            if (m_retomadas.insert(chave).second) {
                try {
                    m_files.RetomaInterrompidos(empresa.path_comunicacao, empresa.cnpj_emi);
                } catch (const std::exception& e) {
                    m_retomadas.erase(chave);
                    m_log.error(kFonte, "pedidos interrompidos da empresa " + empresa.cnpj_emi + ": " + e.what());
                }
            }
            continue;
        }
        // A company still being served keeps its turn; the next tick looks at it again (its queue rows are
        // found again by the query, its folder's marks are kept).
        if (m_trabalhadores && m_trabalhadores->ocupada(chave)) {
            if (const auto it = m_entradas.find(chave); it != m_entradas.end() && listar.count(it->second))
                m_marcasAdiadas.insert(it->second);
            continue;
        }
        const bool filaNFe = leFila && temPedidos(chave, kModeloNFe);
        const bool filaNFCe = leFilaNFCe && temPedidos(chave, kModeloNFCe);
        const bool arquivos = listaPasta(empresa, chave);
        TrabalhoEmpresa t = trabalhoDe(empresa);
        t.filaNFe = filaNFe;
        t.filaNFCe = filaNFCe;
        t.arquivos = arquivos;
        // Nothing to do: no turn (the idle tick costs one query and the watcher's marks).
        if (!filaNFe && !filaNFCe && !arquivos && !t.retomar && !t.contingencia) continue;
        if (m_trabalhadores) {
            m_trabalhadores->entregar(std::move(t));
            continue;
        }
        AtendimentoEmpresa atendimento(m_ciclo, m_nfe, m_files);
        std::string motivo;
        if (!atendimento.atende(t, motivo)) {
            perdeuBanco(motivo);
            return;
        }
    }
}

void TfrmPrincipal::perdeuBanco(const std::string& motivo) {
    // The next tick reconnects; nothing more can be read now. A request file taken before the loss is
    // still in the base folder's req and goes back to the exchange folder after the reconnection.
    m_log.error(kFonte, "conexão com o banco NF-e perdida (" + motivo +
                            "); o pedido em curso fica pendente e é lido de novo depois da reconexão");
    Reinicializar = true;
    m_retomadas.clear();
}

void TfrmPrincipal::timerMemoryTimer() {
    timerMemory.setInterval(m_tempos.IntervaloMemoria);
    LiberaMemoria();
    timerMemory.setEnabled(false);
    try {
        if (ehSupervisor(Titulo)) {
            const bool fez = Xml_Contabilidade ? Xml_Contabilidade() : false;
            if (!fez && Atualizacao_web) Atualizacao_web();
        }
    } catch (const std::exception& e) {
        m_log.error(kFonte, std::string("verificação periódica do supervisor: ") + e.what());
    } catch (...) {
        m_log.error(kFonte, "verificação periódica do supervisor: erro desconhecido");
    }
    timerMemory.setEnabled(true);
}

void TfrmPrincipal::Encerrar() {
    for (const auto& executavel : executaveisIrmaos(m_papel)) {
        try {
            if (EncerraProcesso(executavel)) m_log.info(kFonte, "programa " + executavel + " encerrado");
        } catch (const std::exception& e) {
            m_log.warning(kFonte, "ao encerrar " + executavel + ": " + e.what());
        }
    }
}

} // namespace kestrova
