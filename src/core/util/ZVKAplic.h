#pragma once
// Where the shared settings file ZVKAplic.ini lies, and the management database it names. Drive
// letters are looked up through the installation's drive table; an unmapped letter is an absent drive.
// The file and folder names below a drive root or the program folder are matched without regard to
// case, as the Windows programs sharing the installation see them.
#include <string>

#include "platform/Installation.h"

namespace kestrova {

inline constexpr const char* kArquivoConfiguracao = "ZVKAplic.ini";
inline constexpr const char* kBancoGerenciaPadrao = "GERENCIA.ZVK";

/// The folder holding ZVKAplic.ini, with a trailing separator: the program folder (the installation
/// home, as a local path ending in "/") when it holds the file; else the first of "C:\DriveZVK\",
/// "C:\", "D:\DriveZVK\", "D:\" ... "Z:\" (A, B and W skipped) where it exists; else the root of the
/// drive that holds the program folder when the file is there; else "C:\DriveZVK\". Creates
/// C:\DriveZVK and C:\DriveZVK\TMP when drive C is mapped (a failure is ignored).
std::string PastaConfiguracao(const platform::Installation& inst);

/// "PATH IB" of [IBGERENCIA] in the folder's ZVKAplic.ini: used as it is when it ends in ".GDB" or
/// ".ZVK" (any case), else followed directly by "GERENCIA.ZVK". A missing file or key gives
/// "GERENCIA.ZVK".
std::string LocalBancoGerencia(const platform::Installation& inst, const std::string& pastaConfiguracao);

} // namespace kestrova
