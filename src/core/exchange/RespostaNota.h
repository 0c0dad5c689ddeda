#pragma once
// The invoice response record the ERP reads back, and the result texts that lead to it: eight
// "^"-separated fields in, seven key=value lines out.
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ResultadoNota.h"

namespace kestrova {

/// The answer the ERP reads back for an invoice: the values of its seven lines, and whether the invoice
/// is authorized.
struct RespostaNota {
    bool autorizada = false;
    /// An NFC-e issued off line: the ERP may print it, SEFAZ has not seen it yet.
    bool contingencia = false;
    std::string resultado, mensagem, recibo, chave, lote, protocolo, memo;

    /// The seven lines (LinhasRespostaNota).
    std::vector<std::string> Linhas() const;
};

/// The answer of an engine result text (fields as DivideResultado gives them).
RespostaNota RespostaDoTexto(std::string_view resultado);
/// The answer of a typed engine result: the same values the engine's text of it would give. A result
/// that failed is answered as an error of the system with its reason.
RespostaNota RespostaDoResultado(const ResultadoNota& r);
/// The answer to an error of the system while handling an invoice request (ResultadoErroNota).
RespostaNota RespostaErroNota(std::string_view mensagem);

/// Fields 1 to 8 of a result text (missing ones empty; anything after an eighth "^" is not part of
/// the answer). In field 3
/// every CR and LF becomes a blank; for result code 999 fields 4 and 7 become "0" and field 5 empty.
std::array<std::string, 8> DivideResultado(std::string_view texto);

/// The seven lines "Resultado=" ... "Memo=": the message cut to 200 characters, every CR of the memo
/// turned into "^" (its line feeds stay).
std::vector<std::string> LinhasRespostaNota(const std::string& resultado, const std::string& mensagem,
                                            const std::string& recibo, const std::string& chave,
                                            const std::string& lote, const std::string& protocolo,
                                            const std::string& memo);

/// The lines joined with CR LF, none after the last (the NOTAS_TXT_RET form); with `crlfFinal` every line
/// ends with CR LF (the file form).
std::string TextoRespostaNota(const std::vector<std::string>& linhas, bool crlfFinal);

/// Result text of an error of the system while handling an invoice request.
std::string ResultadoErroNota(std::string_view mensagem);

/// Answer of a failed build: "NAO_OK^" + code + the rest of the engine's answer, code 999 unless the first
/// four characters of the engine's second field carry a code above 0.
std::string ResultadoFalhaGeracao(std::string_view respostaMotor);

} // namespace kestrova
