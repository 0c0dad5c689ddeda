#pragma once
// The manual test panel: buttons grouped on pages (NF-e, NFC-e, events, services, certificate) that run
// single fiscal-component operations for the company the maintenance session's engine is configured
// for, and the answer views as tabs (log, answer XML, raw SOAP, tree, data). Inputs are asked with
// input boxes and file dialogs; the operation then runs on the panel's own thread, one at a time, with
// the buttons disabled meanwhile, so a SEFAZ call never freezes the window.
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QCheckBox;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QThread;
class QTreeWidget;

namespace kestrova {
class SessaoManutencao;
class PainelTestesMotor;
struct RespostaPainel;
} // namespace kestrova

namespace kestrova::desktop {

/// A file-dialog filter written "description|patterns|description|patterns" in Qt's form
/// ("description (patterns);;..."), each pattern also in lower case: Qt's dialog matches with case here,
/// and the notes are stored "-nfe.xml" while the filters name "*-nfe.XML".
QString FiltroQtSemCaixa(const QString& filtro);

class PainelTestes : public QWidget {
    Q_OBJECT
public:
    /// The session's engine must be configured for the company (PreparaPainelTestes) before the first
    /// button; the session must outlive the panel, and nothing else may use it while an operation runs.
    explicit PainelTestes(SessaoManutencao& sessao, QWidget* parent = nullptr);
    ~PainelTestes() override;

    // What the panel asks of the user; the defaults are Qt's boxes. Tests replace them.
    /// An input box: the text, or nullopt when cancelled.
    std::function<std::optional<QString>(const QString& titulo, const QString& rotulo, const QString& padrao)>
        pedeTexto;
    /// A file dialog starting in the component's folder: the file, or nullopt when cancelled.
    std::function<std::optional<QString>(const QString& titulo, const QString& filtro)> pedeArquivo;
    std::function<bool(const QString& pergunta)> confirma;
    std::function<void(const QString& mensagem)> mostraMensagem;

    /// A button by object name ("btnStatusNFe", "btnCriarEnviarNFe", ...).
    QPushButton* botao(const QString& nome) const;
    QTabWidget* paginas() const { return m_paginas; }
    QTabWidget* respostas() const { return m_respostas; }
    QPlainTextEdit* memoLog() const { return m_log; }
    QPlainTextEdit* memoXml() const { return m_xml; }
    QPlainTextEdit* memoSoap() const { return m_soap; }
    QTreeWidget* arvore() const { return m_arvore; }
    QPlainTextEdit* memoDados() const { return m_dados; }
    QPlainTextEdit* textoHash() const { return m_textoHash; }
    QCheckBox* chkAssinar() const { return m_assinar; }
    bool ocupado() const { return m_ocupado; }

    /// Runs `tarefa` on the panel's thread with the session (the purge of the engine window uses it),
    /// the buttons disabled until `aoTerminar` has run back on the window's thread.
    void executaNaSessao(std::function<void(SessaoManutencao&)> tarefa, std::function<void()> aoTerminar);
    /// Runs `f` on the window's thread and waits for it: for a question asked in the middle of a task.
    bool perguntaDaTarefa(const QString& pergunta);

signals:
    /// An operation ended and its answer is shown.
    void concluido();
    /// An operation started (true) or ended (false): whoever shares the session waits meanwhile.
    void ocupacao(bool ocupado);

private:
    using Operacao = std::function<RespostaPainel(PainelTestesMotor&)>;
    QPushButton* novoBotao(QWidget* pagina, const QString& nome, const QString& texto, std::function<void()> acao);
    void executa(const QString& nome, Operacao operacao);
    void mostra(const QString& nome, const RespostaPainel& r);
    void ocupa(bool sim);
    std::optional<QString> texto(const QString& titulo, const QString& rotulo, const QString& padrao = {});
    std::optional<QString> arquivoNFe(const QString& titulo = QStringLiteral("Selecione a NFE"));
    void montaPaginas();

    SessaoManutencao& m_sessao;
    QThread* m_thread;
    QObject* m_trabalhador; // lives on m_thread
    std::unique_ptr<PainelTestesMotor> m_operacoes; // built and used on m_thread only
    bool m_ocupado = false;
    std::vector<QPushButton*> m_botoes;
    QTabWidget* m_paginas;
    QTabWidget* m_respostas;
    QPlainTextEdit* m_log;
    QPlainTextEdit* m_xml;
    QPlainTextEdit* m_soap;
    QTreeWidget* m_arvore;
    QPlainTextEdit* m_dados;
    QPlainTextEdit* m_textoHash;
    QCheckBox* m_assinar;
};

} // namespace kestrova::desktop
