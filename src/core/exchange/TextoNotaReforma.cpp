// The consumption-tax reform's keys (IBS, CBS and IS): the staging column of each key and the format the
// layout demands of its value, checked when the request is read so that a wrong code is refused with its
// line rather than by the schema after the note is built.
#include <algorithm>

#include "exchange/TextoNotaAnalisador.h"
#include "nfe/ChaveAcesso.h"

namespace kestrova::texto_nota {

namespace {

using F = FormatoReforma;

// One line per key the reform added. Sections of an item follow its [prod]; [ide], [det] and
// [icmstot] only gain keys.
constexpr CampoReforma kCampos[] = {
    // Note level.
    {"[ide]", "cmunfgibs", "cMunFGIBS", DestinoReforma::Nota, F::Digitos, 7, 0, 0},
    {"[ide]", "tpnfdebito", "tpNFDebito", DestinoReforma::Nota, F::Faixa, 2, 1, 8},
    {"[ide]", "tpnfcredito", "tpNFCredito", DestinoReforma::Nota, F::Faixa, 2, 1, 6},
    {"[ide]", "dpreventrega", "dPrevEntrega", DestinoReforma::Nota, F::Data, 0, 0, 0},
    {"[gcompragov]", "tpentegov", "tpEnteGov", DestinoReforma::Nota, F::Faixa, 1, 1, 6},
    {"[gcompragov]", "predutor", "pRedutor", DestinoReforma::Nota, F::Aliquota, 0, 0, 0},
    {"[gcompragov]", "tpopergov", "tpOperGov", DestinoReforma::Nota, F::Faixa, 1, 1, 4},
    {"[icmstot]", "vnftot", "vNFTot", DestinoReforma::Totais, F::Valor, 0, 0, 0},
    {"[istot]", "vis", "vISTot", DestinoReforma::Totais, F::Valor, 0, 0, 0},
    {"[ibscbstot]", "vbcibscbs", "vBCIBSCBS", DestinoReforma::Totais, F::Valor, 0, 0, 0},
    {"[ibscbstot]", "vdifuf", "vDifUFTot", DestinoReforma::Totais, F::Valor, 0, 0, 0},
    {"[ibscbstot]", "vdevtribuf", "vDevTribUFTot", DestinoReforma::Totais, F::Valor, 0, 0, 0},
    {"[ibscbstot]", "vibsuf", "vIBSUFTot", DestinoReforma::Totais, F::Valor, 0, 0, 0},
    {"[ibscbstot]", "vdifmun", "vDifMunTot", DestinoReforma::Totais, F::Valor, 0, 0, 0},
    {"[ibscbstot]", "vdevtribmun", "vDevTribMunTot", DestinoReforma::Totais, F::Valor, 0, 0, 0},
    {"[ibscbstot]", "vibsmun", "vIBSMunTot", DestinoReforma::Totais, F::Valor, 0, 0, 0},
    {"[ibscbstot]", "vibs", "vIBSTot", DestinoReforma::Totais, F::Valor, 0, 0, 0},
    {"[ibscbstot]", "vcredpresibs", "vCredPresIBSTot", DestinoReforma::Totais, F::Valor, 0, 0, 0},
    {"[ibscbstot]", "vcredprescondsusibs", "vCredPresCondSusIBSTot", DestinoReforma::Totais, F::Valor, 0, 0,
     0},
    {"[ibscbstot]", "vdifcbs", "vDifCBSTot", DestinoReforma::Totais, F::Valor, 0, 0, 0},
    {"[ibscbstot]", "vdevtribcbs", "vDevTribCBSTot", DestinoReforma::Totais, F::Valor, 0, 0, 0},
    {"[ibscbstot]", "vcbs", "vCBSTot", DestinoReforma::Totais, F::Valor, 0, 0, 0},
    {"[ibscbstot]", "vcredprescbs", "vCredPresCBSTot", DestinoReforma::Totais, F::Valor, 0, 0, 0},
    {"[ibscbstot]", "vcredprescondsuscbs", "vCredPresCondSusCBSTot", DestinoReforma::Totais, F::Valor, 0, 0,
     0},
    {"[ibscbstot]", "vibsmono", "vIBSMonoTot", DestinoReforma::Totais, F::Valor, 0, 0, 0},
    {"[ibscbstot]", "vcbsmono", "vCBSMonoTot", DestinoReforma::Totais, F::Valor, 0, 0, 0},
    {"[ibscbstot]", "vibsmonoreten", "vIBSMonoRetenTot", DestinoReforma::Totais, F::Valor, 0, 0, 0},
    {"[ibscbstot]", "vcbsmonoreten", "vCBSMonoRetenTot", DestinoReforma::Totais, F::Valor, 0, 0, 0},
    {"[ibscbstot]", "vibsmonoret", "vIBSMonoRetTot", DestinoReforma::Totais, F::Valor, 0, 0, 0},
    {"[ibscbstot]", "vcbsmonoret", "vCBSMonoRetTot", DestinoReforma::Totais, F::Valor, 0, 0, 0},
    {"[ibscbstot]", "vibsestcred", "vIBSEstCredTot", DestinoReforma::Totais, F::Valor, 0, 0, 0},
    {"[ibscbstot]", "vcbsestcred", "vCBSEstCredTot", DestinoReforma::Totais, F::Valor, 0, 0, 0},
    // Item level, on the item's own row.
    {"[det]", "vitem", "vItem", DestinoReforma::Produto, F::Valor, 0, 0, 0},
    {"[dfereferenciado]", "chaveacesso", "chaveAcessoRef", DestinoReforma::Produto, F::Chave, 0, 0, 0},
    {"[dfereferenciado]", "nitem", "nItemRef", DestinoReforma::Produto, F::Faixa, 0, 1, 990},
    // Item level, on its notas_item_ibscbs row.
    {"[ibscbs]", "cst", "cst", DestinoReforma::Item, F::Digitos, 3, 0, 0},
    {"[ibscbs]", "cclasstrib", "cClassTrib", DestinoReforma::Item, F::Digitos, 6, 0, 0},
    {"[ibscbs]", "inddoacao", "indDoacao", DestinoReforma::Item, F::Faixa, 1, 1, 1},
    {"[gibscbs]", "vbc", "vBC", DestinoReforma::Item, F::Valor, 0, 0, 0},
    {"[gibscbs]", "vibs", "vIBS", DestinoReforma::Item, F::Valor, 0, 0, 0},
    {"[gibsuf]", "pibsuf", "pIBSUF", DestinoReforma::Item, F::Aliquota, 0, 0, 0},
    {"[gibsuf]", "pdif", "pDifUF", DestinoReforma::Item, F::Aliquota, 0, 0, 0},
    {"[gibsuf]", "vdif", "vDifUF", DestinoReforma::Item, F::Valor, 0, 0, 0},
    {"[gibsuf]", "pdevtrib", "pDevTribUF", DestinoReforma::Item, F::Aliquota, 0, 0, 0},
    {"[gibsuf]", "vdevtrib", "vDevTribUF", DestinoReforma::Item, F::Valor, 0, 0, 0},
    {"[gibsuf]", "predaliq", "pRedAliqUF", DestinoReforma::Item, F::Aliquota, 0, 0, 0},
    {"[gibsuf]", "paliqefet", "pAliqEfetUF", DestinoReforma::Item, F::Aliquota, 0, 0, 0},
    {"[gibsuf]", "vibsuf", "vIBSUF", DestinoReforma::Item, F::Valor, 0, 0, 0},
    {"[gibsmun]", "pibsmun", "pIBSMun", DestinoReforma::Item, F::Aliquota, 0, 0, 0},
    {"[gibsmun]", "pdif", "pDifMun", DestinoReforma::Item, F::Aliquota, 0, 0, 0},
    {"[gibsmun]", "vdif", "vDifMun", DestinoReforma::Item, F::Valor, 0, 0, 0},
    {"[gibsmun]", "pdevtrib", "pDevTribMun", DestinoReforma::Item, F::Aliquota, 0, 0, 0},
    {"[gibsmun]", "vdevtrib", "vDevTribMun", DestinoReforma::Item, F::Valor, 0, 0, 0},
    {"[gibsmun]", "predaliq", "pRedAliqMun", DestinoReforma::Item, F::Aliquota, 0, 0, 0},
    {"[gibsmun]", "paliqefet", "pAliqEfetMun", DestinoReforma::Item, F::Aliquota, 0, 0, 0},
    {"[gibsmun]", "vibsmun", "vIBSMun", DestinoReforma::Item, F::Valor, 0, 0, 0},
    {"[gcbs]", "pcbs", "pCBS", DestinoReforma::Item, F::Aliquota, 0, 0, 0},
    {"[gcbs]", "pdif", "pDifCBS", DestinoReforma::Item, F::Aliquota, 0, 0, 0},
    {"[gcbs]", "vdif", "vDifCBS", DestinoReforma::Item, F::Valor, 0, 0, 0},
    {"[gcbs]", "pdevtrib", "pDevTribCBS", DestinoReforma::Item, F::Aliquota, 0, 0, 0},
    {"[gcbs]", "vdevtrib", "vDevTribCBS", DestinoReforma::Item, F::Valor, 0, 0, 0},
    {"[gcbs]", "predaliq", "pRedAliqCBS", DestinoReforma::Item, F::Aliquota, 0, 0, 0},
    {"[gcbs]", "paliqefet", "pAliqEfetCBS", DestinoReforma::Item, F::Aliquota, 0, 0, 0},
    {"[gcbs]", "tpalczfmcbs", "tpALCZFMCBS", DestinoReforma::Item, F::Faixa, 1, 1, 2},
    {"[gcbs]", "nprocsuframa", "nProcSuframa", DestinoReforma::Item, F::Texto, 0, 0, 0},
    {"[gcbs]", "paliqefetregcbs", "pAliqEfetRegCBSZFM", DestinoReforma::Item, F::Aliquota, 0, 0, 0},
    {"[gcbs]", "vtribregcbs", "vTribRegCBSZFM", DestinoReforma::Item, F::Valor, 0, 0, 0},
    {"[gcbs]", "vcbs", "vCBS", DestinoReforma::Item, F::Valor, 0, 0, 0},
    {"[gtribregular]", "cstreg", "CSTReg", DestinoReforma::Item, F::Digitos, 3, 0, 0},
    {"[gtribregular]", "cclasstribreg", "cClassTribReg", DestinoReforma::Item, F::Digitos, 6, 0, 0},
    {"[gtribregular]", "paliqefetregibsuf", "pAliqEfetRegIBSUF", DestinoReforma::Item, F::Aliquota, 0, 0, 0},
    {"[gtribregular]", "vtribregibsuf", "vTribRegIBSUF", DestinoReforma::Item, F::Valor, 0, 0, 0},
    {"[gtribregular]", "paliqefetregibsmun", "pAliqEfetRegIBSMun", DestinoReforma::Item, F::Aliquota, 0, 0,
     0},
    {"[gtribregular]", "vtribregibsmun", "vTribRegIBSMun", DestinoReforma::Item, F::Valor, 0, 0, 0},
    {"[gtribregular]", "paliqefetregcbs", "pAliqEfetRegCBS", DestinoReforma::Item, F::Aliquota, 0, 0, 0},
    {"[gtribregular]", "vtribregcbs", "vTribRegCBS", DestinoReforma::Item, F::Valor, 0, 0, 0},
    {"[gtribcompragov]", "paliqibsuf", "pAliqIBSUFGov", DestinoReforma::Item, F::Aliquota, 0, 0, 0},
    {"[gtribcompragov]", "vtribibsuf", "vTribIBSUFGov", DestinoReforma::Item, F::Valor, 0, 0, 0},
    {"[gtribcompragov]", "paliqibsmun", "pAliqIBSMunGov", DestinoReforma::Item, F::Aliquota, 0, 0, 0},
    {"[gtribcompragov]", "vtribibsmun", "vTribIBSMunGov", DestinoReforma::Item, F::Valor, 0, 0, 0},
    {"[gtribcompragov]", "paliqcbs", "pAliqCBSGov", DestinoReforma::Item, F::Aliquota, 0, 0, 0},
    {"[gtribcompragov]", "vtribcbs", "vTribCBSGov", DestinoReforma::Item, F::Valor, 0, 0, 0},
    {"[gibscbsmono]", "qbcmono", "qBCMono", DestinoReforma::Item, F::Quantidade, 0, 0, 0},
    {"[gibscbsmono]", "adremibs", "adRemIBS", DestinoReforma::Item, F::Aliquota, 0, 0, 0},
    {"[gibscbsmono]", "adremcbs", "adRemCBS", DestinoReforma::Item, F::Aliquota, 0, 0, 0},
    {"[gibscbsmono]", "vibsmono", "vIBSMono", DestinoReforma::Item, F::Valor, 0, 0, 0},
    {"[gibscbsmono]", "vcbsmono", "vCBSMono", DestinoReforma::Item, F::Valor, 0, 0, 0},
    {"[gibscbsmono]", "qbcmonoreten", "qBCMonoReten", DestinoReforma::Item, F::Quantidade, 0, 0, 0},
    {"[gibscbsmono]", "adremibsreten", "adRemIBSReten", DestinoReforma::Item, F::Aliquota, 0, 0, 0},
    {"[gibscbsmono]", "vibsmonoreten", "vIBSMonoReten", DestinoReforma::Item, F::Valor, 0, 0, 0},
    {"[gibscbsmono]", "adremcbsreten", "adRemCBSReten", DestinoReforma::Item, F::Aliquota, 0, 0, 0},
    {"[gibscbsmono]", "vcbsmonoreten", "vCBSMonoReten", DestinoReforma::Item, F::Valor, 0, 0, 0},
    {"[gibscbsmono]", "qbcmonoret", "qBCMonoRet", DestinoReforma::Item, F::Quantidade, 0, 0, 0},
    {"[gibscbsmono]", "adremibsret", "adRemIBSRet", DestinoReforma::Item, F::Aliquota, 0, 0, 0},
    {"[gibscbsmono]", "vibsmonoret", "vIBSMonoRet", DestinoReforma::Item, F::Valor, 0, 0, 0},
    {"[gibscbsmono]", "adremcbsret", "adRemCBSRet", DestinoReforma::Item, F::Aliquota, 0, 0, 0},
    {"[gibscbsmono]", "vcbsmonoret", "vCBSMonoRet", DestinoReforma::Item, F::Valor, 0, 0, 0},
    {"[gibscbsmono]", "pdifibs", "pDifIBSMono", DestinoReforma::Item, F::Aliquota, 0, 0, 0},
    {"[gibscbsmono]", "vibsmonodif", "vIBSMonoDif", DestinoReforma::Item, F::Valor, 0, 0, 0},
    {"[gibscbsmono]", "pdifcbs", "pDifCBSMono", DestinoReforma::Item, F::Aliquota, 0, 0, 0},
    {"[gibscbsmono]", "vcbsmonodif", "vCBSMonoDif", DestinoReforma::Item, F::Valor, 0, 0, 0},
    {"[gibscbsmono]", "vtotibsmonoitem", "vTotIBSMonoItem", DestinoReforma::Item, F::Valor, 0, 0, 0},
    {"[gibscbsmono]", "vtotcbsmonoitem", "vTotCBSMonoItem", DestinoReforma::Item, F::Valor, 0, 0, 0},
    {"[gtransfcred]", "vibs", "vIBSTransf", DestinoReforma::Item, F::Valor, 0, 0, 0},
    {"[gtransfcred]", "vcbs", "vCBSTransf", DestinoReforma::Item, F::Valor, 0, 0, 0},
    {"[gajustecompet]", "competapur", "competApur", DestinoReforma::Item, F::Competencia, 0, 0, 0},
    {"[gajustecompet]", "vibs", "vIBSAjuste", DestinoReforma::Item, F::Valor, 0, 0, 0},
    {"[gajustecompet]", "vcbs", "vCBSAjuste", DestinoReforma::Item, F::Valor, 0, 0, 0},
    {"[gestornocred]", "vibsestcred", "vIBSEstCred", DestinoReforma::Item, F::Valor, 0, 0, 0},
    {"[gestornocred]", "vcbsestcred", "vCBSEstCred", DestinoReforma::Item, F::Valor, 0, 0, 0},
    {"[gcredpresoper]", "vbccredpres", "vBCCredPres", DestinoReforma::Item, F::Valor, 0, 0, 0},
    {"[gcredpresoper]", "ccredpres", "cCredPres", DestinoReforma::Item, F::Digitos, 2, 0, 0},
    {"[gibscredpres]", "pcredpres", "pCredPresIBS", DestinoReforma::Item, F::Aliquota, 0, 0, 0},
    {"[gibscredpres]", "vcredpres", "vCredPresIBS", DestinoReforma::Item, F::Valor, 0, 0, 0},
    {"[gibscredpres]", "vcredprescondsus", "vCredPresCondSusIBS", DestinoReforma::Item, F::Valor, 0, 0, 0},
    {"[gcbscredpres]", "pcredpres", "pCredPresCBS", DestinoReforma::Item, F::Aliquota, 0, 0, 0},
    {"[gcbscredpres]", "vcredpres", "vCredPresCBS", DestinoReforma::Item, F::Valor, 0, 0, 0},
    {"[gcbscredpres]", "vcredprescondsus", "vCredPresCondSusCBS", DestinoReforma::Item, F::Valor, 0, 0, 0},
    {"[gcredpresibszfm]", "competapur", "competApurZFM", DestinoReforma::Item, F::Competencia, 0, 0, 0},
    {"[gcredpresibszfm]", "tpcredpresibszfm", "tpCredPresIBSZFM", DestinoReforma::Item, F::Faixa, 1, 0, 4},
    {"[gcredpresibszfm]", "vcredpresibszfm", "vCredPresIBSZFM", DestinoReforma::Item, F::Valor, 0, 0, 0},
    {"[is]", "cstis", "CSTIS", DestinoReforma::Item, F::Digitos, 3, 0, 0},
    {"[is]", "cclasstribis", "cClassTribIS", DestinoReforma::Item, F::Digitos, 6, 0, 0},
    {"[is]", "vbcis", "vBCIS", DestinoReforma::Item, F::Valor, 0, 0, 0},
    {"[is]", "pis", "pIS", DestinoReforma::Item, F::Aliquota, 0, 0, 0},
    {"[is]", "adremis", "adRemIS", DestinoReforma::Item, F::Aliquota, 0, 0, 0},
    {"[is]", "utrib", "uTribIS", DestinoReforma::Item, F::Texto, 0, 0, 0},
    {"[is]", "qtrib", "qTribIS", DestinoReforma::Item, F::Quantidade, 0, 0, 0},
    {"[is]", "vis", "vIS", DestinoReforma::Item, F::Valor, 0, 0, 0},
};

// Integer and decimal places of each number format of the reform's groups: money 13.2, rates 3.4,
// quantities 11.4.
struct Casas {
    // Limits for one decimal format: how many digits may stand before and after the separator.
    // decimal() measures the integer part after dropping its leading zeros, and the fraction after
    // dropping its surplus trailing zeros.
    std::size_t inteiras, decimais;
    // Sample value, quoted in the refusal when the text is not a plain unsigned decimal.
    const char* exemplo;
};
// Any format other than Valor and Aliquota falls to the default and gets 11.4. In this file
// decimal() is only reached for Valor, Aliquota and Quantidade, so in practice the default serves
// Quantidade.
Casas casas(F f) {
    switch (f) {
    case F::Valor:
        return {13, 2, "1234.56"};
    case F::Aliquota:
        return {3, 4, "0.9000"};
    default:
        return {11, 4, "10.5000"};
    }
}

// A decimal as the layout writes it: "." separator, no sign, no more places than the field takes.
// Zeros past those places carry no value and are dropped; any other digit there would be lost, so the
// value is refused instead of rounded behind the ERP's back.
std::string decimal(const CampoReforma& c, const std::string& onde, const std::string& v, int linha) {
    // Worked example for Aliquota "0,90000": the comma becomes a dot, the integer part is "0" and
    // the fraction "90000". The fraction has five places against four allowed, so one trailing
    // zero is dropped, giving "0.9000". For Valor "001234.560" the result is "1234.56". For Valor
    // "1.234" the last place is not a zero, so the value is refused with "3 casas decimais".
    const Casas n = casas(c.formato);
    std::string t = v;
    // Every comma is replaced, not just one. "1,234,5" therefore becomes "1.234.5", and its
    // fraction "234.5" fails the digit check.
    std::replace(t.begin(), t.end(), ',', '.');
    const auto ponto = t.find('.');
    std::string inteira = t.substr(0, ponto);
    // With no separator the fraction is empty. A trailing separator, as in "12.", also leaves it
    // empty and is accepted as "12".
    std::string fracao = ponto == std::string::npos ? std::string() : t.substr(ponto + 1);
    // soDigitos refuses an empty string, so ".5", "-1" and "+1" are all refused for their integer
    // part. An empty fraction is allowed.
    if (!soDigitos(inteira) || (ponto != std::string::npos && !fracao.empty() && !soDigitos(fracao)))
        recusa(linha, "o valor \"" + v + "\" de \"" + c.chave + "\" em " + onde +
                          " não é um número decimal sem sinal (use o formato " + n.exemplo + ")");
    // Only zeros beyond the field's places are dropped. Zeros within them stay, so money "1.50" is
    // kept as "1.50".
    while (fracao.size() > n.decimais && fracao.back() == '0')
        fracao.pop_back();
    if (fracao.size() > n.decimais)
        recusa(linha, "o valor \"" + v + "\" de \"" + c.chave + "\" em " + onde + " tem " +
                          std::to_string(fracao.size()) + " casas decimais; o campo aceita " +
                          std::to_string(n.decimais));
    // A run of zeros only collapses to "0", so "000.5" becomes "0.5". Leading zeros never count
    // against the integer limit.
    const auto digito = inteira.find_first_not_of('0');
    inteira = digito == std::string::npos ? "0" : inteira.substr(digito);
    // For example, a Valor with 14 significant integer digits passes the 13-digit limit and is
    // refused.
    if (inteira.size() > n.inteiras)
        recusa(linha, "o valor \"" + v + "\" de \"" + c.chave + "\" em " + onde + " passa de " +
                          std::to_string(n.inteiras) + " dígitos inteiros");
    // The separator is written only when a fraction remains.
    return fracao.empty() ? inteira : inteira + "." + fracao;
}

} // namespace

// Linear search matching section and key exactly, so both must already be lower case as they are
// written in kCampos. The section is part of the match, which keeps the "vibs" of [gibscbs],
// [gtransfcred] and [gajustecompet] as separate entries. Returns null when the pair is not a
// reform key.
const CampoReforma* campoReforma(std::string_view secao, std::string_view chave) {
    for (const auto& c : kCampos)
        if (secao == c.secao && chave == c.chave) return &c;
    return nullptr;
}

// Finds the reform entry that a staging column belongs to, comparing table and column names
// case-insensitively. The first entry in table order with that destination and column wins.
// Returns null when the column is not a reform column.
const CampoReforma* campoReformaDaColuna(std::string_view tabela, std::string_view coluna) {
    const std::string t = minusculasAscii(tabela);
    // The chained conditional sends every table it does not name to Item.
    const DestinoReforma destino = t == "notas"          ? DestinoReforma::Nota
                                   : t == "notas_totais" ? DestinoReforma::Totais
                                   : t == "notas_item"   ? DestinoReforma::Produto
                                                         : DestinoReforma::Item;
    // Needed because of that fallback: without this guard, an unrelated table would be matched
    // against the item-group columns.
    if (destino == DestinoReforma::Item && t != "notas_item_ibscbs") return nullptr;
    for (const auto& c : kCampos)
        if (c.destino == destino && minusculasAscii(c.coluna) == minusculasAscii(coluna)) return &c;
    return nullptr;
}

// True only for sections that exist because of the reform. The three older sections are excluded
// even though kCampos has entries for them, because they merely gain keys. A section absent from
// kCampos is also false.
bool secaoReforma(std::string_view secao) {
    if (secao == "[ide]" || secao == "[det]" || secao == "[icmstot]") return false;
    return std::any_of(std::begin(kCampos), std::end(kCampos),
                       [&](const CampoReforma& c) { return secao == c.secao; });
}

// Joins a section's keys in table order as a Portuguese list. For example, [ibscbs] gives "cst,
// cclasstrib e inddoacao", and a single key comes back alone. A section with no keys gives an
// empty string.
std::string chavesDaSecao(std::string_view secao) {
    std::vector<std::string> chaves;
    for (const auto& c : kCampos)
        if (secao == c.secao) chaves.emplace_back(c.chave);
    std::string r;
    for (std::size_t i = 0; i < chaves.size(); ++i)
        r += (i == 0 ? "" : i + 1 == chaves.size() ? " e " : ", ") + chaves[i];
    return r;
}

// True when the column, compared case-insensitively, is one of the eight [is] columns; for example
// "vis" matches vIS.
bool campoDoImpostoSeletivo(std::string_view coluna) {
    for (const auto& c : kCampos)
        if (std::string_view(c.secao) == "[is]" && minusculasAscii(coluna) == minusculasAscii(c.coluna))
            return true;
    return false;
}

// Checks a value by its field's format and returns the text to store. Decimals come back
// normalised by decimal(); every other format comes back unchanged. `onde` is the section named in
// the message. A failed check throws through recusa, carrying the request line.
std::string valorReforma(const CampoReforma& c, const std::string& onde, const std::string& v, int linha) {
    // recusa throws, so after a failed check the `return v` that follows is never reached.
    const auto invalido = [&](const std::string& regra) {
        recusa(linha, "o valor \"" + v + "\" de \"" + c.chave + "\" em " + onde + " é inválido: " + regra);
    };
    switch (c.formato) {
    case F::Valor:
    case F::Aliquota:
    case F::Quantidade:
        return decimal(c, onde, v, linha);
    case F::Digitos:
        // The width is exact, so a cClassTrib of "12345" is refused. Leading zeros are kept
        // because v is returned unchanged.
        if (!soDigitos(v) || v.size() != static_cast<std::size_t>(c.largura))
            invalido("são " + std::to_string(c.largura) + " dígitos");
        return v;
    case F::Faixa: {
        // A width of 0 means any length up to 3 digits, as for nItemRef 1..990. Any other width is
        // exact: tpNFDebito "1" is refused and "01" passes the width test. The 3-digit cap keeps
        // std::stoi well within int.
        const bool largura = c.largura == 0 ? v.size() <= 3 : v.size() == static_cast<std::size_t>(c.largura);
        // Short-circuit evaluation means std::stoi only sees text that is all digits and of valid
        // width. For example, tpNFDebito "09" gives 9, which is above 8 and is refused.
        if (!soDigitos(v) || !largura || std::stoi(v) < c.minimo || std::stoi(v) > c.maximo) {
            // Pads codes to the field's width, so the message reads "use de 01 a 08". With width 0
            // there is no padding, giving "use de 1 a 990".
            const auto codigo = [&](int n) {
                std::string s = std::to_string(n);
                while (s.size() < static_cast<std::size_t>(c.largura))
                    s.insert(s.begin(), '0');
                return s;
            };
            // indDoacao has minimum and maximum both 1, so its message names the single accepted
            // code.
            invalido(c.minimo == c.maximo ? "o único valor aceito é " + codigo(c.minimo)
                                          : "use de " + codigo(c.minimo) + " a " + codigo(c.maximo));
        }
        return v;
    }
    case F::Data:
        // dataIso requires a real calendar day, so "2025-02-30" is refused.
        if (!dataIso(v)) invalido("use uma data AAAA-MM-DD");
        return v;
    case F::Competencia:
        // Exactly seven characters in the form four digits, '-', two digits, with the month from
        // 01 to 12. std::stoi only runs once the month has passed soDigitos.
        if (v.size() != 7 || v[4] != '-' || !soDigitos(v.substr(0, 4)) || !soDigitos(v.substr(5, 2)) ||
            std::stoi(v.substr(5, 2)) < 1 || std::stoi(v.substr(5, 2)) > 12)
            invalido("use o mês de apuração AAAA-MM");
        return v;
    case F::Chave:
        // Validation is left to nfe::ChaveAcesso::valida. The message states the rule of 44
        // characters with a valid check digit.
        if (!nfe::ChaveAcesso::valida(v))
            invalido("a chave de acesso tem 44 caracteres e dígito verificador válido");
        return v;
    case F::Texto:
        // Free text passes unchanged; poe still measures it against its column through
        // valorParaColuna.
        return v;
    }
    // Reached only if formato holds a value outside the enumerators handled above.
    return v;
}

} // namespace kestrova::texto_nota

namespace kestrova {

// The engine's own decision, so that a text is read under the layout its note is validated in.
Leiaute LeiauteDaNota(std::string_view configurado, std::chrono::year_month_day emissao) {
    // Splits the emission date into int year, month and day for nfe::Data. The layout is then
    // chosen by nfe::LeiauteDoDocumento from the configured name and that date.
    return nfe::LeiauteDoDocumento(configurado,
                                   nfe::Data(static_cast<int>(emissao.year()), static_cast<int>(unsigned(emissao.month())),
                                             static_cast<int>(unsigned(emissao.day()))));
}

} // namespace kestrova
