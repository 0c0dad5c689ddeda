// The component configuration of a company on a real NF-e database, through the engine's own
// accessors: defaults, save and reopen, margins, fonts and heights, the library presets, secrets
// sealed at rest, a number that is not a number, and what the engine loads afterwards.
#include <string>

#include "engine/MotorTeste.h"
#include "infra/crypto/SecretBox.h"
#include "shell/ModeloConfigGeral40.h"
#include "util/frmfunczvk.h"

using namespace kestrova;
using data::Condicao;

namespace {

// Every read and write in these tests goes to this one company.
const std::string kCnpj = "11222333000181";

class DbModeloConfigGeral40 : public test::MotorTeste {
protected:
    void SetUp() override {
        MotorTeste::SetUp();
        // The base fixture may have skipped or failed, leaving no database or engine to use.
        if (IsSkipped() || HasFatalFailure()) return;
        // Lets the engine's Ini_Write calls below store values under kCnpj, where bruto reads them
        // back.
        m_nfe->CnpjCorrente = kCnpj;
    }
    // A new model each time, loaded from what is stored, so a reopen shows only what was saved.
    std::unique_ptr<ModeloConfigGeral40> abre() {
        auto m = std::make_unique<ModeloConfigGeral40>(*m_motor, *m_nfe, m_inst->inst());
        m->Carregar();
        return m;
    }
    // The raw stored text of one key; a key that was never saved reads as an empty string.
    std::string bruto(const std::string& secao, const std::string& chave, const char* coluna = "CAMPO_VALOR") {
        return m_nfe->Busca_Valor_Referencia_Sessao(kCnpj, secao, chave, coluna);
    }
    std::string programa() const { return PastaDoPrograma(m_inst->inst()); }
};

TEST_F(DbModeloConfigGeral40, CompanyWithoutSettingsOpensWithTheDefaults) {
    const auto m = abre();
    const ValoresConfig40& v = m->v;
    EXPECT_EQ(v.MargemEsq, 0.6);
    EXPECT_EQ(v.MargemDir, 0.75);
    EXPECT_EQ(v.MargemSup, 0.8);
    EXPECT_EQ(v.MargemInf, 2.0);
    // EscolhaFonte and EscolhaAltura are indexes into the size tables, not sizes; the defaults
    // select 6 and 20.
    EXPECT_EQ(ModeloConfigGeral40::kFontes[v.EscolhaFonte], 6);
    EXPECT_EQ(ModeloConfigGeral40::kAlturas[v.EscolhaAltura], 20);
    EXPECT_EQ(v.UF, "SP");
    EXPECT_EQ(v.Tentativas, "5");
    EXPECT_EQ(v.Aguardar, "0");
    EXPECT_EQ(v.TimeOut, 5000);
    EXPECT_EQ(v.SSLLib + v.CryptLib + v.HttpLib + v.XmlSignLib + v.SSLType, 0);
    EXPECT_EQ(v.VersaoDF, 3);
    EXPECT_EQ(v.TipodanfeNFCE, 1);
    EXPECT_TRUE(v.ValidarXml && v.OcultaPreview && v.digestValue && v.Salvar && v.RetirarAcentos);
    EXPECT_EQ(m->MascaraProtocolos(), 136);
    // The default paths are built from the program folder.
    EXPECT_EQ(v.PathSchemas, programa() + "Schemas40/");
    EXPECT_EQ(v.PathSalvar, programa() + "Logs");
    EXPECT_FALSE(m->temSegredo(ModeloConfigGeral40::kSenhaCertificado));
}

TEST_F(DbModeloConfigGeral40, SaveAndReopenKeepsTheValues) {
    // What an older version left: another layout version and schema folder.
    m_motor->Ini_WriteInteger("Geral", "VersaoDF", 1);
    m_motor->Ini_WriteString("Geral", "PathSchemas", "C:\\Kestrova\\Schemas\\ve300");
    auto m = abre();
    ValoresConfig40& v = m->v;
    v.UF = "RS";
    v.Ambiente = 1;
    v.Aguardar = "3";
    v.TimeOut = 12340;
    v.FormaEmissao = 8;
    v.ProxyHost = "proxy.interno";
    v.PathNFe = "/srv/nfe";
    v.rtIdCSRT = "01";
    v.Emitente.RazaoSocial = "ALFA COMERCIO LTDA";
    v.EmailMensagem = "linha 1\r\nlinha 2";
    v.EmailContabilidade = "contador@escritorio.example";
    v.digestValue = false;
    v.EscolhaFonte = 3;
    v.EscolhaAltura = 3;
    v.MargemDir = 0.29;
    v.TipodanfeNFCE = 0;
    v.ArqSalvar = true;
    // A copy taken before saving, compared with what the reopened model loads.
    const ValoresConfig40 antes = v;
    ASSERT_TRUE(m->Salvar());
    EXPECT_EQ(bruto("Geral", "VersaoDF"), "3");
    EXPECT_EQ(bruto("Geral", "PathSchemas"), programa() + "Schemas40/");
    // RS is stored as an index, "20", not as its name.
    EXPECT_EQ(bruto("WebService", "UF_Index"), "20");
    EXPECT_EQ(bruto("Geral", "DIGESTVALUE"), "FALSE");
    // Index 3 is stored as the size it selects: font "9", height "35"; the margin 0.29 is stored
    // in hundredths as "29".
    EXPECT_EQ(bruto("DANFE", "tamanhoDafonte"), "9");
    EXPECT_EQ(bruto("DANFE", "alturaDaLinha"), "35");
    EXPECT_EQ(bruto("DANFE", "margemDir"), "29");
    // Multi-line text goes to the memo column with its CRLF kept.
    EXPECT_EQ(bruto("Email", "Mensagem", "Campo_memo"), "linha 1\r\nlinha 2");

    const auto r = abre();
    const ValoresConfig40& d = r->v;
    EXPECT_EQ(d.UF, antes.UF);
    EXPECT_EQ(d.Ambiente, 1);
    EXPECT_EQ(d.Aguardar, "3");
    EXPECT_EQ(d.TimeOut, 12340);
    EXPECT_EQ(d.FormaEmissao, 8);
    EXPECT_EQ(d.ProxyHost, antes.ProxyHost);
    EXPECT_EQ(d.PathNFe, antes.PathNFe);
    EXPECT_EQ(d.rtIdCSRT, "01");
    EXPECT_EQ(d.Emitente.RazaoSocial, antes.Emitente.RazaoSocial);
    EXPECT_EQ(d.EmailMensagem, antes.EmailMensagem);
    EXPECT_EQ(d.EmailContabilidade, antes.EmailContabilidade);
    EXPECT_FALSE(d.digestValue);
    EXPECT_EQ(d.EscolhaFonte, 3);
    EXPECT_EQ(d.EscolhaAltura, 3);
    EXPECT_EQ(d.MargemDir, 0.29);
    EXPECT_EQ(d.TipodanfeNFCE, 0);
    EXPECT_TRUE(d.ArqSalvar);

    // Saved again unchanged: the same rows.
    const auto linhas = [&] {
        std::vector<std::string> l;
        // Rows ordered by section and key, so two saves compare row by row.
        for (auto c = m_nfe->Seleciona("CONFIG_GERAL", Condicao("cnpj = ?", {kCnpj}), "sessao_referencia, campo_ref");
             !c.Fim(); c.Proximo())
            l.push_back(c.Texto("sessao_referencia") + "/" + c.Texto("campo_ref") + "=" + c.Texto("campo_valor") +
                        "|" + c.Texto("campo_memo"));
        return l;
    };
    const auto primeira = linhas();
    ASSERT_TRUE(r->Salvar());
    const auto segunda = linhas();
    ASSERT_EQ(primeira.size(), segunda.size());
    for (std::size_t i = 0; i < primeira.size(); ++i) {
        // Sealed secrets get a fresh nonce each time; the rest is equal.
        if (primeira[i].find("sealed:") != std::string::npos) continue;
        EXPECT_EQ(primeira[i], segunda[i]);
    }
}

TEST_F(DbModeloConfigGeral40, MarginsFontAndHeightAsStored) {
    const struct {
        const char* chave;
        const char* guardado;
        double margem; // left margin, or -1
        int fonte;     // chosen size, or -1
        int altura;    // chosen height, or -1
    } casos[] = {
        {"margemEsq", "75", 0.75, -1, -1}, {"margemEsq", "0", 0.6, -1, -1},  {"margemEsq", "-5", 0.6, -1, -1},
        {"margemEsq", "150", 1.5, -1, -1}, {"tamanhoDafonte", "13", -1, 13, -1}, {"tamanhoDafonte", "0", -1, 6, -1},
        {"tamanhoDafonte", "20", -1, 6, -1}, {"alturaDaLinha", "22", -1, -1, 20}, {"alturaDaLinha", "30", -1, -1, 30},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(std::string(c.chave) + "=" + c.guardado);
        m_motor->Ini_WriteString("DANFE", c.chave, c.guardado);
        const auto m = abre();
        if (c.margem >= 0) {
            EXPECT_DOUBLE_EQ(m->v.MargemEsq, c.margem);
        }
        if (c.fonte >= 0) {
            EXPECT_EQ(ModeloConfigGeral40::kFontes[m->v.EscolhaFonte], c.fonte);
        }
        if (c.altura >= 0) {
            EXPECT_EQ(ModeloConfigGeral40::kAlturas[m->v.EscolhaAltura], c.altura);
        }
        // Cleared so the next case starts without this value.
        m_motor->Ini_WriteString("DANFE", c.chave, "");
    }
    const struct {
        double margem;
        const char* guardado;
    } gravados[] = {{0.75, "75"}, {0.6, "60"}, {0.29, "29"}, {2.0, "200"}, {0.0, "0"}};
    for (const auto& g : gravados) {
        SCOPED_TRACE(g.guardado);
        auto m = abre();
        m->v.MargemEsq = g.margem;
        ASSERT_TRUE(m->Salvar());
        EXPECT_EQ(bruto("DANFE", "margemEsq"), g.guardado);
    }
}

TEST_F(DbModeloConfigGeral40, LibraryPresetsStoredWhenSaved) {
    const struct {
        ModeloConfigGeral40::Predefinicao p;
        const char* libs; // SSLLib CryptLib HttpLib XmlSignLib SSLType
        const char* protocolos;
    } casos[] = {
        {ModeloConfigGeral40::Predefinicao::OpenSSL, "1 1 3 4 5", "FALSE TRUE FALSE TRUE TRUE"},
        {ModeloConfigGeral40::Predefinicao::Capicom, "2 2 1 3 1", "TRUE FALSE TRUE FALSE FALSE"},
        {ModeloConfigGeral40::Predefinicao::WinCrypt, "4 3 2 4 5", "TRUE FALSE TRUE FALSE FALSE"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.libs);
        auto m = abre();
        // Aplica only changes the values held in memory.
        m->Aplica(c.p);
        // Nothing is stored before saving.
        EXPECT_EQ(bruto("Certificado", "SSLLib"), "");
        ASSERT_TRUE(m->Salvar());
        const std::string libs = bruto("Certificado", "SSLLib") + " " + bruto("Certificado", "CryptLib") + " " +
                                 bruto("Certificado", "HttpLib") + " " + bruto("Certificado", "XmlSignLib") + " " +
                                 bruto("WebService", "SSLType");
        EXPECT_EQ(libs, c.libs);
        std::string protocolos;
        for (const char* k : {"chkProtNfeSsl20", "chkProtNfeSsl30", "chkProtNfeTls10", "chkProtNfeTls11",
                              "chkProtNfeTls12"})
            protocolos += (protocolos.empty() ? "" : " ") + bruto("WebService", k);
        EXPECT_EQ(protocolos, c.protocolos);
        // Deleting the company's rows lets the next preset start from an empty store, as the check
        // before Salvar needs.
        m_nfe->DeleteRegistro("CONFIG_GERAL", Condicao("cnpj = ?", {kCnpj}));
    }
}

TEST_F(DbModeloConfigGeral40, SecretsSealedAtRestAndLoadedByTheEngine) {
    // A clear value of an earlier installation is read, and sealed by the next save.
    m_motor->Ini_WriteString("Proxy", "Pass", "proxy-em-claro");
    auto m = abre();
    // A value stored in clear still counts as a secret that is present.
    EXPECT_TRUE(m->temSegredo(ModeloConfigGeral40::kSenhaProxy));
    m->segredo(ModeloConfigGeral40::kSenhaCertificado, "senha-pfx");
    m->segredo(ModeloConfigGeral40::kToken, "CSC-0123456789-ABCDEF-0123456789-ABCDEF");
    m->segredo(ModeloConfigGeral40::kSenhaEmail, "smtp-senha");
    ASSERT_TRUE(m->Salvar());
    const struct {
        const char* secao;
        const char* chave;
        const char* claro;
    } casos[] = {{"Certificado", "Senha", "senha-pfx"},
                 {"Geral", "Token", "CSC-0123456789-ABCDEF-0123456789-ABCDEF"},
                 {"Proxy", "Pass", "proxy-em-claro"},
                 {"Email", "Pass", "smtp-senha"}};
    for (const auto& c : casos) {
        SCOPED_TRACE(c.chave);
        const std::string valor = bruto(c.secao, c.chave), memo = bruto(c.secao, c.chave, "Campo_memo");
        // The sealed value may sit in either column; whichever is not empty is checked.
        const std::string& selado = valor.empty() ? memo : valor;
        EXPECT_TRUE(crypto::SecretBox::isSealed(selado)) << selado;
        // The clear text must not appear anywhere in the stored value.
        EXPECT_EQ(selado.find(c.claro), std::string::npos);
    }
    // The engine unseals the values when it loads them, so it sees the clear secrets.
    m_motor->LerConfiguracao(kCnpj, "", {}, {});
    const ConfiguracaoMotor& c = m_motor->Configuracao();
    EXPECT_EQ(c.Senha, "senha-pfx");
    EXPECT_EQ(c.CSC, "CSC-0123456789-ABCDEF-0123456789-ABCDEF");
    EXPECT_EQ(c.ProxyPass, "proxy-em-claro");
    EXPECT_EQ(c.EmailPass, "smtp-senha");
}

TEST_F(DbModeloConfigGeral40, IntegerThatIsNotANumberStopsTheLoadWhereItIs) {
    // UF is read before TimeOut and LogoMarca after it, so the result shows where the load
    // stopped.
    m_motor->Ini_WriteString("WebService", "UF", "PR");
    m_motor->Ini_WriteString("WebService", "TimeOut", "cinco mil");
    m_motor->Ini_WriteString("DANFE", "LogoMarca", "/srv/logo.bmp");
    ModeloConfigGeral40 m(*m_motor, *m_nfe, m_inst->inst());
    try {
        m.Carregar();
        ADD_FAILURE() << "no error";
    } catch (const std::exception& e) {
        // The error names the key that failed.
        EXPECT_NE(std::string(e.what()).find("TimeOut"), std::string::npos) << e.what();
    }
    // Values read before the failure stay loaded; LogoMarca, read after it, stays empty.
    EXPECT_EQ(m.v.UF, "PR");
    EXPECT_EQ(m.v.LogoMarca, "");
}

} // namespace
