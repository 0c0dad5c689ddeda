// The monthly delivery to the accountant on a real installation of the supervisor role: the month's XML
// packed into ZIPs under Xml_CTB, mailed through a real SMTP server on loopback (tests/peers/smtp_sink.py)
// and the keys stored in the reference values; failures stored as "NAO" and delivered an hour later.
#include <gtest/gtest.h>

#include "HoraLocal.h"

#include <cstdio>
#include <ctime>
#include <fstream>
#include <memory>

#include "data/InstalacaoTeste.h"
#include "data/TdtmNFE_grd.h"
#include "infra/archive/Zip.h"
#include "pares/SmtpTeste.h"
#include "shell/Aplicacao.h"
#include "shell/EnvioContabilidade.h"
#include "shell/TfrmPrincipal.h"

using namespace kestrova;
namespace fs = std::filesystem;
using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

namespace {

const std::string kCnpjA = "12345678000195"; // production: NF-e and NFC-e in December
const std::string kCnpjB = "11222333000181"; // homologation: NF-e only, two accountant addresses
// The notice text is stored for company A before any run; the tests expect it as the body of a
// mail with no attachment, and the stored value cleared to empty once a mail for A has gone.
const std::string kAvisoCertificado = "O certificado da empresa vence em 10/01/2025";

// Reads the whole file as raw bytes; a file that cannot be opened yields an empty string rather
// than an error.
std::string le(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

/// The entry names of a ZIP as Python's zipfile reads them (a reader other than the writer's own).
std::vector<std::string> listagemPython(const fs::path& zip) {
    // The path is wrapped in single quotes for the shell; testzip() makes the script fail on any
    // entry whose CRC does not match, and a failed script prints nothing, so the listing comes
    // back empty and the comparison fails.
    const std::string comando = "/usr/bin/python3 -c 'import sys,zipfile; z=zipfile.ZipFile(sys.argv[1]); "
                                "assert z.testzip() is None; "
                                "print(\"\\n\".join(sorted(z.namelist())))' '" +
                                zip.string() + "'";
    // pclose is the deleter, so the child process is reaped on every return; a null pointer from
    // popen is caught by the p && test in the loop below.
    std::unique_ptr<FILE, int (*)(FILE*)> p(::popen(comando.c_str(), "r"), ::pclose);
    std::string saida;
    char linha[512];
    // Lines longer than the buffer arrive in several fgets calls, but they are only appended, so
    // names are never cut.
    while (p && std::fgets(linha, sizeof linha, p.get()))
        saida += linha;
    std::vector<std::string> nomes;
    // Splits the output on newlines without keeping an empty last entry: "a\nb\n" gives {"a",
    // "b"}, because after the final newline i equals the size and the loop stops; empty output
    // gives an empty list.
    for (std::size_t i = 0; i < saida.size();) {
        const auto fim = saida.find('\n', i);
        nomes.push_back(saida.substr(i, fim - i));
        i = fim == std::string::npos ? saida.size() : fim + 1;
    }
    return nomes;
}

class DbEnvioContabilidade : public ::testing::Test {
protected:
    // Skips the whole test when no database target is available; every test here needs a real
    // database.
    void SetUp() override {
        std::string why;
        auto t = test::fbTarget(why);
        if (!t) GTEST_SKIP() << why;
        m_inst = std::make_unique<test::InstalacaoTeste>(*t);
        auto& inst = m_inst->inst();
        // Written into the installation settings before the application object is created further
        // down.
        inst.settings.set("Tempos", "PausaAntesEmail", "0");
        {
            // The scope closes the setup connection after the commit, before the application opens
            // its own.
            TdtmGerencia gerencia(m_inst->log(), inst);
            TdtmNFE_grd nfe(m_inst->log(), inst, gerencia);
            ASSERT_TRUE(nfe.dtmConectBanco(true));
            // A is registered with a punctuated CNPJ, while its reference values, folders and
            // expected archive names all use the digits only.
            data::AdicionaEmpresa(nfe, {"12.345.678/0001-95", "Alfa Comercio", "", false});
            data::AdicionaEmpresa(nfe, {kCnpjB, "Beta Industria", "", true});
            // FAN_EMI supplies the part after the dash in the sender names expected later, such as
            // "Alfa Comercio - Alfa".
            nfe.UPDATEFILE("CONFIGNFE", data::Atribuicoes::Valor("FAN_EMI", "Alfa"),
                           data::Condicao::Igual("CNPJ_EMI", "12.345.678/0001-95"));
            nfe.UPDATEFILE("CONFIGNFE", data::Atribuicoes::Valor("FAN_EMI", "Beta"),
                           data::Condicao::Igual("CNPJ_EMI", kCnpjB));
            nfe.Grava_Valor_Referencia_Sessao(kCnpjA, "EMAIL", "EMAILCONTABILIDADE", "contador@alfa.test",
                                              "CAMPO_VALOR");
            // Two addresses separated by "; " with a trailing ";": the test expects exactly two
            // mails to B, so the empty piece after the last ";" must not become a recipient.
            nfe.Grava_Valor_Referencia_Sessao(kCnpjB, "EMAIL", "EMAILCONTABILIDADE",
                                              "um@beta.test; dois@beta.test;", "CAMPO_VALOR");
            nfe.Grava_Valor_Referencia_Sessao(kCnpjA, "EMAILCERT", "EMAIL_CERTIFICADO", kAvisoCertificado,
                                              "CAMPO_VALOR");
            ASSERT_TRUE(nfe.dtmNFECommit());
        }
        // December 2024: A has NF-e and NFC-e, authorized and cancelled; B (homologation) NF-e only.
        arquivosA = {{"NFE", "xml_proc/35241212345678000195550010000000011000000017-nfe.xml"},
                     {"NFE", "xml_proc/35241212345678000195550010000000021000000022-nfe.xml"},
                     {"NFE", "xml_proc/Canc/35241212345678000195550010000000021000000022-can.xml"},
                     {"NFC-E", "xml_proc/35241212345678000195650010000000011000000015-nfe.xml"},
                     {"NFC-E", "xml_proc/Canc/35241212345678000195650010000000011000000015-can.xml"}};
        // Each file holds its own relative path, so the archives of different files and models
        // differ in content.
        for (const auto& [modelo, rel] : arquivosA)
            grava(mes(modelo, kCnpjA, 2024, "Dezembro") / rel, "<nfeProc>" + rel + "</nfeProc>");
        // B's December folder carries the "_Hom" suffix, and its archive is expected as
        // "11222333000181_Hom_2024_Dez_NFE.zip".
        grava(mes("NFE", kCnpjB + "_Hom", 2024, "Dezembro") /
                  "xml_proc/35241211222333000181550010000000051000000050-nfe.xml",
              "<nfeProc/>");
        // A file still being written (hidden) and November's files are never packed.
        grava(mes("NFE", kCnpjA, 2024, "Dezembro") /
                  "xml_proc/.35241212345678000195550010000000031-nfe.xml.parcial",
              "<x");
        grava(mes("NFE", kCnpjA, 2024, "Novembro") /
                  "xml_proc/35241112345678000195550010000000001000000010-nfe.xml",
              "<nfeProc/>");

        app = std::make_unique<Aplicacao>(m_inst->log(), inst, Papel::Principal);
        // 5 January 2025 at 10:00: the month before is December 2024, and the time since midnight
        // is well over an hour, so the first check is due.
        agora = teste::horaLocal(2025, 1, 5, 10, 0);
        // The clock captures this and reads agora on each call, so a test moves time by changing
        // agora alone.
        app->principal().Relogio = [this] { return agora; };
    }
    void TearDown() override {
        // The application is destroyed first because it was built on the installation's log and
        // settings.
        app.reset();
        m_inst.reset();
    }

    // For example, model "NFE", folder kCnpjA, 2024 and "Dezembro" give
    // home/NFE/12345678000195/ano2024/Dezembro.
    fs::path mes(const std::string& modelo, const std::string& pasta, int ano, const std::string& nomeMes) {
        return m_inst->inst().home / modelo / pasta / ("ano" + std::to_string(ano)) / nomeMes;
    }
    static void grava(const fs::path& p, const std::string& conteudo) {
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << conteudo;
    }
    // Reads the delivery key of a company and month, named like "2024_Dez_NFE"; the tests expect
    // "SIM" or "NAO".
    std::string chave(const std::string& cnpj, const std::string& nome) {
        return app->nfe().Busca_Valor_Referencia_Sessao(cnpj, "XML_ENVIO", nome, "CAMPO_VALOR");
    }
    std::string aviso() {
        return app->nfe().Busca_Valor_Referencia_Sessao(kCnpjA, "EMAILCERT", "EMAIL_CERTIFICADO",
                                                        "CAMPO_VALOR");
    }
    /// The entries the December archive of A's model must hold.
    std::vector<std::string> esperadosA(const std::string& modelo) {
        std::vector<std::string> r;
        for (const auto& [m, rel] : arquivosA)
            if (m == modelo) r.push_back(rel);
        // Sorted because listagemPython returns the names sorted.
        std::sort(r.begin(), r.end());
        return r;
    }
    bool senhaNoLog() const {
        // Scans every log entry from the start of the installation, not only the ones since the
        // last check.
        for (const auto& e : m_inst->log().since(0))
            if (e.text.find(teste::SmtpTeste::kSenha) != std::string::npos) return true;
        return false;
    }

    std::unique_ptr<test::InstalacaoTeste> m_inst;
    std::unique_ptr<Aplicacao> app;
    std::chrono::system_clock::time_point agora;
    std::vector<std::pair<std::string, std::string>> arquivosA; // model folder, path under the month
};

TEST_F(DbEnvioContabilidade, JaneiroEntregaDezembroPorModeloEEmpresa) {
    teste::SmtpTeste smtp;
    smtp.gravaContaContabilidade(m_inst->inst().settings);
    auto& p = app->principal();

    // One timer tick runs the monthly check through the application's own timer handler.
    p.timerMemoryTimer();
    EXPECT_TRUE(p.timerMemory.Enabled());

    // A: NFC-e, NF-e, then the certificate notice; B: NF-e once per address; B has no NFC-e, so no mail.
    const auto recebidas = smtp.esperaMensagens(5);
    // Exactly five: nothing for B's NFC-e and no mail sent twice.
    ASSERT_EQ(smtp.mensagens().size(), 5u);
    struct Esperada {
        const char* para;
        const char* assunto;
        const char* anexo; // empty: none
        const char* nome;
    };
    const Esperada esperadas[] = {
        {"contador@alfa.test", "Arquivo XML NFC-E Dezembro 2024", "12345678000195_2024_Dez_NFC-E.zip",
         "Alfa Comercio - Alfa"},
        {"contador@alfa.test", "Arquivo XML NFE Dezembro 2024", "12345678000195_2024_Dez_NFE.zip",
         "Alfa Comercio - Alfa"},
        {"contador@alfa.test", "Aviso de Certificado vencendo", "", "Alfa Comercio - Alfa"},
        {"um@beta.test", "Arquivo XML NFE Dezembro 2024", "11222333000181_Hom_2024_Dez_NFE.zip",
         "Beta Industria - Beta"},
        {"dois@beta.test", "Arquivo XML NFE Dezembro 2024", "11222333000181_Hom_2024_Dez_NFE.zip",
         "Beta Industria - Beta"},
    };
    // The order of the mails is checked too: for each company its models, then the notice.
    for (std::size_t i = 0; i < recebidas.size(); ++i) {
        const auto& r = recebidas[i];
        const auto& e = esperadas[i];
        SCOPED_TRACE(std::string(e.para) + " " + e.assunto);
        EXPECT_EQ(r.para, e.para);
        // The envelope holds one recipient, so B's two addresses become two separate mails, not
        // one mail to both.
        EXPECT_EQ(r.destinatariosEnvelope, std::vector<std::string>{e.para});
        EXPECT_EQ(r.assunto, e.assunto);
        EXPECT_EQ(r.de, std::string(e.nome) + " <" + teste::SmtpTeste::kUsuario + ">");
        // The mail with no attachment is the certificate notice, whose body is the stored notice
        // text as is.
        if (!*e.anexo) {
            EXPECT_TRUE(r.anexos.empty());
            EXPECT_EQ(r.corpo, kAvisoCertificado);
            continue;
        }
        EXPECT_EQ(r.corpo, std::string("Envio de XML empresa: ") + e.nome + "\nArquivo: " + e.anexo +
                               "\n\n\nEmail de envio automático\nNão responder");
        ASSERT_EQ(r.anexos.count(e.anexo), 1u);
        // The mailed archive is the one under Xml_CTB, and its listing is the month's files.
        const fs::path arquivo = m_inst->inst().home / "Xml_CTB" / e.anexo;
        // The attachment must equal, byte for byte, the archive left under Xml_CTB.
        EXPECT_TRUE(r.anexos.at(e.anexo) == le(arquivo));
        const auto nomes = listagemPython(arquivo);
        // rfind starting at position 0 only matches at the start, so this is a prefix test.
        const bool beta = std::string(e.anexo).rfind("11222333000181_Hom", 0) == 0;
        const bool nfce = std::string(e.anexo).find("NFC-E") != std::string::npos;
        EXPECT_EQ(
            nomes,
            beta ? std::vector<std::string>{"xml_proc/35241211222333000181550010000000051000000050-nfe.xml"}
                 : esperadosA(nfce ? "NFC-E" : "NFE"));
    }

    // All four keys are "SIM", B's NFC-e included, although it had no files and no mail.
    for (const auto& [cnpj, nome] : {std::pair{kCnpjA, "2024_Dez_NFE"},
                                     {kCnpjA, "2024_Dez_NFC-E"},
                                     {kCnpjB, "2024_Dez_NFE"},
                                     {kCnpjB, "2024_Dez_NFC-E"}})
        EXPECT_EQ(chave(cnpj, nome), "SIM") << cnpj << " " << nome;
    // The notice is cleared only after it has been mailed.
    EXPECT_EQ(aviso(), "");
    // A month with no files leaves no empty archive behind.
    EXPECT_FALSE(fs::exists(m_inst->inst().home / "Xml_CTB" / "11222333000181_Hom_2024_Dez_NFC-E.zip"));
    EXPECT_FALSE(senhaNoLog());

    // Within the hour nothing runs; after it, every key is "SIM": nothing attempted, nothing mailed.
    auto& envio = app->contabilidade();
    // 59 minutes after the 10:00 run is not yet due; two minutes later the check runs and records
    // the time, but returns false because every key already says "SIM".
    agora += minutes(59);
    EXPECT_FALSE(envio.Xml_Contabilidade());
    agora += minutes(2);
    EXPECT_FALSE(envio.Xml_Contabilidade());
    EXPECT_EQ(envio.UltimaVerificacao, agora);
    EXPECT_EQ(smtp.mensagens().size(), 5u);

    // By hand the month goes again whatever its keys say, and packing it again adds to its archive.
    const std::string tarde = "xml_proc/Canc/35241212345678000195550010000000011000000017-can.xml";
    grava(mes("NFE", kCnpjA, 2024, "Dezembro") / tarde, "<procEventoNFe/>");
    // The first NF-e file of A is deleted from disk, yet the expected listing still holds it:
    // packing adds to the archive already in Xml_CTB instead of rebuilding it.
    fs::remove(mes("NFE", kCnpjA, 2024, "Dezembro") / arquivosA[0].second);
    const EmpresaGrade alfa{"Alfa Comercio", "Alfa", "12.345.678/0001-95", std::nullopt};
    // The address passed here replaces the stored accountant address, and both models are sent
    // regardless of their "SIM" keys.
    const auto r = envio.Enviar_Mes_Contabilidade(alfa, 12, 2024, "outro@alfa.test");
    EXPECT_TRUE(r.nfce);
    EXPECT_TRUE(r.nfe);
    // Waits for seven in total, so indexes 5 and 6 are the two new mails, NFC-e first and then
    // NF-e.
    const auto novas = smtp.esperaMensagens(7);
    EXPECT_EQ(novas[5].para, "outro@alfa.test");
    EXPECT_EQ(novas[6].assunto, "Arquivo XML NFE Dezembro 2024");
    auto nfe = esperadosA("NFE");
    nfe.push_back(tarde);
    std::sort(nfe.begin(), nfe.end());
    EXPECT_EQ(listagemPython(m_inst->inst().home / "Xml_CTB" / "12345678000195_2024_Dez_NFE.zip"), nfe);
}

TEST_F(DbEnvioContabilidade, FalhaGuardaNaoETentaDeNovoNaHoraSeguinte) {
    struct Caso {
        const char* nome;
        bool servidorParado;           // nothing listens: no recipient can be reached
        bool senhaErrada;              // the server refuses the login
        bool arquivoAnteriorEstragado; // the ZIP already in Xml_CTB cannot be read to be added to
    };
    const Caso casos[] = {
        {"servidor parado", true, false, false},
        {"login recusado", false, true, false},
        {"arquivo compactado anterior danificado", false, false, true},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        // The first case uses the installation built by the fixture; each later one tears it down
        // and builds a new one, which also brings agora back to 10:00 on 5 January.
        if (&c != &casos[0]) {
            // Each case on an installation of its own.
            TearDown();
            SetUp();
        }
        auto& envio = app->contabilidade();
        const fs::path zipA = m_inst->inst().home / "Xml_CTB" / "12345678000195_2024_Dez_NFE.zip";
        // A file that is not a ZIP, already in place where A's NF-e archive goes.
        if (c.arquivoAnteriorEstragado) grava(zipA, "não é zip");
        auto smtp = std::make_unique<teste::SmtpTeste>();
        smtp->gravaContaContabilidade(m_inst->inst().settings,
                                      c.senhaErrada ? "senha-errada" : teste::SmtpTeste::kSenha);
        // The account still points at the server just destroyed, so the run finds nothing
        // listening.
        if (c.servidorParado) smtp.reset();

        // Returns true here, while a run with every key already "SIM" returned false in the first
        // test.
        EXPECT_TRUE(envio.Xml_Contabilidade());
        const bool semEnvio = c.servidorParado || c.senhaErrada;
        // A's NF-e fails in all three cases: with a damaged archive only that delivery fails, and
        // the others still go.
        EXPECT_EQ(chave(kCnpjA, "2024_Dez_NFE"), "NAO");
        EXPECT_EQ(chave(kCnpjA, "2024_Dez_NFC-E"), semEnvio ? "NAO" : "SIM");
        EXPECT_EQ(chave(kCnpjB, "2024_Dez_NFE"), semEnvio ? "NAO" : "SIM");
        EXPECT_EQ(chave(kCnpjB, "2024_Dez_NFC-E"), "SIM"); // nothing to deliver
        // The notice waits for a mail that goes.
        EXPECT_EQ(aviso(), semEnvio ? kAvisoCertificado : "");
        if (c.arquivoAnteriorEstragado) {
            // The damaged archive is left as it was, not replaced.
            EXPECT_EQ(le(zipA), "não é zip");
        }
        if (smtp) {
            // Four mails when only the damaged archive failed: A's NFC-e, the notice and B's NF-e
            // to each of its two addresses.
            EXPECT_EQ(smtp->mensagens().size(), semEnvio ? 0u : 4u);
        }

        // The next hour, with the cause gone, what failed is delivered and nothing else goes again.
        if (!smtp) smtp = std::make_unique<teste::SmtpTeste>();
        // Written again with the right password and the new server's account.
        smtp->gravaContaContabilidade(m_inst->inst().settings);
        // The damaged archive is removed so the next run can create a fresh one.
        if (c.arquivoAnteriorEstragado) fs::remove(zipA);
        const std::size_t antes = smtp->mensagens().size();
        // One hour plus a second: exactly one hour after the last check is not enough, as the
        // hourly test shows.
        agora += hours(1) + seconds(1);
        EXPECT_TRUE(envio.Xml_Contabilidade());
        for (const auto& [cnpj, nome] :
             {std::pair{kCnpjA, "2024_Dez_NFE"}, {kCnpjA, "2024_Dez_NFC-E"}, {kCnpjB, "2024_Dez_NFE"}})
            EXPECT_EQ(chave(cnpj, nome), "SIM") << cnpj << " " << nome;
        // Five when nothing had gone before (four deliveries plus the notice); one when only A's
        // NF-e was left to send.
        EXPECT_EQ(smtp->mensagens().size() - antes, semEnvio ? 5u : 1u);
        EXPECT_EQ(aviso(), "");
        EXPECT_FALSE(senhaNoLog());
    }
}

TEST_F(DbEnvioContabilidade, VerificacaoDeHoraEmHora) {
    struct Caso {
        const char* nome;
        // Without a last check, the time since midnight is what must exceed an hour.
        std::optional<std::chrono::system_clock::time_point> ultima;
        std::chrono::system_clock::time_point agora;
        bool roda;
    };
    const Caso casos[] = {
        {"primeira, meia hora depois da meia-noite", std::nullopt, teste::horaLocal(2025, 3, 1, 0, 30),
         false},
        {"primeira, uma hora e um segundo depois", std::nullopt, teste::horaLocal(2025, 3, 1, 1, 0, 1), true},
        {"23:30, de novo às 00:30 em ponto", teste::horaLocal(2025, 3, 1, 23, 30),
         teste::horaLocal(2025, 3, 2, 0, 30), false},
        {"23:30, de novo depois das 00:30", teste::horaLocal(2025, 3, 1, 23, 30),
         teste::horaLocal(2025, 3, 2, 0, 31), true},
        {"dez horas, de novo às 10:59", teste::horaLocal(2025, 3, 1, 10, 0),
         teste::horaLocal(2025, 3, 1, 10, 59), false},
    };
    auto& envio = app->contabilidade();
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        // Set directly so each case starts from its own last check, independent of the case
        // before.
        envio.UltimaVerificacao = c.ultima;
        agora = c.agora;
        envio.Xml_Contabilidade();
        // The last check moves to the current time only when the check ran; otherwise it keeps its
        // old value.
        EXPECT_EQ(envio.UltimaVerificacao, c.roda ? std::optional(c.agora) : c.ultima);
    }
    // The run on 1 March delivered February: a month without XML is "SIM" without any mail.
    EXPECT_EQ(chave(kCnpjA, "2025_Fev_NFE"), "SIM");
    EXPECT_EQ(chave(kCnpjB, "2025_Fev_NFC-E"), "SIM");
}

TEST_F(DbEnvioContabilidade, ErroQueEscapaDaVerificacaoNaoDesligaOTemporizador) {
    auto& p = app->principal();
    // Replaces the check with one that always throws.
    p.Xml_Contabilidade = []() -> bool { throw std::runtime_error("banco caiu no meio da verificação"); };
    // The tick must catch the error, log it under "ciclo" and leave the timer enabled.
    p.timerMemoryTimer();
    EXPECT_TRUE(p.timerMemory.Enabled());
    EXPECT_TRUE(
        m_inst->registrou("ciclo", "verificação periódica do supervisor: banco caiu no meio da verificação"));
}

} // namespace
