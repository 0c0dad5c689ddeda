#pragma once
// Printing through the CUPS server the system is pointed at (CUPS_SERVER, client.conf, or the local
// one): a document goes to a named queue or to the default one, as a PDF the queue converts.
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace kestrova::impressao {

/// A print that did not reach the queue: unknown printer, no default printer, server unreachable,
/// file unreadable. The text says which, and names the printer.
class ErroImpressao : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// Sends a PDF file to `impressora` (empty: the default printer) as one job titled `titulo`; returns
/// the job id. Throws ErroImpressao.
int ImprimePdf(const std::string& impressora, const std::filesystem::path& pdf, const std::string& titulo);

/// The printers the server offers, and its default one (empty when there is none). Both throw
/// ErroImpressao when the server cannot be reached: an empty answer means really none.
std::vector<std::string> Impressoras();
std::string ImpressoraPadrao();

} // namespace kestrova::impressao
