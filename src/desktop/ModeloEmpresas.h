#pragma once
// The enabled companies for the second tab: "Razão social", "Fantasia", "CNPJ", each row painted
// by its environment (homologation salmon, production light green).
#include <QAbstractTableModel>
#include <QColor>

#include <vector>

#include "shell/TfrmPrincipal.h"

namespace kestrova::desktop {

/// Row colours of the company grid and of its legends.
QColor corProducao();
QColor corHomologacao();

class ModeloEmpresas : public QAbstractTableModel {
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;

    void define(std::vector<EmpresaGrade> empresas);
    const std::vector<EmpresaGrade>& empresas() const { return m_empresas; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    std::vector<EmpresaGrade> m_empresas;
};

} // namespace kestrova::desktop
