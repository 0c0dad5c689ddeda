#pragma once
// What one operation of the fiscal engine on a note came to. The ERP's answer and the staging columns
// are made of these values; the "^"-separated text of the engine's named entry points is formatted from
// them once, by TextoResultado, where a caller still wants that text.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova {

struct ResultadoNota {
    /// The step that answered: the build and signature, the service status checked before a send, the
    /// send itself, or a query by key (the send's answer when SEFAZ said "duplicate" or gave no answer).
    enum class Etapa { Geracao, Status, Envio, Consulta };
    Etapa etapa = Etapa::Geracao;
    /// Built and signed (Geracao), or authorized by SEFAZ.
    bool autorizada = false;
    /// SEFAZ's status; 999 for an error of the system; 0 when SEFAZ gave none. Unset for the build and
    /// signature, which answer with a message only.
    std::optional<int> cStat;
    std::string mensagem;
    std::string recibo, chave, lote, protocolo;
    /// A query's receipt date (dd/mm/aaaa), which the ERP's answer carries as its memo.
    std::string memo;
    std::string cUF; // a query's state code
    /// The operation stopped on an error the flow does not word (no note to send, a query that failed,
    /// a file that could not be written); the other fields say nothing then.
    std::string falha;
    /// NFC-e issued in off-line contingency: signed and stored, not transmitted (SEFAZ does not have it yet).
    bool contingencia = false;
    /// The send certainly did not reach SEFAZ (no connection): the note may be issued again.
    bool naoTransmitida = false;
    /// The note may have reached SEFAZ and neither its answer nor a query says what became of it.
    bool situacaoDesconhecida = false;
    /// Files the operation wrote (the signed note, the authorized XML, the send log).
    std::vector<std::filesystem::path> arquivos;

    bool Falhou() const { return !falha.empty(); }
};

/// The engine dispatcher's text: "OK^key^" after the build, "NAO_OK^" + message + "^" when it failed;
/// status word, status, message, receipt, key, lot and protocol for a send (no closing "^" when the
/// service status stopped it); "OK^"/"Nao_OK^" + the query text + "^" when a query answered the send.
/// A failure reads "NAO_OK^999^" + its text + "^0^" + key + "^0^0".
std::string TextoResultado(const ResultadoNota& r);

/// The query text: "cStat^xMotivo^recibo^chave^0^nProt^data^cUF^".
std::string TextoConsulta(const ResultadoNota& r);

/// The reverse of TextoResultado for a result of that step, and of TextoConsulta: for callers that still
/// speak the texts (a stand-in engine, the test panel).
ResultadoNota ResultadoDoTexto(std::string_view texto, ResultadoNota::Etapa etapa);
ResultadoNota ResultadoDaConsulta(std::string_view texto);

/// A text that goes into one field of a result: the fields are separated by "^" without escaping, so a
/// "^" in a SEFAZ reason, a company text or an item's description would move the key and the protocol
/// into other fields of the ERP's answer.
std::string CampoResultado(std::string texto);

} // namespace kestrova
