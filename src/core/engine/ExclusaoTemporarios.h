#pragma once
// "Eliminar lancamentos ?": the purge of staged invoices older than a date, with the window's two
// confirmations, its text box and its progress bar behind callbacks. Correction-letter rows and the
// request queue are not touched.
#include <chrono>
#include <functional>
#include <string>

namespace kestrova {

class TdtmNFE_grd;

struct AcompanhaExclusao {
    /// A Yes/No question; No stops the purge. Unset: Yes.
    std::function<bool(const std::string& pergunta)> confirma;
    /// The text box is cleared, then gets lines.
    std::function<void()> limpaTexto;
    std::function<void(const std::string& linha)> linha;
    /// Progress bar position and maximum.
    std::function<void(int posicao, int maximo)> progresso;
    /// After each commit, with the rows deleted so far: what an observer counts.
    std::function<void(long long excluidas)> gravado;
    /// The closing message box.
    std::function<void(const std::string& mensagem)> mensagem;
};

/// Deletes the staged invoices (NOTAS and its children) dated before `dia`, committing every 500 notes
/// from the first on and once at the end. Returns how many were deleted; -1 when an answer was No.
/// Database errors reach the caller after a rollback of the batch in progress.
long long EliminarLancamentos(TdtmNFE_grd& nfe, std::chrono::year_month_day dia, const AcompanhaExclusao& a);

} // namespace kestrova
