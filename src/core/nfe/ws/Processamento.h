#pragma once
// The storage wrappers of the standard: nfeProc (note + its protocol), procEventoNFe (event + its
// answer) and ProcInutNFe (voiding request + its answer). A protocol is paired with a note only when
// its key and digest value are the note's, and only for the statuses that give a stored document.
#include <stdexcept>
#include <string>
#include <string_view>

#include "nfe/ws/Retornos.h"

namespace kestrova::nfe::ws {

class ErroProtocolo : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// Key and digest value of a signed note (an NFe or nfeProc text).
struct DadosNotaAssinada {
    std::string chave;       // infNFe Id without "NFe"
    std::string digestValue; // Signature/SignedInfo/Reference/DigestValue
    int modelo = 0;
    int tpEmis = 0;
    std::string cnpjEmitente; // emit/CNPJ or emit/CPF
};
DadosNotaAssinada lerNotaAssinada(std::string_view notaXml);

/// Answer of the query by key for a note the authorizer has never received.
inline constexpr int kNaoConstaNaBase = 217;

/// Statuses of a query by key for a note the authorizer holds: authorized, denied or cancelled. Any other
/// answer leaves the note to be sent.
bool sefazTemANota(int cStat);

/// Protocol statuses that are stored with the note: authorized (100, 150) and denied (110, 205, 301,
/// 302, 303); a cancelled note (101) keeps its stored document too.
bool statusGuardaProtocolo(int cStat);

/// nfeProc of the note with that protocol. Throws ErroProtocolo when the protocol is for another key,
/// another digest value, or has a status that is not stored.
std::string montarNfeProc(std::string_view notaXml, const ProtNFe& protocolo);

/// The note's current protocol from a query by key: with atualizarCancelado on and the note cancelled
/// (status 101 or a registered cancellation event), the protocol carries the cancellation's status,
/// message, number and time, so the stored note shows it is cancelled.
ProtNFe protocoloAtual(const RetConsSitNFe& consulta, bool atualizarCancelado);

/// procEventoNFe of a signed event and its result; the result must be for that key, type and sequence
/// and registered (135, 136, or 155 for a cancellation out of deadline).
std::string montarProcEventoNFe(std::string_view eventoXml, const RetEvento& resultado);

/// ProcInutNFe of a signed voiding request and its answer (102 with the same range).
std::string montarProcInutNFe(std::string_view inutXml, const RetInutNFe& resultado);

} // namespace kestrova::nfe::ws
