// The cycle with several workers: companies are served side by side, so one company stuck on its SEFAZ
// does not hold up the others, each company's requests keep their order, and every request is answered
// once. The issuer runs in this process (the cycle fired by the test); SEFAZ is the simulator.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "data/TdtmNFE_grd.h"
#include "engine/TFrmNfe_Nfce_Motor40.h"
#include "fluxo/AmbienteServico.h"
#include "infra/fb/Transaction.h"
#include "shell/Aplicacao.h"
#include "shell/TfrmPrincipal.h"
#include "shell/TrabalhadoresCiclo.h"

using namespace kestrova;
using namespace kestrova::teste;

namespace {

class DbTrabalhadoresCiclo : public AmbienteFluxo {
protected:
    DbTrabalhadoresCiclo() {
        // The company's first authorization hangs well past the others' whole work; the engine gives up
        // after its own time-out, finds nothing at SEFAZ and sends again.
        m_argumentosSimulador = {"--falha",
                                 "servico=NfeAutorizacao;chave=" + kCnpjFluxo + ";acao=tempo;atraso_ms=600000;vezes=1"};
    }

    /// answers per invoice number (rows of NOTAS_TXT_RET), with the last one's text.
    std::map<long long, std::pair<int, std::string>> respostasErp() {
        std::map<long long, std::pair<int, std::string>> r;
        fb::Transaction tx(conexaoErp());
        for (const auto& linha : tx.query("SELECT nNota, TXT_nota FROM notas_txt_ret ORDER BY idTimer")) {
            auto& [n, texto] = r[linha.at(0).asInt()];
            ++n;
            texto = linha.at(1).asText();
        }
        tx.commit();
        return r;
    }
};

TEST_F(DbTrabalhadoresCiclo, OneCompanyStuckOnSefazDelaysNoOtherAndEveryRequestIsAnsweredOnce) {
    const auto filiais = adicionaFiliais(2);
    {
        // The stuck company waits 15 s for SEFAZ before giving up.
        auto& nfe = app->nfe();
        ASSERT_TRUE(nfe.dtmConectBanco(true));
        nfe.CnpjCorrente = m_cnpj;
        app->motor().Ini_WriteInteger("WebService", "TimeOut", 15000);
        ASSERT_TRUE(nfe.dtmNFECommit());
    }
    // The program restarted with four workers.
    const std::string base = app->motor().BaseWebServices;
    app.reset();
    m_inst->inst().settings.set("Ciclo", "Trabalhadores", "4");
    app = std::make_unique<Aplicacao>(m_inst->log(), m_inst->inst(), Papel::Nota);
    app->motor().BaseWebServices = base;
    auto& principal = app->principal();
    ASSERT_NE(principal.trabalhadores(), nullptr);

    const std::string texto = pedido("nfe_venda_icms00.txt");
    std::map<long long, std::string> empresaDaNota;
    {
        fb::Transaction tx(conexaoErp());
        int idTimer = 1;
        // Three invoices of the stuck company, three of each branch, in the order the ERP queued them.
        for (int j = 0; j < 3; ++j) {
            const long long numero = 100 + j;
            tx.execute("INSERT INTO notas_txt (cnpj, idTimer, status, nNota, nSerie, nModelo, txt_nota) "
                       "VALUES (?, ?, 0, ?, 1, 55, ?)",
                       {m_cnpj, idTimer++, numero, comNumero(texto, numero)});
            empresaDaNota[numero] = m_cnpj;
            for (std::size_t f = 0; f < filiais.size(); ++f) {
                const long long n = 200 + static_cast<long long>(f) * 10 + j;
                tx.execute("INSERT INTO notas_txt (cnpj, idTimer, status, nNota, nSerie, nModelo, txt_nota) "
                           "VALUES (?, ?, 0, ?, 1, 55, ?)",
                           {filiais[f], idTimer++, n, comEmitente(comNumero(texto, n), filiais[f])});
                empresaDaNota[n] = filiais[f];
            }
        }
        tx.commit();
    }

    // The ticks go on while the workers serve: the branches are all answered while the first company's
    // turn is still waiting on SEFAZ.
    const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    auto filiaisRespondidas = [&] {
        int n = 0;
        for (const auto& [numero, r] : respostasErp()) n += empresaDaNota[numero] != m_cnpj;
        return n;
    };
    while (filiaisRespondidas() < 6 && std::chrono::steady_clock::now() < limite) {
        principal.TimerLerFileTimer();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(filiaisRespondidas(), 6) << vistos();
    EXPECT_TRUE(principal.trabalhadores()->ocupada(m_cnpj)) << "the stuck company's turn ended before the others";
    for (const auto& [numero, r] : respostasErp()) EXPECT_NE(empresaDaNota[numero], m_cnpj) << numero;

    // Then the stuck company is answered too, in its queue's order, each request once.
    while (respostasErp().size() < empresaDaNota.size() && std::chrono::steady_clock::now() < limite) {
        principal.TimerLerFileTimer();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    principal.AguardaTrabalhadores();
    const auto respostas = respostasErp();
    ASSERT_EQ(respostas.size(), empresaDaNota.size()) << vistos();
    for (const auto& [numero, r] : respostas) {
        EXPECT_EQ(r.first, 1) << "invoice " << numero << " answered " << r.first << " times";
        EXPECT_EQ(valor(r.second, "Resultado"), "100") << numero << ": " << r.second;
    }
    // SEFAZ numbers its protocols as it authorizes: the company's invoices reached it in the queue's order.
    const auto protocolo = [&](long long numero) { return std::stoll(valor(respostas.at(numero).second, "nProtocolo")); };
    EXPECT_LT(protocolo(100), protocolo(101));
    EXPECT_LT(protocolo(101), protocolo(102));
}

} // namespace
