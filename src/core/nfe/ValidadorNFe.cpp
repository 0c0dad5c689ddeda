/*
 * Checks NF-e documents, inutilizações and events against compiled XSD sets, one for layout PL_010
 * and one for every other layout, picked per call by schemas(). Schema checks go through
 * schemas(leiaute).get(file).validate. Events take a longer path. Their XML declaration is
 * stripped, and they are parsed to read tpEvento, chNFe and CNPJ. They are wrapped by
 * montarEnvEvento and checked against the envEvento schema chosen from tpEvento. When the key or
 * the CNPJ carries letters, those two are checked here first, and their letters become zeros
 * before the schema runs.
 */
#include "nfe/ValidadorNFe.h"

#include "infra/xml/Document.h"
#include "infra/xml/XmlError.h"
#include "nfe/ChaveAcesso.h"
#include "nfe/Evento.h"

namespace kestrova::nfe {

namespace {

// The list is taken by value and moved into the result; valido depends on nothing but whether that
// list is empty.
ResultadoValidacao resultado(std::vector<xml::SchemaError> erros) {
    ResultadoValidacao r;
    r.valido = erros.empty();
    r.erros = std::move(erros);
    return r;
}

// Drops a leading "<?xml ... ?>" and then any newlines, carriage returns and spaces before the
// root, because an XML declaration may only open a document and this text is placed inside another
// one. Tabs are not skipped, and a declaration with no "?>" is left in place.
std::string semDeclaracao(std::string_view xml) {
    if (xml.substr(0, 5) == "<?xml") {
        const auto fim = xml.find("?>");
        if (fim != std::string_view::npos) xml.remove_prefix(fim + 2);
    }
    while (!xml.empty() && (xml.front() == '\n' || xml.front() == '\r' || xml.front() == ' '))
        xml.remove_prefix(1);
    return std::string(xml);
}

// Only uppercase A–Z count; digits, lowercase letters and an empty text all give false.
bool temLetra(std::string_view texto) {
    for (char c : texto)
        if (c >= 'A' && c <= 'Z') return true;
    return false;
}

// Exactly 14 characters: positions 0–11 may be digits or uppercase letters, positions 12–13 must
// be digits; e.g. "12ABC34501DE35" passes, "12ABC34501DE3A" fails.
bool cnpjAlfanumerico(std::string_view cnpj) {
    if (cnpj.size() != 14) return false;
    for (std::size_t i = 0; i < 14; ++i) {
        const char c = cnpj[i];
        if (!((c >= '0' && c <= '9') || (i < 12 && c >= 'A' && c <= 'Z'))) return false;
    }
    return true;
}

// Every uppercase letter becomes '0' and the length is unchanged, so fixed-length digit patterns
// of the schema still match; "12ABC34501DE35" becomes "12000345010035".
std::string letrasComoDigitos(std::string texto) {
    for (char& c : texto)
        if (c >= 'A' && c <= 'Z') c = '0';
    return texto;
}

// The search resumes after the inserted text, so a replacement that contains the searched text is
// not found again and the loop ends.
void trocaTexto(std::string& texto, const std::string& de, const std::string& para) {
    if (de.empty()) return;
    for (auto i = texto.find(de); i != std::string::npos; i = texto.find(de, i + para.size()))
        texto.replace(i, de.size(), para);
}

} // namespace

std::optional<std::filesystem::path>
PastaSchemasDoPrograma(const std::vector<std::filesystem::path>& pastasDados, std::string_view pacoteSchemas) {
    // e.g. for data folder "/usr/share/kestrova" the probe is
    // "/usr/share/kestrova/schemas/PL_009p_NT2024_003_v1.03/nfe_v4.00.xsd", and the result is that
    // file's folder after lexical normalization.
    const auto pacote = std::filesystem::path("schemas") / pacoteSchemas;
    for (const auto& dados : pastasDados) {
        // With the error_code overload, a folder that cannot be inspected counts as not holding
        // the file instead of throwing, and the search goes on to the next one.
        std::error_code ec;
        const auto xsd = dados / pacote / "nfe_v4.00.xsd";
        if (std::filesystem::exists(xsd, ec)) return xsd.lexically_normal().parent_path();
    }
    return std::nullopt;
}

// pathSchemas is passed without moving because the reform default is still derived from its
// parent; ".../schemas/PL_009p_NT2024_003_v1.03" gives ".../schemas/PL_010e_NT2025.002_v1.01".
ValidadorNFe::ValidadorNFe(std::filesystem::path pathSchemas, std::filesystem::path pathSchemasReforma)
    : m_schemas(pathSchemas),
      m_reforma(pathSchemasReforma.empty() ? pathSchemas.parent_path() / kPacoteSchemasReforma
                                           : std::move(pathSchemasReforma)) {}

ResultadoValidacao ValidadorNFe::validarNFe(std::string_view xml, Leiaute leiaute) {
    return validar(xml, "nfe_v4.00.xsd", leiaute);
}

// No parsing here: the already built document goes straight to nfe_v4.00.xsd of the chosen layout.
ResultadoValidacao ValidadorNFe::validarNFe(const xml::Document& documento, Leiaute leiaute) {
    return resultado(schemas(leiaute).get("nfe_v4.00.xsd").validate(documento));
}

// Any type not listed, the empty string included, falls back to the generic envEvento schema.
std::string ValidadorNFe::schemaDoEvento(const std::string& tpEvento) {
    if (tpEvento == "110111") return "envEventoCancNFe_v1.00.xsd";
    if (tpEvento == "110110") return "envCCe_v1.00.xsd";
    if (tpEvento == "110112") return "envEventoCancSubst_v1.00.xsd";
    if (tpEvento == "210200" || tpEvento == "210210" || tpEvento == "210220" || tpEvento == "210240")
        return "envConfRecebto_v1.00.xsd";
    return "envEvento_v1.00.xsd";
}

ResultadoValidacao ValidadorNFe::validarEvento(std::string_view xmlEvento) {
    std::string evento = semDeclaracao(xmlEvento);
    std::string tpEvento, chave, cnpj;
    try {
        const xml::Document documento = xml::Document::parse(evento);
        const xml::Node raiz = documento.root();
        tpEvento = raiz.childText("infEvento/tpEvento");
        chave = raiz.childText("infEvento/chNFe");
        cnpj = raiz.childText("infEvento/CNPJ");
    } catch (const xml::XmlError& e) {
        // A malformed event is reported as one error carrying the parser's message rather than
        // thrown.
        return resultado({xml::SchemaError{"", e.what(), 0}});
    }
    // Key and CNPJ made of digits only, or absent, leave the event text unchanged for the schema.
    if (!temLetra(chave) && !temLetra(cnpj))
        return validar(montarEnvEvento("1", evento), schemaDoEvento(tpEvento));

    // The event schemas of the package still take a CNPJ and an access key of digits only, while a note of
    // an alphanumeric CNPJ is valid and authorized. Its events are checked against the same schemas with
    // the letters of the key and the CNPJ standing in as digits, and those two fields against the forms
    // that admit the letters; everything else of the event is held to the schema as for any note.
    std::vector<xml::SchemaError> erros;
    // Both checks run before returning, so a bad key and a bad CNPJ are reported together; an
    // empty CNPJ is not checked.
    if (!ChaveAcesso::valida(chave))
        erros.push_back({"envEvento/evento/infEvento/chNFe",
                         "chave de acesso \"" + chave + "\" inválida (formato ou dígito verificador)", 0});
    if (!cnpj.empty() && !cnpjAlfanumerico(cnpj))
        erros.push_back({"envEvento/evento/infEvento/CNPJ",
                         "CNPJ \"" + cnpj + "\" fora do formato [0-9A-Z]{12}[0-9]{2}", 0});
    if (!erros.empty()) return resultado(std::move(erros));
    // The key is swapped wherever its text appears. The CNPJ is swapped only where it is the whole
    // text of an element, between '>' and '<'. With an empty CNPJ the pattern "><" is replaced by
    // itself, so nothing changes.
    trocaTexto(evento, chave, letrasComoDigitos(chave));
    trocaTexto(evento, ">" + cnpj + "<", ">" + letrasComoDigitos(cnpj) + "<");
    return validar(montarEnvEvento("1", evento), schemaDoEvento(tpEvento));
}

ResultadoValidacao ValidadorNFe::validarInutilizacao(std::string_view xml, Leiaute leiaute) {
    return validar(xml, "inutNFe_v4.00.xsd", leiaute);
}

ResultadoValidacao ValidadorNFe::validar(std::string_view xml, const std::string& arquivoSchema, Leiaute leiaute) {
    return resultado(schemas(leiaute).get(arquivoSchema).validate(xml));
}

} // namespace kestrova::nfe
