// The invoice reader on a real installation: staging of request texts into the real tables, the
// answers in NOTAS_TXT_RET and as files, the repair and guard paths. The fiscal engine is a stand-in
// that answers as the engine does, so that each path of the reader can be driven on purpose.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "data/BancoNFETeste.h"
#include "data/InstalacaoTeste.h"
#include "data/TdtmGerencia.h"
#include "data/TdtmNFE_grd.h"
#include "exchange/GravaNota.h"
#include "exchange/TfrmFiles.h"
#include "infra/fb/Transaction.h"
#include "infra/fb/Win1252.h"
#include "platform/Tempos.h"

using namespace kestrova;
using data::Condicao;
namespace fs = std::filesystem;
using namespace std::chrono;

namespace {

// The issuer's registry number in digits only; the answers written for people, such as the
// certificate notice and the update report, show the same company punctuated.
const std::string kCnpj = "11222333000181";
// Default access key returned by the GERAR_ASSINAR answer and found again in the ENVIAR and
// Consultar arguments, the staging row and every answer text the tests compare.
const std::string kChave = "35240311222333000181550010000001231000123458";

// Reads the whole file in binary mode so CR LF pairs and single-byte code-page characters reach
// the comparison unchanged; a file that cannot be opened gives an empty string instead of an
// error.
std::string le(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Loads a request text from the data folder; tests edit it with find and replace, and a find that
// misses gives npos, which makes std::string::replace throw out_of_range.
std::string pedido(const std::string& nome) {
    return le(fs::path(KESTROVA_TEST_DATA) / "requests" / nome);
}

// Each test gets a TfrmFiles reader wired to the fixture's database connection, a clock frozen at
// m_agora, and engine callbacks that record every call into chamadas and answer from the respostas
// queues.
class DbLer_File_Nota : public test::BancoNFETeste {
protected:
    void SetUp() override {
        BancoNFETeste::SetUp();
        // The base fixture may skip when no database target is configured, and then m_inst and
        // m_nfe cannot be used.
        if (IsSkipped() || HasFatalFailure()) return;
        // Zeroed times keep the reader from pausing between steps.
        m_tempos = platform::Tempos::zerados();
        m_files = std::make_unique<TfrmFiles>(m_inst->log(), m_inst->inst(), m_tempos,
                                              "Kestrova de Nota - NFE 4.0");
        // The reader borrows the fixture's connection, so staging it writes is visible to the
        // fixture's own queries.
        m_files->nota.dtmNFE = m_nfe.get();
        // Every date the reader derives, such as the day of the certificate notice and the stored
        // report date, comes from this fixed instant.
        m_files->nota.Relogio = [this] { return m_agora; };
        m_com = m_inst->pasta().path() / "com";
        fs::create_directories(m_com);
        // The exchange folder and the CNPJ are loaded before the reader is registered in the
        // leitores table that daFila calls.
        m_files->Loadfiles(m_com.string(), kCnpj);
        m_files->Registrar_Ler_File_Nota();

        auto& m = m_files->nota.motor;
        m.LerConfiguracao = [this](const std::string& cnpj, const std::string&, const PastasEmpresa&) {
            // Records only the CNPJ, so each request's call list starts with this entry.
            chamadas.push_back("LerConfiguracao " + cnpj);
        };
        // The stand-in answers with the texts the engine's dispatcher gives for each command.
        processar = [this](const std::string& comando, const std::string& argumento, long long, int,
                           int) -> std::string {
            // The argument is the CNPJ for a build and the key for a send, which yields entries
            // like "ENVIAR <key>".
            chamadas.push_back(comando + " " + argumento);
            // operator[] creates an empty queue for an unknown command, so a command with no
            // prepared answer ends in the throw below.
            auto& fila = respostas[comando];
            if (fila.empty()) throw std::runtime_error("sem resposta para " + comando);
            std::string r = fila.front();
            // The last entry is never removed and answers every later call. With {rejection,
            // authorization} the first send is rejected and every later send is authorized.
            if (fila.size() > 1) fila.erase(fila.begin());
            // The text "throw" makes the call fail with an exception, the way a communication
            // error reaches the reader.
            if (r == "throw") throw std::runtime_error("falha de comunicação simulada");
            return r;
        };
        m.GerarEAssinar = [this](const std::string& cnpj, long long numero, int serie, int modelo) {
            return ResultadoDoTexto(processar("GERAR_ASSINAR", cnpj, numero, serie, modelo),
                                    ResultadoNota::Etapa::Geracao);
        };
        // The send is given only the key and the model; number and series go in as zero because
        // they do not appear in the recorded text.
        m.Enviar = [this](const std::string& chave, int modelo) {
            return ResultadoDoTexto(processar("ENVIAR", chave, 0, 0, modelo), ResultadoNota::Etapa::Envio);
        };
        m.Consultar = [this](const std::string& chave) {
            chamadas.push_back("Consultar " + chave);
            // The reply comes from the consulta text, which tests set as caret-separated fields
            // before a second request for an existing staging.
            return ResultadoDaConsulta(consulta);
        };
        m.GravarComProtocolo = [this](const std::string& chave) {
            // Recorded as Criar_Xml; the default ResultadoNota it returns carries no failure.
            chamadas.push_back("Criar_Xml " + chave);
            return ResultadoNota{};
        };
        // Homologation makes the staged note record HOMOLOGACAO as its environment.
        m.EmHomologacao = [] { return true; };
        // Empty by default, which produces no notice; CertificateNoticeOncePerDay sets an expiry
        // to make one.
        m.Certificado = [this] { return certificado; };
        // Defaults for a build that succeeds and a send that is authorized with code 100, the
        // receipt, the lot and the protocol; tests overwrite these queues before calling daFila.
        respostas["GERAR_ASSINAR"] = {"OK^" + kChave};
        respostas["ENVIAR"] = {"OK^100^Autorizado o uso da NF-e^351000000012345^" + kChave +
                               "^4711^135240000001234^"};
    }
    void TearDown() override {
        // The reader holds a pointer to the fixture's connection, so it is destroyed before the
        // base fixture releases that connection.
        m_files.reset();
        BancoNFETeste::TearDown();
    }

    void daFila(const std::string& texto, long long numero = 123, int serie = 1) {
        // DoBanco true takes the queue path: the answer goes to notas_txt_ret and no response file
        // is written.
        m_files->DoBanco = true;
        // No file name, the text given directly, model 55, so the staging row is keyed by CNPJ,
        // number, series and model.
        m_files->leitores.chamar(Leitor::Ler_File_Nota,
                                 Pedido{"", texto, kCnpj, numero, serie, 55, m_com.string()});
    }

    std::vector<std::string> respostasNaoLidas(long long numero = 123) {
        std::vector<std::string> r;
        // Status 0 rows are the answers the ERP has not read yet; a failed select returns an empty
        // list.
        if (m_nfe->SelectFile("3", "notas_txt_ret",
                              Condicao("CNPJ = ? and nNota = ? and status = ?", {kCnpj, numero, 0})))
            for (auto* q = m_nfe->Slot("3"); !q->Fim(); q->Proximo())
                r.push_back(q->Texto("TXT_nota"));
        return r;
    }

    NotaStaging staging(long long numero = 123) {
        // Looks the staging up with series 1 and model 55 as daFila queues them; a missing row
        // fails the test but returns a default so later checks still run.
        auto n = BuscaNotaStaging(*m_nfe, kCnpj, numero, 1, 55, false);
        EXPECT_TRUE(n.has_value());
        return n.value_or(NotaStaging{});
    }

    std::int64_t filhas(long long id) {
        // Sums the rows in every child table of the note; equal totals before and after a request
        // show that the request left the earlier staging untouched.
        std::int64_t total = 0;
        for (const auto& t : TabelasFilhas())
            total += conta(t, Condicao::Igual("id_Nota", id));
        return total;
    }

    platform::Tempos m_tempos;
    std::unique_ptr<TfrmFiles> m_files;
    fs::path m_com;
    // Fixed instant the reader sees as "now": month folders and the certificate notice use its
    // day, and the notice and report dates stored in the reference table are that day.
    system_clock::time_point m_agora = sys_days(year_month_day(year(2024), March, day(5))) + hours(15);
    std::vector<std::string> chamadas;
    // One queue of answer texts per command, consumed by processar as described above.
    std::map<std::string, std::vector<std::string>> respostas;
    std::function<std::string(const std::string&, const std::string&, long long, int, int)> processar;
    std::string consulta;
    std::optional<CertificadoEmissor> certificado;
};

TEST_F(DbLer_File_Nota, QueueRequestIsStagedIssuedAndAnsweredInTheTable) {
    daFila(pedido("nfe_venda_icms00.txt"));

    const auto n = staging();
    // Status 2 follows authorization; a send that ends rejected or fails leaves 1, and a request
    // refused before the build leaves 0.
    EXPECT_EQ(n.status, 2);
    EXPECT_EQ(n.chaveNFe, kChave);
    ASSERT_TRUE(n.dataNota);
    EXPECT_EQ(*n.dataNota, year_month_day(year(2024), March, day(5)));
    ASSERT_TRUE(m_nfe->SelectFile("3", "notas", Condicao::Igual("id_Nota", n.idNota)));
    const auto& q = m_nfe->qrySelect3;
    // Issue date and time are staged as the text gives them, apart from the clock.
    EXPECT_EQ(q.Texto("dhEmi"), "2024-03-05T10:20:30");
    EXPECT_EQ(q.Texto("hsaient"), "18:00:00");
    EXPECT_EQ(q.Texto("natop"), "VENDA DE MERCADORIA");
    EXPECT_EQ(q.Texto("nProtocolo"), "135240000001234");
    EXPECT_EQ(q.Texto("nRecibo"), "351000000012345");
    EXPECT_EQ(q.Texto("Hambiente"), "HOMOLOGACAO");
    EXPECT_EQ(q.Inteiro("nretorno_nota"), 100);

    // The counts follow the request text: one item with three tax groups, two installments and two
    // header rows.
    EXPECT_EQ(conta("notas_item", Condicao::Igual("id_Nota", n.idNota)), 1);
    EXPECT_EQ(conta("notas_item_imp", Condicao::Igual("id_Nota", n.idNota)), 3);
    EXPECT_EQ(conta("notas_fat", Condicao::Igual("id_Nota", n.idNota)), 2);
    EXPECT_EQ(conta("notas_cab", Condicao::Igual("id_Nota", n.idNota)), 2);
    ASSERT_TRUE(
        m_nfe->SelectFile("3", "notas_item_imp", Condicao("id_Nota = ? and rotulo = ?", {n.idNota, "ICMS"})));
    EXPECT_EQ(m_nfe->qrySelect3.Inteiro("ncst"), 0);
    EXPECT_EQ(m_nfe->qrySelect3.Texto("picms"), "18");

    const auto resp = respostasNaoLidas();
    ASSERT_EQ(resp.size(), 1u);
    EXPECT_EQ(resp[0],
              "Resultado=100\r\nMensagem=Autorizado o uso da NF-e\r\nRecibo=351000000012345\r\nChaveNFE=" +
                  kChave + "\r\nNumeroLote=4711\r\nnProtocolo=135240000001234\r\nMemo=");
    // Order of one issue: configuration, build and signature, send, then the protocol XML under
    // the returned key.
    EXPECT_EQ(chamadas, (std::vector<std::string>{"LerConfiguracao " + kCnpj, "GERAR_ASSINAR " + kCnpj,
                                                  "ENVIAR " + kChave, "Criar_Xml " + kChave}));
    // No response file for a queue request.
    EXPECT_TRUE(fs::is_empty(m_files->PastaRespostas()));
}

TEST_F(DbLer_File_Nota, RefusedRequestStagesNothingAndLeavesTheEarlierStagingWhole) {
    // A rejected send leaves a staging with children and a key, which the next request for the
    // same number meets.
    respostas["ENVIAR"] = {"NAO_OK^225^Rejeicao: Falha no Schema XML^0^" + kChave + "^4711^^"};
    daFila(pedido("nfe_venda_icms00.txt"));
    const auto n = staging();
    // Status 1 is left after a build that was sent but rejected.
    EXPECT_EQ(n.status, 1); // rejected: status unchanged after the build
    const auto antes = filhas(n.idNota);
    ASSERT_GT(antes, 0);

    chamadas.clear();
    // Query answer: the key is not in the SEFAZ database, so the reader goes on to read the new
    // text.
    consulta = "217^Rejeicao: NF-e nao consta na base de dados da SEFAZ^^" + kChave + "^0^^^35^";
    std::string texto = pedido("nfe_venda_icms00.txt");
    // Swaps a known emitter key for one the reader does not know, so reading fails before anything
    // is deleted or written.
    texto.replace(texto.find("xfant="), 6, "apelido=");
    daFila(texto);
    EXPECT_EQ(filhas(n.idNota), antes);
    // With a key already staged, the reader queries SEFAZ before reading; the refusal then stops
    // it before any build or send.
    EXPECT_EQ(chamadas, (std::vector<std::string>{"LerConfiguracao " + kCnpj, "Consultar " + kChave}));
    const auto resp = respostasNaoLidas();
    ASSERT_EQ(resp.size(), 1u);
    // A reader error is answered with 999, the message prefixed by "Erro:Erro na nota", and zero
    // or empty in every other field.
    EXPECT_EQ(resp[0],
              "Resultado=999\r\nMensagem=Erro:Erro na nota linha 22: chave \"apelido\" desconhecida em "
              "[emit]: não é campo da tabela notas_cab\r\nRecibo=0\r\nChaveNFE=\r\nNumeroLote=0\r\n"
              "nProtocolo=0\r\nMemo=");

    // A request without an emission date on a new number: the row exists, nothing else is staged.
    daFila("[ide]\nnatop=VENDA\n[emit]\ncnpj=11222333000181\n", 124);
    // The staging row for 124 exists even though the text was refused.
    const auto semData = staging(124);
    EXPECT_EQ(filhas(semData.idNota), 0);
    ASSERT_EQ(respostasNaoLidas(124).size(), 1u);
    EXPECT_NE(respostasNaoLidas(124)[0].find("Mensagem=Erro:Erro na nota a nota não tem data de emissão"),
              std::string::npos);
}

TEST_F(DbLer_File_Nota, DatabaseRefusalInTheMiddleOfStagingUndoesAllOfIt) {
    respostas["ENVIAR"] = {"NAO_OK^225^Rejeicao: Falha no Schema XML^0^" + kChave + "^4711^^"};
    daFila(pedido("nfe_venda_icms00.txt"));
    const auto n = staging();
    const auto antes = filhas(n.idNota);

    // A later request whose last row the database refuses: the deletions, the header update and the
    // rows before it are all undone.
    OpcoesTextoNota o;
    // Reads the second text the way the reader would, so GravaNotaStaging receives parsed rows.
    o.contadorGrupos = 1;
    NotaLida outra = LerTextoNota(pedido("nfe_simples_csosn_ipi.txt"), o);
    // One row added at the end; it is the one the database refuses, after all the deletions and
    // earlier inserts of the same call.
    outra.linhas.push_back(
        {"notas_obs", {{"n_item", "0"}, {"rotulo", "X"}, {"texto", "1"}, {"ct_lin", "um"}}});
    // The call throws instead of returning, and the checks below show that its transaction rolled
    // back to the first note's rows.
    EXPECT_ANY_THROW(GravaNotaStaging(*m_nfe, n.idNota, outra));
    EXPECT_EQ(filhas(n.idNota), antes);
    ASSERT_TRUE(m_nfe->SelectFile("3", "notas", Condicao::Igual("id_Nota", n.idNota)));
    EXPECT_EQ(m_nfe->qrySelect3.Texto("natop"), "VENDA DE MERCADORIA");
    // Code 2001 appears only in the second text, so no row with it may remain.
    EXPECT_EQ(conta("notas_item", Condicao("id_Nota = ? and cprod = ?", {n.idNota, "2001"})), 0);
}

TEST_F(DbLer_File_Nota, AuthorizedInvoiceIsAnsweredByTheQueryAndNeverIssuedAgain) {
    daFila(pedido("nfe_venda_icms00.txt"));
    chamadas.clear();
    // A query answer of 100 marks the key as already authorized; its fields give the receipt, the
    // lot, the protocol and the memo text.
    consulta = "100^Autorizado o uso da NF-e^351000000012345^" + kChave + "^0^135240000001234^05/03/2024^35^";
    const auto antes = filhas(staging().idNota);
    daFila(pedido("nfe_venda_icms00.txt"));
    // No build and no send: the protocol XML is remade from the query and the answer is written
    // from it.
    EXPECT_EQ(chamadas, (std::vector<std::string>{"LerConfiguracao " + kCnpj, "Consultar " + kChave,
                                                  "Criar_Xml " + kChave}));
    EXPECT_EQ(filhas(staging().idNota), antes);
    const auto resp = respostasNaoLidas();
    // The earlier unread answer for number 123 was replaced, so exactly one unread row remains.
    ASSERT_EQ(resp.size(), 1u); // the newer answer replaced the unread one
    EXPECT_EQ(resp[0],
              "Resultado=100\r\nMensagem=Autorizado o uso da NF-e\r\nRecibo=351000000012345\r\nChaveNFE=" +
                  kChave + "\r\nNumeroLote=0\r\nnProtocolo=135240000001234\r\nMemo=05/03/2024");
}

TEST_F(DbLer_File_Nota, GtinRejectionRepairsTheItemAndSendsAgain) {
    // The first send is rejected for item 2's GTIN and every later send is authorized, so one
    // repair is enough.
    respostas["ENVIAR"] = {"NAO_OK^611^Rejeicao: GTIN do produto invalido [nItem:2]^0^" + kChave + "^1^^",
                           "OK^100^Autorizado o uso da NF-e^351000000012345^" + kChave +
                               "^4711^135240000001234^"};
    std::string texto = pedido("nfe_simples_csosn_ipi.txt");
    // The search starts after cprod=2002, so only item 2 is given a GTIN that the repair can
    // remove.
    texto.replace(texto.find("cean=SEM GTIN", texto.find("cprod=2002")), 13, "cean=7891234567895");
    daFila(texto, 124);
    const auto n = staging(124);
    EXPECT_EQ(n.status, 2);
    ASSERT_TRUE(m_nfe->SelectFile("3", "notas_item", Condicao("id_Nota = ? and n_item = ?", {n.idNota, 2})));
    // The repair writes SEM GTIN to both cean and ceantrib of the named item, then builds again,
    // so there are two builds.
    EXPECT_EQ(m_nfe->qrySelect3.Texto("cean"), "SEM GTIN");
    EXPECT_EQ(m_nfe->qrySelect3.Texto("ceantrib"), "SEM GTIN");
    EXPECT_EQ(std::count(chamadas.begin(), chamadas.end(), "GERAR_ASSINAR " + kCnpj), 2);
    // vTroco on both payment rows; the empty infcpl line made no row.
    EXPECT_EQ(conta("notas_pag", Condicao("id_Nota = ? and vTroco = ?", {n.idNota, "15.00"})), 2);
    EXPECT_EQ(conta("notas_obs", Condicao("id_Nota = ? and rotulo = ?", {n.idNota, "OBSNOTA"})), 2);
}

TEST_F(DbLer_File_Nota, BuildFailureAndEngineErrorsAreAnsweredWithTheirCodes) {
    struct Caso {
        // Caso pairs the build and send answers with the expected first two lines of the answer
        // and the staging status afterwards.
        std::string gerar;
        std::string envio;
        std::string resultado;
        std::string mensagem;
        // Status 0 when the build fails and nothing was sent; 1 once the note was built and a send
        // was tried.
        int status;
    } casos[] = {
        {"NAO_OK^Rejeicao: Erro na assinatura do arquivo XML^", "", "Resultado=999",
         "Mensagem=Rejeicao: Erro na "
         "assinatura do arquivo XML",
         0},
        {"NAO_OK^539^Duplicidade^", "", "Resultado=539", "Mensagem=Duplicidade", 0},
        {"OK^" + kChave, "throw", "Resultado=999", "Mensagem=Erro:Erro na nota falha de comunicação simulada",
         1},
        {"OK^" + kChave, "NAO_OK^108^Servico Paralisado Momentaneamente^0^" + kChave + "^0^0",
         "Resultado=108", "Mensagem=Servico Paralisado Momentaneamente", 1},
    };
    // Each case uses a new number from 200, so one case's staging and answers cannot match
    // another's.
    long long numero = 200;
    for (const auto& c : casos) {
        SCOPED_TRACE(c.gerar + " / " + c.envio);
        respostas["GERAR_ASSINAR"] = {c.gerar};
        respostas["ENVIAR"] = {c.envio};
        std::string texto = pedido("nfe_venda_icms00.txt");
        // The text's nnf is kept equal to the number queued.
        texto.replace(texto.find("nnf=123"), 7, "nnf=" + std::to_string(numero));
        daFila(texto, numero);
        const auto resp = respostasNaoLidas(numero);
        ASSERT_EQ(resp.size(), 1u);
        // rfind at position 0 checks that the answer starts with the result and message lines.
        EXPECT_EQ(resp[0].rfind(c.resultado + "\r\n" + c.mensagem + "\r\n", 0), 0u) << resp[0];
        EXPECT_EQ(staging(numero).status, c.status);
        ++numero;
    }
}

TEST_F(DbLer_File_Nota, FileRequestIsAnsweredByFileAndArchived) {
    // File name form: "Nota", three-digit series, nine-digit number, '#', CNPJ. Series 1 and
    // number 77 give 001000000077.
    const std::string nome = "Nota001000000077#" + kCnpj + ".txt";
    {
        fs::create_directories(m_files->PastaBaseNFE / "req");
        std::ofstream f(m_files->PastaBaseNFE / "req" / nome, std::ios::binary);
        std::string texto = pedido("nfe_importacao_med_ref.txt");
        // Written by the ERP in its code page.
        for (auto p = texto.find("ção"); p != std::string::npos; p = texto.find("ção"))
            texto.replace(p, 5, "\xE7\xE3o");
        // The series in the text is made to match the series in the file name.
        texto.replace(texto.find("serie=2"), 7, "serie=1");
        f << texto;
    }
    m_files->DoBanco = false;
    // DoBanco false takes the file path: the answer is a file in the responses folder and nothing
    // goes to notas_txt_ret.
    m_files->leitores.chamar(Leitor::Ler_File_Nota, Pedido{nome, "", kCnpj, 77, 1, 55, m_com.string()});

    // The response name is "resp-" plus the request name with a lowercase "nota".
    const fs::path resposta = m_files->PastaRespostas() / ("resp-nota001000000077#" + kCnpj + ".txt");
    ASSERT_TRUE(fs::exists(resposta));
    EXPECT_EQ(le(resposta), "Resultado=100\r\nMensagem=Autorizado o uso da NF-e\r\nRecibo=351000000012345\r\n"
                            "ChaveNFE=" +
                                kChave + "\r\nNumeroLote=4711\r\nnProtocolo=135240000001234\r\nMemo=\r\n");
    // After it is answered the request moves from the base req folder to the req folder of the
    // month.
    EXPECT_TRUE(fs::exists(m_files->PastaMes / "req" / nome));
    EXPECT_FALSE(fs::exists(m_files->PastaBaseNFE / "req" / nome));
    EXPECT_EQ(m_files->NomePastaMes, "Março"); // month of the emission date
    const auto n = staging(77);
    ASSERT_TRUE(
        m_nfe->SelectFile("3", "notas_obs", Condicao("id_Nota = ? and rotulo = ?", {n.idNota, "OBSNOTA"})));
    EXPECT_EQ(m_nfe->qrySelect3.Texto("texto"), "Importação DI 2403123456");
    // Reference rows of every kind in the text, 12 in all.
    EXPECT_EQ(conta("notas_Item_Ref", Condicao::Igual("id_Nota", n.idNota)), 1 + 5 + 3 + 3);
    EXPECT_TRUE(respostasNaoLidas(77).empty());

    // The file's number and the text's nnf disagree: refused, never issued under the file's number.
    chamadas.clear();
    const std::string outro = "Nota001000000078#" + kCnpj + ".txt";
    // Number 78 in the file name, while the text still says nnf=123.
    std::ofstream(m_files->PastaBaseNFE / "req" / outro, std::ios::binary) << pedido("nfe_venda_icms00.txt");
    m_files->leitores.chamar(Leitor::Ler_File_Nota, Pedido{outro, "", kCnpj, 78, 1, 55, m_com.string()});
    // The ERP's code page.
    const std::string r =
        fb::win1252ToUtf8(le(m_files->PastaRespostas() / ("resp-nota001000000078#" + kCnpj + ".txt")));
    EXPECT_NE(r.find("Mensagem=Erro:Erro na nota o número da nota do texto (nnf=123) difere do pedido (78)"),
              std::string::npos)
        << r;
    // The mismatch is refused before the engine is called.
    EXPECT_TRUE(chamadas.empty());
}

TEST_F(DbLer_File_Nota, CertificateNoticeOncePerDay) {
    // An expiry 29 days after the clock's day is close enough to produce a notice.
    certificado = CertificadoEmissor{
        year_month_day(sys_days(year_month_day(year(2024), March, day(5))) + days(29)), true};
    daFila(pedido("nfe_venda_icms00.txt"));
    // The notice takes the response-file name of the request, even though the request came from
    // the queue.
    const fs::path aviso = m_files->PastaRespostas() / ("resp-nota001000000123#" + kCnpj + ".txt");
    ASSERT_TRUE(fs::exists(aviso));
    EXPECT_EQ(le(aviso),
              "Resultado=999\r\nMensagem=O certificado digital para o CNPJ: 11.222.333/0001-81 Vence no "
              "dia: 03/04/2024\r\nRecibo=0\r\nChaveNFE=\r\nNumeroLote=0\r\nnProtocolo=0\r\n"
              "Memo=00/00/0000\r\n");
    // Storing the notice day is what keeps a second notice from going out on the same day.
    EXPECT_EQ(m_nfe->Busca_Valor_Referencia(kCnpj, "Data_aviso_certificado"), "05/03/2024");
    // No update database is configured here: the report counts as made and its date is stored.
    EXPECT_EQ(m_nfe->Busca_Valor_Referencia(kCnpj, "Ult_aviso_cert_web"), "05/03/2024");
    EXPECT_NE(m_nfe->Busca_Valor_Referencia_Sessao(kCnpj, "EMAILCERT", "EMAIL_CERTIFICADO", "CAMPO_VALOR")
                  .find("Vence"),
              std::string::npos);
    EXPECT_EQ(respostasNaoLidas().size(), 1u); // the invoice's own answer still reaches the table

    fs::remove(aviso);
    // A second request on the same clock day, number 125, produces no notice file.
    std::string texto = pedido("nfe_venda_icms00.txt");
    texto.replace(texto.find("nnf=123"), 7, "nnf=125");
    daFila(texto, 125);
    EXPECT_FALSE(fs::exists(m_files->PastaRespostas() / ("resp-nota001000000125#" + kCnpj + ".txt")));
}

// The date of the last report to the update server is stored when the report was due, whether the
// server took it, refused it or is not configured: the next one comes 15 days later.
TEST_F(DbLer_File_Nota, CertificateReportDateIsStoredWhenAReportIsDue) {
    // This expiry is reported in ISO form with type A1.
    certificado = CertificadoEmissor{year_month_day(year(2025), January, day(31)), true};
    struct Caso {
        const char* nome;
        bool comRelatorio;
        bool falha;
        std::string ultimo; // stored before
        std::string esperado;
        int relatorios;
    } casos[] = {
        {"sem servidor de atualização", false, false, "", "05/03/2024", 0},
        {"primeiro relatório", true, false, "", "05/03/2024", 1},
        {"servidor recusou", true, true, "", "05/03/2024", 1},
        {"relatório de 15 dias atrás", true, false, "19/02/2024", "19/02/2024", 0},
        {"relatório de 16 dias atrás", true, false, "18/02/2024", "05/03/2024", 1},
        {"data gravada ilegível", true, false, "31/02/2024", "31/02/2024", 0},
    };
    long long numero = 300;
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        std::vector<std::string> relatorios;
        if (c.comRelatorio)
            m_files->nota.motor.atualiza_vence_certificado = [&](const std::string& cnpj, const std::string& tipo,
                                                                  const std::string& vencimento) {
                relatorios.push_back(cnpj + " " + tipo + " " + vencimento);
                if (c.falha) throw std::runtime_error("servidor de atualização fora do ar");
            };
        else
            m_files->nota.motor.atualiza_vence_certificado = nullptr;
        m_nfe->Grava_Valor_Referencia(kCnpj, "Ult_aviso_cert_web", c.ultimo);
        // Committed so the reader's own reading sees the stored date.
        ASSERT_TRUE(m_nfe->dtmNFECommit());
        std::string texto = pedido("nfe_venda_icms00.txt");
        texto.replace(texto.find("nnf=123"), 7, "nnf=" + std::to_string(numero));
        daFila(texto, numero);
        EXPECT_EQ(m_nfe->Busca_Valor_Referencia(kCnpj, "Ult_aviso_cert_web"), c.esperado);
        ASSERT_EQ(static_cast<int>(relatorios.size()), c.relatorios);
        if (c.relatorios) {
            // Reported with the punctuated CNPJ, the type and the ISO expiry.
            EXPECT_EQ(relatorios[0], "11.222.333/0001-81 A1 2025-01-31");
        }
        EXPECT_EQ(respostasNaoLidas(numero).size(), 1u); // the invoice is answered whatever the report did
        ++numero;
    }
    // Cleared so that no callback holding references to this loop outlives it.
    m_files->nota.motor.atualiza_vence_certificado = nullptr;
}

// Where the repair cannot change anything, the invoice is not built and sent again for the same
// rejection: the rejection is the answer. An item already "SEM GTIN", an item number the invoice
// cannot have (above 990) and an item it does not have are answered after one send; a rejection that
// keeps naming a repairable item ends after 51 attempts with the last rejection as the answer, so the
// request never stays unanswered.
TEST_F(DbLer_File_Nota, GtinRejectionThatCannotBeRepairedIsAnsweredAsItCame) {
    struct Caso {
        const char* nome;
        std::string item;
        // regrava puts the GTIN back before every build, so the repair always has something to
        // change.
        bool regrava; // every build finds the item with a GTIN again
        int envios;
    } casos[] = {
        {"item já SEM GTIN", "1", false, 1},
        {"item acima de 990", "991", false, 1},
        {"item que a nota não tem", "7", false, 1},
        {"rejeição que volta a cada envio", "1", true, 51},
    };
    long long numero = 400;
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        const std::string rejeicao = "NAO_OK^611^Rejeicao: GTIN do produto (cEAN) invalido [nItem:" + c.item +
                                     "]^0^" + kChave + "^1^^";
        respostas["ENVIAR"] = {rejeicao};
        chamadas.clear();
        // Saved so that the wrapper can delegate to it and processar can be restored after daFila.
        const auto original = processar;
        if (c.regrava)
            processar = [&, original, numero](const std::string& comando, const std::string& argumento,
                                                    long long n, int serie, int modelo) {
                if (comando == "GERAR_ASSINAR") {
                    m_nfe->UPDATEFILE("notas_item", data::Atribuicoes::Valor("cean", "7891234567895"),
                                      Condicao("id_Nota = ? and n_item = ?", {staging(numero).idNota, 1}));
                    // Committed so that the reader's next build reads the GTIN back.
                    m_nfe->dtmNFECommit();
                }
                return original(comando, argumento, n, serie, modelo);
            };
        std::string texto = pedido("nfe_venda_icms00.txt");
        texto.replace(texto.find("nnf=123"), 7, "nnf=" + std::to_string(numero));
        daFila(texto, numero);
        processar = original;
        // One send when the repair cannot change anything; 51 when the rejection keeps coming
        // back.
        EXPECT_EQ(std::count(chamadas.begin(), chamadas.end(), "ENVIAR " + kChave), c.envios);
        const auto resp = respostasNaoLidas(numero);
        ASSERT_EQ(resp.size(), 1u);
        EXPECT_EQ(resp[0].rfind("Resultado=611\r\nMensagem=Rejeicao: GTIN do produto (cEAN) invalido [nItem:" +
                                    c.item + "]\r\n",
                                0),
                  0u)
            << resp[0];
        // Status 1: the last send ended rejected, and that rejection is the answer.
        EXPECT_EQ(staging(numero).status, 1);
        ++numero;
    }
}

// The correction-letter table of an older database gets its blob column for the new value, with the
// values it holds copied into it, once: the marker row makes later letters skip the step.
TEST_F(DbLer_File_Nota, CorrectionLetterColumnStepRunsOnce) {
    {
        auto erp = m_inst->conectaErp(m_inst->arquivoNFE());
        fb::Transaction ddl(erp);
        // Dropping the column makes the database look like an older one; the DDL is committed in
        // its own transaction before the data changes.
        ddl.execute("ALTER TABLE notas_CCE DROP vlr_new_memo");
        ddl.commit();
        fb::Transaction tx(erp);
        // Without the marker row the next testa_add_campo_carta call takes the step again.
        tx.execute("DELETE FROM config_geral WHERE campo_ref = 'NOTAS_CCE_AT_01'");
        tx.execute("INSERT INTO notas_CCE (id_nota, n_item, valornovo) VALUES (1, 1, 'RUA NOVA, 10')");
        tx.execute("INSERT INTO notas_CCE (id_nota, n_item, valornovo) VALUES (1, 2, 'CFOP 5102')");
        tx.commit();
    }
    const auto memos = [this] {
        auto erp = m_inst->conectaErp(m_inst->arquivoNFE());
        fb::Transaction tx(erp);
        std::vector<std::string> r;
        for (const auto& row : tx.query("SELECT vlr_new_memo FROM notas_CCE ORDER BY n_item"))
            r.push_back(row.at(0).asText());
        tx.commit();
        return r;
    };
    // The step adds vlr_new_memo and copies each letter's valornovo into it.
    m_files->testa_add_campo_carta();
    EXPECT_EQ(memos(), (std::vector<std::string>{"RUA NOVA, 10", "CFOP 5102"}));
    // The marker is kept under CNPJ "000000" in the BANCO_DE_DADOS section.
    EXPECT_EQ(m_nfe->Busca_Valor_Referencia_Sessao("000000", "BANCO_DE_DADOS", "NOTAS_CCE_AT_01", "CAMPO_VALOR"),
              "SIM");

    // A letter stored since then keeps its own full value.
    m_nfe->UPDATEFILE("notas_CCE", data::Atribuicoes::Valor("vlr_new_memo", "RUA NOVA, 10 - FUNDOS"),
                      Condicao::Igual("n_item", 1));
    ASSERT_TRUE(m_nfe->dtmNFECommit());
    // The marker makes this run skip the copy, so the longer memo value is kept.
    m_files->testa_add_campo_carta();
    EXPECT_EQ(memos(), (std::vector<std::string>{"RUA NOVA, 10 - FUNDOS", "CFOP 5102"}));
}

} // namespace
