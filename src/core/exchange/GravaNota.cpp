/*
 * Keeps an invoice's staging rows: the "notas" header row found by CNPJ, number, series and model,
 * plus its child tables. A row is created with status and return counters at zero, then rewritten
 * from a read request by deleting its children, updating the request's columns and inserting new
 * child rows. The confirmation mode decides whether these functions commit and roll back
 * themselves or leave that to the caller's transaction.
 */
#include "exchange/GravaNota.h"

#include <fstream>
#include <iterator>

#include "data/Esquema.h"
#include "data/TdtmNFE_grd.h"
#include "infra/log/Log.h"

namespace kestrova {

namespace {
// The model is bound as text while number and series are bound as numbers.
data::Condicao condicaoNota(const std::string& cnpj, long long numero, int serie, int modelo) {
    return data::Condicao("CNPJ = ? and nNota = ? and nSerie = ? and mod = ?",
                          {cnpj, numero, serie, std::to_string(modelo)});
}

fb::Date dataFb(std::chrono::year_month_day d) {
    return fb::Date{static_cast<int>(d.year()), static_cast<int>(static_cast<unsigned>(d.month())),
                    static_cast<int>(static_cast<unsigned>(d.day()))};
}
} // namespace

std::optional<NotaStaging> BuscaNotaStaging(TdtmNFE_grd& db, const std::string& cnpj, long long numero,
                                            int serie, int modelo, bool soTransmitidas) {
    auto condicao = condicaoNota(cnpj, numero, serie, modelo);
    // With soTransmitidas only rows with status 2 or more count. A null status reads as 0, a null
    // key as empty, and a null date leaves dataNota unset.
    if (soTransmitidas) condicao.E(data::Condicao("status >= ?", {2}));
    const auto q = db.Seleciona("notas", condicao);
    if (q.Fim()) return std::nullopt;
    NotaStaging n;
    n.idNota = q.Inteiro("id_Nota");
    n.status = q.Nulo("status") ? 0 : static_cast<int>(q.Inteiro("status"));
    n.chaveNFe = q.Nulo("chaveNFE") ? std::string() : q.Texto("chaveNFE");
    if (!q.Nulo("dataNota")) {
        const fb::Date d = q.Data("dataNota");
        n.dataNota = std::chrono::year_month_day(std::chrono::year(d.year),
                                                 std::chrono::month(static_cast<unsigned>(d.month)),
                                                 std::chrono::day(static_cast<unsigned>(d.day)));
    }
    return n;
}

long long CriaNotaStaging(TdtmNFE_grd& db, const std::string& cnpj, long long numero, int serie, int modelo,
                          ConfirmaStaging confirma, long long idDado) {
    // A generator is outside every transaction: an id taken once stays taken after a rollback.
    const long long id = idDado > 0 ? idDado : db.BuscaGerador("gera_id_nota");
    db.INSERTFILE("notas", {"id_Nota", std::to_string(id), "CNPJ", cnpj, "nNota", std::to_string(numero),
                            "nSerie", std::to_string(serie), "mod", std::to_string(modelo), "status", "0",
                            "nretorno_nota", "0", "nretorno_danfe", "0", "nretorno_email", "0"});
    // A commit that reports failure throws after the insert.
    if (confirma == ConfirmaStaging::Aqui && !db.dtmNFECommit())
        throw std::runtime_error("a nova nota não foi gravada no banco");
    return id;
}

void RefazNotaStaging(TdtmNFE_grd* db, long long idNota, const std::string& cnpj, long long numero, int serie,
                      int modelo, log::Log& log) {
    // This never throws: it does nothing when there is no database, when the id is zero or less,
    // or when the row still exists. Errors are only logged, and the commit is left to the caller.
    if (!db || idNota <= 0) return;
    try {
        if (!db->Seleciona("notas", data::Condicao::Igual("id_Nota", idNota)).Fim()) return;
        CriaNotaStaging(*db, cnpj, numero, serie, modelo, ConfirmaStaging::PeloChamador, idNota);
    } catch (const std::exception& e) {
        log.error("TfrmFiles", "nota " + std::to_string(numero) + " série " + std::to_string(serie) +
                                   ": linha da nota não refeita depois do erro (" + e.what() + ")");
    }
}

// Every table deleted by id before a note is rewritten, so no row of an older request survives.
const std::vector<std::string>& TabelasFilhas() {
    static const std::vector<std::string> t{"notas_cab",     "notas_totais",   "notas_transp",   "notas_item",
                                            "notas_item_ii", "notas_item_imp", "notas_item_ibscbs", "notas_Item_Ref", "notas_fat",
                                            "notas_pag",     "notas_obs"};
    return t;
}

void GravaNotaStaging(TdtmNFE_grd& db, long long idNota, const NotaLida& nota, ConfirmaStaging confirma) {
    const bool aqui = confirma == ConfirmaStaging::Aqui;
    try {
        const auto porId = data::Condicao::Igual("id_Nota", idNota);
        for (const auto& t : TabelasFilhas())
            db.DeleteRegistro(t, porId);

        // Every column a request may set is written, so a restaged invoice keeps nothing of an older
        // request. The values travel as given: they are bound, so no character needs replacing.
        std::optional<data::Atribuicoes> a;
        // Each request column gets the value of the last ide pair whose key resolves to that
        // column. A column with no pair gets a default-constructed fb::Param.
        for (const auto& coluna : data::procurarTabela(data::Banco::NFE, "notas")->colunas) {
            if (!ColunaDoPedido(coluna.nome)) continue;
            fb::Param valor;
            for (const auto& [k, v] : nota.ide)
                if (data::procurarTabela(data::Banco::NFE, "notas")->coluna(k) == &coluna) valor = v;
            if (a)
                a->E(coluna.nome, valor);
            else
                a = data::Atribuicoes::Valor(coluna.nome, valor);
        }
        a->E("dataNota", dataFb(nota.dataNota));
        db.UPDATEFILE("notas", *a, porId);

        // Each child row starts with id_Nota, followed by the line's pairs in their order.
        for (const auto& linha : nota.linhas) {
            std::vector<std::string> lista{"id_Nota", std::to_string(idNota)};
            for (const auto& [k, v] : linha.pares) {
                lista.push_back(k);
                lista.push_back(v);
            }
            db.INSERTFILE(linha.tabela, lista);
        }
        if (aqui && !db.dtmNFECommit())
            throw std::runtime_error("a gravação da nota não foi confirmada pelo banco");
    } catch (...) {
        // In Aqui mode the work is rolled back, ignoring a rollback error, and the error rethrown.
        // In the caller's mode the error is only rethrown.
        if (!aqui) throw; // the caller's transaction: the caller undoes it
        try {
            db.dtmNFERollback();
        } catch (...) {
            // the connection is gone: nothing was committed either
        }
        throw;
    }
}

std::string XmlAssinadoGerado(const std::vector<std::filesystem::path>& arquivos) {
    // Reads the first file whole, in binary; an empty list gives an empty string.
    if (arquivos.empty()) return {};
    std::ifstream in(arquivos.front(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace kestrova
