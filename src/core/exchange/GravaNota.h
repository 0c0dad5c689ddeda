#pragma once
// The staging row of an invoice in `notas` and the writing of a parsed request into it and its
// child tables, as one unit: the old content is replaced by the new one in a single commit, or
// nothing changes.
#include <chrono>
#include <optional>
#include <string>

#include "exchange/TextoNota.h"

namespace kestrova {

class TdtmNFE_grd;

struct NotaStaging {
    long long idNota = 0;
    int status = 0;
    std::string chaveNFe;
    std::optional<std::chrono::year_month_day> dataNota;
};

/// The row of the company key, number, series and model; with `soTransmitidas` only one at status 2
/// or more. Uses result slot "1".
std::optional<NotaStaging> BuscaNotaStaging(TdtmNFE_grd& db, const std::string& cnpj, long long numero,
                                            int serie, int modelo, bool soTransmitidas);

/// Inserts a new row at status 0 with an id from the generator gera_id_nota, and commits.
long long CriaNotaStaging(TdtmNFE_grd& db, const std::string& cnpj, long long numero, int serie, int modelo);

/// Child tables of a staged invoice.
const std::vector<std::string>& TabelasFilhas();

/// Replaces what is staged under `idNota` with `nota`: the child rows are deleted, the request columns
/// of `notas` take the new values (columns the request no longer carries become empty) and the child
/// rows are inserted, then one commit. On any failure everything is rolled back and the error rethrown.
void GravaNotaStaging(TdtmNFE_grd& db, long long idNota, const NotaLida& nota);

} // namespace kestrova
