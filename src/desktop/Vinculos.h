#pragma once
// The two-way binding of a settings window: each control registers how it shows its value and how it
// hands it back, and the window runs all of them at once when it loads and when it saves.
#include <QString>

#include "infra/mail/Smtp.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QWidget;

namespace kestrova::platform {
struct Installation;
}

namespace kestrova::desktop {

/// "Desc (*.x)|*.x|Desc2|*.y" (the pairs of a file dialog filter as the earlier program wrote them)
/// as a Qt filter: "Desc (*.x);;Desc2 (*.y)".
QString FiltroQt(const QString& filtroPares);

class Vinculos {
public:
    void add(std::function<void()> mostra, std::function<void()> recolhe);
    void mostra() const;
    void recolhe() const;

    QCheckBox* marca(QWidget* pai, const QString& titulo, bool& valor);
    QLineEdit* texto(QWidget* pai, std::string& valor);
    QComboBox* lista(QWidget* pai, const std::vector<std::string>& itens, int& valor);
    /// A radio group, one button per item, in a row.
    QGroupBox* opcoes(QWidget* pai, const QString& titulo, const std::vector<std::string>& itens, int& valor);

private:
    std::vector<std::pair<std::function<void()>, std::function<void()>>> m_itens;
};

/// An open-file dialog: title, default suffix, filter pairs, starting folder; empty when cancelled.
QString EscolheArquivo(QWidget* pai, const QString& titulo, const QString& sufixo, const QString& filtroPares,
                       const QString& pasta);
/// A Yes/No question, No by default.
bool Confirma(QWidget* pai, const QString& pergunta);
/// "Dados default ZVK": after "Carregar dados default ZVK ?", the installation's default mail account;
/// nothing when declined, unreadable or not configured (then told through `mensagem`).
std::optional<mail::ContaSmtp> ContaPadraoPedida(const platform::Installation& inst,
                                                 const std::function<bool(const QString&)>& confirma,
                                                 const std::function<void(const QString&)>& mensagem);

/// A group box of radio buttons in a row (ids 0, 1, ...).
std::pair<QGroupBox*, QButtonGroup*> GrupoOpcoes(QWidget* pai, const QString& titulo,
                                                 const std::vector<std::string>& itens);

/// A password input that never shows the stored secret: empty, with a placeholder when one is kept;
/// what the user types replaces it.
QLineEdit* CampoSegredo(QWidget* pai, std::function<void(const std::string&)> aoDigitar);
/// Shows whether a secret is kept (placeholder) and empties the input.
void MostraSegredo(QLineEdit* campo, bool guardado);

} // namespace kestrova::desktop
