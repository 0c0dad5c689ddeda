/*
 * Builds the model note the tests share. itemModelo makes one item whose taxes already match its
 * 20.00 base. notaModelo moves the items into a note and sums them into the ICMS totals and one
 * cash payment. paraNFCe and consumidorNFCe then rewrite an already built note in place, so they
 * are called on notaModelo's result.
 */
#include "NotaModelo.h"

namespace kestrova::teste {

using nfe::Decimal;

// The figures agree with each other: 2 x 10 = 20.00, ICMS 18 % of 20 = 3.60, PIS 1.65 % = 0.33,
// COFINS 7.6 % = 1.52. The tributary EAN, quantity and unit price are copies of the commercial
// ones.
nfe::TDet itemModelo(int n) {
    nfe::TDet d;
    d.nItem = n;
    nfe::TProd& p = d.Prod;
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
    nfe::TImposto& im = d.Imposto;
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

// The items are taken by value and moved into Det, so the caller's vector is not kept. With two
// model items the totals come to vProd 40.00, vICMS 7.20, vPIS 0.66 and vCOFINS 3.04.
nfe::TNFe notaModelo(const std::string& cnpjEmitente, const std::string& xNomeEmitente,
                     const std::string& destinatario, std::vector<nfe::TDet> itens) {
    nfe::TNFe n;
    nfe::TIde& i = n.Ide;
    i.cUF = 35;
    i.cNF = 12345678;
    i.natOp = "VENDA DE MERCADORIA";
    i.serie = 1;
    i.nNF = 1001;
    i.dhEmi = nfe::DataHora::parse("2024-05-10T14:03:09-03:00");
    i.cMunFG = 3550308;
    i.tpAmb = 2;
    i.indFinal = 1;
    i.indPres = 1;
    nfe::TEmit& e = n.Emit;
    e.CNPJCPF = cnpjEmitente;
    e.xNome = xNomeEmitente;
    e.EnderEmit.xLgr = "RUA DAS FLORES";
    e.EnderEmit.nro = "100";
    e.EnderEmit.xBairro = "CENTRO";
    e.EnderEmit.cMun = 3550308;
    e.EnderEmit.xMun = "SAO PAULO";
    e.EnderEmit.UF = "SP";
    e.EnderEmit.CEP = 1001000; // leading zero must come back: 01001000
    e.IE = "111111111111";
    e.CRT = 3;
    nfe::TDest& d = n.Dest;
    d.CNPJCPF = destinatario;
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
    for (auto& item : itens) {
        vProd += item.Prod.vProd;
        vICMS += item.Imposto.ICMS.vICMS;
        vPIS += item.Imposto.PIS.vPIS;
        vCOFINS += item.Imposto.COFINS.vCOFINS;
        n.Det.push_back(std::move(item));
    }
    nfe::TICMSTot& t = n.Total.ICMSTot;
    // The ICMS base and vNF both equal vProd because each model item's ICMS base is its product
    // value and the note has no freight or discount.
    t.vBC = vProd;
    t.vICMS = vICMS;
    t.vProd = vProd;
    t.vPIS = vPIS;
    t.vCOFINS = vCOFINS;
    t.vNF = vProd;
    n.Transp.modFrete = 9;
    nfe::TDetPag pag;
    pag.indPag = 0;
    pag.tPag = "01";
    // The single payment is the whole product total, so it pays the full note in cash.
    pag.vPag = vProd;
    n.pag.detPag.push_back(pag);
    return n;
}

void paraNFCe(nfe::TNFe& n, int tpEmis) {
    n.Ide.mod = 65;
    n.Ide.tpImp = 4;
    n.Ide.indPres = 1;
    n.Ide.indFinal = 1;
    n.Ide.tpEmis = tpEmis;
    // Only offline contingency (9) gets a contingency time, copied from the emission, and a
    // justification.
    if (tpEmis == 9) {
        n.Ide.dhCont = n.Ide.dhEmi;
        n.Ide.xJust = "Sem acesso a internet no estabelecimento";
    }
    n.Dest.indIEDest = 9;
    // The state registration is cleared to match indIEDest 9, recipient without one.
    n.Dest.IE.clear();
    n.Transp.modFrete = 9;
}

void consumidorNFCe(nfe::TNFe& n, ConsumidorNFCe consumidor) {
    switch (consumidor) {
    case ConsumidorNFCe::Nenhum:
        // Nenhum replaces the whole recipient group, name and address included. The other cases
        // change only the identifier and keep the model's name and address.
        n.Dest = nfe::TDest();
        break;
    case ConsumidorNFCe::Cnpj:
        n.Dest.CNPJCPF = "11.444.777/0001-61";
        break;
    case ConsumidorNFCe::Cpf:
        n.Dest.CNPJCPF = "123.456.789-09";
        break;
    case ConsumidorNFCe::Estrangeiro:
        // The CNPJ/CPF is emptied so the foreign id is the recipient's only identifier.
        n.Dest.CNPJCPF.clear();
        n.Dest.idEstrangeiro = "AB123456";
        break;
    }
}

} // namespace kestrova::teste
