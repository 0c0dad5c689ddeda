#pragma once
// How a request file is dispatched: the kind part of its name decides the row of the dispatch table
// (first match wins), and the digits of the kind part give the series and the invoice number.
#include <optional>
#include <string>
#include <string_view>

#include "exchange/Leitores.h"

namespace kestrova {

/// Row of the NFC-e request file (the invoice reader with model 65), taken right after row 1.
inline constexpr int kOrdemNFCe = 13;

struct LinhaDespacho {
    int ordem;                    // position in the table, 1 to 12; 13 the NFC-e request (taken after 1)
    const char* palavra;          // word the kind part contains ("" for the rejected row)
    const char* situacao;         // activity entry; nullptr: none
    bool numeroNaAtividade;       // the entry shows number and series (else 0 and 0)
    bool movida;                  // moved into req\ before the reader runs
    std::optional<Leitor> leitor; // nullopt: no reader (the file stays where it is)
    int modelo;                   // last argument of the reader (55 or 65, or 0 where the reader finds it)
    bool usaNumero;               // the reader or the entry needs the series and number
};

/// Kind part of a pending-list entry: the text before the first "#".
std::string ParteTipo(std::string_view entrada);

/// Row of the dispatch table for a kind part (case ignored).
const LinhaDespacho& ClassificaTipo(std::string_view tipo);

struct SerieNumero {
    int serie = 0;
    long long numero = 0;
};

/// Series (first three digits of the kind part) and number (the following up to nine); 0 and 0
/// for kinds containing "Inutiliza" or "Restart". nullopt when the kind part has fewer than four
/// digits, so the two cannot be derived.
std::optional<SerieNumero> SerieNumeroDoTipo(std::string_view tipo);

} // namespace kestrova
