// The consumption-tax reform's groups (IBS, CBS and IS) of the note, its items and totals, taken from
// what the ERP staged. Only what was staged is filled: a group is present when any of its columns holds
// a value, the item's IBSCBS when its CST does, its IS when CSTIS does. Values are read exactly (no
// binary floating point on the way), as the ERP wrote them.
#include <initializer_list>

#include "engine/GeradorNFeInterno.h"
#include "engine/TFrmNfe_Nfce_Motor40.h"
#include "engine/TextoMotor.h"
#include "nfe/NotaFiscal.h"

namespace kestrova::motor {

namespace {

using nfe::Decimal;

// The staged row of one table, read by column name.
class Linha {
public:
    // Holds only a reference to the caller's query, so each read uses whatever row that query is
    // on at the time, and a Linha must not outlive the query it wraps.
    explicit Linha(const data::Consulta& c) : m_c(c) {}
    // Every read trims the column first, so a column holding only spaces counts as not staged in
    // every check below.
    std::string texto(const char* coluna) const { return Apara(Col(m_c, coluna)); }
    // An empty column gives a zero Decimal, because FltDec returns the default for empty text;
    // text that does not parse throws std::invalid_argument.
    Decimal dec(const char* coluna) const { return TFrmNfe_Nfce_Motor40::FltDec(texto(coluna)); }
    // Tells an empty column apart from a staged zero: "" gives nullopt while "0" gives a present
    // zero, so optional fields stay absent unless staged.
    std::optional<Decimal> opcional(const char* coluna) const {
        if (texto(coluna).empty()) return std::nullopt;
        return dec(coluna);
    }
    // Returns true at the first non-empty column in the list; an empty list gives false.
    bool tem(std::initializer_list<const char*> colunas) const {
        for (const char* c : colunas)
            if (!texto(c).empty()) return true;
        return false;
    }

private:
    const data::Consulta& m_c;
};

// gIBSUF, gIBSMun and gCBS: the columns of one share the suffix of its tax ("UF", "Mun", "CBS").
struct ColunasTributo {
    // Names the columns of the eight values of one tax group, in the order temTributo checks them.
    const char *p, *pDif, *vDif, *pDevTrib, *vDevTrib, *pRedAliq, *pAliqEfet, *v;
};
constexpr ColunasTributo kUF{"PIBSUF",     "PDIFUF",     "VDIFUF",      "PDEVTRIBUF",
                             "VDEVTRIBUF", "PREDALIQUF", "PALIQEFETUF", "VIBSUF"};
constexpr ColunasTributo kMun{"PIBSMUN",     "PDIFMUN",     "VDIFMUN",      "PDEVTRIBMUN",
                              "VDEVTRIBMUN", "PREDALIQMUN", "PALIQEFETMUN", "VIBSMUN"};
constexpr ColunasTributo kCBS{"PCBS",        "PDIFCBS",     "VDIFCBS",      "PDEVTRIBCBS",
                              "VDEVTRIBCBS", "PREDALIQCBS", "PALIQEFETCBS", "VCBS"};

// A tax group counts as staged when any one of its eight columns is non-empty.
bool temTributo(const Linha& l, const ColunasTributo& c) {
    return l.tem({c.p, c.pDif, c.vDif, c.pDevTrib, c.vDevTrib, c.pRedAliq, c.pAliqEfet, c.v});
}

// p and v are always set, as zero when their columns are empty, and each sub-group is added only
// when one of its own columns is staged. With only VDIFUF = "1,50" staged, gDif gets pDif 0 and
// vDif 1,50, while gDevTrib and gRed stay absent.
nfe::TTributoRTC tributo(const Linha& l, const ColunasTributo& c) {
    nfe::TTributoRTC t;
    t.p = l.dec(c.p);
    if (l.tem({c.pDif, c.vDif})) t.gDif = nfe::TDifRTC{l.dec(c.pDif), l.dec(c.vDif)};
    if (l.tem({c.pDevTrib, c.vDevTrib}))
        t.gDevTrib = nfe::TDevTribRTC{l.opcional(c.pDevTrib), l.dec(c.vDevTrib)};
    if (l.tem({c.pRedAliq, c.pAliqEfet})) t.gRed = nfe::TRedRTC{l.dec(c.pRedAliq), l.dec(c.pAliqEfet)};
    t.v = l.dec(c.v);
    return t;
}

std::optional<nfe::TGIBSCBS> gIBSCBS(const Linha& l) {
    static constexpr std::initializer_list<const char*> kZfm{"TPALCZFMCBS", "NPROCSUFRAMA",
                                                             "PALIQEFETREGCBSZFM", "VTRIBREGCBSZFM"};
    static constexpr std::initializer_list<const char*> kRegular{
        "CSTREG",         "CCLASSTRIBREG",   "PALIQEFETREGIBSUF", "VTRIBREGIBSUF", "PALIQEFETREGIBSMUN",
        "VTRIBREGIBSMUN", "PALIQEFETREGCBS", "VTRIBREGCBS"};
    static constexpr std::initializer_list<const char*> kGov{
        "PALIQIBSUFGOV", "VTRIBIBSUFGOV", "PALIQIBSMUNGOV", "VTRIBIBSMUNGOV", "PALIQCBSGOV", "VTRIBCBSGOV"};
    // The group is dropped only when none of these columns is staged. Once one is, for instance a
    // row with only ZFM columns, all three tax groups are still built, with zeros where the
    // columns are empty.
    if (!l.tem({"VBC", "VIBS"}) && !temTributo(l, kUF) && !temTributo(l, kMun) && !temTributo(l, kCBS) &&
        !l.tem(kZfm) && !l.tem(kRegular) && !l.tem(kGov))
        return std::nullopt;
    nfe::TGIBSCBS g;
    g.vBC = l.dec("VBC");
    g.gIBSUF = tributo(l, kUF);
    g.gIBSMun = tributo(l, kMun);
    g.vIBS = l.dec("VIBS");
    g.gCBS = tributo(l, kCBS);
    // Each optional sub-group (ZFM, regular taxation, government purchase) is built only when one
    // of its own columns is staged, and its empty columns become zero.
    if (l.tem(kZfm)) {
        nfe::TALCZFMCBS z;
        // The text "2" selects type 2; anything else, empty included, gives 1.
        z.tpALCZFMCBS = l.texto("TPALCZFMCBS") == "2" ? 2 : 1;
        z.nProcSuframa = l.texto("NPROCSUFRAMA");
        z.pAliqEfetRegCBS = l.dec("PALIQEFETREGCBSZFM");
        z.vTribRegCBS = l.dec("VTRIBREGCBSZFM");
        g.gALCZFMCBS = z;
    }
    if (l.tem(kRegular)) {
        nfe::TTribRegular r;
        r.CSTReg = l.texto("CSTREG");
        r.cClassTribReg = l.texto("CCLASSTRIBREG");
        r.pAliqEfetRegIBSUF = l.dec("PALIQEFETREGIBSUF");
        r.vTribRegIBSUF = l.dec("VTRIBREGIBSUF");
        r.pAliqEfetRegIBSMun = l.dec("PALIQEFETREGIBSMUN");
        r.vTribRegIBSMun = l.dec("VTRIBREGIBSMUN");
        r.pAliqEfetRegCBS = l.dec("PALIQEFETREGCBS");
        r.vTribRegCBS = l.dec("VTRIBREGCBS");
        g.gTribRegular = r;
    }
    if (l.tem(kGov)) {
        nfe::TTribCompraGov c;
        c.pAliqIBSUF = l.dec("PALIQIBSUFGOV");
        c.vTribIBSUF = l.dec("VTRIBIBSUFGOV");
        c.pAliqIBSMun = l.dec("PALIQIBSMUNGOV");
        c.vTribIBSMun = l.dec("VTRIBIBSMUNGOV");
        c.pAliqCBS = l.dec("PALIQCBSGOV");
        c.vTribCBS = l.dec("VTRIBCBSGOV");
        g.gTribCompraGov = c;
    }
    return g;
}

std::optional<nfe::TMonofasiaRTC> gIBSCBSMono(const Linha& l) {
    static constexpr std::initializer_list<const char*> kPadrao{"QBCMONO", "ADREMIBS", "ADREMCBS", "VIBSMONO",
                                                                "VCBSMONO"};
    static constexpr std::initializer_list<const char*> kReten{
        "QBCMONORETEN", "ADREMIBSRETEN", "VIBSMONORETEN", "ADREMCBSRETEN", "VCBSMONORETEN"};
    static constexpr std::initializer_list<const char*> kRet{"QBCMONORET", "ADREMIBSRET", "VIBSMONORET",
                                                             "ADREMCBSRET", "VCBSMONORET"};
    static constexpr std::initializer_list<const char*> kDif{"PDIFIBSMONO", "VIBSMONODIF", "PDIFCBSMONO",
                                                             "VCBSMONODIF"};
    // The group is absent only when no column of the four sub-groups and neither item total is
    // staged.
    if (!l.tem(kPadrao) && !l.tem(kReten) && !l.tem(kRet) && !l.tem(kDif) &&
        !l.tem({"VTOTIBSMONOITEM", "VTOTCBSMONOITEM"}))
        return std::nullopt;
    nfe::TMonofasiaRTC m;
    if (l.tem(kPadrao))
        m.gMonoPadrao = nfe::TMonofasiaRTC::Padrao{l.dec("QBCMONO"), l.dec("ADREMIBS"), l.dec("ADREMCBS"),
                                                   l.dec("VIBSMONO"), l.dec("VCBSMONO")};
    if (l.tem(kReten))
        m.gMonoReten =
            nfe::TMonofasiaRTC::Reten{l.dec("QBCMONORETEN"), l.dec("ADREMIBSRETEN"), l.dec("VIBSMONORETEN"),
                                      l.dec("ADREMCBSRETEN"), l.dec("VCBSMONORETEN")};
    if (l.tem(kRet))
        m.gMonoRet = nfe::TMonofasiaRTC::Ret{l.dec("QBCMONORET"), l.dec("ADREMIBSRET"), l.dec("VIBSMONORET"),
                                             l.dec("ADREMCBSRET"), l.dec("VCBSMONORET")};
    if (l.tem(kDif))
        m.gMonoDif = nfe::TMonofasiaRTC::Dif{l.dec("PDIFIBSMONO"), l.dec("VIBSMONODIF"), l.dec("PDIFCBSMONO"),
                                             l.dec("VCBSMONODIF")};
    // The two item totals are written whenever the group exists, zero when their columns are
    // empty.
    m.vTotIBSMonoItem = l.dec("VTOTIBSMONOITEM");
    m.vTotCBSMonoItem = l.dec("VTOTCBSMONOITEM");
    return m;
}

std::optional<nfe::TCredPresRTC> credPres(const Linha& l, const char* p, const char* v,
                                          const char* vCondSus) {
    // Takes the three columns of one tax, IBS or CBS. Gives nullopt when none is staged; otherwise
    // the percentage defaults to zero while both values stay optional.
    if (!l.tem({p, v, vCondSus})) return std::nullopt;
    return nfe::TCredPresRTC{l.dec(p), l.opcional(v), l.opcional(vCondSus)};
}

nfe::TIBSCBS ibscbs(const Linha& l) {
    nfe::TIBSCBS ib;
    ib.CST = l.texto("CST");
    ib.cClassTrib = l.texto("CCLASSTRIB");
    // Only the exact text "1" marks a donation; anything else, empty included, is false.
    ib.indDoacao = l.texto("INDDOACAO") == "1";
    ib.gIBSCBS = gIBSCBS(l);
    ib.gIBSCBSMono = gIBSCBSMono(l);
    if (l.tem({"VIBSTRANSF", "VCBSTRANSF"}))
        ib.gTransfCred = nfe::TTransfCred{l.dec("VIBSTRANSF"), l.dec("VCBSTRANSF")};
    if (l.tem({"COMPETAPUR", "VIBSAJUSTE", "VCBSAJUSTE"}))
        ib.gAjusteCompet =
            nfe::TAjusteCompet{l.texto("COMPETAPUR"), l.dec("VIBSAJUSTE"), l.dec("VCBSAJUSTE")};
    if (l.tem({"VIBSESTCRED", "VCBSESTCRED"}))
        ib.gEstornoCred = nfe::TEstornoCred{l.dec("VIBSESTCRED"), l.dec("VCBSESTCRED")};
    const auto ibs = credPres(l, "PCREDPRESIBS", "VCREDPRESIBS", "VCREDPRESCONDSUSIBS");
    const auto cbs = credPres(l, "PCREDPRESCBS", "VCREDPRESCBS", "VCREDPRESCONDSUSCBS");
    // The presumed-credit group is built when either tax has credit columns or when the base or
    // the code is staged. A tax with none of its three columns appears inside the group as
    // nullopt.
    if (ibs || cbs || l.tem({"VBCCREDPRES", "CCREDPRES"}))
        ib.gCredPresOper = nfe::TCredPresOper{l.dec("VBCCREDPRES"), l.texto("CCREDPRES"), ibs, cbs};
    if (l.tem({"COMPETAPURZFM", "TPCREDPRESIBSZFM", "VCREDPRESIBSZFM"})) {
        // Any code Codigo yields outside 0..4 is written as 0.
        const int tipo = Codigo(l.texto("TPCREDPRESIBSZFM"));
        ib.gCredPresIBSZFM = nfe::TCredPresIBSZFM{l.texto("COMPETAPURZFM"), tipo >= 0 && tipo <= 4 ? tipo : 0,
                                                  l.dec("VCREDPRESIBSZFM")};
    }
    return ib;
}

nfe::TISRTC impostoSeletivo(const Linha& l) {
    nfe::TISRTC is;
    is.CSTIS = l.texto("CSTIS");
    is.cClassTribIS = l.texto("CCLASSTRIBIS");
    // comValores records whether any value column is staged; the fields below are read either way,
    // zero when empty, and adRemIS stays absent when empty.
    is.comValores = l.tem({"VBCIS", "PIS", "ADREMIS", "UTRIBIS", "QTRIBIS", "VIS"});
    is.vBCIS = l.dec("VBCIS");
    is.pIS = l.dec("PIS");
    is.adRemIS = l.opcional("ADREMIS");
    is.uTrib = l.texto("UTRIBIS");
    is.qTrib = l.dec("QTRIBIS");
    is.vIS = l.dec("VIS");
    return is;
}

} // namespace

// A single digit from 1 to 6 gives that number; anything else gives 4. So "3" gives 3, while "7",
// "03" and "" all give 4.
int Finalidade(const std::string& finNFe) {
    return finNFe.size() == 1 && finNFe[0] >= '1' && finNFe[0] <= '6' ? finNFe[0] - '0' : 4;
}

void ReformaDaIde(nfe::TIde& ide, const data::Consulta& nota) {
    const Linha l(nota);
    // cMunFGIBS is set only when staged, so an empty column leaves whatever ide already held.
    if (!l.texto("CMUNFGIBS").empty()) ide.cMunFGIBS = Codigo(l.texto("CMUNFGIBS"));
    // The debit and credit note types are copied as trimmed text, empty when not staged.
    ide.tpNFDebito = l.texto("TPNFDEBITO");
    ide.tpNFCredito = l.texto("TPNFCREDITO");
    // The government purchase group exists only when one of its three columns is staged; both
    // codes go through Codigo, and the reducer defaults to zero.
    if (l.tem({"TPENTEGOV", "PREDUTOR", "TPOPERGOV"})) {
        nfe::TCompraGov g;
        g.tpEnteGov = Codigo(l.texto("TPENTEGOV"));
        g.pRedutor = l.dec("PREDUTOR");
        g.tpOperGov = Codigo(l.texto("TPOPERGOV"));
        ide.gCompraGov = g;
    }
}

// Reads two rows: item gives vItem and the referenced document, reforma gives the tax groups. The
// item part runs even when no reform row exists.
void ReformaDoItem(nfe::TDet& det, const data::Consulta& item, const data::Consulta& reforma) {
    const Linha it(item);
    det.vItem = it.opcional("VITEM");
    if (!it.texto("CHAVEACESSOREF").empty()) {
        nfe::TDFeReferenciado ref;
        ref.chaveAcesso = it.texto("CHAVEACESSOREF");
        // nItem is set only when NITEMREF is staged; the access key alone is enough for the
        // reference.
        if (!it.texto("NITEMREF").empty()) ref.nItem = Codigo(it.texto("NITEMREF"));
        det.DFeReferenciado = ref;
    }
    // With the reform query at its end (no row), neither IBSCBS nor IS is touched.
    if (reforma.Fim()) return;
    const Linha l(reforma);
    // The CST alone decides whether IBSCBS exists, so columns staged without a CST are ignored; in
    // the same way CSTIS alone decides IS.
    if (!l.texto("CST").empty()) det.Imposto.IBSCBS = ibscbs(l);
    if (!l.texto("CSTIS").empty()) det.Imposto.IS = impostoSeletivo(l);
}

void ReformaDosTotais(nfe::TTotal& total, const data::Consulta& totais) {
    const Linha l(totais);
    // ISTot is present only when VISTOT is staged.
    if (!l.texto("VISTOT").empty()) total.ISTot = nfe::TISTot{l.dec("VISTOT")};
    static constexpr std::initializer_list<const char*> kIBS{
        "VDIFUFTOT",  "VDEVTRIBUFTOT",   "VIBSUFTOT",
        "VDIFMUNTOT", "VDEVTRIBMUNTOT",  "VIBSMUNTOT",
        "VIBSTOT",    "VCREDPRESIBSTOT", "VCREDPRESCONDSUSIBSTOT"};
    static constexpr std::initializer_list<const char*> kCBS{"VDIFCBSTOT", "VDEVTRIBCBSTOT", "VCBSTOT",
                                                             "VCREDPRESCBSTOT", "VCREDPRESCONDSUSCBSTOT"};
    static constexpr std::initializer_list<const char*> kMono{"VIBSMONOTOT",      "VCBSMONOTOT",
                                                              "VIBSMONORETENTOT", "VCBSMONORETENTOT",
                                                              "VIBSMONORETTOT",   "VCBSMONORETTOT"};
    // IBSCBSTot is built when the base is staged, when either credit-reversal total is staged, or
    // when any column of the three sub-groups is staged. vBCIBSCBS is then always written, as zero
    // when empty.
    if (l.tem({"VBCIBSCBS", "VIBSESTCREDTOT", "VCBSESTCREDTOT"}) || l.tem(kIBS) || l.tem(kCBS) ||
        l.tem(kMono)) {
        nfe::TIBSCBSTot t;
        t.vBCIBSCBS = l.dec("VBCIBSCBS");
        if (l.tem(kIBS))
            t.gIBS = nfe::TIBSCBSTot::GIBS{
                l.dec("VDIFUFTOT"),  l.dec("VDEVTRIBUFTOT"),   l.dec("VIBSUFTOT"),
                l.dec("VDIFMUNTOT"), l.dec("VDEVTRIBMUNTOT"),  l.dec("VIBSMUNTOT"),
                l.dec("VIBSTOT"),    l.dec("VCREDPRESIBSTOT"), l.dec("VCREDPRESCONDSUSIBSTOT")};
        if (l.tem(kCBS))
            t.gCBS = nfe::TIBSCBSTot::GCBS{l.dec("VDIFCBSTOT"), l.dec("VDEVTRIBCBSTOT"), l.dec("VCBSTOT"),
                                           l.dec("VCREDPRESCBSTOT"), l.dec("VCREDPRESCONDSUSCBSTOT")};
        if (l.tem(kMono))
            t.gMono = nfe::TIBSCBSTot::GMono{l.dec("VIBSMONOTOT"),      l.dec("VCBSMONOTOT"),
                                             l.dec("VIBSMONORETENTOT"), l.dec("VCBSMONORETENTOT"),
                                             l.dec("VIBSMONORETTOT"),   l.dec("VCBSMONORETTOT")};
        if (l.tem({"VIBSESTCREDTOT", "VCBSESTCREDTOT"}))
            t.gEstornoCred = nfe::TEstornoCred{l.dec("VIBSESTCREDTOT"), l.dec("VCBSESTCREDTOT")};
        total.IBSCBSTot = t;
    }
    // vNFTot stays absent unless VNFTOT is staged.
    total.vNFTot = l.opcional("VNFTOT");
}

} // namespace kestrova::motor
