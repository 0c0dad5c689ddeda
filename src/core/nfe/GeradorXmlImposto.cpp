// The taxes of an item: det/imposto with every ICMS situation, IPI, PIS and COFINS.
#include <string>

#include "nfe/ChaveAcesso.h"
#include "nfe/GeradorXmlInterno.h"

namespace kestrova::nfe::detalhe {

namespace {

// Writes the FCP fields only when any of the three is nonzero. With comBase false, as for CST 00,
// vBCFCP is left out. The other CSTs pass true.
void fcp(EscritorXml& w, const TICMS& i, bool comBase) {
    if (!algum({&i.vBCFCP, &i.pFCP, &i.vFCP})) return;
    if (comBase) w.decimal("vBCFCP", i.vBCFCP, D2);
    w.decimal("pFCP", i.pFCP, TX);
    w.decimal("vFCP", i.vFCP, D2);
}

// All three FCP-ST fields are written together, or none when all are zero.
void fcpST(EscritorXml& w, const TICMS& i) {
    if (!algum({&i.vBCFCPST, &i.pFCPST, &i.vFCPST})) return;
    w.decimal("vBCFCPST", i.vBCFCPST, D2);
    w.decimal("pFCPST", i.pFCPST, TX);
    w.decimal("vFCPST", i.vFCPST, D2);
}

// Writes the ST block. modBCST, vBCST, pICMSST and vICMSST are always written, even as zero.
// pMVAST and pRedBCST go through decimalOpc, and the FCP-ST trio follows last.
void st(EscritorXml& w, const TICMS& i) {
    w.inteiro("modBCST", i.modBCST);
    w.decimalOpc("pMVAST", i.pMVAST, TX);
    w.decimalOpc("pRedBCST", i.pRedBCST, TX);
    w.decimal("vBCST", i.vBCST, D2);
    w.decimal("pICMSST", i.pICMSST, TX);
    w.decimal("vICMSST", i.vICMSST, D2);
    fcpST(w, i);
}

// A zero vICMSDeson suppresses the whole desoneration block, even if motDesICMS is set.
// indDeduzDeson is written only when the optional holds a value.
void deson(EscritorXml& w, const TICMS& i) {
    if (i.vICMSDeson.isZero()) return;
    w.decimal("vICMSDeson", i.vICMSDeson, D2);
    w.inteiro("motDesICMS", i.motDesICMS);
    if (i.indDeduzDeson) w.inteiro("indDeduzDeson", *i.indDeduzDeson);
}

// Same rule as deson: a zero vICMSSTDeson leaves out motDesICMSST too.
void desonST(EscritorXml& w, const TICMS& i) {
    if (i.vICMSSTDeson.isZero()) return;
    w.decimal("vICMSSTDeson", i.vICMSSTDeson, D2);
    w.inteiro("motDesICMSST", i.motDesICMSST);
}

// Retained ST and retained FCP-ST are checked independently. Each trio is written whole or not at
// all.
void retido(EscritorXml& w, const TICMS& i) {
    if (algum({&i.vBCSTRet, &i.pST, &i.vICMSSubstituto, &i.vICMSSTRet})) {
        w.decimal("vBCSTRet", i.vBCSTRet, D2);
        w.decimal("pST", i.pST, TX);
        w.decimalOpc("vICMSSubstituto", i.vICMSSubstituto, D2);
        w.decimal("vICMSSTRet", i.vICMSSTRet, D2);
    }
    if (algum({&i.vBCFCPSTRet, &i.pFCPSTRet, &i.vFCPSTRet})) {
        w.decimal("vBCFCPSTRet", i.vBCFCPSTRet, D2);
        w.decimal("pFCPSTRet", i.pFCPSTRet, TX);
        w.decimal("vFCPSTRet", i.vFCPSTRet, D2);
    }
}

// The four effective-rate fields are written together when any of them is nonzero.
void efetivo(EscritorXml& w, const TICMS& i) {
    if (!algum({&i.pRedBCEfet, &i.vBCEfet, &i.pICMSEfet, &i.vICMSEfet})) return;
    w.decimal("pRedBCEfet", i.pRedBCEfet, TX);
    w.decimal("vBCEfet", i.vBCEfet, D2);
    w.decimal("pICMSEfet", i.pICMSEfet, TX);
    w.decimal("vICMSEfet", i.vICMSEfet, D2);
}

// Writes the own-operation ICMS fields. With reducao true, pRedBC goes between modBC and vBC, as
// CST 20 and 70 pass.
void propria(EscritorXml& w, const TICMS& i, bool reducao) {
    w.inteiro("modBC", i.modBC);
    if (reducao) w.decimal("pRedBC", i.pRedBC, TX);
    w.decimal("vBC", i.vBC, D2);
    w.decimal("pICMS", i.pICMS, TX);
    w.decimal("vICMS", i.vICMS, D2);
}

// Validates the CST against the accepted list before writing anything, so an unknown CST throws
// with no open group. It then picks ICMSPart, ICMSST, or the group named after the CST.
void escreverCST(EscritorXml& w, const TDet& det, const TICMS& i) {
    const std::string& cst = i.CST;
    static const char* const conhecidos[] = {"00", "02", "10", "15", "20", "30", "40", "41",
                                             "50", "51", "53", "60", "61", "70", "90"};
    bool ok = false;
    for (const char* c : conhecidos)
        ok = ok || cst == c;
    if (!ok) throw ErroGeracao(local(det, "imposto/ICMS") + "CST '" + cst + "' não existe no leiaute 4.00");

    // For example, CST "90" with UFST "SP" writes ICMSPart and returns, skipping the ICMS90
    // branch. With an empty UFST it falls through to ICMS90.
    if ((cst == "10" || cst == "90") && !i.UFST.empty()) {
        w.abre("ICMSPart");
        w.inteiro("orig", i.orig);
        w.campo("CST", cst);
        w.inteiro("modBC", i.modBC);
        w.decimal("vBC", i.vBC, D2);
        w.decimalOpc("pRedBC", i.pRedBC, TX);
        w.decimal("pICMS", i.pICMS, TX);
        w.decimal("vICMS", i.vICMS, D2);
        st(w, i);
        w.decimal("pBCOp", i.pBCOp, TX);
        w.campo("UFST", i.UFST);
        w.fecha("ICMSPart");
        return;
    }
    // For example, CST "60" with vBCSTDest 100 goes to ICMSST. With repasseST false and both
    // destination values zero, it falls through to ICMS60.
    if ((cst == "41" || cst == "60") && (i.repasseST || algum({&i.vBCSTDest, &i.vICMSSTDest}))) {
        w.abre("ICMSST");
        w.inteiro("orig", i.orig);
        w.campo("CST", cst);
        w.decimal("vBCSTRet", i.vBCSTRet, D2);
        w.decimalOpc("pST", i.pST, TX);
        w.decimalOpc("vICMSSubstituto", i.vICMSSubstituto, D2);
        w.decimal("vICMSSTRet", i.vICMSSTRet, D2);
        if (algum({&i.vBCFCPSTRet, &i.pFCPSTRet, &i.vFCPSTRet})) {
            w.decimal("vBCFCPSTRet", i.vBCFCPSTRet, D2);
            w.decimal("pFCPSTRet", i.pFCPSTRet, TX);
            w.decimal("vFCPSTRet", i.vFCPSTRet, D2);
        }
        w.decimal("vBCSTDest", i.vBCSTDest, D2);
        w.decimal("vICMSSTDest", i.vICMSSTDest, D2);
        efetivo(w, i);
        w.fecha("ICMSST");
        return;
    }
    // CST 41 and 50 share the ICMS40 group, and the others take the CST as a suffix. For example,
    // "41" gives "ICMS40" and "70" gives "ICMS70".
    const std::string grupo = (cst == "41" || cst == "50") ? "ICMS40" : "ICMS" + cst;
    w.abre(grupo);
    w.inteiro("orig", i.orig);
    w.campo("CST", cst);
    if (cst == "00") {
        propria(w, i, false);
        fcp(w, i, false);
    } else if (cst == "02") {
        w.decimalOpc("qBCMono", i.qBCMono, Q4);
        w.decimal("adRemICMS", i.adRemICMS, TX);
        w.decimal("vICMSMono", i.vICMSMono, D2);
    } else if (cst == "10") {
        propria(w, i, false);
        fcp(w, i, true);
        st(w, i);
        desonST(w, i);
    } else if (cst == "15") {
        w.decimalOpc("qBCMono", i.qBCMono, Q4);
        w.decimal("adRemICMS", i.adRemICMS, TX);
        w.decimal("vICMSMono", i.vICMSMono, D2);
        w.decimalOpc("qBCMonoReten", i.qBCMonoReten, Q4);
        w.decimal("adRemICMSReten", i.adRemICMSReten, TX);
        w.decimal("vICMSMonoReten", i.vICMSMonoReten, D2);
        // pRedAdRem and motRedAdRem go together, and only when the reduction is nonzero.
        if (!i.pRedAdRem.isZero()) {
            w.decimal("pRedAdRem", i.pRedAdRem, P2);
            w.inteiro("motRedAdRem", i.motRedAdRem);
        }
    } else if (cst == "20") {
        propria(w, i, true);
        fcp(w, i, true);
        deson(w, i);
    } else if (cst == "30") {
        st(w, i);
        deson(w, i);
    } else if (cst == "40" || cst == "41" || cst == "50") {
        // CST 40, 41 and 50 carry only orig, CST and the optional desoneration.
        deson(w, i);
    } else if (cst == "51") {
        w.inteiro("modBC", i.modBC);
        w.decimalOpc("pRedBC", i.pRedBC, TX);
        w.campoOpc("cBenefRBC", i.cBenefRBC);
        w.decimal("vBC", i.vBC, D2);
        w.decimal("pICMS", i.pICMS, TX);
        w.decimal("vICMSOp", i.vICMSOp, D2);
        w.decimal("pDif", i.pDif, TX);
        w.decimal("vICMSDif", i.vICMSDif, D2);
        w.decimal("vICMS", i.vICMS, D2);
        fcp(w, i, true);
        if (algum({&i.pFCPDif, &i.vFCPDif, &i.vFCPEfet})) {
            w.decimal("pFCPDif", i.pFCPDif, TX);
            w.decimal("vFCPDif", i.vFCPDif, D2);
            w.decimalOpc("vFCPEfet", i.vFCPEfet, D2);
        }
    } else if (cst == "53") {
        // Every CST 53 field goes through decimalOpc.
        w.decimalOpc("qBCMono", i.qBCMono, Q4);
        w.decimalOpc("adRemICMS", i.adRemICMS, TX);
        w.decimalOpc("vICMSMonoOp", i.vICMSMonoOp, D2);
        w.decimalOpc("pDif", i.pDif, TX);
        w.decimalOpc("vICMSMonoDif", i.vICMSMonoDif, D2);
        w.decimalOpc("vICMSMono", i.vICMSMono, D2);
        w.decimalOpc("qBCMonoDif", i.qBCMonoDif, Q4);
        w.decimalOpc("adRemICMSDif", i.adRemICMSDif, TX);
    } else if (cst == "60") {
        retido(w, i);
        efetivo(w, i);
    } else if (cst == "61") {
        w.decimalOpc("qBCMonoRet", i.qBCMonoRet, Q4);
        w.decimal("adRemICMSRet", i.adRemICMSRet, TX);
        w.decimal("vICMSMonoRet", i.vICMSMonoRet, D2);
    } else if (cst == "70") {
        propria(w, i, true);
        fcp(w, i, true);
        st(w, i);
        deson(w, i);
        desonST(w, i);
    } else { // 90
        // For CST 90, the own-operation block and the ST block each appear only when one of their
        // values is nonzero. A 90 with all zeros writes just orig and CST, plus any desoneration.
        // Here pRedBC comes after vBC, unlike in propria.
        if (algum({&i.vBC, &i.pICMS, &i.vICMS, &i.pRedBC})) {
            w.inteiro("modBC", i.modBC);
            w.decimal("vBC", i.vBC, D2);
            w.decimalOpc("pRedBC", i.pRedBC, TX);
            w.decimal("pICMS", i.pICMS, TX);
            w.decimal("vICMS", i.vICMS, D2);
            fcp(w, i, true);
        }
        if (algum({&i.vBCST, &i.pICMSST, &i.vICMSST, &i.pMVAST, &i.pRedBCST})) st(w, i);
        deson(w, i);
        desonST(w, i);
    }
    w.fecha(grupo);
}

// Maps the CSOSN to its group before opening anything, so an unknown code throws with nothing
// written. 102, 103, 300 and 400 share ICMSSN102, and 202 and 203 share ICMSSN202.
void escreverCSOSN(EscritorXml& w, const TDet& det, const TICMS& i) {
    const std::string& c = i.CSOSN;
    std::string grupo;
    if (c == "101")
        grupo = "ICMSSN101";
    else if (c == "102" || c == "103" || c == "300" || c == "400")
        grupo = "ICMSSN102";
    else if (c == "201")
        grupo = "ICMSSN201";
    else if (c == "202" || c == "203")
        grupo = "ICMSSN202";
    else if (c == "500")
        grupo = "ICMSSN500";
    else if (c == "900")
        grupo = "ICMSSN900";
    else
        throw ErroGeracao(local(det, "imposto/ICMS") + "CSOSN '" + c + "' não existe no leiaute 4.00");
    // Groups with no branch below, ICMSSN102, write only orig and CSOSN.
    w.abre(grupo);
    w.inteiro("orig", i.orig);
    w.campo("CSOSN", c);
    if (c == "101") {
        w.decimal("pCredSN", i.pCredSN, TX);
        w.decimal("vCredICMSSN", i.vCredICMSSN, D2);
    } else if (c == "201") {
        st(w, i);
        w.decimal("pCredSN", i.pCredSN, TX);
        w.decimal("vCredICMSSN", i.vCredICMSSN, D2);
    } else if (c == "202" || c == "203") {
        st(w, i);
    } else if (c == "500") {
        retido(w, i);
        efetivo(w, i);
    } else if (c == "900") {
        if (algum({&i.vBC, &i.pICMS, &i.vICMS, &i.pRedBC})) {
            w.inteiro("modBC", i.modBC);
            w.decimal("vBC", i.vBC, D2);
            w.decimalOpc("pRedBC", i.pRedBC, TX);
            w.decimal("pICMS", i.pICMS, TX);
            w.decimal("vICMS", i.vICMS, D2);
        }
        if (algum({&i.vBCST, &i.pICMSST, &i.vICMSST, &i.pMVAST, &i.pRedBCST})) st(w, i);
        // The Simples credit pair is written only when one of the two values is nonzero.
        if (algum({&i.pCredSN, &i.vCredICMSSN})) {
            w.decimal("pCredSN", i.pCredSN, TX);
            w.decimal("vCredICMSSN", i.vCredICMSSN, D2);
        }
    }
    w.fecha(grupo);
}

// True only for two characters "04" through "09". For example, "06" gives true, while "10" and "4"
// give false.
bool pisNT(const std::string& cst) {
    return cst.size() == 2 && cst[0] == '0' && cst[1] >= '4' && cst[1] <= '9';
}

// An empty IPI CST writes no IPI group at all. The header fields are written before the CST is
// checked, so an unknown CST throws with IPI already open in w.
void escreverIPI(EscritorXml& w, const TDet& det, const TIPI& ipi) {
    if (ipi.CST.empty()) return;
    w.abre("IPI");
    w.campoOpc("CNPJProd", ChaveAcesso::somenteChave(ipi.CNPJProd));
    w.campoOpc("cSelo", ipi.cSelo);
    w.inteiroOpc("qSelo", ipi.qSelo);
    w.campo("cEnq", ipi.cEnq);
    const std::string& c = ipi.CST;
    if (c == "00" || c == "49" || c == "50" || c == "99") {
        w.abre("IPITrib");
        w.campo("CST", c);
        // A nonzero qUnid or vUnid selects the per-unit form and skips vBC and pIPI. For example,
        // qUnid 10 and vUnid 0.5 write those two even if vBC is filled.
        if (algum({&ipi.qUnid, &ipi.vUnid})) {
            w.decimal("qUnid", ipi.qUnid, Q4);
            w.decimal("vUnid", ipi.vUnid, Q4);
        } else {
            w.decimal("vBC", ipi.vBC, D2);
            w.decimal("pIPI", ipi.pIPI, TX);
        }
        w.decimal("vIPI", ipi.vIPI, D2);
        w.fecha("IPITrib");
    } else if (c == "01" || c == "02" || c == "03" || c == "04" || c == "05" || c == "51" || c == "52" ||
               c == "53" || c == "54" || c == "55") {
        // These CSTs write only the CST inside IPINT.
        w.abre("IPINT");
        w.campo("CST", c);
        w.fecha("IPINT");
    } else
        throw ErroGeracao(local(det, "imposto/IPI") + "CST '" + c + "' não existe no leiaute 4.00");
    w.fecha("IPI");
}

// PIS and COFINS share their shape; t names the tax ("PIS"/"COFINS").
void escreverPisCofins(EscritorXml& w, const TDet& det, const std::string& t, const std::string& cst,
                       const Decimal& vBC, const Decimal& aliq, const Decimal& qBCProd,
                       const Decimal& vAliqProd, const Decimal& valor) {
    // An empty CST writes no group for this tax.
    if (cst.empty()) return;
    // The element names come from t. For example, "PIS" gives pPIS and vPIS, and the groups
    // PISAliq, PISQtde, PISNT and PISOutr.
    const std::string p = "p" + t, v = "v" + t;
    w.abre(t);
    // The groups are checked in order: 01/02 for Aliq, 03 for Qtde, 04–09 for NT. Any other code
    // must be in outr.
    if (cst == "01" || cst == "02") {
        w.abre(t + "Aliq");
        w.campo("CST", cst);
        w.decimal("vBC", vBC, D2);
        w.decimal(p, aliq, TX);
        w.decimal(v, valor, D2);
        w.fecha(t + "Aliq");
    } else if (cst == "03") {
        w.abre(t + "Qtde");
        w.campo("CST", cst);
        w.decimal("qBCProd", qBCProd, Q4);
        w.decimal("vAliqProd", vAliqProd, Q4);
        w.decimal(v, valor, D2);
        w.fecha(t + "Qtde");
    } else if (pisNT(cst)) {
        w.abre(t + "NT");
        w.campo("CST", cst);
        w.fecha(t + "NT");
    } else {
        static const char* const outr[] = {"49", "50", "51", "52", "53", "54", "55", "56",
                                           "60", "61", "62", "63", "64", "65", "66", "67",
                                           "70", "71", "72", "73", "74", "75", "98", "99"};
        bool ok = false;
        for (const char* o : outr)
            ok = ok || cst == o;
        // An unknown code throws after the outer PIS or COFINS element has been opened in w.
        if (!ok)
            throw ErroGeracao(local(det, ("imposto/" + t).c_str()) + "CST '" + cst +
                              "' não existe no leiaute 4.00");
        w.abre(t + "Outr");
        w.campo("CST", cst);
        // As with IPI, a nonzero quantity or per-unit value selects the quantity form over vBC and
        // the rate.
        if (algum({&qBCProd, &vAliqProd})) {
            w.decimal("qBCProd", qBCProd, Q4);
            w.decimal("vAliqProd", vAliqProd, Q4);
        } else {
            w.decimal("vBC", vBC, D2);
            w.decimal(p, aliq, TX);
        }
        w.decimal(v, valor, D2);
        w.fecha(t + "Outr");
    }
    w.fecha(t);
}

// Writes a PISST or COFINSST group only when any of its five values is nonzero. It has no CST.
void escreverPisCofinsST(EscritorXml& w, const std::string& tag, const std::string& t, const Decimal& vBC,
                         const Decimal& aliq, const Decimal& qBCProd, const Decimal& vAliqProd,
                         const Decimal& valor, const std::optional<int>& indSoma) {
    if (!algum({&vBC, &aliq, &qBCProd, &vAliqProd, &valor})) return;
    w.abre(tag);
    if (algum({&qBCProd, &vAliqProd})) {
        w.decimal("qBCProd", qBCProd, Q4);
        w.decimal("vAliqProd", vAliqProd, Q4);
    } else {
        w.decimal("vBC", vBC, D2);
        w.decimal("p" + t, aliq, TX);
    }
    w.decimal("v" + t, valor, D2);
    // The indicator's name comes from tag. For example, "PISST" gives indSomaPISST.
    if (indSoma) w.inteiro("indSoma" + tag, *indSoma);
    w.fecha(tag);
}

// Credit and debit notes (and a government purchase's supply, tpOperGov 2) carry only the reform's
// taxes: their items go without ICMS, which the reform layout allows.
bool semIcms(const TNFe& nota) {
    // finNFe 5 or 6, or a gCompraGov present with tpOperGov 2.
    const TIde& i = nota.Ide;
    return i.finNFe == 5 || i.finNFe == 6 || (i.gCompraGov && i.gCompraGov->tpOperGov == 2);
}

} // namespace

// Writes imposto in this order: vTotTrib, then one of three paths, then PIS, PISST, COFINS,
// COFINSST, ICMSUFDest and the reform taxes. The paths are ISSQN (IPI then ISSQN), IPI only, or
// ICMS then IPI then II.
void escreverImposto(EscritorXml& w, const TNFe& nota, const TDet& det) {
    const TImposto& im = det.Imposto;
    w.abre("imposto");
    w.decimalOpc("vTotTrib", im.vTotTrib, D2);
    // A nonempty cListServ selects the service path, so any ICMS or II data on the item is not
    // written.
    if (!im.ISSQN.cListServ.empty()) {
        escreverIPI(w, det, im.IPI);
        const TISSQN& s = im.ISSQN;
        w.abre("ISSQN");
        w.decimal("vBC", s.vBC, D2);
        w.decimal("vAliq", s.vAliq, TX);
        w.decimal("vISSQN", s.vISSQN, D2);
        w.inteiro("cMunFG", s.cMunFG);
        w.campo("cListServ", s.cListServ);
        w.decimalOpc("vDeducao", s.vDeducao, D2);
        w.decimalOpc("vOutro", s.vOutro, D2);
        w.decimalOpc("vDescIncond", s.vDescIncond, D2);
        w.decimalOpc("vDescCond", s.vDescCond, D2);
        w.decimalOpc("vISSRet", s.vISSRet, D2);
        w.inteiro("indISS", s.indISS);
        w.campoOpc("cServico", s.cServico);
        w.inteiroOpc("cMun", s.cMun);
        w.inteiroOpc("cPais", s.cPais);
        w.campoOpc("nProcesso", s.nProcesso);
        w.inteiro("indIncentivo", s.indIncentivo);
        w.fecha("ISSQN");
    } else if (im.ICMS.CST.empty() && im.ICMS.CSOSN.empty() && semIcms(nota)) {
        // Reached only when both CST and CSOSN are empty and semIcms holds. A credit note whose
        // item has a CST still writes ICMS.
        escreverIPI(w, det, im.IPI);
    } else {
        w.abre("ICMS");
        // When both are filled, CST wins and CSOSN is ignored.
        if (!im.ICMS.CST.empty())
            escreverCST(w, det, im.ICMS);
        else if (!im.ICMS.CSOSN.empty())
            escreverCSOSN(w, det, im.ICMS);
        else
            throw ErroGeracao(local(det, "imposto/ICMS") +
                              "situação tributária (CST ou CSOSN) não informada");
        w.fecha("ICMS");
        escreverIPI(w, det, im.IPI);
        const TII& ii = im.II;
        // II is written whenever the item has a DI, even with all four values zero.
        if (!det.Prod.DI.empty() || algum({&ii.vBC, &ii.vDespAdu, &ii.vII, &ii.vIOF})) {
            w.abre("II");
            w.decimal("vBC", ii.vBC, D2);
            w.decimal("vDespAdu", ii.vDespAdu, D2);
            w.decimal("vII", ii.vII, D2);
            w.decimal("vIOF", ii.vIOF, D2);
            w.fecha("II");
        }
    }
    const TPIS& pis = im.PIS;
    escreverPisCofins(w, det, "PIS", pis.CST, pis.vBC, pis.pPIS, pis.qBCProd, pis.vAliqProd, pis.vPIS);
    const TPISST& ps = im.PISST;
    escreverPisCofinsST(w, "PISST", "PIS", ps.vBC, ps.pPIS, ps.qBCProd, ps.vAliqProd, ps.vPIS,
                        ps.indSomaPISST);
    const TCOFINS& cof = im.COFINS;
    escreverPisCofins(w, det, "COFINS", cof.CST, cof.vBC, cof.pCOFINS, cof.qBCProd, cof.vAliqProd,
                      cof.vCOFINS);
    const TCOFINSST& cs = im.COFINSST;
    escreverPisCofinsST(w, "COFINSST", "COFINS", cs.vBC, cs.pCOFINS, cs.qBCProd, cs.vAliqProd, cs.vCOFINS,
                        cs.indSomaCOFINSST);
    const TICMSUFDest& u = im.ICMSUFDest;
    // Only vBCUFDest, pICMSUFDest or pICMSInter open the group. FCP values alone do not.
    if (algum({&u.vBCUFDest, &u.pICMSUFDest, &u.pICMSInter})) {
        w.abre("ICMSUFDest");
        w.decimal("vBCUFDest", u.vBCUFDest, D2);
        w.decimalOpc("vBCFCPUFDest", u.vBCFCPUFDest, D2);
        w.decimalOpc("pFCPUFDest", u.pFCPUFDest, TX);
        w.decimal("pICMSUFDest", u.pICMSUFDest, TX);
        w.decimal("pICMSInter", u.pICMSInter, D2);
        w.decimal("pICMSInterPart", u.pICMSInterPart, TX);
        w.decimalOpc("vFCPUFDest", u.vFCPUFDest, D2);
        w.decimal("vICMSUFDest", u.vICMSUFDest, D2);
        w.decimal("vICMSUFRemet", u.vICMSUFRemet, D2);
        w.fecha("ICMSUFDest");
    }
    // The reform's tax groups are the last children of imposto.
    escreverImpostosReforma(w, det);
    w.fecha("imposto");
}

} // namespace kestrova::nfe::detalhe
