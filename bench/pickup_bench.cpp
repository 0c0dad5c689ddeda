// Pick-up latency, as the ERP sees it: from the commit of a queue row (or the close of a request file
// written into the company's exchange folder) to the moment the cycle hands that request to its reader,
// with the database event / folder watcher waking the cycle, and with the polling timer alone, at the
// default tick interval. Each sample starts at a random moment of the tick. Reports p50 and p95 (ms).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "data/ConexaoFirebird.h"
#include "data/Instalacao.h"
#include "data/TdtmNFE_grd.h"
#include "exchange/TfrmFiles.h"
#include "infra/fb/Transaction.h"
#include "infra/log/Log.h"
#include "platform/Installation.h"
#include "shell/Aplicacao.h"
#include "shell/LacoTemporizadores.h"
#include "shell/TfrmPrincipal.h"

namespace fs = std::filesystem;
using namespace kestrova;
using Relogio = std::chrono::steady_clock;

namespace {

constexpr const char* kCnpj = "10000000000001";

class Ambiente {
public:
    Ambiente() {
        const fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
        std::string modelo = (base / "kestrova-pickup-bench-XXXXXX").string();
        if (!::mkdtemp(modelo.data())) throw std::runtime_error("mkdtemp");
        m_pasta = modelo;
        data::OpcoesInstalacao o;
        o.home = m_pasta / "inst";
        o.forcedWrites = false;
        data::CriaInstalacao(o, m_log);
        m_inst = platform::Installation::open(o.home);
        data::AtivaFirebirdEmbutido(m_inst);
        // The service's own timers, but no pause after a copy and the first tick at once.
        m_inst.settings.set("Tempos", "PausaAposCopia", "0");
        m_inst.settings.set("Tempos", "PrimeiroTick", "0");
        m_app = std::make_unique<Aplicacao>(m_log, m_inst, Papel::Nota);
        auto& nfe = m_app->nfe();
        if (!nfe.dtmConectBanco(true)) throw std::runtime_error("no database");
        m_com = m_pasta / "erp" / kCnpj;
        fs::create_directories(m_com);
        nfe.INSERTFILE("CONFIGNFE", {"NOM_EMI", "Empresa", "CNPJ_EMI", kCnpj, "PATH_COMUNICACAO", m_com.string(),
                                     "CNPJ_ATIVO", "T"});
        nfe.dtmNFECommit();
        m_app->files().leitores.registrar(Leitor::Ler_File_Nota, [this](const Pedido&) {
            std::lock_guard lock(m_mutex);
            m_chamado = Relogio::now();
            m_cv.notify_all();
        });
        m_erp.emplace(fb::Connection::attach(data::ParametrosConexao(nfe.NomeBanco(), m_inst)));
        auto& p = m_app->principal();
        p.DefineDespertar([this, &p] {
            if (m_comAviso) m_laco.despertar(p.TimerLerFile);
        });
        m_laco.adicionar(p.TimerLerFile, [&p] { p.TimerLerFileTimer(); });
        m_laco.adicionar(p.timerMemory, [&p] { p.timerMemoryTimer(); });
        m_linha = std::thread([this] { m_laco.executar(m_parar.get_token()); });
        // The first ticks connect and watch the folder.
        std::this_thread::sleep_for(std::chrono::seconds(2));
    }
    ~Ambiente() {
        m_parar.request_stop();
        m_linha.join();
        m_app->principal().DefineDespertar({});
        m_erp.reset();
        m_app.reset();
        std::error_code ec;
        fs::remove_all(m_pasta, ec);
    }

    void comAviso(bool sim) { m_comAviso = sim; }

    /// One request handed over: from the ERP's side of it to the reader's call.
    double amostra(bool arquivo) {
        {
            std::lock_guard lock(m_mutex);
            m_chamado.reset();
        }
        Relogio::time_point inicio;
        if (arquivo) {
            const fs::path entrada = m_com / "-fil" / ("Nota001" + std::to_string(100000 + ++m_numero) + "#" + kCnpj + ".txt");
            // From the start of the write: the cycle may take the file the moment it is closed.
            inicio = Relogio::now();
            std::ofstream(entrada) << "[ide]\n";
        } else {
            fb::Transaction tx(*m_erp);
            tx.execute("INSERT INTO NOTAS_TXT (CNPJ, IDTIMER, STATUS, NNOTA, NSERIE, NMODELO, TXT_NOTA) VALUES (?, ?, 0, ?, "
                       "1, 55, '[ide]')",
                       {std::string(kCnpj), std::int64_t{++m_numero}, std::int64_t{m_numero}});
            tx.commit();
            inicio = Relogio::now();
        }
        std::unique_lock lock(m_mutex);
        if (!m_cv.wait_for(lock, std::chrono::seconds(30), [this] { return m_chamado.has_value(); }))
            throw std::runtime_error("request not picked up");
        return std::chrono::duration<double, std::milli>(*m_chamado - inicio).count();
    }

private:
    log::Log m_log{1000};
    fs::path m_pasta, m_com;
    platform::Installation m_inst;
    std::unique_ptr<Aplicacao> m_app;
    std::optional<fb::Connection> m_erp;
    LacoTemporizadores m_laco;
    std::stop_source m_parar;
    std::thread m_linha;
    std::atomic<bool> m_comAviso{true};
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::optional<Relogio::time_point> m_chamado;
    long long m_numero = 0;
};

Ambiente& ambiente() {
    static Ambiente a;
    return a;
}

double percentil(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5)];
}

// range(0): 0 queue row, 1 request file; range(1): 1 woken by the event / watcher, 0 timer alone.
void BM_Recolha(benchmark::State& state) {
    const bool arquivo = state.range(0) == 1;
    auto& a = ambiente();
    a.comAviso(state.range(1) == 1);
    std::mt19937 g(42);
    std::uniform_int_distribution<int> fase(0, 250);
    std::vector<double> ms;
    for (auto _ : state) {
        state.PauseTiming();
        std::this_thread::sleep_for(std::chrono::milliseconds(fase(g)));
        state.ResumeTiming();
        ms.push_back(a.amostra(arquivo));
    }
    state.counters["p50_ms"] = percentil(ms, 0.50);
    state.counters["p95_ms"] = percentil(ms, 0.95);
    state.counters["max_ms"] = *std::max_element(ms.begin(), ms.end());
}
BENCHMARK(BM_Recolha)
    ->ArgNames({"arquivo", "aviso"})
    ->Args({0, 1})
    ->Args({0, 0})
    ->Args({1, 1})
    ->Args({1, 0})
    ->Iterations(40)
    ->Unit(benchmark::kMillisecond);

} // namespace
