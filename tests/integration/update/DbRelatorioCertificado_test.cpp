// The certificate report of the request handling against a real update database: through the
// installation's [AtualizacaoWeb] settings, at most every 15 days, the date recorded when the report
// could not be made and kept when the stored date cannot be read.
#include <gtest/gtest.h>

#include <functional>

#include "data/TdtmNFE_grd.h"
#include "exchange/TfrmFiles.h"
#include "platform/Tempos.h"
#include "update/AtualizacaoTeste.h"

using namespace kestrova;
using namespace std::chrono;
using teste::AtualizacaoTeste;
using teste::horaLocal;

namespace {

class DbRelatorioCertificado : public AtualizacaoTeste {
protected:
    void SetUp() override {
        AtualizacaoTeste::SetUp();
        // When the base SetUp skips or fails, m_files stays null; resetting a null pointer in
        // TearDown does nothing.
        if (IsSkipped() || HasFatalFailure()) return;
        m_tempos = platform::Tempos::zerados();
        m_files = std::make_unique<TfrmFiles>(m_inst->log(), m_inst->inst(), m_tempos,
                                              "Kestrova de Nota - NFE 4.0");
        // The lambdas read m_agora and m_certificado when they are called, so a test changes the
        // clock or the certificate between calls without rebuilding m_files.
        m_files->nota.dtmNFE = m_nfe.get();
        m_files->nota.Relogio = [this] { return m_agora; };
        m_files->nota.motor.Certificado = [this] { return m_certificado; };
        configuraInstalacao();
    }
    void TearDown() override {
        // m_files holds the raw pointer taken from m_nfe, so it is destroyed before the base
        // TearDown runs.
        m_files.reset();
        AtualizacaoTeste::TearDown();
    }

    void avisa(int mes, int dia) {
        // Each report runs at 09:00 local time on the given day of 2026.
        m_agora = horaLocal(2026, mes, dia, 9, 0, 0);
        m_files->Enviar_aviso_certificado_vencendo(kCnpj, 1, 1);
    }
    /// tipo_cer and val_cer of the client: "A1 2027-01-31", " " while unset.
    std::string cliente(const std::string& cnpjMascara = kCnpjMascara) {
        const auto l = m_banco->conexao().query("SELECT tipo_cer, val_cer FROM cliente WHERE cnpjcpf = ?",
                                                {cnpjMascara});
        // "-" when no client row has that CNPJ; a row with both columns unset gives " ".
        return l.empty() ? "-" : l[0].text("tipo_cer") + " " + l[0].text("val_cer");
    }
    std::string ultimo() { return m_nfe->Busca_Valor_Referencia(kCnpj, "Ult_aviso_cert_web"); }

    platform::Tempos m_tempos;
    std::unique_ptr<TfrmFiles> m_files;
    // Default certificate valid until 2027-01-31; the true flag is reported as A1 and false as A3
    // (see ReportedAtMostEvery15Days).
    std::optional<CertificadoEmissor> m_certificado =
        CertificadoEmissor{year_month_day(year(2027), January, day(31)), true};
};

// A report made on 1 March is repeated on 17 March at the earliest.
TEST_F(DbRelatorioCertificado, ReportedAtMostEvery15Days) {
    avisa(3, 1);
    EXPECT_EQ(cliente(), "A1 2027-01-31");
    EXPECT_EQ(ultimo(), "01/03/2026");

    m_certificado = CertificadoEmissor{year_month_day(year(2028), June, day(30)), false};
    // 16 March is 15 days after 1 March: no report, client and stored date unchanged.
    avisa(3, 16);
    EXPECT_EQ(cliente(), "A1 2027-01-31");
    EXPECT_EQ(ultimo(), "01/03/2026");
    // 17 March is 16 days after: the A3 certificate is reported and the date stored.
    avisa(3, 17);
    EXPECT_EQ(cliente(), "A3 2028-06-30");
    EXPECT_EQ(ultimo(), "17/03/2026");
    // A client with another CNPJ is never written.
    EXPECT_EQ(cliente("99.888.777/0001-66"), " ");
}

TEST_F(DbRelatorioCertificado, FailuresAndUnknownClient) {
    auto& ini = m_inst->inst().settings;
    struct Caso {
        const char* nome;
        std::function<void()> prepara;
        std::string guardada;
        std::string esperada; // stored date afterwards
    } casos[] = {
        {"stored date not a date: nothing reported, nothing recorded", [] {}, "31/02/2026", "31/02/2026"},
        {"server unreachable: the date is recorded", [&] { ini.set("AtualizacaoWeb", "Porta", "1"); }, "",
         "01/03/2026"},
        {"login refused: the date is recorded", [&] { ini.set("AtualizacaoWeb", "Senha", "errada"); }, "",
         "01/03/2026"},
        {"no update database configured: the date is recorded",
         [&] { ini.set("AtualizacaoWeb", "Servidor", ""); }, "", "01/03/2026"},
        {"unknown client: no row changes, the date is recorded",
         [this] {
             // No client row carries the CNPJ any more, so the report matches nothing.
             m_banco->conexao().execute("UPDATE cliente SET cnpjcpf = ? WHERE Id = ?",
                                        {"00.000.000/0000-00", kIdCliente});
         },
         "", "01/03/2026"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        // Runs before each case's own change to the settings or the client row.
        configuraInstalacao();
        c.prepara();
        m_nfe->Grava_Valor_Referencia(kCnpj, "Ult_aviso_cert_web", c.guardada);
        ASSERT_TRUE(m_nfe->dtmNFECommit());
        avisa(3, 1);
        EXPECT_EQ(ultimo(), c.esperada);
        // In no case does any client receive a certificate type.
        EXPECT_EQ(m_banco->conexao()
                      .query("SELECT COUNT(*) AS n FROM cliente WHERE tipo_cer IS NOT NULL")
                      .at(0)
                      .integer("n"),
                  0);
    }
}

} // namespace
