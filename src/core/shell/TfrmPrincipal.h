#pragma once
// The main window's work without the window: the activity list, the re-initialisation flag, the
// polling timer and its tick (queue rows and request files of every enabled company, handed to the
// readers), the memory timer, and the end of the program. Whoever drives the program fires the two
// timers (the service loop, the desktop's cycle thread, a test calling the handlers) from one thread.
// With one worker (Trabalhadores = 1) the tick serves the companies itself, one after the other; with
// more, it hands each company with work to the cycle's workers and returns, and the companies are served
// side by side. The activity list and its callback are then also used from the workers' threads,
// always under the list's lock.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "infra/fb/Connection.h"
#include "infra/log/Conditions.h"
#include "shell/AtendimentoEmpresa.h"
#include "shell/ListaAtividades.h"
#include "shell/Papeis.h"
#include "shell/StatusComponente.h"
#include "shell/Temporizador.h"

namespace kestrova {

namespace platform {
struct Tempos;
class VigiaPastas;
} // namespace platform
class TdtmNFE_grd;
class TfrmFiles;
class TrabalhadoresCiclo;
struct NucleoEmissor;
namespace data {
class ArrendamentoEmpresas;
class OuvinteFila;
} // namespace data

/// A row of the company grid (enabled companies ordered by name).
struct EmpresaGrade {
    std::string NOM_EMI;
    std::string FAN_EMI;
    std::string CNPJ_EMI;
    std::optional<long long> NRO_COPIAS2;
    /// NRO_COPIAS2 = 100 marks a company working in homologation.
    bool homologacao() const { return NRO_COPIAS2 && *NRO_COPIAS2 == 100; }
};

/// The company grid read from the database: enabled companies ordered by name.
std::vector<EmpresaGrade> LeGradeEmpresas(TdtmNFE_grd& nfe);

/// Operations of the fiscal engine that the cycle calls at a re-initialisation; set by whoever
/// assembles the program (Aplicacao), unset in a cycle without an engine.
struct GanchosMotor {
    std::function<void(const std::string& cnpj, const std::string& pastaComunicacao,
                       const std::filesystem::path& pastaBaseModelo, const std::filesystem::path& pastaMes)>
        LerConfiguracao;
    /// True when SEFAZ answers that the service is in operation.
    std::function<bool(const std::string& tipo)> StatusdoServico;
    /// The last status message of the engine, for the log line of the re-initialisation.
    std::function<std::string()> MensagemStatus;
};

class TfrmPrincipal {
public:
    TfrmPrincipal(log::Log& log, TdtmNFE_grd& nfe, TfrmFiles& files, const platform::Tempos& tempos,
                  Papel papel);
    /// Waits for the workers' turns in progress.
    ~TfrmPrincipal();

    // --- State ---
    Temporizador TimerLerFile; // the polling timer; disabled until Iniciar
    Temporizador timerMemory;  // the memory timer; enabled from the start
    ListaAtividades tblNotas;  // the activity list
    std::atomic<bool> Reinicializar = true; // the next tick reconnects and prepares the company folders
    int ContadorTicks = 1;
    std::string Titulo; // application title of the role

    // --- Connections to the front end and to later parts ---
    std::function<std::chrono::system_clock::time_point()> Relogio; // now, by default
    /// True once the program is ending: a tick in progress stops before its next request, which stays
    /// where it is (queue row, exchange folder) for the next run.
    std::function<bool()> Encerrando;
    std::function<void()> AoAtualizarEmpresas; // the company grid was re-read
    std::function<void()> HabilitaBotaoTestes; // start of every tick
    /// The fiscal component's status changed: the front end shows or hides its status pop-up.
    std::function<void(StatusComponente)> AoMudarStatusComponente;
    GanchosMotor motor;
    /// Pause between two attempts to transmit a company's NFC-e kept off line: with SEFAZ away each
    /// attempt costs a time-out. Tests set it to zero.
    std::chrono::milliseconds IntervaloContingencia{30000};
    /// Supervisor only: the accountant delivery check, true when it did something; then the web
    /// update check runs only when the delivery did nothing.
    std::function<bool()> Xml_Contabilidade;
    std::function<void()> Atualizacao_web;

    /// How many companies are served side by side; 1 serves them one after the other on the tick's own
    /// thread, with the program's own modules. Read by Iniciar.
    int Trabalhadores = 1;
    /// Builds a core for a worker (Trabalhadores > 1): its own connections, exchange and engine.
    std::function<std::unique_ptr<NucleoEmissor>()> FabricaNucleo;
    /// This process's own companies (company keys); empty: every enabled company. The others are served
    /// only when the process that served them stopped renewing their lease. Read by Iniciar.
    std::vector<std::string> EmpresasProprias;
    /// How long a company's lease lasts without renewal; renewed every third of it. Read by Iniciar.
    std::chrono::seconds ValidadeArrendamento{60};

    /// Last step of the start-up: sets the role string and the title, starts the workers and arms the
    /// polling timer.
    void Iniciar();
    /// Stops handing out companies and waits for the workers' turns in progress (which stop before their
    /// next request once Encerrando says so). Called by the front ends when their loop ends; idempotent.
    void EncerraTrabalhadores();
    /// Blocks until every company handed to the workers has been served (tests, benchmarks).
    void AguardaTrabalhadores();

    /// Thread-safe. How to wake the polling timer, given by whoever drives it (none: the timer alone).
    /// Returns once no call of the previous one is running.
    void DefineDespertar(std::function<void()> despertar);
    /// Thread-safe: a request arrived (queue event, file in a watched folder).
    void Desperta();
    /// The queue's database event is heard from the first connected tick on (roles that read the queue).
    void OuvirFila(fb::ConnectParams params);
    /// The cycle's workers; null when the tick serves the companies itself.
    TrabalhadoresCiclo* trabalhadores() { return m_trabalhadores.get(); }

    void incluirStatus(const std::string& origem, const std::string& situacao, long long nNota, int nSerie);
    /// Empties the activity list and raises the re-initialisation flag.
    void OpenFile();

    /// One tick of the polling timer. Never throws; the timer is always re-armed at the end.
    void TimerLerFileTimer();
    /// One event of the memory timer. Never throws; the timer is always enabled at the end.
    void timerMemoryTimer();

    /// The end of the program: ends the sibling roles by executable name (never this process).
    void Encerrar();

    const std::vector<EmpresaGrade>& qryEmp2() const { return m_grade; }
    const std::vector<EmpresaCiclo>& qryEmpresa() const { return m_empresas; }
    Papel papel() const { return m_papel; }

private:
    void reinicializa();
    void perdeuBanco(const std::string& motivo);
    void trabalha();
    /// The company's turn: what it is asked to do this tick.
    TrabalhoEmpresa trabalhoDe(const EmpresaCiclo& empresa);
    /// Points the watcher at the companies' request folders after a re-initialisation, and tries again
    /// those it could not watch.
    void vigiaPastas();
    void carregaEmpresas();
    /// Renews the leases (every third of their validity) and takes the free ones.
    void atualizaArrendamentos();
    bool atendeEmpresa(const std::string& chaveCnpj) const;
    /// Gives this process's leases back (a clean end). Never throws.
    void liberaArrendamentos();
    bool encerrando() const { return Encerrando && Encerrando(); }
    std::chrono::year_month_day hoje() const;

    log::Log& m_log;
    TdtmNFE_grd& m_nfe;
    TfrmFiles& m_files;
    const platform::Tempos& m_tempos;
    Papel m_papel;
    std::vector<EmpresaCiclo> m_empresas;
    std::vector<EmpresaGrade> m_grade;
    log::Conditions m_condicoes; // lasting conditions: logged when they start and end
    std::set<std::string> m_retomadas; // companies whose interrupted files were handed back
    std::map<std::string, std::chrono::system_clock::time_point> m_ultimaContingencia; // per company key
    std::mutex m_mutexAtividades; // the activity list and its callback
    ContextoCiclo m_ciclo;
    std::unique_ptr<TrabalhadoresCiclo> m_trabalhadores;
    std::mutex m_mutexPerda; // a worker lost the database: the next tick reconnects
    std::optional<std::string> m_perdaTrabalhador;
    std::unique_ptr<data::ArrendamentoEmpresas> m_arrendamento;
    std::optional<std::set<std::string>> m_arrendadas; // nullopt: every enabled company
    std::chrono::steady_clock::time_point m_ultimaRenovacao{}, m_renovacaoValida{};
    bool m_renovou = false;

    // Instant pick-up. Declared last: the listener and the watcher, whose threads call Desperta, go first.
    std::mutex m_mutexDespertar;
    std::function<void()> m_despertar; // guarded by m_mutexDespertar
    std::optional<fb::ConnectParams> m_paramsOuvinte;
    std::set<std::string> m_chaves;                          // keys of the enabled companies
    std::map<std::string, std::filesystem::path> m_entradas; // company key -> request folder watched
    std::set<std::filesystem::path> m_marcasAdiadas; // marked while their company was being served
    std::chrono::steady_clock::time_point m_proximaPassada{}; // next listing of every folder
    bool m_revigiar = true;
    std::unique_ptr<platform::VigiaPastas> m_vigia;
    std::unique_ptr<data::OuvinteFila> m_ouvinte;
};

} // namespace kestrova
