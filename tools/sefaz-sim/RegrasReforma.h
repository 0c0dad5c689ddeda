#pragma once
// The consumption-tax reform's rules (IBS, CBS, IS) the authorizer checks on a note alone, played when
// the simulator runs the PL_010 layout. Which groups a CST demands or forbids is data (the CST
// indicator table), so a new version of the official table is a new file, not new code.
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "RegrasNota.h"
#include "infra/xml/Document.h"

namespace kestrova::sefazsim {

/// One line of the CST indicator table: for each group, whether the CST requires it (true) or forbids it.
struct IndicadoresCst {
    std::string cst;
    std::string descricao;
    bool gIBSCBS = false;
    bool gIBSCBSMono = false;
    bool gRed = false;
    bool gDif = false;
    bool gTransfCred = false;
    bool gAjusteCompet = false;
    bool gCredPresIBSZFM = false;
};

class TabelaCst {
public:
    /// Reads the ';'-separated table (lines starting with '#' are notes; the first other line names the
    /// columns, found by name). Throws std::runtime_error for a missing file, a missing column or a line
    /// that does not fit.
    static TabelaCst carregar(const std::filesystem::path& arquivo);
    /// nullopt when none of the program's data folders has it.
    static std::optional<std::filesystem::path> localizarArquivo();

    const IndicadoresCst* busca(const std::string& cst) const;
    std::size_t tamanho() const { return m_linhas.size(); }

private:
    std::map<std::string, IndicadoresCst> m_linhas;
};

/// Code for an item without the IBSCBS group: 1115 as the technical note says, or 1022 as some states'
/// homologation answered it.
enum class CodigoGrupoAusente { Padrao1115 = 1115, Estado1022 = 1022 };

/// The first reform rule the note (infNFe) breaks, as SEFAZ words it, [nItem: N] naming the item at fault.
std::optional<Recusa> confereReforma(const xml::Node& infNFe, const TabelaCst& tabela,
                                     CodigoGrupoAusente grupoAusente);

} // namespace kestrova::sefazsim
