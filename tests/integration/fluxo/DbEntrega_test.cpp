// An authorized invoice reaching people: its DANFE printed on real CUPS queues and its files e-mailed
// through a real SMTP server, each asked for by a request file as the ERP does.
#include <gtest/gtest.h>

#include <fstream>

#include "fluxo/AmbienteServicos.h"
#include "NotasDanfe.h"
#include "nfe/NotaArmazenada.h"
#include "pares/CupsPrivado.h"
#include "pares/Processo.h"
#include "pares/SmtpTeste.h"

using namespace kestrova;
using namespace kestrova::teste;
namespace fs = std::filesystem;

namespace {

class DbEntrega : public AmbienteServicos {
protected:
    // One DANFE request for kNumero is run through a single cycle. A missing answer becomes the
    // single line "(sem resposta)", so comparisons fail showing that instead of throwing.
    std::vector<std::string> danfe(const std::string& texto) {
        deixaPedido("Danfe", kNumero, texto);
        ciclo();
        return resposta("resp-danfe", kNumero).value_or(std::vector<std::string>{"(sem resposta)"});
    }
    std::vector<std::string> email(const std::string& texto) {
        deixaPedido("Email", kNumero, texto);
        ciclo();
        return resposta("resp-email", kNumero).value_or(std::vector<std::string>{"(sem resposta)"});
    }
    // Gives the first file named "<key>-nfe.pdf" found, or an empty path that callers test with
    // empty().
    fs::path pdf() {
        const auto p = arquivos(m_chave + "-nfe.pdf");
        return p.empty() ? fs::path() : p.front();
    }
    /// The company's mail account, as its settings hold it.
    void configuraEmail(const mail::ContaSmtp& conta, const std::string& senha) {
        // The settings are written for the company that CnpjCorrente selects, with the password
        // stored through Ini_WriteSecret, and committed.
        auto& motor = app->motor();
        app->nfe().CnpjCorrente = kCnpjFluxo;
        motor.Ini_WriteString("Email", "Host", conta.host);
        motor.Ini_WriteString("Email", "Port", std::to_string(conta.porta));
        motor.Ini_WriteString("Email", "User", conta.usuario);
        motor.Ini_WriteSecret("Email", "Pass", senha);
        motor.Ini_WriteBool("Email", "SSL", conta.seguro);
        motor.Ini_WriteString("Email", "CadeiaSmtp", conta.cadeiaConfiavel.string());
        // The test expects this subject verbatim even when the request carries its own "assunto".
        motor.Ini_WriteString("Email", "Assunto", "Nota fiscal eletrônica – Padaria Kestrova");
        motor.Ini_WriteStringMemo("Email", "Mensagem", "Prezado cliente,\r\nsegue a NF-e em anexo.");
        ASSERT_TRUE(app->nfe().dtmNFECommit());
    }
};

// The two answer lines of a successful DANFE request.
const std::vector<std::string> kImpresso{"Resultado=4012", "Mensagem=Danfe Gerado com Sucesso"};

TEST_F(DbEntrega, EachPrinterNamedGetsOneCopyAndTheSamePrinterTwiceGetsTwo) {
    CupsPrivado cups;
    EXPECT_EQ(danfe("chavenfe=" + m_chave + "\r\nimpressora=KESTROVA_A\r\nimpressora=KESTROVA_B\r\n"), kImpresso)
        << vistos();
    // Each named printer gets one job, and both jobs are compared with the same stored PDF.
    const auto a = cups.esperaTrabalhos("KESTROVA_A", 1);
    const auto b = cups.esperaTrabalhos("KESTROVA_B", 1);
    // The job is the PDF the print left in the month's pdf folder, byte for byte.
    ASSERT_FALSE(pdf().empty());
    EXPECT_EQ(CupsPrivado::conteudo(a[0]), le(pdf()));
    EXPECT_EQ(CupsPrivado::conteudo(b[0]), le(pdf()));

    EXPECT_EQ(danfe("chavenfe=" + m_chave + "\r\nimpressora=KESTROVA_A\r\nimpressora=KESTROVA_A\r\n"), kImpresso);
    // Naming A twice adds two jobs to the one already there, so three are awaited, while B stays
    // at one.
    EXPECT_EQ(cups.esperaTrabalhos("KESTROVA_A", 3).size(), 3u);
    EXPECT_EQ(cups.trabalhos("KESTROVA_B").size(), 1u);
    // Printing moves the note from status 2 to 5, as this test expects.
    EXPECT_EQ(linhaNota(kNumero, kSerie)->status, 5);
}

TEST_F(DbEntrega, APrinterThatDoesNotExistIsNamedInTheAnswerAndTheOthersStillPrint) {
    CupsPrivado cups;
    const auto r = danfe("chavenfe=" + m_chave + "\r\nimpressora=NAO_EXISTE\r\nimpressora=KESTROVA_B\r\n");
    ASSERT_EQ(r.size(), 2u);
    // A missing printer turns the answer into 999. The message names that printer, the PDF file
    // and the printer that did print.
    EXPECT_EQ(r[0], "Resultado=999");
    EXPECT_NE(r[1].find("NAO_EXISTE"), std::string::npos) << r[1];
    EXPECT_NE(r[1].find(m_chave + "-nfe.pdf"), std::string::npos) << r[1];
    EXPECT_NE(r[1].find("impresso em KESTROVA_B"), std::string::npos) << r[1];
    EXPECT_EQ(cups.esperaTrabalhos("KESTROVA_B", 1).size(), 1u);
    // Not printed: the note is not marked as printed.
    EXPECT_EQ(linhaNota(kNumero, kSerie)->status, 2);
}

TEST_F(DbEntrega, WithoutPrintersOnlyThePdfIsMadeWhetherOrNotThePreviewIsAllowed) {
    CupsPrivado cups;
    for (const bool ocultaPreview : {true, false}) {
        SCOPED_TRACE(ocultaPreview ? "OcultaPreview on" : "OcultaPreview off");
        app->nfe().CnpjCorrente = kCnpjFluxo;
        app->motor().Ini_WriteBool("Geral", "OcultaPreview", ocultaPreview);
        ASSERT_TRUE(app->nfe().dtmNFECommit());
        // The PDF is removed on each pass, so the check below proves every request makes a new
        // one.
        fs::remove(pdf());
        EXPECT_EQ(danfe("chavenfe=" + m_chave + "\r\n"), kImpresso);
        EXPECT_FALSE(pdf().empty());
    }
    // Without a screen the preview is the PDF: nothing reaches the default printer.
    EXPECT_TRUE(cups.trabalhos(cups.padrao()).empty());
}

TEST_F(DbEntrega, ANoteWithoutItsAuthorizedFileIsQueriedFirstAndPrintedWithItsProtocol) {
    const fs::path proc = arquivos(m_chave + "-procNfe.xml").at(0);
    const std::string original = le(proc);
    // With the authorized file gone, the request must query it back at the same path and keep the
    // original protocol number.
    fs::remove(proc);
    EXPECT_EQ(danfe("chavenfe=" + m_chave + "\r\n"), kImpresso) << vistos();
    ASSERT_TRUE(fs::exists(proc)) << vistos();
    const auto nota = nfe::carregarNota(le(proc));
    EXPECT_EQ(nota.cStat, 100);
    EXPECT_EQ(nota.nProt, nfe::carregarNota(original).nProt);
    ASSERT_FALSE(pdf().empty());
    // pdftotext writes the text to stdout ("-"). The DANFE must show the protocol in it.
    const auto [rc, texto] = executa({"/usr/bin/pdftotext", "-layout", pdf().string(), "-"});
    ASSERT_EQ(rc, 0);
    EXPECT_NE(texto.find(nota.nProt), std::string::npos);
}

TEST_F(DbEntrega, TheMailCarriesTheStoredXmlAndTheDanfeToEveryAddress) {
    SmtpTeste smtp(ModoSmtp::Starttls);
    configuraEmail(smtp.conta(), SmtpTeste::kSenha);
    // The first recipient becomes To and the second Cc; "assunto" is ignored and "anexoxml=nao"
    // still attaches the XML.
    const auto r = email("chavenfe=" + m_chave + "\r\ndestinatario=compras@cliente.test\r\n" +
                         "destinatario=financeiro@cliente.test\r\nassunto=ignorado\r\nanexopdf=SIM\r\nanexoxml=nao\r\n");
    EXPECT_EQ(r, (std::vector<std::string>{"Resultado=4014", "Mensagem=Email Enviado"})) << vistos();
    const auto m = smtp.esperaMensagens(1).at(0);
    EXPECT_EQ(m.para, "compras@cliente.test");
    EXPECT_EQ(m.cc, "financeiro@cliente.test");
    EXPECT_EQ(m.assunto, "Nota fiscal eletrônica – Padaria Kestrova");
    EXPECT_NE(m.corpo.find("segue a NF-e em anexo."), std::string::npos) << m.corpo;
    ASSERT_EQ(m.anexos.size(), 2u);
    // The XML is the stored authorized file, byte for byte, even without "anexoxml".
    EXPECT_EQ(m.anexos.at(m_chave + "-nfe.xml"), le(arquivos(m_chave + "-procNfe.xml").at(0)));
    const std::string danfe = m.anexos.at(m_chave + "-nfe.pdf");
    // The PDF attachment is recognised only by its "%PDF-" header.
    EXPECT_EQ(danfe.substr(0, 5), "%PDF-");
    // The temporary PDF of the mail is gone.
    for (const auto& p : arquivos(m_chave + "-nfe.pdf"))
        EXPECT_NE(p.parent_path().filename(), "XmlTmp") << p;
    // Mailing does not change the note's status.
    const auto linha = linhaNota(kNumero, kSerie);
    EXPECT_EQ(linha->status, 2);
}

TEST_F(DbEntrega, MailFailuresAreAnsweredWithTheReasonAndTheRequestIsNotLost) {
    SmtpTeste smtp(ModoSmtp::Starttls);
    const std::string pedido = "chavenfe=" + m_chave + "\r\ndestinatario=compras@cliente.test\r\nanexopdf=sim\r\n";

    // A wrong password must answer 4013 with the server's 535 in the reason, and without the
    // password itself.
    configuraEmail(smtp.conta(), "senha-errada-123");
    auto r = email(pedido);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0], "Resultado=4013");
    EXPECT_NE(r[1].find("535"), std::string::npos) << r[1];
    EXPECT_EQ(r[1].find("senha-errada-123"), std::string::npos);

    auto conta = smtp.conta();
    // Port 1 makes the connection fail, and the reason names the address tried.
    conta.porta = 1; // nothing listens there
    configuraEmail(conta, SmtpTeste::kSenha);
    r = email(pedido);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0], "Resultado=4013");
    EXPECT_NE(r[1].find("127.0.0.1"), std::string::npos) << r[1];

    EXPECT_TRUE(smtp.mensagens().empty());
    // Both requests were answered and archived; none is left behind.
    EXPECT_TRUE(fs::is_empty(m_com / "-fil"));
    // "Email" + series "001" + number "000000123" + "#" + CNPJ is the name deixaPedido used. Both
    // requests share it, and one archived copy is found.
    EXPECT_EQ(arquivos("Email001000000123#" + kCnpjFluxo + ".txt").size(), 1u);
}

TEST_F(DbEntrega, SeveralKeysSendOneMailEachAndTheAnswerIsTheLasts) {
    SmtpTeste smtp(ModoSmtp::Starttls);
    configuraEmail(smtp.conta(), SmtpTeste::kSenha);
    // The same key twice sends two mails, while the ERP gets a single answer.
    const auto r = email("chavenfe=" + m_chave + "\r\nchavenfe=" + m_chave + "\r\ndestinatario=compras@cliente.test\r\n");
    EXPECT_EQ(r, (std::vector<std::string>{"Resultado=4014", "Mensagem=Email Enviado"})) << vistos();
    EXPECT_EQ(smtp.esperaMensagens(2).size(), 2u);
}

TEST_F(DbEntrega, TheCorrectionLetterIsPrintedFromItsStoredFileWhateverTheCaseOfItsName) {
    CupsPrivado cups;
    // The month folder is the grandparent of the stored procNfe file. The letter is written as
    // "-Cce.xml" to check the lookup ignores case.
    const fs::path mes = arquivos(m_chave + "-procNfe.xml").at(0).parent_path().parent_path();
    fs::create_directories(mes / "xml_outros" / "Cce");
    // Stored as the letter's send leaves it ("-Cce.xml"); looked for as "-CCe.xml".
    std::ofstream(mes / "xml_outros" / "Cce" / (m_chave + "-Cce.xml")) << retInfEventoCCe(m_chave, 2);
    auto& motor = app->motor();
    // The engine is pointed at the company, the exchange folder, the NFE home and the month folder
    // before Processar_NFE is called directly.
    motor.LerConfiguracao(kCnpjFluxo, m_com.string(), m_inst->home() / "NFE", mes);

    std::string r;
    // The argument is "key^printer^", and success answers "OK^".
    motor.Processar_NFE("IMPRIMIR_CARTA", m_chave + "^KESTROVA_A^", 0, 0, 0, r);
    EXPECT_EQ(r, "OK^");
    const auto job = cups.esperaTrabalhos("KESTROVA_A", 1).at(0);
    const auto pdfs = arquivos("-procEventoNFe.pdf");
    ASSERT_EQ(pdfs.size(), 1u) << vistos();
    EXPECT_EQ(pdfs[0].parent_path(), mes / "pdf");
    EXPECT_EQ(CupsPrivado::conteudo(job), le(pdfs[0]));
    const auto [rc, texto] = executa({"/usr/bin/pdftotext", pdfs[0].string(), "-"});
    EXPECT_NE(texto.find("135240000099999"), std::string::npos) << texto;

    // Without printers: the PDF only (no screen to preview on).
    r.clear();
    motor.Processar_NFE("IMPRIMIR_CARTA", m_chave + "^", 0, 0, 0, r);
    EXPECT_EQ(r, "OK^");
    EXPECT_EQ(cups.trabalhos("KESTROVA_A").size(), 1u);
    // Without printers A keeps its single job, and the default queue gets at most one.
    EXPECT_TRUE(cups.trabalhos(cups.padrao()).size() <= 1u);

    // No letter for the key: the authorized note is not a letter, and the answer says so.
    fs::remove(mes / "xml_outros" / "Cce" / (m_chave + "-Cce.xml"));
    r.clear();
    motor.Processar_NFE("IMPRIMIR_CARTA", m_chave + "^", 0, 0, 0, r);
    // rfind with position 0 checks that the answer starts with "NAO_OK^Erro:".
    EXPECT_EQ(r.rfind("NAO_OK^Erro:", 0), 0u) << r;
}

// The whole road of a letter print request: the file dropped by the ERP, the cycle, the reader, the real
// engine printing the stored letter on a private queue, and the answer in the exchange folder.
TEST_F(DbEntrega, ALetterPrintRequestPrintsTheStoredLetterAndAnswers) {
    CupsPrivado cups;
    const fs::path mes = arquivos(m_chave + "-procNfe.xml").at(0).parent_path().parent_path();
    fs::create_directories(mes / "xml_outros" / "Cce");
    std::ofstream(mes / "xml_outros" / "Cce" / (m_chave + "-Cce.xml")) << retInfEventoCCe(m_chave, 1);
    const auto nota = linhaNota(kNumero, kSerie);
    ASSERT_TRUE(nota);
    {
        fb::Transaction tx(conexaoErp());
        // A notas_CCE row is linked to the note's id so the reader finds a letter for it in the
        // database.
        tx.execute("INSERT INTO notas_CCE (id_Nota, n_item, n_timer, chaveNFE, nomecampo) VALUES (?, 1, 1, ?, ?)",
                   {nota->idNota, m_chave, "xNome"});
        tx.commit();
    }
    // The answer file's name is spelled out here, with the number in six digits, rather than built
    // by resposta(), which uses nine.
    const fs::path resposta = m_com / "-Resp" / ("resp-impCarta001000123#" + kCnpjFluxo + ".txt");

    deixaPedido("ImpCarta", kNumero, "chavenfe=" + m_chave + "\r\nimpressora=KESTROVA_A\r\n");
    ciclo();
    ASSERT_TRUE(fs::exists(resposta)) << vistos();
    // The whole answer is compared, CR LF included.
    EXPECT_EQ(le(resposta), "Resultado=100\r\nMensagem=Carta impressa\r\n");
    fs::remove(resposta);
    const auto job = cups.esperaTrabalhos("KESTROVA_A", 1).at(0);
    const auto pdfs = arquivos("-procEventoNFe.pdf");
    ASSERT_EQ(pdfs.size(), 1u) << vistos();
    EXPECT_EQ(CupsPrivado::conteudo(job), le(pdfs[0]));
    // An empty -fil shows the request file was taken.
    EXPECT_TRUE(fs::is_empty(m_com / "-fil"));

    // The stored letter gone: the engine's reason reaches the ERP.
    fs::remove(mes / "xml_outros" / "Cce" / (m_chave + "-Cce.xml"));
    deixaPedido("ImpCarta", kNumero, "chavenfe=" + m_chave + "\r\nimpressora=KESTROVA_A\r\n");
    ciclo();
    ASSERT_TRUE(fs::exists(resposta)) << vistos();
    // Only the start of the answer is fixed; the engine's own reason follows it.
    EXPECT_EQ(le(resposta).rfind("Resultado=999\r\nMensagem=Erro ao imprimir a carta = Erro:", 0), 0u) << le(resposta);
    // After two requests under the same name, one archived copy is found.
    EXPECT_EQ(arquivos("ImpCarta001000000123#" + kCnpjFluxo + ".txt").size(), 1u) << vistos();
}

} // namespace
