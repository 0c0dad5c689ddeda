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
// commits_nota: the commits of the issuer's database modules during the run per invoice authorized
// (every commit is a disk flush with forced writes on); rollbacks_nota likewise.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <thread>

#include "data/ApoioBanco.h"

#include "AmbienteEmissao.h"
#include "FilaAteResposta.h"

using namespace kestrova;
using namespace kestrova::bench;

namespace {

AmbienteEmissao& ambiente() {
    static AmbienteEmissao a;
    return a;
}

void BM_FilaAteResposta(benchmark::State& state) {
    const bool zerados = state.range(0) == 1;
    const bool emLote = state.range(1) == 1;
    const int n = quantidadeNotas();
    auto& amb = ambiente();
    Emissor emissor(amb, tempos(zerados));
    // The first tick reconnects, prepares the folders and checks the service; the first invoice
    // loads the certificate, the schemas and the TLS session. None of that is measured.
    if (const Medida aquecimento = medir(amb, 1, false, 55, pedidoNFeNumero); aquecimento.autorizadas != 1) {
        state.SkipWithError(("aquecimento: " + aquecimento.falha).c_str());
        return;
    }
    for (auto _ : state) {
        const auto antes = data::TransacoesDoProcesso();
        const Medida m = medir(amb, n, emLote, 55, pedidoNFeNumero);
        // The tick that wrote the last answer may still be closing its work: its commits count too.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const auto depois = data::TransacoesDoProcesso();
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
        const double autorizadas = m.autorizadas > 0 ? m.autorizadas : 1;
        state.counters["commits_nota"] = static_cast<double>(depois.commits - antes.commits) / autorizadas;
        state.counters["rollbacks_nota"] = static_cast<double>(depois.rollbacks - antes.rollbacks) / autorizadas;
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
