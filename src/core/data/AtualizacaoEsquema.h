#pragma once
// The numbered schema steps of the NF-e database and the runner that brings a database to the current
// level. The level lives in the generator Controla_Atualizacao_NFE_40; each step runs once per
// database, in its own transaction, and raises the level to its number only after its work is
// committed. Runners of the same database (the desktop, the service, the CLI, another machine of the
// installation) take turns: each holds a row lock of TRAVA_ATUALIZACAO while it reads the level and runs
// its steps, so no step runs twice at the same time and a runner that waited finds the level the other
// left.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "data/Esquema.h"
#include "infra/log/Log.h"
#include "platform/Installation.h"

namespace kestrova {
class TdtmNFE_grd;
}

namespace kestrova::data {

/// What a run did: the steps done, in order, and the step that stopped it.
struct ResultadoAtualizacao {
    std::vector<int> executados;
    std::optional<int> passoComFalha;
    std::string motivo; // why the failed step failed
    int nivelFinal = 0;

    bool ok() const { return !passoComFalha; }
    /// " 071, 072," — each step as a blank, three digits and a comma.
    std::string listaExecutados() const;
    /// The sentence that tells the user about the failed step; empty when none failed.
    std::string mensagemFalha() const;
};

class AtualizacaoEsquema {
public:
    /// Receives the steps' notices (schemas to update, archiver missing...). Without one they are
    /// written to the log as warnings.
    using Aviso = std::function<void(const std::string&)>;

    static constexpr const char* kOrigem = "Atualizacao";
    static constexpr const char* kGeradorNivel = "Controla_Atualizacao_NFE_40";
    static constexpr const char* kTabelaTrava = "TRAVA_ATUALIZACAO";
    /// Level of a database that has no level generator: its tables of the first forty steps exist.
    static constexpr int kNivelSemGerador = 70;

    AtualizacaoEsquema(log::Log& log, const platform::Installation& inst, TdtmNFE_grd& db, Aviso aviso = {});

    /// Runs every step above the stored level, up to `ultimoPasso`, and stops at the first that fails
    /// (its work rolled back, the level left below it). Waits for a runner of another process that
    /// holds the database's turn, at most `esperaMaxima`.
    ResultadoAtualizacao Executa(int ultimoPasso = nivelEsquemaAtual());
    /// The stored level; a database without the generator reads as kNivelSemGerador. Throws on a
    /// database error.
    int Nivel();

    /// Numbers of every step, in the order they run.
    static std::vector<int> Passos();

    std::chrono::milliseconds esperaMaxima{std::chrono::minutes(2)};

private:
    log::Log& m_log;
    const platform::Installation& m_inst;
    TdtmNFE_grd& m_db;
    Aviso m_aviso;
};

/// The correction letters' long-value column: adds NOTAS_CCE.vlr_new_memo when missing, copies the
/// short value into it and writes the marker row BANCO_DE_DADOS / NOTAS_CCE_AT_01 = "SIM", committing
/// as it goes. Does nothing where the marker is already there, so values written into the column since
/// are never overwritten by the copy. True when the work was done now. Throws on failure (the copy and
/// marker are then rolled back). Used by step 92 and by the correction-letter reader on demand.
bool ColunaValorNovoCartas(TdtmNFE_grd& db);

/// The table as it stood before the steps that add columns to it (the layout less those columns): the
/// tables the steps create, and the tables of the installation that existed before any step.
Tabela TabelaAntesDosPassos(const Tabela& atual);

/// Tables of the NF-e database that exist before the first step (kept by the installation's other
/// programs).
std::vector<std::string> TabelasAnterioresAosPassos();

} // namespace kestrova::data
