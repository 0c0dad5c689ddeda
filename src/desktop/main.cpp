// kestrova-gui: the issuer with its window and notification-area icon.
#include <QApplication>
#include <QMessageBox>

#include <csignal>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "CicloDesktop.h"
#include "Desktop.h"
#include "data/ConexaoFirebird.h"
#include "data/FimDoPrograma.h"
#include "infra/CLibraries.h"
#include "infra/log/Log.h"
#include "platform/Installation.h"
#include "platform/Processos.h"
#include "shell/EsperaSinais.h"
#include "shell/OpcoesInicio.h"
#include "shell/Papeis.h"
#include "util/Versao.h"

using namespace kestrova;

int main(int argc, char** argv) {
    // Before anything reads a password: no core file of this process, and no other process of the
    // same user may read its memory.
    if (!platform::ProtegeMemoriaDoProcesso())
        std::cerr << "kestrova-gui: aviso: não foi possível desligar os core dumps deste processo\n";
    // The C libraries for the whole run: up before anything uses them, shut down after everything else.
    std::optional<CLibraries> bibliotecas;
    try {
        bibliotecas.emplace();
    } catch (const std::exception& e) {
        std::cerr << "kestrova-gui: " << e.what() << "\n";
        return 1;
    }
    const auto leitura =
        LeOpcoesInicio(kProgramaJanela, argv[0], std::vector<std::string>(argv + 1, argv + argc));
    if (leitura.acao != LeituraInicio::Acao::Executar) return leitura.encerra(std::cout, std::cerr);
    const Papel papel = leitura.opcoes.papel;

    log::Log log;
    desktop::Desktop* programa = nullptr;
    // Before QApplication, so that no thread of Qt's takes the signals.
    EsperaSinais sinais([&log, &programa](int sinal, bool pelaFamilia) {
        log.info("desktop", std::string(sinal == SIGTERM ? "SIGTERM" : "SIGINT") + " recebido" +
                                (pelaFamilia ? " de um programa irmão" : ""));
        QMetaObject::invokeMethod(
            qApp,
            [&programa, pelaFamilia] {
                if (programa)
                    programa->sair(!pelaFamilia);
                else
                    QCoreApplication::quit();
            },
            Qt::QueuedConnection);
    });

    QApplication qapp(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);

    const auto pastaHome = platform::Installation::resolveHome(leitura.opcoes.home);
    if (!std::filesystem::is_directory(pastaHome)) {
        QMessageBox::critical(
            nullptr, "Kestrova",
            QString::fromStdString("A pasta da instalação " + pastaHome.string() + " não existe."));
        return 1;
    }
    log::FileSink arquivoLog(log, pastaHome / "log" / "kestrova.log", true);
    log.info("desktop", std::string(descricao(papel).titulo) + " (janela, versão " + versaoPrograma() +
                            ") iniciando em " + pastaHome.string());
    try {
        auto inst = platform::Installation::open(pastaHome);
        data::AtivaFirebirdEmbutido(inst);
        // From here on the installation belongs to the cycle's thread.
        desktop::CicloDesktop ciclo(log, inst, papel);
        ciclo.iniciar();
        desktop::Desktop janelas(log, ciclo, descricao(papel).titulo, pastaHome);
        programa = &janelas;
        int r = qapp.exec();
        programa = nullptr;
        // The event loop ends once the cycle has stopped; its thread is joined before anything it used goes.
        ciclo.aguardar();
        log.info("desktop", "encerrado");
        return r;
    } catch (const data::FimDoPrograma& e) {
        log.error(e.origem(), e.what());
        log.error(e.origem(), "detalhe: " + e.detalhe());
        QMessageBox::critical(nullptr, "Kestrova", QString::fromStdString(e.what()));
        return 1;
    } catch (const std::exception& e) {
        log.error("desktop", std::string("o programa termina: ") + e.what());
        QMessageBox::critical(nullptr, "Kestrova", QString::fromStdString(e.what()));
        return 1;
    }
}
