#pragma once
// Schema validation of the documents of layout 4.00 against the schema folder (the PathSchemas
// setting) or, for the documents of the consumption-tax reform's layout, against its own package.
// Each schema is compiled on first use and kept for the validator's life. Thread-safe.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "infra/xml/SchemaValidator.h"
#include "nfe/Leiaute.h"

namespace kestrova::nfe {

/// The official schema package the documents are validated against, as shipped with the program
/// (data/schemas/<package> in the sources, share/kestrova/schemas/<package> when installed).
inline constexpr const char* kPacoteSchemas = "PL_009p_NT2024_003_v1.03";
/// The package of the layout with the reform groups (IBS, CBS, IS); it has no event schemas.
inline constexpr const char* kPacoteSchemasReforma = "PL_010e_NT2025.002_v1.01";

/// schemas/<pacote> in the first of the program's data folders (the caller's search order,
/// platform::dataFolders) that holds nfe_v4.00.xsd; nullopt when none does.
std::optional<std::filesystem::path>
PastaSchemasDoPrograma(const std::vector<std::filesystem::path>& pastasDados,
                       std::string_view pacote = kPacoteSchemas);

struct ResultadoValidacao {
    bool valido = false;
    std::vector<xml::SchemaError> erros;
    /// "path: message; ..." (empty when valid).
    std::string mensagem() const { return xml::formatSchemaErrors(erros); }
};

class ValidadorNFe {
public:
    /// pathSchemas: the PL_009 folder. pathSchemasReforma: the PL_010 package; empty means the
    /// kPacoteSchemasReforma folder beside pathSchemas (as the program ships them).
    explicit ValidadorNFe(std::filesystem::path pathSchemas, std::filesystem::path pathSchemasReforma = {});

    /// NFe element (signed), against nfe_v4.00.xsd of the layout's package.
    ResultadoValidacao validarNFe(std::string_view xml, Leiaute leiaute = Leiaute::PL_009);
    ResultadoValidacao validarNFe(const xml::Document& documento, Leiaute leiaute = Leiaute::PL_009);
    /// A signed evento, inside an envEvento, against the schema of its tpEvento. Always PL_009: the
    /// reform's package brings no event schemas. The event of a note of an alphanumeric CNPJ has its key
    /// and CNPJ checked in their alphanumeric forms (check digit included) and the rest against the schema.
    ResultadoValidacao validarEvento(std::string_view xmlEvento);
    /// A signed inutNFe, against inutNFe_v4.00.xsd of the layout's package.
    ResultadoValidacao validarInutilizacao(std::string_view xml, Leiaute leiaute = Leiaute::PL_009);
    /// Any document against a schema file of the layout's package (e.g. "procNFe_v4.00.xsd").
    ResultadoValidacao validar(std::string_view xml, const std::string& arquivoSchema,
                               Leiaute leiaute = Leiaute::PL_009);

    /// The envEvento schema that fits an event type.
    static std::string schemaDoEvento(const std::string& tpEvento);
    xml::SchemaSet& schemas(Leiaute leiaute = Leiaute::PL_009) {
        return leiaute == Leiaute::PL_010 ? m_reforma : m_schemas;
    }

private:
    xml::SchemaSet m_schemas;
    xml::SchemaSet m_reforma;
};

} // namespace kestrova::nfe
