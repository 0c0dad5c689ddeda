// The pieces of the accountant delivery that need no database nor server: which month folders hold
// XML, the keys and texts, and the sending mailbox read from the installation's settings.
#include <gtest/gtest.h>

#include <fstream>

#include "TempDir.h"
#include "infra/crypto/SecretBox.h"
#include "platform/Installation.h"
#include "shell/EnvioContabilidade.h"
#include "shell/TfrmEnviarEmail.h"

using namespace kestrova;
namespace fs = std::filesystem;

// Only a regular file whose extension is ".xml" in any case counts. It may sit in the folder
// itself or one level down in a "Canc" folder of any case. Deeper folders, names starting with "."
// and folders named like XML files do not count.
TEST(EnvioContabilidade, PastaComXmlNaPropriaOuEmCanc) {
    struct Caso {
        const char* nome;
        std::vector<const char*> arquivos; // relative to the folder; a trailing "/" makes a folder
        bool temXml;
    };
    const Caso casos[] = {
        {"vazia", {}, false},
        {"xml na pasta", {"3524-nfe.xml"}, true},
        {"extensão em maiúsculas", {"3524-NFE.XML"}, true},
        {"só em Canc", {"Canc/3524-can.xml"}, true},
        {"Canc em outra caixa", {"CANC/3524-can.xml"}, true},
        {"outros arquivos", {"leia.txt", "Canc/nota.pdf"}, false},
        {"só numa subpasta mais funda", {"Canc/velhos/3524.xml"}, false},
        {"gravação em curso (oculta)", {".3524-nfe.xml"}, false},
        {"pasta com nome de xml", {"pasta.xml/"}, false},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        // Each case gets a fresh temporary folder, so files from one case never reach the next.
        test::TempDir d("ctb");
        const fs::path pasta = d / "xml_proc";
        fs::create_directories(pasta);
        for (const char* r : c.arquivos) {
            const std::string rel = r;
            // A trailing "/" asks for a folder, so no file is written for that entry.
            if (rel.back() == '/') {
                fs::create_directories(pasta / rel);
                continue;
            }
            // Entries under "Canc/…" need their parent folders before the file can be written.
            fs::create_directories((pasta / rel).parent_path());
            std::ofstream(pasta / rel) << "<x/>";
        }
        EXPECT_EQ(tem_xml_na_pasta(pasta), c.temXml);
    }
    // A path that does not exist must answer false rather than throw.
    EXPECT_FALSE(tem_xml_na_pasta("/nao/existe/xml_proc"));
}

TEST(EnvioContabilidade, ChavesECorpoPadrao) {
    // The month is cut to its first three characters, "Dezembro" giving "Dez" and "Março" giving
    // "Mar". Year, month and model are then joined with "_".
    EXPECT_EQ(ChaveXmlEnvio(2024, "Dezembro", "NFE"), "2024_Dez_NFE");
    EXPECT_EQ(ChaveXmlEnvio(2025, "Março", "NFC-E"), "2025_Mar_NFC-E");
    // Only the file name of the zip path appears in the body, and lines are broken with CRLF.
    EXPECT_EQ(TfrmEnviarEmail::CorpoPadrao("Alfa Ltda - Alfa", "/x/Xml_CTB/123_2024_Dez_NFE.zip"),
              "Envio de XML empresa: Alfa Ltda - Alfa\r\nArquivo: 123_2024_Dez_NFE.zip\r\n\r\n\r\n"
              "Email de envio automático\r\nNão responder");
}

TEST(EnvioContabilidade, ContaDoEnvioNasConfiguracoesDaInstalacao) {
    test::TempDir d("ctb");
    auto inst = platform::Installation::open(d.path());
    // With no "EmailContabilidade" section the account has an empty host and password and port
    // 587.
    const auto vazia = ContaContabilidade(inst);
    EXPECT_EQ(vazia.host, "");
    EXPECT_EQ(vazia.porta, 587);
    EXPECT_EQ(vazia.senha.view(), "");

    const auto caixa = crypto::SecretBox::loadOrCreate(crypto::SecretBox::defaultKeyFile(d.path()));
    inst.settings.set("EmailContabilidade", "Host", " smtp.escritorio.test ");
    inst.settings.set("EmailContabilidade", "Usuario", "envio@empresa.test");
    // The password is stored sealed with the installation's SecretBox key file, and
    // ContaContabilidade must open it back to plain text.
    inst.settings.set("EmailContabilidade", "Senha", caixa.seal("s3gredo"));
    inst.settings.set("EmailContabilidade", "CadeiaSmtp", "ca.pem");
    auto c = ContaContabilidade(inst);
    EXPECT_EQ(c.host, "smtp.escritorio.test");
    EXPECT_EQ(c.porta, 587);
    EXPECT_EQ(c.remetente, "envio@empresa.test"); // the user when no sender is given
    EXPECT_EQ(c.senha.view(), "s3gredo");
    EXPECT_EQ(c.cadeiaConfiavel, d.path() / "ca.pem");
    // With no setting for it, seguro stays false.
    EXPECT_FALSE(c.seguro);

    inst.settings.set("EmailContabilidade", "Porta", "2525");
    inst.settings.set("EmailContabilidade", "Remetente", "xml@empresa.test");
    c = ContaContabilidade(inst);
    EXPECT_EQ(c.porta, 2525);
    EXPECT_EQ(c.remetente, "xml@empresa.test");

    // Each port text here fails: letters, zero, a value above 65535 and trailing non-digits all
    // throw runtime_error.
    for (const char* ruim : {"abc", "0", "70000", "25x"}) {
        SCOPED_TRACE(ruim);
        inst.settings.set("EmailContabilidade", "Porta", ruim);
        EXPECT_THROW(ContaContabilidade(inst), std::runtime_error);
    }
    // A sealed password that does not open is an error that never shows the sealed text.
    inst.settings.set("EmailContabilidade", "Porta", "");
    // The port is reset to empty first so the password is the only fault. The sealed text is then
    // cut to 30 characters plus "AAAA", so it still reads as sealed but cannot be opened.
    const std::string estragada = caixa.seal("outro").substr(0, 30) + "AAAA";
    inst.settings.set("EmailContabilidade", "Senha", estragada);
    try {
        ContaContabilidade(inst);
        FAIL() << "sem erro";
    } catch (const std::runtime_error& e) {
        // The error message must not contain the damaged sealed text.
        EXPECT_EQ(std::string(e.what()).find(estragada), std::string::npos);
    }
}

// GravaContaContabilidade must seal the password, so the plain text never appears in the settings
// file. A freshly opened Installation then reads the same account back.
TEST(EnvioContabilidade, ContaGravadaComSenhaSeladaELidaDeNovo) {
    test::TempDir d("ctb");
    auto inst = platform::Installation::open(d.path());
    mail::ContaSmtp conta;
    conta.host = "smtp.escritorio.test";
    conta.porta = 465;
    conta.usuario = "envio@empresa.test";
    conta.remetente = "envio@empresa.test";
    conta.senha = std::string("s3gredo-de-teste");
    GravaContaContabilidade(inst, conta);

    std::ifstream in(inst.settingsPath());
    const std::string texto((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(texto.find("s3gredo-de-teste"), std::string::npos) << texto;
    const auto lida = ContaContabilidade(platform::Installation::open(d.path()));
    EXPECT_EQ(lida.host, conta.host);
    EXPECT_EQ(lida.porta, 465);
    EXPECT_EQ(lida.usuario, conta.usuario);
    // Sender and user were written equal, so the sender read back matches the user.
    EXPECT_EQ(lida.remetente, conta.usuario);
    EXPECT_EQ(lida.senha.view(), "s3gredo-de-teste");
}
