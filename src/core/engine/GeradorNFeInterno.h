#pragma once
// What the parts of the NF-e builder share while one note is built: the staged rows opened at the
// start, the values the later steps depend on, and the converters of staged columns.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "data/Consulta.h"
#include "nfe/Decimal.h"

namespace kestrova::motor {

struct ContextoNFe {
    long long idNota = 0;
    data::Consulta nota, totais, transp, itens, fat, pag;
    int crt = 1; // emitter's CRT as read (3: regime normal)
    int indFinal = 0;
    std::string finNFe;    // NOTAS.FINNFE as stored
    std::string indIEDest; // recipient's INDIEDEST as stored
    nfe::Decimal somaVFCPUFDest, somaVICMSUFRemet, somaVICMSUFDest;
};

/// The column of the current row; an absent row (or a past-the-end one) reads as empty.
std::string Col(const data::Consulta& c, std::string_view coluna);
/// A column that must hold an integer; the message names the column and the value.
int InteiroColuna(const data::Consulta& c, std::string_view coluna);
/// Flt of the text, truncated to an integer.
long long FltInteiro(const std::string& texto);
/// Flt of the text as a fixed-point number rounded to four decimal places.
nfe::Decimal Dec4(const std::string& texto);
/// The rows of c for which ok(row) holds, as a result of their own.
template <class Pred> data::Consulta Filtra(const data::Consulta& c, Pred ok) {
    std::vector<fb::Row> linhas;
    data::Consulta copia = c;
    for (copia.Primeiro(); !copia.Fim(); copia.Proximo())
        if (ok(copia)) linhas.push_back(copia.Linha());
    data::Consulta r;
    r.Abrir(std::move(linhas));
    return r;
}
/// The rows of a child table split by N_ITEM in one pass, in their order; an item without rows gets an
/// empty result.
class PorItem {
public:
    explicit PorItem(const data::Consulta& c);
    data::Consulta doItem(long long nItem) const;

private:
    std::map<long long, std::vector<fb::Row>> m_linhas;
};
/// Texts joined as the builders join free-text lines: each followed by " ;", then the last character
/// removed, and the result trimmed (the schema forbids trailing blanks).
std::string JuntaTextos(const std::vector<std::string>& textos);

} // namespace kestrova::motor
