/*
 * Runs the headless issuer until a SIGTERM or SIGINT asks it to stop. It reads the start options
 * and resolves the installation folder, then opens the log file. It installs a signal waiter whose
 * handler asks a shared stop_source to stop. Inside the try it opens the installation, activates
 * embedded Firebird, builds the application and puts its two timers into a timer loop that runs
 * until the stop is asked for. Afterwards it removes the wake callback and ends the workers. It
 * also ends the sibling programs, unless a sibling sent the stop.
 */
#include "Servico.h"

#include <csignal>
#include <filesystem>
#include <iostream>
#include <optional>
#include <stop_token>

#include <unistd.h>

#include "data/ConexaoFirebird.h"
#include "data/FimDoPrograma.h"
#include "infra/log/Log.h"
#include "platform/Installation.h"
#include "shell/Aplicacao.h"
#include "shell/EsperaSinais.h"
#include "shell/LacoTemporizadores.h"
#include "shell/OpcoesInicio.h"
#include "shell/Papeis.h"
#include "shell/TfrmPrincipal.h"
#include "util/Versao.h"

namespace kestrova::servico {

namespace {

constexpr const char* kFonte = "servico";

} // namespace

int Executa(const std::string& argv0, const std::vector<std::string>& args) {
    const auto leitura = LeOpcoesInicio(kProgramaServico, argv0, args);
    // Any result other than Executar (help, version, a bad option) is printed by encerra, which
    // also gives the exit status; nothing else has been started yet.
    if (leitura.acao != LeituraInicio::Acao::Executar) return leitura.encerra(std::cout, std::cerr);
    const Papel papel = leitura.opcoes.papel;

    const auto pastaHome = platform::Installation::resolveHome(leitura.opcoes.home);
    // Checked before the log exists, because the log file lives under this folder; this one error
    // can only go to stderr.
    if (!std::filesystem::is_directory(pastaHome)) {
        std::cerr << "kestrova: a pasta da instalação " << pastaHome.string() << " não existe\n";
        return 1;
    }

    log::Log log;
    log::FileSink arquivoLog(log, pastaHome / "log" / "kestrova.log", true);
    std::stop_source parar;
    // The stop_source is copied into the handler, and copies share one stop state, so request_stop
    // here is seen by the token the loop and Encerrando read.
    EsperaSinais sinais([&log, parar](int sinal, bool pelaFamilia) mutable {
        log.info(kFonte, std::string(sinal == SIGTERM ? "SIGTERM" : "SIGINT") + " recebido" +
                             (pelaFamilia ? " de um programa irmão" : "") +
                             "; o programa termina após o tick em andamento");
        parar.request_stop();
    });

    const auto& d = descricao(papel);
    log.info(kFonte, std::string(d.titulo) + " (" + d.executavel + ", versão " + versaoPrograma() + ", pid " +
                         std::to_string(::getpid()) + ") iniciando em " + pastaHome.string());
    try {
        auto inst = platform::Installation::open(pastaHome);
        data::AtivaFirebirdEmbutido(inst);
        // The app is declared before laco, so the loop is destroyed first when the try block ends.
        Aplicacao app(log, inst, papel);
        auto& principal = app.principal();
        // The workers' turns stop before their next request once the stop is asked for.
        principal.Encerrando = [token = parar.get_token()] { return token.stop_requested(); };

        LacoTemporizadores laco;
        laco.adicionar(principal.TimerLerFile, [&] { principal.TimerLerFileTimer(); });
        laco.adicionar(principal.timerMemory, [&] { principal.timerMemoryTimer(); });
        // A queue row or a request file that arrives makes the polling timer due at once.
        principal.DefineDespertar([&laco, &principal] { laco.despertar(principal.TimerLerFile); });
        laco.executar(parar.get_token());
        // The wake callback holds a reference to laco; it is removed before laco is destroyed, so
        // a late queue row or request file cannot reach a dead loop.
        principal.DefineDespertar({});
        principal.EncerraTrabalhadores();

        // When a sibling sent the stop, the siblings are not told to end again.
        if (sinais.pelaFamilia()) {
            log.info(kFonte, "encerrando a pedido de um programa irmão");
        } else {
            log.info(kFonte, "encerrando: os programas irmãos são encerrados");
            principal.Encerrar();
        }
        log.info(kFonte, "encerrado");
        return 0;
    } catch (const data::FimDoPrograma& e) {
        log.error(e.origem(), e.what());
        log.error(e.origem(), "detalhe: " + e.detalhe());
        log.error(kFonte, "o programa termina: sem o banco Gerencia não há como trabalhar");
        return 1;
    } catch (const std::exception& e) {
        log.error(kFonte, std::string("o programa termina: ") + e.what());
        return 1;
    }
}

} // namespace kestrova::servico
