// The one-time schema step of the correction letters: the full new value of a letter line is kept in a
// text blob beside the 200-character column.
#include <stdexcept>

#include "data/AtualizacaoEsquema.h"
#include "data/TdtmNFE_grd.h"
#include "exchange/TfrmFiles.h"
#include "infra/log/Log.h"

namespace kestrova {

// The same work as schema step 92, done when a letter needs it before the runner got there; the level is
// left to the runner, whose step 92 then finds the marker and keeps the values written since.
void TfrmFiles::testa_add_campo_carta() {
    if (!nota.dtmNFE) throw std::runtime_error("banco de dados da NFE não ligado ao leitor de cartas");
    if (data::ColunaValorNovoCartas(*nota.dtmNFE))
        m_log.info("TfrmFiles", "cartas de correção: valor novo copiado para vlr_new_memo");
}

} // namespace kestrova
