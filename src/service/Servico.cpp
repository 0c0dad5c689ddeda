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
#include "shell/Papeis.h"
#include "shell/TfrmPrincipal.h"
#include "util/Versao.h"

namespace kestrova::servico {

namespace {

constexpr const char* kFonte = "servico";

void uso(std::ostream& out) {
    out << "usage: kestrova [run] [--home DIR] [--role PAPEL]\n"
           "       kestrova --help | --version\n\n"
           "Runs the issuer without a display: the polling cycle reads the Notas_txt queue and the request\n"
           "files of every enabled company until SIGTERM or SIGINT, which end it after the tick in "
           "progress.\n"
           "  --home DIR     installation folder (default $KESTROVA_HOME, then the program's folder)\n"
           "  --role PAPEL   principal, nota, danfe, email or nfce (default: from the name the program was\n"
           "                 started under, kestrova-principal, kestrova-nota, ...; otherwise nota)\n"
           "Log: DIR/log/kestrova.log and stderr (the journal, under systemd).\n"
           "As a service, kestrova@<escaped DIR>.service runs kestrova run --home DIR --role nota as user\n"
           "kestrova: systemctl enable --now \"$(systemd-escape --path --template kestrova@.service DIR)\"\n";
}

} // namespace

int Executa(const std::string& argv0, const std::vector<std::string>& args) {
    std::optional<std::string> home;
    std::optional<std::string> papelTexto;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--help" || a == "-h") {
            uso(std::cout);
            return 0;
        }
        if (a == "--version") {
            std::cout << "kestrova " << versaoPrograma() << "\n";
            return 0;
        }
        if ((a == "--home" || a == "--role") && i + 1 < args.size()) {
            (a == "--home" ? home : papelTexto) = args[++i];
            continue;
        }
        std::cerr << "kestrova: "
                  << (a == "--home" || a == "--role" ? "falta o valor de " : "opção desconhecida: ") << a
                  << "\n";
        uso(std::cerr);
        return 2;
    }

    Papel papel = papelPorExecutavel(argv0);
    if (papelTexto) {
        auto p = papelPorNome(*papelTexto);
        if (!p) {
            std::cerr << "kestrova: papel desconhecido: " << *papelTexto
                      << " (use principal, nota, danfe, email ou nfce)\n";
            return 2;
        }
        papel = *p;
    }

    const auto pastaHome = platform::Installation::resolveHome(home);
    if (!std::filesystem::is_directory(pastaHome)) {
        std::cerr << "kestrova: a pasta da instalação " << pastaHome.string() << " não existe\n";
        return 1;
    }

    log::Log log;
    log::FileSink arquivoLog(log, pastaHome / "log" / "kestrova.log", true);
    std::stop_source parar;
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
        Aplicacao app(log, inst, papel);
        auto& principal = app.principal();

        LacoTemporizadores laco;
        laco.adicionar(principal.TimerLerFile, [&] { principal.TimerLerFileTimer(); });
        laco.adicionar(principal.timerMemory, [&] { principal.timerMemoryTimer(); });
        laco.executar(parar.get_token());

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
