#include "infra/xml/XmlLibraries.h"

#include <mutex>
#include <string>

#include <libxml/parser.h>
#include <openssl/provider.h>
#include <xmlsec/xmlsec.h>
#include <xmlsec/base64.h>
#include <xmlsec/crypto.h>
#include <xmlsec/errors.h>

#include "infra/xml/XmlError.h"
#include "infra/xml/XmlSignerErrors.h"

namespace kestrova::xml {

namespace {

std::once_flag g_once;
bool g_started = false;

void start() {
    xmlInitParser();
    // Old A1 files are protected with RC2-40/3DES: OpenSSL 3 reads them only with the legacy
    // provider, and loading it replaces the implicit default one, so both are loaded.
    OSSL_PROVIDER_load(nullptr, "legacy");
    OSSL_PROVIDER_load(nullptr, "default");
    if (xmlSecInit() < 0) throw XmlError("xmlsec: falha ao iniciar a biblioteca");
    if (xmlSecCheckVersion() != 1) throw XmlError("xmlsec: versão carregada incompatível");
    if (xmlSecCryptoAppInit(nullptr) < 0) throw XmlError("xmlsec: falha ao iniciar o OpenSSL");
    if (xmlSecCryptoInit() < 0) throw XmlError("xmlsec: falha ao iniciar o motor de criptografia");
    // SEFAZ expects Base64 without line breaks; 0 asserts in xmlsec 1.2.37, so a huge width is used.
    xmlSecBase64SetDefaultLineSize(1 << 30);
    xmlSecErrorsSetCallback(detail::collectXmlSecError);
    g_started = true;
}

} // namespace

void initializeXmlLibraries() {
    std::call_once(g_once, start);
}

XmlLibraries::XmlLibraries() {
    initializeXmlLibraries();
}

XmlLibraries::~XmlLibraries() {
    if (!g_started) return;
    detail::releaseVerificationManagers();
    xmlSecCryptoShutdown();
    xmlSecCryptoAppShutdown();
    xmlSecShutdown();
    xmlCleanupParser();
    g_started = false;
}

} // namespace kestrova::xml
