#pragma once
// Internal to the core's .cpp files: libxml2 / xmlsec handles as unique_ptr, and the one place that
// turns char text into libxml2's xmlChar (BAD_CAST trips -Wold-style-cast).
#include <memory>

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlschemas.h>

namespace kestrova::xml {

template <auto Fn> struct FreeWith {
    template <class T> void operator()(T* p) const noexcept {
        if (p) Fn(p);
    }
};

using XmlDocPtr = std::unique_ptr<xmlDoc, FreeWith<xmlFreeDoc>>;
using XmlParserCtxtPtr = std::unique_ptr<xmlParserCtxt, FreeWith<xmlFreeParserCtxt>>;
using XmlSchemaParserCtxtPtr = std::unique_ptr<xmlSchemaParserCtxt, FreeWith<xmlSchemaFreeParserCtxt>>;
using XmlSchemaPtr = std::unique_ptr<xmlSchema, FreeWith<xmlSchemaFree>>;
using XmlSchemaValidCtxtPtr = std::unique_ptr<xmlSchemaValidCtxt, FreeWith<xmlSchemaFreeValidCtxt>>;

inline const xmlChar* xc(const char* text) {
    return reinterpret_cast<const xmlChar*>(text);
}
inline const char* cc(const xmlChar* text) {
    return reinterpret_cast<const char*>(text);
}

} // namespace kestrova::xml
