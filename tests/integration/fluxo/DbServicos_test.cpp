// The ERP's requests on an invoice already issued: query, status, DANFE and e-mail, each dropped as a
// request file and answered with a response file, against the real database and the SEFAZ simulator.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "DatasRecentes.h"
#include "data/Condicao.h"
#include "data/TdtmNFE_grd.h"
#include "engine/TFrmNfe_Nfce_Motor40.h"
#include "exchange/TfrmFiles.h"
#include "fluxo/AmbienteServicos.h"
#include "infra/fb/Transaction.h"
#include "infra/fb/Win1252.h"
#include "nfe/NotaArmazenada.h"
#include "shell/TfrmPrincipal.h"
#include "util/frmfunczvk.h"

using namespace kestrova;
using namespace kestrova::teste;
namespace fs = std::filesystem;

namespace {

// Each test drops a request file into the exchange folder with deixaPedido, runs one ciclo of the
// issuer, and reads the response file's lines with resposta; the order drop, cycle, read is what
// every case relies on. Expected values are taken from the stored procNfe of the fixture's note
// m_chave/kNumero, from that note's database row and from the folders it leaves behind. Some tests
// change the row's status first, with defineStatus or a direct UPDATE, to reach a given branch.
// Nothing is reset between the cases inside a test, so later cases see what earlier ones left.
class DbServicos : public AmbienteServicos {};

TEST_F(DbServicos, QueryAnswersWhatSefazHoldsWithTheKeyOrTheStoredOne) {
    // Message and protocol are read from the stored authorized XML, so the answer is compared with
    // what SEFAZ actually authorized rather than with literals.
    const auto nota = nfe::carregarNota(le(arquivos(m_chave + "-procNfe.xml").at(0)));
    // The note is named either by its key or by the model only, in which case the key must come
    // from the note's row.
    for (const bool comChave : {true, false}) {
        SCOPED_TRACE(comChave ? "with chavenfe" : "without chavenfe");
        // Lines ended by a lone CR, as some of the ERP's lists write them.
        deixaPedido("Consulta", kNumero, comChave ? "chavenfe=" + m_chave + "\rnota_nfe=123\r" : "modelo_nfe=55\r\n");
        ciclo();
        const auto r = resposta("resp-consulta", kNumero);
        ASSERT_TRUE(r) << vistos();
        ASSERT_EQ(r->size(), 8u);
        EXPECT_EQ((*r)[0], "Resultado=100");
        EXPECT_EQ((*r)[1], "Mensagem=" + nota.xMotivo);
        EXPECT_EQ((*r)[3], "ChaveNFe=" + m_chave);
        EXPECT_EQ((*r)[4], "NumeroLote=0");
        EXPECT_EQ((*r)[5], "nProtocolo=" + nota.nProt);
        EXPECT_EQ((*r)[6].substr(0, 12), "DataAutCanc=");
        // 12 characters of "DataAutCanc=" plus a 10-character date, so 22 in all.
        EXPECT_EQ((*r)[6].size(), 12u + 10u) << (*r)[6];
        EXPECT_EQ((*r)[7], "HoraAutCanc=35");
    }
    // Both requests, the one with a key and the one without, have left the exchange folder.
    EXPECT_TRUE(fs::is_empty(m_com / "-fil"));
    // Answered requests are archived in the month folder.
    const auto arquivados = arquivos("Consulta001000000123#" + kCnpjFluxo + ".txt");
    ASSERT_EQ(arquivados.size(), 1u) << vistos();
    // A folder named req whose parent is not NFE: archived under the month folder, not left in
    // NFE/req where requests in progress sit.
    EXPECT_EQ(arquivados[0].parent_path().filename(), "req");
    EXPECT_NE(arquivados[0].parent_path().parent_path().filename(), "NFE");
}

TEST_F(DbServicos, QueryBringsANoteWhoseAnswerWasLostToItsStatusButLeavesLaterOnesAlone) {
    const auto nota = nfe::carregarNota(le(arquivos(m_chave + "-procNfe.xml").at(0)));
    struct Caso {
        int antes;
        int depois;
        bool protocoloGravado;
    };
    // Status 1 is brought to 2 and gets the protocol; 5 (what a printed DANFE leaves, see the
    // DANFE test) and 6 must stay as they are, with no protocol written.
    for (const Caso c : {Caso{1, 2, true}, Caso{5, 5, false}, Caso{6, 6, false}}) {
        SCOPED_TRACE("status " + std::to_string(c.antes));
        defineStatus(kNumero, c.antes);
        deixaPedido("Consulta", kNumero, "chavenfe=" + m_chave + "\r\n");
        ciclo();
        const auto r = resposta("resp-consulta", kNumero);
        ASSERT_TRUE(r) << vistos();
        EXPECT_EQ(r->at(0), "Resultado=100");
        const auto linha = linhaNota(kNumero, kSerie);
        EXPECT_EQ(linha->status, c.depois);
        EXPECT_EQ(linha->protocolo, c.protocoloGravado ? nota.nProt : "");
    }
}

TEST_F(DbServicos, QueryRefusalsCarryTheKeyAskedForAndTodaysDate) {
    struct Caso {
        const char* nome;
        long long numero;
        std::string texto;
        std::string mensagem;
    };
    // Characters 6 to 19 of an NF-e key hold the issuer's CNPJ; replacing them gives a well-formed
    // key of another company.
    const std::string outraEmpresa = m_chave.substr(0, 6) + "99888777000100" + m_chave.substr(20);
    const Caso casos[] = {
        {"not staged", 999, "chavenfe=" + m_chave, "Mensagem=Erro:Nota fiscal nao localizada no banco de dados."},
        {"short key", kNumero, "chavenfe=3524", ""},
        {"another company's key", kNumero, "chavenfe=" + outraEmpresa, ""},
        // The key of note 124 in a request named for note 123: the answer would be stored into 123's row.
        {"another note's key", kNumero, "chavenfe=" + m_chave.substr(0, 25) + "000000124" + m_chave.substr(34),
         "Mensagem=Erro:a chave de acesso " + m_chave.substr(0, 25) + "000000124" + m_chave.substr(34) +
             " é da nota 124 série 1, não da nota 123 série 1 do nome do pedido"},
    };
    // Every refusal still answers all eight lines, so the ERP's parser never meets a short file.
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        deixaPedido("Consulta", c.numero, c.texto + "\r\n");
        ciclo();
        const auto r = resposta("resp-consulta", c.numero);
        ASSERT_TRUE(r) << vistos();
        ASSERT_EQ(r->size(), 8u);
        EXPECT_EQ(r->at(0), "Resultado=999");
        if (!c.mensagem.empty())
            EXPECT_EQ(r->at(1), c.mensagem);
        else
            EXPECT_EQ(r->at(1).rfind("Mensagem=Erro:", 0), 0u) << r->at(1);
        // "Mensagem=Erro:" is 14 characters; more than 15 means at least two characters of reason
        // follow it.
        EXPECT_GT(r->at(1).size(), 15u);
        EXPECT_EQ(r->at(2), "Recibo=0");
        // substr(9) drops "chavenfe=", so the key is echoed as asked, even when it is short or
        // belongs to another company.
        EXPECT_EQ(r->at(3), "ChaveNFe=" + c.texto.substr(9));
        EXPECT_EQ(r->at(4), "NumeroLote=0");
        EXPECT_EQ(r->at(5), "nProtocolo=0");
        // A refusal has no authorization date, so today's date is written instead.
        EXPECT_EQ(r->at(6), "DataAutCanc=" + hojeCurto());
        EXPECT_EQ(r->at(7), "HoraAutCanc=0");
    }
}

TEST_F(DbServicos, StatusIsAnsweredAndItsRequestRemoved) {
    // The body is ignored; only the file's name selects the status service.
    const fs::path p = deixaPedido("Status", 0, "qualquer coisa");
    ciclo();
    EXPECT_FALSE(fs::exists(p));
    EXPECT_EQ(resposta("resp-Status", 0), (std::vector<std::string>{"Status Ok"}));
    // A name without digits is answered too.
    fs::create_directories(m_com / "-fil");
    // A name with no note number at all, only the service and the CNPJ.
    std::ofstream(m_com / "-fil" / ("Status#" + kCnpjFluxo + ".txt")) << "";
    ciclo();
    EXPECT_EQ(resposta("resp-Status", 0, 0), (std::vector<std::string>{"Status Ok"})) << vistos();
}

TEST_F(DbServicos, DanfeRequestsThatCannotBePrintedSayWhy) {
    struct Caso {
        const char* nome;
        long long numero;
        std::string texto;
        std::string inicio;
    };
    // Key positions 25 to 33 are the note number, so the last case is a valid key for note 124
    // sent in a request named for note 123.
    const Caso casos[] = {
        {"note not authorized", 777, "chavenfe=" + m_chave,
         "Mensagem=Rejeição:Nota Fiscal com Status nao autorizada, faça uma consulta de NFE para atualizar seu "
         "STATUS."},
        {"key of 43 characters", kNumero, "chavenfe=" + m_chave.substr(1), "Mensagem=Rejeição:chave de acesso"},
        {"key of another company", kNumero,
         "chavenfe=" + m_chave.substr(0, 6) + "99888777000100" + m_chave.substr(20), "Mensagem=Rejeição:a chave"},
        {"key of another note", kNumero, "chavenfe=" + m_chave.substr(0, 25) + "000000124" + m_chave.substr(34),
         "Mensagem=Rejeição:a chave de acesso"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        deixaPedido("Danfe", c.numero, c.texto + "\r\n");
        ciclo();
        const auto r = resposta("resp-danfe", c.numero);
        ASSERT_TRUE(r) << vistos();
        ASSERT_EQ(r->size(), 2u);
        EXPECT_EQ(r->at(0), "Resultado=999");
        // rfind at position 0 is a starts-with test: only the beginning of the reason is fixed.
        EXPECT_EQ(r->at(1).rfind(c.inicio, 0), 0u) << r->at(1);
    }
    // No refused DANFE request may change the note's row, which stays authorized.
    EXPECT_EQ(linhaNota(kNumero, kSerie)->status, 2);
}

TEST_F(DbServicos, DanfeOfANoteWhoseFilesAreGoneNamesTheFileMissing) {
    // Both the authorized XML and the plain note XML are removed, so no copy is left for the DANFE
    // to fall back on.
    for (const auto& p : arquivos(m_chave + "-procNfe.xml"))
        fs::remove(p);
    for (const auto& p : arquivos(m_chave + "-Nfe.xml"))
        fs::remove(p);
    deixaPedido("Danfe", kNumero, "chavenfe=" + m_chave + "\r\n");
    ciclo();
    const auto r = resposta("resp-danfe", kNumero);
    ASSERT_TRUE(r) << vistos();
    ASSERT_EQ(r->size(), 2u);
    EXPECT_EQ(r->at(0), "Resultado=999");
    EXPECT_EQ(r->at(1).rfind("Mensagem=Rejeição:Erro:Arquivo XML não localizado: ", 0), 0u) << r->at(1);
    // The message names the procNfe file it looked for.
    EXPECT_NE(r->at(1).find(m_chave + "-procNfe.xml"), std::string::npos);
    EXPECT_EQ(linhaNota(kNumero, kSerie)->status, 2);
}

TEST_F(DbServicos, DanfeWithoutPrintersLeavesThePdfAndMarksTheNotePrintedUnlessCancelled) {
    // The second pass sets status 6 before the request; the first pass had moved the row to 5.
    for (const int status : {2, 6}) {
        SCOPED_TRACE("status " + std::to_string(status));
        {
            fb::Transaction tx(conexaoErp());
            tx.execute("UPDATE notas SET status = ? WHERE CNPJ = ? and nNota = ?", {status, kCnpjFluxo, kNumero});
            tx.commit();
        }
        deixaPedido("Danfe", kNumero, "chavenfe=" + m_chave + "\r\n");
        ciclo();
        // With no printer configured the answer is the same for both statuses; only the row's
        // status tells them apart.
        EXPECT_EQ(resposta("resp-danfe", kNumero),
                  (std::vector<std::string>{"Resultado=4012", "Mensagem=Danfe Gerado com Sucesso"}))
            << vistos();
        // Exactly one PDF, in a folder named pdf, starting with the PDF file signature.
        const auto pdf = arquivos(m_chave + "-nfe.pdf");
        ASSERT_EQ(pdf.size(), 1u) << vistos();
        EXPECT_EQ(pdf[0].parent_path().filename(), "pdf");
        EXPECT_EQ(le(pdf[0]).substr(0, 5), "%PDF-");
        // Printing moves an authorized note from 2 to 5 and leaves a note with status 6 at 6.
        EXPECT_EQ(linhaNota(kNumero, kSerie)->status, status == 2 ? 5 : 6);
    }
}

TEST_F(DbServicos, EmailRequestsWithoutAMailServerAreAnsweredWithTheReason) {
    // The test never creates this folder; the first case's copies must land in it.
    const fs::path pasta = m_inst->pasta().path() / "copias";
    // A folder under a file can be written by nobody, root included.
    const fs::path arquivoComum = m_inst->pasta().path() / "um-arquivo.txt";
    std::ofstream(arquivoComum) << "x";
    struct Caso {
        const char* nome;
        std::string texto;
        std::string mensagem; // prefix of the Mensagem line
    };
    // Destinations are folders, addresses or both; the cases cover each kind and each failure.
    const Caso casos[] = {
        {"folders only", "chavenfe=" + m_chave + "\r\ndestinatario=" + pasta.string() + "\r\nanexoxml=SIM\r\nanexoprotocolo=sim\r\n",
         "Mensagem=COPIA_Ok"},
        {"folder that cannot be written",
         "chavenfe=" + m_chave + "\r\ndestinatario=" + (arquivoComum / "sub").string() + "\r\nanexoxml=sim\r\n",
         "Mensagem=cópia de " + m_chave},
        {"neither folders nor addresses", "chavenfe=" + m_chave + "\r\n", "Mensagem=nenhum destinatário"},
        {"malformed address", "chavenfe=" + m_chave + "\r\ndestinatario=fulano@@exemplo\r\n",
         "Mensagem=Rejeição:endereço de e-mail inválido"},
        {"no SMTP server configured", "chavenfe=" + m_chave + "\r\ndestinatario=fulano@exemplo.com.br\r\n",
         "Mensagem=servidor SMTP não configurado"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        deixaPedido("Email", kNumero, c.texto);
        ciclo();
        const auto r = resposta("resp-email", kNumero);
        ASSERT_TRUE(r) << vistos();
        ASSERT_EQ(r->size(), 2u);
        // Every e-mail request answers 4013, whatever the outcome; only the Mensagem prefix tells
        // success from each failure.
        EXPECT_EQ(r->at(0), "Resultado=4013");
        EXPECT_EQ(r->at(1).rfind(c.mensagem, 0), 0u) << r->at(1);
    }
    // The copies of the folders-only request: the authorized XML under both names the ERP asked for.
    const std::string proc = le(arquivos(m_chave + "-procNfe.xml").at(0));
    EXPECT_EQ(le(pasta / (m_chave + "-Nfe.xml")), proc);
    EXPECT_EQ(le(pasta / (m_chave + ".Nfe.xml")), proc);
    // All five e-mail requests were taken out of the exchange folder, the failed ones included.
    EXPECT_TRUE(fs::is_empty(m_com / "-fil"));
}

} // namespace
