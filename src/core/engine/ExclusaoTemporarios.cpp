#include "engine/ExclusaoTemporarios.h"

#include <cstdio>
#include <vector>

#include "data/Condicao.h"
#include "data/TdtmNFE_grd.h"

namespace kestrova {

namespace {

constexpr int kLote = 500;

// The note first, then its children: no foreign key ties them, and a batch is committed whole or not at all.
constexpr const char* kTabelas[] = {"NOTAS",       "NOTAS_CAB",     "NOTAS_FAT",      "NOTAS_ITEM",
                                    "NOTAS_ITEM_II", "NOTAS_ITEM_IMP", "NOTAS_ITEM_IBSCBS", "NOTAS_ITEM_REF", "NOTAS_OBS",
                                    "NOTAS_PAG",   "NOTAS_TOTAIS",  "NOTAS_TRANSP"};

std::string ddmmaaaa(std::chrono::year_month_day d) {
    char b[16];
    std::snprintf(b, sizeof b, "%02u/%02u/%04d", static_cast<unsigned>(d.day()), static_cast<unsigned>(d.month()),
                  static_cast<int>(d.year()));
    return b;
}

} // namespace

long long EliminarLancamentos(TdtmNFE_grd& nfe, std::chrono::year_month_day dia, const AcompanhaExclusao& a) {
    auto confirma = [&](const std::string& p) { return !a.confirma || a.confirma(p); };
    auto linha = [&](const std::string& t) {
        if (a.linha) a.linha(t);
    };
    auto progresso = [&](int p, int m) {
        if (a.progresso) a.progresso(p, m);
    };
    auto grava = [&](long long excluidas) {
        if (!nfe.dtmNFECommit()) throw std::runtime_error("falha ao gravar a exclusão no banco de dados");
        if (a.gravado) a.gravado(excluidas);
    };

    if (!confirma("Eliminar documentos com data menor que: " + ddmmaaaa(dia))) return -1;
    // Strictly before the date, as the question says: the notes of the chosen day are kept.
    const fb::Date limite{static_cast<int>(dia.year()), static_cast<int>(static_cast<unsigned>(dia.month())),
                          static_cast<int>(static_cast<unsigned>(dia.day()))};
    // One reading serves the count and the deletion, so what is deleted is what the user confirmed.
    data::Consulta lidas =
        nfe.Seleciona("NOTAS", data::Condicao("dataNota < ?", {limite}), "id_nota", "id_nota");
    std::vector<std::int64_t> ids;
    ids.reserve(lidas.Quantidade());
    for (lidas.Primeiro(); !lidas.Fim(); lidas.Proximo())
        ids.push_back(lidas.Inteiro("id_nota"));
    const long long total = static_cast<long long>(ids.size());

    if (a.limpaTexto) a.limpaTexto();
    linha("Total: " + std::to_string(total));
    progresso(0, kLote);
    if (!confirma("Eliminar " + std::to_string(total) + " documentos")) return -1;

    long long n = 0;
    int posicao = 0;
    try {
        for (const std::int64_t id : ids) {
            if (n % kLote == 0) {
                grava(n);
                posicao = 0;
                progresso(posicao, kLote);
                linha("Atual: " + std::to_string(n));
            }
            for (const char* tabela : kTabelas)
                nfe.DeleteRegistro(tabela, data::Condicao("id_nota = ?", {id}));
            ++n;
            progresso(++posicao, kLote);
        }
        linha("Final: " + std::to_string(n));
        grava(n);
    } catch (...) {
        nfe.dtmNFERollback();
        throw;
    }
    if (a.mensagem) a.mensagem("Ok - finalizado");
    return n;
}

} // namespace kestrova
