/*
 * Turns a TNFe into the NFe element. gerar first calls calcularChave, which writes cNF, chave and
 * cDV back into the note. It then opens NFe and infNFe and calls one escrever* function per group,
 * in the order the layout requires, all appending to the same EscritorXml. Groups with no data are
 * skipped by their writer, while required fields are written even when empty.
 * std::invalid_argument from the writer comes out as ErroGeracao, and gerarXmlEvento also uses the
 * detalhe helpers.
 */
#include "nfe/GeradorXml.h"

#include <stdexcept>

#include "infra/crypto/Digest.h"
#include "nfe/ChaveAcesso.h"
#include "nfe/GeradorXmlInterno.h"

namespace kestrova::nfe {

using namespace detalhe;

namespace detalhe {

// Keeps 0-9 only, so "(11) 1234-5678" gives "1112345678". Unlike ChaveAcesso::somenteChave, it
// drops letters.
std::string somenteDigitos(const std::string& texto) {
    std::string r;
    for (char c : texto)
        if (c >= '0' && c <= '9') r += c;
    return r;
}

// The tag is chosen by length after cleanup. Eleven characters is a CPF; any other length,
// including a 14-character alphanumeric value, is a CNPJ.
void cnpjCpf(EscritorXml& w, const std::string& valor, bool obrigatorio, const char* tagCnpj,
             const char* tagCpf) {
    const std::string v = ChaveAcesso::somenteChave(valor);
    // An empty required document still gets an empty element under tagCnpj; an optional one writes
    // nothing.
    if (v.empty()) {
        if (obrigatorio) w.campo(tagCnpj, "");
        return;
    }
    w.campo(v.size() == 11 ? tagCpf : tagCnpj, v);
}

} // namespace detalhe

namespace {

void escreverEndereco(EscritorXml& w, const char* tag, const TEndereco& e, bool emitente) {
    w.abre(tag);
    w.campo("xLgr", e.xLgr);
    w.campo("nro", e.nro);
    w.campoOpc("xCpl", e.xCpl);
    w.campo("xBairro", e.xBairro);
    w.inteiro("cMun", e.cMun);
    w.campo("xMun", e.xMun);
    w.campo("UF", e.UF);
    // CEP is required in the issuer's address and written with 8 digits, so 1310100 becomes
    // "01310100". Other addresses omit a zero CEP.
    if (emitente)
        w.inteiro("CEP", e.CEP, 8);
    else
        w.inteiroOpc("CEP", e.CEP, 8);
    w.inteiroOpc("cPais", e.cPais);
    w.campoOpc("xPais", e.xPais);
    // The phone is stripped to digits before the emptiness test, so a phone made only of
    // punctuation is left out.
    w.campoOpc("fone", somenteDigitos(e.fone));
    w.fecha(tag);
}

// NFref holds one referenced document. The first alternative filled in, in this order, is written
// and the rest are ignored. An NFref with none of them throws rather than producing an empty
// group.
void escreverNFref(EscritorXml& w, const TNFref& r) {
    w.abre("NFref");
    if (!r.refNFe.empty())
        w.campo("refNFe", r.refNFe);
    else if (!r.refNFeSig.empty())
        w.campo("refNFeSig", r.refNFeSig);
    else if (r.refNF.nNF != 0) {
        w.abre("refNF");
        w.inteiro("cUF", r.refNF.cUF);
        w.campo("AAMM", r.refNF.AAMM);
        w.campo("CNPJ", ChaveAcesso::somenteChave(r.refNF.CNPJ));
        // mod in refNF is written with two digits.
        w.inteiro("mod", r.refNF.mod, 2);
        w.inteiro("serie", r.refNF.serie);
        w.inteiro("nNF", r.refNF.nNF);
        w.fecha("refNF");
    } else if (r.refNFP.nNF != 0) {
        w.abre("refNFP");
        w.inteiro("cUF", r.refNFP.cUF);
        w.campo("AAMM", r.refNFP.AAMM);
        cnpjCpf(w, r.refNFP.CNPJCPF, true);
        w.campo("IE", r.refNFP.IE);
        w.campo("mod", r.refNFP.mod);
        w.inteiro("serie", r.refNFP.serie);
        w.inteiro("nNF", r.refNFP.nNF);
        w.fecha("refNFP");
    } else if (!r.refCTe.empty())
        w.campo("refCTe", r.refCTe);
    else if (!r.refECF.nCOO.empty() || !r.refECF.nECF.empty()) {
        w.abre("refECF");
        w.campo("mod", r.refECF.mod);
        w.campo("nECF", r.refECF.nECF);
        w.campo("nCOO", r.refECF.nCOO);
        w.fecha("refECF");
    } else
        throw ErroGeracao("ide/NFref: documento referenciado vazio");
    w.fecha("NFref");
}

// The fields follow the schema sequence of ide, so the order of these calls must not change.
// calcularChave has already filled cDV by the time this runs.
void escreverIde(EscritorXml& w, const TNFe& nota) {
    const TIde& i = nota.Ide;
    w.abre("ide");
    w.inteiro("cUF", i.cUF);
    w.inteiro("cNF", i.cNF, 8);
    w.campo("natOp", i.natOp);
    w.inteiro("mod", i.mod);
    w.inteiro("serie", i.serie);
    w.inteiro("nNF", i.nNF);
    w.dataHora("dhEmi", i.dhEmi);
    w.dataHoraOpc("dhSaiEnt", i.dhSaiEnt);
    w.dataOpc("dPrevEntrega", i.dPrevEntrega);
    w.inteiro("tpNF", i.tpNF);
    w.inteiro("idDest", i.idDest);
    w.inteiro("cMunFG", i.cMunFG);
    w.inteiroOpc("cMunFGIBS", i.cMunFGIBS);
    w.inteiro("tpImp", i.tpImp);
    w.inteiro("tpEmis", i.tpEmis);
    w.inteiro("cDV", i.cDV);
    w.inteiro("tpAmb", i.tpAmb);
    w.inteiro("finNFe", i.finNFe);
    w.campoOpc("tpNFDebito", i.tpNFDebito);
    w.campoOpc("tpNFCredito", i.tpNFCredito);
    w.inteiro("indFinal", i.indFinal);
    w.inteiro("indPres", i.indPres);
    // indIntermed is optional: when absent it is left out, while a held value of 0 is still
    // written.
    if (i.indIntermed) w.inteiro("indIntermed", *i.indIntermed);
    w.inteiro("procEmi", i.procEmi);
    w.campo("verProc", i.verProc);
    // The contingency entry time and its justification go together: once dhCont is set, xJust is
    // written even when empty.
    if (!i.dhCont.vazia()) {
        w.dataHora("dhCont", i.dhCont);
        w.campo("xJust", i.xJust);
    }
    for (const auto& r : i.NFref)
        escreverNFref(w, r);
    if (i.gCompraGov) escreverCompraGov(w, *i.gCompraGov);
    w.fecha("ide");
}

void escreverEmit(EscritorXml& w, const TEmit& e) {
    w.abre("emit");
    cnpjCpf(w, e.CNPJCPF, true);
    w.campo("xNome", e.xNome);
    w.campoOpc("xFant", e.xFant);
    escreverEndereco(w, "enderEmit", e.EnderEmit, true);
    w.campo("IE", e.IE);
    w.campoOpc("IEST", e.IEST);
    // CNAE is written only alongside a municipal registration.
    if (!e.IM.empty()) {
        w.campo("IM", e.IM);
        w.campoOpc("CNAE", e.CNAE);
    }
    w.inteiro("CRT", e.CRT);
    w.fecha("emit");
}

void escreverDest(EscritorXml& w, const TNFe& nota, const OpcoesXml& opcoes) {
    const TDest& d = nota.Dest;
    // A recipient with no document, no foreign id and no name produces no dest group at all.
    if (d.CNPJCPF.empty() && d.idEstrangeiro.empty() && d.xNome.empty()) return;
    w.abre("dest");
    // With neither a document nor a foreign id, an empty CNPJ element is written so that
    // validation reports it.
    if (!d.CNPJCPF.empty())
        cnpjCpf(w, d.CNPJCPF, true);
    else if (!d.idEstrangeiro.empty())
        w.campo("idEstrangeiro", d.idEstrangeiro);
    else
        w.campo("CNPJ", "");
    // In homologation (tpAmb 2) with textosHomologacao set, the name is the fixed xNomeHomologacao
    // text whatever d.xNome holds.
    if (nota.Ide.tpAmb == 2 && opcoes.textosHomologacao)
        w.campo("xNome", xNomeHomologacao);
    else
        w.campoOpc("xNome", d.xNome);
    // The recipient's address is written only when it has a street.
    if (!d.EnderDest.xLgr.empty()) escreverEndereco(w, "enderDest", d.EnderDest, false);
    w.inteiro("indIEDest", d.indIEDest);
    w.campoOpc("IE", d.IE);
    w.campoOpc("ISUF", d.ISUF);
    w.campoOpc("IM", d.IM);
    w.campoOpc("email", d.email);
    w.fecha("dest");
}

void escreverLocal(EscritorXml& w, const char* tag, const TLocal& l) {
    // The location group exists only with a document or a street. When only the street is given,
    // the empty document is written as an empty CNPJ.
    if (l.CNPJCPF.empty() && l.xLgr.empty()) return;
    w.abre(tag);
    const std::string doc = ChaveAcesso::somenteChave(l.CNPJCPF);
    if (doc.size() == 11)
        w.campo("CPF", doc);
    else
        w.campo("CNPJ", doc);
    w.campoOpc("xNome", l.xNome);
    w.campo("xLgr", l.xLgr);
    w.campo("nro", l.nro);
    w.campoOpc("xCpl", l.xCpl);
    w.campo("xBairro", l.xBairro);
    w.inteiro("cMun", l.cMun);
    w.campo("xMun", l.xMun);
    w.campo("UF", l.UF);
    w.inteiroOpc("CEP", l.CEP, 8);
    w.inteiroOpc("cPais", l.cPais);
    w.campoOpc("xPais", l.xPais);
    w.campoOpc("fone", somenteDigitos(l.fone));
    w.campoOpc("email", l.email);
    w.campoOpc("IE", l.IE);
    w.fecha(tag);
}

void escreverTotal(EscritorXml& w, const TTotal& t) {
    const TICMSTot& i = t.ICMSTot;
    w.abre("total");
    w.abre("ICMSTot");
    // The decimal calls write their totals even at zero. The decimalOpc ones vanish when they
    // round to zero at D2's places.
    w.decimal("vBC", i.vBC, D2);
    w.decimal("vICMS", i.vICMS, D2);
    w.decimal("vICMSDeson", i.vICMSDeson, D2);
    w.decimalOpc("vFCPUFDest", i.vFCPUFDest, D2);
    w.decimalOpc("vICMSUFDest", i.vICMSUFDest, D2);
    w.decimalOpc("vICMSUFRemet", i.vICMSUFRemet, D2);
    w.decimal("vFCP", i.vFCP, D2);
    w.decimal("vBCST", i.vBCST, D2);
    w.decimal("vST", i.vST, D2);
    w.decimal("vFCPST", i.vFCPST, D2);
    w.decimal("vFCPSTRet", i.vFCPSTRet, D2);
    w.decimalOpc("qBCMono", i.qBCMono, D2);
    w.decimalOpc("vICMSMono", i.vICMSMono, D2);
    w.decimalOpc("qBCMonoReten", i.qBCMonoReten, D2);
    w.decimalOpc("vICMSMonoReten", i.vICMSMonoReten, D2);
    w.decimalOpc("qBCMonoRet", i.qBCMonoRet, D2);
    w.decimalOpc("vICMSMonoRet", i.vICMSMonoRet, D2);
    w.decimal("vProd", i.vProd, D2);
    w.decimal("vFrete", i.vFrete, D2);
    w.decimal("vSeg", i.vSeg, D2);
    w.decimal("vDesc", i.vDesc, D2);
    w.decimal("vII", i.vII, D2);
    w.decimal("vIPI", i.vIPI, D2);
    w.decimal("vIPIDevol", i.vIPIDevol, D2);
    w.decimal("vPIS", i.vPIS, D2);
    w.decimal("vCOFINS", i.vCOFINS, D2);
    w.decimal("vOutro", i.vOutro, D2);
    w.decimal("vNF", i.vNF, D2);
    w.decimalOpc("vTotTrib", i.vTotTrib, D2);
    w.fecha("ICMSTot");
    const TISSQNtot& s = t.ISSQNtot;
    // ISSQNtot is triggered by dCompet alone. Service values without dCompet are not written.
    if (!s.dCompet.vazia()) {
        w.abre("ISSQNtot");
        w.decimalOpc("vServ", s.vServ, D2);
        w.decimalOpc("vBC", s.vBC, D2);
        w.decimalOpc("vISS", s.vISS, D2);
        w.decimalOpc("vPIS", s.vPIS, D2);
        w.decimalOpc("vCOFINS", s.vCOFINS, D2);
        w.data("dCompet", s.dCompet);
        w.decimalOpc("vDeducao", s.vDeducao, D2);
        w.decimalOpc("vOutro", s.vOutro, D2);
        w.decimalOpc("vDescIncond", s.vDescIncond, D2);
        w.decimalOpc("vDescCond", s.vDescCond, D2);
        w.decimalOpc("vISSRet", s.vISSRet, D2);
        if (s.cRegTrib) w.inteiro("cRegTrib", *s.cRegTrib);
        w.fecha("ISSQNtot");
    }
    const TRetTrib& r = t.retTrib;
    // retTrib appears when any of its values is nonzero, and inside it only the values that stay
    // nonzero after rounding are written.
    if (!(r.vRetPIS.isZero() && r.vRetCOFINS.isZero() && r.vRetCSLL.isZero() && r.vBCIRRF.isZero() &&
          r.vIRRF.isZero() && r.vBCRetPrev.isZero() && r.vRetPrev.isZero())) {
        w.abre("retTrib");
        w.decimalOpc("vRetPIS", r.vRetPIS, D2);
        w.decimalOpc("vRetCOFINS", r.vRetCOFINS, D2);
        w.decimalOpc("vRetCSLL", r.vRetCSLL, D2);
        w.decimalOpc("vBCIRRF", r.vBCIRRF, D2);
        w.decimalOpc("vIRRF", r.vIRRF, D2);
        w.decimalOpc("vBCRetPrev", r.vBCRetPrev, D2);
        w.decimalOpc("vRetPrev", r.vRetPrev, D2);
        w.fecha("retTrib");
    }
    // The reform totals are written after retTrib and before total closes.
    escreverTotaisReforma(w, t);
    w.fecha("total");
}

void escreverVeiculo(EscritorXml& w, const char* tag, const TVeiculo& v) {
    w.abre(tag);
    w.campo("placa", v.placa);
    w.campoOpc("UF", v.UF);
    w.campoOpc("RNTC", v.RNTC);
    w.fecha(tag);
}

void escreverTransp(EscritorXml& w, const TTransp& t) {
    w.abre("transp");
    w.inteiro("modFrete", t.modFrete);
    const TTransporta& c = t.transporta;
    // The carrier group is written when any of these fields is filled; its document is optional
    // inside it.
    if (!(c.CNPJCPF.empty() && c.xNome.empty() && c.IE.empty() && c.xEnder.empty() && c.xMun.empty() &&
          c.UF.empty())) {
        w.abre("transporta");
        cnpjCpf(w, c.CNPJCPF, false);
        w.campoOpc("xNome", c.xNome);
        w.campoOpc("IE", c.IE);
        w.campoOpc("xEnder", c.xEnder);
        w.campoOpc("xMun", c.xMun);
        w.campoOpc("UF", c.UF);
        w.fecha("transporta");
    }
    const TRetTransp& r = t.retTransp;
    // retTransp is triggered by a service value or a CFOP, and then all its fields are written,
    // zeros included. pICMSRet uses the TX places rather than D2.
    if (!r.vServ.isZero() || !r.CFOP.empty()) {
        w.abre("retTransp");
        w.decimal("vServ", r.vServ, D2);
        w.decimal("vBCRet", r.vBCRet, D2);
        w.decimal("pICMSRet", r.pICMSRet, TX);
        w.decimal("vICMSRet", r.vICMSRet, D2);
        w.campo("CFOP", r.CFOP);
        w.inteiro("cMunFG", r.cMunFG);
        w.fecha("retTransp");
    }
    // A road vehicle or trailer excludes vagao and balsa. With a plate or trailer present, those
    // two are ignored; otherwise vagao wins over balsa.
    if (!t.veicTransp.placa.empty() || !t.reboque.empty()) {
        if (!t.veicTransp.placa.empty()) escreverVeiculo(w, "veicTransp", t.veicTransp);
        for (const auto& r2 : t.reboque)
            escreverVeiculo(w, "reboque", r2);
    } else if (!t.vagao.empty())
        w.campo("vagao", t.vagao);
    else if (!t.balsa.empty())
        w.campo("balsa", t.balsa);
    for (const auto& v : t.vol) {
        w.abre("vol");
        w.inteiroOpc("qVol", v.qVol);
        w.campoOpc("esp", v.esp);
        w.campoOpc("marca", v.marca);
        w.campoOpc("nVol", v.nVol);
        // Weights use the D3 places rather than D2.
        w.decimalOpc("pesoL", v.pesoL, D3);
        w.decimalOpc("pesoB", v.pesoB, D3);
        for (const auto& l : v.lacres) {
            w.abre("lacres");
            w.campo("nLacre", l);
            w.fecha("lacres");
        }
        w.fecha("vol");
    }
    w.fecha("transp");
}

void escreverCobr(EscritorXml& w, const TCobr& c) {
    // vDesc alone does not make an invoice group: with nFat empty and vOrig and vLiq zero, fat is
    // skipped even if vDesc is set.
    const bool temFat = !c.fat.nFat.empty() || !c.fat.vOrig.isZero() || !c.fat.vLiq.isZero();
    if (!temFat && c.dup.empty()) return;
    w.abre("cobr");
    if (temFat) {
        w.abre("fat");
        w.campoOpc("nFat", c.fat.nFat);
        w.decimal("vOrig", c.fat.vOrig, D2);
        w.decimal("vDesc", c.fat.vDesc, D2);
        w.decimal("vLiq", c.fat.vLiq, D2);
        w.fecha("fat");
    }
    for (const auto& d : c.dup) {
        w.abre("dup");
        w.campoOpc("nDup", d.nDup);
        w.dataOpc("dVenc", d.dVenc);
        w.decimal("vDup", d.vDup, D2);
        w.fecha("dup");
    }
    w.fecha("cobr");
}

void escreverPag(EscritorXml& w, const TPag& p) {
    w.abre("pag");
    // With no payment given, a single detPag with tPag "90" and a zero vPag is written, so pag
    // never lacks a detPag.
    if (p.detPag.empty()) {
        w.abre("detPag");
        w.campo("tPag", "90");
        w.decimal("vPag", Decimal(), D2);
        w.fecha("detPag");
    }
    for (const auto& d : p.detPag) {
        w.abre("detPag");
        if (d.indPag) w.inteiro("indPag", *d.indPag);
        w.campo("tPag", d.tPag);
        w.campoOpc("xPag", d.xPag);
        w.decimal("vPag", d.vPag, D2);
        w.dataOpc("dPag", d.dPag);
        // UFPag is tied to CNPJPag and written only together with it.
        if (!d.CNPJPag.empty()) {
            w.campo("CNPJPag", ChaveAcesso::somenteChave(d.CNPJPag));
            w.campo("UFPag", d.UFPag);
        }
        // The card group is driven by tpIntegra being set; its other fields are optional.
        if (d.card.tpIntegra) {
            w.abre("card");
            w.inteiro("tpIntegra", *d.card.tpIntegra);
            w.campoOpc("CNPJ", ChaveAcesso::somenteChave(d.card.CNPJ));
            w.campoOpc("tBand", d.card.tBand);
            w.campoOpc("cAut", d.card.cAut);
            w.campoOpc("CNPJReceb", ChaveAcesso::somenteChave(d.card.CNPJReceb));
            w.campoOpc("idTermPag", d.card.idTermPag);
            w.fecha("card");
        }
        w.fecha("detPag");
    }
    w.decimalOpc("vTroco", p.vTroco, D2);
    w.fecha("pag");
}

void escreverObs(EscritorXml& w, const char* tag, const TObs& o) {
    // abre only escapes attribute values, so xCampo is normalized here to get the same treatment
    // as element text.
    w.abre(tag, {{"xCampo", normalizarTexto(o.xCampo, w.retirarAcentos())}});
    w.campo("xTexto", o.xTexto);
    w.fecha(tag);
}

void escreverFinais(EscritorXml& w, const TNFe& nota) {
    if (!nota.infIntermed.CNPJ.empty()) {
        w.abre("infIntermed");
        w.campo("CNPJ", ChaveAcesso::somenteChave(nota.infIntermed.CNPJ));
        w.campo("idCadIntTran", nota.infIntermed.idCadIntTran);
        w.fecha("infIntermed");
    }
    const TInfAdic& a = nota.InfAdic;
    // This is the same blank test as campoOpc, so infAdic and compra open only when at least one
    // child will be written.
    const auto vazio = [](const std::string& s) {
        return s.find_first_not_of(" \t\r\n") == std::string::npos;
    };
    if (!vazio(a.infAdFisco) || !vazio(a.infCpl) || !a.obsCont.empty() || !a.obsFisco.empty() ||
        !a.procRef.empty()) {
        w.abre("infAdic");
        w.campoOpc("infAdFisco", a.infAdFisco);
        w.campoOpc("infCpl", a.infCpl);
        for (const auto& o : a.obsCont)
            escreverObs(w, "obsCont", o);
        for (const auto& o : a.obsFisco)
            escreverObs(w, "obsFisco", o);
        for (const auto& p : a.procRef) {
            w.abre("procRef");
            w.campo("nProc", p.nProc);
            w.inteiro("indProc", p.indProc);
            w.campoOpc("tpAto", p.tpAto);
            w.fecha("procRef");
        }
        w.fecha("infAdic");
    }
    if (!nota.exporta.UFSaidaPais.empty()) {
        w.abre("exporta");
        w.campo("UFSaidaPais", nota.exporta.UFSaidaPais);
        w.campo("xLocExporta", nota.exporta.xLocExporta);
        w.campoOpc("xLocDespacho", nota.exporta.xLocDespacho);
        w.fecha("exporta");
    }
    const TCompra& c = nota.compra;
    if (!vazio(c.xNEmp) || !vazio(c.xPed) || !vazio(c.xCont)) {
        w.abre("compra");
        w.campoOpc("xNEmp", c.xNEmp);
        w.campoOpc("xPed", c.xPed);
        w.campoOpc("xCont", c.xCont);
        w.fecha("compra");
    }
    const TInfRespTec& r = nota.infRespTec;
    if (!r.CNPJ.empty()) {
        w.abre("infRespTec");
        w.campo("CNPJ", ChaveAcesso::somenteChave(r.CNPJ));
        w.campo("xContato", r.xContato);
        w.campo("email", r.email);
        w.campo("fone", somenteDigitos(r.fone));
        // The hash takes nota.chave, which is already set because gerar computes the key before
        // writing anything. A one-character idCSRT is padded to two characters, so "1" becomes
        // "01".
        if (!r.idCSRT.empty() && !r.CSRT.empty()) {
            // hashCSRT: base64 of SHA-1 over CSRT followed by the access key (NT 2018.005).
            w.campo("idCSRT", r.idCSRT.size() == 1 ? "0" + r.idCSRT : r.idCSRT);
            w.campo("hashCSRT", crypto::base64(crypto::sha1(r.CSRT + nota.chave)));
        }
        w.fecha("infRespTec");
    }
}

} // namespace

// Fills cNF when it is 0, then overwrites chave and cDV from the current ide and issuer fields. A
// second call keeps the drawn cNF, so the key stays the same while those fields do.
void GeradorXml::calcularChave(TNFe& nota) {
    TIde& i = nota.Ide;
    if (i.dhEmi.vazia()) throw ErroGeracao("ide/dhEmi: data de emissão não informada");
    if (i.cNF == 0) i.cNF = ChaveAcesso::gerarCNF(i.nNF);
    try {
        nota.chave = ChaveAcesso::montar(i.cUF, i.dhEmi.data().ano(), i.dhEmi.data().mes(), nota.Emit.CNPJCPF,
                                         i.mod, i.serie, i.nNF, i.tpEmis, i.cNF);
    } catch (const std::invalid_argument& e) {
        throw ErroGeracao(e.what());
    }
    // The key's last character is its single-digit check digit, so subtracting '0' gives its
    // value.
    i.cDV = nota.chave.back() - '0';
}

// gerar is const on the generator but changes the note through calcularChave. That happens before
// the item check, so a note without items still gets its key.
std::string GeradorXml::gerar(TNFe& nota) const {
    calcularChave(nota);
    if (nota.Det.empty()) throw ErroGeracao("det: a nota não tem itens");
    // Room is reserved by item count so that the string seldom reallocates while the items are
    // written.
    EscritorXml w(m_opcoes.retirarAcentos, 4096 + 2500 * nota.Det.size());
    try {
        w.abre("NFe", {{"xmlns", xmlnsNFe}});
        w.abre("infNFe", {{"versao", nota.versao}, {"Id", nota.Id()}});
        escreverIde(w, nota);
        escreverEmit(w, nota.Emit);
        escreverDest(w, nota, m_opcoes);
        escreverLocal(w, "retirada", nota.Retirada);
        escreverLocal(w, "entrega", nota.Entrega);
        for (const auto& a : nota.autXML) {
            w.abre("autXML");
            cnpjCpf(w, a.CNPJCPF, true);
            w.fecha("autXML");
        }
        // escreverDet receives true only for the first det of the note.
        bool primeiro = true;
        for (const auto& det : nota.Det) {
            escreverDet(w, nota, det, primeiro, m_opcoes);
            primeiro = false;
        }
        escreverTotal(w, nota.Total);
        escreverTransp(w, nota.Transp);
        escreverCobr(w, nota.Cobr);
        escreverPag(w, nota.pag);
        escreverFinais(w, nota);
        w.fecha("infNFe");
        // infNFeSupl goes after infNFe closes and only when a QR code is present; urlChave is then
        // written as a required field.
        if (!nota.infNFeSupl.qrCode.empty()) {
            w.abre("infNFeSupl");
            w.campo("qrCode", nota.infNFeSupl.qrCode);
            w.campo("urlChave", nota.infNFeSupl.urlChave);
            w.fecha("infNFeSupl");
        }
        w.fecha("NFe");
    } catch (const std::invalid_argument& e) {
        throw ErroGeracao(e.what());
    }
    return w.extrair();
}

} // namespace kestrova::nfe
