/*
 * Drawing helpers shared by the DANFE pages: a row of labelled boxes whose widths are fractions of
 * the row and whose height grows to fit the tallest content, a bold block title, the watermarks
 * for test and cancelled documents, and a line breaker for dotted numbers. linhaCampos and
 * tituloBloco return the height they take, so callers add it to their running y. Passing desenhar
 * as false only measures, which lets a caller learn the height before deciding where to draw.
 */
#include <algorithm>

#include "nfe/danfe/DanfeDesenho.h"

namespace kestrova::nfe::danfe {

namespace {
constexpr double kPad = 0.6;
constexpr double kFonteRotulo = 6;   // labels: the manual's minimum
constexpr double kFonteTitulo = 6.5; // block titles, bold
} // namespace

// Each field with largura > 0 gets that fraction of w. The others split what is left equally,
// never below zero. For example, with w = 190 and fractions 0.64, 0.08 and 0.08, the fixed fields
// take 152 and one free field gets 38.
double linhaCampos(pdf::Surface& s, double x, double y, double w, double linha,
                   const std::vector<Campo>& campos, const pdf::Font& conteudo, bool desenhar) {
    const pdf::Font rotulo = fonte(kFonteRotulo);
    double fixas = 0;
    int livres = 0;
    for (const auto& c : campos) {
        if (c.largura > 0)
            fixas += c.largura * w;
        else
            ++livres;
    }
    const double livre = livres > 0 ? std::max(0.0, (w - fixas) / livres) : 0;
    struct Medida {
        double largura, hRotulo, hTexto;
        std::string texto;
        pdf::Font fonte;
    };
    std::vector<Medida> medidas;
    // The row is never lower than `linha`. It grows to the tallest field's label plus content plus
    // padding, and every box in the row is drawn at that one height.
    double altura = linha;
    for (const auto& c : campos) {
        const double cw = c.largura > 0 ? c.largura * w : livre;
        // The width is clamped to 1 so that a box narrower than its padding still passes a
        // positive width to textHeight.
        const double util = std::max(1.0, cw - 2 * kPad);
        pdf::Font f = conteudo;
        f.bold = c.negrito;
        // Right-aligned values go through quebrarNumero, so a value too wide wraps at its dots
        // instead of anywhere.
        std::string texto = c.alinhamento == pdf::Align::Right ? quebrarNumero(s, c.valor, f, util) : c.valor;
        const double hRotulo = s.textHeight(c.rotulo, rotulo, util);
        const double hTexto = s.textHeight(texto, f, util);
        altura = std::max(altura, kPad / 2 + hRotulo + hTexto + kPad);
        medidas.push_back({cw, hRotulo, hTexto, std::move(texto), f});
    }
    // In measuring mode nothing is drawn, but the height equals what drawing would use.
    if (!desenhar) return altura;
    double cx = x;
    for (std::size_t i = 0; i < campos.size(); ++i) {
        const auto& m = medidas[i];
        s.rect(cx, y, m.largura, altura);
        s.text(cx + kPad, y + kPad / 2, m.largura - 2 * kPad, 0, campos[i].rotulo, rotulo);
        // Contents sit on the bottom of the row, so that a label wrapped over two lines does not put its
        // value out of line with the others.
        s.text(cx + kPad, y + altura - kPad / 2 - m.hTexto, m.largura - 2 * kPad, 0, m.texto, m.fonte,
               campos[i].alinhamento);
        cx += m.largura;
    }
    return altura;
}

double tituloBloco(pdf::Surface& s, double x, double y, double w, std::string_view titulo, bool desenhar) {
    const pdf::Font f = fonte(kFonteTitulo, true);
    // 0.8 of space is added under the title; 0.5 of it is the offset at which the text is drawn.
    const double h = s.textHeight(titulo, f, w) + 0.8;
    if (desenhar) s.text(x, y + 0.5, w, 0, titulo, f);
    return h;
}

void marcasDagua(pdf::Surface& s, double x, double y, double w, double h, bool homologacao, bool cancelada) {
    const double cx = x + w / 2, cy = y + h / 2;
    // Grey and translucent: the manual wants the text under a watermark to stay legible.
    if (cancelada) {
        // When the note is both cancelled and a test note, the two marks are moved 25 up and 25
        // down from the centre so they do not overlap.
        s.rotatedText(cx, cy - (homologacao ? 25 : 0), 35, "NF-e CANCELADA", fonte(60, true), 0.35, 0.3);
    }
    if (homologacao) {
        const double dy = cancelada ? 25 : 0;
        s.rotatedText(cx, cy + dy, 35, "SEM VALOR FISCAL", fonte(54, true), 0.5, 0.22);
        s.rotatedText(cx + 9, cy + dy + 13, 35, "DOCUMENTO EMITIDO EM AMBIENTE DE HOMOLOGAÇÃO",
                      fonte(16, true), 0.5, 0.3);
    }
}

// A number that fits is returned as it is. Otherwise it is cut after each '.', and a new line
// starts whenever the next group would overflow. For example, "1.234.567,89" splits into the
// groups "1.", "234." and "567,89". A single group wider than the box stays whole on its own line.
std::string quebrarNumero(pdf::Surface& s, const std::string& numero, const pdf::Font& f, double largura) {
    if (numero.empty() || s.textWidth(numero, f) <= largura) return numero;
    std::string out, linha;
    for (std::size_t i = 0; i < numero.size();) {
        std::size_t fim = numero.find('.', i);
        fim = fim == std::string::npos ? numero.size() : fim + 1;
        const std::string grupo = numero.substr(i, fim - i);
        if (!linha.empty() && s.textWidth(linha + grupo, f) > largura) {
            out += linha + "\n";
            linha.clear();
        }
        linha += grupo;
        i = fim;
    }
    return out + linha;
}

} // namespace kestrova::nfe::danfe
