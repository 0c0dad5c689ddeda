#pragma once
// PKCS#11 tokens and smart cards (A3 certificates) through p11-kit: the modules p11-kit has registered,
// or one module file named by the installation. Lists the slots holding a token, the certificates on
// each, and logs in with a PIN to give the certificate's private key as a Credential whose private
// operations run on the token. The PIN is only handed to the module; it is never kept or logged.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "infra/crypto/Credential.h"
#include "infra/crypto/CryptoError.h"

namespace kestrova::crypto {

/// The token's own account of its user PIN (CKF_USER_PIN_COUNT_LOW, _FINAL_TRY, _LOCKED).
struct TokenPinFlags {
    bool countLow = false; // a wrong PIN was given since the last right one
    bool finalTry = false; // one more wrong PIN locks the token
    bool locked = false;   // the token refuses every PIN
};

struct TokenSlot {
    std::string module; // the module's file
    unsigned long slotId = 0;
    std::string label, serial, manufacturer, model;
    bool loginRequired = true;
    TokenPinFlags pin;
};

struct TokenCertificate {
    std::string id; // CKA_ID, bytes: the private key of this certificate carries the same one
    std::string label;
    std::string der;
    CertificateInfo info;
};

class TokenError : public CryptoError {
public:
    enum class Kind { PinIncorrect, PinLocked, TokenAbsent, KeyMissing, Other };
    TokenError(Kind kind, const std::string& what, unsigned long rv = 0,
               std::source_location where = std::source_location::current());
    Kind kind() const { return m_kind; }
    unsigned long rv() const { return m_rv; }

private:
    Kind m_kind;
    unsigned long m_rv;
};

/// "CKR_PIN_INCORRECT" and the like; the number in hexadecimal for a code without a name here.
std::string pkcs11ReturnName(unsigned long rv);

class Pkcs11 {
public:
    /// Loads and initializes the module file given, or every module p11-kit has registered when empty.
    /// Throws CryptoError when a named module cannot be loaded.
    static std::shared_ptr<Pkcs11> load(const std::string& modulePath = {});
    ~Pkcs11();
    Pkcs11(const Pkcs11&) = delete;
    Pkcs11& operator=(const Pkcs11&) = delete;

    /// The slots that hold a token, module by module, in slot order.
    std::vector<TokenSlot> tokens() const;
    /// The token in that slot as it is now (its PIN flags above all). Throws TokenError (TokenAbsent).
    TokenSlot refresh(const TokenSlot& slot) const;
    /// The X.509 certificates readable on the token without logging in.
    std::vector<TokenCertificate> certificates(const TokenSlot& slot) const;
    /// Logs in as the user with `pin` and returns the certificate's key. Throws TokenError: PinIncorrect
    /// when the token refused the PIN, PinLocked, TokenAbsent, KeyMissing.
    Credential login(const TokenSlot& slot, const TokenCertificate& certificate, std::string_view pin) const;

    struct Impl;

private:
    explicit Pkcs11(std::shared_ptr<Impl> impl) : m(std::move(impl)) {}
    std::shared_ptr<Impl> m;
};

} // namespace kestrova::crypto
