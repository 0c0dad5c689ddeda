/*
 * Turns the installation's settings and environment into Firebird connection parameters, and
 * prepares the embedded engine's root directory. ParametrosConexao first chooses server or
 * embedded mode from the database name. For the embedded case it resolves the file through the
 * drive table and home. It then takes user and password from CredenciaisFirebird, which reads the
 * settings, opens a sealed password with the key file under home, and lets non-empty environment
 * variables win. AtivaFirebirdEmbutido gets its directory from RaizFirebird.
 */
#include "data/ConexaoFirebird.h"

#include <cstdlib>

#include "infra/crypto/SecretBox.h"
#include "infra/fb/EmbeddedRoot.h"

namespace kestrova::data {

namespace {
// An unset variable comes back as an empty string, so unset and set-to-empty both leave the
// configured value in place.
std::string ambiente(const char* nome) {
    const char* v = std::getenv(nome);
    return v ? std::string(v) : std::string();
}
} // namespace

Credenciais CredenciaisFirebird(const platform::Installation& inst) {
    Credenciais c;
    c.usuario = inst.settings.get("Firebird", "User", "SYSDBA");
    // A key that is present but blank reads as empty, so the default user is put back here.
    if (c.usuario.empty()) c.usuario = "SYSDBA";
    std::string guardada = inst.settings.get("Firebird", "Password");
    if (crypto::SecretBox::isSealed(guardada)) {
        try {
            c.senha = crypto::SecretBox::load(crypto::SecretBox::defaultKeyFile(inst.home)).open(guardada);
        } catch (const std::exception& e) {
            // The message names the settings file, the key and the cause, but never the stored
            // text.
            throw ErroConfiguracao("a senha do banco de dados em " + inst.settingsPath().string() +
                                   " ([Firebird] Password) não pôde ser aberta: " + e.what());
        }
    } else {
        c.senha = std::move(guardada);
    }
    if (auto u = ambiente("KESTROVA_FB_USER"); !u.empty()) c.usuario = u;
    if (auto s = ambiente("KESTROVA_FB_PASSWORD"); !s.empty()) c.senha = std::move(s);
    return c;
}

fb::ConnectParams ParametrosConexao(const std::string& nomeBanco, const platform::Installation& inst) {
    if (nomeBanco.empty()) throw ErroConfiguracao("o local do banco de dados está vazio");
    fb::ConnectParams p;
    if (fb::isServerLocation(nomeBanco)) {
        p.embedded = false;
        p.database = nomeBanco;
    } else {
        auto local = platform::localPath(nomeBanco, inst.drives);
        if (!local)
            throw ErroConfiguracao("a unidade " + nomeBanco.substr(0, 2) + " do banco de dados \"" +
                                   nomeBanco + "\" não existe (não está mapeada em [Drives] de " +
                                   inst.settingsPath().string() + ")");
        std::filesystem::path caminho = *local;
        // Example: with home /opt/k, a mapped path data/../nfe.fdb becomes /opt/k/nfe.fdb.
        // lexically_normal removes the . and .. parts without touching the disk.
        if (caminho.is_relative()) caminho = inst.home / caminho;
        p.embedded = true;
        p.database = caminho.lexically_normal().string();
    }
    Credenciais c = CredenciaisFirebird(inst);
    p.user = c.usuario;
    p.password = c.senha;
    return p;
}

std::filesystem::path RaizFirebird(const platform::Installation& inst) {
    std::filesystem::path raiz = inst.settings.get("Firebird", "EmbeddedRoot", "firebird");
    if (raiz.empty()) raiz = "firebird";
    return raiz.is_relative() ? inst.home / raiz : raiz;
}

void AtivaFirebirdEmbutido(const platform::Installation& inst) {
    auto raiz = RaizFirebird(inst);
    fb::prepareEmbeddedRoot(raiz);
    fb::activateEmbeddedRoot(raiz);
}

} // namespace kestrova::data
