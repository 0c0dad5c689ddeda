#pragma once
// The SEFAZ tests' world: a test CA with company certificates, the simulator started as the real
// executable on a free loopback port, the address table pointed at it, and signed notes to send.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "infra/crypto/Pkcs12Bundle.h"
#include "infra/crypto/TestCertificates.h"
#include "infra/log/Log.h"
#include "infra/xml/SchemaValidator.h"
#include "nfe/AssinadorNFe.h"
#include "nfe/NotaFiscal.h"
#include "nfe/ws/ServicosSefaz.h"
#include "nfe/ws/TabelaWebServices.h"

namespace kestrova::teste {

struct Empresa {
    std::string cnpj;
    crypto::IssuedCertificate emitido;
    crypto::Pkcs12Bundle certificado;
    nfe::AssinadorNFe assinador;

    Empresa(const crypto::TestCertificateAuthority& ca, const std::string& nome,
            const std::string& cnpjEmpresa);
    http::ClientIdentity identidade() const;
};

/// Certificates made once per test binary.
struct Certificados {
    crypto::TestCertificateAuthority ca{"Kestrova SEFAZ Test CA"};
    crypto::TestCertificateAuthority outraCa{"Outra CA"};
    crypto::IssuedCertificate servidor = ca.issueServer({"localhost"}, {"127.0.0.1"});
    Empresa emitente{ca, "EMPRESA EMITENTE DE TESTES LTDA", "11222333000181"};
    Empresa destinatario{ca, "EMPRESA DESTINATARIA LTDA", "22333444000181"};
    Empresa estranha{outraCa, "EMPRESA DE OUTRA CA LTDA", "11222333000181"};
    std::filesystem::path pasta;

    Certificados();
    ~Certificados();
    static Certificados& get();
    std::filesystem::path arquivo(const std::string& nome) const { return pasta / nome; }
};

/// sefaz-sim as a child process; stopped with SIGTERM when destroyed.
class Simulador {
public:
    explicit Simulador(std::vector<std::string> argumentos = {});
    ~Simulador();
    Simulador(const Simulador&) = delete;
    Simulador& operator=(const Simulador&) = delete;

    int porta() const { return m_porta; }
    std::string base() const { return "https://127.0.0.1:" + std::to_string(m_porta); }
    /// Adds a misbehaviour rule through the control interface.
    void falha(const std::string& regra);
    void limparFalhas();
    /// The rules still in force, one a line (a rule with `vezes` is gone once used up).
    std::string falhas();
    std::string estado();
    /// The note of that key counts as authorized that many hours earlier (deadline rules).
    void envelhecer(const std::string& chave, int horas);
    /// Registers a company's CSC ("CNPJ=ID:TOKEN"); the CSCs known, without their tokens.
    void csc(const std::string& texto);
    std::string cscs();
    /// Fixes the date-time SEFAZ writes in its answers ("AAAA-MM-DDThh:mm:ss-03:00"); empty frees it.
    void relogio(const std::string& dataHora);
    /// Switches the layout of the next messages ("PL_009" or "PL_010").
    void leiaute(const std::string& leiaute);
    /// Stops the process (SIGTERM) and waits; returns its exit status.
    int parar();

private:
    std::string controle(const std::string& metodo, const std::string& caminho, const std::string& corpo);
    int m_pid = -1;
    int m_porta = 0;
};

std::filesystem::path pastaTabela();
std::filesystem::path pastaSchemas();
std::string binarioSimulador();

/// The table pointed at the simulator.
nfe::ws::TabelaWebServices tabelaPara(const Simulador& sim);

/// Settings of a company in homologation in SP, trusting the test CA.
nfe::ws::ConfiguracaoSefaz configuracao(const Empresa& empresa);

/// A schema-valid model-55 note of the emitter to the recipient, number nNF; not signed.
nfe::TNFe nota(const std::string& cnpjEmitente, const std::string& cnpjDestinatario, int nNF, int serie = 1);
/// Generated and signed by the company.
std::string notaAssinada(const Empresa& empresa, nfe::TNFe nota);
std::string notaAssinada(const Empresa& empresa, int nNF,
                         const std::string& cnpjDestinatario = "22333444000181");

/// Verifies the signature of the first element of that name (NFe, evento, inutNFe) taken out as a
/// document of its own, trusting only the test CA.
bool assinaturaValida(const std::string& xml, const std::string& elemento);

/// Errors of the official schema for that document (empty when valid).
std::string errosDeSchema(const std::string& xsd, const std::string& xml);

/// Calls and checks that it throws ErroWebService; returns it for the text and kind.
template <class F> nfe::ws::ErroWebService erroDe(F&& chamada) {
    try {
        chamada();
    } catch (const nfe::ws::ErroWebService& e) {
        // The texts a person would read go into the test report (--gtest_output=xml).
        static int n = 0;
        ::testing::Test::RecordProperty("erro" + std::to_string(++n), e.what());
        return e;
    }
    ADD_FAILURE() << "a chamada devia falhar com ErroWebService";
    return nfe::ws::ErroWebService(nfe::ws::ErroWebService::Tipo::Comunicacao, {}, "nenhum erro");
}

} // namespace kestrova::teste
