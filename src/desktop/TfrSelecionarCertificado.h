#pragma once
// The list of the installation's certificates to pick one from: one row per certificate that carries
// a CNPJ, in the store's order; OK hands back the serial number of the current row.
#include <QDialog>

#include <optional>
#include <string>
#include <vector>

#include "platform/RepositorioCertificados.h"

class QTableWidget;
class QPushButton;

namespace kestrova::desktop {

class TfrSelecionarCertificado : public QDialog {
    Q_OBJECT
public:
    TfrSelecionarCertificado(const std::vector<platform::CertificadoRepositorio>& certificados,
                             QWidget* parent = nullptr);

    /// Serial number of the current row; empty when there is none.
    std::string serieEscolhida() const;
    QTableWidget* grade() const { return m_grade; }
    QPushButton* btnOk() const { return m_ok; }

private:
    QTableWidget* m_grade;
    QPushButton* m_ok;
};

/// Lists the installation's certificates and lets the user pick one: its serial number, or nothing
/// when cancelled. Certificates that could not be read are told in a message.
std::optional<std::string> EscolheCertificado(QWidget* pai, const platform::Installation& inst);

} // namespace kestrova::desktop
