// The simplified DANFE (DANFE manual 3.11): one 80 mm wide sheet, as long as the note needs, with the
// title, key, barcode and protocol, the emitter, type, series, number and date, the recipient, each item
// (description, unit, quantity, unit value, total) and the note's total. All text 7 pt or more.
#include <algorithm>

#include "nfe/danfe/DanfeDesenho.h"

namespace kestrova::nfe::danfe {

namespace {

using pdf::Align;

constexpr double kLargura = 80;
constexpr double kMargem = 3; // the roll's side margin (2 mm or more)

class Simplificado {
public:
    Simplificado(const NotaDanfe& n, const Config& c) : m_n(n), m_c(c) {}

    /// Draws from the top, or only measures; returns the height used.
    double corpo(pdf::Surface& s, bool d) {
        m_s = &s;
        m_d = d;
        m_y = kMargem;
        const double w = kLargura - 2 * kMargem;
        texto("DANFE SIMPLIFICADO", fonte(11, true), Align::Center);
        texto("Documento Auxiliar da Nota Fiscal Eletrônica", fonte(7), Align::Center);
        if (m_n.homologacao())
            texto("EMITIDA EM AMBIENTE DE HOMOLOGAÇÃO - SEM VALOR FISCAL", fonte(8, true), Align::Center);
        if (m_n.cancelada()) texto("NF-e CANCELADA", fonte(12, true), Align::Center);
        separador();
        texto(m_n.emitNome, fonte(9, true), Align::Center);
        texto("CNPJ/CPF: " + m_n.emitCnpjCpf + "   IE: " + m_n.emitIE + "   UF: " + m_n.emitUF, fonte(7),
              Align::Center);
        separador();
        texto(std::string(m_n.tpNF == 0 ? "0 - ENTRADA" : "1 - SAÍDA") + "   SÉRIE " + m_n.serie + "   Nº " +
                  m_n.nNF,
              fonte(9, true), Align::Center);
        texto("EMISSÃO: " + m_n.dataEmissao, fonte(8), Align::Center);
        separador();
        texto("CHAVE DE ACESSO", fonte(7, true), Align::Center);
        if (m_d) s.code128(kMargem, m_y, w, 11, m_n.chave);
        m_y += 12;
        texto(formatarChave(m_n.chave), fonte(8, true), Align::Center);
        texto("PROTOCOLO DE AUTORIZAÇÃO DE USO", fonte(7, true), Align::Center);
        texto(m_n.nProt.empty() ? std::string("-") : m_n.nProt + " - " + m_n.dhRecbto, fonte(8),
              Align::Center);
        separador();
        texto("DESTINATÁRIO / REMETENTE", fonte(7, true));
        texto(m_n.destNome, fonte(8));
        texto("CNPJ/CPF: " + m_n.destCnpjCpf + "   UF: " + m_n.destUF, fonte(8));
        separador();
        texto("DESCRIÇÃO", fonte(7, true));
        texto("QTDE  UN  x  VALOR UNIT.  =  VALOR TOTAL", fonte(7, true), Align::Right);
        const pdf::Font fItem = fonte(std::max(7.0, m_c.fonteItens));
        for (const auto& it : m_n.itens) {
            texto(it.cProd + " " + it.xProd, fItem);
            if (!it.infAdProd.empty()) texto(it.infAdProd, fItem);
            texto(it.qCom + " " + it.uCom + " x " + it.vUnCom + " = " + it.vProd, fItem, Align::Right);
            m_y += 0.6;
        }
        separador();
        const double yTotal = m_y;
        texto("VALOR TOTAL DA NOTA R$", fonte(9, true));
        m_y = yTotal;
        texto(m_n.vNF, fonte(9, true), Align::Right);
        if (!m_n.infAdFisco.empty() || !m_n.infCpl.empty()) {
            separador();
            texto("INFORMAÇÕES COMPLEMENTARES", fonte(7, true));
            if (!m_n.infAdFisco.empty()) texto(m_n.infAdFisco, fonte(std::max(7.0, m_c.fonteInfCpl)));
            if (!m_n.infCpl.empty()) texto(m_n.infCpl, fonte(std::max(7.0, m_c.fonteInfCpl)));
        }
        return m_y + kMargem;
    }

private:
    void texto(const std::string& t, const pdf::Font& f, Align a = Align::Left) {
        const double w = kLargura - 2 * kMargem;
        m_y += m_d ? m_s->text(kMargem, m_y, w, 0, t, f, a) : m_s->textHeight(t, f, w);
    }
    void separador() {
        m_y += 1;
        if (m_d) m_s->line(kMargem, m_y, kLargura - kMargem, m_y, 0.2, true);
        m_y += 1;
    }

    const NotaDanfe& m_n;
    const Config& m_c;
    pdf::Surface* m_s = nullptr;
    bool m_d = false;
    double m_y = 0;
};

} // namespace

pdf::Surface desenharDanfeSimplificado(const NotaDanfe& nota, const Config& cfg, const AbrirPdf& abrir) {
    Simplificado layout(nota, cfg);
    // The sheet is as long as its content: measured first on a scratch surface.
    pdf::Surface medida = pdf::Surface::toMemory(kLargura, 100);
    const double altura = std::max(100.0, layout.corpo(medida, false));
    pdf::Surface s = abrir(kLargura, altura);
    layout.corpo(s, true);
    return s;
}

} // namespace kestrova::nfe::danfe
