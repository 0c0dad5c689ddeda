/*
 * Assembles one NucleoEmissor in dependency order: the management module, the NF-e module built on
 * it, the exchange titled after the role, then the engine. The invoice reader is wired last, once
 * the engine exists. Each later module takes a reference to an earlier one, so reordering these
 * steps would hand a module an empty pointer.
 */
#include "shell/NucleoEmissor.h"

#include "data/TdtmGerencia.h"
#include "data/TdtmNFE_grd.h"
#include "engine/TFrmNfe_Nfce_Motor40.h"
#include "exchange/TfrmFiles.h"
#include "shell/LigacaoLeitorNota.h"

namespace kestrova {

// Defined here, where the module types are complete, because the header only forward-declares them
// and unique_ptr's deleter needs the full type.
NucleoEmissor::NucleoEmissor() = default;
NucleoEmissor::~NucleoEmissor() = default;

std::unique_ptr<NucleoEmissor> MontaNucleo(log::Log& log, platform::Installation& inst,
                                           const platform::Tempos& tempos, Papel papel) {
    auto n = std::make_unique<NucleoEmissor>();
    const char* titulo = descricao(papel).titulo;
    n->gerencia = std::make_unique<TdtmGerencia>(log, inst);
    n->nfe = std::make_unique<TdtmNFE_grd>(log, inst, *n->gerencia);
    n->files = std::make_unique<TfrmFiles>(log, inst, tempos, titulo);
    // The check answers true only when the company's RGTIPOAMB value is exactly "1". The lambda
    // keeps a raw pointer to the NF-e module; files is declared after nfe, so it is destroyed
    // first and never outlives that pointer.
    n->files->EmHomologacao = [nfe = n->nfe.get()](const std::string& chaveCnpj) {
        return nfe->ValorReferencia(chaveCnpj, "RGTIPOAMB") == "1";
    };
    // The fiscal engine serves the invoice reader, which joins the polling cycle's dispatch.
    n->motor = std::make_unique<TFrmNfe_Nfce_Motor40>(log, inst, *n->nfe, tempos, titulo);
    LigarMotorAoLeitorNota(*n->motor, *n->nfe, *n->files, inst);
    return n;
}

} // namespace kestrova
