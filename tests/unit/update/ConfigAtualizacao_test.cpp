/*
 * Tests LeConfigAtualizacao, which reads the "[AtualizacaoWeb]" section of the installation's
 * kestrova.ini. Sealed passwords are opened with the installation's SecretBox key file. The result
 * answers whether a server is configured and whether the public key is usable, and parametros
 * turns it into connection parameters.
 */
#include "update/ConfigAtualizacao.h"

#include <gtest/gtest.h>

#include <fstream>

#include "TempDir.h"
#include "infra/crypto/Ed25519.h"
#include "infra/crypto/SecretBox.h"
#include "platform/Installation.h"

using namespace kestrova;
namespace fs = std::filesystem;

namespace {
// The text replaces all of kestrova.ini before the installation is opened, so each call starts
// from only that section.
platform::Installation instalacao(const test::TempDir& dir, const std::string& secao) {
    std::ofstream(dir.path() / "kestrova.ini") << secao;
    return platform::Installation::open(dir.path());
}
} // namespace

TEST(ConfigAtualizacao, ReadsTheSectionAndOpensASealedPassword) {
    test::TempDir dir("kestrova-cfg");
    const auto box = crypto::SecretBox::loadOrCreate(crypto::SecretBox::defaultKeyFile(dir.path()));
    const auto par = crypto::geraParEd25519();
    const auto inst = instalacao(
        dir,
        "[AtualizacaoWeb]\nServidor=atualiza.example\nUsuario=inst\nSenha=" + box.seal("s3nha, de verdade") +
            "\nBanco=atualizacao\nChavePublica=" + par.publica + "\nArquivoCa=certs/ca.pem\n");
    const auto c = update::LeConfigAtualizacao(inst);
    EXPECT_TRUE(c.configurado());
    EXPECT_TRUE(c.chaveValida());
    // With no Porta line the port defaults to 3306.
    EXPECT_EQ(c.porta, 3306u);
    EXPECT_EQ(c.senha.view(), "s3nha, de verdade");
    // A relative CA file is resolved against the installation folder.
    EXPECT_EQ(c.arquivoCa, dir.path() / "certs/ca.pem");
    const auto p = c.parametros();
    EXPECT_EQ(p.host, "atualiza.example");
    EXPECT_EQ(p.database, "atualizacao");
    EXPECT_EQ(p.password.view(), "s3nha, de verdade");
}

TEST(ConfigAtualizacao, NothingBuiltInAndBadValuesRefused) {
    test::TempDir dir("kestrova-cfg");
    // An empty file yields no server, no key, no password and no CA, so no default is built in.
    const auto vazia = update::LeConfigAtualizacao(instalacao(dir, ""));
    EXPECT_FALSE(vazia.configurado());
    EXPECT_FALSE(vazia.chaveValida());
    EXPECT_TRUE(vazia.senha.empty());
    EXPECT_TRUE(vazia.arquivoCa.empty());

    // The port must be all digits within 1..65535. Zero, 65536, a letter inside or a sign all
    // throw.
    for (const char* porta : {"0", "65536", "33o6", "-1"}) {
        SCOPED_TRACE(porta);
        EXPECT_THROW(
            update::LeConfigAtualizacao(instalacao(dir, std::string("[AtualizacaoWeb]\nPorta=") + porta)),
            std::runtime_error);
    }
    EXPECT_EQ(update::LeConfigAtualizacao(instalacao(dir, "[AtualizacaoWeb]\nPorta=3307")).porta, 3307u);

    // A sealed value without its key file: an error that does not carry the sealed text.
    const std::string selada = "sealed:v1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
    // No key file exists in this folder, so the sealed value cannot be opened. The error must not
    // repeat any of it.
    try {
        update::LeConfigAtualizacao(instalacao(dir, "[AtualizacaoWeb]\nSenha=" + selada));
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()).find("AAAAAAAA"), std::string::npos) << e.what();
    }

    update::ConfigAtualizacao c;
    // A key is valid only when its Base64 decodes to 32 bytes.
    c.chavePublica = "AAAA"; // Base64, but not 32 bytes
    EXPECT_FALSE(c.chaveValida());
}
