#include "nfe/ValidadorNFe.h"


#include "infra/xml/XmlError.h"
#include "nfe/Evento.h"

namespace kestrova::nfe {

namespace {

ResultadoValidacao resultado(std::vector<xml::SchemaError> erros) {
    ResultadoValidacao r;
    r.valido = erros.empty();
    r.erros = std::move(erros);
    return r;
}

std::string semDeclaracao(std::string_view xml) {
    if (xml.substr(0, 5) == "<?xml") {
        const auto fim = xml.find("?>");
        if (fim != std::string_view::npos) xml.remove_prefix(fim + 2);
    }
    while (!xml.empty() && (xml.front() == '\n' || xml.front() == '\r' || xml.front() == ' '))
        xml.remove_prefix(1);
    return std::string(xml);
}

} // namespace

std::optional<std::filesystem::path>
PastaSchemasDoPrograma(const std::vector<std::filesystem::path>& pastasDados, std::string_view pacoteSchemas) {
    const auto pacote = std::filesystem::path("schemas") / pacoteSchemas;
    for (const auto& dados : pastasDados) {
        std::error_code ec;
        const auto xsd = dados / pacote / "nfe_v4.00.xsd";
        if (std::filesystem::exists(xsd, ec)) return xsd.lexically_normal().parent_path();
    }
    return std::nullopt;
}

ValidadorNFe::ValidadorNFe(std::filesystem::path pathSchemas, std::filesystem::path pathSchemasReforma)
    : m_schemas(pathSchemas),
      m_reforma(pathSchemasReforma.empty() ? pathSchemas.parent_path() / kPacoteSchemasReforma
                                           : std::move(pathSchemasReforma)) {}

ResultadoValidacao ValidadorNFe::validarNFe(std::string_view xml, Leiaute leiaute) {
    return validar(xml, "nfe_v4.00.xsd", leiaute);
}

ResultadoValidacao ValidadorNFe::validarNFe(const xml::Document& documento, Leiaute leiaute) {
    return resultado(schemas(leiaute).get("nfe_v4.00.xsd").validate(documento));
}

std::string ValidadorNFe::schemaDoEvento(const std::string& tpEvento) {
    if (tpEvento == "110111") return "envEventoCancNFe_v1.00.xsd";
    if (tpEvento == "110110") return "envCCe_v1.00.xsd";
    if (tpEvento == "110112") return "envEventoCancSubst_v1.00.xsd";
    if (tpEvento == "210200" || tpEvento == "210210" || tpEvento == "210220" || tpEvento == "210240")
        return "envConfRecebto_v1.00.xsd";
    return "envEvento_v1.00.xsd";
}

ResultadoValidacao ValidadorNFe::validarEvento(std::string_view xmlEvento) {
    const std::string evento = semDeclaracao(xmlEvento);
    std::string tpEvento;
    try {
        tpEvento = xml::Document::parse(evento).root().childText("infEvento/tpEvento");
    } catch (const xml::XmlError& e) {
        return resultado({xml::SchemaError{"", e.what(), 0}});
    }
    return validar(montarEnvEvento("1", evento), schemaDoEvento(tpEvento));
}

ResultadoValidacao ValidadorNFe::validarInutilizacao(std::string_view xml, Leiaute leiaute) {
    return validar(xml, "inutNFe_v4.00.xsd", leiaute);
}

ResultadoValidacao ValidadorNFe::validar(std::string_view xml, const std::string& arquivoSchema, Leiaute leiaute) {
    return resultado(schemas(leiaute).get(arquivoSchema).validate(xml));
}

} // namespace kestrova::nfe
