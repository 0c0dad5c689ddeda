/*
 * Builds the manual test panel's pages of buttons and its answer tabs, and runs each button's
 * operation away from the window's thread. A button asks for its inputs through the replaceable
 * pedeTexto, pedeArquivo and confirma hooks, copies them into std::string or path values, and
 * hands an Operacao to executa. executa wraps that for executaNaSessao, which disables the
 * buttons, queues the work to m_trabalhador on m_thread, and then queues the answer back so that
 * mostra fills the views. m_ocupado is the shared gate: while it is true, clicks and new executa
 * calls do nothing. The PainelTestesMotor in m_operacoes is built on the worker thread at the
 * first operation and reused after that.
 */
#include "PainelTestes.h"

#include <QCheckBox>
#include <QDateTime>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QThread>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <memory>

#include "engine/PainelTestesMotor.h"
#include "shell/SessaoManutencao.h"

namespace kestrova::desktop {

namespace {

// Filters are written as "description|patterns|description|patterns" pairs. pedeArquivo turns them
// into Qt's form with FiltroQtSemCaixa before they reach QFileDialog.
const QString kFiltroNFe =
    QStringLiteral("Arquivos NFE (*-nfe.XML)|*-nfe.XML|Arquivos XML (*.XML)|*.XML|Todos os Arquivos (*.*)|*.*");
// Used for the event files, which have no "-nfe" suffix to match.
const QString kFiltroXml = QStringLiteral("Arquivos XML (*.XML)|*.XML|Todos os Arquivos (*.*)|*.*");
const QString kFiltroImportar =
    QStringLiteral("Arquivos TXT/XML (*.TXT;*.XML)|*.TXT;*.XML|Todos os Arquivos (*.*)|*.*");

// toStdString gives UTF-8. Inputs are copied this way so the worker lambdas hold plain std::string
// values and never touch a QString owned by a widget.
std::string s(const QString& t) { return t.toStdString(); }

} // namespace

// Walks the split parts two at a time, as description and then patterns. An odd trailing part has
// no pattern partner and is dropped by the i + 1 < size test.
QString FiltroQtSemCaixa(const QString& filtro) {
    const QStringList partes = filtro.split('|');
    QStringList r;
    for (int i = 0; i + 1 < partes.size(); i += 2) {
        QString descricao = partes[i];
        // Cuts off the Windows-style " (patterns)" already in the description, because Qt rebuilds
        // that bracket from the pattern list.
        if (const int p = descricao.indexOf(" ("); p >= 0) descricao.truncate(p);
        QStringList padroes;
        for (const QString& p : partes[i + 1].split(';', Qt::SkipEmptyParts)) {
            const QString padrao = p.trimmed() == "*.*" ? QStringLiteral("*") : p.trimmed();
            if (!padroes.contains(padrao)) padroes << padrao;
            if (!padroes.contains(padrao.toLower())) padroes << padrao.toLower();
        }
        r << descricao + " (" + padroes.join(' ') + ")";
    }
    return r.join(";;");
}

// m_trabalhador is created without a parent, because moveToThread refuses objects that have one.
// Its deletion is tied to the thread's finished signal rather than to the widget tree.
PainelTestes::PainelTestes(SessaoManutencao& sessao, QWidget* parent)
    : QWidget(parent), m_sessao(sessao), m_thread(new QThread(this)), m_trabalhador(new QObject) {
    // QInputDialog sets ok to false on Cancel. Accepting an empty box therefore returns "" rather
    // than nullopt, and the operation still runs.
    pedeTexto = [this](const QString& titulo, const QString& rotulo, const QString& padrao) -> std::optional<QString> {
        bool ok = false;
        const QString t = QInputDialog::getText(this, titulo, rotulo, QLineEdit::Normal, padrao, &ok);
        if (!ok) return std::nullopt;
        return t;
    };
    pedeArquivo = [this](const QString& titulo, const QString& filtro) -> std::optional<QString> {
        // The dialog opens in the engine configuration's PathSalvar folder. This is read on the
        // window's thread at each call.
        const QString inicial = QString::fromStdString(m_sessao.motor().Configuracao().PathSalvar.string());
        const QString f = QFileDialog::getOpenFileName(this, titulo, inicial, FiltroQtSemCaixa(filtro));
        // getOpenFileName returns an empty string when the dialog is cancelled, which becomes
        // nullopt here.
        if (f.isEmpty()) return std::nullopt;
        return f;
    };
    confirma = [this](const QString& pergunta) {
        return QMessageBox::question(this, windowTitle(), pergunta, QMessageBox::Yes | QMessageBox::No) ==
               QMessageBox::Yes;
    };
    mostraMensagem = [this](const QString& m) { QMessageBox::information(this, windowTitle(), m); };

    // After this, every functor queued to m_trabalhador with QueuedConnection runs on m_thread's
    // event loop. That is how executaNaSessao gets its work off the window's thread.
    m_trabalhador->moveToThread(m_thread);
    connect(m_thread, &QThread::finished, m_trabalhador, &QObject::deleteLater);
    m_thread->setObjectName("PainelTestes");
    m_thread->start();

    auto* layout = new QVBoxLayout(this);
    // The page tabs take 2 parts of the height and the answer tabs take 3, as set by the stretch
    // factors in addWidget.
    m_paginas = new QTabWidget(this);
    m_paginas->setObjectName("paginas");
    layout->addWidget(m_paginas, 2);
    m_respostas = new QTabWidget(this);
    m_respostas->setObjectName("respostas");
    layout->addWidget(m_respostas, 3);
    // All four text answer views are read-only and do not wrap, so long XML and SOAP lines stay on
    // one line.
    auto memo = [this](const char* nome) {
        auto* m = new QPlainTextEdit(this);
        m->setObjectName(nome);
        m->setReadOnly(true);
        m->setLineWrapMode(QPlainTextEdit::NoWrap);
        return m;
    };
    m_log = memo("memoLog");
    m_xml = memo("memoXml");
    m_soap = memo("memoSoap");
    m_dados = memo("memoDados");
    m_arvore = new QTreeWidget(this);
    m_arvore->setObjectName("arvore");
    m_arvore->setHeaderLabels({"Campo", "Valor"});
    m_respostas->addTab(m_log, "Log");
    m_respostas->addTab(m_xml, "XML Resposta");
    m_respostas->addTab(m_soap, "SOAP");
    m_respostas->addTab(m_arvore, "Árvore");
    m_respostas->addTab(m_dados, "Dados");
    // Pages are built last, because novoBotao and the page code need m_paginas and the layout to
    // exist.
    montaPaginas();
}

PainelTestes::~PainelTestes() {
    // An operation in progress ends first (a SEFAZ call is bounded by the company's time-out).
    m_thread->quit();
    // wait blocks until any task running on m_thread returns. Only then is m_operacoes released,
    // on this thread, with no task still using it.
    m_thread->wait();
    m_operacoes.reset();
}

// findChild searches all descendants recursively by object name. It returns nullptr when no button
// has that name.
QPushButton* PainelTestes::botao(const QString& nome) const { return findChild<QPushButton*>(nome); }

QPushButton* PainelTestes::novoBotao(QWidget* pagina, const QString& nome, const QString& texto,
                                     std::function<void()> acao) {
    // Works only for pages created by montaPaginas' pagina lambda, which installs a QGridLayout.
    // Any other layout would make grade null.
    auto* grade = qobject_cast<QGridLayout*>(pagina->layout());
    auto* b = new QPushButton(texto, pagina);
    b->setObjectName(nome);
    const int n = grade->count();
    // Buttons fill three columns in the order they are created. Example: the fifth button has n =
    // 4, so it goes to row 1, column 1.
    grade->addWidget(b, n / 3, n % 3);
    connect(b, &QPushButton::clicked, this, [this, acao = std::move(acao)] {
        // A second guard besides the disabled state. A click that is already queued while an
        // operation starts does nothing, and the action never gets to ask for inputs.
        if (!m_ocupado) acao();
    });
    // Recorded so that ocupa can enable and disable every panel button together.
    m_botoes.push_back(b);
    return b;
}

std::optional<QString> PainelTestes::texto(const QString& titulo, const QString& rotulo, const QString& padrao) {
    return pedeTexto(titulo, rotulo, padrao);
}

std::optional<QString> PainelTestes::arquivoNFe(const QString& titulo) { return pedeArquivo(titulo, kFiltroNFe); }

// Each PEDE expands to a texto call followed by an early return from the button lambda. Cancelling
// a box therefore skips the later boxes and the operation.
void PainelTestes::montaPaginas() {
    auto pagina = [this](const QString& titulo) {
        auto* w = new QWidget(m_paginas);
        new QGridLayout(w);
        m_paginas->addTab(w, titulo);
        return w;
    };
    using M = PainelTestesMotor;
    // Each input ends the operation when its box is cancelled.
#define PEDE(var, ...)                                                                                          \
    const auto var = texto(__VA_ARGS__);                                                                       \
    if (!var) return

    // Buttons on each page appear in the order they are declared here, because novoBotao places
    // them by the grid's current count.
    QWidget* nfe = pagina("NF-e");
    novoBotao(nfe, "btnStatusNFe", " Status de Serviço Nfe",
              [this] { executa("Status de Serviço Nfe", [](M& m) { return m.StatusServicoNFe(); }); });
    novoBotao(nfe, "btnCriarEnviarNFe", "Criar e Enviar", [this] {
        PEDE(numero, "WebServices Enviar", "Numero da Nota");
        PEDE(lote, "WebServices Enviar", "Numero do Lote");
        // numero and lote are converted while still on the window's thread. The engine call then
        // runs later on m_thread with its own copies.
        executa("Criar e Enviar", [n = s(*numero), l = s(*lote)](M& m) { return m.CriarEnviarNFe(n, l); });
    });
    novoBotao(nfe, "btnGerarNFe", "Gerar NFe", [this] {
        PEDE(numero, "Gerar NFe", "Numero da Nota");
        executa("Gerar NFe", [n = s(*numero)](M& m) { return m.GerarNFe(n); });
    });
    novoBotao(nfe, "btnGerarTXT", "Gerar TXT", [this] {
        PEDE(numero, "Gerar TXT", "Numero da Nota");
        PEDE(lote, "Gerar TXT", "Numero do Lote");
        executa("Gerar TXT", [n = s(*numero), l = s(*lote)](M& m) { return m.GerarTXT(n, l); });
    });
    // Shared pattern for buttons that need one NF-e file and nothing else. The chosen file is
    // captured as a path, and the engine function f is called with it on the worker.
    auto comArquivo = [this](QWidget* p, const QString& nome, const QString& rotulo,
                             std::function<RespostaPainel(M&, const std::filesystem::path&)> f) {
        novoBotao(p, nome, rotulo, [this, rotulo, f] {
            const auto a = arquivoNFe();
            if (!a) return;
            executa(rotulo, [f, arq = std::filesystem::path(s(*a))](M& m) { return f(m, arq); });
        });
    };
    comArquivo(nfe, "btnCarregarXmlEnviar", "Carregar XML e Enviar", [](M& m, auto& a) { return m.CarregarXmlEnviar(a); });
    comArquivo(nfe, "btnConsultarXml", "Consultar carregando XML",
               [](M& m, auto& a) { return m.ConsultarCarregandoXml(a); });
    novoBotao(nfe, "btnConsultarChave", "Consultar pela Chave", [this] {
        PEDE(chave, "WebServices Consultar", "Chave da NF-e:");
        executa("Consultar pela Chave", [c = s(*chave)](M& m) { return m.ConsultarChave(c); });
    });
    novoBotao(nfe, "btnConsultarRecibo", "Consultar Recibo Lote", [this] {
        PEDE(recibo, "Consultar Recibo", "Número do Recibo");
        executa("Consultar Recibo Lote", [r = s(*recibo)](M& m) { return m.ConsultarRecibo(r); });
    });
    comArquivo(nfe, "btnAdicionarNfeProc", "Adicionar nfeProc ao XML", [](M& m, auto& a) { return m.AdicionarNfeProc(a); });
    comArquivo(nfe, "btnValidarXml", "Validar XML", [](M& m, auto& a) { return m.ValidarXml(a); });
    comArquivo(nfe, "btnValidarAssinatura", "Validar Assinatura", [](M& m, auto& a) { return m.ValidarAssinatura(a); });
    comArquivo(nfe, "btnValidarRegras", "Validar Regras de Negócio",
               [](M& m, auto& a) { return m.ValidarRegrasNegocio(a); });
    comArquivo(nfe, "btnImprimirDanfe", "Imprimir DANFE", [](M& m, auto& a) { return m.ImprimirDanfe(a); });
    novoBotao(nfe, "btnGerarPdf", "Gerar PDF", [this] {
        std::vector<std::filesystem::path> arquivos;
        // Asks for at least one file. Cancelling a dialog ends the loop but keeps the files
        // already chosen. Answering "No" to the question also ends the loop.
        do {
            const auto a = arquivoNFe();
            if (!a) break;
            arquivos.emplace_back(s(*a));
        } while (confirma("Carregar mais Notas?"));
        // If the first dialog is cancelled, the list is empty and no operation is queued.
        if (arquivos.empty()) return;
        executa("Gerar PDF", [arquivos](M& m) { return m.GerarPdf(arquivos); });
    });
    novoBotao(nfe, "btnEnviarEmail", "Enviar NFe Email", [this] {
        PEDE(destino, "Enviar Email", "Email de destino");
        const auto a = arquivoNFe();
        if (!a) return;
        executa("Enviar NFe Email", [d = s(*destino), arq = std::filesystem::path(s(*a))](M& m) {
            return m.EnviarNFeEmail(d, arq);
        });
    });
    novoBotao(nfe, "btnImportar", "Importar TXT/XML", [this] {
        // Uses pedeArquivo directly, because import accepts TXT as well as XML and needs its own
        // filter.
        const auto a = pedeArquivo("Selecione a NFE", kFiltroImportar);
        if (!a) return;
        executa("Importar TXT/XML", [arq = std::filesystem::path(s(*a))](M& m) { return m.ImportarTxtXml(arq); });
    });

    QWidget* nfce = pagina("NFC-e");
    novoBotao(nfce, "btnStatusNFCe", " Status de Serviço Nfce",
              [this] { executa("Status de Serviço Nfce", [](M& m) { return m.StatusServicoNFCe(); }); });
    novoBotao(nfce, "btnButton6", "Button6", [this] {
        executa("Status de Serviço (segundo componente)", [](M& m) { return m.StatusSegundoComponente(); });
    })->setToolTip("Status de Serviço NFC-e no segundo componente, com a configuração copiada");
    novoBotao(nfce, "btnCriarEnviarNFCe", "Criar e Enviar", [this] {
        PEDE(numero, "WebServices Enviar", "Numero da Nota");
        PEDE(lote, "WebServices Enviar", "Numero do Lote");
        PEDE(sincrono, "WebServices Enviar", "Envio Síncrono(1=Sim, 0=Não)");
        executa("Criar e Enviar NFC-e", [n = s(*numero), l = s(*lote), y = s(*sincrono)](M& m) {
            return m.CriarEnviarNFCe(n, l, y);
        });
    });

    QWidget* eventos = pagina("Eventos");
    const QString tituloCanc = "WebServices Eventos: Cancelamento";
    const QString rotuloLote = "Identificador de controle do Lote de envio do Evento";
    const QString rotuloAutor = "CNPJ ou o CPF do autor do Evento";
    // [=, this] copies tituloCanc, rotuloLote and rotuloAutor into each lambda. These locals die
    // when montaPaginas returns, long before any click.
    novoBotao(eventos, "btnCancelarXml", "Cancelamento NFe com XML", [=, this] {
        const auto a = arquivoNFe();
        if (!a) return;
        // The fourth argument is the box's starting text. The lot identifier is pre-filled with
        // "1", but it can still be edited.
        PEDE(lote, tituloCanc, rotuloLote, "1");
        PEDE(just, tituloCanc, "Justificativa");
        executa("Cancelamento NFe com XML", [arq = std::filesystem::path(s(*a)), l = s(*lote), j = s(*just)](M& m) {
            return m.CancelarComXml(arq, l, j);
        });
    });
    novoBotao(eventos, "btnCancelarChave", "Cancelamento NFe pela Chave", [=, this] {
        PEDE(chave, tituloCanc, "Chave da NF-e");
        PEDE(lote, tituloCanc, rotuloLote, "1");
        PEDE(autor, tituloCanc, rotuloAutor);
        PEDE(prot, tituloCanc, "Protocolo de Autorização");
        PEDE(just, tituloCanc, "Justificativa do Cancelamento");
        executa("Cancelamento NFe pela Chave",
                [c = s(*chave), l = s(*lote), a = s(*autor), p = s(*prot), j = s(*just)](M& m) {
                    return m.CancelarPelaChave(c, l, a, p, j);
                });
    });
    novoBotao(eventos, "btnCartaCorrecao", "Carta de Correção", [=, this] {
        const QString t = "WebServices Eventos: Carta de Correção";
        PEDE(chave, t, "Chave da NF-e");
        PEDE(lote, t, rotuloLote, "1");
        PEDE(autor, t, rotuloAutor);
        PEDE(seq, t, "Sequencial do Evento", "1");
        PEDE(correcao, t, "Correção a ser considerada");
        executa("Carta de Correção", [c = s(*chave), l = s(*lote), a = s(*autor), q = s(*seq), x = s(*correcao)](M& m) {
            return m.CartaCorrecao(c, l, a, q, x);
        });
    });
    novoBotao(eventos, "btnManifConf", "Manif. Dest. - Conf. Operação", [=, this] {
        const QString t = "WebServices Eventos: Manif. Destinatario - Conf Operação";
        PEDE(chave, t, "Chave da NF-e");
        PEDE(lote, t, rotuloLote, "1");
        PEDE(autor, t, rotuloAutor);
        executa("Manif. Dest. - Conf. Operação", [c = s(*chave), l = s(*lote), a = s(*autor)](M& m) {
            return m.ManifConfOperacao(c, l, a);
        });
    });
    novoBotao(eventos, "btnImprimirEvento", "Imprimir Evento", [this] {
        const auto nota = arquivoNFe();
        if (!nota) return;
        // Two dialogs in a row, first the note and then the event. Cancelling either one runs
        // nothing.
        const auto evento = pedeArquivo("Selecione o Evento", kFiltroXml);
        if (!evento) return;
        executa("Imprimir Evento", [n = std::filesystem::path(s(*nota)), e = std::filesystem::path(s(*evento))](M& m) {
            return m.ImprimirEvento(n, e);
        });
    });
    novoBotao(eventos, "btnEnviarEventoEmail", "Enviar Evento Email", [this] {
        PEDE(destino, "Enviar Email", "Email de destino");
        const auto nota = arquivoNFe();
        if (!nota) return;
        const auto evento = pedeArquivo("Selecione o Evento", kFiltroXml);
        if (!evento) return;
        executa("Enviar Evento Email", [d = s(*destino), n = std::filesystem::path(s(*nota)),
                                        e = std::filesystem::path(s(*evento))](M& m) {
            return m.EnviarEventoEmail(d, n, e);
        });
    });
    novoBotao(eventos, "btnInutilizar", "Inutilizar Numeração", [this] {
        const QString t = "WebServices Inutilização ";
        PEDE(ano, t, "Ano");
        PEDE(modelo, t, "Modelo");
        PEDE(serie, t, "Serie");
        PEDE(inicio, t, "Número Inicial");
        PEDE(fim, t, "Número Final");
        PEDE(just, t, "Justificativa");
        executa("Inutilizar Numeração", [a = s(*ano), mo = s(*modelo), se = s(*serie), i = s(*inicio), f = s(*fim),
                                         j = s(*just)](M& m) { return m.Inutilizar(a, mo, se, i, f, j); });
    });
    novoBotao(eventos, "btnInutilizarImprimir", "Inutilizar Imprimir", [this] {
        // This filter has no catch-all pair, so only XML patterns are offered.
        const auto a = pedeArquivo("Selecione o Inutilização", QStringLiteral("Arquivos XML (*.XML)|*.XML"));
        if (!a) return;
        executa("Inutilizar Imprimir",
                [arq = std::filesystem::path(s(*a))](M& m) { return m.InutilizarImprimir(arq); });
    });

    QWidget* servicos = pagina("Serviços");
    novoBotao(servicos, "btnConsultaCadastro", "Consulta Cadastro", [this] {
        const QString t = "WebServices Consulta Cadastro ";
        PEDE(uf, t, "UF do Documento a ser Consultado:");
        PEDE(doc, t, "Documento(CPF/CNPJ)");
        executa("Consulta Cadastro", [u = s(*uf), d = s(*doc)](M& m) { return m.ConsultaCadastro(u, d); });
    });
    novoBotao(servicos, "btnDistribuicao", "Distribuição Documentos Fiscais", [this] {
        const QString t = "WebServices Distribuição Documentos Fiscais";
        PEDE(uf, t, "Código da UF do Autor");
        PEDE(doc, t, "CNPJ/CPF do interessado no DF-e");
        PEDE(ult, t, "Último NSU recebido pelo ator");
        PEDE(nsu, t, "NSU específico");
        executa("Distribuição Documentos Fiscais", [u = s(*uf), d = s(*doc), l = s(*ult), n = s(*nsu)](M& m) {
            return m.DistribuicaoDFe(u, d, l, n);
        });
    });
    novoBotao(servicos, "btnHttpsSemCertificado", "HTTPS sem Certificado",
              [this] { executa("HTTPS sem Certificado", [](M& m) { return m.HttpsSemCertificado(); }); });

    QWidget* cert = pagina("Certificado");
    novoBotao(cert, "btnDataValidade", "Data de Validade",
              [this] { executa("Data de Validade", [](M& m) { return m.DataValidade(); }); });
    novoBotao(cert, "btnNumSerie", "Num.Série", [this] { executa("Num.Série", [](M& m) { return m.NumSerie(); }); });
    novoBotao(cert, "btnSubjectName", "Subject Name",
              [this] { executa("Subject Name", [](M& m) { return m.SubjectName(); }); });
    novoBotao(cert, "btnCnpj", "CNPJ", [this] { executa("CNPJ", [](M& m) { return m.Cnpj(); }); });
    novoBotao(cert, "btnIssuerName", "Issuer Name",
              [this] { executa("Issuer Name", [](M& m) { return m.IssuerName(); }); });
    novoBotao(cert, "btnLeituraX509", "Leitura de X509",
              [this] { executa("Leitura de X509", [](M& m) { return m.LeituraX509(); }); });
    // The hash group is added to the grid below the six certificate buttons, at rows 0 and 1. It
    // spans all three columns.
    auto* hash = new QGroupBox("Calculo de Hash e assinatura", cert);
    auto* hl = new QVBoxLayout(hash);
    m_textoHash = new QPlainTextEdit(hash);
    m_textoHash->setObjectName("textoHash");
    m_assinar = new QCheckBox("Assinar", hash);
    m_assinar->setObjectName("chkAssinar");
    m_assinar->setChecked(true);
    hl->addWidget(m_textoHash);
    hl->addWidget(m_assinar);
    auto* grade = qobject_cast<QGridLayout*>(cert->layout());
    grade->addWidget(hash, 2, 0, 1, 3);
    // Built by hand instead of through novoBotao, because it sits in the group box's vertical
    // layout rather than in the page grid.
    auto* sha = new QPushButton("SHA256+RSA", hash);
    sha->setObjectName("btnSha256");
    hl->addWidget(sha);
    // Added to m_botoes so that ocupa still disables it during operations.
    m_botoes.push_back(sha);
    connect(sha, &QPushButton::clicked, this, [this] {
        if (m_ocupado) return;
        // The text and the checkbox are read on the window's thread at click time and captured by
        // value. This way the worker never reads the widgets.
        executa("SHA256+RSA", [t = s(m_textoHash->toPlainText()), a = m_assinar->isChecked()](M& m) {
            return m.Sha256Rsa(t, a);
        });
    });
#undef PEDE
    // The buttons stay together at the top of each page, whatever its height.
    for (int i = 0; i < m_paginas->count(); ++i) {
        // A stretch on the first unused row absorbs the spare height, which keeps the button rows
        // packed at the top.
        auto* g = qobject_cast<QGridLayout*>(m_paginas->widget(i)->layout());
        g->setRowStretch(g->rowCount(), 1);
    }
}

// Sets the gate and the buttons' enabled state together. It then emits ocupacao so that other
// users of the session can wait or resume.
void PainelTestes::ocupa(bool sim) {
    m_ocupado = sim;
    for (auto* b : m_botoes)
        b->setEnabled(!sim);
    emit ocupacao(sim);
}

void PainelTestes::executa(const QString& nome, Operacao operacao) {
    // Checked before the log line, so a refused call leaves no trace in the log.
    if (m_ocupado) return;
    m_log->appendPlainText(QDateTime::currentDateTime().toString("hh:mm:ss ") + nome + "...");
    // Shared by the worker lambda, which writes it, and the finishing lambda, which reads it. The
    // read happens only after the write, because the finishing lambda is queued after tarefa
    // returns.
    auto resposta = std::make_shared<RespostaPainel>();
    executaNaSessao(
        [this, resposta, operacao = std::move(operacao)](SessaoManutencao& sessao) {
            try {
                // The first operation builds the engine wrapper on m_thread from the session's
                // engine, installation and log. Later operations reuse it.
                if (!m_operacoes)
                    m_operacoes = std::make_unique<PainelTestesMotor>(sessao.motor(), sessao.instalacao(), sessao.log());
                *resposta = operacao(*m_operacoes);
            } catch (const std::exception& e) {
                // A std::exception becomes an answer that carries only a message. mostra then logs
                // it and shows it in a box, like any other message.
                resposta->mensagem = std::string("Erro: ") + e.what();
            }
        },
        [this, nome, resposta] { mostra(nome, *resposta); });
}

// Callers other than executa use this directly. The same m_ocupado gate applies to them, so this
// call is refused while any operation runs.
void PainelTestes::executaNaSessao(std::function<void(SessaoManutencao&)> tarefa, std::function<void()> aoTerminar) {
    if (m_ocupado) return;
    // Buttons are disabled before the work is queued. A click arriving during the hand-off
    // therefore finds m_ocupado already set.
    ocupa(true);
    QMetaObject::invokeMethod(
        m_trabalhador,
        [this, tarefa = std::move(tarefa), aoTerminar = std::move(aoTerminar)] {
            // Runs on m_thread.
            tarefa(m_sessao);
            // Posts the end back to the panel's own thread. Order there: aoTerminar shows the
            // answer, then the buttons come back, then concluido is emitted.
            QMetaObject::invokeMethod(
                this,
                [this, aoTerminar] {
                    if (aoTerminar) aoTerminar();
                    ocupa(false);
                    emit concluido();
                },
                Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

// Meant to be called from a task on m_thread. The blocking queued call waits for confirma to run
// on the window's thread. Calling it from the window's own thread would deadlock, as Qt documents
// for BlockingQueuedConnection.
bool PainelTestes::perguntaDaTarefa(const QString& pergunta) {
    bool sim = false;
    QMetaObject::invokeMethod(this, [this, &sim, pergunta] { sim = confirma(pergunta); }, Qt::BlockingQueuedConnection);
    return sim;
}

void PainelTestes::mostra(const QString& nome, const RespostaPainel& r) {
    // All log lines of one answer share this single timestamp.
    const QString hora = QDateTime::currentDateTime().toString("hh:mm:ss ");
    for (const auto& l : r.log)
        m_log->appendPlainText(hora + QString::fromStdString(l));
    // When an answer carries any of the four views, all four are replaced, and an empty one clears
    // its view. An answer with none of them leaves the previous views untouched.
    if (!r.xml.empty() || !r.soap.empty() || !r.arvore.empty() || !r.dados.empty()) {
        m_xml->setPlainText(QString::fromStdString(r.xml));
        m_soap->setPlainText(QString::fromStdString(r.soap));
        m_dados->setPlainText(QString::fromStdString(r.dados));
        m_arvore->clear();
        std::vector<QTreeWidgetItem*> pais;
        for (const auto& no : r.arvore) {
            // pais holds the ancestors of the current depth, and a negative nivel counts as 0.
            // Example, niveis 0,1,2,1: A becomes top level, B goes under A, C under B, and the
            // last node goes under A again after pais shrinks to [A]. A node that jumps several
            // levels deeper attaches to the deepest ancestor available.
            pais.resize(std::min(pais.size(), static_cast<std::size_t>(std::max(0, no.nivel))));
            auto* item = pais.empty() ? new QTreeWidgetItem(m_arvore) : new QTreeWidgetItem(pais.back());
            item->setText(0, QString::fromStdString(no.nome));
            item->setText(1, QString::fromStdString(no.valor));
            pais.push_back(item);
        }
        m_arvore->expandAll();
        m_arvore->resizeColumnToContents(0);
    }
    // A message takes precedence over switching to the data tab. It is written to the log with the
    // operation's name and also shown in a box.
    if (!r.mensagem.empty()) {
        m_log->appendPlainText(hora + nome + ": " + QString::fromStdString(r.mensagem));
        mostraMensagem(QString::fromStdString(r.mensagem));
    } else if (!r.dados.empty()) {
        m_respostas->setCurrentWidget(m_dados);
    }
}

} // namespace kestrova::desktop
