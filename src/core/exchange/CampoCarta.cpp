// The one-time schema step of the correction letters: the full new value of a letter line is kept in a
// text blob beside the 200-character column.
#include <stdexcept>

#include "data/TdtmNFE_grd.h"
#include "exchange/TfrmFiles.h"
#include "infra/log/Log.h"

namespace kestrova {

namespace {
constexpr const char* kSessao = "BANCO_DE_DADOS";
constexpr const char* kCnpjGeral = "000000";
constexpr const char* kMarcador = "NOTAS_CCE_AT_01";
} // namespace

void TfrmFiles::testa_add_campo_carta() {
    if (!nota.dtmNFE) throw std::runtime_error("banco de dados da NFE não ligado ao leitor de cartas");
    auto& db = *nota.dtmNFE;
    if (db.Busca_Valor_Referencia_Sessao(kCnpjGeral, kSessao, kMarcador, "CAMPO_VALOR") == "SIM") return;
    const bool adicionada = db.AdicionaColunaDoEsquema("notas_CCE", "vlr_new_memo");
    // The new column is usable only once its definition is committed.
    if (!db.dtmNFECommit()) throw std::runtime_error("a coluna vlr_new_memo de NOTAS_CCE não foi criada");
    db.UPDATEFILE("notas_CCE", data::Atribuicoes("vlr_new_memo = valornovo"), {});
    db.Grava_Valor_Referencia_Sessao(kCnpjGeral, kSessao, kMarcador, "SIM", "CAMPO_VALOR");
    if (!db.dtmNFECommit()) throw std::runtime_error("o valor novo das cartas não foi copiado para vlr_new_memo");
    m_log.info("TfrmFiles", std::string("cartas de correção: ") +
                                (adicionada ? "coluna vlr_new_memo criada em NOTAS_CCE e " : "") +
                                "valor novo copiado para vlr_new_memo");
}

} // namespace kestrova
