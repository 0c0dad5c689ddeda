#include "Desktop.h"

#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QSystemTrayIcon>

#include "infra/log/Log.h"
#include "shell/ListaAtividades.h"
#include "shell/TfrmPrincipal.h"

namespace kestrova::desktop {

namespace {

constexpr const char* kFonte = "desktop";

} // namespace

QIcon IconePrograma() {
    QPixmap p(64, 64);
    p.fill(Qt::transparent);
    QPainter pintor(&p);
    pintor.setRenderHint(QPainter::Antialiasing);
    pintor.setBrush(QColor(0x1E, 0x6B, 0x3A));
    pintor.setPen(Qt::NoPen);
    pintor.drawRoundedRect(2, 2, 60, 60, 12, 12);
    pintor.setPen(Qt::white);
    QFont f = pintor.font();
    f.setBold(true);
    f.setPixelSize(24);
    pintor.setFont(f);
    pintor.drawText(QRect(0, 0, 64, 64), Qt::AlignCenter, "NFe");
    return QIcon(p);
}

std::unique_ptr<QMenu> CriaMenuBandeja(std::function<void()> restaurar, std::function<void()> sair) {
    auto menu = std::make_unique<QMenu>();
    QObject::connect(menu->addAction("Restaurar programa - NFE"), &QAction::triggered, menu.get(),
                     std::move(restaurar));
    menu->addSeparator();
    QObject::connect(menu->addAction("Sair do sistema - NFE"), &QAction::triggered, menu.get(),
                     std::move(sair));
    return menu;
}

void LigaTemporizador(Temporizador& nucleo, QTimer& qt, std::function<void()> aoDisparar) {
    auto espelha = [&nucleo, &qt] {
        qt.setInterval(static_cast<int>(nucleo.Interval().count()));
        if (nucleo.Enabled())
            qt.start();
        else
            qt.stop();
    };
    nucleo.aoMudar = espelha;
    QObject::connect(&qt, &QTimer::timeout, &qt, std::move(aoDisparar));
    espelha();
}

Desktop::Desktop(log::Log& log, TfrmPrincipal& principal) : m_log(log), m_principal(principal) {
    m_janela = std::make_unique<JanelaPrincipal>(log, principal.tblNotas);
    m_janela->setWindowTitle(QString::fromStdString(principal.Titulo));
    m_janela->setWindowIcon(IconePrograma());
    m_status = std::make_unique<JanelaStatus>();

    connect(m_janela.get(), &JanelaPrincipal::fechada, this, [this] { m_principal.OpenFile(); });
    principal.AoAtualizarEmpresas = [this] { m_janela->modeloEmpresas().define(m_principal.qryEmp2()); };
    principal.ProcessarMensagens = [] { QCoreApplication::processEvents(); };
    principal.AoMudarStatusComponente = [this](StatusComponente s) {
        const char* texto = TextoStatusComponente(s);
        m_status->mostra(texto ? QString::fromUtf8(texto) : QString(), m_janela.get());
        QCoreApplication::processEvents();
    };
    m_janela->modeloEmpresas().define(principal.qryEmp2());

    m_menu = CriaMenuBandeja([this] { m_janela->restaura(); }, [this] { sair(); });

    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        m_bandeja = new QSystemTrayIcon(IconePrograma(), this);
        m_bandeja->setToolTip(QString::fromStdString(principal.Titulo).left(63));
        m_bandeja->setContextMenu(m_menu.get());
        // A double click restores the window; the right button opens the menu; a single click does nothing.
        connect(m_bandeja, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
            if (r == QSystemTrayIcon::DoubleClick) m_janela->restaura();
        });
        m_bandeja->show();
    } else {
        m_log.warning(kFonte,
                      "este sistema não tem área de notificação: a janela principal fica visível "
                      "(fechar a janela a esconde; para sair, use \"Sair do sistema - NFE\" no menu da "
                      "janela ou encerre o programa)");
        auto* acaoSair = new QAction("Sair do sistema - NFE", m_janela.get());
        connect(acaoSair, &QAction::triggered, this, [this] { sair(); });
        m_janela->menuBar()->addAction(acaoSair);
        m_janela->show();
    }

    LigaTemporizador(principal.TimerLerFile, m_timerLerFile, [this] { m_principal.TimerLerFileTimer(); });
    LigaTemporizador(principal.timerMemory, m_timerMemory, [this] { m_principal.timerMemoryTimer(); });
}

Desktop::~Desktop() {
    m_principal.TimerLerFile.aoMudar = nullptr;
    m_principal.timerMemory.aoMudar = nullptr;
    m_principal.AoAtualizarEmpresas = nullptr;
    m_principal.ProcessarMensagens = nullptr;
    m_principal.AoMudarStatusComponente = nullptr;
    m_principal.tblNotas.aoMudar = nullptr;
}

void Desktop::sair(bool encerrarIrmaos) {
    QCoreApplication::processEvents();
    if (m_bandeja) m_bandeja->hide();
    m_timerLerFile.stop();
    m_timerMemory.stop();
    if (encerrarIrmaos) {
        m_log.info(kFonte, "saindo: os programas irmãos são encerrados");
        m_principal.Encerrar();
    } else {
        m_log.info(kFonte, "saindo a pedido de um programa irmão");
    }
    QCoreApplication::quit();
}

} // namespace kestrova::desktop
