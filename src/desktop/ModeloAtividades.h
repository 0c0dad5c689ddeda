#pragma once
// The activity list as a table for the first tab: "Arquivo texto", "Situação", "Data", "Hora",
// "Nota fiscal", "Série".
#include <QAbstractTableModel>

#include "shell/ListaAtividades.h"

namespace kestrova::desktop {

class ModeloAtividades : public QAbstractTableModel {
    Q_OBJECT
public:
    /// Follows the list: takes its change notification (the list must outlive the model).
    explicit ModeloAtividades(ListaAtividades& lista, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    ListaAtividades& m_lista;
};

} // namespace kestrova::desktop
