/*
 * Reads an NF-e XML (a bare NFe or an nfeProc) and a correction-letter event XML into flat strings
 * ready for the DANFE pages. Values are formatted in the Brazilian style: dotted thousands with a
 * decimal comma, dd/mm/yyyy dates, and masked CNPJ/CPF, CEP and phone. lerNotaDanfe walks infNFe
 * group by group and shows every time in the UTC offset of dhEmi. lerEventoDanfe picks the request
 * and answer infEvento groups and can borrow emitter and recipient data from the note through
 * lerNotaDanfe. It derives the model, series and number from the 44-digit key. XML errors are
 * rethrown as ErroDanfe with a message saying which document failed.
 */
#include "nfe/danfe/DanfeDados.h"

#include <charconv>

#include "infra/xml/Document.h"
#include "infra/xml/XmlError.h"
#include "nfe/ChaveAcesso.h"
#include "nfe/DataHora.h"
#include "nfe/Decimal.h"
#include "nfe/danfe/TNFeDANFeRelatorio.h"

namespace kestrova::nfe::danfe {

namespace {

// from_chars reads the leading digits and leaves v untouched on failure. Empty or non-numeric text
// therefore reads as 0, and "12a" reads as 12.
int numero(const std::string& s) {
    int v = 0;
    std::from_chars(s.data(), s.data() + s.size(), v);
    return v;
}

// Pads with zeros on the left up to largura; a longer value is kept as it is.
std::string zeros(const std::string& digitos, std::size_t largura) {
    return digitos.size() >= largura ? digitos : std::string(largura - digitos.size(), '0') + digitos;
}

/// "000.000.123" from 123, as the DANFE box prints the number.
std::string numeroNota(const std::string& nNF) {
    // For example, "123" is padded to "000000123" and becomes "000.000.123". A value longer than 9
    // digits keeps its extra digits in the last group.
    const std::string n = zeros(nNF, 9);
    return n.substr(0, 3) + "." + n.substr(3, 3) + "." + n.substr(6);
}

// Only text shaped like yyyy-mm-dd at its start is rewritten as dd/mm/yyyy, and any time part is
// dropped. Anything else comes back unchanged.
std::string dataBr(std::string_view aaaaMmDd) {
    if (aaaaMmDd.size() < 10 || aaaaMmDd[4] != '-' || aaaaMmDd[7] != '-') return std::string(aaaaMmDd);
    return std::string(aaaaMmDd.substr(8, 2)) + "/" + std::string(aaaaMmDd.substr(5, 2)) + "/" +
           std::string(aaaaMmDd.substr(0, 4));
}

// Only an 8-digit CEP is masked, as 5 digits, a dash and 3 digits; other lengths pass through.
std::string cep(const std::string& c) {
    if (c.size() != 8) return c;
    return c.substr(0, 5) + "-" + c.substr(5);
}

// A 10-digit number becomes (AA) NNNN-NNNN and an 11-digit one becomes (AA) NNNNN-NNNN. Other
// lengths, including empty, are returned unchanged.
std::string fone(const std::string& f) {
    if (f.size() == 10) return "(" + f.substr(0, 2) + ") " + f.substr(2, 4) + "-" + f.substr(6);
    if (f.size() == 11) return "(" + f.substr(0, 2) + ") " + f.substr(2, 5) + "-" + f.substr(7);
    return f;
}

// Empty parts are skipped, so no separator is doubled or left dangling. When all parts are empty
// the result is "".
std::string juntar(std::initializer_list<std::string> partes, const std::string& sep) {
    std::string out;
    for (const auto& p : partes) {
        if (p.empty()) continue;
        if (!out.empty()) out += sep;
        out += p;
    }
    return out;
}

// A CNPJ is preferred over a CPF, and the foreign id is the last resort. A null group gives an
// empty string.
std::string documento(const xml::Node& grupo) {
    if (!grupo) return {};
    if (grupo.child("CNPJ")) return formatarCnpjCpf(grupo.childText("CNPJ"));
    if (grupo.child("CPF")) return formatarCnpjCpf(grupo.childText("CPF"));
    return grupo.childText("idEstrangeiro");
}

// Codes not in the list are shown as they are.
std::string modalidadeFrete(const std::string& m) {
    if (m == "0") return "0 - Remetente";
    if (m == "1") return "1 - Destinatário";
    if (m == "2") return "2 - Terceiros";
    if (m == "3") return "3 - Próprio Remetente";
    if (m == "4") return "4 - Próprio Destinatário";
    if (m == "9") return "9 - Sem Ocorrência de Transporte";
    return m;
}

/// The UTC offset of the note's own dhEmi: every other time on the paper is shown in it.
int offsetDe(const std::string& dhEmi) {
    // When dhEmi is missing or unparseable, the offset falls back to -180 minutes, that is, three
    // hours behind UTC.
    try {
        return DataHora::parse(dhEmi).offsetMinutos();
    } catch (const std::exception&) {
        return -180;
    }
}

/// Sum of a decimal field over several groups (volumes), formatted; empty when none holds it.
std::string soma(const std::vector<xml::Node>& grupos, const char* campo, int decimais) {
    // Values that do not parse as decimals are skipped. For example, qVol "2" and "3" give "5".
    Decimal total;
    bool algum = false;
    for (const auto& g : grupos) {
        if (auto v = Decimal::tryParse(g.childText(campo))) {
            total += *v;
            algum = true;
        }
    }
    return algum ? formatarNumero(total.toString(), decimais) : std::string();
}

// Builds one item row from a det group. Absent children read as empty text, so their formatted
// fields stay empty.
ItemDanfe lerItem(const xml::Node& det) {
    ItemDanfe it;
    const xml::Node prod = det.child("prod");
    it.cProd = prod.childText("cProd");
    it.xProd = prod.childText("xProd");
    it.infAdProd = det.childText("infAdProd");
    it.NCM = prod.childText("NCM");
    it.CFOP = prod.childText("CFOP");
    it.uCom = prod.childText("uCom");
    it.qCom = formatarNumero(prod.childText("qCom"), 4);
    it.vUnCom = formatarNumero(prod.childText("vUnCom"), 2, 10);
    it.vProd = formatarNumero(prod.childText("vProd"));
    it.vDesc = formatarNumero(prod.childText("vDesc"));
    const std::string uTrib = prod.childText("uTrib"), vUnTrib = prod.childText("vUnTrib");
    // Compares as decimals, so "10.5" and "10.50" count as equal. It falls back to comparing the
    // text when either value does not parse.
    const auto igual = [](const std::string& a, const std::string& b) {
        auto x = Decimal::tryParse(a), y = Decimal::tryParse(b);
        return x && y ? *x == *y : a == b;
    };
    // The layout asks for both when the taxable unit or price differs from the sale's.
    if (uTrib != it.uCom || !igual(vUnTrib, prod.childText("vUnCom"))) {
        it.uTrib = uTrib;
        it.qTrib = formatarNumero(prod.childText("qTrib"), 4);
        it.vUnTrib = formatarNumero(vUnTrib, 2, 10);
    }
    const xml::Node imposto = det.child("imposto");
    const xml::Node icmsGrupo = imposto.child("ICMS");
    // Only the first child of the ICMS group is read.
    const std::vector<xml::Node> icmss = icmsGrupo ? icmsGrupo.children() : std::vector<xml::Node>{};
    if (!icmss.empty()) {
        const xml::Node icms = icmss.front();
        // CSOSN takes precedence over CST. The origin digit goes in front, so orig "0" with CST
        // "00" gives "000".
        const std::string cst = icms.child("CSOSN") ? icms.childText("CSOSN") : icms.childText("CST");
        it.CST = icms.childText("orig") + cst;
        it.vBC = formatarNumero(icms.childText("vBC"));
        it.pICMS = formatarNumero(icms.childText("pICMS"));
        it.vICMS = formatarNumero(icms.childText("vICMS"));
        it.vBCST = formatarNumero(icms.childText("vBCST"));
        it.vICMSST = formatarNumero(icms.childText("vICMSST"));
    }
    // Only the IPITrib group fills vIPI and pIPI; without it both stay empty.
    if (const xml::Node trib = imposto.find("IPITrib")) {
        it.vIPI = formatarNumero(trib.childText("vIPI"));
        it.pIPI = formatarNumero(trib.childText("pIPI"));
    }
    return it;
}

// The result always has three lines, with empty parts dropped inside each line, plus a fourth
// phone line only when fone is present.
std::vector<std::string> enderecoEmitente(const xml::Node& emit) {
    const xml::Node e = emit.child("enderEmit");
    std::vector<std::string> linhas;
    linhas.push_back(
        juntar({juntar({e.childText("xLgr"), e.childText("nro")}, ", "), e.childText("xCpl")}, " - "));
    linhas.push_back(juntar({e.childText("xBairro"), cep(e.childText("CEP"))}, " - "));
    linhas.push_back(juntar({e.childText("xMun"), e.childText("UF")}, " - "));
    if (!e.childText("fone").empty()) linhas.push_back("Fone: " + fone(e.childText("fone")));
    return linhas;
}

} // namespace

// Empty text gives empty text, and text that is not a decimal is returned unchanged. For example,
// "-1234567.5" with 2 decimals gives "-1.234.567,50": the integer part "1234567" gets a dot at
// index 4 and then at index 1.
std::string formatarNumero(std::string_view valor, int decimais, int maxDecimais) {
    if (valor.empty()) return {};
    const auto d = Decimal::tryParse(valor);
    if (!d) return std::string(valor);
    // A maxDecimais below decimais is raised to decimais, so callers passing only decimais get
    // that one value for both.
    std::string t = d->format(decimais, maxDecimais < decimais ? decimais : maxDecimais);
    std::string sinal;
    // The sign is taken off before grouping, so "-123" cannot become "-.123" when a dot is
    // inserted three digits from the end.
    if (!t.empty() && t[0] == '-') {
        sinal = "-";
        t.erase(0, 1);
    }
    const auto ponto = t.find('.');
    std::string inteiro = t.substr(0, ponto);
    const std::string fracao = ponto == std::string::npos ? std::string() : "," + t.substr(ponto + 1);
    for (int i = static_cast<int>(inteiro.size()) - 3; i > 0; i -= 3)
        inteiro.insert(static_cast<std::size_t>(i), ".");
    return sinal + inteiro + fracao;
}

// Groups of 4 characters are separated by spaces, so a 44-digit key prints as 11 groups. A length
// that is not a multiple of 4 leaves a shorter last group.
std::string formatarChave(std::string_view chave) {
    std::string out;
    for (std::size_t i = 0; i < chave.size(); i += 4) {
        if (!out.empty()) out += ' ';
        out += chave.substr(i, 4);
    }
    return out;
}

// 14 digits are masked as 00.000.000/0000-00 and 11 digits as 000.000.000-00. Any other length is
// returned unchanged.
std::string formatarCnpjCpf(std::string_view d) {
    const std::string s(d);
    if (s.size() == 14)
        return s.substr(0, 2) + "." + s.substr(2, 3) + "." + s.substr(5, 3) + "/" + s.substr(8, 4) + "-" +
               s.substr(12);
    if (s.size() == 11)
        return s.substr(0, 3) + "." + s.substr(3, 3) + "." + s.substr(6, 3) + "-" + s.substr(9);
    return s;
}

// Parses the time, moves it to offsetMinutos and returns "dd/mm/yyyy hh:mm:ss". Any parse failure
// returns the input untouched.
std::string dataHoraLocal(std::string_view dataHora, int offsetMinutos) {
    try {
        const DataHora local = DataHora::deInstante(DataHora::parse(dataHora).instante(), offsetMinutos);
        const std::string t = local.texto(); // AAAA-MM-DDThh:mm:ss+hh:mm
        // Position 11 is just past the 'T', so the 8 characters taken are hh:mm:ss.
        return dataBr(t) + " " + t.substr(11, 8);
    } catch (const std::exception&) {
        return std::string(dataHora);
    }
}

// Removes a leading "NFe" or "ID" from the Id attribute and hands the rest to
// ChaveAcesso::somenteChave.
std::string caracteresDoId(std::string_view id) {
    if (id.rfind("NFe", 0) == 0)
        id.remove_prefix(3);
    else if (id.rfind("ID", 0) == 0)
        id.remove_prefix(2);
    return ChaveAcesso::somenteChave(id);
}

std::string formaPagamento(std::string_view tPag) {
    // The payment forms of detPag/tPag (layout 4.00 and its technical notes).
    static const std::pair<std::string_view, const char*> formas[] = {
        {"01", "Dinheiro"},
        {"02", "Cheque"},
        {"03", "Cartão de Crédito"},
        {"04", "Cartão de Débito"},
        {"05", "Crédito Loja"},
        {"10", "Vale Alimentação"},
        {"11", "Vale Refeição"},
        {"12", "Vale Presente"},
        {"13", "Vale Combustível"},
        {"15", "Boleto Bancário"},
        {"16", "Depósito Bancário"},
        {"17", "Pagamento Instantâneo (PIX)"},
        {"18", "Transferência bancária, Carteira Digital"},
        {"19", "Programa de fidelidade, Cashback, Crédito Virtual"},
        {"20", "Pagamento Instantâneo (PIX) - Estático"},
        {"21", "Crédito em Loja"},
        {"22", "Pagamento Eletrônico não Informado"},
        {"90", "Sem pagamento"},
        {"99", "Outros"},
    };
    // Codes not in the table, including empty, are returned as they are.
    for (const auto& [codigo, nome] : formas)
        if (codigo == tPag) return nome;
    return std::string(tPag);
}

// Only a root named NFe or nfeProc is accepted; anything else throws ErroDanfe.
NotaDanfe lerNotaDanfe(std::string_view texto) {
    try {
        const xml::Document doc = xml::Document::parse(texto);
        const xml::Node raiz = doc.root();
        if (raiz.name() != "NFe" && raiz.name() != "nfeProc")
            throw ErroDanfe("o XML não é uma NF-e (elemento raiz " + raiz.name() + ")");
        // In an nfeProc, infNFe sits under its NFe child, so a bare NFe and a processed one are
        // read the same way.
        const xml::Node inf = (raiz.name() == "NFe" ? raiz : raiz.child("NFe")).child("infNFe");
        if (!inf) throw ErroDanfe("NF-e sem o grupo infNFe");
        NotaDanfe n;
        n.chave = caracteresDoId(inf.attribute("Id"));
        const xml::Node ide = inf.child("ide");
        n.tpAmb = numero(ide.childText("tpAmb"));
        n.tpEmis = numero(ide.childText("tpEmis"));
        n.tpNF = numero(ide.childText("tpNF"));
        n.tpImp = numero(ide.childText("tpImp"));
        n.nNF = numeroNota(ide.childText("nNF"));
        n.serie = zeros(ide.childText("serie"), 3);
        n.mod = ide.childText("mod");
        n.natOp = ide.childText("natOp");
        const std::string dhEmi = ide.childText("dhEmi");
        // The offset is computed once from dhEmi and reused for dhSaiEnt, dhCont and dhRecbto, so
        // every time on the paper shares the emission time zone.
        const int offset = offsetDe(dhEmi);
        // The emission date comes from dhEmi's own text, not converted, while dataHoraEmissao goes
        // through dataHoraLocal.
        n.dataEmissao = dataBr(dhEmi);
        n.dataHoraEmissao = dataHoraLocal(dhEmi, offset);
        if (const std::string s = ide.childText("dhSaiEnt"); !s.empty()) {
            const std::string local = dataHoraLocal(s, offset);
            // The local text is "dd/mm/yyyy hh:mm:ss", split at 10 and 11. When the input could
            // not be parsed, its raw text is split the same way.
            n.dataSaida = local.substr(0, 10);
            n.horaSaida = local.size() > 11 ? local.substr(11) : std::string();
        }
        n.xJust = ide.childText("xJust");
        if (const std::string c = ide.childText("dhCont"); !c.empty()) n.dhCont = dataHoraLocal(c, offset);

        const xml::Node emit = inf.child("emit");
        n.emitNome = emit.childText("xNome");
        n.emitFantasia = emit.childText("xFant");
        n.emitCnpjCpf = documento(emit);
        n.emitIE = emit.childText("IE");
        n.emitIEST = emit.childText("IEST");
        n.emitIM = emit.childText("IM");
        n.emitUF = emit.childText("enderEmit/UF");
        n.emitEndereco = enderecoEmitente(emit);

        if (const xml::Node dest = inf.child("dest")) {
            const xml::Node e = dest.child("enderDest");
            n.destNome = dest.childText("xNome");
            n.destCnpjCpf = documento(dest);
            // Records which document documento found, in the same order of preference: CNPJ, then
            // CPF, then foreign id.
            n.destTipo = dest.child("CNPJ") ? "CNPJ" : dest.child("CPF") ? "CPF" : "Id. Estrangeiro";
            n.destIE = dest.childText("IE");
            n.destEndereco =
                juntar({juntar({e.childText("xLgr"), e.childText("nro")}, ", "), e.childText("xCpl")}, " - ");
            n.destBairro = e.childText("xBairro");
            n.destCEP = cep(e.childText("CEP"));
            n.destMun = e.childText("xMun");
            n.destUF = e.childText("UF");
            n.destFone = fone(e.childText("fone"));
        }

        for (const auto& det : inf.children("det"))
            n.itens.push_back(lerItem(det));

        const xml::Node tot = inf.child("total").child("ICMSTot");
        n.vBC = formatarNumero(tot.childText("vBC"));
        n.vICMS = formatarNumero(tot.childText("vICMS"));
        n.vBCST = formatarNumero(tot.childText("vBCST"));
        n.vST = formatarNumero(tot.childText("vST"));
        n.vProd = formatarNumero(tot.childText("vProd"));
        n.vFrete = formatarNumero(tot.childText("vFrete"));
        n.vSeg = formatarNumero(tot.childText("vSeg"));
        n.vDesc = formatarNumero(tot.childText("vDesc"));
        n.vOutro = formatarNumero(tot.childText("vOutro"));
        n.vIPI = formatarNumero(tot.childText("vIPI"));
        n.vNF = formatarNumero(tot.childText("vNF"));
        n.vTotTrib = formatarNumero(tot.childText("vTotTrib"));
        n.vICMSUFDest = formatarNumero(tot.childText("vICMSUFDest"));
        n.vFCPUFDest = formatarNumero(tot.childText("vFCPUFDest"));
        n.vFCP = formatarNumero(tot.childText("vFCP"));
        n.vPIS = formatarNumero(tot.childText("vPIS"));
        n.vCOFINS = formatarNumero(tot.childText("vCOFINS"));
        // Freight, insurance and other charges are summed, with missing or unparseable values
        // counted as zero. acrescimos stays empty when the sum is zero.
        Decimal acrescimos;
        for (const char* campo : {"vFrete", "vSeg", "vOutro"})
            acrescimos += Decimal::tryParse(tot.childText(campo)).value_or(Decimal());
        if (!acrescimos.isZero()) n.acrescimos = formatarNumero(acrescimos.toString());
        if (const xml::Node iss = inf.child("total").child("ISSQNtot")) {
            n.temISSQN = true;
            n.vServ = formatarNumero(iss.childText("vServ"));
            n.vBCISS = formatarNumero(iss.childText("vBC"));
            n.vISS = formatarNumero(iss.childText("vISS"));
        }

        const xml::Node transp = inf.child("transp");
        n.modFrete = modalidadeFrete(transp.childText("modFrete"));
        if (const xml::Node t = transp.child("transporta")) {
            n.transpNome = t.childText("xNome");
            n.transpCnpjCpf = documento(t);
            n.transpIE = t.childText("IE");
            n.transpEndereco = t.childText("xEnder");
            n.transpMun = t.childText("xMun");
            n.transpUF = t.childText("UF");
        }
        if (const xml::Node v = transp.child("veicTransp")) {
            n.placa = v.childText("placa");
            n.placaUF = v.childText("UF");
            n.RNTC = v.childText("RNTC");
        }
        // The transp group may be absent, so its vol children are read only when it exists.
        const std::vector<xml::Node> vols = transp ? transp.children("vol") : std::vector<xml::Node>{};
        if (!vols.empty()) {
            // Quantity and weights are summed over every vol, with 0 and 3 decimals. Species,
            // brand and numbering come from the first vol only.
            n.qVol = soma(vols, "qVol", 0);
            n.esp = vols.front().childText("esp");
            n.marca = vols.front().childText("marca");
            n.nVol = vols.front().childText("nVol");
            n.pesoB = soma(vols, "pesoB", 3);
            n.pesoL = soma(vols, "pesoL", 3);
        }

        if (const xml::Node cobr = inf.child("cobr")) {
            n.temFatura = true;
            n.nFat = cobr.childText("fat/nFat");
            n.vOrig = formatarNumero(cobr.childText("fat/vOrig"));
            n.vDescFat = formatarNumero(cobr.childText("fat/vDesc"));
            n.vLiq = formatarNumero(cobr.childText("fat/vLiq"));
            for (const auto& d : cobr.children("dup"))
                n.duplicatas.push_back(
                    {d.childText("nDup"), dataBr(d.childText("dVenc")), formatarNumero(d.childText("vDup"))});
        }

        if (const xml::Node pag = inf.child("pag")) {
            for (const auto& d : pag.children("detPag")) {
                const std::string xPag = d.childText("xPag");
                // For tPag "99" with a non-empty xPag, the free description is shown instead of
                // "Outros".
                n.pagamentos.push_back({d.childText("tPag") == "99" && !xPag.empty()
                                            ? xPag
                                            : formaPagamento(d.childText("tPag")),
                                        formatarNumero(d.childText("vPag"))});
            }
            n.vTroco = formatarNumero(pag.childText("vTroco"));
        }
        // infNFeSupl sits beside infNFe under NFe, so it is read from the NFe node, not from inf.
        const xml::Node nfe = raiz.name() == "NFe" ? raiz : raiz.child("NFe");
        n.qrCode = nfe.childText("infNFeSupl/qrCode");
        n.urlChave = nfe.childText("infNFeSupl/urlChave");

        n.infAdFisco = inf.childText("infAdic/infAdFisco");
        n.infCpl = inf.childText("infAdic/infCpl");

        // Only an nfeProc carries protNFe. For a bare NFe, temProtocolo stays false and the
        // protocol fields stay empty.
        if (const xml::Node prot = raiz.child("protNFe")) {
            n.temProtocolo = true;
            n.cStat = numero(prot.childText("infProt/cStat"));
            n.nProt = prot.childText("infProt/nProt");
            n.dhRecbto = dataHoraLocal(prot.childText("infProt/dhRecbto"), offset);
        }
        return n;
    } catch (const xml::XmlError& e) {
        throw ErroDanfe(std::string("XML da NF-e ilegível: ") + e.what());
    }
}

// xmlNota may be empty, and then the emitter and recipient come only from the event.
EventoDanfe lerEventoDanfe(std::string_view texto, std::string_view xmlNota) {
    EventoDanfe ev;
    try {
        const xml::Document doc = xml::Document::parse(texto);
        const std::string raiz = doc.root().name();
        // The accepted roots are the request, its envelope, the answer, the processed pair or a
        // lone infEvento. Everything else is rejected before any field is read.
        if (raiz != "procEventoNFe" && raiz != "evento" && raiz != "envEvento" && raiz != "retEvento" &&
            raiz != "infEvento")
            throw ErroDanfe("o XML não é um evento de NF-e (elemento raiz " + raiz + ")");
        xml::Node pedido, resposta;
        // The first infEvento with detEvento is taken as the request and the first with cStat as
        // the answer. Later matches of either kind are ignored.
        for (const auto& inf : doc.root().findAll("infEvento")) {
            if (inf.child("detEvento") && !pedido)
                pedido = inf;
            else if (inf.child("cStat") && !resposta)
                resposta = inf;
        }
        if (!pedido && !resposta) throw ErroDanfe("evento sem o grupo infEvento");
        // The key, environment and sequence come from the request when there is one, and otherwise
        // from the answer.
        const xml::Node base = pedido ? pedido : resposta;
        const std::string tpEvento = base.childText("tpEvento");
        if (tpEvento != "110110")
            throw ErroDanfe("o evento " + tpEvento + " não é uma carta de correção (110110)");
        ev.chave = base.childText("chNFe");
        ev.tpAmb = numero(base.childText("tpAmb"));
        ev.nSeqEvento = base.childText("nSeqEvento");
        int offset = -180;
        if (pedido) {
            ev.id = pedido.attribute("Id");
            ev.orgao = pedido.childText("cOrgao");
            ev.autorCnpjCpf = documento(pedido);
            const std::string dh = pedido.childText("dhEvento");
            offset = offsetDe(dh);
            ev.dhEvento = dataHoraLocal(dh, offset);
            ev.descEvento = pedido.childText("detEvento/descEvento");
            ev.xCondUso = pedido.childText("detEvento/xCondUso");
            // temCorrecao tells an absent xCorrecao from an empty one, so the page can show a
            // notice only when the element is missing.
            ev.temCorrecao = static_cast<bool>(pedido.child("detEvento").child("xCorrecao"));
            ev.xCorrecao = pedido.childText("detEvento/xCorrecao");
        }
        if (!xmlNota.empty()) {
            // A bad note XML throws ErroDanfe from lerNotaDanfe, which aborts the whole event
            // read.
            const NotaDanfe nota = lerNotaDanfe(xmlNota);
            ev.emitNome = nota.emitNome;
            ev.emitCnpjCpf = nota.emitCnpjCpf;
            ev.emitIE = nota.emitIE;
            ev.emitEndereco = nota.emitEndereco;
            ev.destNome = nota.destNome;
            // destCnpjCpf is still empty at this point, so the note's value is taken. The answer's
            // CNPJDest or CPFDest, read below, replaces it when present.
            if (ev.destCnpjCpf.empty()) ev.destCnpjCpf = nota.destCnpjCpf;
        }
        if (resposta) {
            if (!pedido) {
                // The answer alone: its time zone is that of the registration.
                offset = offsetDe(resposta.childText("dhRegEvento"));
                ev.descEvento = resposta.childText("xEvento");
            }
            ev.cStat = resposta.childText("cStat");
            ev.xMotivo = resposta.childText("xMotivo");
            ev.xEvento = resposta.childText("xEvento");
            ev.nProt = resposta.childText("nProt");
            // With a request, the registration time is shown in the request's offset; with the
            // answer alone, it is shown in its own offset.
            ev.dhRegEvento = dataHoraLocal(resposta.childText("dhRegEvento"), offset);
            const std::string dest =
                resposta.child("CNPJDest") ? resposta.childText("CNPJDest") : resposta.childText("CPFDest");
            if (!dest.empty()) ev.destCnpjCpf = formatarCnpjCpf(dest);
            // The answer's tpAmb is used only when the base group gave none or gave something
            // unreadable.
            if (ev.tpAmb == 0) ev.tpAmb = numero(resposta.childText("tpAmb"));
        }
        if (ev.id.empty()) {
            // The answer carries no Id of the request: it is made the same way from its parts.
            std::string seq = ev.nSeqEvento;
            // The sequence is padded to two digits, so "1" gives an Id of "ID110110", then the
            // key, then "01".
            if (seq.size() < 2) seq.insert(0, 2 - seq.size(), '0');
            ev.id = "ID110110" + ev.chave + seq;
        }
        // In a 44-digit key, positions 20-21 hold the model, 22-24 the series and 25-33 the
        // nine-digit number, which numeroNota then dots. Any other length leaves these fields
        // empty.
        if (ev.chave.size() == 44) {
            ev.mod = ev.chave.substr(20, 2);
            ev.serie = ev.chave.substr(22, 3);
            ev.nNF = numeroNota(ev.chave.substr(25, 9));
        }
        return ev;
    } catch (const xml::XmlError& e) {
        throw ErroDanfe(std::string("XML do evento ilegível: ") + e.what());
    }
}

} // namespace kestrova::nfe::danfe
