#pragma once
// Start-up and shut-down of libxml2, xmlsec and its OpenSSL back end.
// initializeXmlLibraries() is idempotent and thread-safe; the wrappers call it themselves, so a test
// or tool may use them directly. An executable holds one XmlLibraries in main(): its destructor
// shuts the libraries down after everything else is gone.

namespace kestrova::xml {

/// Throws XmlError when xmlsec cannot start.
void initializeXmlLibraries();

class XmlLibraries {
public:
    XmlLibraries();
    ~XmlLibraries();
    XmlLibraries(const XmlLibraries&) = delete;
    XmlLibraries& operator=(const XmlLibraries&) = delete;
};

} // namespace kestrova::xml
