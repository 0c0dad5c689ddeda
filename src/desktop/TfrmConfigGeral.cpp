/*
 * Builds a tabbed dialog for one company's general settings, with one control per field from
 * ModeloConfigGeral::Campos(), each named after its key and captioned from the rotulos() table.
 * For each field the constructor registers in m_vinculos a pair of lambdas: one copies the model
 * value into the control, the other copies the control back. The first show runs ativar, which
 * calls m_modelo.Ativar() and then m_vinculos.mostra(). confirmar calls m_vinculos.recolhe()
 * before m_modelo.Confirmar(), so typed values reach the model only then. Secrets are the
 * exception: they go to the model as they are typed.
 */
#include "TfrmConfigGeral.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include <map>
#include <vector>

#include "TfrSelecionarCertificado.h"
#include "data/TdtmNFE_grd.h"
#include "platform/Installation.h"
#include "infra/log/Log.h"
#include "shell/SessaoManutencao.h"
#include "util/frmfunczvk.h"

namespace kestrova::desktop {

namespace {

using F = ModeloConfigGeral::Forma;

// Display data for one key: the caption, the option texts for radio groups and lists (empty for
// plain fields), and whether the option group is shown disabled.
struct Rotulo {
    const char* titulo;
    std::vector<const char*> itens; // radio groups and lists
    bool desabilitado = false;
};

// Key-to-caption table, built once on the first call as a function-local static. monta looks keys
// up with at(), so every key from Campos() needs an entry here, or std::out_of_range is thrown
// while the dialog is built. "cbUF" is the exception, because monta maps it to "cbUF_Index".
const std::map<std::string, Rotulo>& rotulos() {
    static const std::map<std::string, Rotulo> r = {
        {"edtCaminho", {"Caminho do certificado", {}}},
        {"edtSenha", {"Senha do certificado", {}}},
        {"edtNumSerie", {"Número de série", {}}},
        {"rgTipoDanfe", {"DANFE", {"Retrato", "Paisagem"}, true}},
        {"rgFormaEmissao", {"Forma de Emissão - NFE", {"Normal", "Contingência", "SCAN", "DPEC", "FSDA"}}},
        {"contigencia_NFCE", {"Forma de Emissão - NFC-E", {"Normal", "Modo Off line"}}},
        {"edtLogoMarca", {"Logomarca do DANFE", {}}},
        {"rgComponenteDanfe", {"Logomarca", {"Logomarca normal", "Logomarca expandida"}}},
        {"chkOpenDanfe", {"Abrir kestrova Danfe", {}}},
        {"chkOpenEmail", {"Abrir kestrova Email", {}}},
        {"chkValidarXml", {"Validar Assinatura do XML", {}}},
        {"ckSalvar", {"Salvar Arquivos de Envio e Resposta", {}}},
        {"edtPathLogs", {"Pasta dos logs", {}}},
        {"chkVerTestes", {"Visualizar botao para painel de testes", {}}},
        {"chkOcultaPreview", {"Ocultar a visualizar do preview de impressão", {}}},
        {"rgMod_Imp_Danfe",
         {"Modelo de impressão de DANFE", {"0 = Modelo padrão", "1 = Modelo ( com parcelas impressas no canhoto )"}}},
        {"tamanhoDafonte", {"Tamanho da fonte", {"6", "7", "8"}}},
        {"alturaDaLinha", {"Altura da linha", {"20", "25", "30"}}},
        {"cbUF_Index", {"UF de destino", {}}},
        {"rgTipoAmb", {"Ambiente", {"Produção", "Homologação"}, true}},
        {"ckVisualizar", {"Visualizar Mensagem", {}}},
        {"edtProxyHost", {"Proxy - Host", {}}},
        {"edtProxyPorta", {"Proxy - Porta", {}}},
        {"edtProxyUser", {"Proxy - Usuário", {}}},
        {"edtProxySenha", {"Proxy - Senha", {}}},
        {"rgVersao", {"Versão", {"Versao 2.0 ( valida ate 30/11/2014 )", "Versao 3.10"}}},
        {"edtEmitCNPJ", {"CNPJ", {}}},
        {"edtEmitIE", {"Inscrição Estadual", {}}},
        {"edtEmitIM", {"Inscrição Municipal", {}}},
        {"edtEmitRazao", {"Razão Social", {}}},
        {"edtEmitFantasia", {"Fantasia", {}}},
        {"edtEmitFone", {"Fone", {}}},
        {"edtEmitCEP", {"CEP", {}}},
        {"edtEmitLogradouro", {"Logradouro", {}}},
        {"edtEmitNumero", {"Número", {}}},
        {"edtEmitComp", {"Complemento", {}}},
        {"edtEmitBairro", {"Bairro", {}}},
        {"edtEmitCodCidade", {"Cód. Cidade", {}}},
        {"edtEmitCidade", {"Cidade", {}}},
        {"edtEmitUF", {"UF", {}}},
        {"rdRegimeOperacao", {"Regime de operação", {"Simples Nacional", "Regime Normal"}, true}},
        {"edtTokenId", {"IdToken (NFC-e)", {}}},
        {"edtTokenNro", {"Token (NFC-e)", {}}},
        {"edtSmtpHost", {"Servidor SMTP", {}}},
        {"edtSmtpPort", {"Porta", {}}},
        {"edtSmtpUser", {"Usuário", {}}},
        {"edtSmtpEmail", {"Email do remetente", {}}},
        {"edtSmtpPass", {"Senha", {}}},
        {"edtEmailAssunto", {"Assunto do email", {}}},
        {"mmEmailMsg", {"Mensagem do email", {}}},
        {"cbEmailSSL", {"SMTP exige conexão segura", {}}},
        {"cbRequerAutenticacao", {"Requer autenticação", {}}},
        {"rgTipoAmbNFSE", {"Ambiente", {"Produção", "Homologação"}, true}},
        {"ckVisualizarNFSE", {"Visualizar Mensagem", {}}},
        {"ckSalvarSoapNFSE", {"Salvar Soap", {}}},
        {"edtProxyHostNFSE", {"Proxy - Host", {}}},
        {"edtProxyPortaNFSE", {"Proxy - Porta", {}}},
        {"edtProxyUserNFSE", {"Proxy - Usuário", {}}},
        {"edtProxySenhaNFSE", {"Proxy - Senha", {}}},
        {"edtSegRetornoNfse", {"Segundos de espera do retorno", {}}},
        {"edtUserWebNFSE", {"Usuário do web service", {}}},
        {"edtSenhaWebNFSE", {"Senha do web service", {}}},
        {"chkProtServSsl20", {"SSL 2.0", {}}},
        {"chkProtServSsl30", {"SSL 3.0", {}}},
        {"chkProtServTls10", {"TLS 1.0", {}}},
        {"chkProtServTls11", {"TLS 1.1", {}}},
        {"chkProtServTls12", {"TLS 1.2", {}}},
        {"edtLogoNFSEPref", {"Logo da prefeitura", {}}},
        {"edtLogoNFSEPrest", {"Logo do prestador de serviço", {}}},
        {"EdtnomePrefeitura", {"Nome da prefeitura", {}}},
        {"ULTIMO_LOTE_ENVIADO", {"Último lote enviado", {}}},
        {"edtSerieNfse", {"Série da NFS-e", {}}},
        {"chkSerieNfse", {"Usar a série da NFS-e", {}}},
    };
    return r;
}

// File-chooser filter written as "Description|pattern" pairs, the form escolheArquivo takes; the
// three logo buttons share it.
const QString kFiltroLogo = "Arquivos BMP (*.bmp)|*.bmp|Arquivos JPG (*.jpg)|*.jpg|Todos os Arquivos (*.*)|*.*";

// Returns the page's form layout, creating it on first use. Pages are created bare in the
// constructor and get their layout with their first row; later calls return that same layout.
QFormLayout* formularioDe(QWidget* pagina) {
    auto* f = qobject_cast<QFormLayout*>(pagina->layout());
    if (!f) {
        f = new QFormLayout(pagina);
        f->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
        f->setFormAlignment(Qt::AlignLeft | Qt::AlignTop);
    }
    return f;
}

} // namespace

// Builds every tab and control up front but loads no values; the company's data arrive only in
// ativar on first show. The cnpj is given to m_modelo.empresa before anything else uses the model.
TfrmConfigGeral::TfrmConfigGeral(SessaoManutencao& sessao, const std::string& cnpj, TfrmEnviarEmail::Envio envio,
                                 QWidget* parent)
    : QDialog(parent), m_sessao(sessao), m_envio(std::move(envio)), m_modelo(sessao.nfe(), sessao.instalacao()) {
    setWindowTitle(QString::fromUtf8("Configurações Gerais do Sistema"));
    resize(900, 660);
    m_modelo.empresa(cnpj);

    // Default user interactions, each a real dialog parented to this window; the header lets tests
    // replace them before the window is shown.
    mostraMensagem = [this](const QString& m) { QMessageBox::warning(this, windowTitle(), m); };
    confirma = [this](const QString& pergunta) { return Confirma(this, pergunta); };
    escolheArquivo = [this](const QString& titulo, const QString& sufixo, const QString& filtro,
                            const QString& pasta) { return EscolheArquivo(this, titulo, sufixo, filtro, pasta); };
    escolheCertificado = [this] { return EscolheCertificado(this, m_sessao.instalacao()); };

    auto* vertical = new QVBoxLayout(this);
    m_abas = new QTabWidget(this);
    vertical->addWidget(m_abas, 1);
    std::map<std::string, QWidget*> paginas;
    // Tabs are created lazily under their c.aba name, so tab order is the order in which each tab
    // name first appears in Campos(). Rows within a tab follow that same order.
    for (const auto& c : ModeloConfigGeral::Campos()) {
        QWidget*& pagina = paginas[c.aba];
        if (!pagina) {
            pagina = new QWidget(m_abas);
            m_abas->addTab(pagina, QString::fromUtf8(c.aba));
        }
        if (std::string(c.chave) == "edtCaminho") {
            m_lblCertificado = new QLabel(pagina);
            m_lblCertificado->setTextFormat(Qt::PlainText);
            // Carriage returns in the instruction text become newlines, so the plain-text label
            // breaks its lines there.
            m_lblCertificado->setText(
                QString::fromUtf8(ModeloConfigGeral::kInstrucaoCertificado).replace('\r', '\n'));
            m_lblCertificado->setObjectName("lblCertificado");
            formularioDe(pagina)->addRow(m_lblCertificado);
        }
        monta(c, pagina);
        // The chooser button is added after monta because botaoArquivo finds the line edit by the
        // object name monta gives it.
        if (std::string(c.chave) == "edtCaminho")
            botaoArquivo(pagina, "edtCaminho", "Selecione o Certificado", "*.pfx",
                         "Arquivos PFX (*.pfx)|*.pfx|Todos os Arquivos (*.*)|*.*");
        if (std::string(c.chave) == "edtNumSerie") {
            auto* capturar = new QPushButton("Capturar certificado", pagina);
            capturar->setObjectName("btnCapturar");
            capturar->setToolTip("Capturar o cerificado digital");
            connect(capturar, &QPushButton::clicked, this, [this] {
                // An empty optional leaves the field as it is; a chosen serial number is written
                // upper-case into the edit found by the "edtNumSerie" key.
                if (auto serie = escolheCertificado())
                    findChild<QLineEdit*>("edtNumSerie")->setText(QString::fromStdString(*serie).toUpper());
            });
            formularioDe(pagina)->addRow(QString(), capturar);
        }
        if (std::string(c.chave) == "edtLogoMarca")
            botaoArquivo(pagina, "edtLogoMarca", "Selecione o Logo", "*.bmp", kFiltroLogo);
        if (std::string(c.chave) == "edtLogoNFSEPref")
            botaoArquivo(pagina, "edtLogoNFSEPref", "Selecione o Logo para a prefeitura", "*.bmp", kFiltroLogo);
        if (std::string(c.chave) == "edtLogoNFSEPrest")
            botaoArquivo(pagina, "edtLogoNFSEPrest", QString::fromUtf8("Selecione o Logo para a prestador de serviço"),
                         "*.bmp", kFiltroLogo);
    }

    // The mail page's two buttons.
    QWidget* email = paginas.at("Email");
    // A container with a fixed vertical policy keeps both mail buttons on one row that does not
    // stretch with the page. paginas.at above throws std::out_of_range if no field from Campos()
    // is on the "Email" tab.
    auto* botoesEmail = new QWidget(email);
    auto* linhaEmail = new QHBoxLayout(botoesEmail);
    linhaEmail->setContentsMargins(0, 0, 0, 0);
    botoesEmail->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* dados = new QPushButton("Dados default ZVK", email);
    dados->setObjectName("btnDadosDefault");
    auto* testar = new QPushButton("Testar envio de email", email);
    testar->setObjectName("btnTestarEmail");
    linhaEmail->addWidget(dados);
    linhaEmail->addWidget(testar);
    linhaEmail->addStretch(1);
    formularioDe(email)->addRow(botoesEmail);
    connect(dados, &QPushButton::clicked, this, [this] { dadosDefault(); });
    connect(testar, &QPushButton::clicked, this, [this] { testarEmail(); });

    // Confirm and cancel sit below the tabs, pushed right by the stretch. Cancel only rejects:
    // recolhe and Confirmar never run, so only secrets typed meanwhile have reached the model.
    auto* botoes = new QHBoxLayout();
    botoes->addStretch(1);
    m_confirmar = new QPushButton("Confirmar", this);
    m_cancelar = new QPushButton("Cancelar", this);
    botoes->addWidget(m_confirmar);
    botoes->addWidget(m_cancelar);
    vertical->addLayout(botoes);
    connect(m_confirmar, &QPushButton::clicked, this, [this] { confirmar(); });
    connect(m_cancelar, &QPushButton::clicked, this, &QDialog::reject);
}

// Creates the control for one field, adds its form row and registers its load/collect pair in
// m_vinculos. Returns the control, named after the key, or nullptr for "cbUF". The lambdas hold
// the model by reference, which stays valid because m_modelo lives as long as the dialog.
QWidget* TfrmConfigGeral::monta(const ModeloConfigGeral::Campo& c, QWidget* pagina) {
    const std::string chave = c.chave;
    // The lookup runs before the "cbUF" early return, so "cbUF" is redirected to the "cbUF_Index"
    // entry to avoid throwing.
    const Rotulo& r = rotulos().at(chave == "cbUF" ? "cbUF_Index" : chave);
    QFormLayout* f = formularioDe(pagina);
    const QString titulo = QString::fromUtf8(r.titulo);
    ModeloConfigGeral& m = m_modelo;
    QWidget* w = nullptr;
    // The constructor ignores the result, so nullptr here only means no row and no binding are
    // added.
    if (chave == "cbUF") return nullptr; // one list shows both keys
    // The state list is bound by position: the model index selects an entry of UFs(), and the
    // selected position is written back.
    if (chave == "cbUF_Index") {
        auto* lista = new QComboBox(pagina);
        for (const auto& uf : ModeloConfigGeral::UFs())
            lista->addItem(QString::fromStdString(uf));
        m_vinculos.add([lista, &m] { lista->setCurrentIndex(m.indice("cbUF_Index")); },
                       [lista, &m] { m.indice("cbUF_Index", lista->currentIndex()); });
        f->addRow(titulo, lista);
        w = lista;
    } else if (c.forma == F::Texto && chave == "mmEmailMsg") {
        auto* memo = new QPlainTextEdit(pagina);
        m_vinculos.add([memo, &m, chave] { memo->setPlainText(QString::fromStdString(m.texto(chave))); },
                       [memo, &m, chave] { m.texto(chave, memo->toPlainText().toStdString()); });
        f->addRow(titulo, memo);
        w = memo;
    } else if (c.forma == F::Texto) {
        auto* e = new QLineEdit(pagina);
        // rfind at position 0 tests for the "edtEmit" prefix; issuer data is shown but cannot be
        // edited.
        if (chave.rfind("edtEmit", 0) == 0) e->setReadOnly(true);
        // Each '9' in a Qt input mask requires a digit, so the token id takes exactly six digits.
        if (chave == "edtTokenId") e->setInputMask("999999");
        m_vinculos.add([e, &m, chave] { e->setText(QString::fromStdString(m.texto(chave))); },
                       [e, &m, chave] { m.texto(chave, e->text().toStdString()); });
        f->addRow(titulo, e);
        w = e;
    } else if (c.forma == F::Segredo) {
        // CampoSegredo's callback stores the typed text in the model as it is entered, not at
        // collect time. The binding therefore has no collector, and its loader gives MostraSegredo
        // only whether a secret is stored, never the value.
        auto* e = CampoSegredo(pagina, [&m, chave](const std::string& t) { m.segredo(chave, t); });
        m_vinculos.add([e, &m, chave] { MostraSegredo(e, m.temSegredo(chave)); }, {});
        f->addRow(titulo, e);
        w = e;
    } else if (c.forma == F::SimNao || c.forma == F::DigitoInvertido) {
        auto* caixa = new QCheckBox(titulo, pagina);
        m_vinculos.add([caixa, &m, chave] { caixa->setChecked(m.marcado(chave)); },
                       [caixa, &m, chave] { m.marcado(chave, caixa->isChecked()); });
        f->addRow(caixa);
        w = caixa;
    } else if (c.forma == F::TamanhoFonte || c.forma == F::AlturaLinha) {
        auto* lista = new QComboBox(pagina);
        for (const char* i : r.itens)
            lista->addItem(i);
        m_vinculos.add([lista, &m, chave] { lista->setCurrentIndex(m.indice(chave)); },
                       [lista, &m, chave] { m.indice(chave, lista->currentIndex()); });
        f->addRow(titulo, lista);
        w = lista;
    } else {
        auto [grupo, botoes] = GrupoOpcoes(pagina, titulo, std::vector<std::string>(r.itens.begin(), r.itens.end()));
        // Groups flagged in rotulos(), such as the environment and the DANFE orientation, are
        // shown but cannot be changed.
        grupo->setEnabled(!r.desabilitado);
        m_vinculos.add(
            [botoes = botoes, &m, chave] {
                // button() returns null when no button has that id, so an index outside the item
                // list leaves no button selected.
                if (auto* b = botoes->button(m.indice(chave))) b->setChecked(true);
            },
            [botoes = botoes, &m, chave] {
                // checkedId() is -1 while no button is checked; in that case the stored index is
                // left unchanged.
                if (botoes->checkedId() >= 0) m.indice(chave, botoes->checkedId());
            });
        f->addRow(grupo);
        w = grupo;
    }
    // Using the key as object name is what lets botaoArquivo, the button lambdas, ativar and
    // testarEmail find controls with findChild.
    w->setObjectName(QString::fromStdString(chave));
    return w;
}

// Takes an existing line edit out of its form row and puts it back in the same row, together with
// a "..." button that fills it from a file chooser.
void TfrmConfigGeral::botaoArquivo(QWidget* pagina, const char* chave, const QString& titulo, const QString& sufixo,
                                   const QString& filtro) {
    // The button goes beside its field, in the field's row.
    QFormLayout* f = formularioDe(pagina);
    auto* campo = findChild<QLineEdit*>(chave);
    int linha = -1;
    QFormLayout::ItemRole papel{};
    // The edit must already be in this form, because its row number is needed to reinsert the row
    // in the same place.
    f->getWidgetPosition(campo, &linha, &papel);
    // takeRow removes the row without deleting its label or field widgets; the returned layout
    // items now belong to the caller.
    const auto tirada = f->takeRow(linha);
    auto* junto = new QWidget(pagina);
    auto* h = new QHBoxLayout(junto);
    h->setContentsMargins(0, 0, 0, 0);
    h->addWidget(campo, 1);
    auto* b = new QPushButton("...", junto);
    b->setObjectName(QString("btn_") + chave);
    b->setToolTip(titulo);
    b->setMaximumWidth(32);
    h->addWidget(b);
    // The original label widget is reused. The container now holds the field, so the edit's parent
    // widget becomes that container.
    f->insertRow(linha, tirada.labelItem ? tirada.labelItem->widget() : nullptr, junto);
    // Only the layout items are deleted; the widgets they wrapped live on in the new row.
    delete tirada.labelItem;
    delete tirada.fieldItem;
    // The field is looked up by name on each click, and the chooser starts in the program folder.
    // An empty result, meaning cancel, keeps the current text. A chosen path reaches the model
    // only on the next collect.
    connect(b, &QPushButton::clicked, this, [this, nome = QString(chave), titulo, sufixo, filtro] {
        const QString pasta = QString::fromStdString(PastaDoPrograma(m_sessao.instalacao()));
        const QString escolhido = escolheArquivo(titulo, sufixo, filtro, pasta);
        if (!escolhido.isEmpty()) findChild<QLineEdit*>(nome)->setText(escolhido);
    });
}

void TfrmConfigGeral::showEvent(QShowEvent* evento) {
    QDialog::showEvent(evento);
    // Loaded once per opening: coming back from a chooser or the mail test must not undo what the user
    // has typed meanwhile.
    if (!m_ativado) ativar();
}

// m_ativado is set first so a later show never reloads. A load failure is caught and shown only
// after the controls are filled and the first tab is selected, so the dialog still opens with
// whatever the model holds.
void TfrmConfigGeral::ativar() {
    m_ativado = true;
    QString erro;
    try {
        m_modelo.Ativar();
    } catch (const std::exception& e) {
        erro = QString::fromStdString(e.what());
    }
    m_vinculos.mostra();
    m_abas->setCurrentIndex(0);
    m_lblCertificado->setText(QString::fromUtf8(ModeloConfigGeral::kInstrucaoCertificado).replace('\r', '\n'));
    // botaoArquivo made the container that is edtCaminho's parent, and that container is the field
    // of its row. Hiding it hides the path row's label, edit and "..." button; the edit still
    // exists, so its binding still collects it.
    formularioDe(m_abas->widget(0))->setRowVisible(findChild<QWidget*>("edtCaminho")->parentWidget(), false);
    if (!erro.isEmpty()) mostraMensagem(erro);
}

// Collects every control into the model, then writes through Confirmar. On an exception, the data
// layer is rolled back, the failure is logged with the current CNPJ and shown, and the dialog
// stays open. A false result is also logged and shown, and the dialog stays open. Only success
// closes it with accept().
void TfrmConfigGeral::confirmar() {
    m_vinculos.recolhe();
    bool ok = false;
    try {
        ok = m_modelo.Confirmar();
    } catch (const std::exception& e) {
        m_sessao.nfe().dtmNFERollback();
        m_sessao.log().error("configuracao", "configuração geral da empresa " + m_sessao.nfe().CnpjCorrente +
                                                 " não gravada: " + e.what());
        mostraMensagem(QString::fromStdString(e.what()));
        return;
    }
    if (!ok) {
        mostraMensagem(QString::fromUtf8("Transação não efetuada, será revertida, favor tentar novamente."));
        m_sessao.log().error("configuracao",
                             "configuração geral da empresa " + m_sessao.nfe().CnpjCorrente + " não gravada");
        return;
    }
    m_sessao.log().info("configuracao", "configuração geral da empresa " + m_sessao.nfe().CnpjCorrente + " gravada");
    accept();
}

// ContaPadraoPedida asks through confirma and reports through mostraMensagem; an empty result
// changes nothing. Host, user and sender are written into the edits, with the port fixed at 587,
// and reach the model only on the next collect.
void TfrmConfigGeral::dadosDefault() {
    const auto conta = ContaPadraoPedida(m_sessao.instalacao(), confirma, mostraMensagem);
    if (!conta) return;
    findChild<QLineEdit*>("edtSmtpHost")->setText(QString::fromStdString(conta->host));
    findChild<QLineEdit*>("edtSmtpPort")->setText("587");
    findChild<QLineEdit*>("edtSmtpUser")->setText(QString::fromStdString(conta->usuario));
    findChild<QLineEdit*>("edtSmtpEmail")->setText(QString::fromStdString(conta->remetente));
    // The password field has no collector, so the password is stored in the model directly and the
    // field is refreshed to show that a secret is now set.
    m_modelo.segredo("edtSmtpPass", std::string(conta->senha.view()));
    MostraSegredo(findChild<QLineEdit*>("edtSmtpPass"), m_modelo.temSegredo("edtSmtpPass"));
}

// Opens a modal test-send window filled from the controls' current, unsaved values, not from the
// model. The sender address is also used as the recipient. exec() blocks until the window closes.
void TfrmConfigGeral::testarEmail() {
    TfrmEnviarEmail janela(m_envio, this);
    janela.recebe(findChild<QCheckBox*>("cbEmailSSL")->isChecked(),
                  findChild<QCheckBox*>("cbRequerAutenticacao")->isChecked());
    TfrmEnviarEmail::Campos c;
    c.nome = findChild<QLineEdit*>("edtSmtpEmail")->text().toStdString();
    c.para = c.nome;
    c.assunto = findChild<QLineEdit*>("edtEmailAssunto")->text().toStdString();
    c.mensagem = findChild<QPlainTextEdit*>("mmEmailMsg")->toPlainText().toStdString();
    c.ssl = findChild<QCheckBox*>("cbEmailSSL")->isChecked();
    c.autenticacao = findChild<QCheckBox*>("cbRequerAutenticacao")->isChecked();
    janela.mostra(c);
    janela.exec();
}

} // namespace kestrova::desktop
