#pragma once
// From a configured database name to the parameters of a connection, and the installation's Firebird
// settings (kestrova.ini, section [Firebird]):
//   User          database user, default SYSDBA
//   Password      no built-in value; may be sealed (crypto::SecretBox, key file <home>/kestrova.key)
//   EmbeddedRoot  private root of the embedded engine, default "firebird" (relative to home)
// The environment variables KESTROVA_FB_USER and KESTROVA_FB_PASSWORD override User and Password.
#include <filesystem>
#include <stdexcept>
#include <string>

#include "infra/fb/Connection.h"
#include "platform/Installation.h"

namespace kestrova::data {

/// A setting that cannot be used: an absent drive, a password that cannot be opened. Never carries a
/// secret.
class ErroConfiguracao : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Credenciais {
    std::string usuario;
    crypto::SecretString senha;
};

Credenciais CredenciaisFirebird(const platform::Installation& inst);

/// "host:path" and "host/port:path" (a host of more than one character) name a server and pass
/// unchanged; anything else is a file for the embedded engine: a drive-letter path goes through the
/// drive table (an unmapped letter is an ErroConfiguracao), a relative one is taken from home.
fb::ConnectParams ParametrosConexao(const std::string& nomeBanco, const platform::Installation& inst);

std::filesystem::path RaizFirebird(const platform::Installation& inst);

/// Builds the installation's private engine root when it is missing and makes it this process's root.
/// Must run before any other Firebird call of the process.
void AtivaFirebirdEmbutido(const platform::Installation& inst);

} // namespace kestrova::data
