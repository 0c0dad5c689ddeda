#include "AmbienteNFe.h"

namespace kestrova::nfe::teste {

TDet itemBase(int n) {
    TDet d;
    d.nItem = n;
    TProd& p = d.Prod;
    p.cProd = "PROD" + std::to_string(n);
    p.cEAN = "7891234567895";
    p.xProd = "PRODUTO DE TESTE " + std::to_string(n);
    p.NCM = "61091000";
    p.CFOP = "5102";
    p.uCom = "UN";
    p.qCom = Decimal::parse("2");
    p.vUnCom = Decimal::parse("10");
    p.vProd = Decimal::parse("20");
    p.cEANTrib = p.cEAN;
    p.uTrib = "UN";
    p.qTrib = p.qCom;
    p.vUnTrib = p.vUnCom;
    TImposto& im = d.Imposto;
    im.vTotTrib = Decimal::parse("3.45");
    im.ICMS.CST = "00";
    im.ICMS.vBC = Decimal::parse("20");
    im.ICMS.pICMS = Decimal::parse("18");
    im.ICMS.vICMS = Decimal::parse("3.60");
    im.PIS.CST = "01";
    im.PIS.vBC = Decimal::parse("20");
    im.PIS.pPIS = Decimal::parse("1.65");
    im.PIS.vPIS = Decimal::parse("0.33");
    im.COFINS.CST = "01";
    im.COFINS.vBC = Decimal::parse("20");
    im.COFINS.pCOFINS = Decimal::parse("7.6");
    im.COFINS.vCOFINS = Decimal::parse("1.52");
    return d;
}

TNFe notaBase(int itens) {
    TNFe n;
    TIde& i = n.Ide;
    i.cUF = 35;
    i.cNF = 12345678;
    i.natOp = "VENDA DE MERCADORIA";
    i.serie = 1;
    i.nNF = 1001;
    i.dhEmi = DataHora::parse("2024-05-10T14:03:09-03:00");
    i.cMunFG = 3550308;
    i.tpAmb = 2;
    i.indFinal = 1;
    i.indPres = 1;
    TEmit& e = n.Emit;
    e.CNPJCPF = cnpjEmitente;
    e.xNome = "EMPRESA MODELO DE TESTES LTDA";
    e.xFant = "MODELO";
    e.EnderEmit.xLgr = "RUA DAS FLORES";
    e.EnderEmit.nro = "100";
    e.EnderEmit.xBairro = "CENTRO";
    e.EnderEmit.cMun = 3550308;
    e.EnderEmit.xMun = "SAO PAULO";
    e.EnderEmit.UF = "SP";
    e.EnderEmit.CEP = 1001000; // leading zero must come back: 01001000
    e.EnderEmit.fone = "(11) 3333-4444";
    e.IE = "111111111111";
    e.CRT = 3;
    TDest& d = n.Dest;
    d.CNPJCPF = "123.456.789-09";
    d.xNome = "CLIENTE DE TESTE";
    d.EnderDest.xLgr = "AVENIDA BRASIL";
    d.EnderDest.nro = "2000";
    d.EnderDest.xBairro = "JARDIM";
    d.EnderDest.cMun = 3550308;
    d.EnderDest.xMun = "SAO PAULO";
    d.EnderDest.UF = "SP";
    d.EnderDest.CEP = 4567000;
    d.indIEDest = 9;
    Decimal vProd, vICMS, vPIS, vCOFINS;
    for (int k = 1; k <= itens; ++k) {
        n.Det.push_back(itemBase(k));
        vProd += n.Det.back().Prod.vProd;
        vICMS += n.Det.back().Imposto.ICMS.vICMS;
        vPIS += n.Det.back().Imposto.PIS.vPIS;
        vCOFINS += n.Det.back().Imposto.COFINS.vCOFINS;
    }
    TICMSTot& t = n.Total.ICMSTot;
    t.vBC = vProd;
    t.vICMS = vICMS;
    t.vProd = vProd;
    t.vPIS = vPIS;
    t.vCOFINS = vCOFINS;
    t.vNF = vProd;
    n.Transp.modFrete = 9;
    TDetPag p;
    p.indPag = 0;
    p.tPag = "01";
    p.vPag = vProd;
    n.pag.detPag.push_back(p);
    return n;
}

} // namespace kestrova::nfe::teste
