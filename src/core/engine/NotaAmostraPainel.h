#pragma once
// The fixed sample notes of the test panel: the company's own emitter settings, one product line, one
// instalment and fixed additional information, so a hand-run send exercises the whole road without
// staged rows.
#include <string>

#include "engine/ConfiguracaoMotor.h"
#include "nfe/DataHora.h"
#include "nfe/NotaFiscal.h"

namespace kestrova {

/// Model 55 (or 65 for the consumer note) of number `nNF`, series 1, issued at `dhEmi` in the emitter's
/// state `cUF`. Throws std::runtime_error when the emitter settings lack what the layout demands.
nfe::TNFe NotaAmostraPainel(const ConfiguracaoMotor& c, int modelo, int nNF, int cUF, const nfe::DataHora& dhEmi);

} // namespace kestrova
