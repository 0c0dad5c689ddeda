/*
 * Builds the XML of a note event and the envEvento batch that carries signed events. The event*
 * factories fill a TEvento through base with the fields each event type takes. gerarXmlEvento
 * checks the key and type sizes and writes the event through EscritorXml, and the signed result
 * goes into montarEnvEvento. The infEvento Id comes from TEvento::Id, so tpEvento, chNFe and
 * nSeqEvento must be final before generating.
 */
#include "nfe/Evento.h"

#include <cstdio>

#include "nfe/EscritorXml.h"
#include "nfe/GeradorXml.h"
#include "nfe/GeradorXmlInterno.h"

namespace kestrova::nfe {

const char* const xCondUsoCCe =
    "A Carta de Correcao e disciplinada pelo paragrafo 1o-A do art. 7o do Convenio S/N, de 15 de dezembro de "
    "1970 e pode ser utilizada para regularizacao de erro ocorrido na emissao de documento fiscal, desde que "
    "o "
    "erro nao esteja relacionado com: I - as variaveis que determinam o valor do imposto tais como: base de "
    "calculo, aliquota, diferenca de preco, quantidade, valor da operacao ou da prestacao; II - a correcao "
    "de "
    "dados cadastrais que implique mudanca do remetente ou do destinatario; III - a data de emissao ou de "
    "saida.";

// tpEvento "110111", a 44-character key and nSeqEvento 1 give "ID110111" + key + "01", which is 54
// characters.
std::string TEvento::Id() const {
    char seq[8];
    std::snprintf(seq, sizeof seq, "%02d", nSeqEvento);
    return "ID" + tpEvento + chNFe + seq;
}

std::string gerarXmlEvento(const TEvento& e, bool retirarAcentos) {
    // Only the lengths of tpEvento and chNFe are checked here; their characters are written as
    // given.
    if (e.tpEvento.size() != 6) throw ErroGeracao("evento: tpEvento deve ter 6 dígitos");
    if (e.chNFe.size() != 44) throw ErroGeracao("evento: chave de acesso inválida");
    if (e.dhEvento.vazia()) throw ErroGeracao("evento: dhEvento não informado");
    EscritorXml w(retirarAcentos, 2048);
    try {
        w.abre("evento", {{"versao", "1.00"}, {"xmlns", xmlnsNFe}});
        w.abre("infEvento", {{"Id", e.Id()}});
        w.inteiro("cOrgao", e.cOrgao, 2);
        w.inteiro("tpAmb", e.tpAmb);
        detalhe::cnpjCpf(w, e.CNPJCPF, true);
        w.campo("chNFe", e.chNFe);
        w.dataHora("dhEvento", e.dhEvento);
        w.campo("tpEvento", e.tpEvento);
        w.inteiro("nSeqEvento", e.nSeqEvento);
        w.campo("verEvento", e.verEvento);
        const TDetEvento& d = e.detEvento;
        w.abre("detEvento", {{"versao", d.versao}});
        w.campo("descEvento", d.descEvento);
        // The author group is written only when cOrgaoAutor is set, and then all three of its
        // fields are written.
        if (d.cOrgaoAutor != 0) {
            w.inteiro("cOrgaoAutor", d.cOrgaoAutor, 2);
            w.inteiro("tpAutor", d.tpAutor);
            w.campo("verAplic", d.verAplic);
        }
        // Every detail field is optional, so one TDetEvento serves all event types. The order of
        // these calls is the order in the XML.
        w.campoOpc("nProt", d.nProt);
        w.campoOpc("xJust", d.xJust);
        w.campoOpc("xCorrecao", d.xCorrecao);
        w.campoOpc("xCondUso", d.xCondUso);
        w.campoOpc("chNFeRef", d.chNFeRef);
        w.fecha("detEvento");
        w.fecha("infEvento");
        w.fecha("evento");
    } catch (const std::invalid_argument& ex) {
        throw ErroGeracao(std::string("evento: ") + ex.what());
    }
    return w.extrair();
}

namespace {

TEvento base(const std::string& chNFe, const std::string& cnpj, const std::string& tpEvento,
             const DataHora& dh, int tpAmb) {
    TEvento e;
    // cOrgao is the two-digit state code at the head of the key: a key starting with "35" gives
    // 35. A key shorter than two characters leaves 0.
    e.cOrgao = chNFe.size() >= 2 ? std::stoi(chNFe.substr(0, 2)) : 0;
    e.tpAmb = tpAmb;
    e.CNPJCPF = cnpj;
    e.chNFe = chNFe;
    e.dhEvento = dh;
    e.tpEvento = tpEvento;
    return e;
}

} // namespace

TEvento eventoCancelamento(const std::string& chNFe, const std::string& cnpj, const std::string& nProt,
                           const std::string& xJust, const DataHora& dhEvento, int tpAmb) {
    // Cancellation keeps the default nSeqEvento of 1.
    TEvento e = base(chNFe, cnpj, "110111", dhEvento, tpAmb);
    e.detEvento.descEvento = "Cancelamento";
    e.detEvento.nProt = nProt;
    e.detEvento.xJust = xJust;
    return e;
}

TEvento eventoCartaCorrecao(const std::string& chNFe, const std::string& cnpj, const std::string& xCorrecao,
                            int nSeqEvento, const DataHora& dhEvento, int tpAmb) {
    TEvento e = base(chNFe, cnpj, "110110", dhEvento, tpAmb);
    e.nSeqEvento = nSeqEvento;
    e.detEvento.descEvento = "Carta de Correcao";
    e.detEvento.xCorrecao = xCorrecao;
    // The fixed conditions text is always attached; only xCorrecao varies between letters.
    e.detEvento.xCondUso = xCondUsoCCe;
    return e;
}

TEvento eventoManifestacao(const std::string& chNFe, const std::string& cnpjDestinatario,
                           const std::string& tpEvento, const std::string& xJust, const DataHora& dhEvento,
                           int tpAmb) {
    TEvento e = base(chNFe, cnpjDestinatario, tpEvento, dhEvento, tpAmb);
    // Manifestations always go to organ 91, whatever state the key names.
    e.cOrgao = 91;
    if (tpEvento == "210200")
        e.detEvento.descEvento = "Confirmacao da Operacao";
    else if (tpEvento == "210210")
        e.detEvento.descEvento = "Ciencia da Operacao";
    else if (tpEvento == "210220")
        e.detEvento.descEvento = "Desconhecimento da Operacao";
    else if (tpEvento == "210240")
        e.detEvento.descEvento = "Operacao nao Realizada";
    else
        throw ErroGeracao("manifestação: tipo de evento desconhecido " + tpEvento);
    // Only these two types carry a justification; for the other two, xJust is ignored.
    if (tpEvento == "210220" || tpEvento == "210240") e.detEvento.xJust = xJust;
    return e;
}

// idLote and the events are joined without escaping or checks, so eventosAssinados must already be
// one or more complete evento elements.
std::string montarEnvEvento(const std::string& idLote, const std::string& eventosAssinados) {
    std::string r = "<envEvento versao=\"1.00\" xmlns=\"";
    r += xmlnsNFe;
    r += "\"><idLote>" + idLote + "</idLote>" + eventosAssinados + "</envEvento>";
    return r;
}

} // namespace kestrova::nfe
