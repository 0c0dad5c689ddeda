// The NFC-e service killed without warning, again and again, while it works through a pile of consumer
// sales that came through the queue and as request files; in the middle of it SEFAZ goes away (the
// simulator stopped), so the sales are issued off line, and comes back (the same simulator, its state kept),
// so the backlog is transmitted, with kills inside that too; then the service is left to finish. Whatever the
// moment of the kill: no request is lost, every answer the ERP got tells the truth about the note (pending,
// issued off line, or authorized with the protocol SEFAZ holds, and always the one key of the number), each
// number is at SEFAZ once and under one key (an off-line key and an on-line key of the same number never
// both), and nothing is left pending or waiting in the folders.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <random>
#include <regex>
#include <sstream>
#include <thread>

#include "PedidoNFCe.h"
#include "data/TdtmNFE_grd.h"
#include "engine/TFrmNfe_Nfce_Motor40.h"
#include "fluxo/AmbienteServico.h"
#include "infra/fb/Transaction.h"
#include "infra/fb/Win1252.h"
#include "nfe/NotaArmazenada.h"

using namespace kestrova;
using namespace kestrova::teste;
namespace fs = std::filesystem;

namespace {

class DbQuedaNFCe : public AmbienteServico {
protected:
    void SetUp() override {
        AmbienteServico::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // The embedded engine shares its lock table between the processes of the machine: a process killed
        // in the middle of an attachment can leave the next ones waiting for minutes. The server drops a
        // dead process's connection at once, which is the installation this test speaks of.
        if (!m_inst->target().server) GTEST_SKIP() << "kills need the Firebird server (KESTROVA_FB_MODE=server)";
        auto& motor = app->motor();
        motor.Ini_WriteString("WebService", "UF", "RS");
        motor.Ini_WriteInteger("Geral", "VersaoQRCode", 3);
        motor.Ini_WriteString("Geral", "IdToken", "000001");
        motor.Ini_WriteSecret("Geral", "Token", "CSC-DE-TESTE-0123456789");
        ASSERT_TRUE(app->nfe().dtmNFECommit());
        // The simulator keeps what it holds in a file, so that it can go away and come back on the same
        // address with the same notes.
        m_porta = m_sim->porta();
        m_sim.reset();
        ligaSefaz();
    }
    void TearDown() override {
        paraColetor();
        AmbienteServico::TearDown();
    }

    void ligaSefaz() {
        m_sim = std::make_unique<Simulador>(std::vector<std::string>{
            "--porta", std::to_string(m_porta), "--estado", (m_inst->pasta().path() / "sefaz.estado").string()});
    }

    void pede(const Pedido& v) {
        const std::string texto = pedidoNFCe(v.numero, dup("PGT-NFCE-DINHEIRO", "20.00"), kComCpf);
        if (!v.porArquivo) {
            fb::Transaction tx(conexaoErp());
            tx.execute("INSERT INTO notas_txt (cnpj, idTimer, status, nNota, nSerie, nModelo, txt_nota) "
                       "VALUES (?, ?, 0, ?, 1, 65, ?)",
                       {kCnpjFluxo, static_cast<int>(v.numero), v.numero, texto});
            tx.commit();
            return;
        }
        char nome[64];
        std::snprintf(nome, sizeof nome, "Nfce%03d%09lld#", 1, v.numero);
        fs::create_directories(m_com / "-fil");
        // Whole files only, as the ERP drops them.
        const fs::path parcial = m_com / "-fil" / (std::string(".") + nome + ".parcial");
        std::ofstream(parcial, std::ios::binary) << fb::utf8ToWin1252(texto);
        fs::rename(parcial, m_com / "-fil" / (nome + kCnpjFluxo + ".txt"));
    }

    // The ERP's side: each answer file is taken away as soon as it is whole, and each answer row is read
    // (its status set to 1), so every answer the service gives is seen, in order, however many there are.
    void iniciaColetor() {
        m_parar = false;
        m_coletor = std::thread([this] {
            auto conexao = m_inst->conectaErp(m_inst->arquivoNFE());
            while (!m_parar) {
                std::error_code ec;
                for (const auto& e : fs::directory_iterator(m_com / "-Resp", ec)) {
                    const std::string nome = e.path().filename().string();
                    if (nome.starts_with(".") || !nome.starts_with("resp-nota")) continue;
                    std::string texto = fb::win1252ToUtf8(le(e.path()));
                    fs::remove(e.path(), ec);
                    const long long numero = std::stoll(nome.substr(12, 9));
                    std::lock_guard trava(m_mutex);
                    m_arquivos[numero].push_back(std::move(texto));
                }
                try {
                    // The rows are claimed first, then read, then marked read: a row the service adds
                    // meanwhile stays unread for the next pass.
                    fb::Transaction tx(conexao);
                    tx.execute("UPDATE notas_txt_ret SET status = 9 WHERE cnpj = ? AND nModelo = 65 AND status = 0",
                               {kCnpjFluxo});
                    const auto linhas = tx.query("SELECT nNota, TXT_nota FROM notas_txt_ret WHERE cnpj = ? AND "
                                                 "nModelo = 65 AND status = 9",
                                                 {kCnpjFluxo});
                    tx.execute("UPDATE notas_txt_ret SET status = 1 WHERE cnpj = ? AND nModelo = 65 AND status = 9",
                               {kCnpjFluxo});
                    tx.commit();
                    std::lock_guard trava(m_mutex);
                    for (const auto& l : linhas)
                        m_fila[l.at(0).asInt()].push_back(l.at(1).asText());
                } catch (const std::exception& e) {
                    // A row the service holds locked: read on the next pass.
                    std::lock_guard trava(m_mutex);
                    m_falhasColetor += std::string(e.what()) + "\n";
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    }
    void paraColetor() {
        m_parar = true;
        if (m_coletor.joinable()) m_coletor.join();
    }
    // Every answer of the number, whichever way it came, for failure messages.
    std::string vistasDe(long long numero) {
        std::lock_guard trava(m_mutex);
        std::string t;
        for (const auto* mapa : {&m_arquivos, &m_fila}) {
            t += mapa == &m_arquivos ? "arquivos:\n" : "fila:\n";
            if (const auto i = mapa->find(numero); i != mapa->end())
                for (const auto& r : i->second)
                    t += "  " + r + "\n";
        }
        return t;
    }
    std::vector<std::string> respostasDe(const Pedido& v) {
        std::lock_guard trava(m_mutex);
        const auto& mapa = v.porArquivo ? m_arquivos : m_fila;
        const auto i = mapa.find(v.numero);
        return i == mapa.end() ? std::vector<std::string>{} : i->second;
    }
    // Sales whose last answer is the authorization with its protocol.
    int comProtocolo(const std::vector<Pedido>& vendas) {
        int n = 0;
        for (const auto& v : vendas) {
            const auto r = respostasDe(v);
            n += !r.empty() && valor(r.back(), "Resultado") == "100" && !valor(r.back(), "nProtocolo").empty() &&
                 valor(r.back(), "nProtocolo") != "0";
        }
        return n;
    }
    int respondidas(const std::vector<Pedido>& vendas) {
        int n = 0;
        for (const auto& v : vendas)
            n += !respostasDe(v).empty();
        return n;
    }
    // Notes off line or possibly at SEFAZ, not settled yet.
    long long emAberto() {
        fb::Transaction tx(conexaoErp());
        const auto n = tx.queryOne("SELECT COUNT(*) FROM notas WHERE mod = '65' AND em_contigencia IN ('T', 'E')")
                           .at(0)
                           .asInt();
        tx.commit();
        return n;
    }

    int m_porta = 0;
    std::string m_falhasColetor; // what the ERP's reader met (under m_mutex while it runs)

private:
    std::thread m_coletor;
    std::atomic<bool> m_parar{false};
    std::mutex m_mutex;
    std::map<long long, std::vector<std::string>> m_arquivos, m_fila;
};

TEST_F(DbQuedaNFCe, KilledAtRandomMomentsWithSefazAwayAndBackEveryNoteEndsAuthorizedOnceUnderOneKey) {
    std::mt19937 gerador = geradorSemeado();
    fs::create_directories(m_com / "-Resp");
    iniciaColetor();

    std::vector<Pedido> vendas, primeiras, durante;
    for (int i = 0; i < 12; ++i)
        primeiras.push_back({300 + i, i % 2 == 1});
    for (int i = 0; i < 8; ++i)
        durante.push_back({400 + i, i % 2 == 1});
    vendas = primeiras;
    vendas.insert(vendas.end(), durante.begin(), durante.end());
    const auto autorizadasTodas = [&] { return static_cast<long long>(comProtocolo(vendas)); };
    const auto respondidasTodas = [&] { return static_cast<long long>(respondidas(vendas)); };
    Quedas quedas;
    quedas.papel = "nfce";
    quedas.inicio = std::uniform_int_distribution<int>(20, 600);
    quedas.mais = std::uniform_int_distribution<int>(1, 3);
    quedas.espera = std::chrono::seconds(15);

    // SEFAZ there: the first pile, kills among the sales.
    for (const auto& v : primeiras)
        pede(v);
    quedas.rodadas = 4;
    const std::string fase1 = mataAoAcaso(quedas, gerador, autorizadasTodas);

    // SEFAZ goes away in the middle of a run, with the second pile queued too: what is in flight is left
    // pending or goes off line; then more kills while it is away.
    for (const auto& v : durante)
        pede(v);
    std::string queda;
    {
        Servico s(m_inst->home(), saida(), "nfce");
        const long long alvo = autorizadasTodas() + 1;
        const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (autorizadasTodas() < alvo && std::chrono::steady_clock::now() < limite && s.vivo())
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        const int ms = std::uniform_int_distribution<int>(0, 60)(gerador);
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        m_sim.reset();
        const int fora = std::uniform_int_distribution<int>(20, 400)(gerador);
        std::this_thread::sleep_for(std::chrono::milliseconds(fora));
        s.mata();
        queda = "+" + std::to_string(ms) + "ms fora +" + std::to_string(fora) + "ms:" +
                std::to_string(respondidasTodas()) + " ";
    }
    quedas.rodadas = 6;
    const std::string fase2 = queda + mataAoAcaso(quedas, gerador, respondidasTodas);

    // SEFAZ back with what it held: the backlog is transmitted, kills among the transmissions.
    ligaSefaz();
    const std::string fase3 = mataAoAcaso(quedas, gerador, autorizadasTodas);
    const std::string andamento = "sefaz ligada " + fase1 + "| sefaz fora " + fase2 + "| sefaz de volta " + fase3;
    RecordProperty("mortes", andamento);
    std::cout << "[ mortes   ] " << andamento << std::endl;

    // Left alone, the last run settles and answers everything that is still open.
    {
        Servico s(m_inst->home(), saida(), "nfce");
        const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while ((comProtocolo(vendas) < static_cast<int>(vendas.size()) || emAberto() > 0) &&
               std::chrono::steady_clock::now() < limite && s.vivo())
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // A little longer: a later, different answer to a sale would come now.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        s.mata();
    }
    paraColetor();

    relataRetomadas({{"pedidos devolvidos", "numa execução interrompida; volta"},
                     {"emitidas off line", "emitida em contingência off line"},
                     {"pendentes", ": situação pendente ("},
                     {"transmitidas depois", "em contingência transmitida"},
                     {"duplicidades", ": 204 "}});

    // What SEFAZ holds, by number: every key it has for it.
    const std::string estado = m_sim->estado();
    struct NaSefaz {
        std::string chave, cStat, protocolo;
    };
    std::map<long long, std::vector<NaSefaz>> naSefaz;
    {
        std::istringstream in(estado);
        std::string linha;
        std::smatch m;
        while (std::getline(in, linha))
            if (std::regex_search(linha, m, std::regex("^nota (\\d{44}) cStat=(\\d+)[^\n]*nProt=(\\d*)")))
                naSefaz[std::stoll(m[1].str().substr(25, 9))].push_back({m[1], m[2], m[3]});
    }
    EXPECT_EQ(naSefaz.size(), vendas.size()) << estado;

    int offLine = 0;
    for (const auto& v : vendas) {
        SCOPED_TRACE(std::to_string(v.numero) + (v.porArquivo ? " por arquivo" : " pela fila"));
        const auto& chaves = naSefaz[v.numero];
        ASSERT_EQ(chaves.size(), 1u) << "the number is at SEFAZ under more than one key, or none\n" << estado;
        const NaSefaz& sefaz = chaves.front();
        EXPECT_EQ(sefaz.cStat, "100");
        const bool emitidaOffLine = sefaz.chave.substr(34, 1) == "9";
        offLine += emitidaOffLine;

        // Every answer the ERP got tells the truth about this one note, and the last is its authorization.
        const auto respostas = respostasDe(v);
        ASSERT_FALSE(respostas.empty()) << vistasDe(v.numero) << m_falhasColetor;
        for (const auto& r : respostas) {
            EXPECT_EQ(valor(r, "ChaveNFE"), sefaz.chave) << vistasDe(v.numero);
            const std::string resultado = valor(r, "Resultado");
            const std::string protocolo = valor(r, "nProtocolo");
            if (resultado == "0") {
                EXPECT_NE(valor(r, "Mensagem").find("pendente"), std::string::npos) << r;
            } else {
                ASSERT_EQ(resultado, "100") << r;
                if (protocolo.empty() || protocolo == "0") {
                    EXPECT_TRUE(emitidaOffLine) << r;
                    EXPECT_EQ(valor(r, "Mensagem"), "Emitida em contigencia Off Line") << r;
                } else {
                    EXPECT_EQ(protocolo, sefaz.protocolo) << r;
                }
                EXPECT_NE(valor(r, "Memo").find(emitidaOffLine ? "^CONTINGENCIA:SIM" : "^CONTINGENCIA:NAO"),
                          std::string::npos)
                    << r;
            }
        }
        EXPECT_EQ(valor(respostas.back(), "nProtocolo"), sefaz.protocolo) << respostas.back();

        const auto linha = linhaNota(v.numero);
        ASSERT_TRUE(linha.has_value());
        EXPECT_EQ(linha->status, 2);
        EXPECT_EQ(linha->chave, sefaz.chave);
        {
            fb::Transaction tx(conexaoErp());
            const auto marca = tx.queryOne("SELECT em_contigencia FROM notas WHERE id_Nota = ?", {linha->idNota});
            tx.commit();
            EXPECT_TRUE(marca.at(0).isNull() || marca.at(0).asText() == "F") << marca.at(0).asText();
        }
        std::vector<fs::path> proc;
        for (const auto& e : fs::recursive_directory_iterator(m_inst->home() / "NFC-E"))
            if (e.path().filename() == sefaz.chave + "-procNfe.xml") proc.push_back(e.path());
        ASSERT_EQ(proc.size(), 1u) << vistos();
        const auto nota = nfe::carregarNotaArquivo(proc.front());
        EXPECT_EQ(nota.cStat, 100);
        EXPECT_EQ(nota.nProt, sefaz.protocolo);
    }
    RecordProperty("emitidas_off_line", offLine);
    std::cout << "[ off line ] " << offLine << " de " << vendas.size() << std::endl;

    // Nothing waits anywhere: no request in the exchange folder or half-way in the base folder, no answer
    // left undelivered, no queue row left unread.
    const auto vazia = [](const fs::path& pasta) {
        std::error_code ec;
        return !fs::exists(pasta) || fs::is_empty(pasta, ec);
    };
    EXPECT_TRUE(vazia(m_com / "-fil"));
    EXPECT_TRUE(vazia(m_com / "-Resp"));
    EXPECT_TRUE(vazia(m_inst->home() / "NFC-E" / "req"));
    EXPECT_TRUE(vazia(m_inst->home() / "NFC-E" / "resp"));
    EXPECT_EQ(emAberto(), 0);
    {
        fb::Transaction tx(conexaoErp());
        EXPECT_EQ(tx.queryOne("SELECT COUNT(*) FROM notas_txt WHERE status = 0").at(0).asInt(), 0);
        tx.commit();
    }
}

} // namespace
