#include "pares/ServidorArquivosTeste.h"

#include <fstream>
#include <stdexcept>

#include "ProcessoSimulador.h"
#include "infra/crypto/TestCertificates.h"

namespace kestrova::teste {

namespace {

const std::filesystem::path kServidor =
    std::filesystem::path(KESTROVA_SOURCE_DIR) / "tests/peers/https_files.py";

void grava(const std::filesystem::path& arquivo, const std::string& conteudo) {
    // Truncates any existing file and throws if the write fails.
    std::ofstream out(arquivo, std::ios::binary);
    out << conteudo;
    if (!out) throw std::runtime_error("não gravou " + arquivo.string());
}

} // namespace

ServidorArquivosTeste::ServidorArquivosTeste() {
    std::string modelo = (std::filesystem::temp_directory_path() / "https-arquivos-XXXXXX").string();
    if (!::mkdtemp(modelo.data())) throw std::runtime_error("mkdtemp falhou");
    m_raiz = modelo;
    m_servida = m_raiz / "servida";
    std::filesystem::create_directories(m_servida);
    const crypto::TestCertificateAuthority ca("Kestrova Update Test CA");
    const auto servidor = ca.issueServer({"localhost"}, {"127.0.0.1"});
    m_ca = m_raiz / "ca.pem";
    m_outraCa = m_raiz / "outra-ca.pem";
    grava(m_ca, ca.certificatePem());
    // This CA signs nothing here, so its certificate is not the issuer of the server's.
    grava(m_outraCa, crypto::TestCertificateAuthority("Kestrova Other CA").certificatePem());
    grava(m_raiz / "servidor.pem", servidor.certificatePem);
    grava(m_raiz / "servidor.key", servidor.privateKeyPem);
    try {
        m_porta = iniciaSimulador({"/usr/bin/python3", kServidor.string(), "--pasta", m_servida.string(),
                                   "--cert", (m_raiz / "servidor.pem").string(), "--chave",
                                   (m_raiz / "servidor.key").string()},
                                  m_pid);
    } catch (...) {
        // The destructor will not run after a throwing constructor, so the folder is removed here
        // and the error rethrown.
        std::error_code ec;
        std::filesystem::remove_all(m_raiz, ec);
        throw;
    }
}

ServidorArquivosTeste::~ServidorArquivosTeste() {
    paraSimulador(m_pid);
    std::error_code ec;
    std::filesystem::remove_all(m_raiz, ec);
}

std::string ServidorArquivosTeste::url(const std::string& caminho) const {
    return "https://127.0.0.1:" + std::to_string(m_porta) + "/" + caminho;
}

std::string ServidorArquivosTeste::publica(const std::string& caminho, const std::string& conteudo) const {
    const auto arquivo = m_servida / caminho;
    std::filesystem::create_directories(arquivo.parent_path());
    grava(arquivo, conteudo);
    return url(caminho);
}

} // namespace kestrova::teste
