/*
 * Shows a vector of EmpresaGrade as a flat three-column table. Each row's background depends on
 * homologacao(), using the same colour functions as the main window's legends, so the grid and the
 * legends match. define swaps the whole vector inside a model reset.
 */
#include "ModeloEmpresas.h"

namespace kestrova::desktop {

QColor corProducao() {
    return QColor(0x80, 0xFF, 0x80);
}
QColor corHomologacao() {
    return QColor(0xFF, 0x80, 0x80);
}

// The reset also drives the CNPJ column resize that JanelaPrincipal connects to modelReset.
void ModeloEmpresas::define(std::vector<EmpresaGrade> empresas) {
    beginResetModel();
    m_empresas = std::move(empresas);
    endResetModel();
}

int ModeloEmpresas::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_empresas.size());
}

int ModeloEmpresas::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : 3;
}

QVariant ModeloEmpresas::data(const QModelIndex& index, int role) const {
    // Rejects indexes past the current vector.
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const auto& e = m_empresas[static_cast<std::size_t>(index.row())];
    // Background and text colours apply to every column, so the whole row shows the environment
    // with black text on either colour.
    if (role == Qt::BackgroundRole) return e.homologacao() ? corHomologacao() : corProducao();
    if (role == Qt::ForegroundRole) return QColor(Qt::black);
    if (role != Qt::DisplayRole) return {};
    switch (index.column()) {
    case 0:
        return QString::fromStdString(e.NOM_EMI);
    case 1:
        return QString::fromStdString(e.FAN_EMI);
    case 2:
        return QString::fromStdString(e.CNPJ_EMI);
    }
    return {};
}

QVariant ModeloEmpresas::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    static const char* const titulos[] = {"Razão social", "Fantasia", "CNPJ"};
    return section >= 0 && section < 3 ? QString::fromUtf8(titulos[section]) : QVariant();
}

} // namespace kestrova::desktop
