// Cost of an idle polling tick (enabled companies with an empty queue and an empty exchange folder)
// at 1, 100 and 1000 companies, on an embedded installation in a temporary folder, and the resident
// memory of the process running that cycle.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "data/ConexaoFirebird.h"
#include "data/Instalacao.h"
#include "data/TdtmNFE_grd.h"
#include "exchange/TfrmFiles.h"
#include "infra/log/Log.h"
#include "platform/Installation.h"
#include "shell/Aplicacao.h"
#include "shell/TfrmPrincipal.h"
#include "util/frmfunczvk.h"

namespace fs = std::filesystem;
using namespace kestrova;

namespace {

constexpr int kMaximo = 1000;

long residenteKb() {
    std::ifstream in("/proc/self/status");
    for (std::string linha; std::getline(in, linha);)
        if (linha.rfind("VmRSS:", 0) == 0) return std::strtol(linha.c_str() + 6, nullptr, 10);
    return 0;
}

// One installation for the whole run (the embedded engine's root is fixed per process), with
// kMaximo companies of which the first N are enabled.
class Ambiente {
public:
    Ambiente() {
        const fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
        std::string modelo = (base / "kestrova-cycle-bench-XXXXXX").string();
        if (!::mkdtemp(modelo.data())) throw std::runtime_error("mkdtemp");
        m_pasta = modelo;
        data::OpcoesInstalacao o;
        o.home = m_pasta / "inst";
        o.forcedWrites = false;
        data::CriaInstalacao(o, m_log);
        m_inst = platform::Installation::open(o.home);
        data::AtivaFirebirdEmbutido(m_inst);
        m_inst.settings.set("Tempos", "PausaAposCopia", "0");
        m_app = std::make_unique<Aplicacao>(m_log, m_inst, Papel::Nota);
        auto& nfe = m_app->nfe();
        if (!nfe.dtmConectBanco(true)) throw std::runtime_error("no database");
        for (int i = 0; i < kMaximo; ++i) {
            const std::string cnpj = "10" + ZeroEsquerda(i, 12);
            const fs::path com = m_pasta / "erp" / cnpj;
            fs::create_directories(com);
            nfe.INSERTFILE("CONFIGNFE", {"NOM_EMI", "Empresa " + std::to_string(i), "CNPJ_EMI", cnpj,
                                         "PATH_COMUNICACAO", com.string(), "CNPJ_ATIVO", "F"});
        }
        nfe.dtmNFECommit();
        // The queue is read only when the invoice reader is there; an idle tick finds nothing for it.
        m_app->files().leitores.registrar(Leitor::Ler_File_Nota, [](const Pedido&) {});
    }
    ~Ambiente() {
        m_app.reset();
        std::error_code ec;
        fs::remove_all(m_pasta, ec);
    }

    /// Enables the first n companies and lets one tick re-read the list and prepare the folders.
    TfrmPrincipal& comEmpresas(int n) {
        auto& nfe = m_app->nfe();
        nfe.UPDATEFILE("CONFIGNFE", data::Atribuicoes::Valor("CNPJ_ATIVO", "F"), {});
        for (int i = 0; i < n; ++i)
            nfe.UPDATEFILE("CONFIGNFE", data::Atribuicoes::Valor("CNPJ_ATIVO", "T"),
                           data::Condicao::Igual("CNPJ_EMI", "10" + ZeroEsquerda(i, 12)));
        nfe.dtmNFECommit();
        auto& p = m_app->principal();
        p.OpenFile();
        p.TimerLerFileTimer();
        if (static_cast<int>(p.qryEmpresa().size()) != n)
            throw std::runtime_error("company list not re-read");
        return p;
    }

private:
    log::Log m_log{1000};
    fs::path m_pasta;
    platform::Installation m_inst;
    std::unique_ptr<Aplicacao> m_app;
};

Ambiente& ambiente() {
    static Ambiente a;
    return a;
}

void BM_TickOcioso(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    auto& p = ambiente().comEmpresas(n);
    for (auto _ : state)
        p.TimerLerFileTimer();
    // Per company: one queue query and one listing of its exchange folder.
    state.counters["por_empresa"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * n,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["rss_kB"] = static_cast<double>(residenteKb());
}
BENCHMARK(BM_TickOcioso)->Arg(1)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

} // namespace
