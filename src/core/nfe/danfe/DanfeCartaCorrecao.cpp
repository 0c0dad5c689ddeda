// The printed form of a correction letter (event 110110): there is no official layout, so it shows what
// the letter is and where it applies (emitter, the note's key as barcode and text with its model,
// series and number, the event's identification and registration), the conditions of use exactly as the
// event carries them, and the corrections; a footer says it has no fiscal value.
#include <algorithm>

#include "nfe/danfe/DanfeDesenho.h"

namespace kestrova::nfe::danfe {

namespace {
using pdf::Align;
using pdf::VAlign;
constexpr double kPad = 0.6;

std::string ambiente(int tpAmb) {
    return tpAmb == 1 ? "1 - Produção" : tpAmb == 2 ? "2 - Homologação" : std::to_string(tpAmb);
}
} // namespace

pdf::Surface desenharCartaCorrecao(const EventoDanfe& ev, const Config& c, const AbrirPdf& abrir) {
    pdf::Surface s = abrir(210, 297);
    const double x = c.margemEsq, w = 210 - c.margemEsq - c.margemDir;
    const double topo = c.margemSup, fundo = 297 - c.margemInf;
    const pdf::Font conteudo = fonte(c.fonteConteudo);
    double y = topo;

    // Emitter on the left, the title on the right.
    const double wEmit = w * 0.55, h = 30;
    s.rect(x, y, wEmit, h);
    s.text(x + kPad, y + kPad / 2, wEmit, 0, "EMITENTE", fonte(6));
    std::string emit = ev.emitNome.empty() ? std::string() : ev.emitNome;
    std::string detalhe;
    for (const auto& l : ev.emitEndereco)
        detalhe += (detalhe.empty() ? "" : "\n") + l;
    const std::string doc = ev.emitCnpjCpf.empty() ? ev.autorCnpjCpf : ev.emitCnpjCpf;
    detalhe += (detalhe.empty() ? "" : "\n") + std::string("CNPJ/CPF: ") + doc;
    if (!ev.emitIE.empty()) detalhe += "   IE: " + ev.emitIE;
    double ye = y + 4;
    ye += s.text(x + kPad, ye, wEmit - 2 * kPad, 0, emit, fonte(12, true), Align::Center);
    s.text(x + kPad, ye + 0.5, wEmit - 2 * kPad, 0, detalhe, fonte(c.fonteEndereco, true), Align::Center);
    s.rect(x + wEmit, y, w - wEmit, h);
    s.text(
        x + wEmit + kPad, y, w - wEmit - 2 * kPad, h,
        std::string(
            "CARTA DE CORREÇÃO ELETRÔNICA\nRepresentação Gráfica de CC-e\n(Carta de Correção Eletrônica)") +
            (ev.tpAmb == 2 ? "\nHOMOLOGAÇÃO - SEM VALOR FISCAL" : ""),
        fonte(12, true), Align::Center, VAlign::Middle);
    y += h;

    // The note corrected: key as barcode and in groups, model, series and number read from it.
    const double hBarras = 14;
    s.rect(x, y, w, hBarras);
    s.code128(x + w * 0.2, y + 1.5, w * 0.6, hBarras - 3, ev.chave);
    y += hBarras;
    y += linhaCampos(s, x, y, w, c.linha,
                     {{"CHAVE DE ACESSO DA NF-e", formatarChave(ev.chave), 0.64, Align::Center, true},
                      {"MODELO", ev.mod, 0.08, Align::Center},
                      {"SÉRIE", ev.serie, 0.08, Align::Center},
                      {"NÚMERO", ev.nNF, 0, Align::Center}},
                     conteudo);
    y += tituloBloco(s, x, y + 1, w, "EVENTO") + 1;
    y += linhaCampos(
        s, x, y, w, c.linha,
        {{"TIPO DO EVENTO",
          "110110 - " + (ev.descEvento.empty() ? std::string("Carta de Correção") : ev.descEvento), 0.4},
         {"SEQUÊNCIA", ev.nSeqEvento, 0.12, Align::Center},
         {"ÓRGÃO", ev.orgao, 0.1, Align::Center},
         {"AMBIENTE", ambiente(ev.tpAmb), 0, Align::Center}},
        conteudo);
    y += linhaCampos(s, x, y, w, c.linha,
                     {{"ID DO EVENTO", ev.id, 0.7}, {"DATA E HORA DO EVENTO", ev.dhEvento, 0, Align::Center}},
                     conteudo);
    y += linhaCampos(s, x, y, w, c.linha,
                     {{"SITUAÇÃO", ev.cStat.empty() ? std::string() : ev.cStat + " - " + ev.xMotivo, 0.5},
                      {"PROTOCOLO", ev.nProt, 0.22, Align::Center},
                      {"DATA E HORA DO REGISTRO", ev.dhRegEvento, 0, Align::Center}},
                     conteudo);
    y += linhaCampos(s, x, y, w, c.linha,
                     {{"CNPJ/CPF DO AUTOR", ev.autorCnpjCpf, 0.25, Align::Center},
                      {"DESTINATÁRIO", ev.destNome, 0.5},
                      {"CNPJ/CPF DO DESTINATÁRIO", ev.destCnpjCpf, 0, Align::Center}},
                     conteudo);

    // Free texts: a box as high as the text, on as many sheets as it takes.
    const auto bloco = [&](const std::string& titulo, const std::string& texto, const pdf::Font& f) {
        y += tituloBloco(s, x, y + 1, w, titulo) + 1;
        for (const std::string& linha : s.wrap(texto, f, w - 2 * kPad)) {
            const double lh = s.lineHeight(f);
            if (y + lh > fundo) {
                marcasDagua(s, x, topo, w, fundo - topo, ev.tpAmb == 2, false);
                s.newPage();
                y = topo;
            }
            s.text(x + kPad, y + kPad / 2, w - 2 * kPad, 0, linha, f);
            y += lh;
        }
        y += kPad;
        s.line(x, y, x + w, y, 0.2);
    };
    const std::string condUso =
        ev.xCondUso.empty() ? "Condições de uso não disponíveis no arquivo do evento" : ev.xCondUso;
    bloco("CONDIÇÕES DE USO", condUso, fonte(8));
    const std::string correcao =
        ev.temCorrecao ? ev.xCorrecao : std::string("Texto da correção não disponível no arquivo do evento");
    bloco("CORREÇÕES A SEREM CONSIDERADAS", correcao, fonte(10, !ev.temCorrecao));

    const std::string rodape =
        "Este documento é uma representação gráfica da CC-e e foi impresso apenas para sua "
        "informação; não possui validade fiscal. A CC-e deve ser recebida e mantida em arquivo "
        "eletrônico XML e pode ser consultada nos portais das SEFAZ.";
    const pdf::Font fRodape = fonte(7);
    const double hRodape = s.textHeight(rodape, fRodape, w);
    if (y + 3 + hRodape > fundo) {
        marcasDagua(s, x, topo, w, fundo - topo, ev.tpAmb == 2, false);
        s.newPage();
        y = topo;
    }
    s.text(x, std::max(y + 3, fundo - hRodape), w, 0, rodape, fRodape, Align::Center);
    marcasDagua(s, x, topo, w, fundo - topo, ev.tpAmb == 2, false);
    return s;
}

} // namespace kestrova::nfe::danfe
