// The engine's configuration load on a real NF-e database: defaults, the effect of each stored value,
// contingency, secrets sealed at rest, folders and the schema-folder check.
#include <sys/stat.h>

#include <fstream>
#include <functional>

#include "engine/MotorTeste.h"
#include "engine/ConfiguracaoSefazMotor.h"
#include "infra/crypto/SecretBox.h"
#include "infra/crypto/TestCertificates.h"
#include "nfe/ValidadorNFe.h"
#include "platform/Installation.h"
#include "util/frmfunczvk.h"

using namespace kestrova;
using data::Condicao;

namespace {

const std::string kCnpj = "11222333000181";
const std::string kCnpjMascara = "11.222.333/0001-81";

class DbMotor40Configuracao : public test::MotorTeste {
protected:
    void carrega(const std::string& cnpj = kCnpjMascara) {
        // Every test loads through here with the masked CNPJ; the first test expects the engine to
        // keep the digits-only form in CnpjCurrente and CnpjAtual, so the punctuation is stripped
        // during the load.
        m_motor->LerConfiguracao(cnpj, "\\\\servidor\\troca\\", pastaModelo(), pastaMes());
    }
    std::filesystem::path pastaModelo() const { return m_inst->home() / "NFE"; }
    // The month folder sits under the model folder, keyed by the unmasked CNPJ, so the expected
    // paths below can be built without calling the engine.
    std::filesystem::path pastaMes() const { return pastaModelo() / kCnpj / "ano2024" / "Maio"; }
    // Deleting every CONFIG_GERAL row of the company before a case means the next load sees only
    // the value that case writes, with defaults for everything else.
    void limpa() { m_nfe->DeleteRegistro("CONFIG_GERAL", Condicao("CNPJ = ?", {kCnpj})); }
    // Ini_WriteString receives no CNPJ, so CnpjCorrente is set first to make the row land under
    // kCnpj, where limpa and bruto look for it.
    void grava(const std::string& secao, const std::string& chave, const std::string& valor) {
        m_nfe->CnpjCorrente = kCnpj;
        m_motor->Ini_WriteString(secao, chave, valor);
    }
    // Reads one column of a stored row as it sits in the database, without the engine's decoding,
    // so the tests can tell the sealed form from the clear one.
    std::string bruto(const std::string& secao, const std::string& chave, const char* coluna) {
        return m_nfe->Busca_Valor_Referencia_Sessao(kCnpj, secao, chave, coluna);
    }
};

TEST_F(DbMotor40Configuracao, CompanyWithoutSettingsGetsTheDefaults) {
    // Nothing is stored for this company, so each value checked below is the engine's own default.
    carrega();
    const ConfiguracaoMotor& c = m_motor->Configuracao();
    EXPECT_EQ(m_nfe->CnpjCorrente, kCnpj);
    EXPECT_EQ(m_motor->CnpjAtual(), kCnpj);
    EXPECT_EQ(m_motor->RotuloCnpj(), "CNPJ: " + kCnpjMascara);
    EXPECT_EQ(m_motor->Papel(), "Nfe");
    EXPECT_EQ(c.Ambiente, 0);
    // The stored Ambiente is an index and tpAmb is one more than it: 0 gives 1 here, and a stored
    // 1 gives 2 in the next test.
    EXPECT_EQ(c.tpAmb(), 1);
    EXPECT_EQ(c.UF, "SP");
    EXPECT_EQ(c.Tentativas, 5);
    EXPECT_EQ(c.AguardarConsultaRet, 0);
    EXPECT_EQ(c.IntervaloTentativas, 0);
    EXPECT_EQ(c.TimeOut, 5000);
    EXPECT_EQ(c.SSLLib + c.SSLCryptLib + c.SSLHttpLib + c.SSLXmlSignLib + c.SSLType, 0);
    EXPECT_TRUE(c.ValidarXml);
    EXPECT_FALSE(c.Preview);
    EXPECT_TRUE(c.ValidarDigest);
    EXPECT_TRUE(c.Salvar);
    EXPECT_TRUE(c.RetirarAcentos);
    EXPECT_EQ(c.FormatoAlerta, "TAG:%TAGNIVEL% ID:%ID%/%TAG%(%DESCRICAO%) - %MSG%.");
    EXPECT_EQ(c.TipoDANFE, 0);
    // Same shift as tpAmb: TipoDANFE 0 gives tpImp 1.
    EXPECT_EQ(c.tpImp(), 1);
    EXPECT_EQ(c.TamanhoFonte, 6);
    EXPECT_EQ(c.AltLinhaComun, 20);
    EXPECT_EQ(c.TipodanfeNFCE, 1);
    EXPECT_DOUBLE_EQ(c.MargemEsquerda, 0.6);
    EXPECT_DOUBLE_EQ(c.MargemDireita, 0.75);
    EXPECT_DOUBLE_EQ(c.MargemSuperior, 0.8);
    EXPECT_DOUBLE_EQ(c.MargemInferior, 2.0);
    // Default protocol mask; the next test changes it bit by bit (136 + 2048 with TLS 1.2 on, 128
    // with SSL 2.0 off, so SSL 2.0 accounts for 8 of the 136).
    EXPECT_EQ(c.MascaraProtocolos, 136);
    EXPECT_EQ(c.Forma, FormaEmissao::teNormal);
    EXPECT_EQ(c.Modelo, ModeloDF::moNFe);
    EXPECT_EQ(c.Versao, VersaoDF::ve400);
    EXPECT_EQ(c.VersaoQRCode, "veqr200");
    EXPECT_EQ(c.rtIdCSRT, "0");
    EXPECT_FALSE(c.rtEnviarDados || c.rtEnviarCSRT || c.ArquivosSalvar || c.SepararPorMes || c.EmailSSL);
    EXPECT_TRUE(c.Senha.empty() && c.CSC.empty() && c.ProxyPass.empty() && c.EmailPass.empty());
    // No schema folder of its own: the package shipped with the program.
    EXPECT_EQ(c.PathSchemas, nfe::PastaSchemasDoPrograma(platform::dataFolders()));
    EXPECT_TRUE(std::filesystem::is_regular_file(c.PathSchemas / "nfe_v4.00.xsd"));
    EXPECT_EQ(c.PathSchemasReforma,
              nfe::PastaSchemasDoPrograma(platform::dataFolders(), nfe::kPacoteSchemasReforma));
    EXPECT_TRUE(std::filesystem::is_regular_file(c.PathSchemasReforma / "nfe_v4.00.xsd"));
    EXPECT_EQ(c.Leiaute, ""); // automatic
    // With no stored paths every output folder sits under the month folder passed to the load.
    EXPECT_EQ(c.PathSalvar, pastaMes() / "tmp_log");
    EXPECT_EQ(c.PathNFe, pastaMes() / "xml_proc");
    EXPECT_EQ(c.PathInu, pastaMes() / "xml_Outros" / "Inutil");
    EXPECT_EQ(c.PathEvento, pastaMes() / "xml_Outros" / "Evento");
    EXPECT_EQ(c.PathPDF, pastaMes() / "pdf");
    EXPECT_EQ(m_motor->PastaComunicacao(), "\\\\servidor\\troca\\");
}

// Each case stores one value on a clean company and checks only the field it should affect, which
// isolates each conversion rule.
TEST_F(DbMotor40Configuracao, EachStoredValueHasItsEffect) {
    using Confere = std::function<void(const ConfiguracaoMotor&)>;
    struct Caso {
        const char* secao;
        const char* chave;
        const char* valor;
        Confere confere;
    } casos[] = {
        {"WebService", "Aguardar", "3", [](auto& c) { EXPECT_EQ(c.AguardarConsultaRet, 3000); }},
        {"WebService", "Aguardar", "999", [](auto& c) { EXPECT_EQ(c.AguardarConsultaRet, 999000); }},
        {"WebService", "Aguardar", "1000", [](auto& c) { EXPECT_EQ(c.AguardarConsultaRet, 1000); }},
        {"WebService", "Intervalo", "2", [](auto& c) { EXPECT_EQ(c.IntervaloTentativas, 2000); }},
        {"WebService", "Tentativas", "9", [](auto& c) { EXPECT_EQ(c.Tentativas, 9); }},
        {"WebService", "TimeOut", "15000", [](auto& c) { EXPECT_EQ(c.TimeOut, 15000); }},
        {"WebService", "UF", "RJ", [](auto& c) { EXPECT_EQ(c.UF, "RJ"); }},
        {"WebService", "UF", "XX", [](auto& c) { EXPECT_EQ(c.UF, ""); }},
        {"WebService", "UF", "rj", [](auto& c) { EXPECT_EQ(c.UF, ""); }},
        {"WebService", "Ambiente", "1", [](auto& c) { EXPECT_EQ(c.tpAmb(), 2); }},
        {"WebService", "chkProtNfeTls12", "TRUE",
         [](auto& c) { EXPECT_EQ(c.MascaraProtocolos, 136 + 2048); }},
        {"WebService", "chkProtNfeSsl20", "FALSE", [](auto& c) { EXPECT_EQ(c.MascaraProtocolos, 128); }},
        {"WebService", "SalvarSOAP", "TRUE", [](auto& c) { EXPECT_TRUE(c.SalvarSOAP); }},
        {"WebService", "SSLType", "5", [](auto& c) { EXPECT_EQ(c.SSLType, 5); }},
        {"Geral", "ValidarXml", "true", [](auto& c) { EXPECT_FALSE(c.ValidarXml); }},
        {"Geral", "ValidarXml", "FALSE", [](auto& c) { EXPECT_FALSE(c.ValidarXml); }},
        {"Geral", "OcultaPreview", "FALSE", [](auto& c) { EXPECT_TRUE(c.Preview); }},
        {"Geral", "PathSchemas", "/outra/pasta",
         [](auto& c) { EXPECT_EQ(c.PathSchemas, nfe::PastaSchemasDoPrograma(platform::dataFolders())); }},
        {"Geral", "Leiaute", "PL_009", [](auto& c) { EXPECT_EQ(c.Leiaute, "PL_009"); }},
        {"Geral", "Leiaute", "PL_010", [](auto& c) { EXPECT_EQ(c.Leiaute, "PL_010"); }},
        {"Geral", "PathSalvar", "/outra/pasta",
         [](auto& c) { EXPECT_EQ(c.PathSalvar.filename(), "tmp_log"); }},
        {"Geral", "IdToken", "000001", [](auto& c) { EXPECT_EQ(c.IdCSC, "000001"); }},
        {"Geral", "FormaEmissao", "8", [](auto& c) { EXPECT_EQ(c.Forma, FormaEmissao::teNormal); }},
        {"Geral", "ModeloDF", "1", [](auto& c) { EXPECT_EQ(c.Modelo, ModeloDF::moNFe); }},
        {"DANFE", "margemSup", "150", [](auto& c) { EXPECT_DOUBLE_EQ(c.MargemSuperior, 1.5); }},
        {"DANFE", "margemSup", "-5", [](auto& c) { EXPECT_DOUBLE_EQ(c.MargemSuperior, 0.8); }},
        {"DANFE", "margemEsq", "100", [](auto& c) { EXPECT_DOUBLE_EQ(c.MargemEsquerda, 1.0); }},
        {"DANFE", "Tipo", "1", [](auto& c) { EXPECT_EQ(c.tpImp(), 2); }},
        {"DANFE", "ComponenteDanfe", "2", [](auto& c) { EXPECT_TRUE(c.ExpandeLogoMarca); }},
        {"DANFE", "Mod_Imp_Danfe", "1", [](auto& c) { EXPECT_EQ(c.Mod_Imp_Danfe, 1); }},
        {"Responsavel", "rtIdCSRT", "12a3", [](auto& c) { EXPECT_EQ(c.rtIdCSRT, "0123"); }},
        {"Responsavel", "rtEnviarDados", "TRUE", [](auto& c) { EXPECT_TRUE(c.rtEnviarDados); }},
        {"AutXmlXCtb", "cpfCnpjAutCtb", "123.456.789-09",
         [](auto& c) { EXPECT_EQ(c.cpfCnpjAutCtb, "12345678909"); }},
        {"Email", "User", "nfe@empresa.com.br",
         [](auto& c) { EXPECT_EQ(c.EmailFrom, "nfe@empresa.com.br"); }},
        {"Email", "SSL", "TRUE", [](auto& c) { EXPECT_TRUE(c.EmailSSL && c.EmailTLS); }},
        {"Emitente", "CNPJ", "11222333000181", [](auto& c) { EXPECT_EQ(c.Emitente.CNPJ, "11222333000181"); }},
        {"Proxy", "Porta", "3128", [](auto& c) { EXPECT_EQ(c.ProxyPort, "3128"); }},
        {"Certificado", "Caminho", "C:\\Certificados\\empresa.pfx",
         [](auto& c) { EXPECT_EQ(c.ArquivoPFX, "C:\\Certificados\\empresa.pfx"); }},
    };
    // SCOPED_TRACE tags any failure with section, key and value, because every case runs in the
    // same test body.
    for (const auto& caso : casos) {
        SCOPED_TRACE(std::string(caso.secao) + "/" + caso.chave + "=" + caso.valor);
        limpa();
        grava(caso.secao, caso.chave, caso.valor);
        carrega();
        caso.confere(m_motor->Configuracao());
    }
    // An integer setting that is not a number stops the load with an error naming it.
    limpa();
    // A non-numeric TimeOut makes the load throw instead of falling back to the default, and the
    // message must name the key.
    grava("WebService", "TimeOut", "cinco mil");
    try {
        carrega();
        FAIL() << "expected an error";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("TimeOut"), std::string::npos) << e.what();
    }
}

// Contingency is switched on only by the exact uppercase values SIM and MISTA; lowercase sim and
// an empty value leave it off.
TEST_F(DbMotor40Configuracao, ContingencyOnlyForExactValues) {
    struct Caso {
        const char* valor;
        bool contingencia;
    } casos[] = {{"SIM", true}, {"MISTA", true}, {"NAO", false}, {"sim", false}, {"", false}};
    for (const auto& c : casos) {
        SCOPED_TRACE(c.valor);
        m_nfe->Grava_Valor_Referencia(kCnpj, "contigencia_NFCE", c.valor);
        carrega();
        EXPECT_EQ(m_motor->Configuracao().Contingencia, c.contingencia);
        EXPECT_EQ(m_motor->Configuracao().Forma,
                  c.contingencia ? FormaEmissao::teOffLine : FormaEmissao::teNormal);
    }
    m_nfe->Grava_Valor_Referencia(kCnpj, "contigencia_NFCE", "SIM");
    carrega();
    // Activating the mixed send after a load in contingency turns contingency off and returns the
    // form to normal.
    m_motor->AtivaEnviocontigenciaMista();
    EXPECT_FALSE(m_motor->Configuracao().Contingencia);
    EXPECT_EQ(m_motor->Configuracao().Forma, FormaEmissao::teNormal);
}

// Secrets go through Ini_WriteSecret and come back in clear on load; a value written with
// Ini_WriteString is still read as plain text.
TEST_F(DbMotor40Configuracao, SecretsAreSealedAtRestAndClearOnesStillRead) {
    m_nfe->CnpjCorrente = kCnpj;
    const std::string csc = "A1B2C3D4-E5F6-4A7B-8C9D-0E1F2A3B4C5D6E7F8091";
    m_motor->Ini_WriteSecret("Certificado", "Senha", "s3nh@ do PFX");
    m_motor->Ini_WriteSecret("Geral", "Token", csc);
    m_motor->Ini_WriteSecret("Email", "Pass", "senha-smtp");
    // An older installation keeps the proxy password in the clear.
    m_motor->Ini_WriteString("Proxy", "Pass", "proxy-em-claro");

    const std::string senhaGuardada = bruto("Certificado", "Senha", "CAMPO_VALOR");
    // The stored password must carry the sealed marker and must not contain any part of the plain
    // text.
    EXPECT_TRUE(crypto::SecretBox::isSealed(senhaGuardada)) << senhaGuardada;
    EXPECT_EQ(senhaGuardada.find("s3nh@"), std::string::npos);
    // A sealed CSC is too long for CAMPO_VALOR: it lives in the long-text column.
    EXPECT_EQ(bruto("Geral", "Token", "CAMPO_VALOR"), "");
    EXPECT_TRUE(crypto::SecretBox::isSealed(bruto("Geral", "Token", "Campo_memo")));
    struct stat st {};
    // Sealing creates a key file in the installation home; masking with 077 checks that group and
    // others have no permission bits on it.
    ASSERT_EQ(::stat((m_inst->home() / "kestrova.key").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u);

    carrega();
    const ConfiguracaoMotor& c = m_motor->Configuracao();
    EXPECT_EQ(c.Senha, "s3nh@ do PFX");
    EXPECT_EQ(c.CSC, csc);
    EXPECT_EQ(c.EmailPass, "senha-smtp");
    EXPECT_EQ(c.ProxyPass, "proxy-em-claro");

    // Rewritten short, the secret moves back to CAMPO_VALOR and the old long value is gone.
    m_motor->Ini_WriteSecret("Geral", "Token", "curto");
    // After the short rewrite the long-text column is emptied, so a stale sealed value cannot be
    // read back.
    EXPECT_EQ(bruto("Geral", "Token", "Campo_memo"), "");
    carrega();
    EXPECT_EQ(m_motor->Configuracao().CSC, "curto");

    // A damaged sealed value is an error, never an empty password.
    m_motor->Ini_WriteString("Certificado", "Senha", std::string(crypto::SecretBox::kPrefix) + "AAAA");
    EXPECT_THROW(carrega(), std::exception);
    // Whatever the failed load logged must never contain the earlier certificate password.
    for (const auto& e : m_inst->log().since(0))
        EXPECT_EQ(e.text.find("s3nh@"), std::string::npos);
}

// Loads a first company with its own DANFE sizes and margins, then a second company, to see which
// values carry over.
TEST_F(DbMotor40Configuracao, DanfeSizesKeepThePreviousCompanyMarginsReset) {
    const std::string outra = "99888777000109";
    grava("DANFE", "tamanhoDafonte", "9");
    grava("DANFE", "alturaDaLinha", "30");
    grava("DANFE", "margemDir", "120");
    carrega();
    EXPECT_EQ(m_motor->Configuracao().TamanhoFonte, 9);
    EXPECT_DOUBLE_EQ(m_motor->Configuracao().MargemDireita, 1.2);
    m_nfe->CnpjCorrente = outra;
    // A font size of 0 stored for the second company leaves the first company's 9 in place, while
    // the absent line height and margins return to their defaults.
    m_motor->Ini_WriteInteger("DANFE", "tamanhoDafonte", 0);
    m_motor->LerConfiguracao(outra, "", pastaModelo(), pastaMes());
    EXPECT_EQ(m_motor->Configuracao().TamanhoFonte, 9);
    EXPECT_EQ(m_motor->Configuracao().AltLinhaComun, 20); // absent: the default applies
    EXPECT_DOUBLE_EQ(m_motor->Configuracao().MargemDireita, 0.75);
    EXPECT_EQ(m_nfe->CnpjCorrente, outra);
}

TEST_F(DbMotor40Configuracao, EmptyModelFolderKeepsThePreviousFolders) {
    carrega();
    // With an empty model folder the load keeps the earlier month and communication folders and
    // ignores the new values passed.
    m_motor->LerConfiguracao(kCnpj, "outra", "", "/qualquer");
    EXPECT_EQ(m_motor->PastaMes(), pastaMes());
    EXPECT_EQ(m_motor->PastaComunicacao(), "\\\\servidor\\troca\\");
    EXPECT_EQ(m_motor->Configuracao().PathNFe, pastaMes() / "xml_proc");
}

TEST_F(DbMotor40Configuracao, SchemaFolderCheckAndModelSwitch) {
    const auto pasta = m_inst->home() / "Schemas40";
    // Without a folder of its own the installation uses the program's package, which needs no markers.
    std::filesystem::remove_all(pasta);
    EXPECT_TRUE(m_motor->testar_schemas_atualizado());
    EXPECT_EQ(m_motor->MensagemSchemas(), "testee");
    // A folder of its own is the one in use, and issuing waits for its markers.
    std::filesystem::create_directories(pasta);
    carrega();
    EXPECT_EQ(m_motor->Configuracao().PathSchemas, pasta);
    // That folder is the PL_009 package: the reform's layout still comes from the program.
    EXPECT_EQ(m_motor->Configuracao().PathSchemasReforma,
              nfe::PastaSchemasDoPrograma(platform::dataFolders(), nfe::kPacoteSchemasReforma));
    // An empty own folder fails the check until both marker files exist; each missing step yields
    // its own message appended to the base text.
    EXPECT_FALSE(m_motor->testar_schemas_atualizado());
    EXPECT_EQ(m_motor->MensagemSchemas(), "testee\\Precisa realizar a atualizacao da pasta ..\\Schemas40\\ ^");
    std::ofstream(pasta / "Schema_40_1.txt") << "1";
    EXPECT_FALSE(m_motor->testar_schemas_atualizado());
    EXPECT_EQ(m_motor->MensagemSchemas(),
              "testee\\Enviar Schema_40_2.txt e leiauteNFe_v4.00.xsd em ..\\Schemas40\\^");
    std::ofstream(pasta / "Schema_40_2.txt") << "2";
    EXPECT_TRUE(m_motor->testar_schemas_atualizado());
    EXPECT_EQ(m_motor->MensagemSchemas(), "testee");

    // 65 selects NFC-e and 55 selects NF-e on the loaded configuration.
    m_motor->Ajusta_Modelo_NFE_NFCE(65);
    EXPECT_EQ(m_motor->Configuracao().Modelo, ModeloDF::moNFCe);
    m_motor->Ajusta_Modelo_NFE_NFCE(55);
    EXPECT_EQ(m_motor->Configuracao().Modelo, ModeloDF::moNFe);
    // After ConfigurarComponente the test configuration gets the same NF-e output folder as the
    // main one.
    m_motor->ConfigurarComponente();
    EXPECT_EQ(m_motor->ConfiguracaoTeste().PathNFe, m_motor->Configuracao().PathNFe);
}

TEST_F(DbMotor40Configuracao, CertificateAndWebServiceSettingsForTheFlow) {
    crypto::TestCertificateAuthority ca;
    // A test authority issues a certificate for the company's CNPJ, and its PFX is written under
    // the home so the engine can open it.
    const auto cert = ca.issueCompany("EMPRESA MODELO", kCnpj);
    const auto pastaCert = m_inst->home() / "Certificados";
    std::filesystem::create_directories(pastaCert);
    std::ofstream(pastaCert / "empresa.pfx", std::ios::binary) << cert.pfx("senha do pfx");

    m_nfe->CnpjCorrente = kCnpj;
    m_motor->Ini_WriteString("Certificado", "Caminho", (pastaCert / "empresa.pfx").string());
    m_motor->Ini_WriteSecret("Certificado", "Senha", "senha do pfx");
    m_motor->Ini_WriteString("WebService", "UF", "MG");
    m_motor->Ini_WriteInteger("WebService", "Ambiente", 1);
    m_motor->Ini_WriteString("WebService", "Aguardar", "2");
    m_motor->Ini_WriteInteger("WebService", "TimeOut", 9000);
    m_motor->Ini_WriteString("Proxy", "Host", "proxy.local");
    m_motor->Ini_WriteString("Proxy", "Porta", "3128");
    m_motor->Ini_WriteSecret("Proxy", "Pass", "senha-proxy");
    carrega();
    const auto bundle = CertificadoDoMotor(m_motor->Configuracao(), m_inst->inst());
    EXPECT_EQ(bundle.info().cnpj, kCnpj);
    // The SEFAZ settings come from the loaded configuration: Ambiente 1 gives tpAmb 2, and
    // Aguardar 2 is read as seconds, giving 2000 ms.
    const auto s = ConfiguracaoSefazDoMotor(m_motor->Configuracao(), 55, bundle, m_inst->inst());
    EXPECT_EQ(s.UF, "MG");
    EXPECT_EQ(s.tpAmb, 2);
    EXPECT_EQ(s.tpEmis, 1);
    EXPECT_EQ(s.AguardarConsultaRet.count(), 2000);
    EXPECT_EQ(s.TimeOut.count(), 9000);
    EXPECT_EQ(s.transporte.proxyPort, 3128);
    EXPECT_EQ(s.transporte.proxyPassword, "senha-proxy");
    // The TLS client takes the key already opened: the password does not travel on with it.
    EXPECT_EQ(s.transporte.identity.format, http::ClientIdentity::Format::Credential);
    // The identity carries the opened credential with the same serial number as the bundle, and
    // its password field is empty.
    ASSERT_TRUE(s.transporte.identity.credential);
    EXPECT_EQ(s.transporte.identity.credential->info().serialNumber, bundle.info().serialNumber);
    EXPECT_TRUE(s.transporte.identity.password.empty());
    EXPECT_EQ(s.PathSalvar, pastaMes() / "tmp_log");

    // The Windows certificate store is replaced by the PFX files of <home>/Certificados, by serial number.
    m_motor->Ini_WriteString("Certificado", "Caminho", "");
    // With no path, the certificate is found among the PFX files by serial number, and a lowercase
    // serial still matches.
    m_motor->Ini_WriteString("Certificado", "NumSerie", Minusculas(bundle.info().serialNumber));
    carrega();
    EXPECT_EQ(CertificadoDoMotor(m_motor->Configuracao(), m_inst->inst()).info().serialNumber,
              bundle.info().serialNumber);

    // A wrong password is a clear error that does not repeat it.
    m_motor->Ini_WriteString("Certificado", "Caminho", (pastaCert / "empresa.pfx").string());
    m_motor->Ini_WriteSecret("Certificado", "Senha", "errada-123");
    // The load itself accepts a wrong password; the error appears only when the certificate is
    // opened.
    carrega();
    try {
        CertificadoDoMotor(m_motor->Configuracao(), m_inst->inst());
        FAIL() << "expected ErroCertificado";
    } catch (const ErroCertificado& e) {
        EXPECT_EQ(std::string(e.what()).find("errada-123"), std::string::npos) << e.what();
    }
}

} // namespace

namespace {

// The named entry points answer every failure in their texts; none of them throws. A company with no
// certificate and nothing signed: the send, the query and the protocol attach all fail.
TEST_F(DbMotor40Configuracao, NamedEntryPointsAnswerFailuresWithoutThrowing) {
    carrega();
    // Any well-formed key works here; the company has no signed note to go with it.
    const std::string chave = "35240511222333000181550010000000071000000070";
    std::string r = "antes";
    EXPECT_NO_THROW(m_motor->Processar_NFE("ENVIAR", chave, 0, 0, 55, r));
    EXPECT_EQ(r.rfind("NAO_OK^0^Nota não enviada: a consulta do status do serviço falhou: ", 0), 0u) << r;
    // The tail holds "^0^", the key and "^0^0", which is the key length plus 7 characters.
    EXPECT_EQ(r.substr(r.size() - chave.size() - 7), "^0^" + chave + "^0^0") << r;

    EXPECT_NO_THROW(m_motor->Enviar_NFE(chave, r));
    EXPECT_EQ(r, "NAO_OK^999^nenhuma nota gerada e assinada para enviar (chave " + chave + ")^0^" + chave + "^0^0");

    EXPECT_FALSE(m_motor->Consultar_chaveNFE(chave, r));
    EXPECT_EQ(r.rfind("NAO_OK^", 0), 0u) << r;
    // substr(7) skips the 7 characters of "NAO_OK^", so the structured query must give the same
    // failure text as the string form.
    EXPECT_EQ(m_motor->Consultar(chave).falha, r.substr(7));
    m_motor->Enviar_Consulta(chave, r);
    EXPECT_EQ(r.rfind("NAO_OK^", 0), 0u) << r;

    EXPECT_NO_THROW(m_motor->Criar_Xml_com_protocolo(chave, r));
    EXPECT_EQ(r.rfind("NAO_OK^", 0), 0u) << r;
    EXPECT_TRUE(m_motor->GravarComProtocolo(chave).Falhou());

    std::string antes = "inalterado";
    // An unknown action writes nothing, so the output string keeps what it held.
    m_motor->Processar_NFE("DESCONHECIDO", chave, 0, 0, 55, antes);
    EXPECT_EQ(antes, "inalterado");
}

} // namespace
