// The event service killed without warning, again and again, while it works through a pile of event
// requests (correction letters, cancellations, a manifestation, a voiding), then started once more and
// left to finish; and the same once more with the second letters of the same notes. Whatever the moment of
// the kill, every request is answered exactly once, with what SEFAZ holds, and SEFAZ holds each event once:
// no letter registered under two sequences, no second cancellation, no voiding twice.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <map>
#include <mutex>
#include <random>
#include <regex>
#include <thread>

#include "fluxo/AmbienteServico.h"
#include "infra/fb/Transaction.h"
#include "infra/fb/Win1252.h"
#include "infra/log/Log.h"
#include "nfe/ws/ServicosSefaz.h"

using namespace kestrova;
using namespace kestrova::teste;
namespace fs = std::filesystem;

namespace {

constexpr long long kPrimeira = 200; // notes 200-204 get two letters, 205-209 are cancelled

class DbQuedaEventos : public AmbienteServico {
protected:
    void TearDown() override {
        paraColetor();
        AmbienteServico::TearDown();
    }

    // The ERP's side: each answer is taken away as soon as it is whole, the way the ERP reads them, so a
    // second answer to the same request would be seen.
    void iniciaColetor() {
        m_parar = false;
        m_coletor = std::thread([this] {
            while (!m_parar) {
                std::error_code ec;
                for (const auto& e : fs::directory_iterator(m_com / "-Resp", ec)) {
                    const std::string nome = e.path().filename().string();
                    if (nome.starts_with(".")) continue;
                    std::string texto = fb::win1252ToUtf8(le(e.path()));
                    fs::remove(e.path(), ec);
                    std::lock_guard trava(m_mutex);
                    m_recebidas[nome].push_back(std::move(texto));
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    }
    void paraColetor() {
        m_parar = true;
        if (m_coletor.joinable()) m_coletor.join();
    }
    /// The answers taken so far, and a fresh start for the next pile.
    std::map<std::string, std::vector<std::string>> esvazia() {
        std::lock_guard trava(m_mutex);
        return std::exchange(m_recebidas, {});
    }
    int quantasRespondidas(const std::vector<std::string>& nomes) {
        std::lock_guard trava(m_mutex);
        int n = 0;
        for (const auto& nome : nomes)
            n += m_recebidas.count(nome) > 0;
        return n;
    }

    /// Drops a request file; returns the name of its answer.
    std::string pede(const std::string& nome, const std::string& texto, const std::string& resposta) {
        fs::create_directories(m_com / "-fil");
        std::ofstream(m_com / "-fil" / (nome + "#" + kCnpjFluxo + ".txt"), std::ios::binary)
            << fb::utf8ToWin1252(texto);
        return resposta + "#" + kCnpjFluxo + ".txt";
    }

    static std::string numero9(long long n) {
        char b[16];
        std::snprintf(b, sizeof b, "%09lld", n);
        return b;
    }
    std::string carta(long long nota, int fase) {
        char resposta[32];
        std::snprintf(resposta, sizeof resposta, "resp-carta001%06lld", nota);
        return pede("Carta001" + numero9(nota),
                    "chavenfe=" + m_chaves[nota] +
                        "\r\n[campo]\r\nnomecampo=xObs\r\nnomepaicampo=obsCont\r\nvalornovo=Fase " +
                        std::to_string(fase) + " da nota " + std::to_string(nota) +
                        " corrigida\r\nordem=1\r\n",
                    resposta);
    }
    std::string cancela(long long nota) {
        return pede("Cancela001" + numero9(nota),
                    "chavenfe=" + m_chaves[nota] + "\r\nnprotocolo=" + linhaNota(nota)->protocolo +
                        "\r\njustificativa=Venda desfeita antes da entrega\r\n",
                    "resp-cancel001" + numero9(nota));
    }
    std::string inutiliza(long long ini, long long fim) {
        return pede("Inutiliza",
                    "ano=" + m_chaves[kPrimeira].substr(2, 2) + "\r\nmodelo=55\r\nserie=1\r\nnfeini=" +
                        std::to_string(ini) + "\r\nnfefim=" + std::to_string(fim) +
                        "\r\njustificativa=Numeracao pulada por falha no ERP\r\n",
                    "resp-inutiliza" + std::to_string(ini) + "-" + std::to_string(fim));
    }
    std::string manifesta(int tipo) {
        return pede("Evento",
                    "chave=" + m_recebida + "\r\nevento=" + std::to_string(tipo) +
                        "\r\nqual_evento=MANIFESTO\r\n",
                    "resp-evento" + m_recebida.substr(22, 3) + m_recebida.substr(25, 9));
    }

    /// Runs the event service, killing it at random moments, until every answer is in; then once more,
    /// left alone, for whatever is still open. Returns what ended each run.
    std::string trabalhaComQuedas(const std::vector<std::string>& nomes, std::mt19937& gerador) {
        const int total = static_cast<int>(nomes.size());
        Quedas quedas;
        quedas.papel = "principal";
        quedas.rodadas = 12;
        quedas.inicio = std::uniform_int_distribution<int>(20, 600);
        quedas.depois = std::uniform_int_distribution<int>(0, 80);
        quedas.mais = std::uniform_int_distribution<int>(1, 3);
        quedas.espera = std::chrono::seconds(30);
        const std::string andamento = mataAoAcaso(
            quedas, gerador, [&] { return static_cast<long long>(quantasRespondidas(nomes)); },
            [&] { return quantasRespondidas(nomes) >= total; });
        Servico s(m_inst->home(), saida(), "principal");
        const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (quantasRespondidas(nomes) < total && std::chrono::steady_clock::now() < limite && s.vivo())
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // A little longer: a second answer to a request would come now.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        s.mata();
        return andamento;
    }

    std::map<long long, std::string> m_chaves;
    std::string m_recebida;

private:
    std::thread m_coletor;
    std::atomic<bool> m_parar{false};
    std::mutex m_mutex;
    std::map<std::string, std::vector<std::string>> m_recebidas;
};

std::vector<std::string> linhas(const std::string& t) {
    std::vector<std::string> r;
    for (std::size_t i = 0; i < t.size();) {
        const auto f = t.find("\r\n", i);
        if (f == std::string::npos) break;
        r.push_back(t.substr(i, f - i));
        i = f + 2;
    }
    return r;
}

TEST_F(DbQuedaEventos, KilledAtRandomMomentsAnswersEachEventOnceAndSefazHoldsEachOnce) {
    // The embedded engine shares its lock table between the processes of the machine: a process killed in
    // the middle of an attachment can leave the next ones waiting for minutes. The server drops a dead
    // process's connection at once, which is the installation this test speaks of.
    if (!m_inst->target().server) GTEST_SKIP() << "kills need the Firebird server (KESTROVA_FB_MODE=server)";
    // Ten notes authorized, and one another company issued to this one.
    for (long long n = kPrimeira; n < kPrimeira + 10; ++n)
        enfileira(static_cast<int>(n), n, 1, comNumero(pedido("nfe_venda_icms00.txt"), n));
    for (int i = 0; i < 5 && autorizadas() < 10; ++i)
        ciclo();
    for (long long n = kPrimeira; n < kPrimeira + 10; ++n) {
        const auto l = linhaNota(n);
        ASSERT_TRUE(l && l->status == 2) << n << vistos();
        m_chaves[n] = l->chave;
    }
    {
        const auto& cert = Certificados::get();
        log::Log log;
        nfe::ws::ServicosSefaz fornecedor(tabelaPara(*m_sim), configuracao(cert.destinatario), log);
        const auto a = fornecedor.Autorizar({notaAssinada(cert.destinatario, 4321, kCnpjFluxo)}, "1");
        ASSERT_EQ(a.cStat, 100) << a.xMotivo;
        m_recebida = a.notas.at(0).chave;
    }

    std::mt19937 gerador = geradorSemeado();
    fs::create_directories(m_com / "-Resp");
    iniciaColetor();

    // Each pile: requests dropped at once, the service killed at random among them, then left to finish.
    // Every request must get exactly one answer, and the answer must be the success SEFAZ holds.
    auto confere = [&](const std::map<std::string, std::string>& pedidos, const std::string& quedas,
                       const std::string& fase) {
        RecordProperty("mortes " + fase, quedas);
        std::cout << "[ mortes " << fase << " ] " << quedas << std::endl;
        // A little longer: a second answer to a request would come now.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const auto recebido = esvazia();
        for (const auto& [nome, tipo] : pedidos) {
            SCOPED_TRACE(fase + ": " + nome);
            const auto achado = recebido.find(nome);
            ASSERT_NE(achado, recebido.end()) << le(saida()).substr(0, 4000) << vistos();
            ASSERT_EQ(achado->second.size(), 1u) << "answered more than once";
            const auto r = linhas(achado->second.front());
            if (tipo == "carta") {
                ASSERT_EQ(r.size(), 3u) << achado->second.front();
                EXPECT_EQ(r[1], "Resultado=135") << r[2];
            } else if (tipo == "cancela") {
                EXPECT_EQ(r, (std::vector<std::string>{"Resultado=101",
                                                       "Mensagem=Cancelamento de NF-e homologado"}));
            } else if (tipo == "inutiliza") {
                ASSERT_EQ(r.size(), 2u);
                EXPECT_EQ(r[0], "Resultado=102") << r[1];
            } else {
                ASSERT_EQ(r.size(), 2u);
                EXPECT_EQ(r[0], "Resultado=135") << r[1];
            }
        }
        EXPECT_EQ(recebido.size(), pedidos.size()) << "answers to requests never made";
    };

    std::map<std::string, std::string> fase1; // answer name -> kind
    for (long long n = kPrimeira; n < kPrimeira + 5; ++n)
        fase1[carta(n, 1)] = "carta";
    for (long long n = kPrimeira + 5; n < kPrimeira + 9; ++n)
        fase1[cancela(n)] = "cancela";
    fase1[manifesta(1)] = "manifesta";
    fase1[inutiliza(800, 805)] = "inutiliza";
    std::vector<std::string> nomes;
    for (const auto& [nome, tipo] : fase1)
        nomes.push_back(nome);
    confere(fase1, trabalhaComQuedas(nomes, gerador), "1");

    // The second pile on the same notes: the second letters, the last cancellation, another manifestation
    // and another voiding.
    std::map<std::string, std::string> fase2;
    for (long long n = kPrimeira; n < kPrimeira + 5; ++n)
        fase2[carta(n, 2)] = "carta";
    fase2[cancela(kPrimeira + 9)] = "cancela";
    fase2[manifesta(2)] = "manifesta";
    fase2[inutiliza(810, 812)] = "inutiliza";
    nomes.clear();
    for (const auto& [nome, tipo] : fase2)
        nomes.push_back(nome);
    confere(fase2, trabalhaComQuedas(nomes, gerador), "2");
    paraColetor();

    // What the runs met on their way, for the report.
    relataRetomadas({{"pedidos devolvidos", "numa execução interrompida; volta"},
                     {"respostas entregues depois", "de uma execução interrompida"},
                     {"eventos achados na SEFAZ", "já registrad"},
                     {"cancelamentos achados", "a nota já estava cancelada"},
                     {"inutilizações achadas", "já homologada antes"},
                     {"cartas retomadas", "é retomada"}});

    // SEFAZ holds each event once: two letters per note under sequences 1 and 2 (the first pile's text under
    // 1), one cancellation per note, each manifestation once, each range voided once.
    const std::string estado = m_sim->estado();
    auto eventos = [&](const std::string& chave) {
        std::smatch m;
        const std::regex linha("nota " + chave + "[^\n]*");
        if (!std::regex_search(estado, m, linha)) return std::string("(não está na SEFAZ)");
        std::string t;
        const std::string l = m[0];
        const std::regex evento("evento=(\\S+)");
        for (auto i = std::sregex_iterator(l.begin(), l.end(), evento); i != std::sregex_iterator(); ++i)
            t += (*i)[1].str() + " ";
        return t;
    };
    for (long long n = kPrimeira; n < kPrimeira + 10; ++n) {
        SCOPED_TRACE(n);
        const std::string& chave = m_chaves[n];
        if (n < kPrimeira + 5) {
            EXPECT_EQ(eventos(chave), "110110/1 110110/2 ");
            for (int seq : {1, 2}) {
                const auto proc = arquivos("110110" + chave + std::to_string(seq) + "-procEventoNFe.xml");
                ASSERT_EQ(proc.size(), 1u);
                EXPECT_NE(le(proc[0]).find("Fase " + std::to_string(seq) + " da nota " + std::to_string(n)),
                          std::string::npos);
            }
            fb::Transaction tx(conexaoErp());
            const auto q = tx.query(
                "SELECT n_timer, status FROM notas_cce WHERE chaveNFE = ? ORDER BY n_timer", {chave});
            tx.commit();
            ASSERT_EQ(q.size(), 2u);
            for (std::size_t i = 0; i < q.size(); ++i) {
                EXPECT_EQ(q[i].at(0).asInt(), static_cast<long long>(i + 1));
                EXPECT_EQ(q[i].at(1).asInt(), 135);
            }
            EXPECT_EQ(linhaNota(n)->status, 2);
        } else {
            EXPECT_EQ(eventos(chave), "110111/1 ");
            EXPECT_EQ(linhaNota(n)->status, 6);
        }
    }
    EXPECT_EQ(eventos(m_recebida), "210210/1 210200/1 ");
    for (const std::string faixa : {" 800-805 ", " 810-812 "}) {
        std::size_t n = 0;
        for (auto i = estado.find(faixa); i != std::string::npos; i = estado.find(faixa, i + 1))
            ++n;
        EXPECT_EQ(n, 1u) << faixa << estado;
    }
    {
        fb::Transaction tx(conexaoErp());
        const auto q =
            tx.query("SELECT nNota, COUNT(*) FROM notas WHERE status = 7 GROUP BY nNota ORDER BY nNota");
        tx.commit();
        std::string inutilizadas;
        for (const auto& l : q)
            inutilizadas += std::to_string(l.at(0).asInt()) + "x" + std::to_string(l.at(1).asInt()) + " ";
        EXPECT_EQ(inutilizadas, "800x1 801x1 802x1 803x1 804x1 805x1 810x1 811x1 812x1 ");
    }

    // Nothing waits anywhere: no request in the exchange folder or half-way in the base folder, no answer
    // left undelivered, no event mark left.
    const auto vazia = [](const fs::path& pasta) {
        std::error_code ec;
        return !fs::exists(pasta) || fs::is_empty(pasta, ec);
    };
    EXPECT_TRUE(vazia(m_com / "-fil"));
    EXPECT_TRUE(vazia(m_inst->home() / "NFE" / "req"));
    EXPECT_TRUE(vazia(m_inst->home() / "NFE" / "resp"));
    EXPECT_TRUE(arquivos(".pendente").empty());
}

} // namespace
