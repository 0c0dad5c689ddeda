// The certificate list: headings and widths, only certificates with a CNPJ, in the store's order, the
// expiry as DD/MM/YYYY, and OK handing back the current row's serial number. Also the file dialog
// filters as Qt reads them. With KESTROVA_SCREENSHOTS set, the list is saved there.
#include <gtest/gtest.h>

#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>

#include <chrono>

#include "AplicacaoQt.h"
#include "TfrSelecionarCertificado.h"
#include "Vinculos.h"

using namespace kestrova;
using namespace std::chrono;

namespace {

// Builds one store entry with a fixed issuer; the expiry is set at noon of the given day.
platform::CertificadoRepositorio certificado(const char* serie, const char* nome, const char* cnpj, int ano,
                                             unsigned mes, unsigned dia) {
    platform::CertificadoRepositorio c;
    c.info.serialNumber = serie;
    c.info.holderName = nome;
    c.info.cnpj = cnpj;
    c.info.issuer = "AC KESTROVA TESTE RFB v5";
    // Noon, so that no time zone moves the day.
    c.info.notAfter = sys_days{year{ano} / month{mes} / day{dia}} + hours{12};
    return c;
}

// Only entries with a CNPJ are listed, in the order given. The middle one has none, so the third
// becomes row 1.
TEST(TfrSelecionarCertificado, ListsCertificatesWithACnpjAndHandsBackTheSerial) {
    desktop::teste::aplicacaoQt();
    const std::vector<platform::CertificadoRepositorio> lista = {
        certificado("3A5F0C21D4E1B2A9", "ALFA COMERCIO DE ALIMENTOS LTDA", "12345678000195", 2027, 3, 9),
        certificado("0BADC0DE", "FULANO DE TAL", "", 2026, 12, 31),
        certificado("7C00FFEE12", "BETA INDUSTRIA METALURGICA S.A.", "11222333000181", 2026, 1, 15),
    };
    desktop::TfrSelecionarCertificado janela(lista);
    EXPECT_EQ(janela.size(), QSize(674, 276));
    QTableWidget* g = janela.grade();
    const struct {
        const char* titulo;
        int largura;
    } colunas[] = {{"Num.Série", 220}, {"Razão Social", 250}, {"CNPJ", 120}, {"Validade", 80}, {"Certificadora", 150}};
    ASSERT_EQ(g->columnCount(), 5);
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(g->horizontalHeaderItem(i)->text(), QString::fromUtf8(colunas[i].titulo));
        EXPECT_EQ(g->columnWidth(i), colunas[i].largura);
    }
    ASSERT_EQ(g->rowCount(), 2);
    EXPECT_EQ(g->item(0, 0)->text(), "3A5F0C21D4E1B2A9");
    EXPECT_EQ(g->item(0, 3)->text(), "09/03/2027");
    EXPECT_EQ(g->item(1, 1)->text(), "BETA INDUSTRIA METALURGICA S.A.");
    EXPECT_EQ(g->item(1, 2)->text(), "11222333000181");

    // The chosen serial follows the selected row, and OK accepts the dialog.
    g->selectRow(1);
    EXPECT_EQ(janela.serieEscolhida(), "7C00FFEE12");
    janela.btnOk()->click();
    EXPECT_EQ(janela.result(), QDialog::Accepted);

    const QByteArray pasta = qgetenv("KESTROVA_SCREENSHOTS");
    if (!pasta.isEmpty()) {
        janela.show();
        ASSERT_TRUE(janela.grab().save(QString::fromUtf8(pasta) + "/selecionar-certificado.png"));
    }
}

// When no entry has a CNPJ, the grid is empty and no serial is chosen.
TEST(TfrSelecionarCertificado, EmptyListChoosesNothing) {
    desktop::teste::aplicacaoQt();
    desktop::TfrSelecionarCertificado janela({certificado("01", "SEM CNPJ", "", 2030, 1, 1)});
    EXPECT_EQ(janela.grade()->rowCount(), 0);
    EXPECT_EQ(janela.serieEscolhida(), "");
}

// Description|pattern pairs are joined with ";;". A description without parentheses gets its
// patterns appended in parentheses, with ';' turned into spaces. Text without '|' gives an empty
// filter.
TEST(FiltroQt, PairsBecomeQtFilters) {
    const struct {
        const char* pares;
        const char* qt;
    } casos[] = {
        {"Arquivos PFX (*.pfx)|*.pfx|Todos os Arquivos (*.*)|*.*", "Arquivos PFX (*.pfx);;Todos os Arquivos (*.*)"},
        {"Arquivos BMP (*.bmp)|*.bmp|Arquivos JPG (*.jpg)|*.jpg|Todos os Arquivos (*.*)|*.*",
         "Arquivos BMP (*.bmp);;Arquivos JPG (*.jpg);;Todos os Arquivos (*.*)"},
        {"Imagens|*.bmp;*.jpg", "Imagens (*.bmp *.jpg)"},
        {"Sem padrão", ""},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.pares);
        EXPECT_EQ(desktop::FiltroQt(QString::fromUtf8(c.pares)), QString::fromUtf8(c.qt));
    }
}

} // namespace
