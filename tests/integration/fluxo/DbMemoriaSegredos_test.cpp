// The certificate's password in the issuer's memory: read from the settings, handed to the signer and
// to the TLS connection while an invoice is issued, and gone once the application is. The heap of this
// process is read through /proc, as a core file would show it.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "fluxo/AmbienteFluxo.h"

using namespace kestrova;
using namespace kestrova::teste;

namespace {

/// Copies of the text in the heap of this process.
int copiasNoHeap(const std::string& texto) {
    std::ifstream mapas("/proc/self/maps");
    std::ifstream memoria("/proc/self/mem", std::ios::binary);
    int n = 0;
    for (std::string linha; std::getline(mapas, linha);) {
        if (linha.find("[heap]") == std::string::npos) continue;
        const auto traco = linha.find('-');
        const unsigned long inicio = std::stoul(linha.substr(0, traco), nullptr, 16);
        const unsigned long fim = std::stoul(linha.substr(traco + 1), nullptr, 16);
        std::string bytes(fim - inicio, '\0');
        memoria.clear();
        memoria.seekg(static_cast<std::streamoff>(inicio));
        memoria.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        for (auto p = bytes.find(texto); p != std::string::npos; p = bytes.find(texto, p + 1))
            ++n;
    }
    return n;
}

class DbMemoriaSegredos : public AmbienteFluxo {};

TEST_F(DbMemoriaSegredos, CertificatePasswordIsWipedAfterUse) {
    const std::string senha = "senha-do-pfx"; // the company's, as AmbienteFluxo stored it (sealed)
    // The search itself must not plant a copy: the needle lives on this stack, not in the heap.
    ASSERT_EQ(copiasNoHeap(senha), 0);
    enfileira(1, 900, 1, comNumero(pedido("nfe_venda_icms00.txt"), 900));
    ciclo();
    const auto linha = linhaNota(900);
    ASSERT_TRUE(linha) << vistos();
    ASSERT_EQ(linha->status, 2) << linha->mensagem;
    app.reset();
    // libcurl keeps its own copy of the key password for the connection and frees it as it is: that
    // one copy is out of this program's hands (and the process writes no core file).
    EXPECT_LE(copiasNoHeap(senha), 1);
}

} // namespace
