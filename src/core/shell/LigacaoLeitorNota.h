#pragma once
// Puts the fiscal engine behind the invoice request reader: the reader's engine operations call the
// engine's dispatcher, query and protocol attach, and the reader is registered for the polling cycle.
namespace kestrova {

namespace platform {
struct Installation;
}
class TFrmNfe_Nfce_Motor40;
class TfrmFiles;
class TdtmNFE_grd;

/// All of them must outlive the reader's use of them.
void LigarMotorAoLeitorNota(TFrmNfe_Nfce_Motor40& motor, TdtmNFE_grd& nfe, TfrmFiles& files,
                            const platform::Installation& inst);

} // namespace kestrova
