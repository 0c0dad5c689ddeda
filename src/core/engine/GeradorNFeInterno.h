#pragma once
// What the parts of the NF-e builder share while one note is built: the staged rows opened at the
// start, the values the later steps depend on, and the converters of staged columns.
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "data/Consulta.h"
#include "nfe/DataHora.h"
#include "nfe/Decimal.h"

namespace kestrova {
class TFrmNfe_Nfce_Motor40;
namespace nfe {
struct TICMS;
struct TProd;
struct TImposto;
struct TIde;
struct TDet;
struct TTotal;
} // namespace nfe
} // namespace kestrova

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

/// Offset from UTC of the computer's time zone at that local date and time, in minutes.
int OffsetLocal(const nfe::Data& d, int hora, int minuto, int segundo);
/// CNPJ or CPF of a notas_cab row, by its TIPO ("J": CNPJ).
std::string CpfOuCnpj(const data::Consulta& c);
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
/// The staged code as an integer, or -1 when it is not a plain integer (empty included).
int Codigo(const std::string& texto);
bool Em(int v, std::initializer_list<int> lista);
std::string DoisDigitos(int v);
/// Flt of the text is above zero.
bool Positivo(const std::string& texto);
/// The rows of a tax result whose ROTULO is `rotulo`.
data::Consulta DoRotulo(const data::Consulta& c, const char* rotulo);
/// Fields every ICMS scheme takes from the ICMS row (origin, own ICMS, ST, base reduction).
void IcmsComuns(nfe::TICMS& icms, const data::Consulta& r);
/// The retained ST of CST 60 / CSOSN 500: to a final consumer as the effective-ICMS fields.
void IcmsRetido(nfe::TICMS& icms, const data::Consulta& r, int indFinal);
void FcpST(nfe::TICMS& icms, const data::Consulta& r);
void FcpRetido(nfe::TICMS& icms, const data::Consulta& r);
/// CSOSN of the Simples Nacional with its values.
void IcmsSimples(nfe::TICMS& icms, const data::Consulta& r, int ncst, int indFinal);
/// The product fields from cProd to indTot of a notas_item row.
void PreencheProduto(nfe::TProd& p, const data::Consulta& it, const TFrmNfe_Nfce_Motor40& m);
/// PIS, COFINS and ISSQN of an item's tax rows.
void PisCofinsIssqn(nfe::TImposto& imp, const data::Consulta& impItem, bool creditoOuDebito);
/// finNFe of the staged text: "1" to "6" as given (5 credit note, 6 debit note), anything else 4.
int Finalidade(const std::string& finNFe);
/// The reform's fields of ide (cMunFGIBS, tpNFDebito, tpNFCredito, gCompraGov) from the notas row.
void ReformaDaIde(nfe::TIde& ide, const data::Consulta& nota);
/// vItem, DFeReferenciado, IBSCBS and IS of an item from its notas_item and notas_item_ibscbs rows.
void ReformaDoItem(nfe::TDet& det, const data::Consulta& item, const data::Consulta& reforma);
/// ISTot, IBSCBSTot and vNFTot as staged in the ICMSTOT row; what was not staged stays absent.
void ReformaDosTotais(nfe::TTotal& total, const data::Consulta& totais);
/// Texts joined as the builders join free-text lines: each followed by " ;", then the last character
/// removed, and the result trimmed (the schema forbids trailing blanks).
std::string JuntaTextos(const std::vector<std::string>& textos);

} // namespace kestrova::motor
