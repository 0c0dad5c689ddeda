// The company's certificate on the whole road of an invoice and of its events, with its key in a PFX file
// or on a PKCS#11 token (SoftHSM2): the note authorized by the simulator over mutual TLS, the stored files
// valid against the schemas and their signatures verified, the cancellation and the voiding signed with
// the same key. Then the certificates nothing may be signed with: each request is answered with the
// reason and nothing reaches SEFAZ.
#include <gtest/gtest.h>

#include <fstream>

#include "data/TdtmNFE_grd.h"
#include "engine/TFrmNfe_Nfce_Motor40.h"
#include "fluxo/AmbienteServicos.h"
#include "nfe/NotaArmazenada.h"

using namespace kestrova;
using namespace kestrova::teste;
namespace fs = std::filesystem;

namespace {

class DbFluxoCertificado : public AmbienteServicos, public ::testing::WithParamInterface<bool> {
protected:
    bool comToken() const override { return GetParam(); }

    std::string processar(const std::string& comando, const std::string& argumento) {
        std::string r;
        app->motor().Processar_NFE(comando, argumento, 0, 0, 55, r);
        return r;
    }
    std::string valido(const std::string& fim, const std::string& xsd, const std::string& assinado) {
        const auto achados = arquivos(fim);
        EXPECT_EQ(achados.size(), 1u) << fim << "\n" << vistos();
        if (achados.empty()) return {};
        const std::string xml = le(achados[0]);
        EXPECT_EQ(errosDeSchema(xsd, xml), "") << achados[0];
        EXPECT_TRUE(assinaturaValida(xml, assinado)) << achados[0];
        return xml;
    }
};

TEST_P(DbFluxoCertificado, NoteCancellationAndVoidingSignedWithTheCompanysKeyAndAuthorized) {
    // The note of the fixture went through the queue, was signed, sent over mutual TLS and authorized.
    const std::string proc = valido(m_chave + "-procNfe.xml", "procNFe_v4.00.xsd", "NFe");
    EXPECT_EQ(nfe::carregarNota(proc).cStat, 100);
    const std::string nProt = nfe::carregarNota(proc).nProt;

    const std::string cancelamento = processar("CANCELAR", m_chave + "#" + nProt + "#Pedido digitado em duplicidade");
    EXPECT_EQ(cancelamento.rfind("OK^135^", 0), 0u) << cancelamento << "\n" << vistos();
    valido("110111" + m_chave + "1-procEventoNFe.xml", "procEventoCancNFe_v1.00.xsd", "evento");

    const std::string inutilizacao = processar("INUTILIZA", kCnpjFluxo + "^55^1^26^500^510^Pedido digitado em duplicidade");
    EXPECT_EQ(inutilizacao.rfind("OK^102^", 0), 0u) << inutilizacao;
    valido("26" + kCnpjFluxo + "55001000000500000000510-procInutNFe.xml", "procInutNFe_v4.00.xsd", "inutNFe");
}

INSTANTIATE_TEST_SUITE_P(Chave, DbFluxoCertificado, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "NoToken" : "NoPfx"; });

class DbCertificadoRecusado : public AmbienteFluxo {
protected:
    bool comToken() const override { return true; }

    fs::path pfx(const crypto::IssuedCertificate& c, const std::string& nome) {
        const fs::path p = m_inst->pasta().path() / (nome + ".pfx");
        std::ofstream(p, std::ios::binary) << c.pfx("senha-do-pfx");
        return p;
    }
};

TEST_F(DbCertificadoRecusado, EachRequestIsAnsweredWithTheReasonAndNothingIsSent) {
    auto& cert = Certificados::get();
    const std::string serie = cert.emitente.certificado.info().serialNumber;
    const auto vencido =
        cert.ca.issueCompany("PADARIA E CONFEITARIA KESTROVA LTDA", kCnpjFluxo, {std::chrono::hours(-72), std::chrono::hours(24)});
    const auto semCnpj = cert.ca.issueCompany("PESSOA SEM CNPJ", "SEM CNPJ");
    struct Caso {
        const char* nome;
        std::function<void()> configura;
        std::string mensagem;
    };
    const std::vector<Caso> casos = {
        // The status check before the send asks the token first; the send then says it refused the PIN.
        {"PIN errado", [&] { configuraCertificado("", serie, "9999"); }, "recusou o PIN configurado"},
        {"o mesmo PIN errado de novo", [&] { configuraCertificado("", serie, "9999"); },
         "já recusou o PIN configurado"},
        {"PFX com senha errada", [&] { configuraCertificado(m_pfx.string(), "", "senha-errada"); },
         "senha do certificado incorreta ou arquivo danificado"},
        {"certificado vencido", [&] { configuraCertificado(pfx(vencido, "vencido").string(), "", "senha-do-pfx"); },
         " venceu em "},
        {"certificado sem CNPJ", [&] { configuraCertificado(pfx(semCnpj, "sem-cnpj").string(), "", "senha-do-pfx"); },
         "não traz CNPJ"},
        {"certificado de outra empresa",
         [&] { configuraCertificado(pfx(cert.destinatario.emitido, "outra").string(), "", "senha-do-pfx"); },
         "de outra empresa que não a emitente 11222333000181"},
    };
    long long numero = 300;
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        c.configura();
        ++numero;
        enfileira(10, numero, 1, comNumero(pedido("nfe_venda_icms00.txt"), numero));
        ciclo();
        const auto r = respostas(numero);
        ASSERT_EQ(r.size(), 1u) << vistos();
        EXPECT_NE(r[0].find(c.mensagem), std::string::npos) << r[0];
        const auto linha = linhaNota(numero);
        EXPECT_TRUE(linha && linha->status != 2);
    }
    EXPECT_TRUE(arquivos("-procNfe.xml").empty()) << vistos();

    // The right PIN: the token signs, and a token taken out afterwards is said to be gone.
    configuraCertificado("", serie, m_token->pin());
    ++numero;
    enfileira(10, numero, 1, comNumero(pedido("nfe_venda_icms00.txt"), numero));
    ciclo();
    ASSERT_EQ(arquivos("-procNfe.xml").size(), 1u) << vistos();
    m_token->remove();
    ++numero;
    enfileira(10, numero, 1, comNumero(pedido("nfe_venda_icms00.txt"), numero));
    ciclo();
    const auto r = respostas(numero);
    ASSERT_EQ(r.size(), 1u) << vistos();
    EXPECT_NE(r[0].find("certificado de número de série " + serie + " não encontrado"), std::string::npos) << r[0];
    EXPECT_EQ(arquivos("-procNfe.xml").size(), 1u);
}

} // namespace
