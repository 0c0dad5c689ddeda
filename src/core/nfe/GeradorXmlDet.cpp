// Items of the note: det/prod with its detail groups; the taxes of an item are in GeradorXmlImposto.cpp.
#include <string>

#include "nfe/ChaveAcesso.h"
#include "nfe/GeradorXmlInterno.h"

namespace kestrova::nfe::detalhe {

// Returns true as soon as one of the given values is nonzero, and false for an empty list or all
// zeros. Each optional group below uses it to decide whether it has anything to write. Every
// pointer is dereferenced, so each must point to a live value.
bool algum(std::initializer_list<const Decimal*> valores) {
    for (const Decimal* v : valores)
        if (!v->isZero()) return true;
    return false;
}

// Builds the location prefix for error messages. For example, nItem 3 and grupo "prod/DI" give
// "det[3]/prod/DI: ".
std::string local(const TDet& det, const char* grupo) {
    return "det[" + std::to_string(det.nItem) + "]/" + grupo + ": ";
}

namespace {

// Writes the prod element in the layout's element order, straight into w. It throws ErroGeracao
// for a DI with no adi, for more than one specific-product group, or for more than one med.
// Whatever was already written to w stays there when it throws.
void escreverProd(EscritorXml& w, const TNFe& nota, const TDet& det, bool primeiro, const OpcoesXml& opcoes) {
    const TProd& p = det.Prod;
    w.abre("prod");
    w.campo("cProd", p.cProd);
    // An empty cEAN is written as the literal "SEM GTIN" rather than left out. cEANTrib below gets
    // the same treatment.
    w.campo("cEAN", p.cEAN.empty() ? "SEM GTIN" : p.cEAN);
    w.campoOpc("cBarra", p.cBarra);
    // The homologation description replaces xProd only when all of these hold: the first item, mod
    // 65 (NFC-e), tpAmb 2, and textosHomologacao on. Every other item keeps its own xProd.
    if (primeiro && nota.Ide.mod == 65 && nota.Ide.tpAmb == 2 && opcoes.textosHomologacao)
        w.campo("xProd", xProdHomologacao);
    else
        w.campo("xProd", p.xProd);
    w.campo("NCM", p.NCM);
    for (const auto& n : p.NVE)
        w.campo("NVE", n);
    // indEscala and CNPJFab are written only inside this branch. Without a CEST they are dropped
    // even when filled.
    if (!p.CEST.empty()) {
        w.campo("CEST", p.CEST);
        w.campoOpc("indEscala", p.indEscala);
        w.campoOpc("CNPJFab", ChaveAcesso::somenteChave(p.CNPJFab));
    }
    w.campoOpc("cBenef", p.cBenef);
    w.campoOpc("EXTIPI", p.EXTIPI);
    w.campo("CFOP", p.CFOP);
    w.campo("uCom", p.uCom);
    w.decimal("qCom", p.qCom, Q4);
    w.decimal("vUnCom", p.vUnCom, U10);
    w.decimal("vProd", p.vProd, D2);
    w.campo("cEANTrib", p.cEANTrib.empty() ? "SEM GTIN" : p.cEANTrib);
    w.campoOpc("cBarraTrib", p.cBarraTrib);
    w.campo("uTrib", p.uTrib);
    w.decimal("qTrib", p.qTrib, Q4);
    w.decimal("vUnTrib", p.vUnTrib, U10);
    w.decimalOpc("vFrete", p.vFrete, D2);
    w.decimalOpc("vSeg", p.vSeg, D2);
    w.decimalOpc("vDesc", p.vDesc, D2);
    w.decimalOpc("vOutro", p.vOutro, D2);
    w.inteiro("indTot", p.indTot);
    for (const auto& di : p.DI) {
        w.abre("DI");
        w.campo("nDI", di.nDI);
        w.data("dDI", di.dDI);
        w.campo("xLocDesemb", di.xLocDesemb);
        w.campo("UFDesemb", di.UFDesemb);
        w.data("dDesemb", di.dDesemb);
        w.inteiro("tpViaTransp", di.tpViaTransp);
        w.decimalOpc("vAFRMM", di.vAFRMM, D2);
        w.inteiro("tpIntermedio", di.tpIntermedio);
        cnpjCpf(w, di.CNPJ, false);
        w.campoOpc("UFTerceiro", di.UFTerceiro);
        w.campo("cExportador", di.cExportador);
        // This check runs after the DI's header fields have already gone to w. A DI with no adi
        // therefore leaves a half-written DI behind the exception.
        if (di.adi.empty()) throw ErroGeracao(local(det, "prod/DI") + "declaração de importação sem adição");
        for (const auto& a : di.adi) {
            w.abre("adi");
            w.inteiroOpc("nAdicao", a.nAdicao);
            w.inteiro("nSeqAdic", a.nSeqAdic);
            w.campo("cFabricante", a.cFabricante);
            w.decimalOpc("vDescDI", a.vDescDI, D2);
            w.campoOpc("nDraw", a.nDraw);
            w.fecha("adi");
        }
        w.fecha("DI");
    }
    for (const auto& e : p.detExport) {
        w.abre("detExport");
        w.campoOpc("nDraw", e.nDraw);
        // exportInd is opened when any one of nRE, chNFe or qExport is set. Once opened, all three
        // are written, empty or zero ones included.
        if (!e.nRE.empty() || !e.chNFe.empty() || !e.qExport.isZero()) {
            w.abre("exportInd");
            w.campo("nRE", e.nRE);
            w.campo("chNFe", e.chNFe);
            w.decimal("qExport", e.qExport, Q4);
            w.fecha("exportInd");
        }
        w.fecha("detExport");
    }
    // xPed and nItemPed go out as a pair. If either one is set, both are written.
    if (!p.xPed.empty() || !p.nItemPed.empty()) {
        w.campo("xPed", p.xPed);
        w.campo("nItemPed", p.nItemPed);
    }
    w.campoOpc("nFCI", p.nFCI);
    for (const auto& r : p.rastro) {
        w.abre("rastro");
        w.campo("nLote", r.nLote);
        w.decimal("qLote", r.qLote, D3);
        w.data("dFab", r.dFab);
        w.data("dVal", r.dVal);
        w.campoOpc("cAgreg", r.cAgreg);
        w.fecha("rastro");
    }
    // Counts the filled specific-product groups. comb counts when cProdANP is nonzero, and
    // veicProd counts when preenchido() says so. For example, a filled veicProd plus one med gives
    // 2 and throws.
    const int especificos = (p.veicProd.preenchido() ? 1 : 0) + (p.med.empty() ? 0 : 1) +
                            (p.arma.empty() ? 0 : 1) + (p.comb.cProdANP != 0 ? 1 : 0) +
                            (p.nRECOPI.empty() ? 0 : 1);
    if (especificos > 1)
        throw ErroGeracao(local(det, "prod") +
                          "só um grupo de produto específico por item (veicProd, med, arma, "
                          "comb ou nRECOPI)");
    // med is a list, but two entries throw here even when no other specific group is filled.
    if (p.med.size() > 1)
        throw ErroGeracao(local(det, "prod/med") + "o leiaute 4.00 aceita um único med por item");
    if (p.veicProd.preenchido()) {
        const TVeicProd& v = p.veicProd;
        w.abre("veicProd");
        w.inteiro("tpOp", v.tpOp);
        w.campo("chassi", v.chassi);
        w.campo("cCor", v.cCor);
        w.campo("xCor", v.xCor);
        w.campo("pot", v.pot);
        w.campo("cilin", v.cilin);
        w.campo("pesoL", v.pesoL);
        w.campo("pesoB", v.pesoB);
        w.campo("nSerie", v.nSerie);
        w.campo("tpComb", v.tpComb);
        w.campo("nMotor", v.nMotor);
        w.campo("CMT", v.CMT);
        w.campo("dist", v.dist);
        w.inteiro("anoMod", v.anoMod, 4);
        w.inteiro("anoFab", v.anoFab, 4);
        w.campo("tpPint", v.tpPint);
        w.inteiro("tpVeic", v.tpVeic);
        w.inteiro("espVeic", v.espVeic);
        w.campo("VIN", v.VIN);
        w.inteiro("condVeic", v.condVeic);
        w.campo("cMod", v.cMod);
        w.campo("cCorDENATRAN", v.cCorDENATRAN);
        w.inteiro("lota", v.lota);
        w.inteiro("tpRest", v.tpRest);
        w.fecha("veicProd");
    }
    for (const auto& m : p.med) {
        w.abre("med");
        w.campo("cProdANVISA", m.cProdANVISA);
        w.campoOpc("xMotivoIsencao", m.xMotivoIsencao);
        w.decimal("vPMC", m.vPMC, D2);
        w.fecha("med");
    }
    for (const auto& a : p.arma) {
        w.abre("arma");
        w.inteiro("tpArma", a.tpArma);
        w.campo("nSerie", a.nSerie);
        w.campo("nCano", a.nCano);
        w.campo("descr", a.descr);
        w.fecha("arma");
    }
    // Uses the same cProdANP test as the count above, so comb is written exactly when it was
    // counted.
    if (p.comb.cProdANP != 0) {
        const TComb& c = p.comb;
        w.abre("comb");
        w.inteiro("cProdANP", c.cProdANP, 9);
        w.campo("descANP", c.descANP);
        w.decimalOpc("pGLP", c.pGLP, TX);
        w.decimalOpc("pGNn", c.pGNn, TX);
        w.decimalOpc("pGNi", c.pGNi, TX);
        w.decimalOpc("vPart", c.vPart, D2);
        w.campoOpc("CODIF", c.CODIF);
        w.decimalOpc("qTemp", c.qTemp, Q4);
        w.campo("UFCons", c.UFCons);
        // CIDE is written only when one of its three values is nonzero, and then all three are
        // written.
        if (algum({&c.qBCProd, &c.vAliqProd, &c.vCIDE})) {
            w.abre("CIDE");
            w.decimal("qBCProd", c.qBCProd, Q4);
            w.decimal("vAliqProd", c.vAliqProd, Q4);
            w.decimal("vCIDE", c.vCIDE, D2);
            w.fecha("CIDE");
        }
        // The encerrante group is triggered only by nBico or nTanque being nonzero. Meter readings
        // alone do not open it.
        if (c.encerrante.nBico != 0 || c.encerrante.nTanque != 0) {
            w.abre("encerrante");
            w.inteiro("nBico", c.encerrante.nBico);
            w.inteiroOpc("nBomba", c.encerrante.nBomba);
            w.inteiro("nTanque", c.encerrante.nTanque);
            w.decimal("vEncIni", c.encerrante.vEncIni, D3);
            w.decimal("vEncFin", c.encerrante.vEncFin, D3);
            w.fecha("encerrante");
        }
        w.decimalOpc("pBio", c.pBio, TX);
        for (const auto& o : c.origComb) {
            w.abre("origComb");
            w.inteiro("indImport", o.indImport);
            w.inteiro("cUFOrig", o.cUFOrig);
            w.decimal("pOrig", o.pOrig, TX);
            w.fecha("origComb");
        }
        w.fecha("comb");
    }
    // nRECOPI is the last child of prod and comes after the comb group.
    w.campoOpc("nRECOPI", p.nRECOPI);
    w.fecha("prod");
}

} // namespace

// Writes one det with nItem as its attribute. Children go in this order: prod, imposto, the
// optional impostoDevol, infAdProd, then the reform's end-of-item groups.
void escreverDet(EscritorXml& w, const TNFe& nota, const TDet& det, bool primeiro, const OpcoesXml& opcoes) {
    w.abre("det", {{"nItem", std::to_string(det.nItem)}});
    escreverProd(w, nota, det, primeiro, opcoes);
    escreverImposto(w, nota, det);
    const TImpostoDevol& d = det.impostoDevol;
    // impostoDevol is written when pDevol or vIPIDevol is nonzero. Its IPI subgroup is then always
    // present, even when vIPIDevol is zero.
    if (!d.pDevol.isZero() || !d.vIPIDevol.isZero()) {
        w.abre("impostoDevol");
        w.decimal("pDevol", d.pDevol, P2);
        w.abre("IPI");
        w.decimal("vIPIDevol", d.vIPIDevol, D2);
        w.fecha("IPI");
        w.fecha("impostoDevol");
    }
    w.campoOpc("infAdProd", det.infAdProd);
    escreverFimDoItemReforma(w, det);
    w.fecha("det");
}

} // namespace kestrova::nfe::detalhe
