// The key of a token is an OpenSSL RSA key with a method of its own: OpenSSL pads (PKCS#1 v1.5 over the
// DigestInfo, or PSS for TLS 1.3) and the token only raises the padded block to the private exponent
// (CKM_RSA_PKCS for the first, CKM_RSA_X_509 for an already padded block). Everything that takes an
// OpenSSL key (xmlsec, libssl) therefore signs on the token without knowing it.
#define OPENSSL_SUPPRESS_DEPRECATED // RSA_METHOD is the one way to put a foreign key under OpenSSL 3 without an engine
#include "infra/crypto/Pkcs11.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

#include <openssl/err.h>
#include <openssl/rsa.h>
#include <p11-kit/p11-kit.h>
#include <p11-kit/pkcs11.h>
#include <sodium.h>

#include "infra/CLibraries.h"
#include "infra/crypto/OpenSslHandles.h"

namespace kestrova::crypto {

namespace {

// Reason for the last failed token operation on this thread, set by the RSA method callbacks,
// which can only return -1 to OpenSSL; takeTokenFailure reads and clears it.
thread_local std::string t_tokenFailure;

// Token info fields are fixed-width and blank-padded: a 32-byte label holding "ABC" and 29 blanks
// comes back as "ABC". Trailing NULs are trimmed too.
std::string padded(const unsigned char* text, std::size_t size) {
    std::string s(reinterpret_cast<const char*>(text), size);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    return s;
}

// What modules answer when the token went away under an open session. SoftHSM2, whose token is a
// folder, answers a key handle that is no longer valid (CKR_OBJECT_HANDLE_INVALID) to the signature and
// CKR_GENERAL_ERROR to the token's information once the folder is gone.
bool tokenGone(CK_RV rv) {
    return rv == CKR_DEVICE_REMOVED || rv == CKR_TOKEN_NOT_PRESENT || rv == CKR_SESSION_HANDLE_INVALID ||
           rv == CKR_SESSION_CLOSED || rv == CKR_SLOT_ID_INVALID || rv == CKR_DEVICE_ERROR ||
           rv == CKR_TOKEN_NOT_RECOGNIZED || rv == CKR_OBJECT_HANDLE_INVALID || rv == CKR_KEY_HANDLE_INVALID;
}

// Maps a return code to a TokenError kind and replaces the text for removal, wrong PIN and locked
// PIN; any other code gives Kind::Other with `what` and the code's name.
[[noreturn]] void fail(const std::string& what, CK_RV rv) {
    TokenError::Kind kind = TokenError::Kind::Other;
    std::string text = what + ": " + pkcs11ReturnName(rv);
    if (tokenGone(rv)) {
        kind = TokenError::Kind::TokenAbsent;
        text = "o token foi removido ou deixou de responder (" + pkcs11ReturnName(rv) + ")";
    } else if (rv == CKR_PIN_INCORRECT) {
        kind = TokenError::Kind::PinIncorrect;
        text = "PIN do token incorreto";
    } else if (rv == CKR_PIN_LOCKED) {
        kind = TokenError::Kind::PinLocked;
        text = "o token está bloqueado (PIN bloqueado); desbloqueie-o com o PUK na ferramenta do fabricante";
    }
    throw TokenError(kind, text, rv);
}

// PINs already logged in, by token, as keyed hashes with a key of this process: a module reports a
// second login of the same process as "already logged in" without looking at the PIN, so a PIN is only
// taken for good when it is the one that logged in.
class LoginsOfThisProcess {
public:
    // Allocated once and never deleted, so the table outlives static destruction and is shared by
    // every Pkcs11 object of the process.
    static LoginsOfThisProcess& instance() {
        static auto* logins = new LoginsOfThisProcess;
        return *logins;
    }
    // Keyed BLAKE2b of the PIN under m_key, 32 raw bytes; the PIN itself is not stored.
    std::string hash(std::string_view pin) const {
        unsigned char out[32];
        crypto_generichash(out, sizeof out, reinterpret_cast<const unsigned char*>(pin.data()), pin.size(), m_key,
                           sizeof m_key);
        return std::string(reinterpret_cast<const char*>(out), sizeof out);
    }
    /// The hash of the PIN that logged this token in, while a session of it lives; empty otherwise.
    std::string loggedIn(const std::string& token) {
        std::lock_guard lock(m_mutex);
        auto it = m_logins.find(token);
        // An expired weak pointer means the Session that logged in is gone, so the entry no longer
        // vouches for the token's login.
        if (it == m_logins.end() || it->second.alive.expired()) return {};
        return it->second.pinHash;
    }
    void remember(const std::string& token, std::string pinHash, const std::shared_ptr<int>& alive) {
        std::lock_guard lock(m_mutex);
        m_logins[token] = {std::move(pinHash), alive};
    }

private:
    // The key is random per process, so the stored hashes mean nothing outside it.
    LoginsOfThisProcess() { randombytes_buf(m_key, sizeof m_key); }
    struct Login {
        std::string pinHash;
        std::weak_ptr<int> alive;
    };
    unsigned char m_key[32];
    std::mutex m_mutex;
    std::map<std::string, Login> m_logins;
};

} // namespace

TokenError::TokenError(Kind kind, const std::string& what, unsigned long rv, std::source_location where)
    : CryptoError(what, where), m_kind(kind), m_rv(rv) {}

std::string pkcs11ReturnName(unsigned long rv) {
    static const std::map<unsigned long, const char*> names = {
        {CKR_OK, "CKR_OK"},
        {CKR_GENERAL_ERROR, "CKR_GENERAL_ERROR"},
        {CKR_ARGUMENTS_BAD, "CKR_ARGUMENTS_BAD"},
        {CKR_SLOT_ID_INVALID, "CKR_SLOT_ID_INVALID"},
        {CKR_DEVICE_ERROR, "CKR_DEVICE_ERROR"},
        {CKR_DEVICE_REMOVED, "CKR_DEVICE_REMOVED"},
        {CKR_FUNCTION_FAILED, "CKR_FUNCTION_FAILED"},
        {CKR_KEY_HANDLE_INVALID, "CKR_KEY_HANDLE_INVALID"},
        {CKR_MECHANISM_INVALID, "CKR_MECHANISM_INVALID"},
        {CKR_OBJECT_HANDLE_INVALID, "CKR_OBJECT_HANDLE_INVALID"},
        {CKR_OPERATION_ACTIVE, "CKR_OPERATION_ACTIVE"},
        {CKR_PIN_INCORRECT, "CKR_PIN_INCORRECT"},
        {CKR_PIN_LEN_RANGE, "CKR_PIN_LEN_RANGE"},
        {CKR_PIN_LOCKED, "CKR_PIN_LOCKED"},
        {CKR_SESSION_CLOSED, "CKR_SESSION_CLOSED"},
        {CKR_SESSION_HANDLE_INVALID, "CKR_SESSION_HANDLE_INVALID"},
        {CKR_TOKEN_NOT_PRESENT, "CKR_TOKEN_NOT_PRESENT"},
        {CKR_TOKEN_NOT_RECOGNIZED, "CKR_TOKEN_NOT_RECOGNIZED"},
        {CKR_USER_ALREADY_LOGGED_IN, "CKR_USER_ALREADY_LOGGED_IN"},
        {CKR_USER_NOT_LOGGED_IN, "CKR_USER_NOT_LOGGED_IN"},
        {CKR_USER_PIN_NOT_INITIALIZED, "CKR_USER_PIN_NOT_INITIALIZED"},
        {CKR_CRYPTOKI_NOT_INITIALIZED, "CKR_CRYPTOKI_NOT_INITIALIZED"},
    };
    if (auto it = names.find(rv); it != names.end()) return it->second;
    char hex[32];
    // Codes without an entry print as eight hex digits, e.g. 0x80000001 gives "CKR 0x80000001".
    std::snprintf(hex, sizeof hex, "CKR 0x%08lX", rv);
    return hex;
}

// Shared by the Pkcs11 object and every Session opened through it, so the modules stay loaded
// until the last of them is destroyed.
struct Pkcs11::Impl {
    struct Module {
        CK_FUNCTION_LIST* f = nullptr;
        std::string file;
    };
    std::vector<Module> modules;
    CK_FUNCTION_LIST** registered = nullptr; // p11-kit's list, when the registered modules were loaded
    CK_FUNCTION_LIST* single = nullptr;      // the module file named, otherwise

    // Finalizes and releases the modules the way load obtained them; load sets at most one of the
    // two pointers.
    ~Impl() {
        if (registered) p11_kit_modules_finalize_and_release(registered);
        if (single) {
            p11_kit_module_finalize(single);
            p11_kit_module_release(single);
        }
    }

    // The file name is the only link a TokenSlot keeps to its module; a slot whose module is not
    // loaded here throws TokenAbsent.
    const Module& moduleOf(const TokenSlot& slot) const {
        for (const auto& m : modules)
            if (m.file == slot.module) return m;
        throw TokenError(TokenError::Kind::TokenAbsent, "módulo PKCS#11 " + slot.module + " não carregado");
    }
};

namespace {

// One logged-in session, shared by every copy of the key made from it. A session runs one operation at
// a time, so signing takes its lock.
struct Session {
    std::shared_ptr<Pkcs11::Impl> owner; // keeps the module loaded
    CK_FUNCTION_LIST* f = nullptr;
    CK_SLOT_ID slot = 0;
    CK_SESSION_HANDLE handle = CK_INVALID_HANDLE;
    // Never read; its weak pointers in LoginsOfThisProcess expire when this Session is destroyed,
    // which marks that login as gone.
    std::shared_ptr<int> alive = std::make_shared<int>(0);
    // Serializes the C_SignInit/C_Sign pairs and the availability probe on this session.
    std::mutex mutex;
    ~Session() {
        if (handle != CK_INVALID_HANDLE) f->C_CloseSession(handle);
    }
};

// Attached to the RSA key as ex data at g_keyIndex; its share of the session keeps the session
// open for as long as the key exists.
struct KeyRef {
    std::shared_ptr<Session> session;
    CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
    std::string label;
};

int g_keyIndex = -1;
RSA_METHOD* g_method = nullptr;

// Called by OpenSSL when an RSA key carrying ex data at g_keyIndex is freed; deletes the KeyRef
// and with it one reference to the session.
void freeKeyRef(void*, void* ptr, CRYPTO_EX_DATA*, int, long, void*) {
    delete static_cast<KeyRef*>(ptr);
}

// Returns the signature length, or -1 with the reason in t_tokenFailure. A key without a KeyRef
// fails at once.
int tokenPrivateEncrypt(int flen, const unsigned char* from, unsigned char* to, RSA* rsa, int padding) {
    auto* ref = static_cast<KeyRef*>(RSA_get_ex_data(rsa, g_keyIndex));
    if (!ref) return -1;
    CK_MECHANISM mechanism{};
    // Any padding other than these two, such as OAEP, is refused.
    if (padding == RSA_PKCS1_PADDING)
        mechanism.mechanism = CKM_RSA_PKCS;
    else if (padding == RSA_NO_PADDING)
        mechanism.mechanism = CKM_RSA_X_509;
    else {
        t_tokenFailure = "preenchimento RSA não suportado pelo token";
        return -1;
    }
    // In: the buffer size, the modulus in bytes (256 for a 2048-bit key); out: the bytes C_Sign
    // wrote.
    CK_ULONG length = static_cast<CK_ULONG>(RSA_size(rsa));
    Session& s = *ref->session;
    // C_SignInit and C_Sign must run back to back on the session; the lock stops another thread's
    // signature from starting between them.
    std::lock_guard lock(s.mutex);
    CK_RV rv = s.f->C_SignInit(s.handle, &mechanism, ref->key);
    if (rv == CKR_OK) rv = s.f->C_Sign(s.handle, const_cast<unsigned char*>(from), static_cast<CK_ULONG>(flen), to, &length);
    if (rv != CKR_OK) {
        // Uses the same codes as fail() to tell removal apart from refusal.
        t_tokenFailure = tokenGone(rv) ? "o token \"" + ref->label + "\" foi removido ou deixou de responder (" +
                                             pkcs11ReturnName(rv) + ")"
                                       : "o token \"" + ref->label + "\" recusou a assinatura (" +
                                             pkcs11ReturnName(rv) + ")";
        return -1;
    }
    return static_cast<int>(length);
}

// The token's key decrypts nothing for us (a TLS client never needs it): refuse rather than compute
// with the stand-in exponent below.
int tokenPrivateDecrypt(int, const unsigned char*, unsigned char*, RSA*, int) {
    t_tokenFailure = "o token não decifra para este programa";
    return -1;
}

// Builds the RSA method once per process as a copy of OpenSSL's default, so public operations on n
// and e stay in software and only private encrypt and decrypt are rerouted.
void prepareMethod() {
    static std::once_flag once;
    std::call_once(once, [] {
        g_keyIndex = RSA_get_ex_new_index(0, nullptr, nullptr, nullptr, freeKeyRef);
        g_method = RSA_meth_dup(RSA_PKCS1_OpenSSL());
        RSA_meth_set1_name(g_method, "Kestrova PKCS#11");
        RSA_meth_set_priv_enc(g_method, tokenPrivateEncrypt);
        RSA_meth_set_priv_dec(g_method, tokenPrivateDecrypt);
    });
    // Checked on every call, so if the one-time setup failed, each later login fails here too.
    if (g_keyIndex < 0 || !g_method) throwOpenSsl("falha ao preparar as chaves de token");
}

void checked(CK_RV rv, const std::string& what) {
    if (rv != CKR_OK) fail(what, rv);
}

// Reads the token's info fresh, so the PIN flags reflect the moment of the call; throws
// TokenError, e.g. TokenAbsent when the token was pulled.
TokenSlot slotOf(const Pkcs11::Impl::Module& m, CK_SLOT_ID id) {
    CK_TOKEN_INFO ti{};
    checked(m.f->C_GetTokenInfo(id, &ti), "falha ao ler o token");
    TokenSlot s;
    s.module = m.file;
    s.slotId = id;
    s.label = padded(ti.label, sizeof ti.label);
    s.serial = padded(ti.serialNumber, sizeof ti.serialNumber);
    s.manufacturer = padded(ti.manufacturerID, sizeof ti.manufacturerID);
    s.model = padded(ti.model, sizeof ti.model);
    s.loginRequired = (ti.flags & CKF_LOGIN_REQUIRED) != 0;
    s.pin.countLow = (ti.flags & CKF_USER_PIN_COUNT_LOW) != 0;
    s.pin.finalTry = (ti.flags & CKF_USER_PIN_FINAL_TRY) != 0;
    s.pin.locked = (ti.flags & CKF_USER_PIN_LOCKED) != 0;
    return s;
}

// Two calls: the first, with no buffer, asks only for the length and the second fills it. A
// failure or an unavailable attribute yields an empty string, which callers treat as absent.
std::string attributeOf(CK_FUNCTION_LIST* f, CK_SESSION_HANDLE h, CK_OBJECT_HANDLE o, CK_ATTRIBUTE_TYPE type) {
    CK_ATTRIBUTE a{type, nullptr, 0};
    if (f->C_GetAttributeValue(h, o, &a, 1) != CKR_OK || a.ulValueLen == CK_UNAVAILABLE_INFORMATION) return {};
    std::string value(a.ulValueLen, '\0');
    a.pValue = value.data();
    if (f->C_GetAttributeValue(h, o, &a, 1) != CKR_OK) return {};
    value.resize(a.ulValueLen);
    return value;
}

// Gathers handles 32 at a time until a call returns none.
std::vector<CK_OBJECT_HANDLE> findObjects(CK_FUNCTION_LIST* f, CK_SESSION_HANDLE h, CK_ATTRIBUTE* tmpl,
                                          CK_ULONG count) {
    checked(f->C_FindObjectsInit(h, tmpl, count), "falha ao procurar no token");
    std::vector<CK_OBJECT_HANDLE> found;
    CK_OBJECT_HANDLE batch[32];
    CK_ULONG n = 0;
    CK_RV rv;
    while ((rv = f->C_FindObjects(h, batch, 32, &n)) == CKR_OK && n > 0) found.insert(found.end(), batch, batch + n);
    // Finalized before the error check so a failed search does not leave the session inside a find
    // operation, where later calls would get CKR_OPERATION_ACTIVE.
    f->C_FindObjectsFinal(h);
    checked(rv, "falha ao procurar no token");
    return found;
}

// A read-only serial session; owner keeps the module loaded while the session lives. Throws
// through fail() when the token refuses or is gone.
std::shared_ptr<Session> openSession(const std::shared_ptr<Pkcs11::Impl>& impl, const TokenSlot& slot) {
    const auto& m = impl->moduleOf(slot);
    auto s = std::make_shared<Session>();
    s->owner = impl;
    s->f = m.f;
    s->slot = slot.slotId;
    checked(m.f->C_OpenSession(slot.slotId, CKF_SERIAL_SESSION, nullptr, nullptr, &s->handle),
            "falha ao abrir sessão no token");
    return s;
}

} // namespace

// Swapping returns the message and empties it, so each failure is reported once; empty when
// nothing was recorded on this thread.
std::string takeTokenFailure() {
    std::string r;
    r.swap(t_tokenFailure);
    return r;
}

std::shared_ptr<Pkcs11> Pkcs11::load(const std::string& modulePath) {
    ensureCLibraries();
    auto impl = std::make_shared<Impl>();
    if (modulePath.empty()) {
        impl->registered = p11_kit_modules_load_and_initialize(0);
        // Without a list from p11-kit the object still comes back, with no modules, so tokens()
        // returns empty rather than throwing.
        if (!impl->registered) return std::shared_ptr<Pkcs11>(new Pkcs11(impl));
        // The list ends at a null entry; p11-kit's file name is heap-allocated and freed after
        // copying, and a module without one gets an empty name.
        for (CK_FUNCTION_LIST** m = impl->registered; *m; ++m) {
            char* file = p11_kit_module_get_filename(*m);
            impl->modules.push_back({*m, file ? file : ""});
            free(file);
        }
    } else {
        impl->single = p11_kit_module_load(modulePath.c_str(), 0);
        if (!impl->single)
            throw CryptoError("módulo PKCS#11 " + modulePath + " não pôde ser carregado: " + p11_kit_message());
        if (p11_kit_module_initialize(impl->single) != CKR_OK) {
            const std::string why = p11_kit_message();
            // Released and cleared here so ~Impl does not finalize a module that never
            // initialized.
            p11_kit_module_release(impl->single);
            impl->single = nullptr;
            throw CryptoError("módulo PKCS#11 " + modulePath + " não iniciou: " + why);
        }
        impl->modules.push_back({impl->single, modulePath});
    }
    return std::shared_ptr<Pkcs11>(new Pkcs11(impl));
}

Pkcs11::~Pkcs11() = default;

// A module whose slot list fails is skipped rather than failing the whole listing.
std::vector<TokenSlot> Pkcs11::tokens() const {
    std::vector<TokenSlot> all;
    for (const auto& module : m->modules) {
        CK_ULONG count = 0;
        // CK_TRUE asks only for slots with a token present; the first call sizes the list and the
        // second fills it, and the count may shrink in between.
        if (module.f->C_GetSlotList(CK_TRUE, nullptr, &count) != CKR_OK || count == 0) continue;
        std::vector<CK_SLOT_ID> ids(count);
        if (module.f->C_GetSlotList(CK_TRUE, ids.data(), &count) != CKR_OK) continue;
        ids.resize(count);
        for (CK_SLOT_ID id : ids) {
            try {
                // slotOf throws TokenError for a token pulled during the listing; that slot is
                // left out.
                TokenSlot s = slotOf(module, id);
                // A token that was never initialized has nothing on it.
                CK_TOKEN_INFO ti{};
                if (module.f->C_GetTokenInfo(id, &ti) == CKR_OK && (ti.flags & CKF_TOKEN_INITIALIZED))
                    all.push_back(std::move(s));
            } catch (const TokenError&) {
                // Taken out while listed.
            }
        }
    }
    return all;
}

// Rereads the slot and compares serial and label, since another token can sit under the same slot
// id; every failure is TokenAbsent, keeping the module's code when there is one.
TokenSlot Pkcs11::refresh(const TokenSlot& slot) const {
    const auto& module = m->moduleOf(slot);
    TokenSlot now;
    try {
        now = slotOf(module, slot.slotId);
    } catch (const TokenError& e) {
        throw TokenError(TokenError::Kind::TokenAbsent,
                         "o token \"" + slot.label + "\" não está mais presente (" + pkcs11ReturnName(e.rv()) + ")",
                         e.rv());
    }
    if (now.serial != slot.serial || now.label != slot.label)
        throw TokenError(TokenError::Kind::TokenAbsent, "o token \"" + slot.label + "\" não está mais nesse leitor");
    return now;
}

// Works without login, so only public objects show; entries without a CKA_VALUE or whose DER does
// not parse are skipped. The session closes on return.
std::vector<TokenCertificate> Pkcs11::certificates(const TokenSlot& slot) const {
    auto session = openSession(m, slot);
    CK_OBJECT_CLASS cls = CKO_CERTIFICATE;
    CK_CERTIFICATE_TYPE type = CKC_X_509;
    CK_ATTRIBUTE tmpl[] = {{CKA_CLASS, &cls, sizeof cls}, {CKA_CERTIFICATE_TYPE, &type, sizeof type}};
    std::vector<TokenCertificate> found;
    for (CK_OBJECT_HANDLE o : findObjects(session->f, session->handle, tmpl, 2)) {
        TokenCertificate c;
        c.der = attributeOf(session->f, session->handle, o, CKA_VALUE);
        if (c.der.empty()) continue;
        c.id = attributeOf(session->f, session->handle, o, CKA_ID);
        c.label = attributeOf(session->f, session->handle, o, CKA_LABEL);
        try {
            c.info = readCertificateInfo(c.der);
        } catch (const CryptoError&) {
            continue;
        }
        found.push_back(std::move(c));
    }
    return found;
}

// The refresh comes first, so a locked or swapped token fails before a PIN try is spent; then the
// login, the one private key sharing the certificate's CKA_ID, and an RSA key that sends private
// operations to the token.
Credential Pkcs11::login(const TokenSlot& slot, const TokenCertificate& certificate, std::string_view pin) const {
    prepareMethod();
    const TokenSlot now = refresh(slot);
    if (now.pin.locked)
        throw TokenError(TokenError::Kind::PinLocked,
                         "o token \"" + now.label +
                             "\" está bloqueado (PIN bloqueado); desbloqueie-o com o PUK na ferramenta do fabricante",
                         CKR_PIN_LOCKED);
    auto session = openSession(m, slot);
    auto& logins = LoginsOfThisProcess::instance();
    // Names the physical token across slots and sessions: module file, manufacturer and serial.
    const std::string tokenKey = slot.module + "|" + now.manufacturer + "|" + now.serial;
    const std::string pinHash = logins.hash(pin);
    CK_SESSION_INFO si{};
    checked(session->f->C_GetSessionInfo(session->handle, &si), "falha ao ler a sessão do token");
    // Login state belongs to the token and application, not the session, so a fresh session
    // already shows the user state when this process logged in before.
    const bool loggedIn = si.state == CKS_RO_USER_FUNCTIONS || si.state == CKS_RW_USER_FUNCTIONS;
    const std::string known = loggedIn ? logins.loggedIn(tokenKey) : std::string();
    // A logged-in token would not check this PIN, so it is compared with the hash of the one that
    // logged in; sodium_memcmp compares in constant time, and a mismatch spends no try on the
    // token.
    if (loggedIn && !known.empty()) {
        if (sodium_memcmp(known.data(), pinHash.data(), known.size()) != 0)
            throw TokenError(TokenError::Kind::PinIncorrect, "PIN do token incorreto", CKR_PIN_INCORRECT);
    } else {
        // Logged in by nobody this process knows of: log out, so that the PIN given is the one checked.
        if (loggedIn) session->f->C_Logout(session->handle);
        // C_Login takes a non-const buffer; the copy is zeroed right after the call.
        std::string copy(pin);
        CK_RV rv = session->f->C_Login(session->handle, CKU_USER, reinterpret_cast<CK_UTF8CHAR*>(copy.data()),
                                       static_cast<CK_ULONG>(copy.size()));
        sodium_memzero(copy.data(), copy.size());
        // CKR_USER_ALREADY_LOGGED_IN counts as success; anything else throws, with wrong and
        // locked PINs mapped by fail().
        if (rv != CKR_OK && rv != CKR_USER_ALREADY_LOGGED_IN) fail("o token recusou o login", rv);
    }
    // Reached only after a matching hash or an accepted login, and ties the PIN hash to this
    // session's lifetime.
    logins.remember(tokenKey, pinHash, session->alive);

    CK_OBJECT_CLASS cls = CKO_PRIVATE_KEY;
    CK_ATTRIBUTE tmpl[] = {{CKA_CLASS, &cls, sizeof cls},
                           {CKA_ID, const_cast<char*>(certificate.id.data()), certificate.id.size()}};
    // Matches on CKA_ID when the certificate has one; with an empty id only the class is matched,
    // so the token must hold exactly one private key.
    const auto keys = findObjects(session->f, session->handle, tmpl, certificate.id.empty() ? 1 : 2);
    if (keys.size() != 1)
        throw TokenError(TokenError::Kind::KeyMissing,
                         keys.empty() ? "o token \"" + now.label + "\" não tem a chave privada do certificado " +
                                            certificate.info.serialNumber
                                      : "o token \"" + now.label + "\" tem mais de uma chave para o certificado " +
                                            certificate.info.serialNumber);

    const unsigned char* p = reinterpret_cast<const unsigned char*>(certificate.der.data());
    std::shared_ptr<x509_st> x509(d2i_X509(nullptr, &p, static_cast<long>(certificate.der.size())), X509_free);
    if (!x509) throwOpenSsl("certificado do token ilegível");
    // Borrowed from the certificate, not owned; its n and e are duplicated below.
    const RSA* pub = EVP_PKEY_get0_RSA(X509_get0_pubkey(x509.get()));
    if (!pub) throw TokenError(TokenError::Kind::Other, "o certificado do token não tem chave RSA");
    Handle<RSA, RSA_free> rsa(RSA_new());
    if (!rsa || RSA_set_method(rsa.get(), g_method) != 1) throwOpenSsl("falha ao preparar a chave do token");
    // xmlsec takes a key for a private one only when it can read a private exponent. The key's own
    // method does every private operation on the token, so a stand-in of 1 is never used in a sum.
    if (RSA_set0_key(rsa.get(), BN_dup(RSA_get0_n(pub)), BN_dup(RSA_get0_e(pub)), BN_dup(BN_value_one())) != 1)
        throwOpenSsl("falha ao preparar a chave do token");
    // The KeyRef carries a share of the session, so the session stays open while the key lives;
    // freeKeyRef deletes it when the RSA is freed.
    auto* ref = new KeyRef{session, keys.front(), now.label};
    if (RSA_set_ex_data(rsa.get(), g_keyIndex, ref) != 1) {
        delete ref;
        throwOpenSsl("falha ao preparar a chave do token");
    }
    EvpPkeyPtr pkey(EVP_PKEY_new());
    // EVP_PKEY_assign_RSA takes ownership only on success; until then the Handle frees the RSA if
    // this throws.
    if (!pkey || EVP_PKEY_assign_RSA(pkey.get(), rsa.get()) != 1) throwOpenSsl("falha ao preparar a chave do token");
    rsa.release(); // the EVP_PKEY owns it
    // Weak, so the probe alone does not keep the session open.
    std::weak_ptr<Session> weak = session;
    const CK_OBJECT_HANDLE key = keys.front();
    // True only while the session exists and is still logged in, the token answers and the key
    // handle still resolves; the session lock keeps the probe from landing between a C_SignInit
    // and its C_Sign.
    auto available = [weak, key] {
        const auto s = weak.lock();
        if (!s) return false;
        std::lock_guard lock(s->mutex);
        CK_SESSION_INFO info{};
        CK_TOKEN_INFO token{};
        CK_KEY_TYPE type = 0;
        CK_ATTRIBUTE a{CKA_KEY_TYPE, &type, sizeof type};
        return s->f->C_GetSessionInfo(s->handle, &info) == CKR_OK &&
               (info.state == CKS_RO_USER_FUNCTIONS || info.state == CKS_RW_USER_FUNCTIONS) &&
               s->f->C_GetTokenInfo(s->slot, &token) == CKR_OK &&
               s->f->C_GetAttributeValue(s->handle, key, &a, 1) == CKR_OK;
    };
    return Credential(Credential::Kind::Token, std::shared_ptr<evp_pkey_st>(pkey.release(), EVP_PKEY_free), x509, {},
                      session, std::move(available));
}

} // namespace kestrova::crypto
