/*
 * Shows a vector of Atividade as a flat, read-only table with six columns. define swaps the whole
 * vector inside a model reset, so views reload every row rather than tracking single changes. data
 * builds display text per column and aligns the number columns to the right.
 */
#include "ModeloAtividades.h"

#include <QDateTime>

namespace kestrova::desktop {

void ModeloAtividades::define(std::vector<Atividade> atividades) {
    beginResetModel();
    m_entradas = std::move(atividades);
    endResetModel();
}

int ModeloAtividades::rowCount(const QModelIndex& parent) const {
    // The table is flat: any valid parent has no children.
    return parent.isValid() ? 0 : static_cast<int>(m_entradas.size());
}

int ModeloAtividades::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : 6;
}

QVariant ModeloAtividades::data(const QModelIndex& index, int role) const {
    // Rejects indexes past the current vector, for example one kept by a view across a reset.
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const auto& a = m_entradas[static_cast<std::size_t>(index.row())];
    // Columns 4 and 5 (note number and series) are aligned to the right.
    if (role == Qt::TextAlignmentRole && index.column() >= 4)
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    if (role != Qt::DisplayRole) return {};
    // The entry's time is turned into milliseconds since the epoch; QDateTime then shows it in
    // local time, split into the date and time columns.
    const auto quando = QDateTime::fromMSecsSinceEpoch(
        std::chrono::duration_cast<std::chrono::milliseconds>(a.quando.time_since_epoch()).count());
    switch (index.column()) {
    case 0:
        return QString::fromStdString(a.fileTxt);
    case 1:
        return QString::fromStdString(a.Situacao);
    case 2:
        return quando.date().toString("dd/MM/yyyy");
    case 3:
        return quando.time().toString("HH:mm:ss");
    case 4:
        return QVariant::fromValue(a.nNota);
    case 5:
        return a.nSerie;
    }
    return {};
}

QVariant ModeloAtividades::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    static const char* const titulos[] = {"Arquivo texto", "Situação",    "Data",
                                          "Hora",          "Nota fiscal", "Série"};
    // A section outside 0 to 5 has no title.
    return section >= 0 && section < 6 ? QString::fromUtf8(titulos[section]) : QVariant();
}

} // namespace kestrova::desktop
