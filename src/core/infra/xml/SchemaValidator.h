#pragma once
// XSD validation with schemas compiled once and shared: a compiled schema is read-only, so one
// validator may be used from several threads (each validation has its own context).
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "infra/xml/Document.h"

struct _xmlSchema;

namespace kestrova::xml {

struct SchemaError {
    std::string path;    // "NFe/infNFe/det[2]/prod/cEAN"; empty for errors not tied to an element
    std::string message; // libxml2's text without the namespace noise
    int line = 0;
};

/// "path: message" lines joined by "; ".
std::string formatSchemaErrors(const std::vector<SchemaError>& errors);

class SchemaValidator {
public:
    /// Compiles the schema file (and what it includes). Throws XmlError naming the file.
    explicit SchemaValidator(const std::filesystem::path& xsdFile);
    ~SchemaValidator();
    SchemaValidator(const SchemaValidator&) = delete;
    SchemaValidator& operator=(const SchemaValidator&) = delete;

    /// Empty when valid.
    std::vector<SchemaError> validate(const Document& document) const;
    /// Text that is not well-formed gives one error with the parser's message.
    std::vector<SchemaError> validate(std::string_view xml) const;

private:
    _xmlSchema* m_schema = nullptr;
    std::filesystem::path m_file;
};

/// The schema folder (the PathSchemas setting): each file compiled on first use and kept.
class SchemaSet {
public:
    explicit SchemaSet(std::filesystem::path folder) : m_folder(std::move(folder)) {}
    /// Throws XmlError when the file is missing or does not compile.
    const SchemaValidator& get(const std::string& fileName);
    const std::filesystem::path& folder() const { return m_folder; }

private:
    std::filesystem::path m_folder;
    std::mutex m_mutex;
    std::map<std::string, std::unique_ptr<SchemaValidator>> m_validators;
};

} // namespace kestrova::xml
