#pragma once
// Schema validation of the documents of layout 4.00 against the schema folder (the PathSchemas
// setting). Each schema is compiled on first use and kept for the validator's life. Thread-safe.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "infra/xml/SchemaValidator.h"

namespace kestrova::nfe {

/// The official schema package the documents are validated against, as shipped with the program
/// (data/schemas/<package> in the sources, share/kestrova/schemas/<package> when installed).
inline constexpr const char* kPacoteSchemas = "PL_009p_NT2024_003_v1.03";

/// schemas/kPacoteSchemas in the first of the program's data folders (the caller's search order,
/// platform::dataFolders) that holds nfe_v4.00.xsd; nullopt when none does.
std::optional<std::filesystem::path>
PastaSchemasDoPrograma(const std::vector<std::filesystem::path>& pastasDados);

struct ResultadoValidacao {
    bool valido = false;
    std::vector<xml::SchemaError> erros;
    /// "path: message; ..." (empty when valid).
    std::string mensagem() const { return xml::formatSchemaErrors(erros); }
};

class ValidadorNFe {
public:
    explicit ValidadorNFe(std::filesystem::path pathSchemas) : m_schemas(std::move(pathSchemas)) {}

    /// NFe element (signed), against nfe_v4.00.xsd.
    ResultadoValidacao validarNFe(std::string_view xml);
    ResultadoValidacao validarNFe(const xml::Document& documento);
    /// A signed evento, inside an envEvento, against the schema of its tpEvento. The event of a note of an
    /// alphanumeric CNPJ has its key and CNPJ checked in their alphanumeric forms (check digit included)
    /// and the rest against the schema.
    ResultadoValidacao validarEvento(std::string_view xmlEvento);
    /// A signed inutNFe, against inutNFe_v4.00.xsd.
    ResultadoValidacao validarInutilizacao(std::string_view xml);
    /// Any document against a schema file of the folder (e.g. "procNFe_v4.00.xsd").
    ResultadoValidacao validar(std::string_view xml, const std::string& arquivoSchema);

    /// The envEvento schema that fits an event type.
    static std::string schemaDoEvento(const std::string& tpEvento);
    xml::SchemaSet& schemas() { return m_schemas; }

private:
    xml::SchemaSet m_schemas;
};

} // namespace kestrova::nfe
