// The invoice reader in the polling cycle: an ERP connection queues a request in Notas_txt, one tick
// of the cycle stages and answers it, and the ERP finds the answer row in NOTAS_TXT_RET. The fiscal
// engine is a stand-in that authorizes every note.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <memory>

#include "data/ApoioBanco.h"
#include "data/InstalacaoTeste.h"
#include "data/Instalacao.h"
#include "data/TdtmNFE_grd.h"
#include "exchange/TfrmFiles.h"
#include "infra/fb/Transaction.h"
#include "shell/Aplicacao.h"
#include "shell/TfrmPrincipal.h"

using namespace kestrova;
namespace fs = std::filesystem;

namespace {

const std::string kCnpj = "11222333000181";
const std::string kChave = "35240311222333000181550010000001231000123458";

TEST(DbFilaNota, QueuedRequestIsAnsweredInOneTick) {
    std::string why;
    auto t = test::fbTarget(why);
    if (!t) GTEST_SKIP() << why;
    test::InstalacaoTeste inst(*t);
    inst.inst().settings.set("Tempos", "PausaAposCopia", "0");
    const fs::path com = inst.pasta().path() / "erp";
    fs::create_directories(com);
    {
        TdtmGerencia gerencia(inst.log(), inst.inst());
        TdtmNFE_grd nfe(inst.log(), inst.inst(), gerencia);
        ASSERT_TRUE(nfe.dtmConectBanco(true));
        data::AdicionaEmpresa(nfe, {"11.222.333/0001-81", "Padaria Kestrova", com.string(), false});
        ASSERT_TRUE(nfe.dtmNFECommit());
    }
    Aplicacao app(inst.log(), inst.inst(), Papel::Nota);
    auto& files = app.files();
    files.nota.dtmNFE = &app.nfe();
    std::vector<std::string> comandos;
    files.nota.motor.GerarEAssinar = [&](const std::string&, long long, int, int) {
        comandos.push_back("GERAR_ASSINAR");
        return ResultadoDoTexto("OK^" + kChave, ResultadoNota::Etapa::Geracao);
    };
    files.nota.motor.Enviar = [&](const std::string&, int) {
        comandos.push_back("ENVIAR");
        return ResultadoDoTexto("OK^100^Autorizado o uso da NF-e^351000000012345^" + kChave + "^4711^135240000001234^",
                                ResultadoNota::Etapa::Envio);
    };
    files.Registrar_Ler_File_Nota();

    std::ifstream in(fs::path(KESTROVA_TEST_DATA) / "requests" / "nfe_venda_icms00.txt", std::ios::binary);
    const std::string texto((std::istreambuf_iterator<char>(in)), {});
    fb::Connection erp = inst.conectaErp(inst.arquivoNFE());
    {
        fb::Transaction tx(erp);
        tx.execute("INSERT INTO notas_txt (cnpj, idTimer, status, nNota, nSerie, nModelo, txt_nota) "
                   "VALUES (?, ?, ?, ?, ?, ?, ?)",
                   {kCnpj, 1, 0, 123, 1, 55, texto});
        tx.commit();
    }

    app.principal().TimerLerFileTimer(); // connects and prepares the companies
    app.principal().TimerLerFileTimer();
    EXPECT_EQ(comandos, (std::vector<std::string>{"GERAR_ASSINAR", "ENVIAR"}));

    fb::Transaction tx(erp);
    const auto respostas = tx.query(
        "SELECT txt_nota, nNota, nSerie, nModelo FROM notas_txt_ret WHERE cnpj = ? AND status = 0", {kCnpj});
    ASSERT_EQ(respostas.size(), 1u);
    EXPECT_EQ(respostas[0].at(0).asText(), "Resultado=100\r\nMensagem=Autorizado o uso da NF-e\r\n"
                                           "Recibo=351000000012345\r\nChaveNFE=" +
                                               kChave +
                                               "\r\nNumeroLote=4711\r\nnProtocolo=135240000001234\r\nMemo=");
    EXPECT_EQ(respostas[0].at(1).asInt(), 123);
    EXPECT_EQ(respostas[0].at(3).asInt(), 55);
    const auto fila = tx.query("SELECT status FROM notas_txt WHERE cnpj = ?", {kCnpj});
    ASSERT_EQ(fila.size(), 1u);
    EXPECT_GE(fila[0].at(0).asInt(), 1); // taken
    tx.commit();
}


// One queue request is one transaction of the issuer: the staging, the build and the answer row with the
// queue row's mark commit together. The key is committed on its own before the note leaves for SEFAZ (a
// stop after it makes the next reading ask SEFAZ for that key). A failure undoes the request's changes and
// the error answer is still committed, with the staging row it answers for.
struct CasoTransacao {
    const char* nome;
    bool textoValido;
    const char* geracao; // "ok", "falha" (the engine's error) or "recusa" (refused by the build)
    bool envioFalha;
    std::uint64_t commits, rollbacks;
    const char* resultado; // start of the answer row
    long long statusNota;
    bool comChave;
    bool comItens; // the staged items are there
};

class DbFilaNotaTransacao : public ::testing::TestWithParam<CasoTransacao> {};

TEST_P(DbFilaNotaTransacao, OneQueueRequestCommitsTheCountedTimes) {
    const CasoTransacao& c = GetParam();
    std::string why;
    auto t = test::fbTarget(why);
    if (!t) GTEST_SKIP() << why;
    test::InstalacaoTeste inst(*t);
    inst.inst().settings.set("Tempos", "PausaAposCopia", "0");
    const fs::path com = inst.pasta().path() / "erp";
    fs::create_directories(com);
    {
        TdtmGerencia gerencia(inst.log(), inst.inst());
        TdtmNFE_grd nfe(inst.log(), inst.inst(), gerencia);
        ASSERT_TRUE(nfe.dtmConectBanco(true));
        data::AdicionaEmpresa(nfe, {"11.222.333/0001-81", "Padaria Kestrova", com.string(), false});
        ASSERT_TRUE(nfe.dtmNFECommit());
    }
    Aplicacao app(inst.log(), inst.inst(), Papel::Nota);
    auto& files = app.files();
    files.nota.dtmNFE = &app.nfe();
    files.nota.motor.GerarEAssinar = [&](const std::string&, long long, int, int) {
        if (std::string(c.geracao) == "falha") {
            ResultadoNota r;
            r.falha = "falha simulada na geração";
            return r;
        }
        if (std::string(c.geracao) == "recusa")
            return ResultadoDoTexto("NAO_OK^Rejeicao: Erro na assinatura do arquivo XML^",
                                    ResultadoNota::Etapa::Geracao);
        return ResultadoDoTexto("OK^" + kChave, ResultadoNota::Etapa::Geracao);
    };
    files.nota.motor.Enviar = [&](const std::string&, int) {
        if (c.envioFalha) {
            ResultadoNota r;
            r.falha = "falha de comunicação simulada";
            return r;
        }
        return ResultadoDoTexto("OK^100^Autorizado o uso da NF-e^351000000012345^" + kChave + "^4711^135240000001234^",
                                ResultadoNota::Etapa::Envio);
    };
    files.Registrar_Ler_File_Nota();

    std::string texto = "[ide]\r\nnnf=123\r\n"; // no date of issue: refused by the reader
    if (c.textoValido) {
        std::ifstream in(fs::path(KESTROVA_TEST_DATA) / "requests" / "nfe_venda_icms00.txt", std::ios::binary);
        texto.assign(std::istreambuf_iterator<char>(in), {});
    }
    fb::Connection erp = inst.conectaErp(inst.arquivoNFE());
    app.principal().TimerLerFileTimer(); // connects and prepares the companies
    {
        fb::Transaction tx(erp);
        tx.execute("INSERT INTO notas_txt (cnpj, idTimer, status, nNota, nSerie, nModelo, txt_nota) "
                   "VALUES (?, ?, ?, ?, ?, ?, ?)",
                   {kCnpj, 1, 0, 123, 1, 55, texto});
        tx.commit();
    }

    const auto antes = data::TransacoesDoProcesso();
    app.principal().TimerLerFileTimer();
    const auto depois = data::TransacoesDoProcesso();
    EXPECT_EQ(depois.commits - antes.commits, c.commits);
    EXPECT_EQ(depois.rollbacks - antes.rollbacks, c.rollbacks);

    // What the ERP sees: one answer row, the queue row taken (and aged by the batch's end), the staging
    // row of the invoice.
    fb::Transaction tx(erp);
    const auto respostas = tx.query("SELECT txt_nota FROM notas_txt_ret WHERE cnpj = ? AND nNota = ?", {kCnpj, 123});
    ASSERT_EQ(respostas.size(), 1u);
    EXPECT_EQ(respostas[0].at(0).asText().rfind(c.resultado, 0), 0u) << respostas[0].at(0).asText();
    const auto fila = tx.query("SELECT status FROM notas_txt WHERE cnpj = ?", {kCnpj});
    ASSERT_EQ(fila.size(), 1u);
    EXPECT_EQ(fila[0].at(0).asInt(), 2);
    const auto notas = tx.query("SELECT id_Nota, status, chaveNFE, Mensagem_nota FROM notas WHERE cnpj = ? AND nNota = ?",
                                {kCnpj, 123});
    ASSERT_EQ(notas.size(), 1u);
    EXPECT_EQ(notas[0].at(1).asInt(), c.statusNota);
    EXPECT_EQ(notas[0].at(2).isNull() ? std::string() : notas[0].at(2).asText(), c.comChave ? kChave : "");
    EXPECT_FALSE(notas[0].at(3).isNull());
    const auto itens = tx.queryOne("SELECT COUNT(*) FROM notas_item WHERE id_Nota = ?", {notas[0].at(0).asInt()});
    EXPECT_EQ(itens.at(0).asInt() > 0, c.comItens);
    tx.commit();
}

INSTANTIATE_TEST_SUITE_P(
    Casos, DbFilaNotaTransacao,
    ::testing::Values(
        // The key before the send, then the answer with the mark.
        CasoTransacao{"autorizada", true, "ok", false, 2, 0, "Resultado=100\r\n", 2, true, true},
        // Refused before anything was staged: the error answer and the mark alone.
        CasoTransacao{"texto_recusado", false, "ok", false, 1, 1, "Resultado=999\r\n", 0, false, false},
        // The engine failed: the staging is undone, the row comes back for the error answer.
        CasoTransacao{"falha_na_geracao", true, "falha", false, 1, 1, "Resultado=999\r\n", 0, false, false},
        // Refused by the build: nothing left the machine; staging and answer in one commit.
        CasoTransacao{"recusada_na_geracao", true, "recusa", false, 1, 0, "Resultado=999\r\n", 0, false, true},
        // The send failed after the key was committed: the key stays, so the next reading asks SEFAZ.
        CasoTransacao{"falha_no_envio", true, "ok", true, 2, 1, "Resultado=999\r\n", 1, true, true}),
    [](const ::testing::TestParamInfo<CasoTransacao>& i) { return std::string(i.param.nome); });

} // namespace
