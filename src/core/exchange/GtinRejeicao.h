#pragma once
// SEFAZ rejections of a product's GTIN (bar code): the item named in the rejection message is staged
// again with "SEM GTIN" so that the invoice can be built and sent once more.
#include <string_view>

#include "exchange/RespostaNota.h"

namespace kestrova {

/// Status codes of the GTIN rejections.
bool RejeicaoGtin(long long codigo);

/// The item number of a transmission answer ("verdict^code^message^..."): the digits between the ":"
/// after the first "[" of the message and the next "]". 0 when the code is not a GTIN rejection or the
/// message names no item.
int ItemDaRejeicaoGtin(std::string_view resposta);
int ItemDaRejeicaoGtin(const RespostaNota& resposta);

} // namespace kestrova
