// The A4 DANFE, portrait (model III.02 of the DANFE manual) and landscape (III.04): every sheet repeats
// the emitter, the DANFE box with its sheet number, the barcode and key, the nature of the operation
// and the registrations; the first sheet adds the stub and the recipient, invoice, tax, carrier and
// additional-information blocks; items and the overflow of the additional information continue on the
// following sheets, never overlapping what is below them.
#include <algorithm>
#include <cmath>

#include "nfe/danfe/DanfeDesenho.h"

namespace kestrova::nfe::danfe {

namespace {

using pdf::Align;
using pdf::VAlign;

// Inner padding of the boxes, in millimetres like every length here (the A4 sheet is opened as 210
// × 297).
constexpr double kPad = 0.6;
constexpr double kAlturaCabecalho = 39.2; // emitter / DANFE / key boxes (3.92 cm)
// Height of the barcode frame; code128 is drawn 1.5 in from its top and bottom, leaving bars 10
// high.
constexpr double kAlturaBarras = 13.0;

// One column of the items table; the constructor turns largura into millimetres of m_w.
struct Coluna {
    const char* rotulo;
    double largura; // fraction of the table; 0 for the description, which takes the rest
    Align alinhamento;
};

// CÓDIGO, DESCRIÇÃO, NCM/SH, CST, CFOP, UNIDADE, QUANTIDADE, VALOR UNITÁRIO, DESCONTO, VALOR TOTAL,
// B.CÁLC.ICMS, VALOR ICMS, VALOR IPI, ALÍQ. ICMS, ALÍQ. IPI: the columns the manual never lets go.
const Coluna kColunas[] = {
    {"CÓDIGO PRODUTO", 0.075, Align::Left}, {"DESCRIÇÃO DO PRODUTO / SERVIÇO", 0, Align::Left},
    {"NCM/SH", 0.05, Align::Center},        {"O/CST", 0.035, Align::Center},
    {"CFOP", 0.035, Align::Center},         {"UN", 0.035, Align::Center},
    {"QUANT.", 0.06, Align::Right},         {"VALOR UNIT.", 0.065, Align::Right},
    {"VALOR DESC.", 0.05, Align::Right},    {"VALOR TOTAL", 0.065, Align::Right},
    {"B.CÁLC. ICMS", 0.06, Align::Right},   {"VALOR ICMS", 0.055, Align::Right},
    {"VALOR IPI", 0.05, Align::Right},      {"ALÍQ. ICMS", 0.035, Align::Right},
    {"ALÍQ. IPI", 0.035, Align::Right},
};
// Sizes m_larguraColuna and bounds every loop over the columns, so both always agree with
// kColunas.
constexpr std::size_t kNumColunas = sizeof(kColunas) / sizeof(kColunas[0]);
constexpr std::size_t kColunaDescricao = 1;

// Commercial and taxable values on two lines; an empty second value shows only the first, with no
// trailing newline.
std::string duasLinhas(const std::string& a, const std::string& b) {
    return b.empty() ? a : a + "\n" + b;
}

// One sheet's share, as half-open ranges into m_n.itens and m_infCpl. On sheet 0, linhaFim is the
// number of lines printed in its fixed box, and linhaIni equals it, so sheet 0 never counts as a
// continuation.
struct Pagina {
    std::size_t itemIni = 0, itemFim = 0;   // items [ini, fim)
    std::size_t linhaIni = 0, linhaFim = 0; // continued additional-information lines [ini, fim)
};

// Each block method takes d. With d false it only measures and returns the height it would take,
// so desenhar can place everything and count the sheets before drawing any. desenhar appends to
// m_alturas, so an object is meant for one call.
class DanfeA4 {
public:
    DanfeA4(const NotaDanfe& n, const Config& c, bool paisagem, pdf::Surface& s)
        : m_n(n), m_c(c), m_paisagem(paisagem), m_s(s) {
        // Landscape puts the stub in a 22 mm strip at the left edge, so the body starts to its
        // right and is that much narrower; portrait puts the stub on top, taking no width.
        m_larguraCanhoto = paisagem ? 22 : 0;
        m_x = c.margemEsq + m_larguraCanhoto;
        m_w = s.pageWidth() - c.margemEsq - c.margemDir - m_larguraCanhoto;
        m_topo = c.margemSup;
        m_fundo = s.pageHeight() - c.margemInf;
        m_conteudo = fonte(c.fonteConteudo);
        m_fItem = fonte(c.fonteItens);
        m_fInfCpl = fonte(c.fonteInfCpl);
        // The fixed fractions add up to 0.705, so the description column gets 0.295 of the table;
        // with m_w 200 that is 59 mm.
        double fixas = 0;
        for (const auto& col : kColunas)
            fixas += col.largura;
        for (std::size_t i = 0; i < kNumColunas; ++i)
            m_larguraColuna[i] = (kColunas[i].largura > 0 ? kColunas[i].largura : 1 - fixas) * m_w;
        // Fixed height of the first sheet's additional-data box; text beyond it goes to
        // continuation blocks on later sheets.
        m_alturaDadosAdicionais = paisagem ? 24 : 30.7;
        // Complementary information takes 63% of the width and the box reserved to the tax
        // authority the rest; m_infCpl is wrapped to this width less padding.
        m_larguraInfCpl = m_w * 0.63;
    }

    void desenhar();

private:
    double canhoto(double y, bool d);
    double cabecalho(double y, int folha, int folhas, bool d);
    double emitente(double x, double y, double w, double h, bool d);
    double caixaDanfe(double x, double y, double w, double h, int folha, int folhas, bool d);
    double colunaChave(double x, double y, double w, double h, bool d);
    double destinatario(double y, bool d);
    double fatura(double y, bool d);
    double imposto(double y, bool d);
    double transporte(double y, bool d);
    double cabecalhoItens(double y, bool continuacao, bool d);
    std::vector<std::string> celulasItem(const ItemDanfe& it) const;
    /// The text of an item cell as drawn: numbers broken only at their thousands separators.
    std::string textoCelula(std::size_t coluna, const std::string& texto) const;
    double alturaItem(std::size_t i);
    double item(std::size_t i, double y);
    void linhasColunas(double y0, double y1);
    double issqn(double y, bool d);
    double dadosAdicionais(double y, std::size_t linhas, bool d);
    double continuacaoInfCpl(double y, std::size_t ini, std::size_t fim, bool d);
    double alturaLinhaInfCpl() const { return m_s.lineHeight(m_fInfCpl); }
    std::size_t capacidadeLinhas(double altura) const;
    std::vector<Pagina> paginar();

    const NotaDanfe& m_n;
    const Config& m_c;
    bool m_paisagem;
    pdf::Surface& m_s;
    double m_larguraCanhoto = 0, m_x = 0, m_w = 0, m_topo = 0, m_fundo = 0;
    double m_alturaDadosAdicionais = 0, m_larguraInfCpl = 0;
    pdf::Font m_conteudo, m_fItem, m_fInfCpl;
    double m_larguraColuna[kNumColunas] = {};
    // Filled once before pagination; item() advances by these values, so drawing follows the plan
    // exactly.
    std::vector<double> m_alturas;     // of each item row, infAdProd included
    std::vector<std::string> m_infCpl; // Inf. Complementares wrapped to its box
    // m_yItens1 is where the first item row starts on sheet 1, and m_yRodape1 is where its
    // products box ends. m_yCorpoK and m_yItensK are, on later sheets, the top below the header
    // and the top of the first item row. desenhar sets all four before paginar reads them.
    double m_yItens1 = 0, m_yRodape1 = 0, m_yItensK = 0, m_yCorpoK = 0;
    // True when sheet 1 gets no products box at all and every item moves to later sheets.
    bool m_semItens1 = false;
};

// Returns the vertical space the stub takes above the header. That is 0 in landscape, where the
// stub is a side strip and is drawn only when d is true.
double DanfeA4::canhoto(double y, bool d) {
    std::string recebemos =
        "RECEBEMOS DE " + m_n.emitNome +
        " OS PRODUTOS E/OU SERVIÇOS CONSTANTES DA NOTA FISCAL ELETRÔNICA INDICADA AO LADO";
    std::string resumo;
    // The summary is the configured text or, when that is empty, one built from recipient, city,
    // state, emission date and total; duplicates then follow on their own line.
    if (m_c.resumoCanhoto) {
        resumo = m_c.textoResumoCanhoto;
        if (resumo.empty())
            resumo = "Destinatário: " + m_n.destNome + " - " + m_n.destMun + " - " + m_n.destUF +
                     " / Emissão: " + m_n.dataEmissao + " / Valor: " + m_n.vNF;
    }
    if (m_c.duplicatasNoCanhoto && !m_n.duplicatas.empty()) {
        std::string dups = "Duplicatas:";
        for (const auto& dp : m_n.duplicatas)
            dups += " " + dp.nDup + " " + dp.dVenc + " R$ " + dp.vDup + ";";
        resumo += (resumo.empty() ? "" : "\n") + dups;
    }
    const pdf::Font f6 = fonte(6), f7 = fonte(7);
    if (m_paisagem) {
        // A vertical strip at the left edge, read from the bottom up.
        if (!d) return 0;
        // The strip is 3 mm narrower than its reserved width; the separating line runs down the
        // middle of that gap at w + 1.5.
        const double x = m_c.margemEsq, w = m_larguraCanhoto - 3, h = m_fundo - m_topo;
        m_s.rect(x, m_topo, w, h);
        m_s.line(x + w * 0.42, m_topo, x + w * 0.42, m_topo + h);
        m_s.line(x + w * 0.42, m_topo + h * 0.3, x + w, m_topo + h * 0.3);
        m_s.rotatedText(x + w * 0.21, m_topo + h * 0.5, 90, recebemos, f6);
        if (!resumo.empty()) m_s.rotatedText(x + w * 0.32, m_topo + h * 0.5, 90, resumo, f6);
        m_s.rotatedText(x + w * 0.55, m_topo + h * 0.85, 90, "DATA DE RECEBIMENTO", f6);
        m_s.rotatedText(x + w * 0.55, m_topo + h * 0.35, 90, "IDENTIFICAÇÃO E ASSINATURA DO RECEBEDOR", f6);
        m_s.rotatedText(x + w * 0.8, m_topo + h * 0.15, 90, "NF-e Nº " + m_n.nNF + "\nSÉRIE " + m_n.serie,
                        fonte(10, true));
        m_s.line(x + w + 1.5, m_topo, x + w + 1.5, m_topo + h, 0.2, true);
        return 0;
    }
    // Portrait: a 40 mm box on the right for number and series, the text and signature boxes to
    // its left, the text part never under 8 mm.
    const double wNota = 40, wTexto = m_w - wNota;
    const double hTexto =
        std::max(8.0, kPad + m_s.textHeight(recebemos, f7, wTexto - 2 * kPad) +
                          (resumo.empty() ? 0 : m_s.textHeight(resumo, f6, wTexto - 2 * kPad)) + kPad);
    const double hAssinatura = 8.5;
    const double h = hTexto + hAssinatura;
    if (d) {
        m_s.rect(m_x, y, wTexto, hTexto);
        double yy = y + kPad / 2 + m_s.text(m_x + kPad, y + kPad / 2, wTexto - 2 * kPad, 0, recebemos, f7);
        m_s.text(m_x + kPad, yy, wTexto - 2 * kPad, 0, resumo, f6);
        m_s.rect(m_x, y + hTexto, 42, hAssinatura);
        m_s.text(m_x + kPad, y + hTexto + kPad / 2, 40, 0, "DATA DE RECEBIMENTO", f6);
        m_s.rect(m_x + 42, y + hTexto, wTexto - 42, hAssinatura);
        m_s.text(m_x + 42 + kPad, y + hTexto + kPad / 2, wTexto - 44, 0,
                 "IDENTIFICAÇÃO E ASSINATURA DO RECEBEDOR", f6);
        m_s.rect(m_x + wTexto, y, wNota, h);
        m_s.text(m_x + wTexto, y, wNota, h, "NF-e\nNº " + m_n.nNF + "\nSÉRIE " + m_n.serie, fonte(10, true),
                 Align::Center, VAlign::Middle);
        m_s.line(m_x, y + h + 2, m_x + m_w, y + h + 2, 0.2, true);
    }
    // 2 mm down to the separating line and 2 more before the header starts.
    return h + 4;
}

// Returns the height the content needs, which cabecalho uses to grow the header; an expanded logo
// fills the box and asks for nothing (0).
double DanfeA4::emitente(double x, double y, double w, double h, bool d) {
    const pdf::Font fNome = fonte(12, true), fEnd = fonte(m_c.fonteEndereco, true), f6 = fonte(6);
    const double hRotulo = m_s.lineHeight(f6) + kPad / 2;
    if (d) {
        m_s.rect(x, y, w, h);
        m_s.text(x + kPad, y + kPad / 2, w - 2 * kPad, 0, "IDENTIFICAÇÃO DO EMITENTE", f6);
    }
    if (!m_c.logo.empty() && m_c.expandeLogo) {
        if (d) m_s.image(x + kPad, y + hRotulo, w - 2 * kPad, h - hRotulo - kPad, m_c.logo);
        return 0;
    }
    double xt = x + kPad, wt = w - 2 * kPad;
    if (!m_c.logo.empty()) {
        // Square logo side: 30% of the box width, or less when the box is too short; the text
        // column then starts after it.
        const double lado = std::min(w * 0.3, h - hRotulo - 2 * kPad);
        if (d) m_s.image(x + kPad, y + hRotulo + (h - hRotulo - lado) / 2, lado, lado, m_c.logo);
        xt += lado + kPad;
        wt -= lado + kPad;
    }
    std::string endereco;
    for (const auto& l : m_n.emitEndereco)
        endereco += (endereco.empty() ? "" : "\n") + l;
    const double hNome = m_s.textHeight(m_n.emitNome, fNome, wt);
    const double hEnd = m_s.textHeight(endereco, fEnd, wt);
    const double precisa = hRotulo + hNome + 1 + hEnd + kPad;
    if (d) {
        // Name and address are centred vertically when the box is taller than needed, and start
        // right under the label otherwise.
        const double yt = y + hRotulo + std::max(0.0, (h - precisa) / 2);
        m_s.text(xt, yt, wt, 0, m_n.emitNome, fNome, Align::Center);
        m_s.text(xt, yt + hNome + 1, wt, 0, endereco, fEnd, Align::Center);
    }
    return precisa;
}

double DanfeA4::caixaDanfe(double x, double y, double w, double h, int folha, int folhas, bool d) {
    const pdf::Font fTitulo = fonte(14, true), f8 = fonte(8), f10 = fonte(10, true);
    const double wt = w - 2 * kPad;
    const std::string numero = "Nº " + m_n.nNF;
    const std::string linhasNumero =
        numero + "\nSÉRIE " + m_n.serie + "\nFOLHA " + std::to_string(folha) + "/" + std::to_string(folhas);
    const double h1 = m_s.textHeight("DANFE", fTitulo, wt);
    const double h2 = m_s.textHeight("DOCUMENTO AUXILIAR DA NOTA FISCAL ELETRÔNICA", f8, wt);
    const double h3 = m_s.textHeight("0 - ENTRADA\n1 - SAÍDA", f8, wt);
    const double h4 = m_s.textHeight(linhasNumero, f10, wt);
    // Title, subtitle, entry/exit lines and number/series/sheet lines with 1 mm gaps; drawn
    // centred when the box is taller than this.
    const double precisa = kPad + h1 + h2 + 1 + h3 + 1 + h4 + kPad;
    if (d) {
        m_s.rect(x, y, w, h);
        double yy = y + kPad + std::max(0.0, (h - precisa) / 2);
        yy += m_s.text(x + kPad, yy, wt, 0, "DANFE", fTitulo, Align::Center);
        yy +=
            m_s.text(x + kPad, yy, wt, 0, "DOCUMENTO AUXILIAR DA NOTA FISCAL ELETRÔNICA", f8, Align::Center) +
            1;
        m_s.text(x + kPad + 1, yy, wt, 0, "0 - ENTRADA\n1 - SAÍDA", f8);
        const double lado = 5.5;
        // A 5.5 mm square at the right, vertically centred on the entry/exit lines, holding tpNF.
        m_s.rect(x + w - kPad - lado - 1, yy + (h3 - lado) / 2, lado, lado);
        m_s.text(x + w - kPad - lado - 1, yy + (h3 - lado) / 2, lado, lado, std::to_string(m_n.tpNF), f10,
                 Align::Center, VAlign::Middle);
        yy += h3 + 1;
        m_s.text(x + kPad, yy, wt, 0, linhasNumero, f10, Align::Center);
    }
    return precisa;
}

// Barcode frame, then the formatted key through linhaCampos, then the consultation text stretched
// over whatever height of h is left; the sum returned lets the header grow.
double DanfeA4::colunaChave(double x, double y, double w, double h, bool d) {
    const double hChave =
        linhaCampos(m_s, x, y + kAlturaBarras, w, m_c.linha,
                    {{"CHAVE DE ACESSO", formatarChave(m_n.chave), 1, Align::Center, true}}, m_conteudo, d);
    std::string campo1 =
        "Consulta de autenticidade no portal nacional da NF-e www.nfe.fazenda.gov.br/portal ou no "
        "site da Sefaz Autorizadora";
    const pdf::Font f8 = fonte(8);
    const double hCampo1 = m_s.textHeight(campo1, f8, w - 2 * kPad) + 2 * kPad;
    if (d) {
        m_s.rect(x, y, w, kAlturaBarras);
        // Bars 10 mm high (the manual asks for 8 mm or more), the quiet zones inside the frame.
        m_s.code128(x + 0.5, y + 1.5, w - 1, kAlturaBarras - 3, m_n.chave);
        const double yc = y + kAlturaBarras + hChave;
        m_s.rect(x, yc, w, std::max(hCampo1, h - kAlturaBarras - hChave));
        m_s.text(x + kPad, yc, w - 2 * kPad, std::max(hCampo1, h - kAlturaBarras - hChave), campo1, f8,
                 Align::Center, VAlign::Middle);
    }
    return kAlturaBarras + hChave + hCampo1;
}

// The three boxes are measured in turn, h rising to the tallest need, and all are then drawn at
// that h so their bottoms line up; an emitter needing 45 mm makes all three 45 mm.
double DanfeA4::cabecalho(double y, int folha, int folhas, bool d) {
    const double wEmit = m_w * 0.44, wDanfe = m_w * 0.16, wChave = m_w - wEmit - wDanfe;
    double h = kAlturaCabecalho;
    h = std::max(h, emitente(m_x, y, wEmit, h, false));
    h = std::max(h, caixaDanfe(m_x + wEmit, y, wDanfe, h, folha, folhas, false));
    h = std::max(h, colunaChave(m_x + wEmit + wDanfe, y, wChave, h, false));
    if (d) {
        emitente(m_x, y, wEmit, h, true);
        caixaDanfe(m_x + wEmit, y, wDanfe, h, folha, folhas, true);
        colunaChave(m_x + wEmit + wDanfe, y, wChave, h, true);
    }
    double yy = y + h;
    // tpEmis 4 relabels the protocol field for EPEC; without nProt the field is left blank.
    std::string rotuloProt =
        m_n.tpEmis == 4 ? "PROTOCOLO DE AUTORIZAÇÃO DO EPEC" : "PROTOCOLO DE AUTORIZAÇÃO DE USO";
    std::string prot = m_n.nProt.empty() ? std::string() : m_n.nProt + " - " + m_n.dhRecbto;
    // The nature field spans the emitter and DANFE boxes, so the protocol lands under the key
    // column.
    const double fracNat = (wEmit + wDanfe) / m_w;
    yy += linhaCampos(m_s, m_x, yy, m_w, m_c.linha,
                      {{"NATUREZA DA OPERAÇÃO", m_n.natOp, fracNat}, {rotuloProt, prot, 0, Align::Center}},
                      m_conteudo, d);
    yy += linhaCampos(m_s, m_x, yy, m_w, m_c.linha,
                      {{"INSCRIÇÃO ESTADUAL", m_n.emitIE, 1.0 / 3},
                       {"INSC. ESTADUAL DO SUBST. TRIBUT.", m_n.emitIEST, 1.0 / 3},
                       {"CNPJ / CPF", m_n.emitCnpjCpf, 0}},
                      m_conteudo, d);
    return yy - y;
}

double DanfeA4::destinatario(double y, bool d) {
    double yy = y + tituloBloco(m_s, m_x, y, m_w, "DESTINATÁRIO / REMETENTE", d);
    yy += linhaCampos(m_s, m_x, yy, m_w, m_c.linha,
                      {{"NOME / RAZÃO SOCIAL", m_n.destNome, 0.58},
                       {"CNPJ / CPF", m_n.destCnpjCpf, 0.25, Align::Center},
                       {"DATA DA EMISSÃO", m_n.dataEmissao, 0, Align::Center}},
                      m_conteudo, d);
    yy += linhaCampos(m_s, m_x, yy, m_w, m_c.linha,
                      {{"ENDEREÇO", m_n.destEndereco, 0.45},
                       {"BAIRRO / DISTRITO", m_n.destBairro, 0.25},
                       {"CEP", m_n.destCEP, 0.13, Align::Center},
                       {"DATA DA SAÍDA/ENTRADA", m_n.dataSaida, 0, Align::Center}},
                      m_conteudo, d);
    yy += linhaCampos(m_s, m_x, yy, m_w, m_c.linha,
                      {{"MUNICÍPIO", m_n.destMun, 0.36},
                       {"FONE / FAX", m_n.destFone, 0.2, Align::Center},
                       {"UF", m_n.destUF, 0.05, Align::Center},
                       {"INSCRIÇÃO ESTADUAL", m_n.destIE, 0.22, Align::Center},
                       {"HORA DA SAÍDA/ENTRADA", m_n.horaSaida, 0, Align::Center}},
                      m_conteudo, d);
    return yy - y;
}

double DanfeA4::fatura(double y, bool d) {
    // Height 0 when the configuration hides the block or the note has no invoice; the summary row
    // appears only with a number or an original value.
    if (!m_c.exibeFatura || !m_n.temFatura) return 0;
    double yy = y + tituloBloco(m_s, m_x, y, m_w, "FATURA / DUPLICATAS", d);
    if (!m_n.nFat.empty() || !m_n.vOrig.empty()) {
        yy += linhaCampos(m_s, m_x, yy, m_w, m_c.linha,
                          {{"FATURA", m_n.nFat, 0.25},
                           {"VALOR ORIGINAL", m_n.vOrig, 0.25, Align::Right},
                           {"VALOR DO DESCONTO", m_n.vDescFat, 0.25, Align::Right},
                           {"VALOR LÍQUIDO", m_n.vLiq, 0, Align::Right}},
                          m_conteudo, d);
    }
    // The instalments side by side, as many to a row as fit, each with number, due date and value.
    const pdf::Font f8 = fonte(8), f6 = fonte(6);
    // e.g. 14 instalments in portrait make rows of 6, 6 and 2, adding 3 × hDup; the measuring pass
    // adds the same heights without drawing.
    const int porLinha = m_paisagem ? 8 : 6;
    const double wDup = m_w / porLinha;
    const double hDup = m_s.lineHeight(f6) + 3 * m_s.lineHeight(f8) + kPad;
    for (std::size_t i = 0; i < m_n.duplicatas.size(); i += static_cast<std::size_t>(porLinha)) {
        if (d) {
            for (std::size_t j = i; j < std::min(m_n.duplicatas.size(), i + porLinha); ++j) {
                const auto& dp = m_n.duplicatas[j];
                const double x = m_x + static_cast<double>(j - i) * wDup;
                m_s.rect(x, yy, wDup, hDup);
                m_s.text(x + kPad, yy + kPad / 2, wDup - 2 * kPad, 0, "DUPLICATA", f6);
                m_s.text(x + kPad, yy + kPad / 2 + m_s.lineHeight(f6), wDup - 2 * kPad, 0,
                         "Núm.: " + dp.nDup + "\nVenc.: " + dp.dVenc + "\nValor: R$ " + dp.vDup, f8);
            }
        }
        yy += hDup;
    }
    return yy - y;
}

double DanfeA4::imposto(double y, bool d) {
    double yy = y + tituloBloco(m_s, m_x, y, m_w, "CÁLCULO DO IMPOSTO", d);
    std::vector<Campo> l1 = {{"BASE DE CÁLCULO DO ICMS", m_n.vBC, 0, Align::Right},
                             {"VALOR DO ICMS", m_n.vICMS, 0, Align::Right},
                             {"BASE DE CÁLC. ICMS S.T.", m_n.vBCST, 0, Align::Right},
                             {"VALOR DO ICMS SUBST.", m_n.vST, 0, Align::Right}};
    // The approximate-taxes field appears only when the note carries it, so the first row has five
    // or six fields.
    if (!m_n.vTotTrib.empty()) l1.push_back({"V. APROX. DOS TRIBUTOS", m_n.vTotTrib, 0, Align::Right});
    l1.push_back({"VALOR TOTAL DOS PRODUTOS", m_n.vProd, 0, Align::Right});
    yy += linhaCampos(m_s, m_x, yy, m_w, m_c.linha, l1, m_conteudo, d);
    yy += linhaCampos(m_s, m_x, yy, m_w, m_c.linha,
                      {{"VALOR DO FRETE", m_n.vFrete, 0, Align::Right},
                       {"VALOR DO SEGURO", m_n.vSeg, 0, Align::Right},
                       {"DESCONTO", m_n.vDesc, 0, Align::Right},
                       {"OUTRAS DESPESAS ACESSÓRIAS", m_n.vOutro, 0, Align::Right},
                       {"VALOR TOTAL DO IPI", m_n.vIPI, 0, Align::Right},
                       {"VALOR TOTAL DA NOTA", m_n.vNF, 0, Align::Right, true}},
                      m_conteudo, d);
    return yy - y;
}

double DanfeA4::transporte(double y, bool d) {
    double yy = y + tituloBloco(m_s, m_x, y, m_w, "TRANSPORTADOR / VOLUMES TRANSPORTADOS", d);
    yy += linhaCampos(m_s, m_x, yy, m_w, m_c.linha,
                      {{"NOME / RAZÃO SOCIAL", m_n.transpNome, 0.3},
                       {"FRETE POR CONTA", m_n.modFrete, 0.18},
                       {"CÓDIGO ANTT", m_n.RNTC, 0.1, Align::Center},
                       {"PLACA DO VEÍCULO", m_n.placa, 0.11, Align::Center},
                       {"UF", m_n.placaUF, 0.05, Align::Center},
                       {"CNPJ / CPF", m_n.transpCnpjCpf, 0, Align::Center}},
                      m_conteudo, d);
    yy += linhaCampos(m_s, m_x, yy, m_w, m_c.linha,
                      {{"ENDEREÇO", m_n.transpEndereco, 0.45},
                       {"MUNICÍPIO", m_n.transpMun, 0.29},
                       {"UF", m_n.transpUF, 0.05, Align::Center},
                       {"INSCRIÇÃO ESTADUAL", m_n.transpIE, 0, Align::Center}},
                      m_conteudo, d);
    yy += linhaCampos(m_s, m_x, yy, m_w, m_c.linha,
                      {{"QUANTIDADE", m_n.qVol, 0, Align::Right},
                       {"ESPÉCIE", m_n.esp},
                       {"MARCA", m_n.marca},
                       {"NUMERAÇÃO", m_n.nVol},
                       {"PESO BRUTO", m_n.pesoB, 0, Align::Right},
                       {"PESO LÍQUIDO", m_n.pesoL, 0, Align::Right}},
                      m_conteudo, d);
    return yy - y;
}

double DanfeA4::cabecalhoItens(double y, bool continuacao, bool d) {
    double yy = y + tituloBloco(m_s, m_x, y, m_w,
                                continuacao ? "DADOS DOS PRODUTOS / SERVIÇOS (CONTINUAÇÃO)"
                                            : "DADOS DOS PRODUTOS / SERVIÇOS",
                                d);
    const pdf::Font f5 = fonte(5);
    double h = 0;
    // Labels wrap at size 5 within their column less 0.4 mm on each side; the row takes the
    // tallest label plus padding.
    for (std::size_t i = 0; i < kNumColunas; ++i)
        h = std::max(h, m_s.textHeight(kColunas[i].rotulo, f5, m_larguraColuna[i] - 2 * 0.4));
    h += 2 * kPad;
    if (d) {
        m_s.fillRect(m_x, yy, m_w, h, 0.9);
        m_s.rect(m_x, yy, m_w, h);
        double x = m_x;
        for (std::size_t i = 0; i < kNumColunas; ++i) {
            m_s.text(x + 0.4, yy, m_larguraColuna[i] - 0.8, h, kColunas[i].rotulo, f5, Align::Center,
                     VAlign::Middle);
            x += m_larguraColuna[i];
        }
    }
    return yy + h - y;
}

std::vector<std::string> DanfeA4::celulasItem(const ItemDanfe& it) const {
    // Order matches kColunas, so index c picks the label, width and alignment of column c.
    return {it.cProd,
            it.xProd,
            it.NCM,
            it.CST,
            it.CFOP,
            duasLinhas(it.uCom, it.uTrib),
            duasLinhas(it.qCom, it.qTrib),
            duasLinhas(it.vUnCom, it.vUnTrib),
            it.vDesc,
            it.vProd,
            it.vBC,
            it.vICMS,
            it.vIPI,
            it.pICMS,
            it.pIPI};
}

std::string DanfeA4::textoCelula(std::size_t coluna, const std::string& texto) const {
    // Only right-aligned columns, the numeric ones, are rebroken; text columns wrap normally.
    if (kColunas[coluna].alinhamento != Align::Right) return texto;
    return quebrarNumero(m_s, texto, m_fItem, m_larguraColuna[coluna] - 0.8);
}

// Measures exactly as item() draws: same texts, widths and font, the 0.3 gap and 0.5 above and
// below. Pagination and drawing therefore agree. infAdProd spans every column after the code.
double DanfeA4::alturaItem(std::size_t i) {
    const ItemDanfe& it = m_n.itens[i];
    const auto celulas = celulasItem(it);
    double h = 0;
    for (std::size_t c = 0; c < kNumColunas; ++c)
        h = std::max(h, m_s.textHeight(textoCelula(c, celulas[c]), m_fItem, m_larguraColuna[c] - 0.8));
    if (!it.infAdProd.empty())
        h += m_s.textHeight(it.infAdProd, m_fItem, m_w - m_larguraColuna[0] - 0.8) + 0.3;
    return h + 2 * 0.5;
}

double DanfeA4::item(std::size_t i, double y) {
    const ItemDanfe& it = m_n.itens[i];
    const auto celulas = celulasItem(it);
    double x = m_x, hLinha = 0;
    for (std::size_t c = 0; c < kNumColunas; ++c) {
        hLinha = std::max(hLinha, m_s.text(x + 0.4, y + 0.5, m_larguraColuna[c] - 0.8, 0,
                                           textoCelula(c, celulas[c]), m_fItem, kColunas[c].alinhamento));
        x += m_larguraColuna[c];
    }
    // The item's additional information right under it, across the columns after the code.
    if (!it.infAdProd.empty())
        m_s.text(m_x + m_larguraColuna[0] + 0.4, y + 0.5 + hLinha + 0.3, m_w - m_larguraColuna[0] - 0.8, 0,
                 it.infAdProd, m_fItem);
    // Advances by the planned height rather than the height just drawn, keeping rows where paginar
    // put them.
    const double h = m_alturas[i];
    m_s.line(m_x, y + h, m_x + m_w, y + h, 0.05);
    return h;
}

// Outer frame plus a separator after each column but the last, whose right side is the frame;
// drawn to y1 so the columns run on below the last item.
void DanfeA4::linhasColunas(double y0, double y1) {
    m_s.rect(m_x, y0, m_w, y1 - y0);
    double x = m_x;
    for (std::size_t c = 0; c + 1 < kNumColunas; ++c) {
        x += m_larguraColuna[c];
        m_s.line(x, y0, x, y1, 0.1);
    }
}

double DanfeA4::issqn(double y, bool d) {
    if (!m_n.temISSQN) return 0;
    double yy = y + tituloBloco(m_s, m_x, y, m_w, "CÁLCULO DO ISSQN", d);
    yy += linhaCampos(m_s, m_x, yy, m_w, m_c.linha,
                      {{"INSCRIÇÃO MUNICIPAL", m_n.emitIM},
                       {"VALOR TOTAL DOS SERVIÇOS", m_n.vServ, 0, Align::Right},
                       {"BASE DE CÁLCULO DO ISSQN", m_n.vBCISS, 0, Align::Right},
                       {"VALOR DO ISSQN", m_n.vISS, 0, Align::Right}},
                      m_conteudo, d);
    return yy - y;
}

// Whole lines that fit below the label line and padding, 0 when not even one fits; e.g. with lh
// 2.5 and a 2.1 label line, 30.7 leaves 28.0, so 11 lines.
std::size_t DanfeA4::capacidadeLinhas(double altura) const {
    const double lh = alturaLinhaInfCpl();
    const double util = altura - m_s.lineHeight(fonte(6)) - kPad;
    return util < lh ? 0 : static_cast<std::size_t>(std::floor(util / lh));
}

// linhas is how many wrapped lines to print, 0 while measuring; the box height is fixed whatever
// the text.
double DanfeA4::dadosAdicionais(double y, std::size_t linhas, bool d) {
    const double yy = y + tituloBloco(m_s, m_x, y, m_w, "DADOS ADICIONAIS", d);
    const double h = m_alturaDadosAdicionais;
    if (d) {
        const pdf::Font f6 = fonte(6);
        m_s.rect(m_x, yy, m_larguraInfCpl, h);
        m_s.text(m_x + kPad, yy + kPad / 2, m_larguraInfCpl, 0, "INFORMAÇÕES COMPLEMENTARES", f6);
        const double lh = alturaLinhaInfCpl();
        double yl = yy + kPad / 2 + m_s.lineHeight(f6);
        for (std::size_t i = 0; i < linhas && i < m_infCpl.size(); ++i, yl += lh)
            m_s.text(m_x + kPad, yl, m_larguraInfCpl - 2 * kPad, 0, m_infCpl[i], m_fInfCpl);
        // With lines left over, a bold notice sits at the bottom right, on the row paginar keeps
        // free for it.
        if (linhas < m_infCpl.size())
            m_s.text(m_x + kPad, yy + h - m_s.lineHeight(f6) - 0.3, m_larguraInfCpl - 2 * kPad, 0,
                     "(CONTINUA NA PRÓXIMA FOLHA)", fonte(6, true), Align::Right);
        // Left blank: the manual reserves it for the tax authorities.
        m_s.rect(m_x + m_larguraInfCpl, yy, m_w - m_larguraInfCpl, h);
        m_s.text(m_x + m_larguraInfCpl + kPad, yy + kPad / 2, m_w - m_larguraInfCpl, 0, "RESERVADO AO FISCO",
                 f6);
    }
    return yy + h - y;
}

// Full-width box whose height grows with fim − ini. The lines keep the narrower width they were
// wrapped to.
double DanfeA4::continuacaoInfCpl(double y, std::size_t ini, std::size_t fim, bool d) {
    const double yy = y + tituloBloco(m_s, m_x, y, m_w, "DADOS ADICIONAIS (CONTINUAÇÃO)", d);
    const pdf::Font f6 = fonte(6);
    const double lh = alturaLinhaInfCpl();
    const double h = m_s.lineHeight(f6) + kPad + static_cast<double>(fim - ini) * lh;
    if (d) {
        m_s.rect(m_x, yy, m_w, h);
        m_s.text(m_x + kPad, yy + kPad / 2, m_w, 0, "INFORMAÇÕES COMPLEMENTARES", f6);
        double yl = yy + kPad / 2 + m_s.lineHeight(f6);
        for (std::size_t i = ini; i < fim; ++i, yl += lh)
            m_s.text(m_x + kPad, yl, m_larguraInfCpl - 2 * kPad, 0, m_infCpl[i], m_fInfCpl);
    }
    return yy + h - y;
}

// Plans the sheets from heights measured in desenhar. Items fill sheet 1 up to area1 and later
// sheets up to areaK. Complementary lines that did not fit the first box go into the space left on
// the last item sheet, then onto sheets of their own.
std::vector<Pagina> DanfeA4::paginar() {
    std::vector<Pagina> paginas(1);
    const std::size_t n = m_n.itens.size();
    // First sheet: the products box between the carrier block and the additional information.
    std::size_t i = 0;
    double usado = 0;
    const double area1 = m_semItens1 ? 0 : m_yRodape1 - m_yItens1;
    // An item is taken while the running total stays within area1; with area1 at 0 none is.
    while (i < n && usado + m_alturas[i] <= area1)
        usado += m_alturas[i++];
    paginas[0].itemFim = i;
    const std::size_t linhas = m_infCpl.size();
    std::size_t cabe1 = capacidadeLinhas(m_alturaDadosAdicionais);
    // The last line of the box then says that the text goes on.
    if (linhas > cabe1 && cabe1 > 0) --cabe1;
    std::size_t linha = std::min(linhas, cabe1);
    paginas[0].linhaIni = paginas[0].linhaFim = linha;
    // Further sheets: the header again, then items to the bottom margin.
    const double areaK = m_fundo - m_yItensK;
    double sobra = 0;
    while (i < n) {
        Pagina p;
        p.itemIni = i;
        usado = 0;
        // At least one item a sheet, so that even an item taller than a sheet cannot stop the count.
        do
            usado += m_alturas[i++];
        while (i < n && usado + m_alturas[i] <= areaK);
        p.itemFim = i;
        p.linhaIni = p.linhaFim = linha;
        paginas.push_back(p);
        // Overwritten on each sheet, so only the last item sheet's leftover is used below.
        sobra = areaK - usado;
    }
    if (linha < linhas) {
        const double lh = alturaLinhaInfCpl();
        // What a continuation block needs besides its lines: title, label line, padding and 1 mm.
        const double extra = tituloBloco(m_s, m_x, 0, m_w, "DADOS ADICIONAIS (CONTINUAÇÃO)", false) +
                             m_s.lineHeight(fonte(6)) + kPad + 1;
        // Only a later item sheet can take lines, since sheet 1 has its fixed box, and only when
        // at least one whole line fits beyond the overhead.
        if (paginas.size() > 1 && sobra > extra + lh) {
            const auto cabem = static_cast<std::size_t>(std::floor((sobra - extra) / lh));
            paginas.back().linhaFim = linha = std::min(linhas, linha + cabem);
        }
        // Lines per text-only sheet, measured below the header, at least 1 so the loop always
        // ends.
        const auto porFolha = std::max<std::size_t>(
            1, static_cast<std::size_t>(std::floor((m_fundo - m_yCorpoK - extra) / lh)));
        while (linha < linhas) {
            Pagina p;
            // An empty item range at n marks a sheet carrying only the continuation block.
            p.itemIni = p.itemFim = n;
            p.linhaIni = linha;
            p.linhaFim = linha = std::min(linhas, linha + porFolha);
            paginas.push_back(p);
        }
    }
    return paginas;
}

void DanfeA4::desenhar() {
    // Order matters: item heights and the wrapped text come first, then the measuring pass that
    // fixes positions, then paginar, then drawing, because every header shows the total sheet
    // count.
    for (std::size_t i = 0; i < m_n.itens.size(); ++i)
        m_alturas.push_back(alturaItem(i));
    // The marks also in words, where the manual allows them: a diagonal watermark is not read by
    // every reader (text extractors skip it).
    std::string infCpl;
    // Notices come one per line ahead of the note's own infCpl, and the whole is wrapped once to
    // the box width.
    if (m_n.homologacao()) infCpl = "DOCUMENTO EMITIDO EM AMBIENTE DE HOMOLOGAÇÃO - SEM VALOR FISCAL";
    if (m_n.cancelada())
        infCpl += (infCpl.empty() ? "" : "\n") + std::string("NF-e CANCELADA (situação ") +
                  std::to_string(m_n.cStat) + ")";
    if (!m_n.infAdFisco.empty()) infCpl += (infCpl.empty() ? "" : "\n") + m_n.infAdFisco;
    if (!m_n.dhCont.empty() || !m_n.xJust.empty())
        infCpl += (infCpl.empty() ? "" : "\n") + std::string("Entrada em contingência: ") + m_n.dhCont +
                  " - " + m_n.xJust;
    if (!m_n.infCpl.empty()) infCpl += (infCpl.empty() ? "" : "\n") + m_n.infCpl;
    m_infCpl = m_s.wrap(infCpl, m_fInfCpl, m_larguraInfCpl - 2 * kPad);

    // Where things fall, measured before anything is drawn: the sheet count is on every sheet.
    double y = m_topo + canhoto(m_topo, false);
    y += cabecalho(y, 1, 1, false);
    y += destinatario(y, false);
    y += fatura(y, false);
    y += imposto(y, false);
    y += transporte(y, false);
    m_yItens1 = y + cabecalhoItens(y, false, false);
    // Measured at y 0 only for its height: ISSQN when present plus the fixed additional-data
    // block.
    const double hRodape = issqn(0, false) + dadosAdicionais(0, 0, false);
    // The products box ends 0.8 mm above the footer, which rests on the bottom margin.
    m_yRodape1 = m_fundo - hRodape - 0.8;
    // When the blocks of the first sheet leave no room for even one item (landscape, wide margins,
    // many instalments), its products box is left out and the items start on the second sheet.
    const double menorItem = m_alturas.empty() ? 0 : *std::min_element(m_alturas.begin(), m_alturas.end());
    m_semItens1 = m_yRodape1 - m_yItens1 < menorItem;
    // Without a products box, the footer moves up to just under the carrier block.
    if (m_semItens1) m_yRodape1 = y;
    // Later sheets have no stub, so their body starts right under a header at the top margin.
    m_yCorpoK = m_topo + cabecalho(m_topo, 1, 1, false);
    m_yItensK = m_yCorpoK + cabecalhoItens(m_yCorpoK, true, false);

    const std::vector<Pagina> paginas = paginar();
    const int folhas = static_cast<int>(paginas.size());
    for (int f = 0; f < folhas; ++f) {
        const Pagina& p = paginas[static_cast<std::size_t>(f)];
        if (f > 0) m_s.newPage();
        y = m_topo;
        if (f == 0) y += canhoto(y, true);
        y += cabecalho(y, f + 1, folhas, true);
        if (f == 0) {
            y += destinatario(y, true);
            y += fatura(y, true);
            y += imposto(y, true);
            y += transporte(y, true);
        }
        // Sheet 1 draws its products box even when it holds no item, unless the box was dropped;
        // later sheets draw it only with items.
        const bool temItens = p.itemFim > p.itemIni || (f == 0 && !m_semItens1);
        if (temItens) {
            // Measured only, to know where the column frame starts: under the title, over the
            // column labels.
            const double yTabela = y + tituloBloco(m_s, m_x, y, m_w, "DADOS DOS PRODUTOS / SERVIÇOS", false);
            y += cabecalhoItens(y, f > 0, true);
            for (std::size_t i = p.itemIni; i < p.itemFim; ++i)
                y += item(i, y);
            const bool continua = p.linhaFim > p.linhaIni;
            // Sheet 1 ends at the footer. Later sheets end at the bottom margin, or just after the
            // last item when continuation text follows on the same sheet.
            const double fimTabela = f == 0 ? m_yRodape1 : (continua ? y : m_fundo);
            linhasColunas(yTabela, fimTabela);
            y = fimTabela + 0.8;
        }
        if (f == 0) {
            double yr = m_yRodape1 + 0.8;
            yr += issqn(yr, true);
            // On sheet 1, p.linhaFim is the count of lines for the fixed box.
            dadosAdicionais(yr, p.linhaFim, true);
        } else if (p.linhaFim > p.linhaIni) {
            continuacaoInfCpl(y, p.linhaIni, p.linhaFim, true);
        }
        // Marks go on every sheet, after the content.
        marcasDagua(m_s, m_x, m_topo, m_w, m_fundo - m_topo, m_n.homologacao(), m_n.cancelada());
    }
}

} // namespace

pdf::Surface desenharDanfeA4(const NotaDanfe& nota, const Config& cfg, bool paisagem, const AbrirPdf& abrir) {
    // Sheet sizes in millimetres, 297 × 210 landscape and 210 × 297 portrait; the layout object
    // only holds a reference to s, which is returned once drawn.
    pdf::Surface s = paisagem ? abrir(297, 210) : abrir(210, 297);
    DanfeA4(nota, cfg, paisagem, s).desenhar();
    return s;
}

} // namespace kestrova::nfe::danfe
