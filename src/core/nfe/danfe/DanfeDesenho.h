#pragma once
// The layouts of the report (A4 portrait and landscape, simplified, NFC-e roll, correction letter) and the
// pieces they share: the settings as millimetres and points, field cells with a label, watermarks.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "infra/pdf/Surface.h"
#include "nfe/danfe/DanfeDados.h"

namespace kestrova::nfe::danfe {

/// The company's settings in drawing units, minimum font sizes of the DANFE manual already applied.
struct Config {
    double margemEsq = 6, margemDir = 7.5, margemSup = 8, margemInf = 20;          // mm
    double linha = 8.5;                                                            // one-line field row, mm
    double fonteEndereco = 8, fonteInfCpl = 6, fonteItens = 6, fonteConteudo = 10; // pt
    std::filesystem::path logo;
    bool expandeLogo = false;
    bool resumoCanhoto = false;
    std::string textoResumoCanhoto;
    bool exibeFatura = true;
    bool duplicatasNoCanhoto = false;
};

/// Opens the PDF with its first page of the given size (mm).
using AbrirPdf = std::function<pdf::Surface(double largura, double altura)>;

pdf::Surface desenharDanfeA4(const NotaDanfe& nota, const Config& cfg, bool paisagem, const AbrirPdf& abrir);
pdf::Surface desenharDanfeSimplificado(const NotaDanfe& nota, const Config& cfg, const AbrirPdf& abrir);
/// The NFC-e's consumer receipt on an 80 mm roll (pages of at most 500 mm, each as long as its content).
pdf::Surface desenharDanfeNFCe(const NotaDanfe& nota, const Config& cfg, const AbrirPdf& abrir);
pdf::Surface desenharCartaCorrecao(const EventoDanfe& evento, const Config& cfg, const AbrirPdf& abrir);

// Shared pieces.

inline pdf::Font fonte(double pontos, bool negrito = false) {
    return pdf::Font{pontos, negrito, "Liberation Serif"};
}

/// A cell of a field row: capital label on top, content below.
struct Campo {
    std::string rotulo;
    std::string valor;
    double largura = 0; // fraction of the row; 0 takes what is left
    pdf::Align alinhamento = pdf::Align::Left;
    bool negrito = false;
};

/// Draws (or only measures, when `desenhar` is false) a row of field cells across [x, x+w] from y.
/// The row is `linha` high, or higher when a content needs more lines: contents wrap, never shrink
/// below the font given, never spill into the next row. Returns the height.
double linhaCampos(pdf::Surface& s, double x, double y, double w, double linha,
                   const std::vector<Campo>& campos, const pdf::Font& conteudo, bool desenhar = true);
/// A block title (bold capitals) over [x, x+w]; returns its height.
double tituloBloco(pdf::Surface& s, double x, double y, double w, std::string_view titulo,
                   bool desenhar = true);
/// The homologation and cancellation marks across the area, legible through them.
void marcasDagua(pdf::Surface& s, double x, double y, double w, double h, bool homologacao, bool cancelada);
/// A number too wide for its cell broken into lines at its thousands separators, never inside a group
/// of digits.
std::string quebrarNumero(pdf::Surface& s, const std::string& numero, const pdf::Font& f, double largura);

} // namespace kestrova::nfe::danfe
