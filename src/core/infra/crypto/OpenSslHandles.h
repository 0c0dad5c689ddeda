/*
 * Owning pointer aliases for OpenSSL objects, each bound through Handle to the function that frees
 * it, plus a reader for memory BIOs.
 */
#pragma once
// Internal to the core's .cpp files: OpenSSL handles as unique_ptr.
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <string>

#include "infra/Handles.h"

namespace kestrova::crypto {

using BioPtr = Handle<BIO, BIO_free_all>;
using EvpPkeyPtr = Handle<EVP_PKEY, EVP_PKEY_free>;
using X509Ptr = Handle<X509, X509_free>;
using Pkcs12Ptr = Handle<PKCS12, PKCS12_free>;
using EvpMdCtxPtr = Handle<EVP_MD_CTX, EVP_MD_CTX_free>;
using X509NamePtr = Handle<X509_NAME, X509_NAME_free>;
using X509ExtPtr = Handle<X509_EXTENSION, X509_EXTENSION_free>;

inline void freeX509Stack(STACK_OF(X509) * s) {
    // Frees each certificate in the stack, then the stack itself.
    sk_X509_pop_free(s, X509_free);
}
using X509StackPtr = Handle<STACK_OF(X509), freeX509Stack>;

/// What a memory BIO holds.
inline std::string bioText(BIO* bio) {
    char* data = nullptr;
    // Memory BIO data is not NUL-terminated, so the returned length bounds the copy; the BIO keeps
    // its contents.
    const long n = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<std::size_t>(n));
}

} // namespace kestrova::crypto
