// The closing part of the NF-e builder: totals, transport, billing, payment, additional information,
// export and purchase.
#include <tuple>

#include "engine/GeradorNFeInterno.h"
#include "engine/TFrmNfe_Nfce_Motor40.h"
#include "engine/TextoMotor.h"
#include "util/frmfunczvk.h"

namespace kestrova {

namespace {

using motor::Col;
using motor::Dec4;
using motor::FltInteiro;

// Trims the text and accepts a single character from 0 to 4, or 9. Anything else, such as "", "5"
// or "10", gives 0.
int codigoModFrete(const std::string& texto) {
    const std::string t = motor::Apara(texto);
    if (t.size() == 1 && ((t[0] >= '0' && t[0] <= '4') || t[0] == '9')) return t[0] - '0';
    return 0;
}

// tPag written, and xPag where the code stands for "other payments".
std::pair<std::string, std::string> formaPagamento(const std::string& texto) {
    const std::string t = motor::Apara(texto);
    int v = -1;
    // At most three digits are read, so stoi cannot overflow; any sign, decimal point or letter
    // leaves v at -1.
    if (!t.empty() && t.find_first_not_of("0123456789") == std::string::npos && t.size() <= 3)
        v = std::stoi(t);
    // Listed codes are written zero-padded to two places: "3" gives "03", and "090" gives "90".
    if ((v >= 1 && v <= 5) || (v >= 10 && v <= 13) || (v >= 15 && v <= 19) || v == 90)
        return {ZeroEsquerda(v, 2), ""};
    // Codes 14 and 99 both go out as "99" with the fixed description in xPag.
    if (v == 14 || v == 99) return {"99", "Outros pagamentos"};
    // Any other or unreadable code, -1 included, falls back to "01" with no description.
    return {"01", ""};
}

} // namespace

void TFrmNfe_Nfce_Motor40::gerarTotalIcms(nfe::TNFe& nota, motor::ContextoNFe& ctx) {
    const auto id = [&] { return data::Condicao::Igual("ID_NOTA", ctx.idNota); };
    nfe::TICMSTot& t = nota.Total.ICMSTot;
    // Only sums above zero are set, so a zero or negative sum leaves the field as it was.
    if (ctx.somaVFCPUFDest.sign() > 0) t.vFCPUFDest = ctx.somaVFCPUFDest;
    if (ctx.somaVICMSUFDest.sign() > 0) t.vICMSUFDest = ctx.somaVICMSUFDest;
    if (ctx.somaVICMSUFRemet.sign() > 0) t.vICMSUFRemet = ctx.somaVICMSUFRemet;

    const data::Consulta& r = ctx.totais;
    // Every ICMS total comes from the staged totals row; the reform totals are then read from that
    // same row.
    t.vBC = Dec4(Col(r, "VBC"));
    t.vICMS = Dec4(Col(r, "VICMS"));
    t.vICMSDeson = Dec4(Col(r, "VICMSDESON"));
    t.vFCP = Dec4(Col(r, "VFCP"));
    t.vBCST = Dec4(Col(r, "VBCST"));
    t.vST = Dec4(Col(r, "VST"));
    t.vFCPST = Dec4(Col(r, "VFCPST"));
    t.vFCPSTRet = Dec4(Col(r, "VFCPSTRET"));
    t.qBCMono = Dec4(Col(r, "QBCMONO"));
    t.vICMSMono = Dec4(Col(r, "VICMSMONO"));
    t.qBCMonoReten = Dec4(Col(r, "QBCMONORETEN"));
    t.vICMSMonoReten = Dec4(Col(r, "VICMSMONORETEN"));
    t.qBCMonoRet = Dec4(Col(r, "QBCMONORET"));
    t.vICMSMonoRet = Dec4(Col(r, "VICMSMONORET"));
    t.vProd = Dec4(Col(r, "VPROD"));
    t.vFrete = Dec4(Col(r, "VFRETE"));
    t.vSeg = Dec4(Col(r, "VSEG"));
    t.vDesc = Dec4(Col(r, "VDESC"));
    t.vII = Dec4(Col(r, "VII"));
    t.vIPI = Dec4(Col(r, "VIPI"));
    t.vIPIDevol = Dec4(Col(r, "VIPIDEVOL"));
    t.vPIS = Dec4(Col(r, "VPIS"));
    t.vCOFINS = Dec4(Col(r, "VCOFINS"));
    t.vOutro = Dec4(Col(r, "VOUTRO"));
    t.vNF = Dec4(Col(r, "VNF"));
    t.vTotTrib = Dec4(Col(r, "VTOTTRIB"));
    motor::ReformaDosTotais(nota.Total, r);

    // ISSQN totals are filled only when the note has a row labelled ISSQNTOT. DCOMPET must hold a
    // date converteData accepts, or the build throws.
    const data::Consulta iss = seleciona("NOTAS_TOTAIS", id().E("ROTULO_CAB", "ISSQNTOT"));
    if (!iss.Fim()) {
        nfe::TISSQNtot& s = nota.Total.ISSQNtot;
        s.vServ = Dec4(Col(iss, "VSERV"));
        s.vBC = Dec4(Col(iss, "VBC"));
        s.vISS = Dec4(Col(iss, "VISS"));
        s.vPIS = Dec4(Col(iss, "VPIS"));
        s.vCOFINS = Dec4(Col(iss, "VCOFINS"));
        s.dCompet = converteData(Col(iss, "DCOMPET"));
    }
}

void TFrmNfe_Nfce_Motor40::gerarInfAdic(nfe::TNFe& nota, motor::ContextoNFe& ctx) {
    const data::Consulta obs = seleciona(
        "NOTAS_OBS", data::Condicao::Igual("ID_NOTA", ctx.idNota).E("N_ITEM", 0).E("ROTULO", "OBSNOTA"), "CT_LIN");
    std::vector<std::string> textos;
    {
        data::Consulta o = obs;
        // Collects TEXTO from every note-level OBSNOTA row (N_ITEM 0), in the order the query
        // returns them, and joins them into infCpl.
        for (o.Primeiro(); !o.Fim(); o.Proximo())
            textos.push_back(o.Texto("TEXTO"));
    }
    nota.InfAdic.infCpl = motor::JuntaTextos(textos);
    // infAdFisco is always left empty.
    nota.InfAdic.infAdFisco.clear();
}

void TFrmNfe_Nfce_Motor40::gerarTotais(nfe::TNFe& nota, motor::ContextoNFe& ctx) {
    const auto id = [&] { return data::Condicao::Igual("ID_NOTA", ctx.idNota); };
    gerarTotalIcms(nota, ctx);

    // Transport.
    const data::Consulta transporta = seleciona("NOTAS_CAB", id().E("ROTULO_CAB", "TRANSPORTA"));
    nfe::TTransporta& tr = nota.Transp.transporta;
    // A transporter of TIPO "J" gets its CNPJ; any other type, empty included, gets its CPF.
    tr.CNPJCPF = Col(transporta, "TIPO") == "J" ? Col(transporta, "CNPJ") : Col(transporta, "CPF");
    tr.xNome = Col(transporta, "XNOME");
    tr.IE = Col(transporta, "IE");
    tr.xEnder = Col(transporta, "XENDER");
    tr.xMun = Col(transporta, "XMUN");
    tr.UF = Col(transporta, "UF");

    // The "VEIC" row; without one the first row stays current.
    data::Consulta veic =
        motor::Filtra(ctx.transp, [](const data::Consulta& l) { return l.Texto("ROTULO_CAB") == "VEIC"; });
    if (veic.Fim()) {
        veic = ctx.transp;
        veic.Primeiro();
    }
    // The freight mode is read from the same row as the vehicle.
    nota.Transp.modFrete = codigoModFrete(Col(veic, "MODFRETE"));
    nota.Transp.veicTransp.placa = Col(veic, "PLACA");
    nota.Transp.veicTransp.UF = Col(veic, "UF");
    nota.Transp.veicTransp.RNTC = Col(veic, "RNTC");

    {
        data::Consulta c = ctx.transp;
        for (c.Primeiro(); !c.Fim(); c.Proximo()) {
            // Only VOLUME rows with a QVOL make a volume, and each row carries at most one seal.
            if (c.Texto("ROTULO_CAB") != "VOLUME" || Col(c, "QVOL").empty()) continue;
            nfe::TVol v;
            v.qVol = FltInteiro(Col(c, "QVOL"));
            v.esp = Col(c, "ESP");
            v.marca = Col(c, "MARCA");
            v.nVol = Col(c, "NVOL");
            v.pesoL = Dec4(Col(c, "PESOL"));
            v.pesoB = Dec4(Col(c, "PESOB"));
            if (!Col(c, "NLACRE").empty()) v.lacres.push_back(Col(c, "NLACRE"));
            nota.Transp.vol.push_back(v);
        }
    }

    // Billing, for normal and complementary notes only.
    if ((ctx.finNFe == "1" || ctx.finNFe == "2") && !ctx.fat.Fim()) {
        data::Consulta f = ctx.fat;
        f.Primeiro();
        nfe::TFat& fat = nota.Cobr.fat;
        // A positive VFAT on the first row gives the invoice. Otherwise the invoice takes the
        // note's number and the sum of every VDUP rounded to two places: duplicates of 100,10 and
        // 50,25 give vOrig and vLiq of 150,35. The discount is always empty.
        if (FltDec(Col(f, "VFAT")).sign() > 0) {
            fat.nFat = Col(f, "NFAT");
            fat.vOrig = Dec4(Col(f, "VFAT"));
            fat.vDesc = {};
            fat.vLiq = Dec4(Col(f, "VFAT"));
        } else {
            nfe::Decimal soma;
            for (f.Primeiro(); !f.Fim(); f.Proximo())
                soma += FltDec(Col(f, "VDUP"));
            soma = soma.round(2);
            fat.nFat = Col(ctx.nota, "NNOTA");
            fat.vOrig = soma;
            fat.vDesc = {};
            fat.vLiq = soma;
        }
        // Every staged row becomes a duplicate, whichever branch set the invoice; DVENC must be a
        // valid date, or the build throws.
        for (f.Primeiro(); !f.Fim(); f.Proximo()) {
            nfe::TDup d;
            d.nDup = Col(f, "NDUP");
            d.dVenc = converteData(Col(f, "DVENC"));
            d.vDup = Dec4(Col(f, "VDUP"));
            nota.Cobr.dup.push_back(d);
        }
    }

    // Payment. The change is kept on the payment record that carried it and on every later one; the
    // first record that has it gives it, so the change of a later payment is not lost.
    {
        data::Consulta p = ctx.pag;
        for (p.Primeiro(); !p.Fim(); p.Proximo())
            if (!motor::Apara(Col(p, "VTROCO")).empty()) {
                nota.pag.vTroco = Dec4(Col(p, "VTROCO"));
                break;
            }
        for (p.Primeiro(); !p.Fim(); p.Proximo()) {
            nfe::TDetPag d;
            // For finNFe 3 or 4, each payment is written as tPag "90" with no indPag or xPag.
            if (ctx.finNFe == "3" || ctx.finNFe == "4") {
                d.tPag = "90";
            } else {
                const std::string indPag = motor::Apara(Col(p, "INDPAG"));
                // indPag is set only for the exact text "0" or "1"; anything else leaves it
                // absent.
                if (indPag == "1")
                    d.indPag = 1;
                else if (indPag == "0")
                    d.indPag = 0;
                std::tie(d.tPag, d.xPag) = formaPagamento(Col(p, "TPAG"));
            }
            d.vPag = Dec4(Col(p, "VPAG"));
            // tpIntegra is written only when TINTEGRA is staged.
            if (!motor::Apara(Col(p, "TINTEGRA")).empty())
                d.card.tpIntegra = motor::InteiroColuna(p, "TINTEGRA");
            nota.pag.detPag.push_back(d);
        }
    }

    gerarInfAdic(nota, ctx);

    const data::Consulta exporta = seleciona("NOTAS_CAB", id().E("ROTULO_CAB", "EXPORTA"));
    // The export group is filled only when an EXPORTA row exists, taking its UF and XLGR.
    if (!exporta.Fim()) {
        nota.exporta.UFSaidaPais = Col(exporta, "UF");
        nota.exporta.xLocExporta = Col(exporta, "XLGR");
    }
    // The purchase group is reset to its default on every build.
    nota.compra = {};
}

} // namespace kestrova
