// A long run of the real service, as an afternoon at a shop would give it: invoices queued at random
// intervals (with idle pauses long enough for SEFAZ to close the connection), some asked for twice,
// some dropped as files, SEFAZ misbehaving at random (time-outs, HTTP 500, resets, cut answers, 656,
// delays), and the Firebird server killed and started again twice. At the end every request has its one
// answer, and each answer agrees with what SEFAZ holds and with the stored XML.
//
// Runs only when asked (it takes as long as the pauses add up to), against the Firebird server that
// scripts/firebird-server.sh started:
//   KESTROVA_SOAK=1 KESTROVA_FB_MODE=server ... integration_tests --gtest_filter='DbSoak.*'
// KESTROVA_SOAK_NOTAS (default 200) and KESTROVA_SOAK_PAUSA_S (longest pause, default 30) size it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "fluxo/AmbienteServico.h"
#include "infra/fb/Transaction.h"
#include "nfe/NotaArmazenada.h"

using namespace kestrova;
using namespace kestrova::teste;
namespace fs = std::filesystem;

namespace {

int ambienteInteiro(const char* nome, int padrao) {
    const char* v = std::getenv(nome);
    return v && *v ? std::atoi(v) : padrao;
}

class DbSoak : public AmbienteServico {
protected:
    void SetUp() override {
        if (!std::getenv("KESTROVA_SOAK")) GTEST_SKIP() << "soak: set KESTROVA_SOAK=1 to run it";
        AmbienteServico::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        if (!m_inst->target().server) GTEST_SKIP() << "soak: needs the Firebird server (it kills it)";
        fb::Transaction tx(conexaoErp());
        tx.execute("CREATE TABLE teste_respostas (nnota INTEGER, txt BLOB SUB_TYPE TEXT, "
                   "quando TIMESTAMP DEFAULT CURRENT_TIMESTAMP)");
        tx.commit();
        fb::Transaction t2(conexaoErp());
        t2.execute("CREATE TRIGGER teste_respostas_ai FOR notas_txt_ret AFTER INSERT AS BEGIN "
                   "INSERT INTO teste_respostas (nnota, txt) VALUES (NEW.nnota, NEW.txt_nota); END");
        t2.commit();
    }

    // The service's real pauses and tick, as an installation runs.
    platform::Tempos temposDoServico() const override { return platform::Tempos{}; }

    void reconectaErp() {
        erp.reset();
        for (int i = 0; i < 100 && !erp; ++i) {
            try {
                conexaoErp();
            } catch (const std::exception&) {
                erp.reset();
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
        }
    }

    /// Runs an ERP statement, reconnecting when the server was killed under it.
    template <class F> auto comErp(F&& f) {
        for (int tentativa = 0;; ++tentativa) {
            try {
                fb::Transaction tx(conexaoErp());
                auto r = f(tx);
                tx.commit();
                return r;
            } catch (const std::exception&) {
                if (tentativa >= 20) throw;
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
                reconectaErp();
            }
        }
    }

    static void derrubaServidor() {
        const std::string script = std::string(KESTROVA_SOURCE_DIR) + "/scripts/firebird-server.sh";
        const int rc = std::system(("bash " + script + " crash 3 >/dev/null").c_str());
        if (rc != 0) ADD_FAILURE() << "firebird-server.sh crash falhou (" << rc << ")";
    }
};

TEST_F(DbSoak, EveryRequestGetsOneTruthfulAnswerWhateverFails) {
    const int total = ambienteInteiro("KESTROVA_SOAK_NOTAS", 200);
    const int pausaMax = ambienteInteiro("KESTROVA_SOAK_PAUSA_S", 30);
    const auto semente = static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count());
    std::cout << "[ soak     ] " << total << " notas, pausas de 0 a " << pausaMax << " s, semente " << semente
              << std::endl;
    RecordProperty("semente", std::to_string(semente));
    std::mt19937 g(semente);
    auto sorte = [&](int ate) { return std::uniform_int_distribution<int>(0, ate)(g); };

    const std::string texto = pedido("nfe_venda_icms00.txt");
    const char* servicos[] = {"NfeAutorizacao", "NfeAutorizacao", "NfeAutorizacao", "NfeConsultaProtocolo",
                              "NfeStatusServico"};
    const char* acoes[] = {"acao=tempo;atraso_ms=4000;processar=sim",
                           "acao=tempo;atraso_ms=4000;processar=nao",
                           "acao=http500;processar=sim",
                           "acao=http500;processar=nao",
                           "acao=reset;processar=sim",
                           "acao=reset;processar=nao",
                           "acao=xml;processar=sim",
                           "acao=cstat;cStat=656",
                           "acao=atraso;atraso_ms=2000"};

    std::map<long long, int> pedidosPorNumero; // requests made for each number (rows and files)
    std::set<long long> porArquivo;
    std::vector<long long> numeros;
    Servico servico(m_inst->home(), saida());
    const auto comeco = std::chrono::steady_clock::now();
    int quedas = 0, regras = 0, repetidos = 0;
    for (int i = 0; i < total; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(sorte(pausaMax * 1000)));
        if (sorte(99) < 30) {
            m_sim->falha(std::string("servico=") + servicos[sorte(4)] + ";" + acoes[sorte(8)] + ";vezes=1");
            ++regras;
        }
        long long numero = 1000 + i;
        // Now and then the ERP asks again for an invoice it queued before.
        if (!numeros.empty() && sorte(99) < 8) {
            numero = numeros[static_cast<std::size_t>(sorte(static_cast<int>(numeros.size()) - 1))];
            if (porArquivo.count(numero)) numero = 1000 + i;
            else ++repetidos;
        }
        if (numero == 1000 + i && sorte(99) < 15) {
            deixaArquivo(numero, 1, comNumero(texto, numero));
            porArquivo.insert(numero);
        } else {
            comErp([&](fb::Transaction& tx) {
                tx.execute("INSERT INTO notas_txt (cnpj, idTimer, status, nNota, nSerie, nModelo, txt_nota) "
                           "VALUES (?, ?, 0, ?, 1, 55, ?)",
                           {kCnpjFluxo, 10 + i, numero, comNumero(texto, numero)});
                return 0;
            });
        }
        if (numero == 1000 + i) numeros.push_back(numero);
        ++pedidosPorNumero[numero];
        if ((i + 1) * 3 / total != i * 3 / total && quedas < 2) {
            derrubaServidor();
            ++quedas;
            std::cout << "[ soak     ] servidor Firebird derrubado e reiniciado depois do pedido " << i + 1
                      << std::endl;
        }
        ASSERT_TRUE(servico.vivo()) << le(saida());
    }

    // Left alone until every request is answered.
    m_sim->limparFalhas();
    const auto limite = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    auto pendentes = [&] {
        long long n = comErp([](fb::Transaction& tx) {
            return tx.queryOne("SELECT COUNT(*) FROM notas_txt WHERE status = 0").at(0).asInt();
        });
        for (long long numero : porArquivo)
            n += !respostaArquivo(numero, 1).has_value();
        return n;
    };
    while (pendentes() > 0 && std::chrono::steady_clock::now() < limite)
        std::this_thread::sleep_for(std::chrono::seconds(1));
    std::this_thread::sleep_for(std::chrono::seconds(2));
    servico.mata();
    const auto duracao =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - comeco).count();

    // What SEFAZ holds: the key and protocol of each number, never two keys for one number.
    std::map<long long, std::pair<std::string, std::string>> naSefaz;
    {
        std::istringstream in(m_sim->estado());
        std::string linha;
        std::smatch m;
        while (std::getline(in, linha))
            if (std::regex_search(linha, m, std::regex("^nota (\\d{44}) cStat=(\\d+) nProt=(\\d*)"))) {
                const long long numero = std::stoll(m[1].str().substr(25, 9));
                EXPECT_EQ(naSefaz.count(numero), 0u) << "número " << numero << " autorizado duas vezes";
                EXPECT_EQ(m[2], "100") << linha;
                naSefaz[numero] = {m[1], m[3]};
            }
    }

    // Every answer written, in order, per number (queue rows through the trigger, files from the folder).
    std::map<long long, std::vector<std::string>> escritas;
    comErp([&](fb::Transaction& tx) {
        for (const auto& l : tx.query("SELECT nnota, txt FROM teste_respostas ORDER BY quando"))
            escritas[l.at(0).asInt()].push_back(l.at(1).asText());
        return 0;
    });
    for (long long numero : porArquivo)
        if (auto r = respostaArquivo(numero, 1)) escritas[numero].push_back(*r);

    std::map<std::string, int> resultados;
    for (const auto& [numero, pedidos] : pedidosPorNumero) {
        SCOPED_TRACE("nota " + std::to_string(numero));
        const auto& respostas = escritas[numero];
        // One answer per request: no interim answer before the final one.
        EXPECT_EQ(static_cast<int>(respostas.size()), pedidos);
        ASSERT_FALSE(respostas.empty()) << le(saida());
        for (const auto& r : respostas) {
            ++resultados[valor(r, "Resultado")];
            EXPECT_NE(valor(r, "Mensagem"), "") << r;
        }
        const std::string& ultima = respostas.back();
        const auto sefaz = naSefaz.find(numero);
        if (sefaz != naSefaz.end()) {
            // SEFAZ holds it: the last answer says so, with its key and protocol, and the XML is stored.
            EXPECT_EQ(valor(ultima, "Resultado"), "100") << ultima;
            EXPECT_EQ(valor(ultima, "ChaveNFE"), sefaz->second.first);
            EXPECT_EQ(valor(ultima, "nProtocolo"), sefaz->second.second);
            const auto proc = arquivos(sefaz->second.first + "-procNfe.xml");
            ASSERT_EQ(proc.size(), 1u);
            const auto nota = nfe::carregarNotaArquivo(proc[0]);
            EXPECT_EQ(nota.cStat, 100);
            EXPECT_EQ(nota.nProt, sefaz->second.second);
            // An earlier answer may say the situation was unknown, or that SEFAZ did not have the note
            // then; never that it was refused while SEFAZ held it.
            for (const auto& r : respostas) {
                const std::string codigo = valor(r, "Resultado");
                if (codigo == "100") continue;
                EXPECT_TRUE(codigo == "0" || codigo == "217" || codigo == "656" || codigo == "108" ||
                            codigo == "109")
                    << r;
            }
        } else {
            EXPECT_NE(valor(ultima, "Resultado"), "100") << ultima;
            EXPECT_TRUE(arquivos(std::to_string(numero) + "-procNfe.xml").empty());
        }
    }

    const std::string log = le(m_inst->home() / "log" / "kestrova.log");
    // The installation goes away with the test: the log stays for a person to read.
    const fs::path copia = std::getenv("KESTROVA_SOAK_LOG") ? std::getenv("KESTROVA_SOAK_LOG")
                                                            : "/tmp/kestrova-soak.log";
    std::error_code ec;
    fs::copy_file(m_inst->home() / "log" / "kestrova.log", copia, fs::copy_options::overwrite_existing, ec);
    std::cout << "[ soak     ] log do serviço copiado para " << copia << std::endl;
    std::size_t linhas = 0, erros = 0;
    std::istringstream in(log);
    for (std::string l; std::getline(in, l); ++linhas)
        erros += l.find(" ERROR ") != std::string::npos;
    std::ostringstream resumo;
    resumo << total << " pedidos (" << repetidos << " repetidos, " << porArquivo.size() << " por arquivo), "
           << regras << " falhas da SEFAZ, " << quedas << " quedas do Firebird, " << naSefaz.size()
           << " notas autorizadas, " << duracao << " s; respostas:";
    for (const auto& [codigo, n] : resultados)
        resumo << " " << codigo << "=" << n;
    resumo << "; log " << linhas << " linhas (" << erros << " ERROR)";
    std::cout << "[ soak     ] " << resumo.str() << std::endl;
    RecordProperty("resumo", resumo.str());
}

} // namespace
