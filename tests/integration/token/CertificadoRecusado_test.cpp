// The certificates nothing may be signed with, each refused with a message a person can act on, before
// anything is signed: a PFX with a wrong password, an expired certificate, one without a CNPJ, another
// company's, a token's wrong PIN (never tried twice, also by a new process), a token without a PIN and a
// token that is gone. Real PFX files in the installation's folder and a real SoftHSM2 token.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "TempDir.h"
#include "TokenSoftHsm.h"
#include "engine/ConfiguracaoSefazMotor.h"
#include "infra/crypto/Pkcs11.h"
#include "infra/crypto/TestCertificates.h"
#include "platform/Installation.h"
#include "platform/RepositorioCertificados.h"

using namespace kestrova;
using namespace kestrova::teste;
namespace fs = std::filesystem;

namespace {

const std::string kCnpj = "11222333000181";

struct Mundo {
    crypto::TestCertificateAuthority ca{"CA dos Testes de Certificado"};
    crypto::IssuedCertificate valido = ca.issueCompany("EMPRESA DOS TESTES LTDA", kCnpj);
    crypto::IssuedCertificate vencido =
        ca.issueCompany("EMPRESA DOS TESTES LTDA", kCnpj, {std::chrono::hours(-72), std::chrono::hours(24)});
    crypto::IssuedCertificate semCnpj = ca.issueCompany("PESSOA SEM CNPJ", "SEM CNPJ");
    crypto::IssuedCertificate outra = ca.issueCompany("OUTRA EMPRESA LTDA", "22333444000181");
    static Mundo& get() {
        static Mundo m;
        return m;
    }
};

std::string serieDe(const crypto::IssuedCertificate& c) { return crypto::readCertificateInfo(c.certificatePem).serialNumber; }

class CertificadoRecusado : public ::testing::Test {
protected:
    void SetUp() override {
        const auto m = TokenSoftHsm::modulo();
        if (!m) GTEST_SKIP() << "SoftHSM2 não instalado";
        inst = platform::Installation::open(home.path());
        inst.settings.set("Certificados", "ModuloPkcs11", *m);
        fs::create_directories(platform::PastaCertificados(inst));
    }

    /// A PFX in the store, imported as the support technician does (its certificate beside it).
    void noRepositorio(const crypto::IssuedCertificate& c, const std::string& nome) {
        const fs::path origem = home / (nome + "-origem.pfx");
        std::ofstream(origem, std::ios::binary) << c.pfx("senha-certa");
        platform::ImportaCertificado(inst, origem, "senha-certa");
        fs::remove(origem);
    }

    /// What the engine does before signing for the company: open the configured certificate and check it.
    std::string abre(const std::string& serie, const std::string& senha, const std::string& cnpj = kCnpj,
                     const fs::path& caminho = {}) {
        ConfiguracaoMotor c;
        c.NumeroSerie = serie;
        c.Senha = senha;
        c.ArquivoPFX = caminho.string();
        c.ArquivoPFXLocal = caminho;
        try {
            const crypto::Credential cred = CertificadoDoMotor(c, inst);
            ConfereCertificado(cred.info(), cnpj);
            const std::string assinatura = cred.signSha1("x"); // the key signs
            return assinatura.size() == 256 ? "" : "assinatura de tamanho errado";
        } catch (const ErroCertificado& e) {
            return e.what();
        }
    }

    test::TempDir home{"kestrova-certificados"};
    platform::Installation inst;
};

TEST_F(CertificadoRecusado, EachBadCertificateIsRefusedWithItsReason) {
    auto& m = Mundo::get();
    noRepositorio(m.valido, "valido");
    noRepositorio(m.vencido, "vencido");
    noRepositorio(m.semCnpj, "sem-cnpj");
    noRepositorio(m.outra, "outra");
    const fs::path avulso = home / "avulso.pfx";
    std::ofstream(avulso, std::ios::binary) << m.valido.pfx("senha-certa");
    struct Caso {
        const char* nome;
        std::function<std::string()> abre;
        std::string mensagem; // a part of it; empty: opened and checked
    };
    const std::vector<Caso> casos = {
        {"PFX do repositório e senha certa", [&] { return abre(serieDe(m.valido), "senha-certa"); }, ""},
        {"PFX do repositório com senha errada", [&] { return abre(serieDe(m.valido), "senha-errada"); },
         "senha do certificado incorreta ou arquivo danificado"},
        {"PFX de Caminho com senha errada", [&] { return abre("", "senha-errada", kCnpj, avulso); },
         "não pôde ser lido: senha do certificado incorreta ou arquivo danificado"},
        {"certificado vencido", [&] { return abre(serieDe(m.vencido), "senha-certa"); }, " venceu em "},
        {"certificado sem CNPJ", [&] { return abre(serieDe(m.semCnpj), "senha-certa"); },
         "não traz CNPJ e não serve para assinar documentos da empresa"},
        {"certificado de outra empresa", [&] { return abre(serieDe(m.outra), "senha-certa"); },
         "é do CNPJ 22333444000181, de outra empresa que não a emitente 11222333000181"},
        {"certificado da matriz numa filial", [&] { return abre(serieDe(m.valido), "senha-certa", "11222333000262"); },
         ""},
        {"número de série desconhecido", [&] { return abre("0BADC0DE", "senha-certa"); },
         "certificado de número de série 0BADC0DE não encontrado"},
    };
    for (const auto& caso : casos) {
        const std::string r = caso.abre();
        if (caso.mensagem.empty())
            EXPECT_EQ(r, "") << caso.nome;
        else
            EXPECT_NE(r.find(caso.mensagem), std::string::npos) << caso.nome << ": " << r;
    }
}

TEST_F(CertificadoRecusado, AWrongPinIsNeverTriedTwiceAndAChangedOneIs) {
    auto& m = Mundo::get();
    TokenSoftHsm token;
    token.importa(m.valido);
    const std::string serie = serieDe(m.valido);
    // The token's own flag "a wrong PIN since the last right one" shows whether a PIN reached it: the
    // right PIN, given straight to the token, clears it before each step.
    const auto pinErradoVisto = [&] {
        return crypto::Pkcs11::load(*TokenSoftHsm::modulo())->tokens().at(0).pin.countLow;
    };
    struct Passo {
        const char* nome;
        std::string pin;
        std::string mensagem;
        bool tokenViuPinErrado;
    };
    const std::vector<Passo> passos = {
        {"PIN vazio", "", "não está configurado (Certificado/Senha)", false},
        {"PIN errado", "9999", "recusou o PIN configurado (Certificado/Senha)", true},
        {"o mesmo PIN errado outra vez", "9999", "já recusou o PIN configurado", false},
        {"outro PIN errado", "8888", "recusou o PIN configurado", true},
        {"o segundo PIN errado outra vez", "8888", "já recusou o PIN configurado", false},
        {"o PIN certo", token.pin(), "", false},
        {"o primeiro PIN errado, esquecido depois do certo", "9999", "recusou o PIN configurado", true},
    };
    for (const auto& p : passos) {
        token.entraComPinCerto();
        ASSERT_FALSE(pinErradoVisto()) << p.nome;
        const std::string r = abre(serie, p.pin);
        if (p.mensagem.empty())
            EXPECT_EQ(r, "") << p.nome;
        else
            EXPECT_NE(r.find(p.mensagem), std::string::npos) << p.nome << ": " << r;
        EXPECT_EQ(pinErradoVisto(), p.tokenViuPinErrado) << p.nome;
    }
    // Nothing of the PIN in the clear in the folder.
    for (const auto& e : fs::directory_iterator(platform::PastaCertificados(inst))) {
        std::ifstream in(e.path(), std::ios::binary);
        const std::string t((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(t.find("9999"), std::string::npos) << e.path();
        EXPECT_EQ(t.find("8888"), std::string::npos) << e.path();
    }
}

TEST_F(CertificadoRecusado, ATokenTakenOutIsNotFound) {
    auto& m = Mundo::get();
    TokenSoftHsm token;
    token.importa(m.valido);
    EXPECT_EQ(abre(serieDe(m.valido), token.pin()), "");
    token.remove();
    const std::string r = abre(serieDe(m.valido), token.pin());
    EXPECT_NE(r.find("não encontrado"), std::string::npos) << r;
}

TEST_F(CertificadoRecusado, TheStoreListsFilesAndTokenKeysNeverTheSystemsAuthorities) {
    auto& m = Mundo::get();
    noRepositorio(m.valido, "valido");
    std::ofstream(platform::PastaCertificados(inst) / "sem-importar.pfx", std::ios::binary) << m.outra.pfx("outra-senha");
    TokenSoftHsm token;
    token.importa(m.outra);
    // The modules p11-kit has registered: the software token and, where installed, p11-kit's trust
    // module with every authority of the system on a token that asks for no PIN.
    inst.settings.set("Certificados", "ModuloPkcs11", "");
    std::vector<std::string> avisos;
    const auto lista = platform::ListaCertificados(inst, {}, &avisos);
    ASSERT_EQ(lista.size(), 2u) << (lista.size() > 2 ? lista[2].token + " " + lista[2].info.subject : "");
    EXPECT_EQ(lista[0].origem, platform::CertificadoRepositorio::Origem::Arquivo);
    EXPECT_EQ(lista[0].info.serialNumber, serieDe(m.valido));
    EXPECT_EQ(lista[1].origem, platform::CertificadoRepositorio::Origem::Token);
    EXPECT_EQ(lista[1].token, "KESTROVA A3");
    EXPECT_EQ(lista[1].info.cnpj, "22333444000181");
    // The file that was not imported cannot be read without its password, and says how to list it.
    ASSERT_EQ(avisos.size(), 1u);
    EXPECT_NE(avisos[0].find("sem-importar.pfx: senha do certificado incorreta"), std::string::npos) << avisos[0];
    EXPECT_NE(avisos[0].find("kestrova certificados importa"), std::string::npos) << avisos[0];
}

TEST_F(CertificadoRecusado, TheConfiguredCertificatesExpiryIsFoundOnATokenWithoutLoggingIn) {
    // The expiry warning and the A1/A3 report read the configured certificate: on a token by its serial
    // number (no PIN needed, none spent), in a file by its path.
    TokenSoftHsm token;
    token.importa(Mundo::get().valido);
    const fs::path pfx = home / "empresa.pfx";
    std::ofstream(pfx, std::ios::binary) << Mundo::get().vencido.pfx("senha-certa");
    const auto notAfter = [](const crypto::IssuedCertificate& c) {
        return crypto::readCertificateInfo(c.certificatePem).notAfter;
    };
    struct Caso {
        const char* nome;
        std::string serie, senha;
        fs::path caminho;
        bool achado, a1;
        std::chrono::system_clock::time_point vencimento;
    } casos[] = {
        {"token, PIN errado não importa", serieDe(Mundo::get().valido), "0000", {}, true, false,
         notAfter(Mundo::get().valido)},
        {"arquivo pelo caminho", "", "senha-certa", pfx, true, true, notAfter(Mundo::get().vencido)},
        {"série que não está em lugar nenhum", "ABCDEF", "0000", {}, false, false, {}},
        {"arquivo com senha errada", "", "errada", pfx, false, false, {}},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        ConfiguracaoMotor m;
        m.NumeroSerie = c.serie;
        m.Senha = c.senha;
        m.ArquivoPFX = c.caminho.string();
        m.ArquivoPFXLocal = c.caminho;
        const auto achado = ProcuraCertificadoConfigurado(m, inst);
        ASSERT_EQ(achado.has_value(), c.achado);
        if (!achado) continue;
        EXPECT_EQ(achado->a1, c.a1);
        EXPECT_EQ(achado->info.notAfter, c.vencimento);
    }
    // The wrong PIN above never reached the token: it counts no failed login.
    for (const auto& slot : crypto::Pkcs11::load(inst.settings.get("Certificados", "ModuloPkcs11"))->tokens())
        if (slot.label == token.label()) {
            EXPECT_FALSE(slot.pin.countLow);
        }
}

TEST(RecusaAntesDoLogin, TheTokensOwnCountIsRespected) {
    crypto::TokenSlot t;
    t.label = "CARTAO";
    t.serial = "123";
    struct Caso {
        const char* nome;
        crypto::TokenPinFlags flags;
        std::string pin;
        bool jaRecusado;
        std::string mensagem; // empty: the PIN may be tried
    };
    const std::vector<Caso> casos = {
        {"token em ordem", {}, "1234", false, ""},
        {"tentativas baixas", {true, false, false}, "1234", false, ""},
        {"última tentativa", {true, true, false}, "1234", false,
         "o token \"CARTAO\" (série 123) está na última tentativa de PIN e não é tentado automaticamente"},
        {"bloqueado", {true, false, true}, "1234", false,
         "o token \"CARTAO\" (série 123) está bloqueado: o PIN foi recusado vezes demais"},
        {"bloqueado e sem PIN", {false, false, true}, "", false, "está bloqueado"},
        {"PIN já recusado", {}, "1234", true, "o token \"CARTAO\" (série 123) já recusou o PIN configurado"},
        {"PIN já recusado na última tentativa", {true, true, false}, "1234", true, "já recusou o PIN configurado"},
        {"sem PIN", {}, "", false, "o PIN do token \"CARTAO\" (série 123) não está configurado"},
    };
    for (const auto& c : casos) {
        t.pin = c.flags;
        const auto r = platform::RecusaAntesDoLogin(t, c.pin, c.jaRecusado);
        if (c.mensagem.empty())
            EXPECT_FALSE(r) << c.nome << ": " << r.value_or("");
        else
            EXPECT_NE(r.value_or("").find(c.mensagem), std::string::npos) << c.nome << ": " << r.value_or("");
    }
}

} // namespace
