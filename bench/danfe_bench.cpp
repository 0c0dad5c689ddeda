// DANFE PDFs per second on one core, drawn into memory, for production notes (no watermark) of 1, 10 and
// 300 items (the 300-item note runs to several sheets). The note's XML is made once, outside the
// timing; each iteration reads it and draws the whole PDF, as a print request does. Reported: pdf_s
// (PDFs per second) and kb_pdf (the size of the PDF).
#include <benchmark/benchmark.h>

#include <string>

#include "NotasDanfe.h"
#include "nfe/danfe/TNFeDANFeRelatorio.h"

using namespace kestrova;

namespace {

void BM_DanfeRetrato(benchmark::State& state) {
    const int itens = static_cast<int>(state.range(0));
    const std::string xml = teste::nfeProcDanfe(teste::OpcoesNotaDanfe().comItens(itens).comAmbiente(1));
    const nfe::TNFeDANFeRelatorio relatorio;
    // The first PDF sets up fontconfig and the font faces: once per process, not per print.
    benchmark::DoNotOptimize(relatorio.PDF(xml));
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string pdf = relatorio.PDF(xml);
        bytes = pdf.size();
        benchmark::DoNotOptimize(pdf.data());
    }
    state.counters["pdf_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["kb_pdf"] = static_cast<double>(bytes) / 1024.0;
}
BENCHMARK(BM_DanfeRetrato)->Arg(1)->Arg(10)->Arg(300)->Unit(benchmark::kMillisecond);

void BM_CartaCorrecao(benchmark::State& state) {
    std::string chave;
    const std::string nota = teste::nfeProcDanfe({}, &chave);
    const std::string evento = teste::procEventoCCe(chave, "Onde se lê 10 kg, leia-se 12 kg.", 2);
    const nfe::TNFeDANFeRelatorio relatorio;
    benchmark::DoNotOptimize(relatorio.PDFEvento(evento, nota));
    for (auto _ : state)
        benchmark::DoNotOptimize(relatorio.PDFEvento(evento, nota).data());
    state.counters["pdf_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CartaCorrecao)->Unit(benchmark::kMillisecond);

} // namespace
