// Authorizations against sefaz-sim on loopback over mutual TLS: authorizations per second and latency
// percentiles (p50/p99) of a one-note synchronous lot and of a ten-note asynchronous lot, beside the
// baseline of a bare service-status round trip measured in the same run. Notes are signed before the
// clock runs; each authorization includes the simulator's schema and signature checks and our nfeProc.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "infra/crypto/Pkcs12Bundle.h"
#include "infra/crypto/TestCertificates.h"
#include "infra/http/Client.h"
#include "infra/log/Log.h"
#include "nfe/AssinadorNFe.h"
#include "nfe/GeradorXml.h"
#include "nfe/NotaFiscal.h"
#include "nfe/ws/ServicosSefaz.h"

#include "DatasRecentes.h"
#include "ProcessoSimulador.h"

using namespace kestrova;

namespace {

const std::filesystem::path kFontes = std::filesystem::path(__FILE__).parent_path().parent_path();
const std::string kCnpj = "11222333000181";

/// The simulator process, the certificates and the signer, set up once for the whole run.
struct Ambiente {
    std::filesystem::path pasta =
        std::filesystem::temp_directory_path() / ("sefaz-bench-" + std::to_string(::getpid()));
    crypto::TestCertificateAuthority ca{"Bench CA"};
    crypto::IssuedCertificate servidor = ca.issueServer();
    crypto::IssuedCertificate empresa = ca.issueCompany("EMPRESA BENCH LTDA", kCnpj);
    crypto::Pkcs12Bundle certificado = crypto::Pkcs12Bundle::load(empresa.pfx("bench"), "bench");
    nfe::AssinadorNFe assinador{certificado};
    nfe::ws::TabelaWebServices tabela =
        nfe::ws::TabelaWebServices::carregar(kFontes / "data" / "webservices");
    log::Log log{1000};
    pid_t pid = -1;
    std::atomic<int> proximoNumero{1};

    Ambiente() {
        std::filesystem::create_directories(pasta);
        std::ofstream(pasta / "ca.pem") << ca.certificatePem();
        std::ofstream(pasta / "srv.pem") << servidor.certificatePem;
        std::ofstream(pasta / "srv.key") << servidor.privateKeyPem;
        const std::string sim = (std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() /
                                 "tools" / "sefaz-sim" / "sefaz-sim")
                                    .string();
        const int porta =
            teste::iniciaSimulador({sim, "--porta", "0", "--cert", (pasta / "srv.pem").string(), "--chave",
                                    (pasta / "srv.key").string(), "--ca", (pasta / "ca.pem").string(),
                                    "--tabela", (kFontes / "data" / "webservices").string(), "--silencioso"},
                                   pid);
        tabela.substituirBase("https://127.0.0.1:" + std::to_string(porta));
    }

    ~Ambiente() {
        teste::paraSimulador(pid);
        std::error_code ec;
        std::filesystem::remove_all(pasta, ec);
    }

    static Ambiente& get() {
        static Ambiente a;
        return a;
    }

    std::unique_ptr<nfe::ws::ServicosSefaz> servicos() {
        nfe::ws::ConfiguracaoSefaz c;
        c.UF = "SP";
        c.tpAmb = 2;
        c.TimeOut = std::chrono::milliseconds(30000);
        c.IntervaloTentativas = std::chrono::milliseconds(1);
        c.transporte.caFile = (pasta / "ca.pem").string();
        c.transporte.identity.format = http::ClientIdentity::Format::Pem;
        c.transporte.identity.certificate = certificado.certificatePem();
        c.transporte.identity.key = certificado.privateKeyPem();
        return std::make_unique<nfe::ws::ServicosSefaz>(tabela, c, log);
    }

    std::string notaAssinada() {
        using nfe::Decimal;
        const int nNF = proximoNumero++;
        nfe::TNFe n;
        n.Ide.cUF = 35;
        n.Ide.cNF = 10000000 + nNF % 80000000;
        n.Ide.natOp = "VENDA";
        n.Ide.serie = 1;
        n.Ide.nNF = nNF;
        n.Ide.dhEmi = teste::dhEmiRecente();
        n.Ide.cMunFG = 3550308;
        n.Ide.tpAmb = 2;
        n.Ide.indFinal = 1;
        n.Ide.indPres = 1;
        n.Emit.CNPJCPF = kCnpj;
        n.Emit.xNome = "EMPRESA BENCH LTDA";
        n.Emit.EnderEmit = {"RUA A", "1",     "",   "CENTRO", 3550308, "SAO PAULO",
                            "SP",    1001000, 1058, "BRASIL", ""};
        n.Emit.IE = "111111111111";
        n.Emit.CRT = 3;
        n.Dest.CNPJCPF = "22333444000181";
        n.Dest.xNome = "CLIENTE";
        n.Dest.EnderDest = {"RUA B", "2",     "",   "CENTRO", 3550308, "SAO PAULO",
                            "SP",    4567000, 1058, "BRASIL", ""};
        n.Dest.indIEDest = 9;
        for (int i = 1; i <= 10; ++i) {
            nfe::TDet d;
            d.nItem = i;
            d.Prod.cProd = "P" + std::to_string(i);
            d.Prod.cEAN = "SEM GTIN";
            d.Prod.xProd = "PRODUTO " + std::to_string(i);
            d.Prod.NCM = "61091000";
            d.Prod.CFOP = "5102";
            d.Prod.uCom = d.Prod.uTrib = "UN";
            d.Prod.qCom = d.Prod.qTrib = Decimal::parse("1");
            d.Prod.vUnCom = d.Prod.vUnTrib = d.Prod.vProd = Decimal::parse("10");
            d.Prod.cEANTrib = "SEM GTIN";
            d.Imposto.ICMS.CST = "41";
            d.Imposto.PIS.CST = "07";
            d.Imposto.COFINS.CST = "07";
            n.Det.push_back(d);
        }
        n.Total.ICMSTot.vProd = n.Total.ICMSTot.vNF = Decimal::parse("100");
        n.Transp.modFrete = 9;
        nfe::TDetPag p;
        p.tPag = "01";
        p.vPag = Decimal::parse("100");
        n.pag.detPag.push_back(p);
        return assinador.assinarNFe(nfe::GeradorXml().gerar(n));
    }
};

void percentis(benchmark::State& state, std::vector<double>& ms) {
    if (ms.empty()) return;
    std::sort(ms.begin(), ms.end());
    auto p = [&](double q) {
        return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * static_cast<double>(ms.size())))];
    };
    state.counters["p50_ms"] = p(0.50);
    state.counters["p99_ms"] = p(0.99);
}

void BM_StatusServico(benchmark::State& state) {
    auto s = Ambiente::get().servicos();
    std::vector<double> ms;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        if (s->StatusServico().cStat != 107) state.SkipWithError("status diferente de 107");
        ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    state.counters["chamadas/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    percentis(state, ms);
}

void BM_AutorizacaoSincrona(benchmark::State& state) {
    auto& amb = Ambiente::get();
    auto s = amb.servicos();
    std::vector<double> ms;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string nota = amb.notaAssinada();
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        const auto r = s->Autorizar({nota}, "1");
        ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        if (r.cStat != 100 || r.notas[0].nfeProc.empty())
            state.SkipWithError(("não autorizada: " + r.xMotivo).c_str());
    }
    state.counters["autorizacoes/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    percentis(state, ms);
}

void BM_LoteAssincrono10(benchmark::State& state) {
    auto& amb = Ambiente::get();
    auto s = amb.servicos();
    std::vector<double> ms;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<std::string> notas;
        for (int i = 0; i < 10; ++i)
            notas.push_back(amb.notaAssinada());
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        const auto r = s->Autorizar(notas, "2");
        ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        if (r.cStat != 100) state.SkipWithError(("lote não autorizado: " + r.xMotivo).c_str());
    }
    state.counters["autorizacoes/s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * 10), benchmark::Counter::kIsRate);
    percentis(state, ms);
}

} // namespace

BENCHMARK(BM_StatusServico)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_AutorizacaoSincrona)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_LoteAssincrono10)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);
