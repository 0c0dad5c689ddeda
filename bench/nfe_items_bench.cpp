// The NF-e builder on notes of 10, 100 and 990 items (990 is the most a note may have): the staged rows
// of one invoice on embedded Firebird turned into the note and its XML, as GERAR_ASSINAR does before
// signing. Reported per run: items built per second (itens_s) and the time per item against the
// 10-item note of the same run (custo_item_vs_10): a builder linear in the items stays near 1.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "AmbienteEmissao.h"
#include "PedidoItens.h"
#include "exchange/GravaNota.h"
#include "exchange/TextoNota.h"

using namespace kestrova;
using namespace kestrova::bench;

namespace {

AmbienteEmissao& ambiente() {
    static AmbienteEmissao a;
    return a;
}

double g_segundosPorItem10 = 0;

void BM_GerarNFe(benchmark::State& state) {
    const int itens = static_cast<int>(state.range(0));
    auto& amb = ambiente();
    TdtmGerencia gerencia(amb.log(), amb.inst());
    TdtmNFE_grd nfe(amb.log(), amb.inst(), gerencia);
    if (!nfe.dtmConectBanco(true)) {
        state.SkipWithError("sem conexão com o banco NF-e");
        return;
    }
    // One staged invoice per size, outside the timing.
    const long long numero = 5000 + itens;
    const std::string modelo =
        lerArquivo(pastaFontes() / "tests" / "data" / "requests" / "nfe_venda_icms00.txt");
    std::string texto = teste::pedidoComItens(modelo, itens);
    texto.replace(texto.find("nnf=123"), 7, "nnf=" + std::to_string(numero));
    const NotaLida lida = LerTextoNota(texto, OpcoesTextoNota{});
    GravaNotaStaging(nfe, CriaNotaStaging(nfe, AmbienteEmissao::kCnpj, numero, 1, 55), lida);
    if (!nfe.dtmNFECommit()) {
        state.SkipWithError("nota não estagiada");
        return;
    }
    const platform::Tempos semPausas = platform::Tempos::zerados();
    TFrmNfe_Nfce_Motor40 motor(amb.log(), amb.inst(), nfe, semPausas, "Kestrova de Nota - NFE 4.0");
    motor.LerConfiguracao(AmbienteEmissao::kCnpj, "", {}, {});

    double segundos = 0;
    long long construidas = 0;
    for (auto _ : state) {
        std::string resultado;
        const auto inicio = std::chrono::steady_clock::now();
        motor.GerarNFe_ZVK(AmbienteEmissao::kCnpj, "55", static_cast<int>(numero), 1, false, resultado);
        segundos += std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count();
        ++construidas;
        if (resultado != "OK" || motor.NotasFiscais().size() != 1 ||
            motor.NotasFiscais()[0].Det.size() != static_cast<std::size_t>(itens)) {
            state.SkipWithError(("nota não gerada: " + resultado).c_str());
            return;
        }
    }
    const double porItem = segundos / static_cast<double>(construidas * itens);
    if (itens == 10) g_segundosPorItem10 = porItem;
    state.counters["itens"] = itens;
    state.counters["nota_ms"] = 1000.0 * segundos / static_cast<double>(construidas);
    state.counters["itens_s"] = 1.0 / porItem;
    if (g_segundosPorItem10 > 0) state.counters["custo_item_vs_10"] = porItem / g_segundosPorItem10;
}

} // namespace

BENCHMARK(BM_GerarNFe)->ArgName("itens")->Arg(10)->Arg(100)->Arg(990)->Unit(benchmark::kMillisecond);
