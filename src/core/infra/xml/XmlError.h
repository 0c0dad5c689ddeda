#pragma once
// Error raised by the XML wrappers (parsing, canonicalization, signing): the library's message, its
// line when it has one, and where in our code it was raised.
#include <source_location>
#include <stdexcept>
#include <string>

namespace kestrova::xml {

class XmlError : public std::runtime_error {
public:
    explicit XmlError(const std::string& what, std::source_location where = std::source_location::current())
        : std::runtime_error(what), m_where(where) {}
    const std::source_location& where() const { return m_where; }

private:
    std::source_location m_where;
};

} // namespace kestrova::xml
