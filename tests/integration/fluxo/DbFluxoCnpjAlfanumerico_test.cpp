// A company registered with an alphanumeric CNPJ issues a note to a recipient of another alphanumeric CNPJ
// through the queue: the key, the XML, the stored files, the ERP's answer and the DANFE keep the letters.
// Only the reform layout takes letters in a CNPJ, so SEFAZ (the simulator) and the company validate against
// that package.
#include <gtest/gtest.h>

#include <fstream>

#include "fluxo/AmbienteFluxo.h"
#include "data/TdtmNFE_grd.h"
#include "engine/TFrmNfe_Nfce_Motor40.h"
#include "infra/fb/Transaction.h"
#include "infra/xml/Document.h"
#include "infra/xml/SchemaValidator.h"
#include "nfe/ChaveAcesso.h"
#include "nfe/NotaArmazenada.h"
#include "nfe/danfe/TNFeDANFeRelatorio.h"
#include "pares/Processo.h"

using namespace kestrova;
using namespace kestrova::teste;
namespace fs = std::filesystem;

namespace {

const std::string kEmitente = "12ABC34501DE35";
const std::string kDestinatario = "0X0J92JY000196";

fs::path pacoteReforma() {
    return pastaSchemas().parent_path() / "PL_010e_NT2025.002_v1.01";
}

/// The text with every line "antes" (whole line, CR ignored) written as "depois".
std::string trocaLinha(const std::string& texto, const std::string& antes, const std::string& depois) {
    std::string r;
    std::size_t i = 0;
    while (i < texto.size()) {
        auto fim = texto.find('\n', i);
        if (fim == std::string::npos) fim = texto.size();
        std::string linha = texto.substr(i, fim - i);
        const bool cr = !linha.empty() && linha.back() == '\r';
        if (cr) linha.pop_back();
        r += (linha == antes ? depois : linha) + (cr ? "\r" : "") + (fim < texto.size() ? "\n" : "");
        i = fim + 1;
    }
    return r;
}

class DbFluxoCnpjAlfanumerico : public AmbienteFluxo {
protected:
    DbFluxoCnpjAlfanumerico() {
        m_cnpj = kEmitente;
        m_argumentosSimulador = {"--schemas", pacoteReforma().string()};
    }

    const crypto::IssuedCertificate& emitidoEmpresa() const override {
        static const crypto::IssuedCertificate c =
            Certificados::get().ca.issueCompany("EMPRESA ALFANUMERICA DE TESTES LTDA", kEmitente);
        return c;
    }

    void SetUp() override {
        AmbienteFluxo::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        auto& nfe = app->nfe();
        ASSERT_TRUE(nfe.dtmConectBanco(true));
        nfe.CnpjCorrente = m_cnpj;
        app->motor().Ini_WriteString("Geral", "Leiaute", "PL_010");
        ASSERT_TRUE(nfe.dtmNFECommit());
    }
};

TEST_F(DbFluxoCnpjAlfanumerico, NoteOfAnAlphanumericEmitterToAnAlphanumericRecipientIsAuthorized) {
    std::string texto = trocaLinha(pedido("nfe_venda_icms00.txt"), "cnpj=11.222.333/0001-81",
                                   "cnpj=12.abc.345/01de-35"); // the ERP's own way of typing it
    texto = trocaLinha(texto, "cnpj=11444777000161", "cnpj=" + kDestinatario);
    ASSERT_NE(texto.find("cnpj=12.abc.345/01de-35"), std::string::npos);
    ASSERT_NE(texto.find("cnpj=" + kDestinatario), std::string::npos);
    {
        // The ERP writes the company's CNPJ in the queue row as it types it, here in lower case.
        fb::Transaction tx(conexaoErp());
        tx.execute("INSERT INTO notas_txt (cnpj, idTimer, status, nNota, nSerie, nModelo, txt_nota) "
                   "VALUES ('12abc34501de35', 10, 0, 123, 1, 55, ?)",
                   {texto});
        tx.commit();
    }
    ciclo();

    const auto linha = linhaNota(123);
    ASSERT_TRUE(linha) << vistos();
    EXPECT_EQ(linha->status, 2) << linha->mensagem << "\n" << vistos();
    const std::string chave = linha->chave;
    ASSERT_EQ(chave.size(), 44u) << vistos();
    EXPECT_EQ(chave.substr(6, 14), kEmitente);
    EXPECT_TRUE(nfe::ChaveAcesso::valida(chave)) << chave;

    // The ERP's answer names the key with its letters.
    const auto r = respostas(123);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].rfind("Resultado=100\r\n", 0), 0u) << r[0];
    EXPECT_NE(r[0].find("\r\nChaveNFE=" + chave + "\r\n"), std::string::npos) << r[0];

    // The stored note: named by the key, in the company's folder, emitter and recipient as given.
    const auto proc = arquivos(chave + "-procNfe.xml");
    ASSERT_EQ(proc.size(), 1u) << vistos();
    bool pastaDaEmpresa = false;
    for (const auto& parte : proc[0])
        pastaDaEmpresa = pastaDaEmpresa || parte.string().rfind(kEmitente, 0) == 0;
    EXPECT_TRUE(pastaDaEmpresa) << proc[0];
    EXPECT_EQ(arquivos(chave + "-Nfe.xml").size(), 1u);
    const std::string xml = le(proc[0]);
    const auto doc = xml::Document::parse(xml);
    const xml::Node inf = doc.root().find("infNFe");
    ASSERT_TRUE(inf);
    EXPECT_EQ(inf.attribute("Id"), "NFe" + chave);
    EXPECT_EQ(inf.childText("emit/CNPJ"), kEmitente);
    EXPECT_EQ(inf.childText("dest/CNPJ"), kDestinatario);
    EXPECT_EQ(nfe::carregarNota(xml).cStat, 100);
    xml::SchemaSet reforma(pacoteReforma());
    EXPECT_EQ(xml::formatSchemaErrors(reforma.get("procNFe_v4.00.xsd").validate(xml)), "");
    EXPECT_TRUE(assinaturaValida(xml, "NFe"));

    // The DANFE: the CNPJs with their mask and letters, and a barcode that reads back as the key.
    const fs::path pasta = m_inst->pasta().path() / "danfe";
    fs::create_directories(pasta);
    nfe::TNFeDANFeRelatorio danfe;
    danfe.PathPDF = pasta;
    const fs::path pdf = danfe.GerarPDF(xml);
    EXPECT_EQ(pdf.filename(), chave + "-nfe.pdf");
    const auto [rcTexto, textoPdf] = executa({"/usr/bin/pdftotext", "-layout", pdf.string(), "-"});
    ASSERT_EQ(rcTexto, 0) << textoPdf;
    EXPECT_NE(textoPdf.find("12.ABC.345/01DE-35"), std::string::npos) << textoPdf;
    EXPECT_NE(textoPdf.find("0X.0J9.2JY/0001-96"), std::string::npos) << textoPdf;
    const auto [rcPng, saidaPng] = executa({"/usr/bin/pdftoppm", "-r", "300", "-f", "1", "-l", "1", "-png",
                                            pdf.string(), (pasta / "folha").string()});
    ASSERT_EQ(rcPng, 0) << saidaPng;
    fs::path png;
    for (const auto& e : fs::directory_iterator(pasta))
        if (e.path().extension() == ".png") png = e.path();
    ASSERT_FALSE(png.empty());
    const auto [rcBarras, barras] =
        executa({"/usr/bin/zbarimg", "-q", "--raw", "-Sdisable", "-Scode128.enable", png.string()});
    EXPECT_EQ(rcBarras, 0);
    // zbarimg may say first that it found no D-Bus; the code it read is a line of its own.
    EXPECT_NE(("\n" + barras + "\n").find("\n" + chave + "\n"), std::string::npos) << barras;
}

} // namespace
