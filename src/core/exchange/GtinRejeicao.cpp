/*
 * Recognizes SEFAZ GTIN rejections, takes the item number out of the rejection message and
 * restages that item's GTIN columns as "SEM GTIN". A text answer is split by RespostaDoTexto and
 * then follows the same path as a typed RespostaNota. TrataRejeicaoGtin reads and updates the item
 * row in notas_item through the company's NF-e database module and commits it. It answers 1 only
 * when the row was changed and committed, and 900 in every other case.
 */
#include "exchange/GtinRejeicao.h"

#include "data/TdtmNFE_grd.h"
#include "exchange/RespostaNota.h"
#include "exchange/TfrmFiles.h"
#include "infra/log/Log.h"
#include "util/frmfunczvk.h"

namespace kestrova {

bool RejeicaoGtin(long long codigo) {
    return codigo == 611 || codigo == 882 || codigo == 890 || codigo == 891 || codigo == 892;
}

int ItemDaRejeicaoGtin(std::string_view resposta) {
    return ItemDaRejeicaoGtin(RespostaDoTexto(resposta));
}

int ItemDaRejeicaoGtin(const RespostaNota& resposta) {
    // Example: a message "Rejeição [nItem:3] GTIN inválido" gives "[" then ":" then "]", so the
    // digits between ":" and "]" are "3" and the item is 3. A message with "[" but no ":" after it
    // yields 0.
    if (!RejeicaoGtin(CodigoNumerico(resposta.resultado))) return 0;
    const std::string& msg = resposta.mensagem;
    const auto abre = msg.find('[');
    if (abre == std::string::npos) return 0;
    const auto doisPontos = msg.find(':', abre);
    if (doisPontos == std::string::npos) return 0;
    const auto fecha = msg.find(']', doisPontos);
    if (fecha == std::string::npos) return 0;
    const long long item =
        CodigoNumerico(std::string_view(msg).substr(doisPontos + 1, fecha - doisPontos - 1));
    return item > 0 && item <= 990 ? static_cast<int>(item) : 0; // an NF-e has at most 990 items
}

int TfrmFiles::Trata_mensagem_GTIN(const std::string& resposta, long long idNota) {
    return TrataRejeicaoGtin(RespostaDoTexto(resposta), idNota);
}

int TfrmFiles::TrataRejeicaoGtin(const RespostaNota& resposta, long long idNota) {
    const int item = ItemDaRejeicaoGtin(resposta);
    // Each refusal on this path answers the same 900: no item named, no database module, no such
    // row, nothing left to repair, or a failed commit.
    if (item == 0 || !nota.dtmNFE) return 900;
    auto& db = *nota.dtmNFE;
    const auto condicao = data::Condicao("id_Nota = ? and n_item = ?", {idNota, item});
    // Only an item that exists and still carries a GTIN can be repaired; anything else would send the
    // same invoice again for the same rejection.
    const auto q = db.Seleciona("notas_item", condicao);
    if (q.Fim()) return 900;
    const std::string sem = "SEM GTIN";
    // Gives up only when both columns already read "SEM GTIN". A null in either column counts as
    // not yet repaired, so that row is overwritten.
    if ((!q.Nulo("cean") && q.Texto("cean") == sem) && (!q.Nulo("ceantrib") && q.Texto("ceantrib") == sem))
        return 900;
    // Uses the same id_Nota and n_item condition as the select, so only that one item row of that
    // note changes, and both columns change together.
    db.UPDATEFILE("notas_item", data::Atribuicoes::Valor("cean", sem).E("ceantrib", sem), condicao);
    // A failed commit answers 900 and logs nothing.
    if (!db.dtmNFECommit()) return 900;
    m_log.info("TfrmFiles", "GTIN do item " + std::to_string(item) + " da nota (id " +
                                std::to_string(idNota) + ") trocado por \"SEM GTIN\" depois da rejeição " +
                                resposta.resultado);
    return 1;
}

} // namespace kestrova
