/*
 * Turns the component's settings and a stored note or correction-letter XML into a PDF, either
 * written into the PathPDF folder or returned as text. Each public method reads the XML first, so
 * a reading error throws before any folder is created. It then picks the layout and gives it an
 * opener that starts the surface on a file or in memory. The settings are converted again on every
 * call, and the surface's PdfError comes out as ErroDanfe.
 */
#include "nfe/danfe/TNFeDANFeRelatorio.h"

#include <algorithm>
#include <system_error>

#include "infra/pdf/Surface.h"
#include "nfe/danfe/DanfeDesenho.h"

namespace kestrova::nfe {

namespace {

using danfe::AbrirPdf;
using danfe::Config;

/// The component's settings in drawing units. Font sizes below the DANFE manual's minimums are raised
/// to them: a smaller setting would make a form the manual does not accept.
Config configDe(const TNFeDANFeRelatorio& r) {
    Config c;
    // The setting is scaled by 10 into the millimetres Config holds, and a negative margin becomes
    // 0.
    c.margemEsq = std::max(0.0, r.MargemEsquerda) * 10;
    c.margemDir = std::max(0.0, r.MargemDireita) * 10;
    c.margemSup = std::max(0.0, r.MargemSuperior) * 10;
    c.margemInf = std::max(0.0, r.MargemInferior) * 10;
    // 20 is the reference for an 8.5 mm row: AltLinhaComun 30 gives 30 × 8.5 / 20 = 12.75 mm, and
    // zero or less falls back to 8.5 mm.
    c.linha = (r.AltLinhaComun > 0 ? r.AltLinhaComun : 20) * 8.5 / 20;
    c.fonteEndereco = std::max(8, r.TamanhoFonteEndereco);
    c.fonteInfCpl = std::max(6, r.TamanhoFonteInformacoesComplementares);
    c.fonteItens = std::max(6, r.TamanhoFonteDemaisCampos);
    // Items and contents share one setting but have different floors: a setting of 7 gives items 7
    // pt and contents 10 pt.
    c.fonteConteudo = std::max(10, r.TamanhoFonteDemaisCampos);
    c.logo = r.Logo;
    c.expandeLogo = r.ExpandeLogoMarca;
    c.resumoCanhoto = r.ExibeResumoCanhoto;
    c.textoResumoCanhoto = r.TextoResumoCanhoto;
    c.exibeFatura = r.ExibeCampoFatura;
    c.duplicatasNoCanhoto = r.ModeloImpressao == 1;
    return c;
}

std::filesystem::path arquivoEm(const std::filesystem::path& pasta, const std::string& nome) {
    if (pasta.empty()) throw ErroDanfe("pasta do PDF (PathPDF) não definida");
    std::error_code ec;
    // The error_code overload turns a failure into ErroDanfe naming the folder; a folder that
    // already exists is not an error.
    std::filesystem::create_directories(pasta, ec);
    if (ec) throw ErroDanfe("não foi possível criar a pasta " + pasta.string() + ": " + ec.message());
    return pasta / nome;
}

/// Runs a drawing, turning the surface's failures into the component's error.
template <class Fn> std::string desenhando(Fn&& fn) {
    try {
        // Only PdfError is translated; ErroDanfe and any other exception pass through unchanged.
        return fn();
    } catch (const pdf::PdfError& e) {
        throw ErroDanfe(e.what());
    }
}

pdf::Surface desenharNota(const TNFeDANFeRelatorio& r, const danfe::NotaDanfe& nota, const AbrirPdf& abrir) {
    const Config c = configDe(r);
    // An NFC-e is printed as its consumer receipt (tpImp 4, or 5 when sent by message), and that receipt
    // is also what the simplified choice means for a model-65 note.
    if (nota.mod == "65" && (nota.tpImp == 4 || nota.tpImp == 5 || r.TipoDANFE == TipoDanfe::tiSimplificado))
        return danfe::desenharDanfeNFCe(nota, c, abrir);
    switch (r.TipoDANFE) {
    case TipoDanfe::tiSimplificado:
        return danfe::desenharDanfeSimplificado(nota, c, abrir);
    case TipoDanfe::tiPaisagem:
        return danfe::desenharDanfeA4(nota, c, true, abrir);
    case TipoDanfe::tiRetrato:
        break;
    }
    // Portrait also serves any TipoDANFE value the switch does not name.
    return danfe::desenharDanfeA4(nota, c, false, abrir);
}

AbrirPdf naMemoria() {
    return [](double w, double h) { return pdf::Surface::toMemory(w, h); };
}
AbrirPdf noArquivo(const std::filesystem::path& arquivo) {
    // The path is captured by value, so the opener stays usable after this function returns.
    return [arquivo](double w, double h) { return pdf::Surface::toFile(arquivo, w, h); };
}

} // namespace

std::filesystem::path TNFeDANFeRelatorio::GerarPDF(std::string_view xmlNota) const {
    const danfe::NotaDanfe nota = danfe::lerNotaDanfe(xmlNota);
    const std::filesystem::path arquivo = arquivoEm(PathPDF, nota.chave + "-nfe.pdf");
    // The file is named after the 44-character key, and the text that finish returns is not used
    // here.
    desenhando([&] { return desenharNota(*this, nota, noArquivo(arquivo)).finish(); });
    return arquivo;
}

std::string TNFeDANFeRelatorio::PDF(std::string_view xmlNota) const {
    const danfe::NotaDanfe nota = danfe::lerNotaDanfe(xmlNota);
    return desenhando([&] { return desenharNota(*this, nota, naMemoria()).finish(); });
}

std::filesystem::path TNFeDANFeRelatorio::GerarPDFEvento(std::string_view xmlEvento,
                                                         std::string_view xmlNota) const {
    const danfe::EventoDanfe evento = danfe::lerEventoDanfe(xmlEvento, xmlNota);
    const std::filesystem::path arquivo =
        arquivoEm(PathPDF, danfe::caracteresDoId(evento.id) + "-procEventoNFe.pdf");
    desenhando(
        [&] { return danfe::desenharCartaCorrecao(evento, configDe(*this), noArquivo(arquivo)).finish(); });
    return arquivo;
}

std::string TNFeDANFeRelatorio::PDFEvento(std::string_view xmlEvento, std::string_view xmlNota) const {
    const danfe::EventoDanfe evento = danfe::lerEventoDanfe(xmlEvento, xmlNota);
    return desenhando(
        [&] { return danfe::desenharCartaCorrecao(evento, configDe(*this), naMemoria()).finish(); });
}

} // namespace kestrova::nfe
