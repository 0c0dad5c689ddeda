#pragma once
// The activity list as a table for the first tab: "Arquivo texto", "Situação", "Data", "Hora",
// "Nota fiscal", "Série".
#include <QAbstractTableModel>

#include <vector>

#include "shell/ListaAtividades.h"

namespace kestrova::desktop {

class ModeloAtividades : public QAbstractTableModel {
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;

    /// Shows a copy of the list, which may be kept on another thread.
    void define(std::vector<Atividade> atividades);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    std::vector<Atividade> m_entradas;
};

} // namespace kestrova::desktop
