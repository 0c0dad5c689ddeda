// The whole road of invoices on one machine: the ERP queues N requests in Notas_txt (the request
// tests/data/requests/nfe_venda_icms00.txt with its nnf changed), the issuer runs its polling cycle on
// embedded Firebird, builds, signs and verifies each invoice and sends it to the SEFAZ simulator (the
// real executable, loopback, mutual TLS), and the ERP watches NOTAS_TXT_RET for the answers.
// Reported per run: invoices authorized per second (notas_s) and the latency from a queue row's
// insert (its commit) to the moment the ERP sees the answer row: lat_min/p50/p95/max_ms.
//
// The cycle runs in its real timer loop (the service's LacoTemporizadores on a thread of its own), not
// by calling the tick directly: the ERP never calls the tick, it waits for it, so the wait for the
// next tick, the idle ticks in between and the fixed pauses are all part of the latency measured.
// The ERP looks for answers every 5 ms, the resolution of the latency figures.
//
// Runs (pausas_zero / em_lote):
//   pausas_zero=0  every [Tempos] value at the program's defaults (250 ms between ticks, 500 ms before
//                  each configuration load, ...);
//   pausas_zero=1  Tempos::zerados(), except the memory timer, which keeps its 30 s (it is no pause of
//                  the cycle; at zero it would only trim the heap between every two ticks);
//   em_lote=1      the N rows are queued at once: throughput, and a latency that includes the wait
//                  behind the earlier rows;
//   em_lote=0      each row is queued when the previous one has its answer: the latency of one invoice.
// N = 20 by default (the whole run takes under a minute); KESTROVA_BENCH_NOTAS=N for more. The
// databases keep forced writes on, as installed; the simulator answers at once (no processing delay),
// so what is measured is this program, the database and the TLS round trips.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "AmbienteEmissao.h"
#include "DatasRecentes.h"
#include "engine/TFrmNfe_Nfce_Motor40.h"
#include "shell/Aplicacao.h"
#include "shell/LacoTemporizadores.h"
#include "shell/TfrmPrincipal.h"

using namespace kestrova;
using namespace kestrova::bench;
using Relogio = std::chrono::steady_clock;

namespace {

constexpr auto kConsultaErp = std::chrono::milliseconds(5);

int quantidadeNotas() {
    const char* env = std::getenv("KESTROVA_BENCH_NOTAS");
    const int n = env ? std::atoi(env) : 0;
    return n > 0 ? n : 20;
}

AmbienteEmissao& ambiente() {
    static AmbienteEmissao a;
    return a;
}

/// The request text with its invoice number replaced.
std::string pedidoNumero(int nNota) {
    static const std::string modelo =
        teste::comDatasRecentes(lerArquivo(pastaFontes() / "tests" / "data" / "requests" / "nfe_venda_icms00.txt"));
    std::string texto = modelo;
    const auto inicio = texto.find("\nnnf=");
    if (inicio == std::string::npos) throw std::runtime_error("pedido sem nnf");
    const auto valor = inicio + 5;
    texto.replace(valor, texto.find_first_of("\r\n", valor) - valor, std::to_string(nNota));
    return texto;
}

platform::Tempos tempos(bool zerados) {
    if (!zerados) return platform::Tempos{};
    platform::Tempos t = platform::Tempos::zerados();
    t.IntervaloMemoria = platform::Tempos{}.IntervaloMemoria;
    return t;
}

/// The issuer as the service runs it: the program assembled, its two timers driven by the timer loop
/// on a thread of its own until destroyed.
class Emissor {
public:
    Emissor(AmbienteEmissao& amb, const platform::Tempos& t) {
        gravarTempos(amb.inst(), t);
        m_app = std::make_unique<Aplicacao>(amb.log(), amb.inst(), Papel::Nota);
        m_app->motor().BaseWebServices = amb.baseSimulador();
        auto& p = m_app->principal();
        m_laco.adicionar(p.TimerLerFile, [&p] { p.TimerLerFileTimer(); });
        m_laco.adicionar(p.timerMemory, [&p] { p.timerMemoryTimer(); });
        m_linha = std::thread([this] { m_laco.executar(m_parar.get_token()); });
    }
    ~Emissor() {
        m_parar.request_stop();
        m_linha.join();
        m_app.reset();
    }
    Emissor(const Emissor&) = delete;
    Emissor& operator=(const Emissor&) = delete;

private:
    std::unique_ptr<Aplicacao> m_app;
    LacoTemporizadores m_laco;
    std::stop_source m_parar;
    std::thread m_linha;
};

struct Medida {
    std::vector<double> latenciasMs;
    double segundos = 0;
    int autorizadas = 0;
    std::string falha; // the first answer that is not an authorization, or the time-out
};

int g_proximoNumero = 1000;

Medida medir(AmbienteEmissao& amb, int n, bool emLote) {
    Medida m;
    const int primeiro = g_proximoNumero;
    g_proximoNumero += n;
    std::map<int, Relogio::time_point> inseridas;
    std::map<int, double> respondidas;
    const auto limite = Relogio::now() + std::chrono::seconds(60) + std::chrono::seconds(5) * n;

    // Reads the answers until `quantas` invoices have one; false on time-out.
    auto esperar = [&](std::size_t quantas) {
        while (respondidas.size() < quantas) {
            if (Relogio::now() > limite) return false;
            std::this_thread::sleep_for(kConsultaErp);
            const auto respostas = amb.respostas(primeiro);
            const auto agora = Relogio::now();
            for (const auto& r : respostas) {
                const auto i = inseridas.find(r.nNota);
                if (i == inseridas.end() || respondidas.count(r.nNota)) continue;
                respondidas[r.nNota] = std::chrono::duration<double, std::milli>(agora - i->second).count();
                if (r.texto.rfind("Resultado=100\r\n", 0) == 0)
                    ++m.autorizadas;
                else if (m.falha.empty())
                    m.falha = "nota " + std::to_string(r.nNota) + ": " + r.texto.substr(0, 300);
            }
        }
        return true;
    };

    const auto inicio = Relogio::now();
    bool noPrazo = true;
    for (int i = 0; i < n && noPrazo; ++i) {
        const int nNota = primeiro + i;
        amb.enfileirar(nNota, nNota, pedidoNumero(nNota));
        inseridas[nNota] = Relogio::now();
        if (!emLote) noPrazo = esperar(inseridas.size());
    }
    if (noPrazo) noPrazo = esperar(static_cast<std::size_t>(n));
    m.segundos = std::chrono::duration<double>(Relogio::now() - inicio).count();
    if (!noPrazo && m.falha.empty())
        m.falha = std::to_string(n - static_cast<int>(respondidas.size())) + " de " + std::to_string(n) +
                  " pedidos sem resposta no prazo";
    for (const auto& [nNota, ms] : respondidas)
        m.latenciasMs.push_back(ms);
    std::sort(m.latenciasMs.begin(), m.latenciasMs.end());
    return m;
}

// Nearest rank.
double percentil(const std::vector<double>& ordenadas, double q) {
    if (ordenadas.empty()) return 0;
    const auto posicao = static_cast<std::size_t>(q * static_cast<double>(ordenadas.size()) + 0.999999);
    return ordenadas[std::min(ordenadas.size(), std::max<std::size_t>(posicao, 1)) - 1];
}

void BM_FilaAteResposta(benchmark::State& state) {
    const bool zerados = state.range(0) == 1;
    const bool emLote = state.range(1) == 1;
    const int n = quantidadeNotas();
    auto& amb = ambiente();
    Emissor emissor(amb, tempos(zerados));
    // The first tick reconnects, prepares the folders and checks the service; the first invoice
    // loads the certificate, the schemas and the TLS session. None of that is measured.
    if (const Medida aquecimento = medir(amb, 1, false); aquecimento.autorizadas != 1) {
        state.SkipWithError(("aquecimento: " + aquecimento.falha).c_str());
        return;
    }
    for (auto _ : state) {
        const Medida m = medir(amb, n, emLote);
        state.SetIterationTime(m.segundos);
        if (!m.falha.empty()) {
            state.SkipWithError(m.falha.c_str());
            break;
        }
        state.counters["notas"] = n;
        state.counters["notas_s"] = static_cast<double>(m.autorizadas) / m.segundos;
        state.counters["lat_min_ms"] = m.latenciasMs.front();
        state.counters["lat_p50_ms"] = percentil(m.latenciasMs, 0.50);
        state.counters["lat_p95_ms"] = percentil(m.latenciasMs, 0.95);
        state.counters["lat_max_ms"] = m.latenciasMs.back();
    }
}

} // namespace

BENCHMARK(BM_FilaAteResposta)
    ->ArgNames({"pausas_zero", "em_lote"})
    ->Args({0, 1})
    ->Args({0, 0})
    ->Args({1, 1})
    ->Args({1, 0})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
