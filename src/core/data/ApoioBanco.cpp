/*
 * Counts the commits and rollbacks of the whole process, runs assembled SQL on a transaction, and
 * holds the text and list helpers of the generic writers. The two counters are relaxed atomics:
 * each call of ContaCommit or ContaRollback adds one, and TransacoesDoProcesso reads them without
 * locking. CommitRetendo is the usual path to the counters, since it counts only a commit or
 * rollback that actually went through. DesconectaBanco and CommitRetendo take the module's
 * transaction and connection handles by reference and report failures to the log instead of
 * letting them reach the caller.
 */
#include "data/ApoioBanco.h"

#include <strings.h>

#include <atomic>

namespace kestrova::data {

namespace {
// Relaxed order is enough because these are plain counts that guard no other data; a read of both
// may mix two moments, so the difference between two reads is only exact when no other thread is
// committing.
std::atomic<std::uint64_t> g_commits{0};
std::atomic<std::uint64_t> g_rollbacks{0};
} // namespace

ContagemTransacoes TransacoesDoProcesso() {
    return {g_commits.load(std::memory_order_relaxed), g_rollbacks.load(std::memory_order_relaxed)};
}

void ContaCommit() {
    g_commits.fetch_add(1, std::memory_order_relaxed);
}

void ContaRollback() {
    g_rollbacks.fetch_add(1, std::memory_order_relaxed);
}

void Executa(fb::Transaction& tx, const SqlMontado& comando) {
    tx.execute(comando.sql, comando.valores);
}

std::vector<fb::Row> Seleciona(fb::Transaction& tx, const SqlMontado& comando) {
    return tx.query(comando.sql, comando.valores);
}

std::string RegraDoValor(std::string_view valor, bool tambemAspasDuplas) {
    std::string r(valor);
    for (auto& c : r) {
        if (c == ',')
            c = '.';
        else if (c == '\'' || (tambemAspasDuplas && c == '"'))
            c = ' ';
    }
    return r;
}

// The loop stops at the byte that starts character n+1, so i ends as its byte offset. For example,
// with "ação" and n = 2 it stops at offset 3 and returns "aç", the ç being two bytes. n = 0 gives
// an empty string, and a text with n characters or fewer comes back whole.
std::string PrimeirosCaracteres(std::string_view texto, std::size_t n) {
    std::size_t contados = 0, i = 0;
    for (; i < texto.size(); ++i) {
        // A character starts at every byte that is not a UTF-8 continuation byte.
        if ((static_cast<unsigned char>(texto[i]) & 0xC0) != 0x80) {
            if (contados == n) break;
            ++contados;
        }
    }
    return std::string(texto.substr(0, i));
}

// A column missing from the layout gives false and any type other than VARCHAR gives true. For
// VARCHAR(10), stoul reads 10 and stops at the ')'. The value fits when cutting it to 10
// characters drops no byte.
bool CabeNaColuna(Banco banco, std::string_view tabela, std::string_view coluna, std::string_view valor) {
    const Coluna* c = TabelaDoEsquema(banco, tabela).coluna(coluna);
    if (!c) return false;
    if (::strncasecmp(c->tipo.c_str(), "VARCHAR(", 8) != 0) return true;
    const std::size_t largura = std::stoul(c->tipo.substr(8));
    return PrimeirosCaracteres(valor, largura).size() == valor.size();
}

// Tokens are split on any run of separators, so ",,a; b" holds a and b. A token "ALL" matches any
// name, and an empty list or one made only of separators gives false.
bool NomeNaLista(std::string_view lista, std::string_view nome) {
    const std::string_view separadores = ",; \t";
    std::size_t i = 0;
    while (i < lista.size()) {
        std::size_t inicio = lista.find_first_not_of(separadores, i);
        if (inicio == std::string_view::npos) break;
        std::size_t fim = lista.find_first_of(separadores, inicio);
        if (fim == std::string_view::npos) fim = lista.size();
        std::string item(lista.substr(inicio, fim - inicio));
        if (::strcasecmp(item.c_str(), "ALL") == 0 ||
            ::strcasecmp(item.c_str(), std::string(nome).c_str()) == 0)
            return true;
        i = fim;
    }
    return false;
}

// The empty value is still bound as the single parameter, an empty string, so the condition
// matches both null and empty columns.
Condicao IgualOuVazio(const std::string& coluna, const std::string& valor) {
    if (!valor.empty()) return Condicao::Igual(coluna, valor);
    return Condicao("(" + coluna + " is null or " + coluna + " = ?)", {std::string()});
}

// A failing reset or detach is logged and not rethrown. The resets that follow the catch leave
// both optionals empty even when detach threw halfway.
void DesconectaBanco(std::optional<fb::Transaction>& transacao, std::optional<fb::Connection>& conexao,
                     log::Log& log, const char* origem) {
    try {
        transacao.reset();
        if (conexao) conexao->detach();
    } catch (const std::exception& e) {
        log.warning(origem, std::string("desconexão com erro: ") + e.what());
    }
    transacao.reset();
    conexao.reset();
}

// The callback yields the module's transaction, while aberta tells whether one is open at the time
// of failure. Rollback is attempted and counted only then, so a failure that comes before any
// transaction exists does not add to the rollback count.
bool CommitRetendo(const std::function<fb::Transaction&()>& transacao, std::optional<fb::Transaction>& aberta,
                   log::Log& log, const char* origem) {
    try {
        // ContaCommit runs only after commitRetaining returned, so a failed commit is never
        // counted as one.
        transacao().commitRetaining();
        ContaCommit();
        return true;
    } catch (const std::exception& e) {
        try {
            if (aberta) {
                aberta->rollbackRetaining();
                ContaRollback();
            }
        } catch (const std::exception& e2) {
            // A failed rollback is only logged: the caller still gets false and the original error
            // is logged after it.
            log.error(origem, std::string("rollback retaining falhou: ") + e2.what());
        }
        log.error(origem, "Transação não efetuada, será revertida, favor tentar novamente.");
        log.error(origem, std::string("detalhe: ") + e.what());
        return false;
    }
}

} // namespace kestrova::data
