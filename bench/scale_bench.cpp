// Many companies at once: E companies (branches sharing one certificate) each queue N invoices at the same
// moment, and the SEFAZ simulator takes 300 ms over every authorization, as a real one does on a good day.
// The issuer runs its real timer loop with a pool of one worker (the companies one after the other) and
// with the default pool (the companies side by side).
//
// Reported per run: total seconds for every answer, notas_s, and the latency of a company (from the queueing
// to its last answer): emp_p50_ms / emp_max_ms.
// BM_EmpresaLenta: one company's SEFAZ never answers its authorizations (the issuer's own time-out ends
// each attempt); the other companies' latency is reported beside the same run without the slow one.
// E = 50 and N = 10 by default; KESTROVA_BENCH_EMPRESAS and KESTROVA_BENCH_NOTAS change them.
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
#include "FilaAteResposta.h"
#include "Filiais.h"
#include "data/Instalacao.h"
#include "shell/Aplicacao.h"
#include "shell/LacoTemporizadores.h"
#include "shell/TfrmPrincipal.h"
#include "shell/TrabalhadoresCiclo.h"

using namespace kestrova;
using namespace kestrova::bench;

namespace {

int doAmbiente(const char* nome, int padrao) {
    const char* env = std::getenv(nome);
    const int n = env ? std::atoi(env) : 0;
    return n > 0 ? n : padrao;
}

class AmbienteEscala {
public:
    explicit AmbienteEscala(int empresas) {
        m_pasta = pastaTemporaria("kestrova-scale-bench");
        m_inst = instalacaoEmbutida(m_pasta, m_log);

        m_certs = m_pasta / "certs";
        fs::create_directories(m_certs);
        crypto::TestCertificateAuthority ca("Kestrova Bench CA");
        const auto servidor = ca.issueServer({"localhost"}, {"127.0.0.1"});
        gravarArquivo(m_certs / "ca.pem", ca.certificatePem());
        gravarArquivo(m_certs / "srv.pem", servidor.certificatePem);
        gravarArquivo(m_certs / "srv.key", servidor.privateKeyPem);
        const fs::path pfx = m_certs / "empresa.pfx";
        gravarArquivo(pfx, ca.issueCompany("PADARIA E CONFEITARIA KESTROVA LTDA", teste::filial(1)).pfx("senha-do-pfx"));

        TdtmGerencia gerencia(m_log, m_inst);
        TdtmNFE_grd nfe(m_log, m_inst, gerencia);
        if (!nfe.dtmConectBanco(true)) throw std::runtime_error("sem conexão com o banco NF-e");
        TFrmNfe_Nfce_Motor40 motor(m_log, m_inst, nfe, platform::Tempos::zerados(), "Kestrova de Nota - NFE 4.0");
        for (int i = 1; i <= empresas; ++i) {
            const std::string cnpj = teste::filial(i);
            const fs::path com = m_pasta / ("com" + std::to_string(i));
            fs::create_directories(com);
            data::AdicionaEmpresa(nfe, {cnpj, "PADARIA E CONFEITARIA KESTROVA LTDA", com.string(), true});
            nfe.Grava_Valor_Referencia(cnpj, "rgTipoAmb", "1");
            nfe.CnpjCorrente = cnpj;
            motor.Ini_WriteString("Certificado", "Caminho", pfx.string());
            motor.Ini_WriteSecret("Certificado", "Senha", "senha-do-pfx");
            motor.Ini_WriteString("WebService", "UF", "SP");
            motor.Ini_WriteInteger("WebService", "Ambiente", 1);
            motor.Ini_WriteInteger("WebService", "TimeOut", 3000);
            motor.Ini_WriteString("WebService", "CadeiaSefaz", (m_certs / "ca.pem").string());
            motor.Ini_WriteString("WebService", "PastaWebServices", (pastaFontes() / "data" / "webservices").string());
            if (!nfe.dtmNFECommit()) throw std::runtime_error("configuração da empresa não gravada");
            m_empresas.push_back(cnpj);
        }
        fb::ConnectParams p;
        p.embedded = true;
        p.database = (m_inst.home / "dados" / "DanfeNFE.zvk").string();
        m_erp = std::make_unique<fb::Connection>(fb::Connection::attach(p));
    }
    ~AmbienteEscala() {
        m_erp.reset();
        paraSimulador();
        std::error_code ec;
        fs::remove_all(m_pasta, ec);
    }

    /// The simulator, started again with these failure rules (each run its own).
    void simulador(const std::vector<std::string>& regras) {
        paraSimulador();
        std::vector<std::string> args = {
            (fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "tools" / "sefaz-sim" / "sefaz-sim")
                .string(),
            "--porta", "0", "--cert", (m_certs / "srv.pem").string(), "--chave", (m_certs / "srv.key").string(),
            "--ca", (m_certs / "ca.pem").string(), "--tabela", (pastaFontes() / "data" / "webservices").string(),
            "--schemas", pastaSchemasOficiais().string(), "--silencioso"};
        for (const auto& r : regras) {
            args.push_back("--falha");
            args.push_back(r);
        }
        m_porta = teste::iniciaSimulador(std::move(args), m_pid);
    }

    const std::vector<std::string>& empresas() const { return m_empresas; }
    platform::Installation& inst() { return m_inst; }
    log::Log& log() { return m_log; }
    std::string base() const { return "https://127.0.0.1:" + std::to_string(m_porta); }

    /// Every company queues its invoices in one transaction, as a busy ERP does.
    void enfileirar(const std::vector<std::pair<std::string, int>>& notas) {
        fb::Transaction tx(*m_erp);
        for (const auto& [cnpj, numero] : notas) {
            std::string texto = pedidoNFeNumero(numero);
            const std::string de = "cnpj=11.222.333/0001-81";
            if (const auto i = texto.find(de); i != std::string::npos) texto.replace(i, de.size(), "cnpj=" + cnpj);
            tx.execute("INSERT INTO notas_txt (cnpj, idTimer, status, nNota, nSerie, nModelo, txt_nota) "
                       "VALUES (?, ?, 0, ?, 1, 55, ?)",
                       {cnpj, numero, numero, texto});
        }
        tx.commit();
    }
    /// (company, number) → result code of the answers in for numbers from `desde` on.
    std::map<std::pair<std::string, int>, std::string> respostas(int desde) {
        std::map<std::pair<std::string, int>, std::string> r;
        fb::Transaction tx(*m_erp);
        for (const auto& linha : tx.query("SELECT cnpj, nNota, TXT_nota FROM notas_txt_ret WHERE nNota >= ?", {desde})) {
            const std::string texto = linha.at(2).asText();
            r[{linha.at(0).asText(), static_cast<int>(linha.at(1).asInt())}] = texto.substr(0, texto.find('\r'));
        }
        tx.commit();
        return r;
    }

private:
    void paraSimulador() { teste::paraSimulador(m_pid); }

    log::Log m_log{2000};
    fs::path m_pasta, m_certs;
    platform::Installation m_inst;
    std::vector<std::string> m_empresas;
    std::unique_ptr<fb::Connection> m_erp;
    pid_t m_pid = -1;
    int m_porta = 0;
};

AmbienteEscala& ambiente() {
    static AmbienteEscala a(doAmbiente("KESTROVA_BENCH_EMPRESAS", 50));
    return a;
}

/// The issuer with `trabalhadores` workers (0: the default), driven by its timer loop until destroyed.
class EmissorEscala {
public:
    EmissorEscala(AmbienteEscala& amb, int trabalhadores) {
        gravarTempos(amb.inst(), tempos(true));
        amb.inst().settings.set("Ciclo", "Trabalhadores", trabalhadores > 0 ? std::to_string(trabalhadores) : "");
        m_app = std::make_unique<Aplicacao>(amb.log(), amb.inst(), Papel::Nota);
        m_app->motor().BaseWebServices = amb.base();
        auto& p = m_app->principal();
        m_trabalhadores = p.trabalhadores() ? p.trabalhadores()->quantidade() : 1;
        m_laco.adicionar(p.TimerLerFile, [&p] { p.TimerLerFileTimer(); });
        m_laco.adicionar(p.timerMemory, [&p] { p.timerMemoryTimer(); });
        m_linha = std::thread([this] { m_laco.executar(m_parar.get_token()); });
    }
    ~EmissorEscala() {
        m_parar.request_stop();
        m_linha.join();
        m_app.reset();
    }
    int trabalhadores() const { return m_trabalhadores; }

private:
    std::unique_ptr<Aplicacao> m_app;
    LacoTemporizadores m_laco;
    std::stop_source m_parar;
    std::thread m_linha;
    int m_trabalhadores = 1;
};

struct Rodada {
    double segundos = 0;
    int respondidas = 0, autorizadas = 0;
    std::map<std::string, double> ultimaPorEmpresaMs;
    std::string falha;
};

int g_numero = 10000;

/// Queues `porEmpresa` invoices for each company at once and waits for their answers.
Rodada rodada(AmbienteEscala& amb, const std::vector<std::string>& empresas, int porEmpresa,
              std::chrono::seconds prazo) {
    Rodada r;
    const int primeiro = g_numero;
    std::vector<std::pair<std::string, int>> notas;
    for (int j = 0; j < porEmpresa; ++j)
        for (const auto& cnpj : empresas) notas.emplace_back(cnpj, g_numero++);
    const auto inicio = Relogio::now();
    amb.enfileirar(notas);
    std::map<std::pair<std::string, int>, bool> vistas;
    const auto limite = inicio + prazo;
    while (static_cast<int>(vistas.size()) < static_cast<int>(notas.size()) && Relogio::now() < limite) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const auto agora = Relogio::now();
        for (const auto& [chave, resultado] : amb.respostas(primeiro)) {
            if (vistas.count(chave)) continue;
            vistas[chave] = true;
            r.ultimaPorEmpresaMs[chave.first] = std::chrono::duration<double, std::milli>(agora - inicio).count();
            if (resultado == "Resultado=100")
                ++r.autorizadas;
            else if (r.falha.empty())
                r.falha = chave.first + " nota " + std::to_string(chave.second) + ": " + resultado;
        }
    }
    r.respondidas = static_cast<int>(vistas.size());
    r.segundos = std::chrono::duration<double>(Relogio::now() - inicio).count();
    return r;
}

void relata(benchmark::State& state, const Rodada& r, const std::vector<std::string>& empresas, int trabalhadores) {
    std::vector<double> latencias;
    for (const auto& cnpj : empresas)
        if (const auto i = r.ultimaPorEmpresaMs.find(cnpj); i != r.ultimaPorEmpresaMs.end()) latencias.push_back(i->second);
    std::sort(latencias.begin(), latencias.end());
    state.SetIterationTime(r.segundos);
    state.counters["trabalhadores"] = trabalhadores;
    state.counters["notas"] = r.respondidas;
    state.counters["notas_s"] = r.respondidas / r.segundos;
    state.counters["emp_p50_ms"] = percentil(latencias, 0.5);
    state.counters["emp_max_ms"] = latencias.empty() ? 0 : latencias.back();
}

// Every company queues N invoices at once; SEFAZ takes 300 ms over each authorization.
void BM_Escala(benchmark::State& state) {
    auto& amb = ambiente();
    amb.simulador({"servico=NfeAutorizacao;acao=atraso;atraso_ms=300"});
    const int porEmpresa = doAmbiente("KESTROVA_BENCH_NOTAS", 10);
    EmissorEscala emissor(amb, static_cast<int>(state.range(0)));
    // The first round builds the workers' cores and TLS sessions: not measured.
    if (const auto aquece = rodada(amb, amb.empresas(), 1, std::chrono::seconds(600)); !aquece.falha.empty()) {
        state.SkipWithError(("aquecimento: " + aquece.falha).c_str());
        return;
    }
    for (auto _ : state) {
        const auto r = rodada(amb, amb.empresas(), porEmpresa, std::chrono::seconds(1800));
        if (!r.falha.empty() || r.autorizadas != porEmpresa * static_cast<int>(amb.empresas().size())) {
            state.SkipWithError(("rodada: " + std::to_string(r.autorizadas) + " autorizadas; " + r.falha).c_str());
            break;
        }
        relata(state, r, amb.empresas(), emissor.trabalhadores());
    }
}

// One company's SEFAZ does not answer: the others' latency, with the slow one (lenta=1) and without (0).
void BM_EmpresaLenta(benchmark::State& state) {
    auto& amb = ambiente();
    const bool lenta = state.range(0) == 1;
    const std::string& devagar = amb.empresas().back();
    std::vector<std::string> regras;
    if (lenta) regras.push_back("servico=NfeAutorizacao;chave=" + devagar + ";acao=tempo;atraso_ms=60000");
    regras.push_back("servico=NfeAutorizacao;acao=atraso;atraso_ms=300");
    amb.simulador(regras);
    EmissorEscala emissor(amb, 0);
    std::vector<std::string> outras(amb.empresas().begin(), amb.empresas().end() - 1);
    if (const auto aquece = rodada(amb, outras, 1, std::chrono::seconds(600)); !aquece.falha.empty()) {
        state.SkipWithError(("aquecimento: " + aquece.falha).c_str());
        return;
    }
    for (auto _ : state) {
        // The slow company queues too; only the others are waited for.
        amb.enfileirar({{devagar, g_numero++}, {devagar, g_numero++}});
        const auto r = rodada(amb, outras, 2, std::chrono::seconds(600));
        if (r.respondidas != 2 * static_cast<int>(outras.size())) {
            state.SkipWithError(("rodada: " + std::to_string(r.respondidas) + " respondidas; " + r.falha).c_str());
            break;
        }
        relata(state, r, outras, emissor.trabalhadores());
    }
}

} // namespace

BENCHMARK(BM_Escala)->ArgName("trabalhadores")->Arg(1)->Arg(0)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EmpresaLenta)->ArgName("lenta")->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
