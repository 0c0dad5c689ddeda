// The NFC-e (model 65) builder from the same staged rows as the NF-e: the states that issue it, the
// identification with the emission time SEFAZ gave and the off-line contingency, the consumer, the reduced
// items and taxes, the payments of the billing rows; and the consultation text the shop prints.
#include <stdexcept>
#include <tuple>

#include "data/TdtmNFE_grd.h"
#include "engine/AutorizacaoInterno.h"
#include "engine/GeradorNFeInterno.h"
#include "engine/TFrmNfe_Nfce_Motor40.h"
#include "engine/TextoMotor.h"
#include "infra/log/Log.h"
#include "infra/xml/Document.h"
#include "nfe/GeradorXml.h"
#include "nfe/TotaisReforma.h"
#include "util/Cnpj.h"
#include "util/frmfunczvk.h"

namespace kestrova {

namespace {

using motor::Codigo;
using motor::Col;
using motor::Dec4;
using motor::Em;
using motor::FltInteiro;
using motor::InteiroColuna;
using motor::Positivo;

// The staged note's state does not issue NFC-e through this program.
struct ErroUFNFCe : std::exception {};

// Becomes the whole result when the state check throws ErroUFNFCe, without the "Erro:" plus what()
// form that other failures get; gerarNFCe has already emptied the note list and XML before that
// check.
constexpr const char* kUFSemNFCe = "Erro: Unidade da Federação não configurado para emitir NFC-E";
// Written to xJust on every contingency emission, whatever the actual cause.
constexpr const char* kJustificativa = "Serviço de internet não funciando ou serviço fora de operação";

// The receipt time of the status answer ("2024-05-10T14:02:11-03:00"): its own clock time, in SEFAZ's
// zone when the answer gave one.
nfe::DataHora horaDoStatus(const std::string& recebimento, const std::string& fuso) {
    // Every parse failure below is rethrown as this one exception, so the caller sees the raw
    // receipt text rather than the inner parser's message.
    const auto falha = [&] {
        return std::invalid_argument("dhEmi: hora de recebimento do status '" + recebimento + "' ilegível");
    };
    // Needs at least "YYYY-MM-DDThh:mm:ss" (19 characters with 'T' at index 10); shorter text
    // fails here before any substr could go out of range.
    if (recebimento.size() < 19 || recebimento[10] != 'T') throw falha();
    try {
        const nfe::Data data = nfe::Data::parse(recebimento.substr(0, 10));
        // Reads the two characters at p: for "2024-05-10T14:02:11", dois(11)=14, dois(14)=2 and
        // dois(17)=11.
        const auto dois = [&](std::size_t p) { return std::stoi(recebimento.substr(p, 2)); };
        const int h = dois(11), m = dois(14), s = dois(17);
        // Any offset written after the 19th character of the text is ignored: the zone comes from
        // fuso when given, otherwise from motor::OffsetLocal for that date and time.
        const int offset = fuso.empty() ? motor::OffsetLocal(data, h, m, s) : nfe::DataHora::parseOffset(fuso);
        return nfe::DataHora(data, h, m, s, offset);
    } catch (const std::exception&) {
        throw falha();
    }
}

// tPag (and xPag) of a payment code of the billing rows.
std::pair<std::string, std::string> formaPagamentoNFCe(const std::string& codigo) {
    // For these codes only tPag is mapped and xPag stays empty.
    static const std::pair<const char*, const char*> tabela[] = {
        {"PGT-NFCE-DINHEIRO", "01"}, {"PGT-NFCE-CHEQUE", "02"},   {"PGT-NFCE-CREDITO", "03"},
        {"PGT-NFCE-DEBITO", "04"},   {"PGT-NFCE-CREDLOJA", "05"}, {"PGT-NFCE-DEPOSITO", "16"},
        {"PGT-NFCE-PIX", "17"},      {"PGT-NFCE-TRANSF", "18"},   {"PGT-NFCE-CASHBACK", "19"},
    };
    // Checked before the table because it is the only code that also carries an xPag text.
    if (codigo == "PGT-NFCE-OUTROS") return {"99", "Outros pagamentos"};
    for (const auto& [nome, tPag] : tabela)
        if (codigo == nome) return {tPag, ""};
    // Any unknown code, including an empty one, falls back to "01" with no xPag.
    return {"01", ""};
}

// Fills the ICMS group for regular-regime items (crt 3); codes outside the first list leave CST
// empty, which gerarItensNFCe then rejects.
void icmsRegimeNormalNFCe(nfe::TICMS& icms, const data::Consulta& r, int ncst) {
    if (Em(ncst, {0, 10, 20, 30, 40, 41, 45, 50, 51, 60, 70, 80, 81, 90, 61})) icms.CST = motor::DoisDigitos(ncst);
    // The monophasic retained base, rate and value are read only for CST 61.
    if (ncst == 61) {
        icms.qBCMonoRet = Dec4(Col(r, "QBCMONORET"));
        icms.adRemICMSRet = Dec4(Col(r, "ADREMICMSRET"));
        icms.vICMSMonoRet = Dec4(Col(r, "VICMSMONORET"));
    }
    motor::IcmsComuns(icms, r);
    // A consumer note: the retained ST always goes out as the effective ICMS.
    if (ncst == 60) motor::IcmsRetido(icms, r, 1);
    // FCP goes out only when VFCP is positive, and for CST 0 its base is not sent.
    if (Em(ncst, {0, 10, 20, 51, 70, 90}) && Positivo(Col(r, "VFCP"))) {
        if (ncst != 0) icms.vBCFCP = Dec4(Col(r, "VBCFCP"));
        icms.pFCP = Dec4(Col(r, "PFCP"));
        icms.vFCP = Dec4(Col(r, "VFCP"));
    }
    // FCP-ST applies to the ST-bearing codes, and the retained FCP applies only to CST 60.
    if (Em(ncst, {10, 30, 70, 90})) motor::FcpST(icms, r);
    if (ncst == 60) motor::FcpRetido(icms, r);
}

// "2024-05-10T14:02:11-03:00" -> "10/05/2024 14:02:11", the form the ERP shows.
std::string dataHoraSistema(const std::string& iso) {
    if (iso.size() < 19) return {};
    // Takes the day from position 8, the month from 5, the year from 0 and the time from 11 to 18;
    // the zone suffix is dropped.
    return iso.substr(8, 2) + "/" + iso.substr(5, 2) + "/" + iso.substr(0, 4) + " " + iso.substr(11, 8);
}

} // namespace

// Never lets an exception out: the outcome is reported only through resultado, as "OK", the state
// message, or "Erro:" plus the message. It is also "OK" when gerarNFCe returns early with nothing
// built.
void TFrmNfe_Nfce_Motor40::GerarNFCe_ZVK(const std::string& cnpj, const std::string& modelo, int numero,
                                         int serie, bool contingencia, std::string& resultado) {
    try {
        gerarNFCe(cnpj, modelo, numero, serie, contingencia);
        resultado = "OK";
    } catch (const ErroUFNFCe&) {
        resultado = kUFSemNFCe;
        m_log.warning(kOrigem, "NFC-e " + std::to_string(numero) + " série " + std::to_string(serie) + ": " +
                                   resultado);
    } catch (const std::exception& e) {
        // Nothing partial is left behind in the note list or the generated XML.
        m_notasFiscais.clear();
        m_xmlGerado.clear();
        resultado = std::string("Erro:") + e.what();
        m_log.warning(kOrigem, "NFC-e " + std::to_string(numero) + " série " + std::to_string(serie) +
                                   " não gerada: " + e.what());
    } catch (...) {
        m_notasFiscais.clear();
        m_xmlGerado.clear();
        resultado = "Erro:falha desconhecida ao gerar a NFC-e";
        m_log.error(kOrigem, resultado);
    }
}

void TFrmNfe_Nfce_Motor40::gerarNFCe(const std::string& cnpj, const std::string& modelo, int numero, int serie,
                                     bool contingencia) {
    motor::ContextoNFe ctx;
    m_xmlGerado.clear();
    // The note is found by CNPJ, number, series and model; when no row matches, idNota falls back
    // to 0 and the dependent selects still run with it.
    ctx.nota = seleciona("NOTAS", data::Condicao("CNPJ = ? and NNOTA = ? and NSERIE = ? and MOD = ?",
                                                 {cnpj, numero, serie, modelo}));
    ctx.idNota = ctx.nota.Fim() ? 0 : ctx.nota.Inteiro("ID_NOTA");
    const auto id = [&] { return data::Condicao::Igual("ID_NOTA", ctx.idNota); };
    // Only the row labelled ICMSTOT is read for totals; items are ordered by N_ITEM and billing
    // rows by N_PAR, which fixes the detPag order.
    ctx.totais = seleciona("NOTAS_TOTAIS", id().E("ROTULO_CAB", "ICMSTOT"));
    ctx.itens = seleciona("NOTAS_ITEM", id(), "N_ITEM");
    ctx.fat = seleciona("NOTAS_FAT", id(), "N_PAR");
    m_notasFiscais.clear();
    // Returns quietly with an empty list and empty XML when the note is missing or is not model
    // 65.
    if (ctx.nota.Fim() || Col(ctx.nota, "MOD") != "65") return;
    // Only these states' NFC-e is issued by this program.
    const std::string cuf = Col(ctx.nota, "CUF");
    if (cuf != "43" && cuf != "41" && cuf != "21") throw ErroUFNFCe();

    // The model and version are set in the config before building, since gerarIdeNFCe also writes
    // m_config.Forma and tpAmb is read from the config.
    m_config.Modelo = ModeloDF::moNFCe;
    m_config.Versao = VersaoDF::ve400;
    m_notasFiscais.emplace_back();
    nfe::TNFe& nota = m_notasFiscais.back();
    nota.versao = "4.00";
    nota.Ide.mod = 65;
    nota.Ide.tpAmb = m_config.tpAmb();
    // The CSRT id goes out as integer text, while the CSRT value itself is cleared.
    if (m_config.rtEnviarCSRT) {
        nota.infRespTec.idCSRT = std::to_string(FltInteiro(m_config.rtIdCSRT));
        nota.infRespTec.CSRT.clear();
    }
    if (!m_config.cpfCnpjAutCtb.empty()) nota.autXML.push_back({m_config.cpfCnpjAutCtb});
    if (m_config.rtEnviarDados) {
        nota.infRespTec.CNPJ = ChaveCnpj(m_config.rtCNPJ);
        nota.infRespTec.xContato = m_config.rtNome;
        nota.infRespTec.email = m_config.rtEmail;
        nota.infRespTec.fone = SomenteDigitos(m_config.rtFone);
    }

    // Order matters: the identification and consumer steps fill ctx.finNFe, ctx.indFinal and
    // ctx.indIEDest before the items, totals and payments are generated.
    gerarIdeNFCe(nota, ctx, contingencia);
    gerarEmitente(nota, ctx);
    gerarDestNFCe(nota, ctx);
    gerarItensNFCe(nota, ctx);
    gerarTotalIcms(nota, ctx);
    nfe::TICMSTot& t = nota.Total.ICMSTot;
    // After gerarTotalIcms, the desonerated ICMS, returned IPI and interstate-destination totals
    // are reset, and transport is reduced to modFrete 9 alone.
    t.vICMSDeson = t.vIPIDevol = t.vFCPUFDest = t.vICMSUFDest = t.vICMSUFRemet = {};
    nota.Transp = {};
    nota.Transp.modFrete = 9;
    gerarPagamentosNFCe(nota, ctx);
    gerarInfAdic(nota, ctx);
    nfe::CompletaReformaOuRecusa(nota);

    nfe::OpcoesXml opcoes;
    opcoes.retirarAcentos = m_config.RetirarAcentos;
    // The XML is produced only from the finished note, with accents stripped when the config asks
    // for it.
    m_xmlGerado = nfe::GeradorXml(opcoes).gerar(nota);
}

void TFrmNfe_Nfce_Motor40::gerarIdeNFCe(nfe::TNFe& nota, motor::ContextoNFe& ctx, bool contingencia) {
    const data::Consulta& n = ctx.nota;
    nfe::TIde& ide = nota.Ide;
    ide.cUF = InteiroColuna(n, "CUF");
    ide.cNF = InteiroColuna(n, "CNF");
    ide.natOp = Col(n, "NATOP");
    ide.mod = 65;
    ide.serie = InteiroColuna(n, "NSERIE");
    ide.nNF = InteiroColuna(n, "NNOTA");
    // The precedence is: the status receipt time first, then the note's DHEMI, then the DEMI date
    // combined with the machine's current clock time.
    if (!m_horaRecebimentoStatus.empty()) {
        // SEFAZ's clock, not the shop's: an NFC-e whose emission time is off SEFAZ's is refused.
        ide.dhEmi = horaDoStatus(m_horaRecebimentoStatus, m_fusoSefaz);
    } else {
        const std::string dhEmi = Col(n, "DHEMI");
        if (dhEmi.empty()) {
            const nfe::Data data = converteData(Col(n, "DEMI"));
            const DataHora agora = DataHora::de(Agora());
            ide.dhEmi = nfe::DataHora(data, agora.hora, agora.minuto, agora.segundo,
                                      motor::OffsetLocal(data, agora.hora, agora.minuto, agora.segundo));
        } else {
            // DHEMI is cut to 19 characters, so "2024-05-10T14:02:11-03:00" becomes
            // "2024-05-10T14:02:11" and its offset is replaced by the local one.
            ide.dhEmi = horaDoStatus(dhEmi.size() >= 19 ? dhEmi.substr(0, 19) : dhEmi, {});
        }
    }
    ide.dhSaiEnt = {};
    ide.tpNF = 1;
    ide.idDest = 1;
    ide.cMunFG = InteiroColuna(n, "CMUNFG");
    ide.tpImp = 4;
    // Off-line contingency switches the config form and tpEmis to 9; dhCont is set to today at
    // midnight local time, not the current moment.
    if (contingencia) {
        m_config.Forma = FormaEmissao::teOffLine;
        ide.tpEmis = 9;
        const DataHora agora = DataHora::de(Agora());
        const nfe::Data hoje(agora.ano, agora.mes, agora.dia);
        ide.dhCont = nfe::DataHora(hoje, 0, 0, 0, motor::OffsetLocal(hoje, 0, 0, 0));
        ide.xJust = kJustificativa;
    } else {
        m_config.Forma = FormaEmissao::teNormal;
        ide.tpEmis = 1;
    }
    ide.tpAmb = m_config.tpAmb();
    ctx.finNFe = Col(n, "FINNFE");
    ide.finNFe = motor::Finalidade(ctx.finNFe);
    motor::ReformaDaIde(ide, n);
    // A consumer note always has indFinal 1, kept both in ide and in ctx for the later steps.
    ide.indFinal = 1;
    ctx.indFinal = 1;
    ide.indPres = 1;
    const std::string indIntermed = Col(n, "INDINTERMED");
    // Only "1" or "0" set indIntermed; any other value, including empty, omits it.
    if (indIntermed == "1")
        ide.indIntermed = 1;
    else if (indIntermed == "0")
        ide.indIntermed = 0;
    else
        ide.indIntermed.reset();
    ide.procEmi = 0;
    ide.verProc = "4.0.0.0";
    const std::string indPag = Col(n, "INDPAG");
    // "0" maps to 0 and "1" to 1; anything else, including empty, maps to 2.
    ide.indPag = indPag == "0" ? 0 : indPag == "1" ? 1 : 2;
}

void TFrmNfe_Nfce_Motor40::gerarDestNFCe(nfe::TNFe& nota, motor::ContextoNFe& ctx) {
    const data::Consulta dest =
        seleciona("NOTAS_CAB", data::Condicao::Igual("ID_NOTA", ctx.idNota).E("ROTULO_CAB", "DEST"));
    nota.Dest = {};
    // With no DEST row the consumer stays unidentified and Dest stays empty.
    if (dest.Fim()) return;
    nfe::TDest& d = nota.Dest;
    // A foreign id takes precedence and the CPF/CNPJ is then not sent.
    if (!Col(dest, "IDESTRANGEIRO").empty())
        d.idEstrangeiro = Col(dest, "IDESTRANGEIRO");
    else
        d.CNPJCPF = motor::CpfOuCnpj(dest);
    d.indIEDest = 9;
    ctx.indIEDest = "9";
    d.xNome = Col(dest, "XNOME");
    nfe::TEndereco& e = d.EnderDest;
    if (!Col(dest, "XLGR").empty()) e.xLgr = Col(dest, "XLGR");
    // Only the number (".") and district ("Centro") get defaults when empty; the other address
    // fields are set only when the column has a value.
    e.nro = Col(dest, "NRO").empty() ? "." : Col(dest, "NRO");
    if (!Col(dest, "FONE").empty()) e.fone = SomenteDigitos(Col(dest, "FONE"));
    if (!Col(dest, "CEP").empty()) e.CEP = DigitosParaInteiro(Col(dest, "CEP"));
    e.xBairro = Col(dest, "XBAIRRO").empty() ? "Centro" : Col(dest, "XBAIRRO");
    if (!Col(dest, "CMUN").empty()) e.cMun = DigitosParaInteiro(Col(dest, "CMUN"));
    if (!Col(dest, "XMUN").empty()) e.xMun = Col(dest, "XMUN");
    if (!Col(dest, "UF").empty()) e.UF = Col(dest, "UF");
    if (!Col(dest, "CPAIS").empty()) e.cPais = DigitosParaInteiro(Col(dest, "CPAIS"));
    if (!Col(dest, "XPAIS").empty()) e.xPais = Col(dest, "XPAIS");
}

void TFrmNfe_Nfce_Motor40::gerarItensNFCe(nfe::TNFe& nota, motor::ContextoNFe& ctx) {
    const auto id = [&] { return data::Condicao::Igual("ID_NOTA", ctx.idNota); };
    // Tax and reform rows are grouped once per item and looked up by nItem inside the loop.
    const motor::PorItem impostos(seleciona("NOTAS_ITEM_IMP", id()));
    const data::Consulta referencias = seleciona("NOTAS_ITEM_REF", id());
    const motor::PorItem reforma(seleciona("NOTAS_ITEM_IBSCBS", id()));
    data::Consulta it = ctx.itens;
    for (it.Primeiro(); !it.Fim(); it.Proximo()) {
        const long long nItem = it.Inteiro("N_ITEM");
        nota.Det.emplace_back();
        nfe::TDet& det = nota.Det.back();
        det.nItem = static_cast<int>(nItem);
        nfe::TProd& p = det.Prod;
        motor::PreencheProduto(p, it, *this);

        // Fuel only on the fuel sale CFOPs, with the item's "[comb]" rows.
        const std::string cfop = SomenteDigitos(p.CFOP);
        // Fuel rows are matched by the "[comb]" label and by CT_LIN equal to the item number.
        const data::Consulta comb = motor::Filtra(referencias, [&](const data::Consulta& l) {
            return l.Texto("REFERENCIA") == "[comb]" && l.Inteiro("CT_LIN") == nItem;
        });
        // Without one of these CFOPs, or without matching rows, p.comb is left as PreencheProduto
        // set it.
        if ((cfop == "5656" || cfop == "5667") && !comb.Fim()) {
            nfe::TComb& c = p.comb;
            const auto v = [&](const char* rotulo) { return LoadReferencias(comb, rotulo); };
            c.cProdANP = FltInteiro(v("cProdANP"));
            c.descANP = v("descANP");
            c.UFCons = v("UFcons");
            // The four gas fractions are read only for this ANP product code.
            if (c.cProdANP == 210203001) {
                c.pGLP = Dec4(v("pGLP"));
                c.pGNn = Dec4(v("pGNn"));
                c.pGNi = Dec4(v("pGNi"));
                c.vPart = Dec4(v("vPart"));
            }
            c.encerrante.nBomba = static_cast<int>(FltInteiro(v("nBomba")));
            c.encerrante.nBico = static_cast<int>(FltInteiro(v("nBico")));
            c.encerrante.nTanque = static_cast<int>(FltInteiro(v("nTanque")));
            c.encerrante.vEncIni = FltDec(v("vEncIni"));
            c.encerrante.vEncFin = FltDec(v("vEncFin"));
        }

        nfe::TImposto& imp = det.Imposto;
        imp.vTotTrib = Dec4(Col(it, "VTOTTRIB"));
        const data::Consulta impItem = impostos.doItem(nItem);
        const data::Consulta icmsRow = motor::DoRotulo(impItem, "ICMS");
        // An item with no ICMS row gets no ICMS group and skips the code check below.
        if (!icmsRow.Fim()) {
            const int ncst = Codigo(Col(icmsRow, "NCST"));
            // Anything other than crt 3 is treated as Simples Nacional, with pST cleared
            // afterwards.
            if (ctx.crt == 3) {
                icmsRegimeNormalNFCe(imp.ICMS, icmsRow, ncst);
            } else {
                motor::IcmsSimples(imp.ICMS, icmsRow, ncst, 1);
                imp.ICMS.pST = {};
            }
            // The consumer note has no group for the code: say which, rather than "not informed".
            if (imp.ICMS.CST.empty() && imp.ICMS.CSOSN.empty() && !motor::Apara(Col(icmsRow, "NCST")).empty())
                throw std::invalid_argument("item " + std::to_string(nItem) + ": " +
                                            (ctx.crt == 3 ? "CST" : "CSOSN") + " de ICMS " +
                                            motor::Apara(Col(icmsRow, "NCST")) + " não é aceito na NFC-e");
        }
        motor::PisCofinsIssqn(imp, impItem, false);
        motor::ReformaDoItem(det, it, reforma.doItem(nItem));
    }
}

void TFrmNfe_Nfce_Motor40::gerarPagamentosNFCe(nfe::TNFe& nota, motor::ContextoNFe& ctx) {
    nota.pag = {};
    data::Consulta f = ctx.fat;
    for (f.Primeiro(); !f.Fim(); f.Proximo()) {
        const std::string codigo = Maiusculas(motor::Apara(Col(f, "NDUP")));
        // A TROCO row only sets vTroco and adds no detPag; a later TROCO row overwrites an earlier
        // one.
        if (codigo == "TROCO") {
            nota.pag.vTroco = Dec4(Col(f, "VDUP"));
            continue;
        }
        nfe::TDetPag d;
        // indPag is 1 only for store credit, otherwise 0.
        d.indPag = codigo == "PGT-NFCE-CREDLOJA" ? 1 : 0;
        std::tie(d.tPag, d.xPag) = formaPagamentoNFCe(codigo);
        d.vPag = Dec4(Col(f, "VDUP"));
        // Cards default to tpIntegra 2; only when both NFAT (acquirer CNPJ) and VFAT
        // (authorization code) are present does it become 1 with those values and a brand.
        if (codigo == "PGT-NFCE-CREDITO" || codigo == "PGT-NFCE-DEBITO") {
            d.card.tpIntegra = 2;
            if (!Col(f, "NFAT").empty() && !Col(f, "VFAT").empty()) {
                d.card.tpIntegra = 1;
                d.card.CNPJ = ChaveCnpj(Col(f, "NFAT"));
                d.card.cAut = Col(f, "VFAT");
                const int bandeira = Codigo(Col(f, "N_PAR"));
                // The brand code comes from N_PAR: 3 becomes "03", while 0 or anything above 27
                // becomes "99".
                d.card.tBand = bandeira >= 1 && bandeira <= 27 ? motor::DoisDigitos(bandeira) : "99";
            }
        }
        nota.pag.detPag.push_back(d);
    }
}

// Builds the consultation text; texto stays empty when there is no document or it is not model 65.
void TFrmNfe_Nfce_Motor40::Gerar_o_hash_NFCE(bool gravar, const std::string& chave, std::string& texto) {
    texto.clear();
    // The authorized file carries the protocol (its receipt time); the signed note is the first of the list.
    std::string documento;
    std::error_code ec;
    // The authorized file is preferred when a key is given and the file exists; the error_code
    // keeps exists from throwing, and the fallback is the first signed note.
    if (!chave.empty() && std::filesystem::exists(ArquivoAutorizado(chave), ec))
        documento = motor::LeArquivo(ArquivoAutorizado(chave));
    else if (!m_notasAssinadas.empty())
        documento = m_notasAssinadas.front();
    if (documento.empty()) return;
    const xml::Document doc = xml::Document::parse(documento);
    const xml::Node ide = doc.root().find("ide");
    if (!ide || ide.childText("mod") != "65") return;
    const xml::Node supl = doc.root().find("infNFeSupl");
    const xml::Node prot = doc.root().find("infProt");
    // Any tpEmis other than "1" counts as contingency.
    const bool contingencia = ide.childText("tpEmis") != "1";
    // "T" tells the readers the note is off line and SEFAZ does not have it yet (a cancellation then stays
    // local): once a protocol came back, the note is at SEFAZ like any other.
    const bool semProtocolo = !prot || prot.childText("nProt").empty();
    // Four CR-separated lines; a missing infNFeSupl or infProt leaves its values empty, and
    // DHRECEBIMENTO shows, e.g., "10/05/2024 14:02:11".
    texto = "LINHA_URL_PESQUISA:" + (supl ? supl.childText("qrCode") : std::string()) + "\r" +
            "URL_ESTADO:" + (supl ? supl.childText("urlChave") : std::string()) + "\r" +
            "DHRECEBIMENTO:" + (prot ? dataHoraSistema(prot.childText("dhRecbto")) : std::string()) + "\r" +
            "CONTINGENCIA:" + (contingencia ? "SIM" : "NAO");
    // Without gravar the text is only returned and nothing is written.
    if (!gravar) return;
    // The protocol's chNFe is preferred over the key passed in.
    const std::string chaveNota = prot && !prot.childText("chNFe").empty() ? prot.childText("chNFe") : chave;
    m_nfe.UPDATEFILE("NOTAS", data::Atribuicoes::Valor("memo_nfe", texto), data::Condicao::Igual("chaveNFE", chaveNota));
    // "E" (a transmission whose answer the ERP has not had yet) is cleared by whoever writes that answer, in
    // the answer's own commit: cleared here, a stop before the answer would lose it.
    m_nfe.UPDATEFILE("NOTAS", data::Atribuicoes::Valor("em_Contigencia", contingencia && semProtocolo ? "T" : "F"),
                     data::Condicao("chaveNFE = ? and (em_Contigencia is null or em_Contigencia <> ?)",
                                    {chaveNota, "E"}));
    // For contingency notes, the reference is recorded under the emitter CNPJ from the XML, or
    // under m_cnpjAtual when emit is absent.
    if (contingencia) {
        const xml::Node emit = doc.root().find("emit");
        m_nfe.Grava_Valor_Referencia(ChaveCnpj(emit ? emit.childText("CNPJ") : m_cnpjAtual),
                                     "tem_NFCE_emit_cont", "SIM");
    }
    // Both NOTAS updates and the reference are committed together; a failed commit throws rather
    // than leaving the text silently unsaved.
    if (!m_nfe.dtmNFECommit()) throw std::runtime_error("o texto de consulta da NFC-e não foi gravado no banco");
}

} // namespace kestrova
