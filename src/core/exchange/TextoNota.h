#pragma once
// The invoice request text: sections and key=value lines turned into the rows of the staging tables
// (`notas` and its children). Pure: nothing touches the database here. Every key is checked against
// the layout of its table, every value against its column, and every record against its capacity
// before a single row exists, so a request is either staged whole or refused with a clear reason.
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "data/MontaSql.h"
#include "nfe/Leiaute.h"

namespace kestrova {

/// A request that cannot be staged; the text says why in words the ERP's user can act on.
class ErroTextoNota : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// A row to insert into a child table; `id_Nota` is added by the writer.
struct LinhaStaging {
    std::string tabela;
    data::Pares pares;
};

struct OpcoesTextoNota {
    /// Start of both group counters (seconds since midnight when the request is read).
    int contadorGrupos = 0;
    /// Number, series and model of the request (file name or queue row). When set, an [ide] that
    /// carries another `nnf`, `serie` or `mod` is refused instead of being issued under the wrong one.
    std::optional<long long> numero;
    std::optional<int> serie;
    std::optional<int> modelo;
    /// The company's layout setting ("Geral"/"Leiaute": "PL_009", "PL_010" or empty for automatic). A
    /// request with reform groups is refused when it resolves to PL_009: the schema would refuse the note.
    std::string leiaute;
};

struct NotaLida {
    /// [ide] pairs for the `notas` update in request order, derived pairs included (no `dataNota`).
    data::Pares ide;
    std::chrono::year_month_day dataNota{};
    /// Child rows in the order they are written.
    std::vector<LinhaStaging> linhas;
    /// Writer version of this request (lower-cased `verproc`; empty when the text has none).
    std::string versaoEscritor;
    /// For the log: values that were normalised to fit their column, and one text naming the lines with
    /// a value that the rules of the text skipped (ignored sections, keys a section does not take).
    std::vector<std::string> avisos;
};

/// The layout package a note is built in.
using Leiaute = nfe::Leiaute;

/// The layout of a note issued on `emissao` under the company's setting `configurado` ("PL_009",
/// "PL_010"; anything else is automatic: PL_010 from 2026-01-01 on).
Leiaute LeiauteDaNota(std::string_view configurado, std::chrono::year_month_day emissao);

/// Parses and checks the whole text. Throws ErroTextoNota for anything that cannot be staged
/// (unknown key, value too long for its column, record over its capacity, no emission date, ...).
NotaLida LerTextoNota(std::string_view texto, const OpcoesTextoNota& opcoes);

/// Columns of `notas` a request may set from [ide]: the invoice's own fields. The others belong to
/// the system (keys, status, answers) and are refused.
bool ColunaDoPedido(std::string_view coluna);

/// Text of a request file or queue blob as UTF-8: kept when it already is valid UTF-8, else read as
/// WIN1252 (the code page of the exchange).
std::string TextoPedidoUtf8(std::string bytes);

} // namespace kestrova
