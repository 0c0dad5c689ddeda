#pragma once
// The update database of the tests: a real mariadbd on loopback. scripts/test.sh starts one and exports
// KESTROVA_MYSQL_*; without them the first test of the process starts its own through
// scripts/mariadb-test.sh (on a free port, stopped when the process ends). Each test gets a database of
// its own made from tests/data/atualizacao/esquema.sql and dropped after it, so ctest -j is safe.
#include <memory>
#include <optional>
#include <string>

#include "infra/mysql/Connection.h"
#include "update/ConfigAtualizacao.h"

namespace kestrova::teste {

struct AlvoMariaDb {
    std::string host;
    unsigned porta = 0;
    std::string usuario;
    std::string senha;
    std::string ca; // CA that signed the server's certificate
};

/// nullopt, with the reason, when no server is given and mariadbd is not installed.
std::optional<AlvoMariaDb> alvoMariaDb(std::string& porQue);

class BancoAtualizacaoTeste {
public:
    explicit BancoAtualizacaoTeste(const AlvoMariaDb& alvo);
    ~BancoAtualizacaoTeste();
    BancoAtualizacaoTeste(const BancoAtualizacaoTeste&) = delete;
    BancoAtualizacaoTeste& operator=(const BancoAtualizacaoTeste&) = delete;

    const std::string& nome() const { return m_nome; }
    /// The maker's side of the database (the test's own connection).
    mysql::Connection& conexao() { return *m_conexao; }
    /// The installation's settings for this database, with the maker's public key.
    update::ConfigAtualizacao config(const std::string& chavePublica = {}) const;
    mysql::ConnectParams parametros(bool comBanco = true) const;

private:
    AlvoMariaDb m_alvo;
    std::string m_nome;
    std::optional<mysql::Connection> m_conexao;
};

} // namespace kestrova::teste

/// Declares `alvo` (an AlvoMariaDb) or skips the test with the reason.
#define KESTROVA_MARIADB_OR_SKIP(alvo)                                                                       \
    std::string alvo##PorQue;                                                                                \
    auto alvo##Opt = ::kestrova::teste::alvoMariaDb(alvo##PorQue);                                           \
    if (!alvo##Opt) GTEST_SKIP() << alvo##PorQue;                                                            \
    const ::kestrova::teste::AlvoMariaDb& alvo = *alvo##Opt
