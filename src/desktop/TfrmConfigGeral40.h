#pragma once
// "Componente NFe - Configuração": the fiscal engine's settings of the company in CnpjCorrente, on
// tabbed pages at the left with "Salvar Configurações"; the right half holds the manual test panel,
// which the opener puts in. Loaded when first shown; nothing is stored until saved.
#include <QDialog>

#include <functional>
#include <optional>
#include <string>

#include "Vinculos.h"
#include "shell/ModeloConfigGeral40.h"

class QComboBox;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QVBoxLayout;

namespace kestrova {
class SessaoManutencao;
}

namespace kestrova::desktop {

class TfrmConfigGeral40 : public QDialog {
    Q_OBJECT
public:
    explicit TfrmConfigGeral40(SessaoManutencao& sessao, QWidget* parent = nullptr);

    /// The right half: the window takes `painel` over and shows it there.
    void painelDireito(QWidget* painel);

    /// FormActivate: the company's settings into the pages.
    void ativar();
    /// "Salvar Configurações": writes everything, commits and closes with OK.
    void salvar();
    void aplica(ModeloConfigGeral40::Predefinicao p);
    void margensDefault();
    void aplicarProtocolos();
    void dadosDefault();

    ModeloConfigGeral40& modelo() { return m_modelo; }
    QTabWidget* abas() const { return m_abas; }
    QPushButton* btnSalvar() const { return m_salvar; }
    QWidget* ladoDireito() const { return m_direito; }

    // What the window asks the user; tests replace them.
    std::function<void(const QString&)> mostraMensagem;
    std::function<bool(const QString&)> confirma;
    std::function<QString(const QString&, const QString&, const QString&, const QString&)> escolheArquivo;
    std::function<QString(const QString&)> escolhePasta; // starting folder → chosen folder or empty
    std::function<std::optional<std::string>()> escolheCertificado;

protected:
    void showEvent(QShowEvent* evento) override;

private:
    QWidget* pagina(const char* titulo);
    void linhaArquivo(QWidget* pagina, const QString& rotulo, const char* nome, std::string& valor,
                      const QString& titulo, const QString& sufixo, const QString& filtro);
    void linhaPasta(QWidget* pagina, const QString& rotulo, const char* nome, std::string& valor);
    QLineEdit* segredo(QWidget* pagina, const QString& rotulo, const char* nome, ModeloConfigGeral40::Segredo s);
    void montaCertificado();
    void montaGeral();
    void montaWebService();
    void montaEmitente();
    void montaArquivos();
    void montaResponsavel();
    void montaDanfe();
    void montaEmail();

    SessaoManutencao& m_sessao;
    ModeloConfigGeral40 m_modelo;
    Vinculos m_vinculos;
    bool m_ativado = false;
    QTabWidget* m_abas;
    QPushButton* m_salvar;
    QWidget* m_direito;
    QVBoxLayout* m_layoutDireito;
    QComboBox* m_sslType = nullptr;
};

} // namespace kestrova::desktop
