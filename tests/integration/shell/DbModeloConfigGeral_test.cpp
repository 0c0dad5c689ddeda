// The general configuration of a company on a real NF-e database: design defaults, one row per key
// after Confirmar, each stored form read back, upper-case keys with later rows winning, the protocol
// boxes, numbers that are not numbers, secrets sealed at rest, and the engine's homonymous keys.
#include <string>

#include "data/BancoNFETeste.h"
#include "infra/crypto/SecretBox.h"
#include "shell/ModeloConfigGeral.h"

using namespace kestrova;
using data::Condicao;

namespace {

// Digits-only form of the CNPJ that abre passes with punctuation; every query here filters on this
// form, so the model is expected to store the company under it.
const std::string kCnpj = "11222333000181";

// Fixture over a real NF-e database: m_nfe is the connection and m_inst the installation whose
// home holds the key file for sealed secrets.
class DbModeloConfigGeral : public test::BancoNFETeste {
protected:
    // Ativar is where stored rows are read and where a malformed number throws, so each model must
    // be activated before its fields are read.
    ModeloConfigGeral abre() {
        ModeloConfigGeral m(*m_nfe, m_inst->inst());
        m.empresa("11.222.333/0001-81");
        m.Ativar();
        return m;
    }
    // campo_ref is matched exactly, so callers pass the upper-case key that Confirmar writes, not
    // the field name.
    data::Consulta linhas(const std::string& chave) {
        return m_nfe->Seleciona("CONFIG_GERAL", Condicao("cnpj = ? and campo_ref = ?", {kCnpj, chave}));
    }
    // Returns a marker rather than an empty string when there is no row, so a missing row can
    // never pass for a stored empty value; only the first row is read.
    std::string guardado(const std::string& chave, const char* coluna = "campo_valor") {
        auto l = linhas(chave);
        return l.Fim() ? std::string("<sem linha>") : l.Texto(coluna);
    }
    // Writes a raw row with any section and any key case, without going through
    // Grava_Valor_Referencia, so the tests can control both.
    void insere(const std::string& secao, const std::string& chave, const std::string& valor) {
        m_nfe->INSERTFILE("CONFIG_GERAL",
                          {"sessao_referencia", secao, "cnpj", kCnpj, "campo_ref", chave, "campo_valor", valor});
    }
    // Opens a sealed value with the key from the default key file under the installation home.
    std::string abreSelado(const std::string& selado) {
        return crypto::SecretBox::load(crypto::SecretBox::defaultKeyFile(m_inst->inst().home)).open(selado);
    }
};

TEST_F(DbModeloConfigGeral, CompanyWithoutRowsShowsDesignAndGetsOneRowPerKey) {
    auto m = abre();
    EXPECT_TRUE(m.marcado("chkOpenDanfe"));
    EXPECT_TRUE(m.marcado("chkOpenEmail"));
    EXPECT_TRUE(m.marcado("chkValidarXml"));
    EXPECT_FALSE(m.marcado("ckSalvar"));
    EXPECT_EQ(m.indice("tamanhoDafonte"), 1);
    EXPECT_EQ(m.indice("alturaDaLinha"), 0);
    EXPECT_EQ(m.texto("cbUF"), "RS");
    EXPECT_EQ(m.indice("cbUF_Index"), 20);
    EXPECT_EQ(m.indice("rgVersao"), 1);
    EXPECT_EQ(m.indice("contigencia_NFCE"), 0);
    EXPECT_TRUE(m.marcado("chkProtServTls12"));
    EXPECT_FALSE(m.marcado("chkProtServSsl20"));
    EXPECT_FALSE(m.temSegredo("edtSenha"));

    // Confirmar writes one row per field in Campos(), so the company's row count equals that
    // list's size.
    ASSERT_TRUE(m.Confirmar());
    EXPECT_EQ(m_nfe->Seleciona("CONFIG_GERAL", Condicao("cnpj = ?", {kCnpj})).Quantidade(),
              ModeloConfigGeral::Campos().size());
    // Stored forms differ from the displayed ones: chkOpenDanfe, shown checked, is stored as "0";
    // tamanhoDafonte at index 1 is stored as "7"; alturaDaLinha at index 0 as "20"; rgVersao at
    // index 1 as "310".
    const struct {
        const char* chave;
        const char* valor;
    } esperados[] = {{"CHKOPENDANFE", "0"},      {"CKSALVAR", "NAO"},        {"TAMANHODAFONTE", "7"},
                     {"ALTURADALINHA", "20"},    {"RGVERSAO", "310"},        {"CONTIGENCIA_NFCE", "NAO"},
                     {"CBUF", "RS"},             {"CBUF_INDEX", "20"},       {"CHKPROTSERVTLS12", "SIM"},
                     {"CHKPROTSERVSSL20", "NAO"}, {"RGFORMAEMISSAO", "0"},   {"EDTSENHA", ""},
                     {"EDTCAMINHO", ""}};
    for (const auto& e : esperados) {
        SCOPED_TRACE(e.chave);
        EXPECT_EQ(guardado(e.chave), e.valor);
    }
}

// Each case sets one stored value and reads the shown index or check state. Worked values: font
// "8" gives 2 and "6" gives 0, while "0", "" and "13" give the default 1. "sim" and "S" do not
// check a box; only "SIM" does.
TEST_F(DbModeloConfigGeral, StoredFormsReadBack) {
    const struct {
        const char* chave;
        const char* valor;
        int indice;      // -1: not an index
        int marcado;     // -1: not a check box
    } casos[] = {
        {"tamanhoDafonte", "8", 2, -1},  {"tamanhoDafonte", "0", 1, -1},  {"tamanhoDafonte", "", 1, -1},
        {"tamanhoDafonte", "6", 0, -1},  {"tamanhoDafonte", "13", 1, -1}, {"alturaDaLinha", "22", 0, -1},
        {"alturaDaLinha", "30", 2, -1},  {"rgVersao", "200", 0, -1},      {"rgVersao", "310", 1, -1},
        {"rgVersao", "", 1, -1},         {"contigencia_NFCE", "SIM", 1, -1}, {"contigencia_NFCE", "sim", 0, -1},
        {"rgFormaEmissao", "3", 3, -1},  {"cbUF_Index", "24", 24, -1},    {"chkOpenDanfe", "1", -1, 0},
        {"chkOpenDanfe", "0", -1, 1},    {"chkOpenDanfe", "", -1, 1},     {"ckSalvar", "SIM", -1, 1},
        {"ckSalvar", "S", -1, 0},        {"chkSerieNfse", "SIM", -1, 1},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(std::string(c.chave) + "=" + c.valor);
        // Clears the company's rows so a value from an earlier case cannot decide this one.
        m_nfe->DeleteRegistro("CONFIG_GERAL", Condicao("cnpj = ?", {kCnpj}));
        m_nfe->Grava_Valor_Referencia(kCnpj, c.chave, c.valor);
        auto m = abre();
        if (c.indice >= 0) {
            EXPECT_EQ(m.indice(c.chave), c.indice);
        }
        if (c.marcado >= 0) {
            EXPECT_EQ(m.marcado(c.chave), c.marcado == 1);
        }
    }
}

// Keys are compared case-insensitively and across sections ("OUTRA" counts too), and the row
// inserted last wins.
TEST_F(DbModeloConfigGeral, KeysMatchInUpperCaseAndLaterRowsWin) {
    insere("V-3.0", "edtsmtphost", "smtp.antigo.example");
    insere("OUTRA", "EDTSMTPHOST", "smtp.novo.example");
    insere("V-3.0", "EdtSmtpUser", "faturamento@empresa.example");
    insere("V-3.0", "cbuf", "SP");
    auto m = abre();
    EXPECT_EQ(m.texto("edtSmtpHost"), "smtp.novo.example");
    // The sender address was empty: it takes the SMTP user.
    EXPECT_EQ(m.texto("edtSmtpEmail"), "faturamento@empresa.example");
    EXPECT_EQ(m.texto("cbUF"), "SP");
    // No cbUF_Index row exists, so the index follows the stored UF: "SP" gives 24, as "RS" gives
    // 20.
    EXPECT_EQ(m.indice("cbUF_Index"), 24);
}

// A chkProtServTls10 row alone is ignored and the design boxes stay; once chkProtServSsl20 has a
// row, every box comes from its row, and Tls12, which has no row, is unmarked.
TEST_F(DbModeloConfigGeral, ProtocolBoxesOnlyWhenSsl20HasAValue) {
    m_nfe->Grava_Valor_Referencia(kCnpj, "chkProtServTls10", "SIM");
    {
        auto m = abre();
        EXPECT_FALSE(m.marcado("chkProtServTls10"));
        EXPECT_TRUE(m.marcado("chkProtServTls12"));
    }
    m_nfe->Grava_Valor_Referencia(kCnpj, "chkProtServSsl20", "NAO");
    auto m = abre();
    EXPECT_FALSE(m.marcado("chkProtServSsl20"));
    EXPECT_TRUE(m.marcado("chkProtServTls10"));
    EXPECT_FALSE(m.marcado("chkProtServTls12"));
}

// Each value fails for a different reason: a letter, a minus sign, a trailing unit and an inner
// space. Whichever it is, the error message must contain the key.
TEST_F(DbModeloConfigGeral, NumberThatIsNotADecimalFailsNamingTheKey) {
    const struct {
        const char* chave;
        const char* valor;
    } casos[] = {{"rgTipoDanfe", "x1"}, {"chkValidarXml", "-1"}, {"tamanhoDafonte", "8pt"}, {"cbUF_Index", "2 0"}};
    for (const auto& c : casos) {
        SCOPED_TRACE(c.chave);
        m_nfe->DeleteRegistro("CONFIG_GERAL", Condicao("cnpj = ?", {kCnpj}));
        m_nfe->Grava_Valor_Referencia(kCnpj, c.chave, c.valor);
        // Built by hand rather than through abre, so that the throw from Ativar is caught here;
        // empresa also accepts the digits-only CNPJ.
        ModeloConfigGeral m(*m_nfe, m_inst->inst());
        m.empresa(kCnpj);
        try {
            m.Ativar();
            ADD_FAILURE() << "no error";
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find(c.chave), std::string::npos) << e.what();
        }
    }
}

TEST_F(DbModeloConfigGeral, SecretsAreSealedAtRestAndClearOnesStillRead) {
    // An earlier installation kept the proxy password in the clear.
    m_nfe->Grava_Valor_Referencia(kCnpj, "edtProxySenha", "proxy-antiga");
    // 70 characters are too long for campo_valor once sealed, so this token is expected in
    // campo_memo.
    const std::string longa(70, 'k');
    {
        auto m = abre();
        EXPECT_TRUE(m.temSegredo("edtProxySenha"));
        m.segredo("edtSenha", "senha-do-certificado");
        m.segredo("edtTokenNro", longa);
        ASSERT_TRUE(m.Confirmar());
    }
    const struct {
        const char* chave;
        std::string claro;
    } casos[] = {{"EDTSENHA", "senha-do-certificado"}, {"EDTPROXYSENHA", "proxy-antiga"}, {"EDTTOKENNRO", longa}};
    for (const auto& c : casos) {
        SCOPED_TRACE(c.chave);
        const std::string valor = guardado(c.chave), memo = guardado(c.chave, "campo_memo");
        // A sealed value sits in campo_valor or, when that is empty because it did not fit, in
        // campo_memo.
        const std::string& selado = valor.empty() ? memo : valor;
        EXPECT_TRUE(crypto::SecretBox::isSealed(selado));
        // The clear text must not appear anywhere in the stored form.
        EXPECT_EQ(selado.find(c.claro), std::string::npos);
        EXPECT_EQ(abreSelado(selado), c.claro);
    }
    // The long token did not fit the short column.
    EXPECT_EQ(guardado("EDTTOKENNRO"), "");
    // Read again, and kept as they were by a Confirmar that did not touch them.
    auto m = abre();
    EXPECT_TRUE(m.temSegredo("edtSenha"));
    EXPECT_TRUE(m.temSegredo("edtTokenNro"));
    // edtSmtpPass was never set, so it has no secret.
    EXPECT_FALSE(m.temSegredo("edtSmtpPass"));
    // This Confirmar sets no secret; the sealed rows must still open to the same clear text
    // afterwards.
    ASSERT_TRUE(m.Confirmar());
    EXPECT_EQ(abreSelado(guardado("EDTSENHA")), "senha-do-certificado");
    EXPECT_EQ(abreSelado(guardado("EDTTOKENNRO", "campo_memo")), longa);
}

// The engine keeps its DANFE font size and line height under the same key names in its own section:
// the general configuration neither shows nor overwrites them.
TEST_F(DbModeloConfigGeral, EngineDanfeKeysOfTheSameNameAreLeftAlone) {
    m_nfe->Grava_Valor_Referencia_Sessao(kCnpj, "DANFE", "tamanhoDafonte", "10", "CAMPO_VALOR");
    m_nfe->Grava_Valor_Referencia_Sessao(kCnpj, "DANFE", "alturaDaLinha", "35", "CAMPO_VALOR");
    auto m = abre();
    // The model shows its design default 1, not the engine's "10" from the DANFE section.
    EXPECT_EQ(m.indice("tamanhoDafonte"), 1);
    m.indice("tamanhoDafonte", 2);
    ASSERT_TRUE(m.Confirmar());
    EXPECT_EQ(m_nfe->Busca_Valor_Referencia_Sessao(kCnpj, "DANFE", "tamanhoDafonte", "CAMPO_VALOR"), "10");
    EXPECT_EQ(m_nfe->Busca_Valor_Referencia_Sessao(kCnpj, "DANFE", "alturaDaLinha", "CAMPO_VALOR"), "35");
    // Two rows carry the key: the engine's and the one Confirmar wrote for the general
    // configuration.
    EXPECT_EQ(linhas("TAMANHODAFONTE").Quantidade(), 2u);
    // Reopening shows 2, so the model reads its own row and not the engine's.
    EXPECT_EQ(abre().indice("tamanhoDafonte"), 2);
}

} // namespace
