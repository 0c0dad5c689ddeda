/*
 * Builds one fixed sample note, NF-e model 55 or NFC-e model 65, from the emitter settings. It
 * fills the fixed tax and product values that itemAmostra provides and takes the totals from that
 * one item. For model 55 it adds a fixed recipient, one thirty-day instalment and a term payment;
 * for model 65 it adds a cash payment. The emitter fields are checked first, so a missing CNPJ,
 * name, UF or city code throws before any part of the note is built.
 */
#include "engine/NotaAmostraPainel.h"

#include <chrono>
#include <stdexcept>

#include "util/Cnpj.h"
#include "util/frmfunczvk.h"

namespace kestrova {

namespace {

// Keeps only the digits; more than nine would not fit in int, so they read as 0. For example,
// "01310-100" gives "01310100", which is 1310100, and "" gives 0.
int inteiroOuZero(const std::string& texto) {
    const std::string d = SomenteDigitos(texto);
    if (d.empty() || d.size() > 9) return 0;
    return std::stoi(d);
}

// Any empty value throws, and the message names the field and the Emitente tab.
void exige(const std::string& valor, const char* campo) {
    if (valor.empty())
        throw std::runtime_error(std::string("configuração do emitente sem ") + campo +
                                 " (aba Emitente): a nota de teste não pode ser montada");
}

// The amounts agree with each other: ICMS is 18% of 10, which is 1.80. PIS is 1.65% of 10, which
// is 0.165 rounded to 0.17. COFINS is 7.6% of 10, which is 0.76. The consumer note uses PIS/COFINS
// CST 07 with no base or values, so those amounts stay at their defaults.
nfe::TDet itemAmostra(bool consumidor) {
    nfe::TDet d;
    d.nItem = 1;
    nfe::TProd& p = d.Prod;
    p.cProd = "TESTE001";
    p.cEAN = "SEM GTIN";
    p.xProd = "PRODUTO DE TESTE DO PAINEL";
    p.NCM = "61091000";
    p.CFOP = "5102";
    p.uCom = "UN";
    p.qCom = nfe::Decimal::parse("1");
    p.vUnCom = nfe::Decimal::parse("10");
    p.vProd = nfe::Decimal::parse("10");
    p.cEANTrib = p.cEAN;
    p.uTrib = p.uCom;
    p.qTrib = p.qCom;
    p.vUnTrib = p.vUnCom;
    nfe::TImposto& im = d.Imposto;
    im.ICMS.CST = "00";
    im.ICMS.vBC = nfe::Decimal::parse("10");
    im.ICMS.pICMS = nfe::Decimal::parse("18");
    im.ICMS.vICMS = nfe::Decimal::parse("1.80");
    im.PIS.CST = consumidor ? "07" : "01";
    im.COFINS.CST = im.PIS.CST;
    if (!consumidor) {
        im.PIS.vBC = nfe::Decimal::parse("10");
        im.PIS.pPIS = nfe::Decimal::parse("1.65");
        im.PIS.vPIS = nfe::Decimal::parse("0.17");
        im.COFINS.vBC = nfe::Decimal::parse("10");
        im.COFINS.pCOFINS = nfe::Decimal::parse("7.6");
        im.COFINS.vCOFINS = nfe::Decimal::parse("0.76");
    }
    return d;
}

} // namespace

nfe::TNFe NotaAmostraPainel(const ConfiguracaoMotor& c, int modelo, int nNF, int cUF, const nfe::DataHora& dhEmi) {
    const EmitenteConfigurado& e = c.Emitente;
    // The check applies to ChaveCnpj of the CNPJ and not to the raw text.
    exige(ChaveCnpj(e.CNPJ), "CNPJ");
    exige(e.RazaoSocial, "razão social");
    exige(e.UF, "UF");
    const int cMun = inteiroOuZero(e.CodCidade);
    // Passing an empty value makes exige always throw, so a city code that is absent, not numeric
    // or longer than nine digits stops the note.
    if (cMun == 0) exige({}, "código da cidade");

    const bool consumidor = modelo == 65;
    nfe::TNFe n;
    nfe::TIde& i = n.Ide;
    i.cUF = cUF;
    i.natOp = "VENDA DE TESTE";
    i.mod = modelo;
    i.serie = 1;
    i.nNF = nNF;
    i.dhEmi = dhEmi;
    i.cMunFG = cMun;
    i.tpAmb = c.tpAmb();
    // The consumer note always uses print type 4; model 55 uses the configured type.
    i.tpImp = consumidor ? 4 : c.tpImp();
    i.indFinal = 1;
    i.indPres = 1;

    nfe::TEmit& em = n.Emit;
    em.CNPJCPF = e.CNPJ;
    em.xNome = e.RazaoSocial;
    em.xFant = e.Fantasia;
    em.EnderEmit.xLgr = e.Logradouro.empty() ? "SEM LOGRADOURO" : e.Logradouro;
    if (!e.Numero.empty()) em.EnderEmit.nro = e.Numero;
    em.EnderEmit.xCpl = e.Complemento;
    em.EnderEmit.xBairro = e.Bairro.empty() ? "CENTRO" : e.Bairro;
    em.EnderEmit.cMun = cMun;
    em.EnderEmit.xMun = e.Cidade.empty() ? "CIDADE" : e.Cidade;
    em.EnderEmit.UF = e.UF;
    em.EnderEmit.CEP = inteiroOuZero(e.CEP);
    em.EnderEmit.fone = e.Fone;
    // The IE is kept as digits only, and "ISENTO" is used when there are no digits.
    em.IE = SomenteDigitos(e.IE).empty() ? "ISENTO" : SomenteDigitos(e.IE);
    em.CRT = 3;

    if (!consumidor) {
        // A company of the emitter's own town, so the sample is an internal sale wherever it runs.
        nfe::TDest& d = n.Dest;
        d.CNPJCPF = "11444777000161";
        d.xNome = "DESTINATARIO DE TESTE";
        // Starts from the emitter's address, so the city and UF match the emitter's, then replaces
        // the street, the number, the complement and the phone.
        d.EnderDest = em.EnderEmit;
        d.EnderDest.xLgr = "AVENIDA DE TESTE";
        d.EnderDest.nro = "1000";
        d.EnderDest.xCpl.clear();
        d.EnderDest.fone.clear();
        d.indIEDest = 9;
    }

    n.Det.push_back(itemAmostra(consumidor));
    const nfe::TProd& p = n.Det.front().Prod;
    const nfe::TImposto& im = n.Det.front().Imposto;
    // The totals copy the single item. For the consumer note, vPIS and vCOFINS carry the item's
    // unset values.
    nfe::TICMSTot& t = n.Total.ICMSTot;
    t.vBC = im.ICMS.vBC;
    t.vICMS = im.ICMS.vICMS;
    t.vProd = p.vProd;
    t.vPIS = im.PIS.vPIS;
    t.vCOFINS = im.COFINS.vCOFINS;
    // The note total equals the products' value because the note has no freight, discount or other
    // charges.
    t.vNF = p.vProd;
    n.Transp.modFrete = 9;

    nfe::TDetPag pag;
    if (consumidor) {
        pag.indPag = 0;
        pag.tPag = "01";
    } else {
        // One instalment, due in thirty days.
        n.Cobr.fat.nFat = std::to_string(nNF);
        n.Cobr.fat.vOrig = p.vProd;
        n.Cobr.fat.vLiq = p.vProd;
        // The day arithmetic goes through sys_days, so the month and year roll over: an issue on
        // 15/01 falls due on 14/02.
        const auto dia = std::chrono::sys_days(std::chrono::year_month_day(
                             std::chrono::year(dhEmi.data().ano()), std::chrono::month(dhEmi.data().mes()),
                             std::chrono::day(dhEmi.data().dia()))) +
                         std::chrono::days(30);
        const std::chrono::year_month_day v(dia);
        nfe::TDup dup;
        dup.nDup = "001";
        dup.dVenc = nfe::Data(static_cast<int>(v.year()), static_cast<int>(static_cast<unsigned>(v.month())),
                              static_cast<int>(static_cast<unsigned>(v.day())));
        dup.vDup = p.vProd;
        n.Cobr.dup.push_back(dup);
        // For model 55 the payment is marked as term (indPag 1) to match the instalment; the
        // consumer note is paid at once (indPag 0).
        pag.indPag = 1;
        pag.tPag = "15";
    }
    pag.vPag = p.vProd;
    n.pag.detPag.push_back(pag);
    n.InfAdic.infCpl = "NOTA DE TESTE EMITIDA PELO PAINEL DE TESTES DO COMPONENTE";
    return n;
}

} // namespace kestrova
