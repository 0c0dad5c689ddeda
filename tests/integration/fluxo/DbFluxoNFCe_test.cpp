// NFC-e end to end in the NFC-e role: a consumer sale of Rio Grande do Sul queued by the ERP (model 65) or
// dropped as an "Nfce" request file, issued against the SEFAZ simulator over mutual TLS, answered with the
// consultation text; with the simulator away the sale is issued off line at once and transmitted, once,
// when the simulator is back.
#include <fstream>

#include "data/Condicao.h"
#include "data/TdtmNFE_grd.h"
#include "engine/TFrmNfe_Nfce_Motor40.h"
#include "exchange/TfrmFiles.h"
#include "fluxo/AmbienteFluxo.h"
#include "infra/fb/Transaction.h"
#include "nfe/AssinadorNFe.h"
#include "nfe/NotaArmazenada.h"
#include "nfe/QrCodeNFCe.h"
#include "nfe/ValidadorNFe.h"
#include "PedidoNFCe.h"
#include "shell/TfrmPrincipal.h"

namespace kestrova::teste {

namespace fs = std::filesystem;

namespace {

// The answer's lines by key.
std::map<std::string, std::string> campos(const std::string& resposta) {
    std::map<std::string, std::string> r;
    std::size_t i = 0;
    while (i < resposta.size()) {
        auto f = resposta.find("\r\n", i);
        const std::string linha = resposta.substr(i, f == std::string::npos ? std::string::npos : f - i);
        const auto igual = linha.find('=');
        if (igual != std::string::npos) r[linha.substr(0, igual)] = linha.substr(igual + 1);
        if (f == std::string::npos) break;
        i = f + 2;
    }
    return r;
}

} // namespace

class DbFluxoNFCe : public AmbienteFluxo {
protected:
    void SetUp() override {
        AmbienteFluxo::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        configura("RS", 3);
    }

    // The company's state and QR code layout, and the whole application in the NFC-e role.
    void configura(const std::string& uf, int versaoQr) {
        app.reset();
        app = std::make_unique<Aplicacao>(m_inst->log(), m_inst->inst(), Papel::Nfce);
        auto& nfe = app->nfe();
        ASSERT_TRUE(nfe.dtmConectBanco(true));
        nfe.CnpjCorrente = kCnpjFluxo;
        app->motor().Ini_WriteString("WebService", "UF", uf);
        app->motor().Ini_WriteInteger("Geral", "VersaoQRCode", versaoQr);
        app->motor().Ini_WriteString("Geral", "IdToken", "000001");
        app->motor().Ini_WriteSecret("Geral", "Token", "CSC-DE-TESTE-0123456789");
        ASSERT_TRUE(nfe.dtmNFECommit());
        app->motor().BaseWebServices = m_sim ? m_sim->base() : "https://127.0.0.1:9";
        app->principal().IntervaloContingencia = std::chrono::milliseconds(0);
    }

    void enfileiraNFCe(int idTimer, long long nNota, const std::string& texto) {
        fb::Transaction tx(conexaoErp());
        tx.execute("INSERT INTO notas_txt (cnpj, idTimer, status, nNota, nSerie, nModelo, txt_nota) "
                   "VALUES (?, ?, 0, ?, 1, 65, ?)",
                   {kCnpjFluxo, idTimer, nNota, texto});
        tx.commit();
    }

    fs::path deixaNFCe(long long nNota, const std::string& texto) {
        char nome[64];
        std::snprintf(nome, sizeof nome, "Nfce%03d%09lld#", 1, nNota);
        fs::create_directories(m_com / "-fil");
        const fs::path p = m_com / "-fil" / (nome + kCnpjFluxo + ".txt");
        std::ofstream(p, std::ios::binary) << texto;
        return p;
    }

    // Every unread answer row of the NFC-e (model 65).
    std::vector<std::string> respostasNFCe(long long nNota) {
        std::vector<std::string> r;
        auto& db = app->nfe();
        if (db.SelectFile(
                "3", "notas_txt_ret",
                data::Condicao("CNPJ = ? and nNota = ? and nSerie = ? and nModelo = ? and status = ?",
                               {kCnpjFluxo, nNota, 1, 65, 0})))
            for (auto* q = db.Slot("3"); !q->Fim(); q->Proximo())
                r.push_back(q->Texto("TXT_nota"));
        return r;
    }

    std::string colunaNota(long long nNota, const std::string& coluna) {
        auto& db = app->nfe();
        if (!db.SelectFile("3", "notas",
                           data::Condicao("CNPJ = ? and nNota = ? and mod = ?", {kCnpjFluxo, nNota, "65"})))
            return "<sem linha>";
        return db.Slot("3")->Nulo(coluna) ? std::string() : db.Slot("3")->Texto(coluna);
    }

    // Files of the NFC-E tree whose name ends with this.
    std::vector<fs::path> arquivosNFCe(const std::string& fim) const {
        std::vector<fs::path> r;
        for (const auto& e : fs::recursive_directory_iterator(m_inst->inst().home / "NFC-E")) {
            const std::string nome = e.path().filename().string();
            if (nome.size() >= fim.size() && nome.compare(nome.size() - fim.size(), fim.size(), fim) == 0)
                r.push_back(e.path());
        }
        return r;
    }

    // The authorized file of the key: schema-valid, signature verified; its XML.
    std::string confereArquivo(const std::string& chave, bool comProtocolo) {
        const auto achados = arquivosNFCe(chave + "-procNfe.xml");
        if (achados.size() != 1u) {
            ADD_FAILURE() << vistos();
            return {};
        }
        const auto nota = nfe::carregarNotaArquivo(achados.front());
        EXPECT_EQ(nota.mod, 65);
        EXPECT_EQ(nota.temProtocolo && !nota.nProt.empty(), comProtocolo);
        EXPECT_TRUE(nfe::verificarAssinatura(nota.xmlNFe).valid);
        nfe::ValidadorNFe validador(m_inst->inst().home / "Schemas40");
        const auto v = validador.validarNFe(nota.xmlNFe);
        EXPECT_TRUE(v.valido) << v.mensagem();
        return nota.xmlNFe;
    }
};

TEST_F(DbFluxoNFCe, SalesThroughTheQueueAreAuthorizedWithTheConsultationText) {
    struct Caso {
        const char* nome;
        long long numero;
        std::string pagamentos, consumidor;
        std::string noXml; // a piece the authorized XML carries
    };
    const Caso casos[] = {
        {"dinheiro com CPF", 501, dup("PGT-NFCE-DINHEIRO", "20.00"), kComCpf, "<CPF>12345678909</CPF>"},
        // The processor and the authorization come in [fat]; the brand is the payment's position.
        {"cartão com credenciadora e bandeira", 502,
         "[fat]\nnfat=01.027.058/0001-91\nvliq=123456\n" + dup("PGT-NFCE-CREDITO", "20.00"), kComCpf,
         "<card><tpIntegra>1</tpIntegra><CNPJ>01027058000191</CNPJ><tBand>01</tBand><cAut>123456</cAut></"
         "card>"},
        {"troco, sem consumidor", 503, dup("PGT-NFCE-DINHEIRO", "25.00") + dup("TROCO", "5.00"), "",
         "<vTroco>5.00</vTroco>"},
        {"combustível na bomba",
         504,
         {},
         {},
         "<comb><cProdANP>320102001</cProdANP><descANP>GASOLINA C "
         "COMUM</descANP><UFCons>RS</UFCons><encerrante>"
         "<nBico>3</nBico><nBomba>2</nBomba><nTanque>1</nTanque><vEncIni>1000.500</"
         "vEncIni><vEncFin>1002.500</vEncFin>"
         "</encerrante></comb>"},
    };
    int idTimer = 10;
    for (const auto& c : casos)
        if (c.numero != 504)
            enfileiraNFCe(++idTimer, c.numero, pedidoNFCe(c.numero, c.pagamentos, c.consumidor));
    // Fuel at the pump: CFOP 5656 with the item's [comb] lines gives the fuel group and the meter readings.
    std::string combustivel = pedidoNFCe(504, dup("PGT-NFCE-DINHEIRO", "20.00"), kComCpf);
    for (const auto& [de, para] : std::vector<std::pair<std::string, std::string>>{
             {"xprod=PAO FRANCES KG\nncm=19059090\ncfop=5102\nucom=KG",
              "xprod=GASOLINA COMUM\nncm=27101259\ncfop=5656\nucom=L"},
             {"utrib=KG", "utrib=L"},
             {"indtot=1\n",
              "indtot=1\n[comb]\ncprodanp=320102001\ndescanp=GASOLINA C COMUM\nufcons=RS\nnbomba=2\n"
              "nbico=3\nntanque=1\nvencini=1000.500\nvencfin=1002.500\n"}}) {
        const auto p = combustivel.find(de);
        ASSERT_NE(p, std::string::npos) << de;
        combustivel.replace(p, de.size(), para);
    }
    enfileiraNFCe(++idTimer, 504, combustivel);
    ciclo();
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        const auto r = respostasNFCe(c.numero);
        ASSERT_EQ(r.size(), 1u) << vistos();
        const auto f = campos(r.front());
        EXPECT_EQ(f.at("Resultado"), "100") << r.front();
        const std::string chave = f.at("ChaveNFE");
        ASSERT_EQ(chave.size(), 44u);
        EXPECT_EQ(chave.substr(20, 2), "65");
        EXPECT_FALSE(f.at("nProtocolo").empty());
        const std::string memo = f.at("Memo");
        EXPECT_EQ(memo.rfind("LINHA_URL_PESQUISA:", 0), 0u) << memo;
        EXPECT_NE(memo.find("^URL_ESTADO:"), std::string::npos) << memo;
        EXPECT_NE(memo.find("^DHRECEBIMENTO:"), std::string::npos) << memo;
        EXPECT_NE(memo.find("^CONTINGENCIA:NAO"), std::string::npos) << memo;
        const std::string qr = entre(memo, "LINHA_URL_PESQUISA:", "^");
        const auto lido = nfe::LerQrCode(qr);
        ASSERT_TRUE(lido.has_value()) << qr;
        EXPECT_EQ(lido->chave, chave);
        EXPECT_EQ(lido->versao, 3);
        EXPECT_FALSE(lido->offline);
        EXPECT_EQ(colunaNota(c.numero, "status"), "2");
        EXPECT_EQ(colunaNota(c.numero, "em_contigencia"), "F");
        std::string gravado = colunaNota(c.numero, "memo_nfe");
        for (auto& ch : gravado)
            if (ch == '\r') ch = '^';
        EXPECT_EQ(gravado, memo);
        EXPECT_NE(confereArquivo(chave, true).find(c.noXml), std::string::npos) << c.noXml;
    }
}

TEST_F(DbFluxoNFCe, RequestFileWithQrVersion2IsAnsweredAsAFile) {
    configura("RS", 2);
    // SEFAZ knows the company's CSC and checks the QR code's hash with it.
    m_sim->csc(kCnpjFluxo + "=1:CSC-DE-TESTE-0123456789");
    deixaNFCe(601, pedidoNFCe(601, dup("PGT-NFCE-DEBITO", "20.00"), kComCpf));
    ciclo();
    char nome[64];
    std::snprintf(nome, sizeof nome, "resp-nota%03d%09lld#", 1, 601LL);
    const fs::path resposta = m_com / "-Resp" / (nome + kCnpjFluxo + ".txt");
    ASSERT_TRUE(fs::exists(resposta)) << vistos();
    const auto f = campos(le(resposta));
    EXPECT_EQ(f.at("Resultado"), "100");
    const auto lido = nfe::LerQrCode(entre(f.at("Memo"), "LINHA_URL_PESQUISA:", "^"));
    ASSERT_TRUE(lido.has_value()) << f.at("Memo");
    EXPECT_EQ(lido->versao, 2);
    EXPECT_EQ(lido->idCsc, "1");
    EXPECT_EQ(arquivosNFCe("Nfce001000000601#" + kCnpjFluxo + ".txt").size(), 1u) << vistos(); // archived

    // Its DANFE asked for as the ERP asks for an invoice's, by number and key: the note is found by the
    // key's model and drawn as the consumer receipt.
    app->files().StringPapel = "";
    std::ofstream(m_com / "-fil" / ("Danfe001000000601#" + kCnpjFluxo + ".txt"), std::ios::binary)
        << "chavenfe=" << lido->chave << "\r\n";
    ciclo();
    std::snprintf(nome, sizeof nome, "resp-danfe%03d%09lld#", 1, 601LL);
    const fs::path respostaDanfe = m_com / "-Resp" / (nome + kCnpjFluxo + ".txt");
    ASSERT_TRUE(fs::exists(respostaDanfe)) << vistos();
    EXPECT_EQ(campos(le(respostaDanfe)).at("Resultado"), "4012") << le(respostaDanfe);
    const auto pdfs = arquivosNFCe(lido->chave + "-nfe.pdf");
    ASSERT_EQ(pdfs.size(), 1u) << vistos();
    EXPECT_EQ(le(pdfs[0]).rfind("%PDF", 0), 0u);
    app->files().StringPapel = "Nfce";

    // A CSC that is not the one SEFAZ holds (production's typed in homologation): the hash differs, and the
    // ERP gets SEFAZ's rejection with its reason, the note not authorized.
    app->motor().Ini_WriteSecret("Geral", "Token", "CSC-DE-PRODUCAO-9999999999");
    ASSERT_TRUE(app->nfe().dtmNFECommit());
    deixaNFCe(602, pedidoNFCe(602, dup("PGT-NFCE-DINHEIRO", "20.00"), kComCpf));
    ciclo();
    std::snprintf(nome, sizeof nome, "resp-nota%03d%09lld#", 1, 602LL);
    const fs::path recusa = m_com / "-Resp" / (nome + kCnpjFluxo + ".txt");
    ASSERT_TRUE(fs::exists(recusa)) << vistos();
    const auto r = campos(le(recusa));
    EXPECT_EQ(r.at("Resultado"), "464");
    EXPECT_NE(r.at("Mensagem").find("Hash"), std::string::npos) << r.at("Mensagem");
    EXPECT_EQ(r.at("Mensagem").find("CSC-DE"), std::string::npos) << r.at("Mensagem");
}

TEST_F(DbFluxoNFCe, SefazAwayIssuesOffLineAndTransmitsOnceWhenBack) {
    const int porta = m_sim->porta();
    m_sim.reset(); // SEFAZ cannot be reached
    app->motor().BaseWebServices = "https://127.0.0.1:" + std::to_string(porta);
    enfileiraNFCe(1, 701, pedidoNFCe(701, dup("PGT-NFCE-DINHEIRO", "20.00"), kComCpf));
    enfileiraNFCe(2, 702, pedidoNFCe(702, dup("PGT-NFCE-DINHEIRO", "20.00"), ""));
    ciclo();
    std::map<long long, std::string> chaves;
    for (long long numero : {701LL, 702LL}) {
        SCOPED_TRACE(numero);
        const auto r = respostasNFCe(numero);
        ASSERT_EQ(r.size(), 1u) << vistos();
        const auto f = campos(r.front());
        EXPECT_EQ(f.at("Resultado"), "100");
        EXPECT_EQ(f.at("Mensagem"), "Emitida em contigencia Off Line");
        EXPECT_NE(f.at("Memo").find("^CONTINGENCIA:SIM"), std::string::npos) << f.at("Memo");
        const auto lido = nfe::LerQrCode(entre(f.at("Memo"), "LINHA_URL_PESQUISA:", "^"));
        ASSERT_TRUE(lido.has_value());
        EXPECT_TRUE(lido->offline);
        chaves[numero] = f.at("ChaveNFE");
        EXPECT_EQ(chaves[numero].substr(34, 1), "9"); // tpEmis in the key
        EXPECT_EQ(colunaNota(numero, "em_contigencia"), "T");
        confereArquivo(chaves[numero], false);
    }
    EXPECT_EQ(app->nfe().Busca_Valor_Referencia(kCnpjFluxo, "tem_NFCE_emit_cont"), "SIM");

    // Still away: nothing changes, nothing is answered again.
    ciclo();
    EXPECT_EQ(colunaNota(701, "em_contigencia"), "T");

    // Back: each note goes out once and gets its second answer.
    m_sim = std::make_unique<Simulador>();
    app->motor().BaseWebServices = m_sim->base();
    ciclo();
    for (long long numero : {701LL, 702LL}) {
        SCOPED_TRACE(numero);
        const auto r = respostasNFCe(numero);
        ASSERT_EQ(r.size(), 1u) << vistos();
        const auto f = campos(r.front());
        EXPECT_EQ(f.at("Resultado"), "100") << r.front();
        EXPECT_EQ(f.at("ChaveNFE"), chaves[numero]);
        EXPECT_FALSE(f.at("nProtocolo").empty());
        EXPECT_NE(f.at("Memo").find("^CONTINGENCIA:SIM"), std::string::npos);
        EXPECT_EQ(colunaNota(numero, "em_contigencia"), "F");
        EXPECT_EQ(colunaNota(numero, "status"), "2");
        confereArquivo(chaves[numero], true);
    }
    // A later tick has nothing left to send.
    const std::string antes = m_sim->estado();
    ciclo();
    EXPECT_EQ(m_sim->estado(), antes);
}

// A sale through the queue and another as a request file, taken in the same tick: each is answered the way it
// came, the queue's in NOTAS_TXT_RET and the file's as a response file; and so are their later answers.
TEST_F(DbFluxoNFCe, QueueAndFileInOneTickAreEachAnsweredTheWayTheyCame) {
    enfileiraNFCe(1, 611, pedidoNFCe(611, dup("PGT-NFCE-DINHEIRO", "20.00"), kComCpf));
    deixaNFCe(612, pedidoNFCe(612, dup("PGT-NFCE-DINHEIRO", "20.00"), kComCpf));
    ciclo();
    ASSERT_EQ(respostasNFCe(611).size(), 1u) << vistos();
    EXPECT_EQ(campos(respostasNFCe(611).front()).at("Resultado"), "100");
    EXPECT_TRUE(respostasNFCe(612).empty()) << respostasNFCe(612).front();
    char nome[64];
    std::snprintf(nome, sizeof nome, "resp-nota%03d%09lld#", 1, 612LL);
    const fs::path resposta = m_com / "-Resp" / (nome + kCnpjFluxo + ".txt");
    ASSERT_TRUE(fs::exists(resposta)) << vistos();
    EXPECT_EQ(campos(le(resposta)).at("Resultado"), "100");
}

// The emission time is SEFAZ's: the receipt time of the status answer just before the build (here 14:02:11 of
// yesterday at SEFAZ's -02:00) is the note's dhEmi, whatever date and time the ERP wrote.
TEST_F(DbFluxoNFCe, EmissionTimeIsTheStatusReceiptTimeWhateverTheRequestSays) {
    const std::string ontem = [] {
        const auto d = std::chrono::year_month_day(
            std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now()) - std::chrono::days(1));
        char t[16];
        std::snprintf(t, sizeof t, "%04d-%02u-%02u", int(d.year()), unsigned(d.month()), unsigned(d.day()));
        return std::string(t);
    }();
    const std::string recebimento = ontem + "T14:02:11-02:00";
    m_sim->relogio(recebimento);
    std::string texto = pedidoNFCe(801, dup("PGT-NFCE-DINHEIRO", "20.00"), kComCpf);
    const auto demi = texto.find("\ndemi=");
    ASSERT_NE(demi, std::string::npos);
    texto.insert(demi, "\ndhemi=" + texto.substr(demi + 6, 10) + "T09:30:45-03:00");
    enfileiraNFCe(1, 801, texto);
    ciclo();
    const auto r = respostasNFCe(801);
    ASSERT_EQ(r.size(), 1u) << vistos();
    const auto f = campos(r.front());
    ASSERT_EQ(f.at("Resultado"), "100") << r.front();
    const std::string xml = confereArquivo(f.at("ChaveNFE"), true);
    EXPECT_EQ(entre(xml, "<dhEmi>", "</dhEmi>"), recebimento);
}

// A send that reached SEFAZ but whose answer never came (the client gave up waiting), with SEFAZ then
// unreachable for the query by key: the ERP is told the note is pending, never that it was refused and
// never issued off line under a second key; the next tick asks SEFAZ and answers the authorization.
TEST_F(DbFluxoNFCe, SendTimedOutAndQueryUnreachableIsPendingAndSettledByTheNextTick) {
    m_sim->falha("servico=NfeAutorizacao;acao=tempo;processar=sim;atraso_ms=6000;vezes=1");
    m_sim->falha("servico=NfeConsultaProtocolo;acao=reset");
    enfileiraNFCe(1, 901, pedidoNFCe(901, dup("PGT-NFCE-DINHEIRO", "20.00"), kComCpf));
    ciclo();
    const auto pendente = respostasNFCe(901);
    ASSERT_EQ(pendente.size(), 1u) << vistos();
    const auto p = campos(pendente.front());
    EXPECT_EQ(p.at("Resultado"), "0") << pendente.front();
    EXPECT_NE(p.at("Mensagem").find("pendente"), std::string::npos) << p.at("Mensagem");
    const std::string chave = p.at("ChaveNFE");
    ASSERT_EQ(chave.size(), 44u) << pendente.front();
    EXPECT_EQ(chave.substr(34, 1), "1"); // issued on line
    EXPECT_EQ(colunaNota(901, "em_contigencia"), "E");
    EXPECT_EQ(app->nfe().Busca_Valor_Referencia(kCnpjFluxo, "tem_NFCE_emit_cont"), "");
    // The ERP has read the pending answer.
    {
        fb::Transaction tx(conexaoErp());
        tx.execute("UPDATE notas_txt_ret SET status = 1 WHERE nNota = 901");
        tx.commit();
    }

    m_sim->limparFalhas();
    ciclo();
    const auto r = respostasNFCe(901);
    ASSERT_EQ(r.size(), 1u) << vistos();
    const auto f = campos(r.front());
    EXPECT_EQ(f.at("Resultado"), "100") << r.front();
    EXPECT_EQ(f.at("ChaveNFE"), chave);
    EXPECT_FALSE(f.at("nProtocolo").empty());
    EXPECT_NE(f.at("Memo").find("^CONTINGENCIA:NAO"), std::string::npos) << f.at("Memo");
    EXPECT_EQ(colunaNota(901, "em_contigencia"), "F");
    EXPECT_EQ(colunaNota(901, "status"), "2");
    confereArquivo(chave, true);
    // SEFAZ holds the number once, under that key.
    const std::string estado = m_sim->estado();
    EXPECT_NE(estado.find("nota " + chave + " cStat=100"), std::string::npos) << estado;
    std::size_t chavesDoNumero = 0; // keys up to the number are the same whatever the emission form
    for (auto i = estado.find("nota " + chave.substr(0, 34)); i != std::string::npos;
         i = estado.find("nota " + chave.substr(0, 34), i + 1))
        ++chavesDoNumero;
    EXPECT_EQ(chavesDoNumero, 1u) << estado;
}

} // namespace kestrova::teste
