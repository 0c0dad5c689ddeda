// The consumption-tax reform groups (IBS, CBS and IS): item taxes, the item's closing fields, the
// government purchase of ide and the totals. Money has exactly two decimals, rates two to four and
// quantities four, as the reform's own number types demand (a value staged as "1.5" goes out "1.50").
#include <initializer_list>
#include <string>

#include "nfe/GeradorXmlInterno.h"

namespace kestrova::nfe::detalhe {

namespace {

// Holds a reference to the value, not a copy. Every brace list in this file points at fields of
// the struct being written, and that struct outlives the grupoDecimal call that reads the list.
struct CampoRTC {
    const char* tag;
    const Decimal& valor;
    Casas casas;
};

// A group of decimal fields in the given order.
void grupoDecimal(EscritorXml& w, const char* grupo, std::initializer_list<CampoRTC> campos) {
    // Writes each field in list order and checks nothing for presence. Callers decide whether the
    // whole group appears by testing its optional first.
    w.abre(grupo);
    for (const CampoRTC& c : campos)
        w.decimal(c.tag, c.valor, c.casas);
    w.fecha(grupo);
}

// gIBSUF, gIBSMun and gCBS: the rate, the optional deferral, devolution and reduction, then the value
// (gCBS puts its free-trade-zone group just before the value, hence the callback).
template <typename AntesDoValor>
void tributo(EscritorXml& w, const char* grupo, const char* taxa, const char* valor, const TTributoRTC& t,
             AntesDoValor antesDoValor) {
    // The order is fixed: the rate, then gDif, gDevTrib and gRed (each only when engaged), then
    // whatever the callback writes, then the value. All of it stays inside the opened group.
    w.abre(grupo);
    w.decimal(taxa, t.p, RTC_P);
    if (t.gDif) {
        grupoDecimal(w, "gDif", {{"pDif", t.gDif->pDif, RTC_P}, {"vDif", t.gDif->vDif, RTC_V}});
    }
    if (t.gDevTrib) {
        w.abre("gDevTrib");
        // pDevTrib is optional inside gDevTrib and written only when set. vDevTrib is written
        // whenever the group is present.
        if (t.gDevTrib->pDevTrib) w.decimal("pDevTrib", *t.gDevTrib->pDevTrib, RTC_P);
        w.decimal("vDevTrib", t.gDevTrib->vDevTrib, RTC_V);
        w.fecha("gDevTrib");
    }
    if (t.gRed) {
        grupoDecimal(w, "gRed", {{"pRedAliq", t.gRed->pRedAliq, RTC_P}, {"pAliqEfet", t.gRed->pAliqEfet, RTC_P}});
    }
    // For gIBSUF and gIBSMun the callback is an empty lambda, so the value follows the last
    // optional group directly. Only gCBS nests something here.
    antesDoValor();
    w.decimal(valor, t.v, RTC_V);
    w.fecha(grupo);
}

// vIBS is written after both IBS groups and before gCBS, so it sits between them rather than at
// the end.
void gIBSCBS(EscritorXml& w, const TGIBSCBS& g) {
    w.abre("gIBSCBS");
    w.decimal("vBC", g.vBC, RTC_V);
    tributo(w, "gIBSUF", "pIBSUF", "vIBSUF", g.gIBSUF, [] {});
    tributo(w, "gIBSMun", "pIBSMun", "vIBSMun", g.gIBSMun, [] {});
    w.decimal("vIBS", g.vIBS, RTC_V);
    tributo(w, "gCBS", "pCBS", "vCBS", g.gCBS, [&] {
        // Without a free-trade-zone group the callback writes nothing. gCBS then has the same
        // shape as the two IBS groups.
        if (!g.gALCZFMCBS) return;
        const TALCZFMCBS& z = *g.gALCZFMCBS;
        w.abre("gALCZFMCBS");
        w.inteiro("tpALCZFMCBS", z.tpALCZFMCBS);
        w.campoOpc("nProcSuframa", z.nProcSuframa);
        w.decimal("pAliqEfetRegCBS", z.pAliqEfetRegCBS, RTC_P);
        w.decimal("vTribRegCBS", z.vTribRegCBS, RTC_V);
        w.fecha("gALCZFMCBS");
    });
    if (g.gTribRegular) {
        const TTribRegular& r = *g.gTribRegular;
        w.abre("gTribRegular");
        w.campo("CSTReg", r.CSTReg);
        w.campo("cClassTribReg", r.cClassTribReg);
        w.decimal("pAliqEfetRegIBSUF", r.pAliqEfetRegIBSUF, RTC_P);
        w.decimal("vTribRegIBSUF", r.vTribRegIBSUF, RTC_V);
        w.decimal("pAliqEfetRegIBSMun", r.pAliqEfetRegIBSMun, RTC_P);
        w.decimal("vTribRegIBSMun", r.vTribRegIBSMun, RTC_V);
        w.decimal("pAliqEfetRegCBS", r.pAliqEfetRegCBS, RTC_P);
        w.decimal("vTribRegCBS", r.vTribRegCBS, RTC_V);
        w.fecha("gTribRegular");
    }
    // The if-initializer binds a reference to the optional. The group is written only when it is
    // engaged, and its six fields go out rate-then-value per tax.
    if (const auto& c = g.gTribCompraGov)
        grupoDecimal(w, "gTribCompraGov",
                     {{"pAliqIBSUF", c->pAliqIBSUF, RTC_P}, {"vTribIBSUF", c->vTribIBSUF, RTC_V},
                      {"pAliqIBSMun", c->pAliqIBSMun, RTC_P}, {"vTribIBSMun", c->vTribIBSMun, RTC_V},
                      {"pAliqCBS", c->pAliqCBS, RTC_P}, {"vTribCBS", c->vTribCBS, RTC_V}});
    w.fecha("gIBSCBS");
}

// The subgroups go out in a fixed order (Padrao, Reten, Ret, Dif), each only when engaged. The two
// item totals are written even when no subgroup is present.
void gIBSCBSMono(EscritorXml& w, const TMonofasiaRTC& m) {
    w.abre("gIBSCBSMono");
    if (const auto& p = m.gMonoPadrao)
        grupoDecimal(w, "gMonoPadrao",
                     {{"qBCMono", p->qBCMono, RTC_Q}, {"adRemIBS", p->adRemIBS, RTC_P},
                      {"adRemCBS", p->adRemCBS, RTC_P}, {"vIBSMono", p->vIBSMono, RTC_V},
                      {"vCBSMono", p->vCBSMono, RTC_V}});
    // Here the rate and value alternate per tax (adRemIBSReten, vIBSMonoReten, adRemCBSReten,
    // vCBSMonoReten). gMonoPadrao instead lists both rates before both values. Each list follows
    // its own group's order.
    if (const auto& r = m.gMonoReten)
        grupoDecimal(w, "gMonoReten",
                     {{"qBCMonoReten", r->qBCMonoReten, RTC_Q}, {"adRemIBSReten", r->adRemIBSReten, RTC_P},
                      {"vIBSMonoReten", r->vIBSMonoReten, RTC_V}, {"adRemCBSReten", r->adRemCBSReten, RTC_P},
                      {"vCBSMonoReten", r->vCBSMonoReten, RTC_V}});
    if (const auto& r = m.gMonoRet)
        grupoDecimal(w, "gMonoRet",
                     {{"qBCMonoRet", r->qBCMonoRet, RTC_Q}, {"adRemIBSRet", r->adRemIBSRet, RTC_P},
                      {"vIBSMonoRet", r->vIBSMonoRet, RTC_V}, {"adRemCBSRet", r->adRemCBSRet, RTC_P},
                      {"vCBSMonoRet", r->vCBSMonoRet, RTC_V}});
    if (const auto& d = m.gMonoDif)
        grupoDecimal(w, "gMonoDif",
                     {{"pDifIBS", d->pDifIBS, RTC_P}, {"vIBSMonoDif", d->vIBSMonoDif, RTC_V},
                      {"pDifCBS", d->pDifCBS, RTC_P}, {"vCBSMonoDif", d->vCBSMonoDif, RTC_V}});
    w.decimal("vTotIBSMonoItem", m.vTotIBSMonoItem, RTC_V);
    w.decimal("vTotCBSMonoItem", m.vTotCBSMonoItem, RTC_V);
    w.fecha("gIBSCBSMono");
}

// Shared by the item's IBSCBS and by IBSCBSTot, which write the same two fields.
void estornoCred(EscritorXml& w, const TEstornoCred& e) {
    grupoDecimal(w, "gEstornoCred", {{"vIBSEstCred", e.vIBSEstCred, RTC_V}, {"vCBSEstCred", e.vCBSEstCred, RTC_V}});
}

// Writes the rate and then exactly one value. If vCredPresCondSus is set it wins and vCredPres is
// ignored, even when both are filled. If neither is set, vCredPres goes out as a
// default-constructed Decimal.
void credPres(EscritorXml& w, const char* grupo, const TCredPresRTC& c) {
    w.abre(grupo);
    w.decimal("pCredPres", c.pCredPres, RTC_P);
    if (c.vCredPresCondSus)
        w.decimal("vCredPresCondSus", *c.vCredPresCondSus, RTC_V);
    else
        w.decimal("vCredPres", c.vCredPres.value_or(Decimal()), RTC_V);
    w.fecha(grupo);
}

void escreverIBSCBS(EscritorXml& w, const TDet& det, const TIBSCBS& t) {
    // Counts the engaged main groups. For example, gIBSCBS plus gTransfCred gives 1 + 0 + 1 + 0 =
    // 2, which throws. Both checks run before IBSCBS is opened, so a rejected item leaves no
    // partial element in the writer.
    const int principais = (t.gIBSCBS ? 1 : 0) + (t.gIBSCBSMono ? 1 : 0) + (t.gTransfCred ? 1 : 0) +
                           (t.gAjusteCompet ? 1 : 0);
    if (principais > 1)
        throw ErroGeracao(local(det, "imposto/IBSCBS") +
                          "só um dos grupos gIBSCBS, gIBSCBSMono, gTransfCred e gAjusteCompet por item");
    // The two presumed-credit groups exclude each other, but either one may sit beside any main
    // group.
    if (t.gCredPresOper && t.gCredPresIBSZFM)
        throw ErroGeracao(local(det, "imposto/IBSCBS") + "só um dos grupos gCredPresOper e gCredPresIBSZFM por item");
    w.abre("IBSCBS");
    w.campo("CST", t.CST);
    w.campo("cClassTrib", t.cClassTrib);
    // indDoacao goes out as "1" only when true; false leaves the tag out entirely.
    if (t.indDoacao) w.campo("indDoacao", "1");
    if (t.gIBSCBS) gIBSCBS(w, *t.gIBSCBS);
    if (t.gIBSCBSMono) gIBSCBSMono(w, *t.gIBSCBSMono);
    if (t.gTransfCred) {
        grupoDecimal(w, "gTransfCred",
                     {{"vIBS", t.gTransfCred->vIBS, RTC_V}, {"vCBS", t.gTransfCred->vCBS, RTC_V}});
    }
    if (t.gAjusteCompet) {
        w.abre("gAjusteCompet");
        w.campo("competApur", t.gAjusteCompet->competApur);
        w.decimal("vIBS", t.gAjusteCompet->vIBS, RTC_V);
        w.decimal("vCBS", t.gAjusteCompet->vCBS, RTC_V);
        w.fecha("gAjusteCompet");
    }
    // The credit reversal does not count as a main group, so it may follow any of them.
    if (t.gEstornoCred) estornoCred(w, *t.gEstornoCred);
    if (t.gCredPresOper) {
        const TCredPresOper& c = *t.gCredPresOper;
        w.abre("gCredPresOper");
        w.decimal("vBCCredPres", c.vBCCredPres, RTC_V);
        w.campo("cCredPres", c.cCredPres);
        if (c.gIBSCredPres) credPres(w, "gIBSCredPres", *c.gIBSCredPres);
        if (c.gCBSCredPres) credPres(w, "gCBSCredPres", *c.gCBSCredPres);
        w.fecha("gCredPresOper");
    }
    if (t.gCredPresIBSZFM) {
        const TCredPresIBSZFM& z = *t.gCredPresIBSZFM;
        w.abre("gCredPresIBSZFM");
        w.campo("competApur", z.competApur);
        w.inteiro("tpCredPresIBSZFM", z.tpCredPresIBSZFM);
        w.decimal("vCredPresIBSZFM", z.vCredPresIBSZFM, RTC_V);
        w.fecha("gCredPresIBSZFM");
    }
    w.fecha("IBSCBS");
}

// With comValores false only the two codes are written, and the values are ignored. With
// comValores true, an empty uTrib drops both uTrib and qTrib, so a filled qTrib is not written.
void escreverIS(EscritorXml& w, const TISRTC& is) {
    w.abre("IS");
    w.campo("CSTIS", is.CSTIS);
    w.campo("cClassTribIS", is.cClassTribIS);
    if (is.comValores) {
        w.decimal("vBCIS", is.vBCIS, RTC_V);
        w.decimal("pIS", is.pIS, RTC_P);
        if (is.adRemIS) w.decimal("adRemIS", *is.adRemIS, RTC_P);
        if (!is.uTrib.empty()) {
            w.campo("uTrib", is.uTrib);
            w.decimal("qTrib", is.qTrib, RTC_Q);
        }
        w.decimal("vIS", is.vIS, RTC_V);
    }
    w.fecha("IS");
}

} // namespace

// IS is written before IBSCBS. An item with neither optional set writes nothing, and an
// exclusivity error from escreverIBSCBS propagates to the caller.
void escreverImpostosReforma(EscritorXml& w, const TDet& det) {
    const TImposto& im = det.Imposto;
    if (im.IS) escreverIS(w, *im.IS);
    if (im.IBSCBS) escreverIBSCBS(w, det, *im.IBSCBS);
}

void escreverFimDoItemReforma(EscritorXml& w, const TDet& det) {
    // vItem uses D2, the same places as RTC_V: exactly two decimals.
    if (det.vItem) w.decimal("vItem", *det.vItem, D2);
    if (det.DFeReferenciado) {
        w.abre("DFeReferenciado");
        w.campo("chaveAcesso", det.DFeReferenciado->chaveAcesso);
        if (det.DFeReferenciado->nItem) w.inteiro("nItem", *det.DFeReferenciado->nItem);
        w.fecha("DFeReferenciado");
    }
}

// refDFeAnt is repeated once per vector entry, in vector order. An empty vector writes no
// reference.
void escreverCompraGov(EscritorXml& w, const TCompraGov& g) {
    w.abre("gCompraGov");
    w.inteiro("tpEnteGov", g.tpEnteGov);
    w.decimal("pRedutor", g.pRedutor, RTC_P);
    w.inteiro("tpOperGov", g.tpOperGov);
    for (const auto& ref : g.refDFeAnt)
        w.campo("refDFeAnt", ref);
    w.fecha("gCompraGov");
}

// ISTot, IBSCBSTot and vNFTot are written in that order, each only when present.
void escreverTotaisReforma(EscritorXml& w, const TTotal& t) {
    if (t.ISTot) {
        w.abre("ISTot");
        w.decimal("vIS", t.ISTot->vIS, RTC_V);
        w.fecha("ISTot");
    }
    if (t.IBSCBSTot) {
        const TIBSCBSTot& g = *t.IBSCBSTot;
        w.abre("IBSCBSTot");
        w.decimal("vBCIBSCBS", g.vBCIBSCBS, RTC_V);
        if (g.gIBS) {
            const auto& i = *g.gIBS;
            w.abre("gIBS");
            // The state and municipal subgroups reuse the tags vDif and vDevTrib. Only the struct
            // fields carry the UF and Mun suffixes, so vDifUF and vDifMun both go out as vDif.
            grupoDecimal(w, "gIBSUF",
                         {{"vDif", i.vDifUF, RTC_V}, {"vDevTrib", i.vDevTribUF, RTC_V}, {"vIBSUF", i.vIBSUF, RTC_V}});
            grupoDecimal(w, "gIBSMun",
                         {{"vDif", i.vDifMun, RTC_V}, {"vDevTrib", i.vDevTribMun, RTC_V},
                          {"vIBSMun", i.vIBSMun, RTC_V}});
            w.decimal("vIBS", i.vIBS, RTC_V);
            w.decimal("vCredPres", i.vCredPres, RTC_V);
            w.decimal("vCredPresCondSus", i.vCredPresCondSus, RTC_V);
            w.fecha("gIBS");
        }
        // Unlike gIBS, gCBS in the totals is flat: deferral, devolution, value and both
        // presumed-credit values sit directly in the group.
        if (const auto& c = g.gCBS)
            grupoDecimal(w, "gCBS",
                         {{"vDif", c->vDif, RTC_V}, {"vDevTrib", c->vDevTrib, RTC_V}, {"vCBS", c->vCBS, RTC_V},
                          {"vCredPres", c->vCredPres, RTC_V}, {"vCredPresCondSus", c->vCredPresCondSus, RTC_V}});
        // The totals list IBS and CBS in pairs per kind (Mono, Reten, Ret). There is no total for
        // the deferred single-phase values of gMonoDif.
        if (const auto& m = g.gMono)
            grupoDecimal(w, "gMono",
                         {{"vIBSMono", m->vIBSMono, RTC_V}, {"vCBSMono", m->vCBSMono, RTC_V},
                          {"vIBSMonoReten", m->vIBSMonoReten, RTC_V}, {"vCBSMonoReten", m->vCBSMonoReten, RTC_V},
                          {"vIBSMonoRet", m->vIBSMonoRet, RTC_V}, {"vCBSMonoRet", m->vCBSMonoRet, RTC_V}});
        if (g.gEstornoCred) estornoCred(w, *g.gEstornoCred);
        w.fecha("IBSCBSTot");
    }
    // vNFTot cannot be zero in the layout (TDec_1302Opc): a note of zero value leaves it out.
    if (t.vNFTot) w.decimalOpc("vNFTot", *t.vNFTot, D2);
}

} // namespace kestrova::nfe::detalhe
