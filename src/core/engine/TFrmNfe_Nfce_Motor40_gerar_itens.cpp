// The item loop of the NF-e builder: product with its detail groups and the item taxes.
#include <charconv>
#include <set>
#include <stdexcept>

#include "engine/GeradorNFeInterno.h"
#include "engine/TFrmNfe_Nfce_Motor40.h"
#include "engine/TextoMotor.h"
#include "nfe/NotaFiscal.h"
#include "util/frmfunczvk.h"

namespace kestrova {

namespace motor {

using nfe::Decimal;

// The staged code as an integer, or -1 when it is not a plain integer (empty included).
int Codigo(const std::string& texto) {
    // Negative numbers such as "-5" parse, so callers check ranges. Whitespace around the code is
    // trimmed first.
    const std::string t = motor::Apara(texto);
    int v = 0;
    auto [fim, erro] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (t.empty() || erro != std::errc() || fim != t.data() + t.size()) return -1;
    return v;
}

bool Em(int v, std::initializer_list<int> lista) {
    for (int x : lista)
        if (v == x) return true;
    return false;
}

// Pads to two digits, for example 0 becomes "00" and 60 stays "60".
std::string DoisDigitos(int v) {
    return ZeroEsquerda(v, 2);
}

bool Positivo(const std::string& texto) {
    return TFrmNfe_Nfce_Motor40::FltDec(texto).sign() > 0;
}

// Keeps the rows whose ROTULO equals the label. An item's tax rows hold ICMS, IPI, PIS, COFINS and
// ISSQN side by side this way.
data::Consulta DoRotulo(const data::Consulta& c, const char* rotulo) {
    return motor::Filtra(c, [&](const data::Consulta& l) { return l.Texto("ROTULO") == rotulo; });
}

// pST is the rate of the retained group and is written only with it: beside the effective group (or
// with no retained base) it would be a retained group of zeros carrying a rate.
void IcmsRetido(nfe::TICMS& icms, const data::Consulta& r, int indFinal) {
    // Nothing is written unless the retained base is positive. For a final consumer (indFinal 1),
    // the same three columns fill the effective group instead. For example, a VBCSTRET of 100
    // becomes vBCEfet 100 with PST as pICMSEfet.
    if (!Positivo(Col(r, "VBCSTRET"))) return;
    if (indFinal == 1) {
        icms.vBCEfet = Dec4(Col(r, "VBCSTRET"));
        icms.pICMSEfet = Dec4(Col(r, "PST"));
        icms.vICMSEfet = Dec4(Col(r, "VICMSSTRET"));
    } else {
        icms.vBCSTRet = Dec4(Col(r, "VBCSTRET"));
        icms.pST = Dec4(Col(r, "PST"));
        icms.vICMSSTRet = Dec4(Col(r, "VICMSSTRET"));
    }
}

void FcpST(nfe::TICMS& icms, const data::Consulta& r) {
    // The ST FCP group is written only when its value is positive.
    if (!Positivo(Col(r, "VFCPST"))) return;
    icms.vBCFCPST = Dec4(Col(r, "VBCFCPST"));
    icms.pFCPST = Dec4(Col(r, "PFCPST"));
    icms.vFCPST = Dec4(Col(r, "VFCPST"));
}

void FcpRetido(nfe::TICMS& icms, const data::Consulta& r) {
    // The retained FCP group is written only when its value is positive.
    if (!Positivo(Col(r, "VFCPSTRET"))) return;
    icms.vBCFCPSTRet = Dec4(Col(r, "VBCFCPSTRET"));
    icms.pFCPSTRet = Dec4(Col(r, "PFCPSTRET"));
    icms.vFCPSTRet = Dec4(Col(r, "VFCPSTRET"));
}

// Fields every scheme takes from the ICMS row.
void IcmsComuns(nfe::TICMS& icms, const data::Consulta& r) {
    const int orig = Codigo(Col(r, "ORIG"));
    // Codes that are non-numeric or out of range become 0: orig must be 0–8, modBC 0–3 and modBCST
    // 0–5. For example, MODBC "4" gives 0.
    icms.orig = (orig >= 0 && orig <= 8) ? orig : 0;
    const int modBC = Codigo(Col(r, "MODBC"));
    icms.modBC = (modBC >= 0 && modBC <= 3) ? modBC : 0;
    icms.vBC = Dec4(Col(r, "VBC"));
    icms.pICMS = Dec4(Col(r, "PICMS"));
    icms.vICMS = Dec4(Col(r, "VICMS"));
    const int modBCST = Codigo(Col(r, "MODBCST"));
    icms.modBCST = (modBCST >= 0 && modBCST <= 5) ? modBCST : 0;
    icms.pMVAST = Dec4(Col(r, "PMVAST"));
    icms.pRedBCST = Dec4(Col(r, "PREDBCST"));
    icms.vBCST = Dec4(Col(r, "VBCST"));
    icms.pICMSST = Dec4(Col(r, "PICMSST"));
    icms.vICMSST = Dec4(Col(r, "VICMSST"));
    icms.pRedBC = Dec4(Col(r, "PREDBC"));
}

static void icmsRegimeNormal(nfe::TICMS& icms, const data::Consulta& r, int ncst, long long cProdANP, int indFinal) {
    // Only the listed codes set CST. Any other code leaves CST untouched, which gerarItens turns
    // into an error naming the code.
    if (Em(ncst, {0, 10, 20, 30, 40, 41, 45, 50, 51, 70, 80, 81, 90, 60, 2, 15, 53, 61}))
        icms.CST = DoisDigitos(ncst);
    // CST 60 on an item with a fuel ANP code is marked as an ST transfer.
    if (ncst == 60 && cProdANP > 0) icms.repasseST = true;
    // The single-phase groups differ by CST. CST 02 and 15 take their own quantity, rate and
    // value, and 15 adds the retention and reduction fields. CST 53 reads the deferred quantity
    // into qBCMono, and CST 61 reads the amounts retained earlier.
    if (ncst == 2 || ncst == 15) {
        icms.qBCMono = Dec4(Col(r, "QBCMONO"));
        icms.adRemICMS = Dec4(Col(r, "ADREMICMS"));
        icms.vICMSMono = Dec4(Col(r, "VICMSMONO"));
    }
    if (ncst == 15) {
        icms.qBCMonoReten = Dec4(Col(r, "QBCMONORETEN"));
        icms.adRemICMSReten = Dec4(Col(r, "ADREMICMSRETEN"));
        icms.vICMSMonoReten = Dec4(Col(r, "VICMSMONORETEN"));
        icms.pRedAdRem = Dec4(Col(r, "PREDADREM"));
        icms.motRedAdRem = static_cast<int>(FltInteiro(Col(r, "MOTREDADREM")));
    }
    if (ncst == 53) {
        icms.qBCMono = Dec4(Col(r, "QBCMONODIF"));
        icms.vICMSMonoDif = Dec4(Col(r, "VICMSMONODIF"));
    }
    if (ncst == 61) {
        icms.qBCMonoRet = Dec4(Col(r, "QBCMONORET"));
        icms.adRemICMSRet = Dec4(Col(r, "ADREMICMSRET"));
        icms.vICMSMonoRet = Dec4(Col(r, "VICMSMONORET"));
    }
    // The common fields come after the single-phase ones and do not touch them.
    IcmsComuns(icms, r);
    icms.vICMSOp = Dec4(Col(r, "VICMSOP"));
    icms.pDif = Dec4(Col(r, "PDIF"));
    icms.vICMSDif = Dec4(Col(r, "VICMSDIF"));
    if (ncst == 60) IcmsRetido(icms, r, indFinal);
    // The own FCP group requires a positive VFCP and one of these CSTs. CST 00 gets the rate and
    // value but no base.
    if (Em(ncst, {0, 10, 20, 51, 70, 90}) && Positivo(Col(r, "VFCP"))) {
        if (ncst != 0) icms.vBCFCP = Dec4(Col(r, "VBCFCP"));
        icms.pFCP = Dec4(Col(r, "PFCP"));
        icms.vFCP = Dec4(Col(r, "VFCP"));
    }
    if (Em(ncst, {10, 30, 70, 90})) FcpST(icms, r);
    if (ncst == 60) FcpRetido(icms, r);
}

void IcmsSimples(nfe::TICMS& icms, const data::Consulta& r, int ncst, int indFinal) {
    // CSOSN is written as the plain number, so 102 gives "102". Unlisted codes leave it unset.
    if (Em(ncst, {101, 102, 103, 201, 202, 203, 300, 400, 500, 900})) icms.CSOSN = std::to_string(ncst);
    IcmsComuns(icms, r);
    icms.pCredSN = Dec4(Col(r, "PCREDSN"));
    icms.vCredICMSSN = Dec4(Col(r, "VCREDICMSSN"));
    if (ncst == 500) IcmsRetido(icms, r, indFinal);
    if (Em(ncst, {201, 202, 203, 900})) FcpST(icms, r);
    if (ncst == 500) FcpRetido(icms, r);
}

void PreencheProduto(nfe::TProd& p, const data::Consulta& it, const TFrmNfe_Nfce_Motor40& m) {
    p.cProd = Col(it, "CPROD");
    // With no staged EAN, "SEM GTIN" is used. The taxable-unit EAN copies whichever value results.
    p.cEAN = Col(it, "CEAN").empty() ? "SEM GTIN" : Col(it, "CEAN");
    p.xProd = Col(it, "XPROD");
    p.NCM = m.testa_ncm_valido(Col(it, "NCM"));
    p.CEST = Col(it, "CEST");
    p.cBenef = Col(it, "CBENEF");
    p.EXTIPI = Col(it, "EXTIPI");
    p.CFOP = Col(it, "CFOP");
    p.uCom = Col(it, "UCOM");
    p.qCom = Dec4(Col(it, "QCOM"));
    // Unit values keep FltDec's precision and are not rounded to four places like the other
    // amounts.
    p.vUnCom = TFrmNfe_Nfce_Motor40::FltDec(Col(it, "VUNCOM"));
    p.vProd = Dec4(Col(it, "VPROD"));
    p.cEANTrib = p.cEAN;
    p.uTrib = Col(it, "UTRIB");
    p.qTrib = Dec4(Col(it, "QTRIB"));
    p.vUnTrib = TFrmNfe_Nfce_Motor40::FltDec(Col(it, "VUNTRIB"));
    p.vOutro = Dec4(Col(it, "VOUTRO"));
    p.vFrete = Dec4(Col(it, "VFRETE"));
    p.vSeg = Dec4(Col(it, "VSEG"));
    p.vDesc = Dec4(Col(it, "VDESC"));
    // Only "1" counts toward the total; anything else gives 0.
    p.indTot = Apara(Col(it, "INDTOT")) == "1" ? 1 : 0;
}

void PisCofinsIssqn(nfe::TImposto& imp, const data::Consulta& impItem, bool creditoOuDebito) {
    // Accepted PIS/COFINS CSTs are 01–09, 49–56, 60–67, 70–75, 98 and 99; any other code, empty
    // included, gives "01". For example, "50" stays "50" and "10" becomes "01".
    const auto cstPisCofins = [](const std::string& texto) {
        const int c = Codigo(texto);
        const bool ok = (c >= 1 && c <= 9) || (c >= 49 && c <= 56) || (c >= 60 && c <= 67) ||
                        (c >= 70 && c <= 75) || c == 98 || c == 99;
        return ok ? DoisDigitos(c) : std::string("01");
    };
    const data::Consulta pis = DoRotulo(impItem, "PIS");
    imp.PIS.CST = cstPisCofins(Col(pis, "CST"));
    imp.PIS.vBC = Dec4(Col(pis, "VBC"));
    imp.PIS.pPIS = Dec4(Col(pis, "PPIS"));
    imp.PIS.vPIS = Dec4(Col(pis, "VPIS"));
    imp.PIS.qBCProd = Dec4(Col(pis, "QBCPROD"));
    imp.PIS.vAliqProd = Dec4(Col(pis, "VALIQPROD"));
    const data::Consulta cofins = DoRotulo(impItem, "COFINS");
    imp.COFINS.CST = cstPisCofins(Col(cofins, "CST"));
    imp.COFINS.vBC = Dec4(Col(cofins, "VBC"));
    imp.COFINS.pCOFINS = Dec4(Col(cofins, "PCOFINS"));
    imp.COFINS.vCOFINS = Dec4(Col(cofins, "VCOFINS"));
    imp.COFINS.qBCProd = Dec4(Col(cofins, "QBCPROD"));
    // A credit or debit note carries no PIS or COFINS (SEFAZ refuses them there): the CST the others get
    // when the ERP sent none would put them in.
    if (creditoOuDebito) {
        if (pis.Fim()) imp.PIS.CST.clear();
        if (cofins.Fim()) imp.COFINS.CST.clear();
    }
    imp.COFINS.vAliqProd = Dec4(Col(cofins, "VALIQPROD"));

    // The ISSQN row reuses columns named for other taxes. PICMS is the rate and VICMS the value,
    // VBCST the taxing municipality and VICMSST the service-list item. CST holds indISS, NCST
    // cMun, QUNID the country, CSELO the process and QSELO the incentive flag.
    const data::Consulta issqn = DoRotulo(impItem, "ISSQN");
    if (!issqn.Fim()) {
        nfe::TISSQN& s = imp.ISSQN;
        s.vBC = Dec4(Col(issqn, "VBC"));
        s.vAliq = Dec4(Col(issqn, "PICMS"));
        s.vISSQN = Dec4(Col(issqn, "VICMS"));
        s.cMunFG = static_cast<int>(FltInteiro(Col(issqn, "VBCST")));
        const std::string lista =
            ZeroEsquerda(TFrmNfe_Nfce_Motor40::DigitosParaInteiro(Col(issqn, "VICMSST")), 4);
        // The service item is padded to four digits and split as "dd.dd". For example, 1401 gives
        // "14.01" and 701 gives "07.01".
        s.cListServ = lista.substr(0, 2) + "." + lista.substr(2, 2);
        const int indISS = Codigo(Col(issqn, "CST"));
        // indISS is written only for 1 to 7, and cMun only when the code is positive (otherwise
        // 0).
        if (indISS >= 1 && indISS <= 7) s.indISS = indISS;
        s.cMun = Codigo(Col(issqn, "NCST")) > 0 ? Codigo(Col(issqn, "NCST")) : 0;
        s.cPais = TFrmNfe_Nfce_Motor40::DigitosParaInteiro(Col(issqn, "QUNID"));
        s.nProcesso = Col(issqn, "CSELO");
        // Only "1" marks an incentive; anything else gives 2.
        s.indIncentivo = Apara(Col(issqn, "QSELO")) == "1" ? 1 : 2;
    }
}

} // namespace motor

namespace {
using motor::Codigo;
using motor::Col;
using motor::Dec4;
using motor::DoRotulo;
using motor::DoisDigitos;
using motor::Em;
using motor::FltInteiro;
using motor::icmsRegimeNormal;
using motor::IcmsSimples;
using motor::Positivo;
using nfe::Decimal;
} // namespace

void TFrmNfe_Nfce_Motor40::gerarItens(nfe::TNFe& nota, motor::ContextoNFe& ctx) {
    const auto id = [&] { return data::Condicao::Igual("ID_NOTA", ctx.idNota); };
    // Each child table is split by item once, so that building a note stays linear in its items.
    const motor::PorItem impostos(seleciona("NOTAS_ITEM_IMP", id()));
    const motor::PorItem importacoes(seleciona("NOTAS_ITEM_II", id()));
    // Observations come ordered by item and CT_LIN, so an item's text pieces are joined in their
    // stored order.
    const motor::PorItem observacoes(seleciona("NOTAS_OBS", id(), "N_ITEM, CT_LIN"));
    const motor::PorItem referencias(seleciona("NOTAS_ITEM_REF", id()));
    const motor::PorItem reforma(seleciona("NOTAS_ITEM_IBSCBS", id()));

    // The loop works on a copy, leaving the cursor of ctx.itens where gerarIde read the first
    // CFOP.
    data::Consulta it = ctx.itens;
    for (it.Primeiro(); !it.Fim(); it.Proximo()) {
        const long long nItem = it.Inteiro("N_ITEM");
        const auto doItem = [&](const motor::PorItem& c) { return c.doItem(nItem); };
        // Each staged item row appends one detail, numbered by the staged N_ITEM rather than by
        // position.
        nota.Det.emplace_back();
        nfe::TDet& det = nota.Det.back();
        det.nItem = static_cast<int>(nItem);

        nfe::TProd& p = det.Prod;
        motor::PreencheProduto(p, it, *this);
        // The order reference is written only when at least one of its two columns is filled.
        if (!Col(it, "XPED").empty() || !Col(it, "NITEMPED").empty()) {
            p.xPed = Col(it, "XPED");
            p.nItemPed = Col(it, "NITEMPED");
        }

        // The export group is added when any of the three columns is filled. The drawback number
        // is written only when present.
        if (!Col(it, "NDRAW").empty() || !Col(it, "QEXPORT").empty() || !Col(it, "NRE").empty()) {
            nfe::TDetExport ex;
            if (!Col(it, "NDRAW").empty()) ex.nDraw = Col(it, "NDRAW");
            ex.nRE = Col(it, "NRE");
            ex.chNFe = Col(it, "CHNFE");
            ex.qExport = Dec4(Col(it, "QEXPORT"));
            p.detExport.push_back(ex);
        }

        // Additional information: batch lines ("lote:", "qtd:" and "val:") are left out.
        const data::Consulta obsItem = doItem(observacoes);
        std::vector<std::string> textos;
        {
            data::Consulta o = obsItem;
            for (o.Primeiro(); !o.Fim(); o.Proximo()) {
                if (o.Texto("ROTULO") != "ITEM_NOTA") continue;
                const std::string t = o.Texto("TEXTO");
                const std::string m = Minusculas(t);
                // A line is dropped only when it holds all three markers, compared in lowercase.
                // For example, "Lote: 12 Qtd: 5 Val: ..." is skipped.
                if (m.find("lote:") != std::string::npos && m.find("qtd:") != std::string::npos &&
                    m.find("val:") != std::string::npos)
                    continue;
                textos.push_back(t);
            }
        }
        det.infAdProd = motor::JuntaTextos(textos);

        const data::Consulta ii = doItem(importacoes);
        // Only the row under the item's import cursor is read: it gives one DI with one addition.
        if (!ii.Fim()) {
            nfe::TDI di;
            di.nDI = Col(ii, "NDI");
            di.dDI = converteData(Col(ii, "DDI"));
            di.xLocDesemb = Col(ii, "XLOCDESEMB");
            di.UFDesemb = Col(ii, "UFDESEMB");
            di.dDesemb = converteData(Col(ii, "DDESEMB"));
            const int via = Codigo(Col(ii, "TPVIATRANSP"));
            // A transport route outside 1–10, or an intermediation type outside 1–3, becomes 1.
            di.tpViaTransp = (via >= 1 && via <= 10) ? via : 1;
            di.vAFRMM = Dec4(Col(ii, "VAFRMM"));
            const int inter = Codigo(Col(ii, "TPINTERMEDIO"));
            di.tpIntermedio = (inter >= 1 && inter <= 3) ? inter : 1;
            di.CNPJ = Col(ii, "CNPJ");
            di.UFTerceiro = Col(ii, "UFTERCEIRO");
            di.cExportador = Col(ii, "CEXPORTADOR");
            nfe::TAdi adi;
            adi.nAdicao = static_cast<int>(FltInteiro(Col(ii, "NADICAO")));
            adi.nSeqAdic = static_cast<int>(FltInteiro(Col(ii, "NSEQADIC")));
            adi.cFabricante = Col(ii, "CFABRICANTE");
            adi.vDescDI = Dec4(Col(ii, "VDESCDI"));
            di.adi.push_back(adi);
            p.DI.push_back(di);
        }

        // Vehicle data is stored as the item's observation rows with CT_LIN -115, each field read
        // by its label through LoadObs.
        const data::Consulta veiculo =
            motor::Filtra(obsItem, [](const data::Consulta& l) { return l.Inteiro("CT_LIN") == -115; });
        if (!veiculo.Fim()) {
            nfe::TVeicProd& v = p.veicProd;
            const auto o = [&](const char* rotulo) { return LoadObs(veiculo, rotulo); };
            const int tpOp = Codigo(o("tpOP"));
            // tpOp is written only for 0–3 and condVeic only for 1–3; other values leave the field
            // as it was.
            if (tpOp >= 0 && tpOp <= 3) v.tpOp = tpOp;
            v.chassi = o("chassi");
            v.cCor = o("cCor");
            v.xCor = o("xCor");
            v.pot = o("pot");
            v.cilin = o("Cilin");
            v.pesoL = o("pesoL");
            v.pesoB = o("pesoB");
            v.nSerie = o("nSerie");
            v.tpComb = o("tpComb");
            v.nMotor = o("nMotor");
            v.CMT = o("CMT");
            v.dist = o("dist");
            v.anoMod = static_cast<int>(FltInteiro(o("anoMod")));
            v.anoFab = static_cast<int>(FltInteiro(o("anoFab")));
            v.tpPint = o("tpPint");
            v.tpVeic = static_cast<int>(FltInteiro(o("tpVeic")));
            v.espVeic = static_cast<int>(FltInteiro(o("espVeic")));
            v.VIN = o("VIN");
            const int cond = Codigo(o("condVeic"));
            if (cond >= 1 && cond <= 3) v.condVeic = cond;
            v.cMod = o("cMod");
            v.cCorDENATRAN = o("cCorDENATRAN");
            v.lota = static_cast<int>(FltInteiro(o("lota")));
            v.tpRest = static_cast<int>(FltInteiro(o("tpRest")));
        }

        const data::Consulta refItem = doItem(referencias);
        // A group counts only when it has a row with the marker label, SIM_MED_SIM for medicines
        // and SIM_RASTRO_SIM for traceability. Groups are taken in ascending CT_LIN.
        const auto gruposMarcados = [&](const char* referencia, const char* marcador) {
            std::set<long long> r;
            data::Consulta c = refItem;
            for (c.Primeiro(); !c.Fim(); c.Proximo())
                if (c.Texto("REFERENCIA") == referencia && c.Texto("ROTULO") == marcador)
                    r.insert(c.Inteiro("CT_LIN"));
            return r;
        };
        const auto doGrupo = [&](const char* referencia, long long ct) {
            return motor::Filtra(refItem, [&](const data::Consulta& l) {
                return l.Texto("REFERENCIA") == referencia && l.Inteiro("CT_LIN") == ct;
            });
        };
        for (long long ct : gruposMarcados("[med]", "SIM_MED_SIM")) {
            const data::Consulta g = doGrupo("[med]", ct);
            nfe::TMed m;
            m.nLote = LoadReferencias(g, "nlote");
            m.qLote = Dec4(LoadReferencias(g, "qlote"));
            // The batch dates belong to layouts before 4.00 and may be absent.
            if (!LoadReferencias(g, "dfab").empty()) m.dFab = converteData(LoadReferencias(g, "dfab"));
            if (!LoadReferencias(g, "dval").empty()) m.dVal = converteData(LoadReferencias(g, "dval"));
            m.vPMC = Dec4(LoadReferencias(g, "vpmc"));
            // Layout 4.00 requires the ANVISA registration (or "ISENTO"): taken from the group.
            m.cProdANVISA = LoadReferencias(g, "cprodanvisa");
            m.xMotivoIsencao = LoadReferencias(g, "xmotivoisencao");
            // The check runs after all fields are read, so one missing registration stops the
            // whole note.
            if (m.cProdANVISA.empty())
                throw std::invalid_argument("item " + std::to_string(nItem) +
                                            ": medicamento sem cprodanvisa (registro na ANVISA ou ISENTO)");
            p.med.push_back(m);
        }
        for (long long ct : gruposMarcados("[rastro]", "SIM_RASTRO_SIM")) {
            const data::Consulta g = doGrupo("[rastro]", ct);
            nfe::TRastro r;
            r.nLote = LoadReferencias(g, "nlote");
            r.qLote = Dec4(LoadReferencias(g, "qlote"));
            // Unlike medicine batches, traceability dates are always converted.
            r.dFab = converteData(LoadReferencias(g, "dfab"));
            r.dVal = converteData(LoadReferencias(g, "dval"));
            p.rastro.push_back(r);
        }

        long long cProdANP = 0;
        // The item's fuel rows are the [comb] rows whose CT_LIN equals the item number. cProdANP
        // stays 0 when there are none, which turns off the CST 60 transfer mark.
        const data::Consulta comb = doGrupo("[comb]", nItem);
        if (!comb.Fim()) {
            nfe::TComb& c = p.comb;
            const auto v = [&](const char* rotulo) { return LoadReferencias(comb, rotulo); };
            cProdANP = FltInteiro(v("cProdANP"));
            c.cProdANP = cProdANP;
            c.descANP = v("descANP");
            c.CODIF = v("CODIF");
            c.qTemp = Dec4(v("qTemp"));
            c.UFCons = v("UFcons");
            Decimal pBio = Dec4(v("pBio"));
            // Biodiesel percentage is cleared for finality 2 or 4, a recipient with indIEDest "9",
            // or CFOP 5922/6922. Otherwise it is written only when positive.
            if (ctx.finNFe == "2" || ctx.finNFe == "4" || ctx.indIEDest == "9" || p.CFOP == "5922" ||
                p.CFOP == "6922")
                pBio = {};
            if (pBio.sign() > 0) c.pBio = pBio;
            // The origin group is added only for these four ANP codes with a positive origin
            // state. indImport "0" gives 0 and anything else gives 1.
            if (Em(static_cast<int>(cProdANP), {210203001, 210203003, 210203004, 210203005}) &&
                FltDec(v("cUFOrig")).sign() > 0) {
                nfe::TOrigComb o;
                o.cUFOrig = static_cast<int>(FltInteiro(v("cUFOrig")));
                o.indImport = v("indImport") == "0" ? 0 : 1;
                o.pOrig = Dec4(v("pOrig"));
                c.origComb.push_back(o);
            }
            if (cProdANP == 210203001) {
                c.pGLP = Dec4(v("pGLP"));
                c.pGNn = Dec4(v("pGNn"));
                c.pGNi = Dec4(v("pGNi"));
                c.vPart = Dec4(v("vPart"));
            }
            // CIDE and the fuel ICMS value fields are reset to zero and UFcons is cleared,
            // whatever the group held before.
            c.qBCProd = c.vAliqProd = c.vCIDE = {};
            c.vBCICMS = c.vICMS = c.vBCICMSST = c.vICMSST = {};
            c.vBCICMSSTDest = c.vICMSSTDest = c.vBCICMSSTCons = c.vICMSSTCons = {};
            c.UFcons.clear();
        }

        nfe::TImposto& imp = det.Imposto;
        imp.vTotTrib = Dec4(Col(it, "VTOTTRIB"));
        const data::Consulta impItem = doItem(impostos);

        const data::Consulta icmsRow = DoRotulo(impItem, "ICMS");
        // ctx.crt, set by gerarEmitente before the items are built, chooses between the
        // normal-regime CST and the Simples CSOSN.
        if (!icmsRow.Fim()) {
            const int ncst = Codigo(Col(icmsRow, "NCST"));
            if (ctx.crt == 3)
                icmsRegimeNormal(imp.ICMS, icmsRow, ncst, cProdANP, ctx.indFinal);
            else
                IcmsSimples(imp.ICMS, icmsRow, ncst, ctx.indFinal);
            // A code the layout has no group for: say which, rather than "not informed".
            if (imp.ICMS.CST.empty() && imp.ICMS.CSOSN.empty() && !motor::Apara(Col(icmsRow, "NCST")).empty())
                throw std::invalid_argument(
                    "item " + std::to_string(nItem) + ": " + (ctx.crt == 3 ? "CST" : "CSOSN") + " de ICMS " +
                    motor::Apara(Col(icmsRow, "NCST")) +
                    " não existe no leiaute para o regime tributário (CRT " + std::to_string(ctx.crt) + ")");
            // The destination-state group is filled when either the interstate or the destination
            // rate is positive. Its three values are accumulated in ctx across all items.
            if (Positivo(Col(icmsRow, "PICMSINTER")) || Positivo(Col(icmsRow, "PICMSUFDEST"))) {
                nfe::TICMSUFDest& u = imp.ICMSUFDest;
                u.vBCUFDest = Dec4(Col(icmsRow, "VBCUFDEST"));
                u.vBCFCPUFDest = Dec4(Col(icmsRow, "VBCFCPUFDEST"));
                u.pFCPUFDest = Dec4(Col(icmsRow, "PFCPUFDEST"));
                u.pICMSUFDest = Dec4(Col(icmsRow, "PICMSUFDEST"));
                u.pICMSInter = Dec4(Col(icmsRow, "PICMSINTER"));
                u.pICMSInterPart = Dec4(Col(icmsRow, "PICMSINTERPART"));
                u.vFCPUFDest = Dec4(Col(icmsRow, "VFCPUFDEST"));
                u.vICMSUFDest = Dec4(Col(icmsRow, "VICMSUFDEST"));
                u.vICMSUFRemet = Dec4(Col(icmsRow, "VICMSUFREMET"));
                ctx.somaVFCPUFDest += u.vFCPUFDest;
                ctx.somaVICMSUFRemet += u.vICMSUFRemet;
                ctx.somaVICMSUFDest += u.vICMSUFDest;
            }
        }

        const data::Consulta ipiRow = DoRotulo(impItem, "IPI");
        if (!ipiRow.Fim()) {
            // A positive returned-IPI value fills the devolution group in place of the IPI group.
            if (Positivo(Col(ipiRow, "VIPIDEVOL"))) {
                det.impostoDevol.vIPIDevol = Dec4(Col(ipiRow, "VIPIDEVOL"));
                det.impostoDevol.pDevol = Dec4(Col(ipiRow, "PDEVOL"));
            } else {
                nfe::TIPI& ipi = imp.IPI;
                const int cst = Codigo(Col(ipiRow, "CST"));
                // A CST outside the list is written as "00".
                ipi.CST =
                    Em(cst, {0, 1, 2, 3, 4, 5, 49, 50, 51, 52, 53, 54, 55, 99}) ? DoisDigitos(cst) : "00";
                ipi.clEnq = Col(ipiRow, "CLENQ");
                ipi.CNPJProd = Col(ipiRow, "CNPJPROD");
                ipi.cSelo = Col(ipiRow, "CSELO");
                ipi.qSelo = FltInteiro(Col(ipiRow, "QSELO"));
                // cEnq is required by the layout; an empty one keeps the general code 999.
                if (!motor::Apara(Col(ipiRow, "CENQ")).empty()) ipi.cEnq = motor::Apara(Col(ipiRow, "CENQ"));
                ipi.vBC = Dec4(Col(ipiRow, "VBC"));
                ipi.qUnid = Dec4(Col(ipiRow, "QUNID"));
                ipi.vUnid = Dec4(Col(ipiRow, "VUNID"));
                ipi.pIPI = Dec4(Col(ipiRow, "PIPI"));
                ipi.vIPI = Dec4(Col(ipiRow, "VIPI"));
            }
        }

        if (!ii.Fim()) {
            // Import tax values come from the same import row as the DI.
            imp.II.vBC = Dec4(Col(ii, "VBC"));
            imp.II.vDespAdu = Dec4(Col(ii, "VDESPADU"));
            imp.II.vII = Dec4(Col(ii, "VII"));
            imp.II.vIOF = Dec4(Col(ii, "VIOF"));
        }

        // Finality 5 or 6 is treated as a credit or debit note for the PIS/COFINS rule.
        motor::PisCofinsIssqn(imp, impItem, nota.Ide.finNFe == 5 || nota.Ide.finNFe == 6);
        // The tax-reform group is built from the item row and the item's own IBSCBS rows.
        motor::ReformaDoItem(det, it, doItem(reforma));
    }
}

} // namespace kestrova
