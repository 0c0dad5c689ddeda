// The table of notes covering the layout's groups and tax situations: each is generated, signed,
// validated against the official schema, verified by our verifier and by the xmlsec1 tool.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AmbienteNFe.h"
#include "infra/crypto/Digest.h"
#include "nfe/ChaveAcesso.h"
#include "nfe/Evento.h"
#include "nfe/GeradorXml.h"
#include "nfe/Inutilizacao.h"

using namespace kestrova::nfe;
using namespace kestrova::nfe::teste;

namespace {

// Shorthand so the tables below read as plain decimal literals.
Decimal D(const char* s) {
    return Decimal::parse(s);
}

// Starts from the base item numbered n and applies the adjustment to that copy, which is returned.
TDet item(int n, std::function<void(TDet&)> ajuste) {
    TDet d = itemBase(n);
    ajuste(d);
    return d;
}

// The figures agree with each other. Base 20 raised by the 40% MVA is 28, and 18% of 28 is 5.04.
// Less the 3.60 of the item's own ICMS, that leaves 1.44.
void icmsST(TICMS& i) {
    i.modBCST = 4;
    i.pMVAST = D("40");
    i.vBCST = D("28");
    i.pICMSST = D("18");
    i.vICMSST = D("1.44");
}

// One item per normal-regime CST, then three extra items for CST 90 empty, ICMSPart and ICMSST.
// Every item starts from an empty TICMS, so only the fields set here reach the writer.
void icmsNormal(TNFe& n) {
    n.Det.clear();
    const char* csts[] = {"00", "02", "10", "15", "20", "30", "40", "41",
                          "50", "51", "53", "60", "61", "70", "90"};
    int k = 0;
    for (const char* cst : csts) {
        // The lambda captures k and cst by reference, which is safe because item calls it before
        // the loop moves on.
        n.Det.push_back(item(++k, [&](TDet& d) {
            TICMS& i = d.Imposto.ICMS;
            i = TICMS();
            i.CST = cst;
            // k % 9 cycles the origin codes with the item number. CST 40 is the seventh item, so
            // its origin is 7, which the expected text "<ICMS40><orig>7" checks.
            i.orig = k % 9;
            const std::string c = cst;
            // Own-operation values for the CSTs that carry them: 18% of 20 is 3.60, and FCP at 2%
            // of 20 is 0.40.
            if (c == "00" || c == "10" || c == "20" || c == "51" || c == "70" || c == "90") {
                i.vBC = D("20");
                i.pICMS = D("18");
                i.vICMS = D("3.60");
                i.vBCFCP = D("20");
                i.pFCP = D("2");
                i.vFCP = D("0.40");
            }
            if (c == "20" || c == "70") i.pRedBC = D("10");
            if (c == "10" || c == "30" || c == "70" || c == "90") {
                icmsST(i);
                // FCP under ST: 2% of the ST base 28 is 0.56.
                i.vBCFCPST = D("28");
                i.pFCPST = D("2");
                i.vFCPST = D("0.56");
            }
            if (c == "20" || c == "30" || c == "40" || c == "70" || c == "90") {
                i.vICMSDeson = D("1.23");
                i.motDesICMS = 9;
                i.indDeduzDeson = 1;
            }
            if (c == "10" || c == "70") {
                i.vICMSSTDeson = D("0.50");
                i.motDesICMSST = 12;
            }
            // Monophasic fields, set on both CST 02 and CST 15; CST 15 then adds the retention
            // fields below.
            if (c == "02" || c == "15") {
                i.qBCMono = D("100");
                i.adRemICMS = D("1.2345");
                i.vICMSMono = D("123.45");
            }
            if (c == "15") {
                i.qBCMonoReten = D("50");
                i.adRemICMSReten = D("1.1");
                i.vICMSMonoReten = D("55");
                i.pRedAdRem = D("10");
                i.motRedAdRem = 1;
            }
            // Deferral on CST 51: 33.33% of the 3.60 operation is 1.20 after rounding, leaving an
            // ICMS of 2.40. This overrides the 3.60 set above. FCP at 1% of 20 is 0.20.
            if (c == "51") {
                i.pRedBC = D("5");
                i.vICMSOp = D("3.60");
                i.pDif = D("33.33");
                i.vICMSDif = D("1.20");
                i.vICMS = D("2.40");
                i.pFCPDif = D("1");
                i.vFCPDif = D("0.20");
                i.vFCPEfet = D("0.20");
            }
            if (c == "53") {
                i.qBCMono = D("10");
                i.adRemICMS = D("1.5");
                i.vICMSMonoOp = D("15");
                i.pDif = D("100");
                i.vICMSMonoDif = D("15");
                i.qBCMonoDif = D("10");
                i.adRemICMSDif = D("1.5");
            }
            // CST 60 carries only values retained earlier, plus the effective figures: 18% of 20
            // is 3.60.
            if (c == "60") {
                i.vBCSTRet = D("100");
                i.pST = D("18");
                i.vICMSSubstituto = D("10");
                i.vICMSSTRet = D("8");
                i.vBCFCPSTRet = D("100");
                i.pFCPSTRet = D("2");
                i.vFCPSTRet = D("2");
                i.pRedBCEfet = D("0");
                i.vBCEfet = D("20");
                i.pICMSEfet = D("18");
                i.vICMSEfet = D("3.60");
            }
            if (c == "61") {
                i.qBCMonoRet = D("30");
                i.adRemICMSRet = D("1.3");
                i.vICMSMonoRet = D("39");
            }
        }));
    }
    // CST 90 with nothing at all, ICMSPart and ICMSST.
    n.Det.push_back(item(++k, [](TDet& d) {
        d.Imposto.ICMS = TICMS();
        d.Imposto.ICMS.CST = "90";
    }));
    // The ICMSPart case: a CST 10 item that also carries pBCOp and UFST.
    n.Det.push_back(item(++k, [](TDet& d) {
        TICMS& i = d.Imposto.ICMS;
        i = TICMS();
        i.CST = "10";
        i.vBC = D("20");
        i.pICMS = D("12");
        i.vICMS = D("2.40");
        icmsST(i);
        i.pBCOp = D("100");
        i.UFST = "RJ";
    }));
    // The ICMSST case: a CST 41 item carrying retained and destination ST values.
    n.Det.push_back(item(++k, [](TDet& d) {
        TICMS& i = d.Imposto.ICMS;
        i = TICMS();
        i.CST = "41";
        i.vBCSTRet = D("50");
        i.vICMSSTRet = D("9");
        i.vBCSTDest = D("50");
        i.vICMSSTDest = D("6");
    }));
}

// CRT 1 with one item per CSOSN. 900 appears twice: the tenth item gets every group and the
// eleventh none, so both a full and a bare ICMSSN900 are written.
void simplesNacional(TNFe& n) {
    n.Emit.CRT = 1;
    n.Det.clear();
    const char* csosns[] = {"101", "102", "103", "201", "202", "203", "300", "400", "500", "900", "900"};
    int k = 0;
    for (const char* csosn : csosns) {
        n.Det.push_back(item(++k, [&](TDet& d) {
            TICMS& i = d.Imposto.ICMS;
            i = TICMS();
            i.CSOSN = csosn;
            const std::string c = csosn;
            // k == 10 singles out the first of the two 900 items. The second fails every k test
            // and stays empty.
            if (c == "101" || c == "201" || (c == "900" && k == 10)) {
                i.pCredSN = D("2.56");
                i.vCredICMSSN = D("0.51");
            }
            if (c == "201" || c == "202" || c == "203" || (c == "900" && k == 10)) {
                icmsST(i);
                i.vBCFCPST = D("28");
                i.pFCPST = D("1");
                i.vFCPST = D("0.28");
            }
            // Base 20 reduced by 10% is 18, and 18% of 18 is 3.24.
            if (c == "900" && k == 10) {
                i.vBC = D("20");
                i.pRedBC = D("10");
                i.pICMS = D("18");
                i.vICMS = D("3.24");
            }
            if (c == "500") {
                i.vBCEfet = D("100");
                i.pICMSEfet = D("18");
                i.vICMSEfet = D("18");
            }
        }));
    }
    n.Total.ICMSTot.vBC = Decimal();
    n.Total.ICMSTot.vICMS = Decimal();
}

// Import note of three items covering DI with one addition, II, IPI taxed by rate and by unit, IPI
// not taxed, and PIS and COFINS in their rate, quantity, not-taxed, other and ST forms.
void importacaoIpiPisCofins(TNFe& n) {
    n.Ide.idDest = 3;
    n.Ide.tpNF = 0;
    n.Ide.natOp = "IMPORTACAO";
    n.Det.clear();
    n.Det.push_back(item(1, [](TDet& d) {
        d.Prod.CFOP = "3102";
        // Empty GTIN fields are written as the text SEM GTIN, which the expected list checks.
        d.Prod.cEAN = "";
        d.Prod.cEANTrib = "";
        d.Prod.NVE = {"AA0001"};
        d.Prod.CEST = "2803800";
        d.Prod.indEscala = "S";
        d.Prod.cBenef = "SP123456";
        d.Prod.EXTIPI = "01";
        d.Prod.vFrete = D("1.50");
        d.Prod.vSeg = D("0.50");
        d.Prod.vDesc = D("1");
        d.Prod.vOutro = D("0.25");
        TDI di;
        di.nDI = "2401234567";
        di.dDI = Data(2024, 5, 1);
        di.xLocDesemb = "SANTOS";
        di.UFDesemb = "SP";
        di.dDesemb = Data(2024, 5, 3);
        di.tpViaTransp = 1;
        di.vAFRMM = D("12.34");
        di.tpIntermedio = 2;
        di.CNPJ = "98765432000198";
        di.UFTerceiro = "RJ";
        di.cExportador = "EXP-001";
        di.adi.push_back({1, 1, "FABRICANTE X", D("2.5"), "20240000001"});
        d.Prod.DI.push_back(di);
        d.Imposto.II = {D("100"), D("10"), D("14"), D("0.38")};
        d.Imposto.IPI.CST = "50";
        d.Imposto.IPI.cEnq = "999";
        d.Imposto.IPI.vBC = D("20");
        d.Imposto.IPI.pIPI = D("5");
        d.Imposto.IPI.vIPI = D("1");
        // PIS CST 03 filled by quantity gives PISQtde, item 2's CST 07 gives PISNT, and item 3's
        // CST 49 gives PISOutr. COFINS likewise maps 03, 99 and 06 to COFINSQtde, COFINSOutr and
        // COFINSNT.
        d.Imposto.PIS = {"03", {}, {}, D("10"), D("0.1234"), D("1.23")};
        d.Imposto.COFINS = {"03", {}, {}, D("10"), D("0.5"), D("5")};
        // The last value 1 is what the expected "<indSomaPISST>1" looks for. COFINSST uses 0
        // there.
        d.Imposto.PISST = {D("20"), D("1.65"), {}, {}, D("0.33"), 1};
        d.Imposto.COFINSST = {D("20"), D("7.6"), {}, {}, D("1.52"), 0};
    }));
    n.Det.push_back(item(2, [](TDet& d) {
        d.Imposto.IPI.CST = "99";
        d.Imposto.IPI.CNPJProd = "98765432000198";
        d.Imposto.IPI.cSelo = "SELO1";
        d.Imposto.IPI.qSelo = 3;
        // IPI by unit: qUnid 2 is written with four places, as "2.0000".
        d.Imposto.IPI.qUnid = D("2");
        d.Imposto.IPI.vUnid = D("0.5");
        d.Imposto.IPI.vIPI = D("1");
        d.Imposto.PIS = {"07", {}, {}, {}, {}, {}};
        d.Imposto.COFINS = {"99", D("20"), D("3"), {}, {}, D("0.60")};
        d.Imposto.PISST = {{}, {}, D("10"), D("0.1"), D("1"), {}};
    }));
    n.Det.push_back(item(3, [](TDet& d) {
        d.Imposto.IPI.CST = "53";
        d.Imposto.PIS = {"49", {}, {}, D("10"), D("0.2"), D("2")};
        d.Imposto.COFINS = {"06", {}, {}, {}, {}, {}};
    }));
    // Note totals: II 14 from item 1, and IPI 1 + 1 = 2 from items 1 and 2.
    n.Total.ICMSTot.vII = D("14");
    n.Total.ICMSTot.vIPI = D("2");
}

// Adds a service item whose ICMS is cleared and which carries ISSQN instead: 5% of 20 is 1. The
// ISSQN totals repeat those values, and retTrib is filled so its group is written.
void servicos(TNFe& n) {
    n.Det.push_back(item(2, [](TDet& d) {
        d.Prod.NCM = "00";
        d.Prod.CFOP = "5933";
        d.Imposto.ICMS = TICMS();
        TISSQN& s = d.Imposto.ISSQN;
        s.vBC = D("20");
        s.vAliq = D("5");
        s.vISSQN = D("1");
        s.cMunFG = 3550308;
        s.cListServ = "14.01";
        s.vDeducao = D("1");
        s.vISSRet = D("0.5");
        s.indISS = 1;
        s.cServico = "1401";
        s.cMun = 3550308;
        s.cPais = 1058;
        s.nProcesso = "PROC-1";
        s.indIncentivo = 2;
    }));
    TISSQNtot& t = n.Total.ISSQNtot;
    t.vServ = D("20");
    t.vBC = D("20");
    t.vISS = D("1");
    t.dCompet = Data(2024, 5, 10);
    t.vISSRet = D("0.5");
    t.cRegTrib = 6;
    n.Total.retTrib = {D("0.13"), D("0.60"), D("0.20"), D("20"), D("0.30"), D("20"), D("2.20")};
}

// Return note referencing one document of each kind. The returned IPI of 3.20 is repeated in the
// note total.
void devolucaoReferencias(TNFe& n) {
    n.Ide.finNFe = 4;
    n.Ide.tpNF = 0;
    n.Ide.natOp = "DEVOLUCAO DE VENDA";
    n.Ide.NFref.resize(6);
    n.Ide.NFref[0].refNFe = "35240512345678000195550010000010011123456780";
    n.Ide.NFref[1].refNFeSig = "35240512345678000195550010000010021123456784";
    n.Ide.NFref[2].refNF = {35, "2401", "12345678000195", 1, 1, 55};
    n.Ide.NFref[3].refNFP = {35, "2312", "12345678909", "ISENTO", "04", 2, 77};
    n.Ide.NFref[4].refCTe = "35240512345678000195570010000000011123456786";
    n.Ide.NFref[5].refECF = {"2D", "12", "123456"};
    n.Det[0].impostoDevol = {D("100"), D("3.20")};
    n.Total.ICMSTot.vIPIDevol = D("3.20");
    n.pag.detPag.clear(); // no payment: the writer sends tPag 90
}

// Foreign recipient identified by idEstrangeiro. Two export details are added: the second carries
// registration, key and quantity, which the writer puts under exportInd.
void exportacao(TNFe& n) {
    n.Ide.idDest = 3;
    n.Dest = TDest();
    n.Dest.idEstrangeiro = "AR20123456";
    n.Dest.xNome = "CLIENTE EXTERIOR SA";
    n.Dest.EnderDest.xLgr = "CALLE FLORIDA";
    n.Dest.EnderDest.nro = "100";
    n.Dest.EnderDest.xBairro = "CENTRO";
    n.Dest.EnderDest.cMun = 9999999;
    n.Dest.EnderDest.xMun = "EXTERIOR";
    n.Dest.EnderDest.UF = "EX";
    n.Dest.EnderDest.cPais = 639;
    n.Dest.EnderDest.xPais = "ARGENTINA";
    n.Dest.indIEDest = 9;
    n.Det[0].Prod.CFOP = "7101";
    // The first export detail has only its drawback number; the empty fields stay out.
    n.Det[0].Prod.detExport.push_back({"20240000002", "", "", {}});
    n.Det[0].Prod.detExport.push_back(
        {"", "123456789012", "35240512345678000195550010000010011123456780", D("2")});
    n.exporta = {"SP", "PORTO DE SANTOS", "SANTOS"};
    n.compra = {"EMPENHO 1", "PEDIDO 77", "CONTRATO 9"};
}

// Items 2 to 7 each exercise one product-specific group: tracking and medicine, vehicle, weapon,
// RECOPI, fuel, and an item without GTIN.
void produtosEspecificos(TNFe& n) {
    n.Det.push_back(item(2, [](TDet& d) {
        d.Prod.rastro.push_back({"LOTE1", D("10.5"), Data(2024, 1, 1), Data(2026, 1, 1), "AGREG"});
        d.Prod.rastro.push_back({"LOTE2", D("1"), Data(2024, 2, 1), Data(2026, 2, 1), ""});
        TMed m;
        m.cProdANVISA = "1234567890123";
        m.vPMC = D("49.90");
        d.Prod.med.push_back(m);
        d.Prod.xPed = "PED-1";
        d.Prod.nItemPed = "1";
        d.Prod.nFCI = "B01F70AF-10BF-4B1F-848C-65FF57F616FE";
    }));
    n.Det.push_back(item(3, [](TDet& d) {
        TVeicProd& v = d.Prod.veicProd;
        v.tpOp = 1;
        v.chassi = "9BWZZZ377VT004251";
        v.cCor = "1";
        v.xCor = "BRANCO";
        v.pot = "100";
        v.cilin = "1600";
        v.pesoL = "1000";
        v.pesoB = "1100";
        v.nSerie = "123";
        v.tpComb = "16";
        v.nMotor = "MOTOR123";
        v.CMT = "1500";
        v.dist = "2500";
        v.anoMod = 2024;
        v.anoFab = 2023;
        v.tpPint = "S";
        v.tpVeic = 6;
        v.espVeic = 1;
        v.VIN = "N";
        v.condVeic = 1;
        v.cMod = "123456";
        v.cCorDENATRAN = "10";
        v.lota = 5;
        v.tpRest = 0;
    }));
    n.Det.push_back(item(4, [](TDet& d) {
        d.Prod.arma.push_back({0, "SERIE1", "CANO1", "PISTOLA CALIBRE .380"});
    }));
    // nRECOPI on its own item, since together with a weapon on the same item the writer refuses
    // the note.
    n.Det.push_back(item(5, [](TDet& d) { d.Prod.nRECOPI = "20240101123456789012"; }));
    n.Det.push_back(item(6, [](TDet& d) {
        // Fuel with ICMS passed on by substitution (CST 60 written as ICMSST).
        TComb& c = d.Prod.comb;
        c.cProdANP = 210203001;
        c.descANP = "GLP";
        c.pGLP = D("50");
        c.pGNn = D("30");
        c.pGNi = D("20");
        c.vPart = D("10");
        c.CODIF = "123";
        c.qTemp = D("1.5");
        c.UFCons = "SP";
        c.qBCProd = D("10");
        c.vAliqProd = D("0.1");
        c.vCIDE = D("1");
        c.encerrante = {1, 2, 3, D("1000"), D("1010")};
        c.pBio = D("12");
        c.origComb.push_back({0, 35, D("100")});
        TICMS& i = d.Imposto.ICMS;
        i = TICMS();
        i.CST = "60";
        i.repasseST = true;
        i.vBCSTRet = D("100");
        i.vICMSSTRet = D("12");
    }));
    n.Det.push_back(item(7, [](TDet& d) {
        d.Prod.cEAN = "";
        d.Prod.cEANTrib = "";
        // The trailing space is trimmed on output, as the expected "GARANTIA DE 12
        // MESES</infAdProd>" shows.
        d.infAdProd = "GARANTIA DE 12 MESES ";
    }));
}

// Fills every optional party, delivery, transport, billing, payment, intermediary and
// additional-information group on a note to another state.
void partesTransporte(TNFe& n) {
    n.Emit.IEST = "222222222222";
    n.Emit.IM = "12345";
    n.Emit.CNAE = "4751201";
    n.Dest = TDest();
    n.Dest.CNPJCPF = "98.765.432/0001-98";
    n.Dest.xNome = "CLIENTE EMPRESA LTDA";
    n.Dest.EnderDest.xLgr = "RUA B";
    n.Dest.EnderDest.nro = "1";
    n.Dest.EnderDest.xCpl = "SALA 2";
    n.Dest.EnderDest.xBairro = "BAIRRO";
    n.Dest.EnderDest.cMun = 3304557;
    n.Dest.EnderDest.xMun = "RIO DE JANEIRO";
    n.Dest.EnderDest.UF = "RJ";
    n.Dest.EnderDest.CEP = 20000000;
    n.Dest.EnderDest.fone = "21 99999-8888";
    n.Dest.indIEDest = 1;
    n.Dest.IE = "12345678";
    n.Dest.ISUF = "12345678";
    n.Dest.IM = "999";
    n.Dest.email = "compras@cliente.example";
    n.Ide.idDest = 2;
    n.Ide.dhSaiEnt = DataHora::parse("2024-05-10T16:00:00-03:00");
    n.Ide.indPres = 9;
    n.Ide.indIntermed = 1;
    n.Det[0].Prod.CFOP = "6102";
    // The item's destination-state values are repeated in the note totals: FCP 0.40 and ICMS 1.20.
    n.Det[0].Imposto.ICMSUFDest = {D("20"),  D("20"),   D("2"),    D("18"), D("12"),
                                   D("100"), D("0.40"), D("1.20"), D("0")};
    n.Total.ICMSTot.vFCPUFDest = D("0.40");
    n.Total.ICMSTot.vICMSUFDest = D("1.20");
    TLocal l;
    l.CNPJCPF = "12345678909";
    l.xNome = "DEPOSITO";
    l.xLgr = "RUA C";
    l.nro = "3";
    l.xBairro = "INDUSTRIAL";
    l.cMun = 3550308;
    l.xMun = "SAO PAULO";
    l.UF = "SP";
    l.CEP = 5000000;
    l.IE = "ISENTO";
    // Retirada receives a copy, so changing CNPJCPF afterwards affects only Entrega.
    n.Retirada = l;
    l.CNPJCPF = "98765432000198";
    n.Entrega = l;
    // One formatted CNPJ and one formatted CPF; the writer must emit a CNPJ tag for the first and
    // a CPF tag for the second.
    n.autXML = {{"11.111.111/0001-11"}, {"123.456.789-09"}};
    n.Transp.modFrete = 1;
    n.Transp.transporta = {
        "123.456.789-09", "TRANSPORTADOR AUTONOMO", "ISENTO", "RODOVIA 1 KM 2", "CAMPINAS", "SP"};
    n.Transp.retTransp = {D("100"), D("100"), D("12"), D("12"), "5353", 3509502};
    n.Transp.veicTransp = {"ABC1D23", "SP", "RNTC1"};
    n.Transp.reboque = {{"XYZ9876", "SP", ""}, {"KLM1A23", "", ""}};
    n.Transp.vol.push_back({2, "CAIXA", "MARCA", "1-2", D("10.5"), D("11"), {"L1", "L2"}});
    // A volume with every field empty is still accepted and written.
    n.Transp.vol.push_back({});
    n.Cobr.fat = {"000123", D("20"), D("0"), D("20")};
    n.Cobr.dup.push_back({"001", Data(2024, 6, 10), D("10")});
    n.Cobr.dup.push_back({"002", Data(2024, 7, 10), D("10")});
    n.pag.detPag[0].indPag = 1;
    n.pag.detPag[0].tPag = "15";
    n.pag.detPag[0].dPag = Data(2024, 5, 10);
    n.pag.detPag[0].CNPJPag = "98765432000198";
    n.pag.detPag[0].UFPag = "RJ";
    n.infIntermed = {"55555555000155", "LOJA-VIRTUAL-1"};
    n.InfAdic.infAdFisco = "PROCON";
    // Ends are trimmed and each of CR and LF becomes a space. That gives "PEDIDO 77 ;  ENTREGAR
    // PELA MANHA", with two spaces after the semicolon.
    n.InfAdic.infCpl = "  PEDIDO 77 ;\r\nENTREGAR PELA MANHA ";
    n.InfAdic.obsCont = {{"Vendedor", "JOAO"}};
    n.InfAdic.obsFisco = {{"Regime", "ESPECIAL"}};
    n.InfAdic.procRef = {{"PROC123", 0, "08"}};
    // With the last field set, the writer emits hashCSRT, as the expected list checks.
    n.infRespTec = {"11222333000181",
                    "RESPONSAVEL TECNICO",
                    "rt@empresa.example",
                    "(11) 4004-0000",
                    "1",
                    "G8063VRTNDMO886SFNK5LDUDEI24XJ22YIPO"};
}

// NFC-e in contingency with no recipient. It has two payments, 15 in the first entry and 10 by
// card, and a change of 5 returned.
void nfce(TNFe& n) {
    n.Ide.mod = 65;
    n.Ide.tpImp = 4;
    n.Ide.indPres = 1;
    n.Ide.indFinal = 1;
    n.Ide.tpEmis = 9;
    n.Ide.dhCont = DataHora::parse("2024-05-10T00:00:00-03:00");
    n.Ide.xJust = "Servico de internet nao funcionando ou servico fora de operacao";
    n.Dest = TDest();
    n.Transp.modFrete = 9;
    n.Det[0].Imposto.PIS = {"07", {}, {}, {}, {}, {}};
    n.Det[0].Imposto.COFINS = {"07", {}, {}, {}, {}, {}};
    n.Total.ICMSTot.vPIS = Decimal();
    n.Total.ICMSTot.vCOFINS = Decimal();
    TDetPag cartao;
    cartao.indPag = 0;
    cartao.tPag = "03";
    cartao.vPag = D("10");
    cartao.card.tpIntegra = 1;
    cartao.card.CNPJ = "01.027.058/0001-91";
    cartao.card.tBand = "02";
    cartao.card.cAut = "AUT123";
    n.pag.detPag[0].vPag = D("15");
    n.pag.detPag.push_back(cartao);
    n.pag.vTroco = D("5");
    // QR code version 3, offline: the parameters signed with the company's certificate.
    GeradorXml::calcularChave(n);
    const std::string parametros = n.chave + "|3|2|10|15.00||";
    // The parameter text is signed with SHA-1 by the environment's certificate, and its base64
    // form is appended after a separator.
    n.infNFeSupl.qrCode = "https://www.homologacao.nfce.fazenda.sp.gov.br/qrcode?p=" + parametros + "|" +
                          kestrova::crypto::base64(Ambiente::get().certificado.signSha1(parametros));
    n.infNFeSupl.urlChave = "https://www.homologacao.nfce.fazenda.sp.gov.br/consulta";
}

// Issuer identified by CPF under CRT 1, so the item's ICMS is replaced by CSOSN 102.
void emitentePessoaFisica(TNFe& n) {
    n.Emit.CNPJCPF = "123.456.789-09";
    n.Emit.CRT = 1;
    n.Det[0].Imposto.ICMS = TICMS();
    n.Det[0].Imposto.ICMS.CSOSN = "102";
    n.Total.ICMSTot.vBC = Decimal();
    n.Total.ICMSTot.vICMS = Decimal();
}

void textosComAcentos(TNFe& n) {
    // Accented and special characters that must survive generation; in XML, & and < come out
    // escaped.
    n.Ide.natOp = "VENDA DE PRODUÇÃO DO ESTABELECIMENTO";
    n.Emit.xFant = "Café & Cia <Matriz>";
    n.Det[0].Prod.xProd = "CAMISETA ALGODÃO Nº 1";
    n.InfAdic.infCpl = "Observação: água, pão e açúcar";
}

// Typographic quotes and dashes lie outside the layout's character range: only the accent-removal
// option turns them into ASCII.
void textosTipograficos(TNFe& n) {
    textosComAcentos(n);
    n.Det[0].Prod.xProd = "CAMISETA ALGODÃO “PREMIUM” – Nº 1";
}

struct Caso {
    const char* nome;
    std::function<void(TNFe&)> ajuste;
    std::vector<const char*> esperado;
    // Only the typographic case sets this. It is passed to the writer as the first option.
    bool semAcentos = false;
};

} // namespace

TEST(DocumentosAssinados, TableOfNotesIsSignedValidAndVerified) {
    Ambiente& a = Ambiente::get();
    const Caso casos[] = {
        {"regime_normal_todas_as_cst",
         icmsNormal,
         {"<ICMS00>",
          "<ICMS02>",
          "<ICMS10>",
          "<ICMS15>",
          "<ICMS20>",
          "<ICMS30>",
          "<ICMS40><orig>7</orig><CST>40",
          "<CST>41</CST>",
          "<CST>50</CST>",
          "<ICMS51>",
          "<ICMS53>",
          "<ICMS60>",
          "<ICMS61>",
          "<ICMS70>",
          "<ICMS90>",
          "<ICMSPart>",
          "<ICMSST>",
          "<pFCP>2.00</pFCP>",
          "<CEP>01001000</CEP>",
          "<fone>1133334444</fone>"}},
        {"simples_nacional_todos_os_csosn",
         simplesNacional,
         {"<ICMSSN101>", "<CSOSN>102</CSOSN>", "<CSOSN>103</CSOSN>", "<ICMSSN201>",
          "<ICMSSN202><orig>0</orig><CSOSN>202", "<CSOSN>203</CSOSN>", "<CSOSN>300</CSOSN>",
          "<CSOSN>400</CSOSN>", "<ICMSSN500>", "<ICMSSN900>"}},
        {"importacao_ipi_ii_pis_cofins",
         importacaoIpiPisCofins,
         {"<DI>", "<adi>", "<II>", "<IPITrib><CST>50</CST><vBC>", "<qUnid>2.0000</qUnid>", "<IPINT>",
          "<PISQtde>", "<PISNT>", "<PISOutr>", "<PISST>", "<COFINSQtde>", "<COFINSOutr>", "<COFINSNT>",
          "<COFINSST>", "<cEAN>SEM GTIN</cEAN>", "<indSomaPISST>1</indSomaPISST>"}},
        {"servicos_issqn", servicos, {"<ISSQN>", "<cListServ>14.01</cListServ>", "<ISSQNtot>", "<retTrib>"}},
        {"devolucao_com_referencias",
         devolucaoReferencias,
         {"<refNFe>", "<refNFeSig>", "<refNF>", "<refNFP>", "<refCTe>", "<refECF>", "<impostoDevol>",
          "<tPag>90</tPag><vPag>0.00</vPag>"}},
        {"exportacao",
         exportacao,
         {"<idEstrangeiro>", "<detExport>", "<exportInd>", "<exporta>", "<compra>"}},
        {"produtos_especificos",
         produtosEspecificos,
         {"<rastro>", "<med>", "<veicProd>", "<arma>", "<nRECOPI>", "<comb>", "<CIDE>", "<encerrante>",
          "<origComb>", "<ICMSST><orig>0</orig><CST>60</CST>",
          "<infAdProd>GARANTIA DE 12 MESES</infAdProd>"}},
        {"partes_transporte_cobranca",
         partesTransporte,
         {"<retirada>",
          "<entrega>",
          "<autXML><CNPJ>",
          "<autXML><CPF>",
          "<transporta><CPF>",
          "<retTransp>",
          "<veicTransp>",
          "<reboque>",
          "<vol>",
          "<lacres>",
          "<cobr>",
          "<dup>",
          "<infIntermed>",
          "<obsCont xCampo=",
          "<procRef>",
          "<infRespTec>",
          "<hashCSRT>",
          "<ICMSUFDest>",
          "<indIntermed>1</indIntermed>",
          "<infCpl>PEDIDO 77 ;  ENTREGAR PELA MANHA</infCpl>",
          "<xNome>" /* homologation text below */}},
        {"nfce_contingencia_cartao",
         nfce,
         {"<mod>65</mod>", "<tpEmis>9</tpEmis>", "<dhCont>", "<card>", "<vTroco>5.00</vTroco>",
          "<infNFeSupl>", "NOTA FISCAL EMITIDA EM AMBIENTE DE HOMOLOGACAO - SEM VALOR FISCAL"}},
        {"emitente_cpf", emitentePessoaFisica, {"<emit><CPF>12345678909</CPF>"}},
        {"textos_sem_acentos",
         textosTipograficos,
         {"VENDA DE PRODUCAO DO ESTABELECIMENTO", "Cafe &amp; Cia &lt;Matriz&gt;",
          "CAMISETA ALGODAO \"PREMIUM\" - No 1"},
         true},
        {"textos_com_acentos", textosComAcentos, {"PRODUÇÃO", "Café &amp; Cia &lt;Matriz&gt;"}},
    };
    // For each note: generate, check the expected fragments, sign, then validate against the
    // schema. The signature must also be accepted by the library verifier against the test CA and
    // by xmlsec1. Finally the key must have 44 characters and appear in the Id.
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        TNFe nota = notaBase();
        c.ajuste(nota);
        std::string xml;
        // Generation must not throw; a failure stops only this case, because ASSERT returns from
        // the test body.
        ASSERT_NO_THROW(xml = GeradorXml(OpcoesXml{c.semAcentos, true}).gerar(nota));
        for (const char* e : c.esperado)
            EXPECT_NE(xml.find(e), std::string::npos) << "sem " << e;
        const std::string assinado = a.assinador.assinarNFe(xml);
        const auto validacao = a.validador.validarNFe(assinado);
        EXPECT_TRUE(validacao.valido) << validacao.mensagem();
        const auto verificacao = verificarAssinatura(assinado, a.ca.certificatePem());
        EXPECT_TRUE(verificacao.valid) << verificacao.message;
        // On refusal, the path of the written file under the environment's folder is printed so it
        // can be inspected.
        EXPECT_EQ(a.verificarComXmlsec1(std::string(c.nome) + ".xml", assinado, "infNFe"), 0)
            << "xmlsec1 recusou " << (a.pasta / c.nome).string();
        EXPECT_EQ(nota.chave.size(), 44u);
        // The signed element's Id is "NFe" followed by the 44-character key.
        EXPECT_NE(assinado.find("Id=\"NFe" + nota.chave + "\""), std::string::npos);
    }
}

TEST(DocumentosAssinados, TamperedNoteFailsVerification) {
    Ambiente& a = Ambiente::get();
    TNFe nota = notaBase();
    const std::string assinado = a.assinador.assinarNFe(GeradorXml().gerar(nota));
    ASSERT_TRUE(verificarAssinatura(assinado, a.ca.certificatePem()).valid);
    std::string alterado = assinado;
    const auto pos = alterado.find("<vNF>20.00</vNF>");
    ASSERT_NE(pos, std::string::npos);
    // Replaces the 16 characters of "<vNF>20.00</vNF>" after signing, so the digest no longer
    // matches.
    alterado.replace(pos, 16, "<vNF>2.00</vNF>");
    const auto r = verificarAssinatura(alterado, a.ca.certificatePem());
    EXPECT_FALSE(r.valid);
    EXPECT_FALSE(r.message.empty());
    EXPECT_NE(a.verificarComXmlsec1("alterada.xml", alterado, "infNFe"), 0);
    // Signed by a certificate of another CA: the signature holds, the trust does not.
    kestrova::crypto::TestCertificateAuthority outra("Outra CA");
    const auto pfx = outra.issueCompany("INTRUSO LTDA", cnpjEmitente).pfx("x");
    AssinadorNFe intruso(kestrova::crypto::Pkcs12Bundle::load(pfx, "x"));
    const std::string deOutro = intruso.assinarNFe(GeradorXml().gerar(nota));
    // Without a trusted certificate only the signature itself is checked against the embedded
    // certificate, and it holds. With the test CA given, the foreign chain fails.
    EXPECT_TRUE(verificarAssinatura(deOutro).valid);
    EXPECT_FALSE(verificarAssinatura(deOutro, a.ca.certificatePem()).valid);
    EXPECT_NE(a.verificarComXmlsec1("outra-ca.xml", deOutro, "infNFe"), 0);
}

TEST(DocumentosAssinados, EventsAndVoidingAreSignedValidAndVerified) {
    Ambiente& a = Ambiente::get();
    const std::string chave = "35240512345678000195550010000010011123456780";
    const DataHora dh = DataHora::parse("2024-05-11T09:00:00-03:00");
    const TEvento eventos[] = {
        eventoCancelamento(chave, cnpjEmitente, "135240000012345", "Erro na digitacao do pedido do cliente",
                           dh, 2),
        eventoCartaCorrecao(chave, cnpjEmitente, "Correcao do endereco de entrega: Rua B, 10", 2, dh, 2),
        eventoManifestacao(chave, "98765432000198", "210200", "", dh, 2),
        eventoManifestacao(chave, "98765432000198", "210210", "", dh, 2),
        eventoManifestacao(chave, "98765432000198", "210220", "Mercadoria nunca encomendada", dh, 2),
        eventoManifestacao(chave, "98765432000198", "210240", "Operacao desfeita antes da saida", dh, 2),
    };
    // Each event is generated, signed over infEvento, validated against the event schema, and
    // verified by both verifiers. Its Id must appear as written.
    for (const auto& e : eventos) {
        SCOPED_TRACE(e.tpEvento);
        const std::string assinado = a.assinador.assinarEvento(gerarXmlEvento(e));
        const auto v = a.validador.validarEvento(assinado);
        EXPECT_TRUE(v.valido) << v.mensagem();
        EXPECT_TRUE(verificarAssinatura(assinado, a.ca.certificatePem()).valid);
        EXPECT_EQ(a.verificarComXmlsec1("evento" + e.tpEvento + ".xml", assinado, "infEvento"), 0);
        EXPECT_NE(assinado.find("Id=\"" + e.Id() + "\""), std::string::npos);
    }
    TInutNFe inut;
    inut.cUF = 35;
    inut.ano = 2024;
    inut.CNPJ = cnpjEmitente;
    inut.serie = 1;
    inut.nNFIni = 10;
    inut.nNFFin = 12;
    inut.xJust = "Numeracao pulada por falha do sistema";
    // "ID" + cUF 35 + year 24 + the 14-digit CNPJ + model 55 + series 001 + first number 000000010
    // + last number 000000012.
    EXPECT_EQ(inut.Id(), "ID35241234567800019555001000000010000000012");
    const std::string assinado = a.assinador.assinarInutilizacao(gerarXmlInutilizacao(inut));
    const auto v = a.validador.validarInutilizacao(assinado);
    EXPECT_TRUE(v.valido) << v.mensagem();
    EXPECT_TRUE(verificarAssinatura(assinado, a.ca.certificatePem()).valid);
    EXPECT_EQ(a.verificarComXmlsec1("inut.xml", assinado, "infInut"), 0);
}

// The package's event schemas take keys and CNPJs of digits only. The events of a note of an alphanumeric
// CNPJ pass with the letters checked in their own form; a letter anywhere else, a wrong check digit or any
// other fault of the event is still refused.
TEST(DocumentosAssinados, EventsOfAnAlphanumericCnpjNoteAreValidatedWithTheirLetters) {
    Ambiente& a = Ambiente::get();
    const std::string cnpj = "12ABC34501DE35";
    const std::string chave = ChaveAcesso::montar(35, 2026, 7, cnpj, 55, 1, 1001, 1, 12345678);
    const DataHora dh = DataHora::parse("2026-07-11T09:00:00-03:00");
    // The alteration is applied before signing, so the signature covers it and the schema check is
    // the only thing that can refuse.
    const auto valida = [&](const TEvento& e, const std::function<std::string(std::string)>& altera) {
        return a.validador.validarEvento(a.assinador.assinarEvento(altera(gerarXmlEvento(e))));
    };
    const auto igual = [](std::string x) { return x; };
    const auto troca = [](std::string de, std::string para) {
        return [de, para](std::string x) {
            // The search resumes past the inserted text, so a replacement that contains the
            // searched text is not matched again.
            for (auto i = x.find(de); i != std::string::npos; i = x.find(de, i + para.size()))
                x.replace(i, de.size(), para);
            return x;
        };
    };
    const TEvento cancelamento =
        eventoCancelamento(chave, cnpj, "135260000012345", "Erro na digitacao do pedido do cliente", dh, 2);
    const TEvento carta =
        eventoCartaCorrecao(chave, cnpj, "Correcao do endereco de entrega: Rua B, 10", 1, dh, 2);
    for (const TEvento* e : {&cancelamento, &carta}) {
        SCOPED_TRACE(e->tpEvento);
        const auto v = valida(*e, igual);
        EXPECT_TRUE(v.valido) << v.mensagem();
    }
    std::string chaveDvErrado = chave;
    // Moves the check digit by one, wrapping 9 to 0, which yields a key that fails validation.
    chaveDvErrado.back() = chave.back() == '9' ? '0' : static_cast<char>(chave.back() + 1);
    std::string letraForaDoCnpj = chave;
    // Index 30 falls inside the nine-digit note number (characters 25 to 33), outside the CNPJ.
    letraForaDoCnpj[30] = 'A';
    const struct {
        const char* caso;
        std::function<std::string(std::string)> altera;
        const char* trecho;
    } recusas[] = {
        {"check digit of the key", troca(chave, chaveDvErrado), "chNFe"},
        {"letter outside the CNPJ", troca(chave, letraForaDoCnpj), "chNFe"},
        {"letter in the CNPJ's check digits", troca(">" + cnpj + "<", ">12ABC34501DE3A<"), "CNPJ"},
        {"lower-case letters", troca(chave, "35260712abc34501de35" + chave.substr(20)), "chNFe"},
        {"another field", troca("<nSeqEvento>1<", "<nSeqEvento>0<"), "nSeqEvento"},
        {"Id of another key", troca("Id=\"ID110111" + chave, "Id=\"ID110111" + chaveDvErrado), "Id"},
    };
    for (const auto& r : recusas) {
        SCOPED_TRACE(r.caso);
        // Every alteration targets the cancellation, which is otherwise valid, and the message
        // must name the refused field.
        const auto v = valida(cancelamento, r.altera);
        EXPECT_FALSE(v.valido);
        EXPECT_NE(v.mensagem().find(r.trecho), std::string::npos) << v.mensagem();
    }
}
