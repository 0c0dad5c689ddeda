#pragma once
// Internal to the core's .cpp files: libxml2 / xmlsec handles as unique_ptr, and the one place that
// turns char text into libxml2's xmlChar (BAD_CAST trips -Wold-style-cast).
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlschemas.h>

#include "infra/Handles.h"

namespace kestrova::xml {

using XmlDocPtr = Handle<xmlDoc, xmlFreeDoc>;
using XmlNodePtr = Handle<xmlNode, xmlFreeNode>;
using XmlParserCtxtPtr = Handle<xmlParserCtxt, xmlFreeParserCtxt>;
using XmlSchemaParserCtxtPtr = Handle<xmlSchemaParserCtxt, xmlSchemaFreeParserCtxt>;
using XmlSchemaPtr = Handle<xmlSchema, xmlSchemaFree>;
using XmlSchemaValidCtxtPtr = Handle<xmlSchemaValidCtxt, xmlSchemaFreeValidCtxt>;

inline const xmlChar* xc(const char* text) {
    return reinterpret_cast<const xmlChar*>(text);
}
inline const char* cc(const xmlChar* text) {
    return reinterpret_cast<const char*>(text);
}

} // namespace kestrova::xml
