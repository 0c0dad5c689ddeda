// Rows per second of insert + commit retaining on the embedded engine, forced writes on (production)
// and off (tests). Two paths: a statement prepared once (the Firebird layer alone), and the NF-e
// module's INSERTFILE + dtmNFECommit (statement built, checked and prepared for every row).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <unistd.h>

#include "data/Instalacao.h"
#include "data/TdtmGerencia.h"
#include "data/TdtmNFE_grd.h"
#include "infra/fb/Connection.h"
#include "infra/fb/EmbeddedRoot.h"
#include "infra/fb/Statement.h"
#include "infra/fb/Transaction.h"
#include "infra/log/Log.h"
#include "platform/Installation.h"

namespace fs = std::filesystem;
using namespace kestrova;

namespace {

// Each case gets its own empty folder under a per-process directory named after the pid, and
// anything left there from an earlier case with the same name is removed first.
fs::path pastaTemporaria(const std::string& nome) {
    fs::path p = fs::temp_directory_path() / ("kestrova-bench-" + std::to_string(::getpid())) / nome;
    fs::remove_all(p);
    fs::create_directories(p);
    return p;
}

// The embedded engine's root is prepared and activated only on the first call, guarded by the
// static flag; the root folder is named after the effective user id.
void ativaRaiz() {
    static bool feito = false;
    if (feito) return;
    auto raiz = fs::temp_directory_path() / ("kestrova-bench-fbroot-" + std::to_string(::geteuid()));
    fb::prepareEmbeddedRoot(raiz);
    fb::activateEmbeddedRoot(raiz);
    feito = true;
}

void BM_InsertCommitRetaining(benchmark::State& state) {
    ativaRaiz();
    // Registered as Arg(1) then Arg(0): 1 runs with forced writes on, 0 with them off.
    const bool forcedWrites = state.range(0) != 0;
    auto dir = pastaTemporaria(forcedWrites ? "fw-on" : "fw-off");
    fb::ConnectParams p;
    p.database = (dir / "bench.fdb").string();
    p.forcedWrites = forcedWrites;
    auto c = fb::Connection::create(p);
    {
        fb::Transaction ddl(c);
        ddl.execute("CREATE TABLE NOTAS_TXT (CNPJ VARCHAR(14), IDTIMER INTEGER, STATUS INTEGER, "
                    "TXT_NOTA BLOB SUB_TYPE 0 SEGMENT SIZE 80)");
        ddl.commit();
    }
    // One transaction and one prepared statement serve the whole loop; commitRetaining keeps both
    // open, so each iteration costs exactly one insert plus one commit.
    fb::Transaction tx(c);
    fb::Statement insert(tx, "INSERT INTO NOTAS_TXT (CNPJ, IDTIMER, STATUS, TXT_NOTA) VALUES (?, ?, 0, ?)");
    const std::string texto = "[Identificacao]\r\nnatOp=Venda de mercadoria\r\nindPag=0\r\n";
    int n = 0;
    for (auto _ : state) {
        // idTimer counts up from 1, so every inserted row differs.
        insert.execute({"11222333000181", ++n, texto});
        tx.commitRetaining();
    }
    // Items processed equal iterations, so the report shows rows per second.
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(forcedWrites ? "forced writes on" : "forced writes off");
    // The retained transaction is committed before the connection is detached and its folder
    // removed.
    tx.commit();
    c.detach();
    fs::remove_all(dir);
}
// Real time is measured because a commit with forced writes on spends most of its time waiting for
// the disk, which CPU time would not count.
BENCHMARK(BM_InsertCommitRetaining)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_INSERTFILE_dtmNFECommit(benchmark::State& state) {
    ativaRaiz();
    const bool forcedWrites = state.range(0) != 0;
    auto dir = pastaTemporaria(forcedWrites ? "mod-fw-on" : "mod-fw-off");
    log::Log log;
    data::OpcoesInstalacao o;
    o.home = dir / "inst";
    o.forcedWrites = forcedWrites;
    data::CriaInstalacao(o, log);
    auto inst = platform::Installation::open(o.home);
    {
        TdtmGerencia gerencia(log, inst);
        TdtmNFE_grd nfe(log, inst, gerencia);
        if (!nfe.dtmConectBanco(true)) {
            state.SkipWithError("no connection");
            return;
        }
        int n = 0;
        for (auto _ : state) {
            nfe.INSERTFILE("notas_txt",
                           {"cnpj", "11222333000181", "idTimer", std::to_string(++n), "status", "0",
                            "TXT_nota", "[Identificacao]\r\nnatOp=Venda de mercadoria\r\n"});
            // A failed commit marks the run as failed.
            if (!nfe.dtmNFECommit()) state.SkipWithError("commit failed");
        }
        state.SetItemsProcessed(state.iterations());
        state.SetLabel(forcedWrites ? "forced writes on" : "forced writes off");
    }
    fs::remove_all(dir);
}
BENCHMARK(BM_INSERTFILE_dtmNFECommit)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
