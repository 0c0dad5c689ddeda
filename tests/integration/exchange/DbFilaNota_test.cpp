// The invoice reader in the polling cycle: an ERP connection queues a request in Notas_txt, one tick
// of the cycle stages and answers it, and the ERP finds the answer row in NOTAS_TXT_RET. The fiscal
// engine is a stand-in that authorizes every note.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>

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

} // namespace
