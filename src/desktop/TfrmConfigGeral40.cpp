/*
 * Builds the NFe component settings dialog: a tabbed form with a save button on the left, and on
 * the right a disabled placeholder that painelDireito can swap. Each monta* method adds one tab
 * and binds its controls to fields of m_modelo.v through m_vinculos, either with its helpers or
 * with explicit load/collect lambda pairs; secrets reach the model through CampoSegredo callbacks
 * instead. The first show runs ativar, which calls Carregar and then mostra. Actions that change
 * the model call recolhe first and mostra after, so edits on other tabs survive. salvar collects
 * before Salvar.
 */
#include "TfrmConfigGeral40.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include <tuple>

#include "TfrSelecionarCertificado.h"
#include "data/TdtmNFE_grd.h"
#include "infra/log/Log.h"
#include "shell/SessaoManutencao.h"
#include "util/frmfunczvk.h"

namespace kestrova::desktop {

namespace {

using P = ModeloConfigGeral40::Predefinicao;

// Only pages built by pagina() have a form layout; for any other widget the cast yields nullptr.
QFormLayout* formulario(QWidget* pagina) { return qobject_cast<QFormLayout*>(pagina->layout()); }

QString u8(const char* texto) { return QString::fromUtf8(texto); }

// Turns a half-open range of ints into their decimal texts, e.g. {6, 7, 8} gives "6", "7", "8"; an
// empty range gives an empty list.
std::vector<std::string> numeros(const int* inicio, const int* fim) {
    std::vector<std::string> r;
    for (const int* i = inicio; i != fim; ++i)
        r.push_back(std::to_string(*i));
    return r;
}

} // namespace

// Builds all tabs and bindings up front but loads nothing; the values arrive on first show through
// ativar.
TfrmConfigGeral40::TfrmConfigGeral40(SessaoManutencao& sessao, QWidget* parent)
    : QDialog(parent), m_sessao(sessao), m_modelo(sessao.motor(), sessao.nfe(), sessao.instalacao()) {
    setWindowTitle(u8("Componente NFe - Configuração"));
    resize(1180, 680);

    // Default interactions, each a real dialog parented to this window; tests may replace them
    // before the window is shown.
    mostraMensagem = [this](const QString& m) { QMessageBox::information(this, windowTitle(), m); };
    confirma = [this](const QString& pergunta) { return Confirma(this, pergunta); };
    escolheArquivo = [this](const QString& titulo, const QString& sufixo, const QString& filtro,
                            const QString& pasta) { return EscolheArquivo(this, titulo, sufixo, filtro, pasta); };
    // Returns an empty string on cancel, which the folder buttons treat as no change.
    escolhePasta = [this](const QString& inicio) {
        // The Qt dialog can create folders.
        return QFileDialog::getExistingDirectory(this, "Selecione a pasta", inicio);
    };
    escolheCertificado = [this] { return EscolheCertificado(this, m_sessao.instalacao()); };

    auto* horizontal = new QHBoxLayout(this);
    auto* esquerda = new QVBoxLayout();
    m_abas = new QTabWidget(this);
    esquerda->addWidget(m_abas, 1);
    m_salvar = new QPushButton(u8("Salvar Configurações"), this);
    esquerda->addWidget(m_salvar);
    horizontal->addLayout(esquerda, 1);
    // The right column starts with a disabled placeholder label; the first call to painelDireito
    // deletes it.
    m_direito = new QWidget(this);
    m_direito->setObjectName("ladoDireito");
    m_layoutDireito = new QVBoxLayout(m_direito);
    m_layoutDireito->setContentsMargins(0, 0, 0, 0);
    auto* espera = new QLabel(u8("Painel de testes"), m_direito);
    espera->setAlignment(Qt::AlignCenter);
    espera->setEnabled(false);
    espera->setFrameShape(QFrame::StyledPanel);
    m_layoutDireito->addWidget(espera);
    horizontal->addWidget(m_direito, 1);
    connect(m_salvar, &QPushButton::clicked, this, [this] { salvar(); });

    // Tabs appear in this call order, so index 0, which ativar selects, is the certificate tab.
    // montaCertificado also sets m_sslType, which ativar uses.
    montaCertificado();
    montaGeral();
    montaWebService();
    montaEmitente();
    montaArquivos();
    montaResponsavel();
    montaDanfe();
    montaEmail();
}

// Replaces whatever the right column holds: each item is taken out and deleted, along with its
// widget if it has one. The new panel is then reparented into m_direito, which owns it from then
// on. Passing nullptr just empties the column, placeholder included.
void TfrmConfigGeral40::painelDireito(QWidget* painel) {
    while (auto* item = m_layoutDireito->takeAt(0)) {
        if (item->widget()) delete item->widget();
        delete item;
    }
    if (!painel) return;
    painel->setParent(m_direito);
    m_layoutDireito->addWidget(painel);
}

// Each page gets its form layout when it is created, which formulario() and every monta* method
// rely on. Tabs are appended in call order.
QWidget* TfrmConfigGeral40::pagina(const char* titulo) {
    auto* p = new QWidget(m_abas);
    auto* f = new QFormLayout(p);
    f->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    m_abas->addTab(p, u8(titulo));
    return p;
}

// Adds a row with a bound line edit and a "..." file-chooser button. valor must outlive the
// bindings; every caller passes a field of m_modelo.v. The button writes only into the edit, so
// the choice reaches valor on the next collect; an empty result changes nothing.
void TfrmConfigGeral40::linhaArquivo(QWidget* p, const QString& rotulo, const char* nome, std::string& valor,
                                     const QString& titulo, const QString& sufixo, const QString& filtro) {
    auto* linha = new QHBoxLayout();
    auto* campo = m_vinculos.texto(p, valor);
    // Object names follow a "Section/Field" pattern and are how findChild locates these controls.
    campo->setObjectName(nome);
    auto* botao = new QPushButton("...", p);
    botao->setMaximumWidth(32);
    botao->setToolTip(titulo);
    linha->addWidget(campo, 1);
    linha->addWidget(botao);
    formulario(p)->addRow(rotulo, linha);
    connect(botao, &QPushButton::clicked, this, [this, campo, titulo, sufixo, filtro] {
        const QString pasta = QString::fromStdString(PastaDoPrograma(m_sessao.instalacao()));
        const QString escolhido = escolheArquivo(titulo, sufixo, filtro, pasta);
        if (!escolhido.isEmpty()) campo->setText(escolhido);
    });
}

// Works like linhaArquivo for folders: the chooser starts from the current text or, when that is
// empty, from the program folder.
void TfrmConfigGeral40::linhaPasta(QWidget* p, const QString& rotulo, const char* nome, std::string& valor) {
    auto* linha = new QHBoxLayout();
    auto* campo = m_vinculos.texto(p, valor);
    campo->setObjectName(nome);
    auto* botao = new QPushButton("...", p);
    botao->setMaximumWidth(32);
    linha->addWidget(campo, 1);
    linha->addWidget(botao);
    formulario(p)->addRow(rotulo, linha);
    connect(botao, &QPushButton::clicked, this, [this, campo] {
        const QString inicio = campo->text().isEmpty()
                                   ? QString::fromStdString(PastaDoPrograma(m_sessao.instalacao()))
                                   : campo->text();
        const QString escolhida = escolhePasta(inicio);
        if (!escolhida.isEmpty()) campo->setText(escolhida);
    });
}

// The typed secret goes to the model through CampoSegredo's callback as it is entered. The binding
// has no collector, and its loader gives MostraSegredo only whether a secret is stored, never its
// value.
QLineEdit* TfrmConfigGeral40::segredo(QWidget* p, const QString& rotulo, const char* nome,
                                      ModeloConfigGeral40::Segredo s) {
    auto* campo = CampoSegredo(p, [this, s](const std::string& t) { m_modelo.segredo(s, t); });
    campo->setObjectName(nome);
    m_vinculos.add([this, campo, s] { MostraSegredo(campo, m_modelo.temSegredo(s)); }, {});
    formulario(p)->addRow(rotulo, campo);
    return campo;
}

void TfrmConfigGeral40::montaCertificado() {
    ValoresConfig40& v = m_modelo.v;
    QWidget* p = pagina("Certificado");
    QFormLayout* f = formulario(p);
    // Returns the combo so that the HttpLib and SSLType lists can be kept for the wiring below.
    auto lista = [&](const char* rotulo, const char* nome, const std::vector<std::string>& itens, int& valor) {
        auto* c = m_vinculos.lista(p, itens, valor);
        c->setObjectName(nome);
        f->addRow(rotulo, c);
        return c;
    };
    lista("SSLLib", "Certificado/SSLLib", ModeloConfigGeral40::ListaSSLLib(), v.SSLLib);
    lista("CryptLib", "Certificado/CryptLib", ModeloConfigGeral40::ListaCryptLib(), v.CryptLib);
    auto* http = lista("HttpLib", "Certificado/HttpLib", ModeloConfigGeral40::ListaHttpLib(), v.HttpLib);
    lista("XmlSignLib", "Certificado/XmlSignLib", ModeloConfigGeral40::ListaXmlSignLib(), v.XmlSignLib);
    m_sslType = lista("SSLType", "WebService/SSLType", ModeloConfigGeral40::ListaSSLType(), v.SSLType);
    // activated fires only when the user makes a choice, not when the binding sets the index. So
    // SSLType is enabled only for HttpLib entries 2 and 3, and only after a user change.
    connect(http, &QComboBox::activated, this, [this](int indice) {
        m_sslType->setEnabled(indice == 2 || indice == 3);
    });
    auto* predefinicoes = new QHBoxLayout();
    // Each preset button goes through aplica, which rewrites the model and then refreshes every
    // control.
    const std::pair<const char*, P> botoes[] = {
        {"Ativa Capicom", P::Capicom}, {"Ativa OpenSSL", P::OpenSSL}, {"Ativa WinCrypt", P::WinCrypt}};
    for (const auto& [titulo, predefinicao] : botoes) {
        auto* b = new QPushButton(titulo, p);
        b->setObjectName(titulo);
        connect(b, &QPushButton::clicked, this, [this, pre = predefinicao] { aplica(pre); });
        predefinicoes->addWidget(b);
    }
    f->addRow(predefinicoes);
    linhaArquivo(p, "Caminho", "Certificado/Caminho", v.Caminho, "Selecione o Certificado", "*.pfx",
                 "Arquivos PFX (*.pfx)|*.pfx|Todos os Arquivos (*.*)|*.*");
    segredo(p, "Senha", "Certificado/Senha", ModeloConfigGeral40::kSenhaCertificado);
    // The serial chosen from the installed certificates is written as returned, without
    // upper-casing, and reaches the model on the next collect.
    auto* linha = new QHBoxLayout();
    auto* serie = m_vinculos.texto(p, v.NumSerie);
    serie->setObjectName("Certificado/NumSerie");
    auto* escolhe = new QPushButton("...", p);
    escolhe->setMaximumWidth(32);
    escolhe->setToolTip("Certificados instalados");
    linha->addWidget(serie, 1);
    linha->addWidget(escolhe);
    f->addRow(u8("Número de Série"), linha);
    connect(escolhe, &QPushButton::clicked, this, [this, serie] {
        if (auto s = escolheCertificado()) serie->setText(QString::fromStdString(*s));
    });
}

void TfrmConfigGeral40::montaGeral() {
    ValoresConfig40& v = m_modelo.v;
    QWidget* p = pagina("Geral");
    QFormLayout* f = formulario(p);
    // Each caption is paired with a pointer into v, so every checkbox is bound to its own field by
    // the loop below.
    const std::pair<const char*, bool*> marcas[] = {
        {"Atualizar XML", &v.AtualizarXML},
        {"Exibir Erro Schema", &v.ExibirErroSchema},
        {"Validar Assinatura do XML", &v.ValidarXml},
        {"Ocultar a visualizacao do preview de impressão", &v.OcultaPreview},
        {"Validar Digest Value", &v.digestValue},
        {"Abrir kestrova Danfe", &v.OpenDanfe},
        {"Abrir kestrova Email", &v.OpenEmail},
        {"Visualizar botao para painel de testes", &v.VerTestes},
        {"Retirar Acentos dos XMLs enviados", &v.RetirarAcentos},
        {"Salvar Arquivos de Envio e Resposta", &v.Salvar}};
    auto* grade = new QGridLayout();
    int i = 0;
    for (const auto& [titulo, valor] : marcas) {
        auto* c = m_vinculos.marca(p, u8(titulo), *valor);
        c->setObjectName(QString("Geral/") + titulo);
        // Checkboxes fill a two-column grid row by row: entry i goes to row i/2, column i%2. The
        // fifth entry (i = 4) lands at row 2, column 0, and the ten entries take five rows.
        grade->addWidget(c, i / 2, i % 2);
        ++i;
    }
    f->addRow(grade);
    auto* formato = m_vinculos.texto(p, v.FormatoAlerta);
    formato->setObjectName("Geral/FormatoAlerta");
    f->addRow("Formato Alerta", formato);
    auto lista = [&](const char* rotulo, const char* nome, const std::vector<std::string>& itens, int& valor) {
        auto* c = m_vinculos.lista(p, itens, valor);
        c->setObjectName(nome);
        f->addRow(u8(rotulo), c);
    };
    lista("Forma de Emissão", "Geral/FormaEmissao", ModeloConfigGeral40::ListaFormaEmissao(), v.FormaEmissao);
    lista("Modelo Documento Fiscal", "Geral/ModeloDF", ModeloConfigGeral40::ListaModeloDF(), v.ModeloDF);
    lista("Versão Documento Fiscal", "Geral/VersaoDF", ModeloConfigGeral40::ListaVersaoDF(), v.VersaoDF);
    // The NFC-e emission list has its two options written inline instead of taken from the model.
    lista("Forma de Emissão - NFC-E", "Geral/FormaEmissaoNFCE", {"Normal", "Modo Off line"}, v.FormaEmissaoNFCE);
    auto* idToken = m_vinculos.texto(p, v.IdToken);
    idToken->setObjectName("Geral/IdToken");
    f->addRow("IdToken/IdCSC", idToken);
    segredo(p, "Token/CSC", "Geral/Token", ModeloConfigGeral40::kToken);
    linhaPasta(p, u8("Pasta dos logs"), "Geral/PathSalvar", v.PathSalvar);
    linhaPasta(p, u8("Diretórios com os arquivos XSD(Schemas)"), "Geral/PathSchemas", v.PathSchemas);
}

void TfrmConfigGeral40::montaWebService() {
    ValoresConfig40& v = m_modelo.v;
    QWidget* p = pagina("WebService");
    QFormLayout* f = formulario(p);
    auto* uf = new QComboBox(p);
    uf->setObjectName("WebService/UF");
    for (const auto& u : ModeloConfigGeral40::UFs())
        uf->addItem(QString::fromStdString(u));
    // The state is bound by text, not by position. If v.UF is not in UFs(), findText returns -1
    // and the combo shows no selection; collecting then stores an empty string.
    m_vinculos.add([uf, &v] { uf->setCurrentIndex(uf->findText(QString::fromStdString(v.UF))); },
                   [uf, &v] { v.UF = uf->currentText().toStdString(); });
    f->addRow("Selecione UF de Destino:", uf);
    auto* ambiente = m_vinculos.opcoes(p, "Selecione o Ambiente de Destino", {"Produção", "Homologação"}, v.Ambiente);
    ambiente->setObjectName("WebService/Ambiente");
    // The environment is displayed but locked, so it changes only through the model.
    ambiente->setEnabled(false);
    f->addRow(ambiente);
    auto* marcas = new QHBoxLayout();
    const std::pair<const char*, bool*> caixas[] = {{"Visualizar Mensagem", &v.Visualizar},
                                                    {"Salvar envelope SOAP", &v.SalvarSOAP},
                                                    {"Ajustar automaticamente prop. \"Aguardar\"", &v.AjustarAut}};
    for (const auto& [titulo, valor] : caixas) {
        auto* c = m_vinculos.marca(p, u8(titulo), *valor);
        c->setObjectName(QString("WebService/") + titulo);
        marcas->addWidget(c);
    }
    f->addRow(marcas);
    // Wait, retries and interval are free-text fields; this window does no numeric check on them.
    const std::pair<const char*, std::string*> tempos[] = {
        {"Aguardar", &v.Aguardar}, {"Tentativas", &v.Tentativas}, {"Intervalo", &v.Intervalo}};
    for (const auto& [titulo, valor] : tempos) {
        auto* e = m_vinculos.texto(p, *valor);
        e->setObjectName(QString("WebService/") + titulo);
        f->addRow(titulo, e);
    }
    auto* timeOut = new QSpinBox(p);
    timeOut->setObjectName("WebService/TimeOut");
    // setValue clamps stored values into 1000–999999, so a loaded value below 1000 is collected
    // back as 1000.
    timeOut->setRange(1000, 999999);
    timeOut->setSingleStep(10);
    m_vinculos.add([timeOut, &v] { timeOut->setValue(v.TimeOut); }, [timeOut, &v] { v.TimeOut = timeOut->value(); });
    f->addRow("TimeOut", timeOut);

    auto* protocolos = new QGroupBox("Protocolo de Seguranca", p);
    auto* linha = new QHBoxLayout(protocolos);
    const char* nomes[] = {"SSL 2.0", "SSL 3.0", "TLS 1.0", "TLS 1.1", "TLS 1.2"};
    // The five checkboxes map by position onto v.Protocolos[0] to [4], in the order of nomes.
    for (std::size_t i = 0; i < 5; ++i) {
        auto* c = m_vinculos.marca(protocolos, nomes[i], v.Protocolos[i]);
        c->setObjectName(QString("WebService/") + nomes[i]);
        linha->addWidget(c);
    }
    auto* aplicar = new QPushButton("Aplicar Protocolos", protocolos);
    linha->addWidget(aplicar);
    connect(aplicar, &QPushButton::clicked, this, [this] { aplicarProtocolos(); });
    f->addRow(protocolos);

    auto* proxy = new QGroupBox("Proxy", p);
    auto* fp = new QFormLayout(proxy);
    const std::pair<const char*, std::string*> campos[] = {
        {"Host", &v.ProxyHost}, {"Porta", &v.ProxyPorta}, {"Usuário", &v.ProxyUser}};
    for (const auto& [titulo, valor] : campos) {
        auto* e = m_vinculos.texto(proxy, *valor);
        e->setObjectName(QString("Proxy/") + u8(titulo));
        fp->addRow(u8(titulo), e);
    }
    // The proxy password follows the same secret pattern as segredo(), but is placed in the group
    // box's own form instead of the page form.
    auto* senha = CampoSegredo(proxy, [this](const std::string& t) { m_modelo.segredo(ModeloConfigGeral40::kSenhaProxy, t); });
    senha->setObjectName("Proxy/Pass");
    m_vinculos.add([this, senha] { MostraSegredo(senha, m_modelo.temSegredo(ModeloConfigGeral40::kSenhaProxy)); }, {});
    fp->addRow("Senha", senha);
    f->addRow(proxy);
}

// Issuer fields are bound like the others but are read-only, so collecting writes back exactly
// what was loaded.
void TfrmConfigGeral40::montaEmitente() {
    EmitenteConfigurado& e = m_modelo.v.Emitente;
    QWidget* p = pagina("Emitente");
    const std::pair<const char*, std::string*> campos[] = {
        {"CNPJ", &e.CNPJ},           {"Inscrição Estadual", &e.IE}, {"Inscrição Municipal", &e.IM},
        {"Razão Social", &e.RazaoSocial}, {"Fantasia", &e.Fantasia}, {"Fone", &e.Fone},
        {"CEP", &e.CEP},             {"Logradouro", &e.Logradouro}, {"Número", &e.Numero},
        {"Complemento", &e.Complemento}, {"Bairro", &e.Bairro},     {"Cód. Cidade", &e.CodCidade},
        {"Cidade", &e.Cidade},       {"UF", &e.UF}};
    for (const auto& [titulo, valor] : campos) {
        auto* c = m_vinculos.texto(p, *valor);
        c->setReadOnly(true);
        c->setObjectName(QString("Emitente/") + u8(titulo));
        formulario(p)->addRow(u8(titulo), c);
    }
    // Not stored: the regime comes from the issuer's own records.
    auto [regime, botoes] = GrupoOpcoes(p, u8("Regime de operação"), {"Simples Nacional", "Regime Normal"});
    // The regime group has no binding at all: it always opens on the first option and stays
    // disabled.
    botoes->button(0)->setChecked(true);
    regime->setEnabled(false);
    formulario(p)->addRow(regime);
}

void TfrmConfigGeral40::montaArquivos() {
    ValoresConfig40& v = m_modelo.v;
    QWidget* p = pagina("Arquivos");
    const std::pair<const char*, bool*> marcas[] = {
        {"Salvar Arquivos em Pastas Separadas", &v.ArqSalvar},
        {"Criar Pastas Mensalmente", &v.PastaMensal},
        {"Adicionar Literal no nome das pastas", &v.AddLiteral},
        {"Salvar NFe pelo campo Data de Emissão", &v.EmissaoPathNFe},
        {"Salvar Arqs de Eventos", &v.SalvarPathEvento},
        {"Separar Arqs pelo CNPJ do Certificado", &v.SepararPorCNPJ},
        {"Separar Arqs pelo Modelo do Documento", &v.SepararPorModelo}};
    // Each option gets its own full-width row, unlike the two-column grid on the general tab.
    for (const auto& [titulo, valor] : marcas) {
        auto* c = m_vinculos.marca(p, u8(titulo), *valor);
        c->setObjectName(QString("Arquivos/") + u8(titulo));
        formulario(p)->addRow(c);
    }
    linhaPasta(p, "Pasta NFe", "Arquivos/PathNFe", v.PathNFe);
    linhaPasta(p, "Pasta Cancelamento", "Arquivos/PathCan", v.PathCan);
    linhaPasta(p, "Pasta CC-e", "Arquivos/PathCCe", v.PathCCe);
    linhaPasta(p, u8("Pasta Inutilização"), "Arquivos/PathInu", v.PathInu);
    linhaPasta(p, "Pasta DPEC", "Arquivos/PathDPEC", v.PathDPEC);
    linhaPasta(p, "Pasta Eventos", "Arquivos/PathEvento", v.PathEvento);
}

void TfrmConfigGeral40::montaResponsavel() {
    ValoresConfig40& v = m_modelo.v;
    QWidget* p = pagina("Responsavel Tecnico");
    QFormLayout* f = formulario(p);
    auto texto = [&](const char* rotulo, const char* nome, std::string& valor) {
        auto* e = m_vinculos.texto(p, valor);
        e->setObjectName(nome);
        f->addRow(u8(rotulo), e);
    };
    auto* dados = m_vinculos.marca(p, "Enviar dados cadastrais do responsavel", v.rtEnviarDados);
    dados->setObjectName("Responsavel/rtEnviarDados");
    f->addRow(dados);
    texto("CNPJ", "Responsavel/rtCNPJ", v.rtCNPJ);
    texto("Nome", "Responsavel/rtNome", v.rtNome);
    texto("E-mail", "Responsavel/rtEmail", v.rtEmail);
    texto("Fone", "Responsavel/rtFone", v.rtFone);
    auto* csrt = m_vinculos.marca(p, "Enviar id CSRT do responsavel", v.rtEnviarCSRT);
    csrt->setObjectName("Responsavel/rtEnviarCSRT");
    f->addRow(csrt);
    texto("Id CSRT", "Responsavel/rtIdCSRT", v.rtIdCSRT);
    texto("CPF / CNPJ autorizado da Contabilidade", "AutXmlXCtb/cpfCnpjAutCtb", v.cpfCnpjAutCtb);
}

void TfrmConfigGeral40::montaDanfe() {
    ValoresConfig40& v = m_modelo.v;
    QWidget* p = pagina("DANFe");
    QFormLayout* f = formulario(p);
    linhaArquivo(p, "Logo Marca", "DANFE/LogoMarca", v.LogoMarca, "Selecione o Logo", "*.bmp",
                 "Arquivos BMP (*.bmp)|*.bmp|Todos os Arquivos (*.*)|*.*");
    // One table describes all radio groups, so each is created, named and bound the same way;
    // opcoes binds the group to the int that the entry points to.
    const struct {
        const char* titulo;
        const char* nome;
        std::vector<std::string> itens;
        int* valor;
    } grupos[] = {
        {"DANFE", "DANFE/Tipo", {"Retrato", "Paisagem"}, &v.Tipo},
        {"Expandir logomarca", "DANFE/ComponenteDanfe", {"Logomarca normal", "Logomarca expandida"},
         &v.ComponenteDanfe},
        {"Modelo de impressâo de DANFE", "DANFE/Mod_Imp_Danfe",
         {"0 = Modelo padrão", "1 = Modelo ( com parcelas impressas no canhoto )"}, &v.Mod_Imp_Danfe},
        {"DANFE - NFCE", "DANFE/TipodanfeNFCE", {"Retrato", "Simplificado"}, &v.TipodanfeNFCE}};
    for (const auto& g : grupos) {
        auto* grupo = m_vinculos.opcoes(p, u8(g.titulo), g.itens, *g.valor);
        grupo->setObjectName(g.nome);
        f->addRow(grupo);
    }
    // Font sizes and line heights come from the model's constant arrays, shown as decimal text and
    // bound to v.EscolhaFonte and v.EscolhaAltura.
    auto* fonte = m_vinculos.lista(p, numeros(std::begin(ModeloConfigGeral40::kFontes), std::end(ModeloConfigGeral40::kFontes)),
                                   v.EscolhaFonte);
    fonte->setObjectName("DANFE/tamanhoDafonte");
    f->addRow("Tamanho da fonte", fonte);
    auto* altura = m_vinculos.lista(
        p, numeros(std::begin(ModeloConfigGeral40::kAlturas), std::end(ModeloConfigGeral40::kAlturas)), v.EscolhaAltura);
    altura->setObjectName("DANFE/alturaDaLinha");
    f->addRow("Altura da linha", altura);
    const std::tuple<const char*, const char*, double*> margens[] = {
        {"Margem esquerda:", "DANFE/margemEsq", &v.MargemEsq},
        {"Margem direita:", "DANFE/margemDir", &v.MargemDir},
        {"Margem superior:", "DANFE/margemSup", &v.MargemSup},
        {"Margem inferior:", "DANFE/margemInf", &v.MargemInf}};
    auto* linhaMargens = new QHBoxLayout();
    for (const auto& [titulo, nome, valor] : margens) {
        // Margins accept 0 to 99.99 with two decimals, in steps of 0.05; setValue clamps loaded
        // values outside that range.
        auto* campo = new QDoubleSpinBox(p);
        campo->setObjectName(nome);
        campo->setDecimals(2);
        campo->setRange(0.0, 99.99);
        campo->setSingleStep(0.05);
        // The init-capture copies valor because a structured binding cannot be captured by name in
        // C++17. The pointer targets a field of m_modelo.v, which lives as long as the dialog.
        m_vinculos.add([campo, valor = valor] { campo->setValue(*valor); },
                       [campo, valor = valor] { *valor = campo->value(); });
        linhaMargens->addWidget(new QLabel(titulo, p));
        linhaMargens->addWidget(campo);
    }
    f->addRow(linhaMargens);
    auto* padrao = new QPushButton("Margens default", p);
    connect(padrao, &QPushButton::clicked, this, [this] { margensDefault(); });
    f->addRow(padrao);
}

void TfrmConfigGeral40::montaEmail() {
    ValoresConfig40& v = m_modelo.v;
    QWidget* p = pagina("Email");
    QFormLayout* f = formulario(p);
    auto texto = [&](const char* rotulo, const char* nome, std::string& valor) {
        auto* e = m_vinculos.texto(p, valor);
        e->setObjectName(nome);
        f->addRow(u8(rotulo), e);
    };
    texto("Servidor SMTP", "Email/Host", v.EmailHost);
    texto("Porta", "Email/Port", v.EmailPort);
    texto("Usuário", "Email/User", v.EmailUser);
    segredo(p, "Senha", "Email/Pass", ModeloConfigGeral40::kSenhaEmail);
    texto("Assunto do email enviado", "Email/Assunto", v.EmailAssunto);
    auto* ssl = m_vinculos.marca(p, u8("SMTP exige conexão segura"), v.EmailSSL);
    ssl->setObjectName("Email/SSL");
    f->addRow(ssl);
    // The message is multi-line, so it uses a plain-text edit bound by hand instead of
    // m_vinculos.texto.
    auto* mensagem = new QPlainTextEdit(p);
    mensagem->setObjectName("Email/Mensagem");
    m_vinculos.add([mensagem, &v] { mensagem->setPlainText(QString::fromStdString(v.EmailMensagem)); },
                   [mensagem, &v] { v.EmailMensagem = mensagem->toPlainText().toStdString(); });
    f->addRow("Mensagem do Email", mensagem);
    texto("Email da contabilidade para envio de arquivos XML", "Email/EmailContabilidade", v.EmailContabilidade);
    auto* dados = new QPushButton("Dados default ZVK", p);
    connect(dados, &QPushButton::clicked, this, [this] { dadosDefault(); });
    f->addRow(dados);
}

void TfrmConfigGeral40::showEvent(QShowEvent* evento) {
    QDialog::showEvent(evento);
    // Loaded once per opening: coming back from a chooser must not undo what the user has typed.
    if (!m_ativado) ativar();
}

// m_ativado is set first so a later show never reloads. A load failure is held until the controls
// are filled and the first tab is chosen, then shown, so the window still opens with whatever the
// model holds.
void TfrmConfigGeral40::ativar() {
    m_ativado = true;
    QString erro;
    try {
        m_modelo.Carregar();
    } catch (const std::exception& e) {
        erro = QString::fromStdString(e.what());
    }
    m_vinculos.mostra();
    // The HttpLib handler never runs during loading, so SSLType is enabled here whatever library
    // the loaded settings name.
    m_sslType->setEnabled(true);
    m_abas->setCurrentIndex(0);
    if (!erro.isEmpty()) mostraMensagem(erro);
}

// Collects every control, then saves. On an exception, the data layer is rolled back, the failure
// is logged with the current CNPJ and shown, and the dialog stays open. A false result is also
// logged and shown, and the dialog stays open. Only success closes it with accept().
void TfrmConfigGeral40::salvar() {
    m_vinculos.recolhe();
    bool ok = false;
    try {
        ok = m_modelo.Salvar();
    } catch (const std::exception& e) {
        m_sessao.nfe().dtmNFERollback();
        m_sessao.log().error("configuracao", "configuração do componente NFe da empresa " + m_sessao.nfe().CnpjCorrente +
                                                 " não gravada: " + e.what());
        mostraMensagem(QString::fromStdString(e.what()));
        return;
    }
    if (!ok) {
        mostraMensagem(u8("Transação não efetuada, será revertida, favor tentar novamente."));
        m_sessao.log().error("configuracao",
                             "configuração do componente NFe da empresa " + m_sessao.nfe().CnpjCorrente + " não gravada");
        return;
    }
    m_sessao.log().info("configuracao", "configuração do componente NFe da empresa " + m_sessao.nfe().CnpjCorrente + " gravada");
    accept();
}

// Collecting first puts values typed on any tab into the model before Aplica changes it. The
// mostra afterwards refreshes every control, not only the ones the preset touched.
void TfrmConfigGeral40::aplica(ModeloConfigGeral40::Predefinicao p) {
    m_vinculos.recolhe();
    m_modelo.Aplica(p);
    m_vinculos.mostra();
}

// Uses the same collect, change, refresh order as aplica, here for the DANFE margins.
void TfrmConfigGeral40::margensDefault() {
    m_vinculos.recolhe();
    m_modelo.MargensDefault();
    m_vinculos.mostra();
}

// Nothing is written anywhere. The checkboxes are collected only so that MascaraProtocolos sees
// their current state, and the resulting number appears only in the message.
void TfrmConfigGeral40::aplicarProtocolos() {
    m_vinculos.recolhe();
    const int mascara = m_modelo.MascaraProtocolos();
    mostraMensagem(u8("Este sistema não tem as configurações de Internet do Windows: nada foi gravado.\n"
                      "No Windows, \"SecureProtocols\" receberia %1.\n"
                      "As conexões com a SEFAZ usam sempre TLS 1.2 ou superior, qualquer que seja esta escolha.")
                       .arg(mascara));
}

// The account is asked for before collecting, so a cancel or failure leaves both controls and
// model untouched. Host, user and port 587 are then set in the model and shown, with the password
// stored as a secret. No sender address is set here.
void TfrmConfigGeral40::dadosDefault() {
    const auto conta = ContaPadraoPedida(m_sessao.instalacao(), confirma, mostraMensagem);
    if (!conta) return;
    m_vinculos.recolhe();
    m_modelo.v.EmailHost = conta->host;
    m_modelo.v.EmailUser = conta->usuario;
    m_modelo.v.EmailPort = "587";
    m_modelo.segredo(ModeloConfigGeral40::kSenhaEmail, std::string(conta->senha.view()));
    m_vinculos.mostra();
}

} // namespace kestrova::desktop
