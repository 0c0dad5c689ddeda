// The update-database layer against a real mariadbd: values only ever bound, text round trips, TLS
// used when offered and the server verified against a configured CA, errors that carry the server's
// message and never the password.
#include <gtest/gtest.h>

#include "infra/mysql/Connection.h"
#include "pares/MariaDbTeste.h"

using namespace kestrova;

namespace {

// Each text is inserted under its own Id and read back by that Id. The embedded NUL uses the
// length-taking constructor so the string keeps all 8 bytes.
TEST(MariaDb, ValuesAreBoundNeverSql) {
    KESTROVA_MARIADB_OR_SKIP(alvo);
    teste::BancoAtualizacaoTeste banco(alvo);
    auto& c = banco.conexao();
    const std::string textos[] = {
        "O'Brien",
        "x'); DROP TABLE cliente; --",
        "a\\b\\'c\"",
        "AÇÃO é não € “aspas”",
        std::string("com\0nulo", 8),
        std::string(100000, 'z'),
        "",
    };
    long long id = 0;
    for (const auto& texto : textos) {
        // Only the first 40 characters are traced, so the 100000-character case does not flood the
        // failure output.
        SCOPED_TRACE(texto.substr(0, 40));
        ++id;
        EXPECT_EQ(c.execute("INSERT INTO atualiza_nfe (Id, memo_operacao, at_ativa) VALUES (?, ?, ?)",
                            {id, texto, 1}),
                  1u);
        const auto linhas = c.query("SELECT memo_operacao, at_ativa FROM atualiza_nfe WHERE Id = ?", {id});
        ASSERT_EQ(linhas.size(), 1u);
        EXPECT_EQ(linhas[0]["memo_operacao"], texto);
        // The column is selected in lower case and found by an upper-case name.
        EXPECT_EQ(linhas[0].integer("AT_ATIVA"), 1);
    }
    EXPECT_TRUE(c.query("SELECT Id FROM cliente").empty()); // the table is still there
    // The quote went in as data, so an equality match on the raw text finds exactly that row.
    EXPECT_EQ(c.query("SELECT Id FROM atualiza_nfe WHERE memo_operacao = ?", {"O'Brien"}).size(), 1u);
}

TEST(MariaDb, NullsDatesAndNumbersAsText) {
    KESTROVA_MARIADB_OR_SKIP(alvo);
    teste::BancoAtualizacaoTeste banco(alvo);
    auto& c = banco.conexao();
    // nullptr binds SQL NULL.
    c.execute("INSERT INTO atualiza_nfe (Id, data_at, versao_at, at_ativa) VALUES (?, ?, ?, ?)",
              {5, "2026-03-01", nullptr, -3});
    const auto l = c.query("SELECT Id, data_at, versao_at, at_ativa, assinatura FROM atualiza_nfe").at(0);
    EXPECT_EQ(l.text("data_at"), "2026-03-01");
    // A NULL reads as an empty optional through operator[], but as "" through text().
    EXPECT_FALSE(l["versao_at"].has_value());
    EXPECT_EQ(l.text("versao_at"), "");
    EXPECT_EQ(l.integer("assinatura"), 0);
    EXPECT_EQ(l.integer("at_ativa"), -3);
    // A numeric column comes back as its text.
    EXPECT_EQ(l.text("Id"), "5");
    // An unknown column name throws rather than yielding an empty value.
    EXPECT_THROW(l.text("nao_existe"), mysql::MysqlError);
    c.execute("UPDATE atualiza_nfe SET versao_at = ? WHERE Id = ?", {"4.x", 5});
    // "4.x" is not a whole number, so integer() throws.
    EXPECT_THROW(c.query("SELECT versao_at FROM atualiza_nfe").at(0).integer("versao_at"), mysql::MysqlError);
    // No row has Id 999: the call returns 0 affected rows and no error.
    EXPECT_EQ(c.execute("UPDATE atualiza_nfe SET at_ativa = ? WHERE Id = ?", {1, 999}), 0u);
    // A statement with more marks than values, or fewer, is refused before it runs.
    EXPECT_THROW(c.execute("UPDATE atualiza_nfe SET at_ativa = ? WHERE Id = ?", {1}), mysql::MysqlError);
    // Zero marks with one value is refused just like two marks with one value.
    EXPECT_THROW(c.execute("UPDATE atualiza_nfe SET at_ativa = 1", {1}), mysql::MysqlError);
    // One statement per call: a second one glued on is a syntax error, not a second statement.
    EXPECT_THROW(c.execute("UPDATE atualiza_nfe SET at_ativa = 2; DROP TABLE cliente"), mysql::MysqlError);
    EXPECT_TRUE(c.query("SELECT Id FROM cliente").empty());
}

TEST(MariaDb, TlsWhenOfferedAndTheServerVerifiedWithACa) {
    KESTROVA_MARIADB_OR_SKIP(alvo);
    teste::BancoAtualizacaoTeste banco(alvo);
    struct Caso {
        const char* nome;
        std::string ca;
        bool conecta;
    } casos[] = {
        {"no CA: encrypted, not verified", "", true},
        {"the CA that signed the server", alvo.ca, true},
        {"a CA that did not", "/etc/ssl/certs/ca-certificates.crt", false},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        auto p = banco.parametros();
        // An empty caFile still encrypts but checks no certificate. The system bundle did not sign
        // the test server, so verification fails there.
        p.caFile = c.ca;
        if (!c.conecta) {
            EXPECT_THROW(mysql::Connection::open(p), mysql::MysqlError);
            continue;
        }
        auto conexao = mysql::Connection::open(p);
        // A non-empty cipher name shows that TLS was negotiated.
        EXPECT_FALSE(conexao.cipher().empty());
    }
}

TEST(MariaDb, ErrorsCarryTheServersMessageNeverThePassword) {
    KESTROVA_MARIADB_OR_SKIP(alvo);
    teste::BancoAtualizacaoTeste banco(alvo);
    auto p = banco.parametros();
    // The distinctive tail lets the test check that no part of the password leaks into the
    // message.
    p.password = "senha-errada-XYZ";
    try {
        mysql::Connection::open(p);
        ADD_FAILURE() << "connected with a wrong password";
    } catch (const mysql::MysqlError& e) {
        // 1045 is the server's access-denied error code.
        EXPECT_EQ(e.code(), 1045u) << e.what();
        EXPECT_NE(std::string(e.what()).find("Access denied"), std::string::npos) << e.what();
        EXPECT_EQ(std::string(e.what()).find("XYZ"), std::string::npos) << e.what();
    }
    auto fechado = banco.parametros();
    // Port 1 is expected to refuse the connection, and the 2-second timeout bounds the wait if it
    // does not answer.
    fechado.port = 1;
    fechado.connectTimeout = std::chrono::seconds(2);
    EXPECT_THROW(mysql::Connection::open(fechado), mysql::MysqlError);
    try {
        banco.conexao().query("SELECT nada FROM atualiza_nfe");
        ADD_FAILURE() << "no error";
    } catch (const mysql::MysqlError& e) {
        // The server's message names the unknown column.
        EXPECT_NE(std::string(e.what()).find("nada"), std::string::npos) << e.what();
    }
}

} // namespace
