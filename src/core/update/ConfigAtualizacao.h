#pragma once
// Where the maker's update database is and whose key signs what it publishes: section
// [AtualizacaoWeb] of the installation's kestrova.ini. Nothing is built in; without a server, user and
// database the installation simply has no update database.
#include <chrono>
#include <filesystem>
#include <string>

#include "infra/crypto/SecretString.h"
#include "infra/mysql/Connection.h"
#include "update/InstaladorArquivos.h"

namespace kestrova::platform {
struct Installation;
}

namespace kestrova::update {

struct ConfigAtualizacao {
    static constexpr const char* kSecao = "AtualizacaoWeb";

    std::string servidor;
    unsigned porta = 3306;
    std::string usuario;
    crypto::SecretString senha; // may be stored sealed; never logged
    std::string banco;
    std::string chavePublica;        // Base64 Ed25519 public key of the maker
    std::filesystem::path arquivoCa; // CA bundle for the database's TLS and the downloads; empty: none
    std::chrono::seconds limiteConexao{10};
    std::chrono::seconds limiteLeitura{30};

    /// Server, user and database are set.
    bool configurado() const;
    /// The public key is Base64 of 32 bytes.
    bool chaveValida() const;
    mysql::ConnectParams parametros() const;
    ConfigDownloads downloads(const std::filesystem::path& pastaPrograma) const;
};

/// Reads [AtualizacaoWeb] (Servidor, Porta, Usuario, Senha, Banco, ChavePublica, ArquivoCa; a relative
/// ArquivoCa is taken from the installation folder). Throws std::runtime_error, without the secret, for
/// a sealed Senha that cannot be opened and for a Porta that is not a port number.
ConfigAtualizacao LeConfigAtualizacao(const platform::Installation& inst);

} // namespace kestrova::update
