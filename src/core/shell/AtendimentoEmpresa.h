#pragma once
// One company's turn in the polling cycle: its pending queue rows of the role's models, then the request
// files of its exchange folder, then (NFC-e role) the NFC-e kept off line. Runs on the thread that owns
// the database module and the exchange it is given; what the cycle shares between its workers (the
// activity list, the lasting conditions, the end of the program) comes in ContextoCiclo.
#include <chrono>
#include <functional>
#include <set>
#include <string>

namespace kestrova {

namespace log {
class Conditions;
class Log;
}
class TdtmNFE_grd;
class TfrmFiles;

/// A company of the polling cycle (enabled companies in the database's order).
struct EmpresaCiclo {
    std::string cnpj_emi;
    std::string path_comunicacao;
};

/// What a company's turn is asked to do.
struct TrabalhoEmpresa {
    EmpresaCiclo empresa;
    /// First turn of this run (or after the database came back): whatever an earlier run left half-way
    /// goes back where it is picked up again, before anything new is taken.
    bool retomar = false;
    /// NFC-e role: transmit the NFC-e kept off line (the cycle spaces the attempts).
    bool contingencia = false;
    /// Read the queue rows of the model (the role's models only); the cycle asks only for the companies
    /// its one query found with pending rows.
    bool filaNFe = true;
    bool filaNFCe = true;
    /// List the exchange folder (the watcher saw something there, a full pass, or work was left there).
    bool arquivos = true;
};

/// What the cycle shares with whoever serves a company. Every member is safe to call from any worker.
struct ContextoCiclo {
    log::Log& log;
    log::Conditions& condicoes;
    std::function<void(const std::string& origem, const std::string& situacao, long long nNota, int nSerie)>
        incluirStatus;
    /// True once the program is ending: a turn stops before its next request, which stays where it is
    /// (queue row, exchange folder) for the next run.
    std::function<bool()> encerrando;
    std::function<std::chrono::year_month_day()> hoje;
};

class AtendimentoEmpresa {
public:
    AtendimentoEmpresa(ContextoCiclo& ciclo, TdtmNFE_grd& nfe, TfrmFiles& files)
        : m_ciclo(ciclo), m_nfe(nfe), m_files(files) {}

    /// Never throws. False when the connection to the NF-e database was lost (`motivo` says why): the
    /// request in progress stays pending and is read again after the reconnection.
    bool atende(const TrabalhoEmpresa& trabalho, std::string& motivo);

    /// Whether files were left in the company's exchange folder that the turn could not take (rejected,
    /// without a reader, not moved): the folder is listed again at the next tick, so that their lasting
    /// conditions end as soon as they are gone.
    static bool ArquivosParados(const log::Conditions& condicoes, const EmpresaCiclo& empresa);

    /// Dispatches the first entry of the pending file list and returns the rest. Throws only
    /// data::BancoIndisponivel.
    std::string MontaLista_de_processo(const std::string& path, const std::string& lista,
                                       const std::string& cnpj);

private:
    /// The company's pending queue rows of one model.
    void lerFila(const EmpresaCiclo& empresa, int modelo);
    void lerArquivos(const TrabalhoEmpresa& trabalho);
    void transmiteContingencia(const EmpresaCiclo& empresa);
    /// A lasting condition of a request file, seen in this pass over the company's files.
    void condicaoArquivo(const std::string& tipo, const std::string& cnpj, const std::string& path,
                         const std::string& entrada, const std::string& texto);
    void encerraCondicoesArquivos(const std::string& cnpj, const std::string& path);
    bool encerrando() const { return m_ciclo.encerrando && m_ciclo.encerrando(); }

    ContextoCiclo& m_ciclo;
    TdtmNFE_grd& m_nfe;
    TfrmFiles& m_files;
    std::set<std::string> m_vistasNaPassada; // file conditions seen in the current pass
};

} // namespace kestrova
