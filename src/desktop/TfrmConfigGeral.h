#pragma once
// "Configurações Gerais do Sistema": the general configuration of one company (plain reference values,
// one per control). Every control is named after its key. The settings are loaded when the window is
// first shown, and written all at once by Confirmar.
#include <QDialog>

#include <functional>
#include <optional>
#include <string>

#include "TfrmEnviarEmail.h"
#include "Vinculos.h"
#include "shell/ModeloConfigGeral.h"

class QLabel;
class QPushButton;
class QTabWidget;

namespace kestrova {
class SessaoManutencao;
}

namespace kestrova::desktop {

class TfrmConfigGeral : public QDialog {
    Q_OBJECT
public:
    /// `envio` sends what "Testar envio de email" opens (see TfrmEnviarEmail).
    TfrmConfigGeral(SessaoManutencao& sessao, const std::string& cnpj, TfrmEnviarEmail::Envio envio,
                    QWidget* parent = nullptr);

    /// FormActivate: the design state, then the company's values.
    void ativar();
    /// Confirmar: writes every key and commits; closes with OK when the commit went through.
    void confirmar();
    /// "Dados default ZVK".
    void dadosDefault();
    /// "Testar envio de email".
    void testarEmail();

    ModeloConfigGeral& modelo() { return m_modelo; }
    QTabWidget* abas() const { return m_abas; }
    QLabel* lblCertificado() const { return m_lblCertificado; }
    QPushButton* btnConfirmar() const { return m_confirmar; }
    QPushButton* btnCancelar() const { return m_cancelar; }

    // What the window asks the user; tests replace them.
    std::function<void(const QString&)> mostraMensagem;
    std::function<bool(const QString&)> confirma;
    /// Title, default suffix, filter (pairs "Desc|*.x|..."), starting folder → chosen path or empty.
    std::function<QString(const QString&, const QString&, const QString&, const QString&)> escolheArquivo;
    std::function<std::optional<std::string>()> escolheCertificado;

protected:
    void showEvent(QShowEvent* evento) override;

private:
    QWidget* monta(const ModeloConfigGeral::Campo& campo, QWidget* pagina);
    void botaoArquivo(QWidget* pagina, const char* chave, const QString& titulo, const QString& sufixo,
                      const QString& filtro);

    SessaoManutencao& m_sessao;
    TfrmEnviarEmail::Envio m_envio;
    ModeloConfigGeral m_modelo;
    Vinculos m_vinculos;
    bool m_ativado = false;
    QTabWidget* m_abas;
    QLabel* m_lblCertificado = nullptr;
    QPushButton* m_confirmar;
    QPushButton* m_cancelar;
};

} // namespace kestrova::desktop
