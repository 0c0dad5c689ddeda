#pragma once
// What serves requests: the management and NF-e database modules, the request exchange with its readers
// and the fiscal engine behind the invoice reader. The program builds one for its cycle and, when
// companies are served side by side, one more for each worker of the cycle, each on database connections
// of its own (a module, the exchange and the engine are used from one thread at a time).
#include <memory>

#include "platform/Tempos.h"
#include "shell/Papeis.h"

namespace kestrova {

namespace log {
class Log;
}
namespace platform {
struct Installation;
}
class TdtmGerencia;
class TdtmNFE_grd;
class TfrmFiles;
class TFrmNfe_Nfce_Motor40;

struct NucleoEmissor {
    std::unique_ptr<TdtmGerencia> gerencia;
    std::unique_ptr<TdtmNFE_grd> nfe;
    std::unique_ptr<TfrmFiles> files;
    std::unique_ptr<TFrmNfe_Nfce_Motor40> motor; // behind the invoice reader

    NucleoEmissor();
    ~NucleoEmissor();
    NucleoEmissor(const NucleoEmissor&) = delete;
    NucleoEmissor& operator=(const NucleoEmissor&) = delete;
};

/// Builds the modules in the order of the start-up, the NF-e module disconnected, with the invoice
/// reader and the readers that come with it registered. Throws data::FimDoPrograma when the
/// management database cannot be reached.
std::unique_ptr<NucleoEmissor> MontaNucleo(log::Log& log, platform::Installation& inst,
                                           const platform::Tempos& tempos, Papel papel);

} // namespace kestrova
