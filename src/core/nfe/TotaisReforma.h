#pragma once
// The reform's totals worked out from the items (IBSCBSTot, ISTot, vItem, vNFTot) and the completion of
// a note before its XML is written: what the ERP left out is filled in, what it gave and does not add up
// is reported, so that the request can be refused before anything reaches SEFAZ.
#include <optional>
#include <string>
#include <vector>

#include "nfe/NotaFiscal.h"

namespace kestrova::nfe {

/// vItem of an item: the goods less discount plus what the buyer pays on top (ST, FCP-ST, freight,
/// insurance, other expenses, import duty, IPI, returned IPI, PIS-ST/COFINS-ST when they add up,
/// less the ICMS relief when it is deducted). From 2027 (by dhEmi) the reform taxes (vIBS, vCBS, vIS
/// and the single-phase totals) are added too; in 2025 and 2026 they are not.
Decimal ValorItemReforma(const TDet& det, const Data& emissao);

/// IBSCBSTot as the sum of the items; nullopt when no item has IBSCBS. gIBS and gCBS come with any
/// gIBSCBS item, gMono with any single-phase item, gEstornoCred with any credit reversal.
std::optional<TIBSCBSTot> TotalIBSCBSDosItens(const std::vector<TDet>& itens);

/// ISTot as the sum of the items; nullopt when no item has IS.
std::optional<TISTot> TotalISDosItens(const std::vector<TDet>& itens);

/// Completes the reform data of a note. With IBSCBS items: each item's vItem, IBSCBSTot and vNFTot
/// (= sum of vItem) are filled when absent; with IS items, ISTot. A note without IBSCBS items gets
/// neither IBSCBSTot nor vItem/vNFTot (SEFAZ refuses a total no item carries), but a vItem the ERP gave
/// is kept. Returns one message per value the ERP gave that does not match what its items add up to
/// (and per total it gave that no item supports); empty when all is consistent.
std::vector<std::string> CompletaReforma(TNFe& nota);

/// CompletaReforma for the note builders: what does not add up throws ErroGeracao with every message
/// ("; " between them), so the request is refused before the note is written.
void CompletaReformaOuRecusa(TNFe& nota);

} // namespace kestrova::nfe
