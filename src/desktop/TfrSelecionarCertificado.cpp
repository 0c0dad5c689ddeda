/*
 * Shows the installation's certificates in a single-selection, read-only table and returns the
 * serial number of the chosen row. EscolheCertificado gets the list from
 * platform::ListaCertificados, reports a failure or any warnings in message boxes, and runs the
 * dialog modally. serieEscolhida reads column 0 of the current row, and the caller gets nullopt on
 * cancel or when no row is current.
 */
#include "TfrSelecionarCertificado.h"

#include <QDateTime>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <chrono>

namespace kestrova::desktop {

TfrSelecionarCertificado::TfrSelecionarCertificado(const std::vector<platform::CertificadoRepositorio>& certificados,
                                                   QWidget* parent)
    : QDialog(parent) {
    setWindowTitle("Selecionar Certificado");
    resize(674, 276);
    auto* vertical = new QVBoxLayout(this);
    vertical->setContentsMargins(0, 0, 0, 6);
    // Five columns in a fixed order: serial number, holder, CNPJ, validity and issuer.
    // serieEscolhida depends on the serial number staying in column 0.
    m_grade = new QTableWidget(0, 5, this);
    m_grade->setHorizontalHeaderLabels({QString::fromUtf8("Num.Série"), QString::fromUtf8("Razão Social"), "CNPJ",
                                        "Validade", "Certificadora"});
    const int larguras[] = {220, 250, 120, 80, 150};
    for (int i = 0; i < 5; ++i)
        m_grade->setColumnWidth(i, larguras[i]);
    m_grade->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_grade->setSelectionMode(QAbstractItemView::SingleSelection);
    m_grade->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_grade->verticalHeader()->setVisible(false);
    m_grade->verticalHeader()->setDefaultSectionSize(20);
    for (const auto& c : certificados) {
        // Certificates without a CNPJ get no row, so the table can have fewer rows than the input
        // list.
        if (c.info.cnpj.empty()) continue;
        const int linha = m_grade->rowCount();
        m_grade->insertRow(linha);
        // notAfter is converted to whole seconds since the epoch and then shown as a local date,
        // dd/MM/yyyy.
        const auto validade = QDateTime::fromSecsSinceEpoch(
            std::chrono::duration_cast<std::chrono::seconds>(c.info.notAfter.time_since_epoch()).count());
        const QString celulas[] = {QString::fromStdString(c.info.serialNumber),
                                   QString::fromStdString(c.info.holderName), QString::fromStdString(c.info.cnpj),
                                   validade.toString("dd/MM/yyyy"), QString::fromStdString(c.info.issuer)};
        for (int i = 0; i < 5; ++i)
            m_grade->setItem(linha, i, new QTableWidgetItem(celulas[i]));
    }
    // Preselecting the first row lets OK return a certificate without a click. With no rows,
    // nothing is current.
    if (m_grade->rowCount() > 0) m_grade->selectRow(0);
    vertical->addWidget(m_grade, 1);

    auto* botoes = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    m_ok = botoes->button(QDialogButtonBox::Ok);
    m_ok->setText("OK");
    botoes->button(QDialogButtonBox::Cancel)->setText("Cancelar");
    botoes->setContentsMargins(0, 0, 6, 0);
    connect(botoes, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(botoes, &QDialogButtonBox::rejected, this, &QDialog::reject);
    vertical->addWidget(botoes);
}

std::string TfrSelecionarCertificado::serieEscolhida() const {
    const int linha = m_grade->currentRow();
    // currentRow is -1 when the table is empty. The empty string then tells EscolheCertificado
    // that nothing was chosen.
    if (linha < 0 || !m_grade->item(linha, 0)) return {};
    return m_grade->item(linha, 0)->text().toStdString();
}

std::optional<std::string> EscolheCertificado(QWidget* pai, const platform::Installation& inst) {
    std::vector<std::string> avisos;
    std::vector<platform::CertificadoRepositorio> lista;
    try {
        // Only a thrown exception aborts the selection. Certificates that could not be read come
        // back as warnings while the list is still returned.
        lista = platform::ListaCertificados(inst, {}, &avisos);
    } catch (const std::exception& e) {
        QMessageBox::warning(pai, "Certificados", QString::fromStdString(e.what()));
        return std::nullopt;
    }
    if (!avisos.empty()) {
        QStringList linhas;
        for (const auto& a : avisos)
            linhas << QString::fromStdString(a);
        // The warnings are shown before the dialog opens, and the dialog opens even when the list
        // is empty.
        QMessageBox::information(pai, "Certificados", linhas.join("\n"));
    }
    TfrSelecionarCertificado janela(lista, pai);
    if (janela.exec() != QDialog::Accepted) return std::nullopt;
    const std::string serie = janela.serieEscolhida();
    // OK pressed on an empty table also returns nullopt, the same result as Cancel.
    if (serie.empty()) return std::nullopt;
    return serie;
}

} // namespace kestrova::desktop
