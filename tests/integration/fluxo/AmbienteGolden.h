#pragma once
// The golden cases of tests/data/requests: every request text "<caso>.txt" has beside it the answer the
// ERP reads back ("<caso>.resposta", the NOTAS_TXT_RET text) and the authorized note ("<caso>.nota.xml",
// canonical XML pretty printed, without the signature). What changes from run to run is put back to
// what the request text says or replaced by a named placeholder, so the files stay byte for byte the
// same: the dates the fixture moves to the present go back to the request's own, the access key is the
// one of the request as stored, and SEFAZ's receipt, lot, protocol, receipt time and digest become
// "{nRec}", "{lote}", "{nProt}", "{dhRecbto}", "{digVal}".
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "fluxo/AmbienteFluxo.h"

namespace kestrova::teste {

/// A request text of the folder and where it is issued.
struct CasoGolden {
    std::string nome;     // file name, "nfe_venda_icms00.txt"
    long long numero = 0; // [ide] nnf
    int serie = 0;        // [ide] serie

    std::filesystem::path arquivoResposta() const;
    std::filesystem::path arquivoNota() const;
};

/// The case by its file name in test reports.
void PrintTo(const CasoGolden& caso, std::ostream* os);

/// Every *.txt of tests/data/requests, by name.
std::vector<CasoGolden> casosGolden();

/// Undoes what moves from run to run in an issued note or answer of the case: the dates moved by `dias`
/// go back, the access key issued under `numeroEmitido` becomes the key of the request as stored, and
/// each fragment of `valores` is replaced. A value that is not where it should be is left alone, so
/// the comparison shows it.
struct Normalizacao {
    const CasoGolden& caso;
    int dias = 0;
    long long numeroEmitido = 0;
    /// {fragment seen, its replacement}: a value with what surrounds it ("<nProt>1352...</nProt>"), as a
    /// short value alone (a lot "1") would also match elsewhere.
    std::vector<std::pair<std::string, std::string>> valores;

    std::string nota(const std::string& xmlProc) const;
    std::string resposta(const std::string& texto) const;

private:
    std::string comum(std::string texto) const;
};

/// Compares `atual` with the golden file: empty when equal, otherwise a line diff to read. With
/// KESTROVA_GOLDEN_UPDATE=1 in the environment and `podeAtualizar`, rewrites the file instead.
std::string comparaGolden(const std::filesystem::path& arquivo, const std::string& atual, bool podeAtualizar);

/// An installation in São Paulo's time zone whose builder reads the clock at a fixed time of day
/// (14:00:00 yesterday), so a request with a date and no time emits at the same time on every run.
class AmbienteGolden : public AmbienteFluxo {
protected:
    void SetUp() override;
    void TearDown() override;

private:
    std::string m_tzAnterior;
    bool m_tinhaTz = false;
};

} // namespace kestrova::teste
