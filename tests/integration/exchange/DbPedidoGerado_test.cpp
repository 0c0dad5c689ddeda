// Realistic request texts staged by the request parser and built by the fiscal engine's builder from
// those rows: the signed XML must be valid against the official schema. This is where the request
// format and the builder meet, so a key staged under the wrong column shows up here.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "engine/MotorTeste.h"
#include "data/TdtmGerencia.h"
#include "data/TdtmNFE_grd.h"
#include "engine/TFrmNfe_Nfce_Motor40.h"
#include "exchange/GravaNota.h"
#include "exchange/TextoNota.h"
#include "infra/crypto/Pkcs12Bundle.h"
#include "infra/crypto/TestCertificates.h"
#include "nfe/AssinadorNFe.h"
#include "nfe/ValidadorNFe.h"
#include "platform/Tempos.h"

using namespace kestrova;
namespace fs = std::filesystem;

namespace {

const std::string kCnpj = "11222333000181";

std::string pedido(const std::string& nome) {
    std::ifstream in(fs::path(KESTROVA_TEST_DATA) / "requests" / nome, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::chrono::system_clock::time_point agoraFixo() {
    return std::chrono::sys_days{std::chrono::year{2024} / 3 / 5} + std::chrono::hours(13);
}

class DbPedidoGerado : public test::MotorTeste {
protected:
    void SetUp() override {
        MotorTeste::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        m_motor->Agora = &agoraFixo;
        m_motor->LerConfiguracao(kCnpj, "", m_inst->home() / "NFE", m_inst->home() / "NFE" / "mes");
    }
};

TEST_F(DbPedidoGerado, RealisticRequestsBuildSchemaValidNotes) {
    crypto::TestCertificateAuthority ca{"Kestrova Test CA"};
    const auto empresa = ca.issueCompany("PADARIA E CONFEITARIA KESTROVA LTDA", kCnpj);
    const auto certificado = crypto::Pkcs12Bundle::load(empresa.pfx("teste"), "teste");
    const nfe::AssinadorNFe assinador{certificado};
    nfe::ValidadorNFe validador{fs::path(KESTROVA_SCHEMAS_DIR) / "PL_009p_NT2024_003_v1.03"};

    // What each note carries is the request's golden case (DbPedidosGolden); here the staged rows must
    // build a note the schema accepts.
    struct Caso {
        const char* arquivo;
        long long numero;
        int serie;
    } casos[] = {
        {"nfe_venda_icms00.txt", 123, 1},      {"nfe_simples_csosn_ipi.txt", 124, 1},
        {"nfe_importacao_med_ref.txt", 77, 2}, {"nfe_st_interestadual_difal.txt", 300, 1},
        {"nfe_devolucao_refnf.txt", 400, 1},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.arquivo);
        OpcoesTextoNota o;
        o.contadorGrupos = 3600;
        o.numero = c.numero;
        o.serie = c.serie;
        o.modelo = 55;
        const NotaLida lida = LerTextoNota(TextoPedidoUtf8(pedido(c.arquivo)), o);
        const long long id = CriaNotaStaging(*m_nfe, kCnpj, c.numero, c.serie, 55);
        GravaNotaStaging(*m_nfe, id, lida);

        std::string resultado;
        m_motor->GerarNFe_ZVK(kCnpj, "55", static_cast<int>(c.numero), c.serie, false, resultado);
        ASSERT_EQ(resultado, "OK");
        const std::string assinado = assinador.assinarNFe(m_motor->XmlGerado());
        const auto v = validador.validarNFe(assinado);
        EXPECT_TRUE(v.valido) << v.mensagem() << "\n" << m_motor->XmlGerado();
    }
}

} // namespace
