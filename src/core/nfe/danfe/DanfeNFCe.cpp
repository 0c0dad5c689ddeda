// The NFC-e DANFE (the consumer receipt of the NFC-e DANFE manual): an 80 mm roll with the divisions
// I to IX in order: emitter, items, totals and payments, the consultation by key, the consumer, the
// note's number and protocol, the QR code, the fiscal messages and the taxpayer's text. A long receipt
// goes on over more pages of the roll; no line, and never the QR code, is split between two pages.
#include <algorithm>
#include <functional>
#include <vector>

#include "nfe/danfe/DanfeDesenho.h"

namespace kestrova::nfe::danfe {

namespace {

using pdf::Align;

constexpr double kLargura = 80;
constexpr double kMargem = 3;         // the roll's side margin (2 mm or more)
constexpr double kAlturaMaxima = 500; // a page of the roll; a longer receipt continues on the next
constexpr double kAlturaMinima = 60;
// 22 mm of symbol at least plus the quiet zone (manual 3.4): the surface draws 4 modules of quiet zone
// inside the square, so 32 mm leaves more than 25 mm of symbol for any QR text of the layout.
constexpr double kQrCode = 32;

class ReciboNFCe {
public:
    ReciboNFCe(const NotaDanfe& n, const Config& c) : m_n(n), m_c(c) {}

    /// Lays the receipt out; with a surface, draws it. Returns the height of each page.
    std::vector<double> desenhar(pdf::Surface& s, bool d, const std::vector<double>& paginas = {}) {
        m_s = &s;
        m_d = d;
        m_paginas = paginas;
        m_alturas.clear();
        m_y = kMargem;
        const pdf::Font normal = fonte(7), negrito = fonte(7, true);
        const bool contingencia = m_n.tpEmis == 9 && !m_n.autorizada();

        // I: the emitter and the document's name.
        texto(m_n.emitNome, fonte(9, true), Align::Center);
        texto((m_n.emitCnpjCpf.size() == 14 ? "CPF: " : "CNPJ: ") + m_n.emitCnpjCpf +
                  (m_n.emitIE.empty() ? "" : "   IE: " + m_n.emitIE),
              normal, Align::Center);
        for (const auto& l : m_n.emitEndereco)
            texto(l, normal, Align::Center);
        texto("DANFE NFC-e - Documento Auxiliar da Nota Fiscal de Consumidor Eletrônica", negrito,
              Align::Center);
        if (contingencia) avisoContingencia();
        separador();

        // II: the items.
        duasColunas("Código  Descrição", "", negrito);
        duasColunas("Qtde  Un  x  Valor unit.", "Valor total", negrito);
        const pdf::Font fItem = fonte(std::max(7.0, m_c.fonteItens));
        for (const auto& it : m_n.itens) {
            const double h = altura(it.cProd + "  " + it.xProd, fItem) + m_s->lineHeight(fItem) + 0.6;
            bloco(h, [&] {
                texto(it.cProd + "  " + it.xProd, fItem);
                duasColunas("    " + it.qCom + " " + it.uCom + " x " + it.vUnCom, it.vProd, fItem);
                m_y += 0.6;
            });
        }
        separador();

        // III: totals and payments.
        duasColunas("Qtde. total de itens", std::to_string(m_n.itens.size()), normal);
        duasColunas("Valor total R$", m_n.vProd, normal);
        const bool desconto = !m_n.vDesc.empty() && m_n.vDesc != "0,00";
        if (desconto) duasColunas("Desconto R$", m_n.vDesc, normal);
        if (!m_n.acrescimos.empty()) duasColunas("Acréscimos R$", m_n.acrescimos, normal);
        if (desconto || !m_n.acrescimos.empty()) duasColunas("Valor a Pagar R$", m_n.vNF, fonte(8, true));
        if (!m_n.pagamentos.empty()) {
            duasColunas("FORMA PAGAMENTO", "VALOR PAGO R$", negrito);
            for (const auto& p : m_n.pagamentos)
                duasColunas(p.forma, p.valor, normal);
        }
        if (!m_n.vTroco.empty()) duasColunas("Troco R$", m_n.vTroco, normal);
        separador();

        // IV: the consultation by key.
        texto("Consulte pela Chave de Acesso em", negrito, Align::Center);
        texto(m_n.urlChave, normal, Align::Center);
        texto(formatarChave(m_n.chave), fonte(7.5, true), Align::Center);
        separador();

        // VI and VII: the consumer, the note and its protocol.
        if (m_n.destTipo.empty())
            texto("CONSUMIDOR NÃO IDENTIFICADO", negrito, Align::Center);
        else {
            texto("CONSUMIDOR " + m_n.destTipo + ": " + m_n.destCnpjCpf, negrito, Align::Center);
            if (!m_n.destNome.empty()) texto(m_n.destNome, normal, Align::Center);
            const std::string endereco =
                m_n.destEndereco + (m_n.destMun.empty() ? "" : " - " + m_n.destMun + "/" + m_n.destUF);
            if (!m_n.destEndereco.empty()) texto(endereco, normal, Align::Center);
        }
        texto("NFC-e nº " + m_n.nNF + "   Série " + m_n.serie + "   " + m_n.dataHoraEmissao, negrito,
              Align::Center);
        if (m_n.autorizada()) {
            texto("Protocolo de autorização: " + m_n.nProt, normal, Align::Center);
            texto("Data de autorização: " + m_n.dhRecbto, normal, Align::Center);
        }
        if (contingencia) avisoContingencia();

        // V: the QR code, centred.
        if (!m_n.qrCode.empty())
            bloco(kQrCode + 1, [&] {
                if (m_d) m_s->qrCode((kLargura - kQrCode) / 2, m_y, kQrCode, m_n.qrCode);
                m_y += kQrCode + 1;
            });

        // VIII: the fiscal messages.
        if (m_n.homologacao())
            texto("EMITIDA EM AMBIENTE DE HOMOLOGAÇÃO – SEM VALOR FISCAL", fonte(8, true), Align::Center);
        if (!m_n.infAdFisco.empty()) texto(m_n.infAdFisco, normal, Align::Center);

        // IX: the taxpayer's text.
        const pdf::Font fInf = fonte(std::max(7.0, m_c.fonteInfCpl));
        if (!m_n.vTotTrib.empty() && m_n.vTotTrib != "0,00")
            texto("Tributos Totais Incidentes (Lei Federal 12.741/2012) R$ " + m_n.vTotTrib, fInf,
                  Align::Center);
        if (!m_n.infCpl.empty()) texto(m_n.infCpl, fInf);
        m_alturas.push_back(std::max(kAlturaMinima, m_y + kMargem));
        return m_alturas;
    }

private:
    double larguraUtil() const { return kLargura - 2 * kMargem; }
    double altura(const std::string& t, const pdf::Font& f) const {
        return m_s->textHeight(t, f, larguraUtil());
    }

    /// Runs `conteudo` (which takes `h` mm) on this page, or on the next one when it does not fit.
    void bloco(double h, const std::function<void()>& conteudo) {
        if (m_y + h > kAlturaMaxima - kMargem && m_y > kMargem) {
            m_alturas.push_back(m_y + kMargem);
            if (m_d) {
                const std::size_t i = m_alturas.size();
                m_s->newPage(kLargura, i < m_paginas.size() ? m_paginas[i] : kAlturaMaxima);
            }
            m_y = kMargem;
        }
        conteudo();
    }

    void texto(const std::string& t, const pdf::Font& f, Align a = Align::Left) {
        // A text longer than a page (a huge infCpl) goes line by line, so it breaks between its lines.
        if (altura(t, f) > kAlturaMaxima / 2) {
            for (const auto& linha : m_s->wrap(t, f, larguraUtil()))
                texto(linha.empty() ? std::string(" ") : linha, f, a);
            return;
        }
        bloco(altura(t, f),
              [&] { m_y += m_d ? m_s->text(kMargem, m_y, larguraUtil(), 0, t, f, a) : altura(t, f); });
    }

    /// A label on the left and a value on the right of the same line; the label wraps before the value.
    void duasColunas(const std::string& rotulo, const std::string& valor, const pdf::Font& f) {
        const double wValor = valor.empty() ? 0 : m_s->textWidth(valor, f) + 2;
        const double wRotulo = larguraUtil() - wValor;
        const double h = std::max(m_s->textHeight(rotulo, f, wRotulo), m_s->lineHeight(f));
        bloco(h, [&] {
            if (m_d) {
                m_s->text(kMargem, m_y, wRotulo, 0, rotulo, f);
                if (!valor.empty()) m_s->text(kMargem + wRotulo, m_y, wValor, 0, valor, f, Align::Right);
            }
            m_y += h;
        });
    }

    void separador() {
        bloco(2, [&] {
            m_y += 1;
            if (m_d) m_s->line(kMargem, m_y, kLargura - kMargem, m_y, 0.2, true);
            m_y += 1;
        });
    }

    void avisoContingencia() {
        separador();
        texto("EMITIDA EM CONTINGÊNCIA", fonte(8, true), Align::Center);
        texto("Pendente de autorização", fonte(7), Align::Center);
        separador();
    }

    const NotaDanfe& m_n;
    const Config& m_c;
    pdf::Surface* m_s = nullptr;
    bool m_d = false;
    double m_y = 0;
    std::vector<double> m_paginas; // heights measured before drawing
    std::vector<double> m_alturas;
};

} // namespace

pdf::Surface desenharDanfeNFCe(const NotaDanfe& nota, const Config& cfg, const AbrirPdf& abrir) {
    ReciboNFCe recibo(nota, cfg);
    // Each page is as long as its content: measured first on a scratch surface, then drawn.
    pdf::Surface medida = pdf::Surface::toMemory(kLargura, kAlturaMaxima);
    const std::vector<double> paginas = recibo.desenhar(medida, false);
    pdf::Surface s = abrir(kLargura, paginas.front());
    recibo.desenhar(s, true, paginas);
    return s;
}

} // namespace kestrova::nfe::danfe
