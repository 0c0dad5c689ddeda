#pragma once
// An HTTPS file server on loopback (tests/peers/https_files.py, started by the test itself) serving one
// folder, with a server certificate made for the run by a test CA.
#include <filesystem>
#include <string>

#include <sys/types.h>

namespace kestrova::teste {

class ServidorArquivosTeste {
public:
    /// Starts the server; throws std::runtime_error when it does not come up.
    ServidorArquivosTeste();
    ~ServidorArquivosTeste();
    ServidorArquivosTeste(const ServidorArquivosTeste&) = delete;
    ServidorArquivosTeste& operator=(const ServidorArquivosTeste&) = delete;

    /// The folder served: a file put here is at url(name).
    const std::filesystem::path& pasta() const { return m_servida; }
    /// The test CA's certificate (PEM file) that signs the server's.
    const std::filesystem::path& cadeiaConfiavel() const { return m_ca; }
    /// Another CA's certificate, which does not sign the server's.
    const std::filesystem::path& cadeiaEstranha() const { return m_outraCa; }
    std::string url(const std::string& caminho) const;
    /// Writes a file into the served folder (subfolders created) and returns its URL.
    std::string publica(const std::string& caminho, const std::string& conteudo) const;

private:
    std::filesystem::path m_raiz, m_servida, m_ca, m_outraCa;
    int m_porta = 0;
    pid_t m_pid = -1;
};

} // namespace kestrova::teste
