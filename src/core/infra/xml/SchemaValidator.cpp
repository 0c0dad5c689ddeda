/*
 * Compiles XSD files with libxml2 and validates documents against them, turning each structured
 * libxml2 error into a SchemaError with a cleaned message, its line and an element path. The same
 * collectError callback serves both compilation and validation, appending to a vector on the
 * calling function's stack. SchemaSet compiles each file on its first request under a mutex and
 * keeps the validator for later calls.
 */
#include "infra/xml/SchemaValidator.h"

#include "infra/CLibraries.h"
#include "infra/xml/XmlError.h"
#include "infra/xml/XmlHandles.h"

namespace kestrova::xml {

namespace {

// Removes each "{...}" block; the search restarts at open because the text after the removed block
// has moved there. An unclosed brace ends the loop.
std::string cleanMessage(const char* raw) {
    std::string m = raw ? raw : "";
    // "Element '{http://www.portalfiscal.inf.br/nfe}cEAN': ..." -> "Element 'cEAN': ..."
    for (auto open = m.find('{'); open != std::string::npos; open = m.find('{', open)) {
        const auto close = m.find('}', open);
        if (close == std::string::npos) break;
        m.erase(open, close - open + 1);
    }
    while (!m.empty() && (m.back() == '\n' || m.back() == ' '))
        m.pop_back();
    return m;
}

void collectError(void* userData, xmlErrorPtr error) {
    auto* errors = static_cast<std::vector<SchemaError>*>(userData);
    // Warnings are dropped; only error and fatal levels become SchemaErrors.
    if (!error || error->level < XML_ERR_ERROR) return;
    SchemaError e;
    e.message = cleanMessage(error->message);
    e.line = error->line;
    // An attribute error points at its owning element plus "/@name", for example
    // "NFe/infNFe/@versao". Other node types leave path empty.
    if (error->node) {
        auto* node = static_cast<xmlNode*>(error->node);
        if (node->type == XML_ELEMENT_NODE)
            e.path = Node(node).path();
        else if (node->type == XML_ATTRIBUTE_NODE && node->parent)
            e.path = Node(node->parent).path() + "/@" + cc(node->name);
    }
    errors->push_back(std::move(e));
}

} // namespace

// Example: {"a/b","x"} and {"","y"} give "a/b: x; y".
std::string formatSchemaErrors(const std::vector<SchemaError>& errors) {
    std::string r;
    for (const auto& e : errors) {
        if (!r.empty()) r += "; ";
        r += e.path.empty() ? e.message : e.path + ": " + e.message;
    }
    return r;
}

SchemaValidator::SchemaValidator(const std::filesystem::path& xsdFile) : m_file(xsdFile) {
    ensureCLibraries();
    std::error_code ec;
    // The error_code overload makes a missing or unreadable path return false instead of throwing.
    if (!std::filesystem::is_regular_file(xsdFile, ec))
        throw XmlError("schema não encontrado: " + xsdFile.string());
    XmlSchemaParserCtxtPtr parser(xmlSchemaNewParserCtxt(xsdFile.c_str()));
    if (!parser) throw XmlError("sem memória para ler o schema " + xsdFile.string());
    std::vector<SchemaError> errors;
    // Compile errors are gathered so the exception can quote them if xmlSchemaParse fails.
    xmlSchemaSetParserStructuredErrors(parser.get(), collectError, &errors);
    m_schema = xmlSchemaParse(parser.get());
    if (!m_schema)
        throw XmlError("schema " + xsdFile.filename().string() +
                       " não compila: " + formatSchemaErrors(errors));
}

SchemaValidator::~SchemaValidator() {
    xmlSchemaFree(m_schema);
}

std::vector<SchemaError> SchemaValidator::validate(const Document& document) const {
    std::vector<SchemaError> errors;
    XmlSchemaValidCtxtPtr ctxt(xmlSchemaNewValidCtxt(m_schema));
    if (!ctxt) throw XmlError("sem memória para validar");
    xmlSchemaSetValidStructuredErrors(ctxt.get(), collectError, &errors);
    const int rc = xmlSchemaValidateDoc(ctxt.get(), document.raw());
    // A nonzero code with no structured errors still yields one entry, so a rejected document
    // never returns the empty list that means valid.
    if (rc != 0 && errors.empty())
        errors.push_back({"", "documento rejeitado pelo schema (código " + std::to_string(rc) + ")", 0});
    return errors;
}

std::vector<SchemaError> SchemaValidator::validate(std::string_view xml) const {
    try {
        return validate(Document::parse(xml));
    } catch (const XmlError& e) {
        return {SchemaError{"", e.what(), 0}};
    }
}

const SchemaValidator& SchemaSet::get(const std::string& fileName) {
    std::lock_guard lock(m_mutex);
    // operator[] inserts an empty slot, and a failed compile erases it again so the next call
    // retries. The lock is held while compiling, so first uses run one at a time. The returned
    // reference stays valid because map nodes do not move.
    auto& slot = m_validators[fileName];
    if (!slot) {
        try {
            slot = std::make_unique<SchemaValidator>(m_folder / fileName);
        } catch (...) {
            m_validators.erase(fileName);
            throw;
        }
    }
    return *slot;
}

} // namespace kestrova::xml
