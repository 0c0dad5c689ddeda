#pragma once
// The main window's work without the window: the activity list, the re-initialisation flag, the
// polling timer and its tick (queue rows and request files of every enabled company, handed to the
// readers), the memory timer, and the end of the program. Whoever drives the program fires the two
// timers (the service loop, the desktop's cycle thread, a test calling the handlers); the object and
// everything it holds are used from that one thread.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "infra/log/Conditions.h"
#include "shell/ListaAtividades.h"
#include "shell/Papeis.h"
#include "shell/StatusComponente.h"
#include "shell/Temporizador.h"

namespace kestrova {

namespace platform {
struct Tempos;
}
class TdtmNFE_grd;
class TfrmFiles;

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

/// A company of the polling cycle (enabled companies in the database's order).
struct EmpresaCiclo {
    std::string cnpj_emi;
    std::string path_comunicacao;
};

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

    // --- State ---
    Temporizador TimerLerFile; // the polling timer; disabled until Iniciar
    Temporizador timerMemory;  // the memory timer; enabled from the start
    ListaAtividades tblNotas;  // the activity list
    bool Reinicializar = true; // the next tick reconnects and prepares the company folders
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

    /// Last step of the start-up: sets the role string and the title and arms the polling timer.
    void Iniciar();

    void incluirStatus(const std::string& origem, const std::string& situacao, long long nNota, int nSerie);
    /// Empties the activity list and raises the re-initialisation flag.
    void OpenFile();

    /// One tick of the polling timer. Never throws; the timer is always re-armed at the end.
    void TimerLerFileTimer();
    /// One event of the memory timer. Never throws; the timer is always enabled at the end.
    void timerMemoryTimer();

    /// Dispatches the first entry of the pending file list and returns the rest. Never throws.
    std::string MontaLista_de_processo(const std::string& path, const std::string& lista,
                                       const std::string& cnpj);

    /// The end of the program: ends the sibling roles by executable name (never this process).
    void Encerrar();

    const std::vector<EmpresaGrade>& qryEmp2() const { return m_grade; }
    const std::vector<EmpresaCiclo>& qryEmpresa() const { return m_empresas; }
    Papel papel() const { return m_papel; }

private:
    void reinicializa();
    void perdeuBanco(const std::string& motivo);
    void trabalha();
    /// The company's pending queue rows of one model.
    void lerFila(const EmpresaCiclo& empresa, int modelo);
    /// The NFC-e kept off line, transmitted when SEFAZ answers (at most once per IntervaloContingencia).
    void transmiteContingencia(const EmpresaCiclo& empresa);
    void lerArquivos(const EmpresaCiclo& empresa);
    void carregaEmpresas();
    bool encerrando() const { return Encerrando && Encerrando(); }
    std::chrono::year_month_day hoje() const;
    /// A lasting condition of a request file, seen in this pass over the company's files.
    void condicaoArquivo(const std::string& tipo, const std::string& cnpj, const std::string& path,
                         const std::string& entrada, const std::string& texto);
    void encerraCondicoesArquivos(const std::string& cnpj, const std::string& path);

    log::Log& m_log;
    TdtmNFE_grd& m_nfe;
    TfrmFiles& m_files;
    const platform::Tempos& m_tempos;
    Papel m_papel;
    std::vector<EmpresaCiclo> m_empresas;
    std::vector<EmpresaGrade> m_grade;
    log::Conditions m_condicoes;          // lasting conditions: logged when they start and end
    std::set<std::string> m_vistasNaPassada; // file conditions seen in the current pass
    std::set<std::string> m_retomadas; // companies whose interrupted files were handed back
    std::map<std::string, std::chrono::system_clock::time_point> m_ultimaContingencia; // per company key
};

} // namespace kestrova
