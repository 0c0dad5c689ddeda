// NFC-e beside NF-e on the same machine, in the same run: the ERP queues N consumer sales (model 65) in
// Notas_txt and the NFC-e role issues them against the SEFAZ simulator (the real executable, loopback,
// mutual TLS, embedded Firebird, every pause at zero), as invoice_bench measures the NF-e road; the NF-e
// figure is taken first in the same run with the invoice role, so the two numbers are comparable.
// Reported: documents authorized per second from queue row to answer row (nfe_s, nfce_s), all N queued
// at once, and the NFC-e latency of one sale at a time (lat_p50_ms), printed as two plain lines too.
// N = 20 by default; KESTROVA_BENCH_NOTAS=N for more.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <string>

#include "AmbienteEmissao.h"
#include "FilaAteResposta.h"
#include "PedidoNFCe.h"

using namespace kestrova;
using namespace kestrova::bench;

namespace {

std::string pedidoNFCe(int nNota) {
    return teste::pedidoNFCe(nNota, teste::dup("PGT-NFCE-DINHEIRO", "20.00"), teste::kComCpf);
}

struct Vazao {
    double porSegundo = 0;
    double latenciaP50Ms = 0;
    std::string falha;
};

// Warm-up (the first tick, the certificate, the schemas, the TLS session), then all N at once, then N one
// at a time.
Vazao mede(AmbienteEmissao& amb, Papel papel, int modelo, const std::function<std::string(int)>& texto, int n) {
    Vazao v;
    Emissor emissor(amb, tempos(true), papel);
    if (const Medida aquecimento = medir(amb, 1, false, modelo, texto); aquecimento.autorizadas != 1) {
        v.falha = "aquecimento: " + aquecimento.falha;
        return v;
    }
    const Medida lote = medir(amb, n, true, modelo, texto);
    if (!lote.falha.empty()) {
        v.falha = lote.falha;
        return v;
    }
    v.porSegundo = static_cast<double>(lote.autorizadas) / lote.segundos;
    const Medida uma = medir(amb, n, false, modelo, texto);
    if (!uma.falha.empty()) {
        v.falha = uma.falha;
        return v;
    }
    v.latenciaP50Ms = percentil(uma.latenciasMs, 0.50);
    return v;
}

void BM_NFCeAoLadoDaNFe(benchmark::State& state) {
    const int n = quantidadeNotas();
    for (auto _ : state) {
        AmbienteEmissao amb;
        const Vazao nfe = mede(amb, Papel::Nota, 55, pedidoNFeNumero, n);
        if (!nfe.falha.empty()) {
            state.SkipWithError(("NF-e: " + nfe.falha).c_str());
            break;
        }
        amb.configurarNFCe();
        const Vazao nfce = mede(amb, Papel::Nfce, 65, pedidoNFCe, n);
        if (!nfce.falha.empty()) {
            state.SkipWithError(("NFC-e: " + nfce.falha).c_str());
            break;
        }
        std::printf("NF-e  (modelo 55): %.2f notas/s da fila à resposta, latência p50 %.0f ms\n", nfe.porSegundo,
                    nfe.latenciaP50Ms);
        std::printf("NFC-e (modelo 65): %.2f notas/s da fila à resposta, latência p50 %.0f ms\n", nfce.porSegundo,
                    nfce.latenciaP50Ms);
        state.counters["notas"] = n;
        state.counters["nfe_s"] = nfe.porSegundo;
        state.counters["nfce_s"] = nfce.porSegundo;
        state.counters["nfe_lat_p50_ms"] = nfe.latenciaP50Ms;
        state.counters["nfce_lat_p50_ms"] = nfce.latenciaP50Ms;
    }
}

} // namespace

BENCHMARK(BM_NFCeAoLadoDaNFe)->Iterations(1)->Unit(benchmark::kSecond);
