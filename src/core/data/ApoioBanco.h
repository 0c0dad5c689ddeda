#pragma once
// Small pieces shared by the two database modules.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/MontaSql.h"
#include "infra/fb/Connection.h"
#include "infra/fb/Row.h"
#include "infra/fb/Transaction.h"
#include "infra/log/Log.h"

namespace kestrova::data {

void Executa(fb::Transaction& tx, const SqlMontado& comando);
std::vector<fb::Row> Seleciona(fb::Transaction& tx, const SqlMontado& comando);

/// Value rule of the generic writers: every comma becomes a point; every single quote (and, when asked,
/// every double quote) becomes a blank.
std::string RegraDoValor(std::string_view valor, bool tambemAspasDuplas);

/// The first n characters of a UTF-8 text (characters, not bytes).
std::string PrimeirosCaracteres(std::string_view texto, std::size_t n);

/// False when the text has more characters than the VARCHAR column can hold: such a value can never
/// be equal to a stored one (and the database refuses to compare it).
bool CabeNaColuna(Banco banco, std::string_view tabela, std::string_view coluna, std::string_view valor);

/// True when nome is one of the names of the list (separated by commas, semicolons or blanks; case
/// ignored) or the list holds "ALL".
bool NomeNaLista(std::string_view lista, std::string_view nome);

/// "coluna = ?" for a value; for an empty value "(coluna is null or coluna = ?)", since the writers
/// leave an empty value null.
Condicao IgualOuVazio(const std::string& coluna, const std::string& valor);

/// Rolls back what no commit took and detaches. A lost connection (server down, attachment shut
/// down) can only be dropped: its errors are logged, and both handles end up empty all the same.
void DesconectaBanco(std::optional<fb::Transaction>& transacao, std::optional<fb::Connection>& conexao,
                     log::Log& log, const char* origem);

/// Commits and rollbacks made by this process's database modules since it started (every thread, every
/// module). Cheap to read: what the benchmarks and tests use to count the transactions of one request.
struct ContagemTransacoes {
    std::uint64_t commits = 0;
    std::uint64_t rollbacks = 0;
};
ContagemTransacoes TransacoesDoProcesso();
/// Called by the modules after each commit / rollback of their transaction.
void ContaCommit();
void ContaRollback();

/// Commit retaining of the module's transaction; on failure rollback retaining, the fixed message in
/// the log, and false (the changes of the unit of work are gone).
bool CommitRetendo(const std::function<fb::Transaction&()>& transacao, std::optional<fb::Transaction>& aberta,
                   log::Log& log, const char* origem);

} // namespace kestrova::data
