#pragma once
// The staging row of an invoice in `notas` and the writing of a parsed request into it and its
// child tables, as one unit: the old content is replaced by the new one in a single commit (or in the
// caller's transaction), or nothing changes.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "exchange/TextoNota.h"

namespace kestrova {

class TdtmNFE_grd;
namespace log {
class Log;
}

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

/// Who commits the staging writes: the function itself, or the caller, whose transaction (the invoice
/// reader's one transaction per request) then holds them until its own commit or rollback.
enum class ConfirmaStaging { Aqui, PeloChamador };

/// Inserts a new row at status 0 with an id from the generator gera_id_nota (or the id given, for a row
/// a rollback took away), and commits unless told to leave that to the caller.
long long CriaNotaStaging(TdtmNFE_grd& db, const std::string& cnpj, long long numero, int serie, int modelo,
                          ConfirmaStaging confirma = ConfirmaStaging::Aqui, long long id = 0);

/// After a rollback of the request's transaction: when the rollback took the row of that id (its creation
/// was not committed yet), it is inserted again under that id (no commit), so that the error answer is
/// recorded like any other. A failure is logged; nothing happens without a database or an id.
void RefazNotaStaging(TdtmNFE_grd* db, long long idNota, const std::string& cnpj, long long numero, int serie,
                      int modelo, log::Log& log);

/// Child tables of a staged invoice.
const std::vector<std::string>& TabelasFilhas();

/// Replaces what is staged under `idNota` with `nota`: the child rows are deleted, the request columns
/// of `notas` take the new values (columns the request no longer carries become empty) and the child
/// rows are inserted, then one commit. On any failure everything is rolled back and the error rethrown.
/// With ConfirmaStaging::PeloChamador there is neither commit nor rollback: the error is rethrown and the
/// caller undoes its transaction.
void GravaNotaStaging(TdtmNFE_grd& db, long long idNota, const NotaLida& nota,
                      ConfirmaStaging confirma = ConfirmaStaging::Aqui);

/// The signed XML of a note just built (the file the engine wrote), kept with the note's key in the
/// staging row: a process that takes the company over after this one died finds it there, where this
/// installation's folders are out of its reach. Empty when the engine wrote no file.
std::string XmlAssinadoGerado(const std::vector<std::filesystem::path>& arquivos);

} // namespace kestrova
