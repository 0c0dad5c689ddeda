#pragma once
// NCM codes whose validity has ended, with their last day: from <program folder>/tabelaNcmFim.txt
// when that file exists, else from the built-in list. Lines are "code=dd/mm/yyyy"; a line whose code
// has no digits ("fim=fim", a blank line) is skipped.
#include <filesystem>
#include <map>
#include <string>

#include "nfe/DataHora.h"

namespace kestrova {

class TabelaNcmFim {
public:
    /// Throws std::invalid_argument for a line whose code is not an integer or whose date is not dd/mm/yyyy.
    void Carrega(const std::filesystem::path& pastaPrograma);
    void CarregaTexto(const std::string& lista);
    /// "00000000" for an empty code or one whose end date is today or earlier; else the text unchanged.
    std::string testa_ncm_valido(const std::string& ncm, const nfe::Data& hoje) const;
    const std::map<int, nfe::Data>& Codigos() const { return m_fim; }

private:
    std::map<int, nfe::Data> m_fim;
};

} // namespace kestrova
