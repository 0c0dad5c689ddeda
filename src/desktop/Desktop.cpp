/*
 * Builds the desktop shell around a CicloDesktop that has already started: the main window, the
 * status pop-up, and either a tray icon or a visible window with a quit action. Queued connections
 * carry the cycle's lists and status text to the window. Requests from the window reach the core
 * only through CicloDesktop::executar, and the closure each one returns updates the widgets back
 * on the GUI thread. The configuration windows and the test panel open their own Installation and
 * maintenance session from m_home after the password of the day. Leaving goes through sair, which
 * stops the cycle; its parado signal then quits the event loop.
 */
#include "Desktop.h"

#include <QCoreApplication>
#include <QInputDialog>
#include <QPushButton>
#include <QLineEdit>
#include <QMessageBox>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPointer>
#include <QSystemTrayIcon>

#include "infra/log/Log.h"
#include "CicloDesktop.h"
#include "JanelaMotor.h"
#include "PainelEmailXml.h"
#include "platform/Installation.h"
#include "shell/AberturaPainel.h"
#include "shell/SessaoManutencao.h"
#include "util/frmfunczvk.h"
#include "shell/Aplicacao.h"
#include "TfrmConfigGeral.h"
#include "PainelTestes.h"
#include "TfrmConfigGeral40.h"
#include "shell/EnvioContabilidade.h"

namespace kestrova::desktop {

namespace {

constexpr const char* kFonte = "desktop";

} // namespace

QIcon IconePrograma() {
    // A transparent 64×64 pixmap with a rounded green square inset 2 px (12 px corners) and "NFe"
    // centred in bold white 24 px.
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
    // The menu is the context of both connections, so they end when the menu is destroyed.
    QObject::connect(menu->addAction("Restaurar programa - NFE"), &QAction::triggered, menu.get(),
                     std::move(restaurar));
    menu->addSeparator();
    QObject::connect(menu->addAction("Sair do sistema - NFE"), &QAction::triggered, menu.get(),
                     std::move(sair));
    return menu;
}

void LigaTemporizador(Temporizador& nucleo, QTimer& qt, std::function<void()> aoDisparar) {
    // Captures both timers by reference: they must outlive the link, or aoMudar must be cleared
    // first, as the Nucleo destructor does.
    auto espelha = [&nucleo, &qt] {
        qt.setInterval(static_cast<int>(nucleo.Interval().count()));
        if (nucleo.Enabled())
            qt.start();
        else
            qt.stop();
    };
    nucleo.aoMudar = espelha;
    // qt is the context, so the handler runs on qt's thread and the connection ends with it.
    QObject::connect(&qt, &QTimer::timeout, &qt, std::move(aoDisparar));
    // Applied once now, so the Qt timer starts in the core timer's current state.
    espelha();
}

Desktop::Desktop(log::Log& log, CicloDesktop& ciclo, const std::string& titulo, std::filesystem::path home)
    : m_log(log), m_ciclo(ciclo), m_titulo(titulo), m_home(std::move(home)) {
    avisaPainel = [this](const QString& texto) { QMessageBox::warning(m_janela.get(), "Painel de testes", texto); };
    m_janela = std::make_unique<JanelaPrincipal>(log);
    m_janela->setWindowTitle(QString::fromStdString(titulo));
    m_janela->setWindowIcon(IconePrograma());
    m_status = std::make_unique<JanelaStatus>();

    // Queued both ways: the cycle's thread never touches a widget, and the window never waits for a tick.
    connect(&ciclo, &CicloDesktop::atividadesMudaram, &m_janela->modeloAtividades(), &ModeloAtividades::define,
            Qt::QueuedConnection);
    connect(&ciclo, &CicloDesktop::empresasMudaram, &m_janela->modeloEmpresas(), &ModeloEmpresas::define,
            Qt::QueuedConnection);
    connect(
        &ciclo, &CicloDesktop::statusComponente, m_status.get(),
        [this](const QString& texto) { m_status->mostra(texto, m_janela.get()); }, Qt::QueuedConnection);
    connect(
        &ciclo, &CicloDesktop::parado, this, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    // Closing the window only empties the activity list; the program keeps running.
    connect(m_janela.get(), &JanelaPrincipal::fechada, this, [this] { m_ciclo.esvaziarAtividades(); });

    ligaPainelEmail();

    pedeSenha = [this](const QString& pergunta) {
        return QInputDialog::getText(m_janela.get(), "Senha do dia", pergunta, QLineEdit::Password);
    };
    mostraJanela = [](QDialog& janela) { janela.exec(); };
    // These buttons open an Installation from m_home, so they stay off without one.
    m_janela->btnConfigGeral()->setEnabled(!m_home.empty());
    m_janela->btnConfigNFe()->setEnabled(!m_home.empty());
    connect(m_janela->btnConfigGeral(), &QPushButton::clicked, this, [this] { abreConfiguracao(false); });
    connect(m_janela->btnConfigNFe(), &QPushButton::clicked, this, [this] { abreConfiguracao(true); });
    m_janela->btnTestes()->setEnabled(!m_home.empty());
    connect(m_janela->btnTestes(), &QPushButton::clicked, this, [this] { abrePainelTestes(); });

    m_menu = CriaMenuBandeja([this] { m_janela->restaura(); }, [this] { sair(); });

    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        m_bandeja = new QSystemTrayIcon(IconePrograma(), this);
        // The tooltip keeps at most the first 63 characters of the title.
        m_bandeja->setToolTip(QString::fromStdString(titulo).left(63));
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
        // Parented to the window, so the action goes with it.
        auto* acaoSair = new QAction("Sair do sistema - NFE", m_janela.get());
        connect(acaoSair, &QAction::triggered, this, [this] { sair(); });
        m_janela->menuBar()->addAction(acaoSair);
        m_janela->show();
    }

    // Last, after every connection exists, because its first signals may come at once.
    m_ciclo.ligar();
}

Desktop::~Desktop() = default;

void Desktop::abrePainelTestes() {
    // Read before the prompt; the password is checked before a missing company is reported.
    const auto empresa = m_janela->empresaAtual();
    try {
        auto inst = platform::Installation::open(m_home);
        const DataHora hoje = DataHora::agora();
        // The prompt and the check use the same hoje, so both refer to one day even when the
        // answer comes after midnight.
        const QString resposta = pedeSenha(QString::fromStdString(PerguntaSenhaDoDia(hoje)));
        if (!SenhaDoDiaConfere(inst, resposta.toStdString(), hoje)) return;
        if (!empresa) {
            m_log.warning(kFonte, "painel de testes: nenhuma empresa habilitada na grade");
            return;
        }
        // A session of its own on the GUI thread, separate from the cycle's core; the dialog runs
        // modally.
        SessaoManutencao sessao(m_log, inst, m_titulo);
        PreparaPainelTestes(sessao, empresa->CNPJ_EMI);
        JanelaMotor janela(sessao, m_janela.get());
        mostraJanela(janela);
    } catch (const std::exception& e) {
        m_log.error(kFonte, std::string("painel de testes: ") + e.what());
        avisaPainel(QString::fromStdString(e.what()));
    }
}

void Desktop::ligaPainelEmail() {
    // The database and the mail are the cycle's: the panel asks, and the answers come back here.
    const QPointer<PainelEmailXml> painel = m_janela->pnlEmail();
    connect(painel, &PainelEmailXml::emailPedido, this, [this, painel](const EmpresaGrade& empresa) {
        m_ciclo.executar([this, painel, empresa](Aplicacao& app) -> std::function<void()> {
            std::string email;
            try {
                // Runs on the cycle's thread; when the lookup throws, email stays empty and the
                // panel still gets an answer.
                email = app.contabilidade().Busca_Email_Contabilidade(empresa.CNPJ_EMI);
            } catch (const std::exception& e) {
                m_log.error(kFonte, "e-mail do contador da empresa " + empresa.CNPJ_EMI + " não lido: " + e.what());
            }
            // Only copies converted to QString cross back to the GUI thread.
            return [painel, cnpj = QString::fromStdString(empresa.CNPJ_EMI), email = QString::fromStdString(email)] {
                if (painel) painel->defineEmail(cnpj, email);
            };
        });
    });
    connect(painel, &PainelEmailXml::envioPedido, this,
            [this, painel](const EmpresaGrade& empresa, unsigned mes, int ano, const QString& email) {
                m_ciclo.executar([this, painel, empresa, mes, ano,
                                  email = email.toStdString()](Aplicacao& app) -> std::function<void()> {
                    // r keeps its default value when sending throws, and erro then carries the
                    // message.
                    EnvioContabilidade::ResultadoManual r;
                    QString erro;
                    try {
                        r = app.contabilidade().Enviar_Mes_Contabilidade(empresa, mes, ano, email);
                    } catch (const std::exception& e) {
                        m_log.error(kFonte, std::string("envio de XML à contabilidade: ") + e.what());
                        erro = QString::fromStdString(e.what());
                    }
                    return [painel, r, erro] {
                        if (painel) painel->concluido(r.nfce, r.nfe, erro);
                    };
                });
            });
}

TfrmEnviarEmail::Envio Desktop::envioEmail() {
    // resposta always runs on the GUI thread; it gets false when sending throws a std::exception.
    return [this](TfrmEnviarEmail::Campos c, std::function<void(bool)> resposta) {
        m_ciclo.executar([this, c, resposta](Aplicacao& app) -> std::function<void()> {
            bool enviado = false;
            try {
                // A new sender is built for each send, on the cycle's thread, with the core's
                // timeouts.
                kestrova::TfrmEnviarEmail envio(m_log, app.tempos(), {});
                envio.edtNome = c.nome;
                envio.edtPara = c.para;
                envio.edtAssunto = c.assunto;
                envio.edtAnexo = c.anexo;
                envio.memoMensagem = c.mensagem;
                envio.chkSSL = c.ssl;
                envio.chkAutenticacao = c.autenticacao;
                enviado = envio.btnEnviarClick(app.contabilidade().ContaEnvio());
            } catch (const std::exception& e) {
                m_log.error(kFonte, std::string("envio de e-mail: ") + e.what());
            }
            return [resposta, enviado] { resposta(enviado); };
        });
    };
}

void Desktop::abreConfiguracao(bool componente) {
    const auto empresa = m_janela->empresaAtual();
    // No selected company or no home folder: nothing opens and no password is asked.
    if (!empresa || m_home.empty()) return;
    try {
        // The cycle's installation belongs to its thread: the windows read their own copy.
        auto inst = platform::Installation::open(m_home);
        const DataHora hoje = DataHora::agora();
        const QString resposta = pedeSenha(QString::fromStdString(PerguntaSenhaDoDia(hoje)));
        if (!SenhaDoDiaConfere(inst, resposta.toStdString(), hoje)) return;

        SessaoManutencao sessao(m_log, inst, m_titulo);
        // Without a database connection a warning is shown and no window opens.
        if (!sessao.conecta()) {
            QMessageBox::warning(m_janela.get(), QString::fromStdString(m_titulo),
                                 QString::fromUtf8("O banco de dados NF-e não pôde ser conectado; veja o log."));
            return;
        }
        sessao.empresa(empresa->CNPJ_EMI);
        if (componente) {
            TfrmConfigGeral40 janela(sessao, m_janela.get());
            // Its right half runs the component's operations on the company's stored settings.
            PreparaPainelTestes(sessao, empresa->CNPJ_EMI);
            // Parented to the dialog, so it is destroyed with it when the modal window closes.
            auto* painel = new PainelTestes(sessao, &janela);
            // The window and its panel share one database connection: no saving while an operation runs.
            connect(painel, &PainelTestes::ocupacao, janela.btnSalvar(), [&janela](bool ocupado) {
                janela.btnSalvar()->setEnabled(!ocupado);
            });
            janela.painelDireito(painel);
            mostraJanela(janela);
        } else {
            // envioEmail routes the window's mail through the cycle instead of this session.
            TfrmConfigGeral janela(sessao, empresa->CNPJ_EMI, envioEmail(), m_janela.get());
            mostraJanela(janela);
        }
    } catch (const std::exception& e) {
        m_log.error(kFonte, std::string("janela de configuração: ") + e.what());
        QMessageBox::warning(m_janela.get(), QString::fromStdString(m_titulo), QString::fromStdString(e.what()));
    }
}

void Desktop::sair(bool encerrarIrmaos) {
    // A second call is ignored, for example the tray action after a sibling has already asked this
    // program to end.
    if (m_saindo) return;
    m_saindo = true;
    // The icon disappears at once; the event loop ends only when parado arrives.
    if (m_bandeja) m_bandeja->hide();
    if (encerrarIrmaos)
        m_log.info(kFonte, "saindo: os programas irmãos são encerrados");
    else
        m_log.info(kFonte, "saindo a pedido de um programa irmão");
    m_ciclo.parar(encerrarIrmaos);
}

} // namespace kestrova::desktop
