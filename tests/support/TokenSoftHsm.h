#pragma once
// A software PKCS#11 token (SoftHSM2) for tests and benchmarks: its own configuration and token folder
// in a temporary folder (SOFTHSM2_CONF points there while it lives), one token initialized with a user
// PIN, a company's key imported with softhsm2-util and its certificate written with C_CreateObject.
#include <filesystem>
#include <optional>
#include <string>

#include "infra/crypto/TestCertificates.h"

namespace kestrova::teste {

class TokenSoftHsm {
public:
    /// Empty when SoftHSM2 is not installed (the caller skips).
    static std::optional<std::string> modulo();

    explicit TokenSoftHsm(std::string label = "KESTROVA A3", std::string pin = "1234");
    ~TokenSoftHsm();
    TokenSoftHsm(const TokenSoftHsm&) = delete;
    TokenSoftHsm& operator=(const TokenSoftHsm&) = delete;

    /// Imports the company's private key and writes its certificate beside it, both under CKA_ID `id`.
    void importa(const crypto::IssuedCertificate& emitido, const std::string& idHex = "01");
    /// Writes only a certificate (a token holding a certificate whose key is elsewhere).
    void gravaCertificado(const std::string& certificadoPem, const std::string& idHex);
    /// Logs in with the right PIN and out again, straight on the token (clears its wrong-PIN flag).
    void entraComPinCerto();
    /// Takes the token out: its files are gone.
    void remove();

    const std::string& label() const { return m_label; }
    const std::string& pin() const { return m_pin; }
    const std::filesystem::path& pasta() const { return m_pasta; }

private:
    std::filesystem::path m_pasta;
    std::string m_label, m_pin;
    std::optional<std::string> m_confAnterior;
};

} // namespace kestrova::teste
