/*
 * Reads the [AtualizacaoWeb] section of the installation's settings into a ConfigAtualizacao and
 * turns it into what the database connection and the file installer take. LeConfigAtualizacao
 * fills the value. configurado and chaveValida let a caller decide whether to go on. parametros
 * and downloads then copy the shared fields (TLS CA file, public key) into mysql::ConnectParams
 * and ConfigDownloads.
 */
#include "update/ConfigAtualizacao.h"

#include <charconv>
#include <stdexcept>

#include "infra/crypto/Digest.h"
#include "infra/crypto/SecretBox.h"
#include "platform/Installation.h"

namespace kestrova::update {

bool ConfigAtualizacao::configurado() const {
    return !servidor.empty() && !usuario.empty() && !banco.empty();
}

bool ConfigAtualizacao::chaveValida() const {
    try {
        // An Ed25519 public key is 32 bytes; Base64 that does not decode throws and counts as
        // invalid.
        return crypto::base64Decode(chavePublica).size() == 32;
    } catch (const std::exception&) {
        return false;
    }
}

mysql::ConnectParams ConfigAtualizacao::parametros() const {
    mysql::ConnectParams p;
    p.host = servidor;
    p.port = porta;
    p.user = usuario;
    p.password = senha;
    p.database = banco;
    p.caFile = arquivoCa;
    p.connectTimeout = limiteConexao;
    // Reads and writes share one time-out, limiteLeitura.
    p.readTimeout = p.writeTimeout = limiteLeitura;
    return p;
}

ConfigDownloads ConfigAtualizacao::downloads(const std::filesystem::path& pastaPrograma) const {
    ConfigDownloads d;
    // Fields not set here keep their ConfigDownloads defaults (size limit, time-outs, family
    // list).
    d.pastaPrograma = pastaPrograma;
    d.chavePublica = chavePublica;
    d.arquivoCa = arquivoCa;
    return d;
}

ConfigAtualizacao LeConfigAtualizacao(const platform::Installation& inst) {
    const auto& ini = inst.settings;
    const char* s = ConfigAtualizacao::kSecao;
    ConfigAtualizacao c;
    c.servidor = ini.get(s, "Servidor");
    c.usuario = ini.get(s, "Usuario");
    c.banco = ini.get(s, "Banco");
    c.chavePublica = ini.get(s, "ChavePublica");

    const std::string porta = ini.get(s, "Porta");
    // An empty or absent Porta keeps the default 3306.
    if (!porta.empty()) {
        unsigned n = 0;
        auto [fim, erro] = std::from_chars(porta.data(), porta.data() + porta.size(), n);
        // The whole text must parse: "3306x" stops at 'x' and is refused, "-1" fails for an
        // unsigned value, and "0" or "70000" fall outside 1..65535.
        if (erro != std::errc() || fim != porta.data() + porta.size() || n == 0 || n > 65535)
            throw std::runtime_error("[" + std::string(s) + "] Porta de " + inst.settingsPath().string() +
                                     " não é um número de porta: \"" + porta + "\"");
        c.porta = n;
    }

    const std::string ca = ini.get(s, "ArquivoCa");
    if (!ca.empty()) {
        c.arquivoCa = ca;
        // A relative path such as "certs/ca.pem" becomes inst.home/certs/ca.pem.
        if (c.arquivoCa.is_relative()) c.arquivoCa = inst.home / c.arquivoCa;
    }

    std::string guardada = ini.get(s, "Senha");
    // A sealed value is opened with the installation's default key file.
    if (crypto::SecretBox::isSealed(guardada)) {
        try {
            c.senha = crypto::SecretBox::load(crypto::SecretBox::defaultKeyFile(inst.home)).open(guardada);
        } catch (const std::exception& e) {
            throw std::runtime_error("a senha do banco de atualização em " + inst.settingsPath().string() +
                                     " ([" + s + "] Senha) não pôde ser aberta: " + e.what());
        }
    } else {
        // A value that is not sealed is taken as the plain password.
        c.senha = std::move(guardada);
    }
    return c;
}

} // namespace kestrova::update
