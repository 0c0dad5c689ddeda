#pragma once
// Queue row to answer row, as the ERP sees it: the issuer of one role driven by its real timer loop on a
// thread of its own, the ERP queueing requests and looking for their answers every 5 ms. Shared by the
// benchmarks that measure that road for a model of document.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "AmbienteEmissao.h"
#include "DatasRecentes.h"
#include "shell/Aplicacao.h"
#include "shell/LacoTemporizadores.h"
#include "shell/TfrmPrincipal.h"

namespace kestrova::bench {

using Relogio = std::chrono::steady_clock;

inline constexpr auto kConsultaErp = std::chrono::milliseconds(5);

inline int quantidadeNotas() {
    const char* env = std::getenv("KESTROVA_BENCH_NOTAS");
    const int n = env ? std::atoi(env) : 0;
    return n > 0 ? n : 20;
}

inline platform::Tempos tempos(bool zerados) {
    if (!zerados) return platform::Tempos{};
    platform::Tempos t = platform::Tempos::zerados();
    t.IntervaloMemoria = platform::Tempos{}.IntervaloMemoria;
    return t;
}

/// The issuer as the service runs it: the program assembled in a role, its two timers driven by the timer
/// loop on a thread of its own until destroyed.
class Emissor {
public:
    Emissor(AmbienteEmissao& amb, const platform::Tempos& t, Papel papel = Papel::Nota) {
        gravarTempos(amb.inst(), t);
        m_app = std::make_unique<Aplicacao>(amb.log(), amb.inst(), papel);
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

/// Numbers are never reused within a run, whatever the model.
inline int g_proximoNumero = 1000;

/// Queues n requests of the model (their texts by number), at once or each after the previous answer,
/// and waits for every answer.
inline Medida medir(AmbienteEmissao& amb, int n, bool emLote, int modelo,
                    const std::function<std::string(int)>& textoDe) {
    Medida m;
    const int primeiro = g_proximoNumero;
    g_proximoNumero += n;
    std::map<int, Relogio::time_point> inseridas;
    std::map<int, double> respondidas;
    const auto limite = Relogio::now() + std::chrono::seconds(60) + std::chrono::seconds(5) * n;

    // Reads the answers until `quantas` requests have one; false on time-out.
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
        amb.enfileirar(nNota, nNota, textoDe(nNota), modelo);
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

/// The invoice request (tests/data/requests/nfe_venda_icms00.txt, dated yesterday) under that number.
inline std::string pedidoNFeNumero(int nNota) {
    static const std::string modelo =
        teste::comDatasRecentes(lerArquivo(pastaFontes() / "tests" / "data" / "requests" / "nfe_venda_icms00.txt"));
    std::string texto = modelo;
    const auto inicio = texto.find("\nnnf=");
    if (inicio == std::string::npos) throw std::runtime_error("pedido sem nnf");
    const auto valor = inicio + 5;
    texto.replace(valor, texto.find_first_of("\r\n", valor) - valor, std::to_string(nNota));
    return texto;
}

// Nearest rank.
inline double percentil(const std::vector<double>& ordenadas, double q) {
    if (ordenadas.empty()) return 0;
    const auto posicao = static_cast<std::size_t>(q * static_cast<double>(ordenadas.size()) + 0.999999);
    return ordenadas[std::min(ordenadas.size(), std::max<std::size_t>(posicao, 1)) - 1];
}

} // namespace kestrova::bench
