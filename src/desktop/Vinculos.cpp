/*
 * Helpers for the settings windows: file filters and dialogs, a Yes/No question, the default mail
 * account prompt, radio groups and secret inputs. Vinculos keeps pairs of closures; mostra runs
 * every "show" closure and recolhe every "collect" closure, in the order they were registered. The
 * bound controls capture references to the caller's values, so those values must outlive both the
 * Vinculos and the widgets.
 */
#include "Vinculos.h"

#include <QCheckBox>
#include <QButtonGroup>
#include <QComboBox>
#include <QFileDialog>
#include <QMessageBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QRadioButton>
#include <QLineEdit>
#include <QStringList>

#include "shell/TfrmEnviarEmail.h"

namespace kestrova::desktop {

QString FiltroQt(const QString& filtroPares) {
    const QStringList partes = filtroPares.split('|');
    QStringList filtros;
    for (int i = 0; i + 1 < partes.size(); i += 2) {
        QString descricao = partes[i].trimmed();
        const QString padroes = QString(partes[i + 1]).replace(';', ' ').trimmed();
        // A description that already has a parenthesis is kept as written.
        if (!descricao.contains('(')) descricao += " (" + padroes + ")";
        filtros << descricao;
    }
    return filtros.join(";;");
}

QString EscolheArquivo(QWidget* pai, const QString& titulo, const QString& sufixo, const QString& filtroPares,
                       const QString& pasta) {
    QFileDialog d(pai, titulo, pasta, FiltroQt(filtroPares));
    d.setFileMode(QFileDialog::ExistingFile);
    // A suffix such as "*.xml" becomes "xml", since the dialog wants it without the wildcard and
    // dot.
    d.setDefaultSuffix(QString(sufixo).remove("*."));
    // Cancelling, or accepting with nothing selected, returns an empty string.
    return d.exec() == QDialog::Accepted && !d.selectedFiles().isEmpty() ? d.selectedFiles().first() : QString();
}

bool Confirma(QWidget* pai, const QString& pergunta) {
    // No is the default button, so pressing Enter declines.
    return QMessageBox::question(pai, "Confirma", pergunta, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
           QMessageBox::Yes;
}

std::optional<mail::ContaSmtp> ContaPadraoPedida(const platform::Installation& inst,
                                                 const std::function<bool(const QString&)>& confirma,
                                                 const std::function<void(const QString&)>& mensagem) {
    if (!confirma("Carregar dados default ZVK ?")) return std::nullopt;
    mail::ContaSmtp conta;
    try {
        // A failure to read the installation's account is shown through mensagem and treated like
        // a decline.
        conta = ContaPadraoEmail(inst);
    } catch (const std::exception& e) {
        mensagem(QString::fromStdString(e.what()));
        return std::nullopt;
    }
    // An empty host counts as no account configured.
    if (conta.host.empty()) {
        mensagem(QString::fromUtf8("Nenhuma conta de e-mail padrão nas configurações da instalação "
                                   "(kestrova.ini, seção [EmailPadrao])."));
        return std::nullopt;
    }
    return conta;
}

void Vinculos::add(std::function<void()> mostra, std::function<void()> recolhe) {
    m_itens.emplace_back(std::move(mostra), std::move(recolhe));
}

void Vinculos::mostra() const {
    // Either closure of a pair may be empty; mostra and recolhe skip the empty ones.
    for (const auto& i : m_itens)
        if (i.first) i.first();
}

void Vinculos::recolhe() const {
    for (const auto& i : m_itens)
        if (i.second) i.second();
}

QCheckBox* Vinculos::marca(QWidget* pai, const QString& titulo, bool& valor) {
    auto* c = new QCheckBox(titulo, pai);
    add([c, &valor] { c->setChecked(valor); }, [c, &valor] { valor = c->isChecked(); });
    return c;
}

QLineEdit* Vinculos::texto(QWidget* pai, std::string& valor) {
    auto* e = new QLineEdit(pai);
    add([e, &valor] { e->setText(QString::fromStdString(valor)); }, [e, &valor] { valor = e->text().toStdString(); });
    return e;
}

QComboBox* Vinculos::lista(QWidget* pai, const std::vector<std::string>& itens, int& valor) {
    auto* c = new QComboBox(pai);
    for (const auto& i : itens)
        c->addItem(QString::fromStdString(i));
    // A value outside the items, such as 5 with 3 items, shows no selection (index -1).
    add([c, &valor] { c->setCurrentIndex(valor >= 0 && valor < c->count() ? valor : -1); },
        [c, &valor] {
            // With nothing selected, the stored value is left as it was.
            if (c->currentIndex() >= 0) valor = c->currentIndex();
        });
    return c;
}

QGroupBox* Vinculos::opcoes(QWidget* pai, const QString& titulo, const std::vector<std::string>& itens, int& valor) {
    auto [grupo, botoes] = GrupoOpcoes(pai, titulo, itens);
    add(
        [botoes = botoes, &valor] {
            // No button has the id valor when it is out of range. In that case the checked state
            // is left unchanged.
            if (auto* b = botoes->button(valor)) b->setChecked(true);
        },
        [botoes = botoes, &valor] {
            // checkedId is -1 when no button is checked, and then the value is kept.
            if (botoes->checkedId() >= 0) valor = botoes->checkedId();
        });
    return grupo;
}

std::pair<QGroupBox*, QButtonGroup*> GrupoOpcoes(QWidget* pai, const QString& titulo,
                                                 const std::vector<std::string>& itens) {
    auto* grupo = new QGroupBox(titulo, pai);
    // The button group is a child of the group box, so it is destroyed along with it. Its ids
    // equal the item positions.
    auto* botoes = new QButtonGroup(grupo);
    auto* linha = new QHBoxLayout(grupo);
    int id = 0;
    for (const auto& i : itens) {
        auto* b = new QRadioButton(QString::fromStdString(i), grupo);
        botoes->addButton(b, id++);
        linha->addWidget(b);
    }
    linha->addStretch(1);
    return {grupo, botoes};
}

QLineEdit* CampoSegredo(QWidget* pai, std::function<void(const std::string&)> aoDigitar) {
    auto* e = new QLineEdit(pai);
    e->setEchoMode(QLineEdit::Password);
    // textEdited fires only for the user's typing, not for clear() or setText(). Because of this,
    // MostraSegredo never reports a change through aoDigitar.
    QObject::connect(e, &QLineEdit::textEdited, e,
                     [aoDigitar = std::move(aoDigitar)](const QString& t) { aoDigitar(t.toStdString()); });
    return e;
}

void MostraSegredo(QLineEdit* campo, bool guardado) {
    // The stored secret is never put in the field. Only the placeholder tells the user that a
    // secret is kept.
    campo->clear();
    campo->setPlaceholderText(guardado ? QString::fromUtf8("•••••• (guardada; digite para trocar)") : QString());
}

} // namespace kestrova::desktop
