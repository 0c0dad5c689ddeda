#include "infra/CLibraries.h"

#include <atomic>
#include <malloc.h>
#include <mutex>
#include <stdexcept>

#include <curl/curl.h>
#include <libxml/parser.h>
#include <openssl/err.h>
#include <openssl/provider.h>
#include <sodium.h>
#include <xmlsec/base64.h>
#include <xmlsec/crypto.h>
#include <xmlsec/errors.h>
#include <xmlsec/xmlsec.h>

#include "infra/http/CurlError.h"
#include "infra/xml/XmlError.h"
#include "infra/xml/XmlSignerErrors.h"

namespace kestrova {

namespace {

enum class Estado { Parado, Avulso, ComDono, Encerrado };

std::mutex g_mutex;
std::atomic<Estado> g_estado{Estado::Parado};

// Each step records that it ran, so that a start failing half-way is undone exactly as far as it got.
struct Iniciadas {
    bool xml = false;
    bool xmlsec = false;
    bool xmlsecCrypto = false;
    bool curl = false;
};
Iniciadas g_iniciadas;

void encerra() noexcept {
    if (g_iniciadas.curl) curl_global_cleanup();
    if (g_iniciadas.xmlsecCrypto) {
        xml::detail::releaseVerificationManagers();
        xmlSecCryptoShutdown();
        xmlSecCryptoAppShutdown();
    }
    if (g_iniciadas.xmlsec) xmlSecShutdown();
    if (g_iniciadas.xml) xmlCleanupParser();
    g_iniciadas = {};
}

void inicia() {
    // Each note is built, signed and validated in a few hundred kilobytes that come and go: with the C
    // library's automatic trimming the heap is handed back and grown again for every note, and the page
    // faults and TLB flushes cost as much as the signature. The heap is trimmed by the program's memory
    // timer instead (LiberaMemoria), so an idle program still holds little.
    ::mallopt(M_TRIM_THRESHOLD, 64 << 20);
    ::mallopt(M_MMAP_THRESHOLD, 8 << 20);
    try {
        xmlInitParser();
        g_iniciadas.xml = true;
        // Old A1 files are protected with RC2-40/3DES: OpenSSL 3 reads them only with the legacy
        // provider, and loading it replaces the implicit default one, so both are loaded. They stay
        // for the process: OpenSSL frees them at exit.
        OSSL_PROVIDER_load(nullptr, "legacy");
        OSSL_PROVIDER_load(nullptr, "default");
        ERR_clear_error();
        if (xmlSecInit() < 0) throw xml::XmlError("xmlsec: falha ao iniciar a biblioteca");
        g_iniciadas.xmlsec = true;
        if (xmlSecCheckVersion() != 1) throw xml::XmlError("xmlsec: versão carregada incompatível");
        if (xmlSecCryptoAppInit(nullptr) < 0) throw xml::XmlError("xmlsec: falha ao iniciar o OpenSSL");
        if (xmlSecCryptoInit() < 0) {
            xmlSecCryptoAppShutdown();
            throw xml::XmlError("xmlsec: falha ao iniciar o motor de criptografia");
        }
        g_iniciadas.xmlsecCrypto = true;
        // SEFAZ expects Base64 without line breaks; 0 asserts in xmlsec 1.2.37, so a huge width is used.
        xmlSecBase64SetDefaultLineSize(1 << 30);
        xmlSecErrorsSetCallback(xml::detail::collectXmlSecError);
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
            throw http::CurlError(CURLE_FAILED_INIT, "global init", {});
        g_iniciadas.curl = true;
        // Thread-safe and idempotent; SecretBox and SecretString call it again themselves.
        if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
    } catch (...) {
        encerra();
        throw;
    }
}

} // namespace

CLibraries::CLibraries() {
    std::lock_guard<std::mutex> trava(g_mutex);
    switch (g_estado.load()) {
    case Estado::ComDono:
        throw std::logic_error("C libraries: a second owner in the same process");
    case Estado::Encerrado:
        throw std::logic_error("C libraries: already shut down in this process");
    case Estado::Parado:
        inicia();
        break;
    case Estado::Avulso:
        break; // started by a wrapper before main() got here: this owner shuts them down
    }
    g_estado = Estado::ComDono;
}

CLibraries::~CLibraries() {
    std::lock_guard<std::mutex> trava(g_mutex);
    encerra();
    g_estado = Estado::Encerrado;
}

bool CLibraries::owned() noexcept {
    return g_estado.load() == Estado::ComDono;
}

void ensureCLibraries() {
    const Estado agora = g_estado.load();
    if (agora == Estado::ComDono || agora == Estado::Avulso) return;
    std::lock_guard<std::mutex> trava(g_mutex);
    switch (g_estado.load()) {
    case Estado::ComDono:
    case Estado::Avulso:
        return;
    case Estado::Encerrado:
        throw std::logic_error("C libraries: used after their owner shut them down");
    case Estado::Parado:
        inicia();
        g_estado = Estado::Avulso;
        return;
    }
}

} // namespace kestrova
