/*
 * Creates a throwaway SoftHSM2 token for tests. The constructor makes a private temporary folder
 * with its own configuration and token store, points SOFTHSM2_CONF at it and runs softhsm2-util to
 * initialize one token; the destructor restores the previous variable and deletes the folder.
 * Private keys go in through softhsm2-util run as a child process (roda). Certificates and PIN
 * checks go through the PKCS#11 module loaded with p11-kit in naSessao, which finds the token by
 * label, opens a read-write session and logs in as the user. Both paths read SOFTHSM2_CONF, so
 * they reach the token of whichever TokenSoftHsm set that variable last.
 */
#include "TokenSoftHsm.h"

#include <cstdlib>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <vector>

#include <openssl/x509.h>
#include <p11-kit/p11-kit.h>
#include <p11-kit/pkcs11.h>
#include <sys/wait.h>
#include <unistd.h>

#include "infra/crypto/Digest.h"

namespace kestrova::teste {

namespace fs = std::filesystem;

namespace {

// Forks, and the child runs the command found through PATH. The parent waits for it. A command
// that cannot start (the child exits with 127) or exits non-zero becomes a runtime_error naming
// the first two arguments, so every call passes at least two.
void roda(std::vector<std::string> argumentos) {
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork falhou");
    if (pid == 0) {
        std::vector<char*> argv;
        // argv points into the child's copy of argumentos, which stays alive until execvp replaces
        // the process.
        for (auto& a : argumentos) argv.push_back(a.data());
        argv.push_back(nullptr);
        // Quiet: softhsm2-util chatters on standard output.
        if (FILE* nulo = std::fopen("/dev/null", "w")) ::dup2(fileno(nulo), 1);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal fails WIFEXITED, so it throws as well.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(argumentos[0] + " " + argumentos[1] + " falhou (" + std::to_string(status) + ")");
}

// Takes the text from the line after the first BEGIN CERTIFICATE marker up to the first END
// marker, drops CR and LF, and base64-decodes it, so only the first certificate of the PEM is
// used.
std::string derDe(const std::string& pem) {
    const auto inicio = pem.find('\n', pem.find("-----BEGIN CERTIFICATE-----"));
    const auto fim = pem.find("-----END CERTIFICATE-----");
    std::string b64;
    // inicio is the newline that ends the BEGIN line, so the body starts one character later and
    // stops just before the END marker.
    for (char c : pem.substr(inicio + 1, fim - inicio - 1))
        if (c != '\n' && c != '\r') b64 += c;
    return crypto::base64Decode(b64);
}

// The module wants the subject of a certificate object as well as its value.
std::string sujeitoDe(const std::string& der) {
    // d2i_X509 advances p, a local copy, and der itself stays as it was.
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    if (!x) throw std::runtime_error("certificado ilegível");
    unsigned char* saida = nullptr;
    // With a null output pointer, i2d_X509_NAME allocates the buffer and returns its length. A
    // negative length gives an empty subject.
    const int n = i2d_X509_NAME(X509_get_subject_name(x), &saida);
    std::string r(reinterpret_cast<const char*>(saida), static_cast<std::size_t>(n > 0 ? n : 0));
    OPENSSL_free(saida);
    X509_free(x);
    return r;
}

// Turns each pair of hex digits into one byte, so "01" gives the single byte 0x01. An odd last
// digit is dropped, and a pair that does not start with a hex digit makes std::stoi throw.
std::string bytesDeHex(const std::string& hex) {
    std::string r;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) r += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return r;
}

} // namespace

// Returns the first of the two library paths that exists, and only when /usr/bin/softhsm2-util is
// executable, because the constructor and importa need the tool as well as the module.
std::optional<std::string> TokenSoftHsm::modulo() {
    for (const char* p : {"/usr/lib/softhsm/libsofthsm2.so", "/usr/lib/x86_64-linux-gnu/softhsm/libsofthsm2.so"})
        if (fs::exists(p) && ::access("/usr/bin/softhsm2-util", X_OK) == 0) return std::string(p);
    return std::nullopt;
}

namespace {

// Runs `trabalho` in a read-write session of the token of that label, logged in with the right PIN.
void naSessao(const std::string& rotuloToken, std::string pin,
              const std::function<CK_RV(CK_FUNCTION_LIST*, CK_SESSION_HANDLE)>& trabalho) {
    const auto m = TokenSoftHsm::modulo();
    if (!m) throw std::runtime_error("SoftHSM2 não instalado");
    CK_FUNCTION_LIST* f = p11_kit_module_load(m->c_str(), 0);
    if (!f || p11_kit_module_initialize(f) != CKR_OK) throw std::runtime_error("SoftHSM2 não iniciou");
    CK_ULONG n = 0;
    // The first call, with a null buffer, only counts the slots that hold a token. The second call
    // fills the vector.
    f->C_GetSlotList(CK_TRUE, nullptr, &n);
    std::vector<CK_SLOT_ID> slots(n);
    f->C_GetSlotList(CK_TRUE, slots.data(), &n);
    CK_SESSION_HANDLE s = CK_INVALID_HANDLE;
    for (CK_SLOT_ID id : slots) {
        CK_TOKEN_INFO ti{};
        f->C_GetTokenInfo(id, &ti);
        // The label field is fixed-width and padded with spaces, so trailing blanks are removed
        // before the comparison.
        std::string label(reinterpret_cast<char*>(ti.label), sizeof ti.label);
        while (!label.empty() && label.back() == ' ') label.pop_back();
        // Only an initialized token whose label matches exactly is used, and the first such slot
        // wins.
        if (label == rotuloToken && (ti.flags & CKF_TOKEN_INITIALIZED)) {
            f->C_OpenSession(id, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &s);
            break;
        }
    }
    // A token that was not found becomes CKR_SLOT_ID_INVALID, so it goes through the same cleanup
    // and the single throw at the end.
    CK_RV rv = s == CK_INVALID_HANDLE ? CKR_SLOT_ID_INVALID
                                      : f->C_Login(s, CKU_USER, reinterpret_cast<CK_UTF8CHAR*>(pin.data()), pin.size());
    // trabalho runs only after a successful login, and its return value is the one reported.
    if (rv == CKR_OK) rv = trabalho(f, s);
    // Session, initialization and module are undone before the error is thrown.
    if (s != CK_INVALID_HANDLE) f->C_CloseSession(s);
    p11_kit_module_finalize(f);
    p11_kit_module_release(f);
    if (rv != CKR_OK) throw std::runtime_error("operação no token falhou: " + std::to_string(rv));
}

} // namespace

// The order matters: softhsm2-util reads SOFTHSM2_CONF, so the config file and the variable must
// exist before the token is initialized. --free takes the first free slot, and the
// security-officer PIN is fixed.
TokenSoftHsm::TokenSoftHsm(std::string label, std::string pin) : m_label(std::move(label)), m_pin(std::move(pin)) {
    std::string modelo = (fs::temp_directory_path() / "kestrova-token-XXXXXX").string();
    if (!::mkdtemp(modelo.data())) throw std::runtime_error("mkdtemp falhou");
    m_pasta = modelo;
    fs::create_directories(m_pasta / "tokens");
    std::ofstream(m_pasta / "softhsm2.conf") << "directories.tokendir = " << (m_pasta / "tokens").string()
                                             << "\nobjectstore.backend = file\nlog.level = ERROR\n";
    // The previous value is kept so the destructor can restore it, or unset the variable when
    // there was none.
    if (const char* c = std::getenv("SOFTHSM2_CONF")) m_confAnterior = c;
    ::setenv("SOFTHSM2_CONF", (m_pasta / "softhsm2.conf").c_str(), 1);
    roda({"softhsm2-util", "--init-token", "--free", "--label", m_label, "--so-pin", "87654321", "--pin", m_pin});
}

TokenSoftHsm::~TokenSoftHsm() {
    if (m_confAnterior)
        ::setenv("SOFTHSM2_CONF", m_confAnterior->c_str(), 1);
    else
        ::unsetenv("SOFTHSM2_CONF");
    std::error_code ec;
    fs::remove_all(m_pasta, ec);
}

// The key is written as a PEM file in the token folder and imported under label "chave <id>" with
// CKA_ID idHex. The file is then deleted, and the certificate is stored under the same id.
void TokenSoftHsm::importa(const crypto::IssuedCertificate& emitido, const std::string& idHex) {
    const fs::path chave = m_pasta / ("chave-" + idHex + ".pem");
    std::ofstream(chave) << emitido.privateKeyPem;
    roda({"softhsm2-util", "--import", chave.string(), "--token", m_label, "--label", "chave " + idHex, "--id", idHex,
          "--pin", m_pin});
    fs::remove(chave);
    gravaCertificado(emitido.certificatePem, idHex);
}

// The lambda only logs out. The real check is the login inside naSessao, which throws on a wrong
// PIN or a missing token.
void TokenSoftHsm::entraComPinCerto() {
    naSessao(m_label, m_pin, [](CK_FUNCTION_LIST* f, CK_SESSION_HANDLE s) -> CK_RV {
        f->C_Logout(s);
        return CKR_OK;
    });
}

void TokenSoftHsm::gravaCertificado(const std::string& certificadoPem, const std::string& idHex) {
    std::string der = derDe(certificadoPem);
    std::string sujeito = sujeitoDe(der);
    std::string id = bytesDeHex(idHex);
    std::string rotulo = "certificado " + idHex;
    // The attributes point into der, sujeito, id and rotulo, which are captured by reference and
    // live until C_CreateObject returns. The object is a public token object.
    naSessao(m_label, m_pin, [&](CK_FUNCTION_LIST* f, CK_SESSION_HANDLE s) -> CK_RV {
        CK_OBJECT_CLASS cls = CKO_CERTIFICATE;
        CK_CERTIFICATE_TYPE tipo = CKC_X_509;
        CK_BBOOL sim = CK_TRUE, nao = CK_FALSE;
        CK_ATTRIBUTE a[] = {{CKA_CLASS, &cls, sizeof cls},
                            {CKA_CERTIFICATE_TYPE, &tipo, sizeof tipo},
                            {CKA_TOKEN, &sim, sizeof sim},
                            {CKA_PRIVATE, &nao, sizeof nao},
                            {CKA_VALUE, der.data(), der.size()},
                            {CKA_SUBJECT, sujeito.data(), sujeito.size()},
                            {CKA_ID, id.data(), id.size()},
                            {CKA_LABEL, rotulo.data(), rotulo.size()}};
        CK_OBJECT_HANDLE o;
        return f->C_CreateObject(s, a, sizeof a / sizeof a[0], &o);
    });
}

// Only the token store is deleted. The configuration and SOFTHSM2_CONF stay until the destructor
// runs.
void TokenSoftHsm::remove() {
    std::error_code ec;
    fs::remove_all(m_pasta / "tokens", ec);
}

} // namespace kestrova::teste
