// The NF-e builder from the staged rows of one invoice: entry, identification with the referenced
// documents, and the parties. Items are in _gerar_itens.cpp, totals and the closing groups in
// _gerar_totais.cpp.
#include <charconv>
#include <ctime>
#include <set>
#include <stdexcept>

#include "data/TdtmNFE_grd.h"
#include "engine/GeradorNFeInterno.h"
#include "engine/TFrmNfe_Nfce_Motor40.h"
#include "engine/TextoMotor.h"
#include "infra/log/Log.h"
#include "nfe/GeradorXml.h"
#include "nfe/TotaisReforma.h"
#include "util/Cnpj.h"
#include "util/frmfunczvk.h"

namespace kestrova {

namespace motor {

// Reads a column from the row the cursor is on. A query with no row gives empty text for every
// column, so missing optional groups such as RETIRA or ENTREGA read as blanks instead of failing.
std::string Col(const data::Consulta& c, std::string_view coluna) {
    if (c.Fim()) return {};
    return c.Texto(coluna);
}

// The column is trimmed and the whole text must parse as an int. Empty text, trailing characters,
// a '+' sign or an out-of-range value throw with the column named. For example, " 55 " gives 55,
// while "55a" or "" throws.
int InteiroColuna(const data::Consulta& c, std::string_view coluna) {
    const std::string texto = Apara(Col(c, coluna));
    int v = 0;
    auto [fim, erro] = std::from_chars(texto.data(), texto.data() + texto.size(), v);
    if (texto.empty() || erro != std::errc() || fim != texto.data() + texto.size())
        throw std::invalid_argument("'" + texto + "' não é um número inteiro válido (" + std::string(coluna) +
                                    ")");
    return v;
}

// Parses with FltDec and keeps only integerPart, so a staged value with decimals still yields an
// integer code or count.
long long FltInteiro(const std::string& texto) {
    return TFrmNfe_Nfce_Motor40::FltDec(texto).integerPart();
}

// Amounts and rates go into the note rounded to four decimal places through Decimal::round(4).
nfe::Decimal Dec4(const std::string& texto) {
    return TFrmNfe_Nfce_Motor40::FltDec(texto).round(4);
}

// Copies the cursor so the caller's position is not moved. It walks the query once and groups its
// rows by N_ITEM, keeping the query's order inside each item.
PorItem::PorItem(const data::Consulta& c) {
    data::Consulta l = c;
    for (l.Primeiro(); !l.Fim(); l.Proximo())
        m_linhas[l.Inteiro("N_ITEM")].push_back(l.Linha());
}

// An item with no rows gets an opened empty query, so callers just see Fim() and need no separate
// case.
data::Consulta PorItem::doItem(long long nItem) const {
    data::Consulta r;
    const auto it = m_linhas.find(nItem);
    r.Abrir(it == m_linhas.end() ? std::vector<fb::Row>{} : it->second);
    return r;
}

// Lines are separated by " ;". A staged row holds at most 200 characters, so a longer line was stored
// in pieces of 200: a full row goes on in the next one without a separator, or the text would read
// " ;" in the middle of a word.
std::string JuntaTextos(const std::vector<std::string>& textos) {
    constexpr std::size_t kLarguraLinha = 200;
    // Counts UTF-8 characters, not bytes: continuation bytes (10xxxxxx) are skipped. This lets a
    // 200-character piece with accented letters still match the row width.
    const auto caracteres = [](const std::string& s) {
        std::size_t n = 0;
        for (char c : s)
            if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
        return n;
    };
    std::string r;
    for (std::size_t i = 0; i < textos.size(); ++i) {
        r += textos[i];
        // A separator follows the last text and every piece that is not exactly 200 characters.
        // For example, ["abc", a 200-character piece, "def"] gives "abc ;" + piece + "def ;".
        if (i + 1 == textos.size() || caracteres(textos[i]) != kLarguraLinha) r += " ;";
    }
    // Dropping the final ';' leaves a trailing space that Apara trims. An empty list gives empty
    // text.
    if (!r.empty()) r.pop_back();
    return Apara(r);
}

// Builds the given local date and time with tm_isdst = -1, so mktime decides whether daylight
// saving applies on that date. localtime_r then supplies tm_gmtoff, in seconds east of UTC, which
// is returned in minutes: for example, -10800 becomes -180.
int OffsetLocal(const nfe::Data& d, int hora, int minuto, int segundo) {
    std::tm tm{};
    tm.tm_year = d.ano() - 1900;
    tm.tm_mon = d.mes() - 1;
    tm.tm_mday = d.dia();
    tm.tm_hour = hora;
    tm.tm_min = minuto;
    tm.tm_sec = segundo;
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    std::tm local{};
    ::localtime_r(&t, &local);
    return static_cast<int>(local.tm_gmtoff / 60);
}

// Only TIPO "J" selects CNPJ. Any other value, empty included, takes CPF.
std::string CpfOuCnpj(const data::Consulta& c) {
    return Col(c, "TIPO") == "J" ? Col(c, "CNPJ") : Col(c, "CPF");
}

} // namespace motor

namespace {

using motor::Col;
using motor::Dec4;
using motor::FltInteiro;
using motor::InteiroColuna;

using motor::OffsetLocal;
using motor::CpfOuCnpj;

// Unlike substr, a start past the end gives empty text instead of throwing. A count beyond the end
// is clipped. For example, parte of a 10-character text from 11 gives "".
std::string parte(const std::string& t, std::size_t inicio, std::size_t n) {
    return inicio < t.size() ? t.substr(inicio, n) : std::string();
}

// hh:mm:ss; anything else (the empty text included) fails the build.
nfe::DataHora comHora(const nfe::Data& data, const std::string& hora, const char* campo) {
    // Reads the two decimal digits at p. A missing or non-digit character throws with the field
    // name and the text.
    auto dois = [&](std::size_t p) {
        if (hora.size() < p + 2 || hora[p] < '0' || hora[p] > '9' || hora[p + 1] < '0' || hora[p + 1] > '9')
            throw std::invalid_argument(std::string(campo) + ": '" + hora +
                                        "' não é uma hora hh:mm:ss válida");
        return (hora[p] - '0') * 10 + (hora[p + 1] - '0');
    };
    // The shape is checked first: exactly eight characters with ':' at positions 2 and 5. For
    // example, "14:05:09" gives 14, 5 and 9.
    if (hora.size() != 8 || hora[2] != ':' || hora[5] != ':')
        throw std::invalid_argument(std::string(campo) + ": '" + hora + "' não é uma hora hh:mm:ss válida");
    const int h = dois(0), m = dois(3), s = dois(6);
    // No range check is made on h, m and s here. An invalid_argument from DataHora or OffsetLocal
    // is rethrown with the field name and the original text.
    try {
        return nfe::DataHora(data, h, m, s, OffsetLocal(data, h, m, s));
    } catch (const std::invalid_argument&) {
        throw std::invalid_argument(std::string(campo) + ": '" + hora + "' não é uma hora hh:mm:ss válida");
    }
}


void endereco(nfe::TEndereco& e, const data::Consulta& c) {
    e.xLgr = Col(c, "XLGR");
    // The emitter's address starts as "SEM NUMERO": an empty staged number must not blank it.
    if (!Col(c, "NRO").empty() || e.nro.empty()) e.nro = Col(c, "NRO");
    e.xCpl = Col(c, "XCPL");
    e.xBairro = Col(c, "XBAIRRO");
    e.cMun = TFrmNfe_Nfce_Motor40::DigitosParaInteiro(Col(c, "CMUN"));
    e.CEP = TFrmNfe_Nfce_Motor40::DigitosParaInteiro(Col(c, "CEP"));
    e.cPais = TFrmNfe_Nfce_Motor40::DigitosParaInteiro(Col(c, "CPAIS"));
    e.xMun = Col(c, "XMUN");
    e.UF = Col(c, "UF");
    e.xPais = Col(c, "XPAIS");
    // The phone keeps only its digits.
    e.fone = SomenteDigitos(Col(c, "FONE"));
}

// Fills a pickup or delivery location. Unlike endereco, the number is copied as staged, with no
// default kept.
void local(nfe::TLocal& l, const data::Consulta& c) {
    l.CNPJCPF = CpfOuCnpj(c);
    l.xLgr = Col(c, "XLGR");
    l.nro = Col(c, "NRO");
    l.xCpl = Col(c, "XCPL");
    l.xBairro = Col(c, "XBAIRRO");
    l.cMun = TFrmNfe_Nfce_Motor40::DigitosParaInteiro(Col(c, "CMUN"));
    l.xMun = Col(c, "XMUN");
    l.UF = Col(c, "UF");
}

// Distinct CT_LIN of the rows of one kind, ascending.
std::set<long long> grupos(const data::Consulta& refs, const std::string& referencia) {
    std::set<long long> r;
    // The query is copied so the cursor of refs is not moved.
    data::Consulta c = refs;
    for (c.Primeiro(); !c.Fim(); c.Proximo())
        if (c.Texto("REFERENCIA") == referencia) r.insert(c.Inteiro("CT_LIN"));
    return r;
}

// The rows of one kind sharing one CT_LIN make up a single referenced document, read field by
// field through LoadReferencias.
data::Consulta grupo(const data::Consulta& refs, const std::string& referencia, long long ctLin) {
    return motor::Filtra(refs, [&](const data::Consulta& c) {
        return c.Texto("REFERENCIA") == referencia && c.Inteiro("CT_LIN") == ctLin;
    });
}

} // namespace

// No exception leaves this method: resultado is "OK" or "Erro:" plus the message. std::exception
// is logged as a warning and anything else as an error. "OK" also results when no note matches or
// MOD is not 55; in that case no note is built and m_xmlGerado stays empty.
void TFrmNfe_Nfce_Motor40::GerarNFe_ZVK(const std::string& cnpj, const std::string& modelo, int numero,
                                        int serie, bool /*contingencia*/, std::string& resultado) {
    try {
        gerarNFe(cnpj, modelo, numero, serie);
        resultado = "OK";
    } catch (const std::exception& e) {
        resultado = std::string("Erro:") + e.what();
        m_log.warning(kOrigem, "NF-e " + std::to_string(numero) + " série " + std::to_string(serie) +
                                   " não gerada: " + e.what());
    } catch (...) {
        resultado = "Erro:falha desconhecida ao gerar a NF-e";
        m_log.error(kOrigem, resultado);
    }
}

void TFrmNfe_Nfce_Motor40::gerarNFe(const std::string& cnpj, const std::string& modelo, int numero,
                                    int serie) {
    motor::ContextoNFe ctx;
    // Clearing first means a failed or skipped build never leaves the XML of a previous call
    // behind.
    m_xmlGerado.clear();
    ctx.nota = seleciona("NOTAS", data::Condicao("CNPJ = ? and NNOTA = ? and NSERIE = ? and MOD = ?",
                                                 {cnpj, numero, serie, modelo}));
    // With no note, idNota is 0 and the child tables are still queried with that id.
    ctx.idNota = ctx.nota.Fim() ? 0 : ctx.nota.Inteiro("ID_NOTA");
    const auto id = [&] { return data::Condicao::Igual("ID_NOTA", ctx.idNota); };
    ctx.totais = seleciona("NOTAS_TOTAIS", id().E("ROTULO_CAB", "ICMSTOT"));
    ctx.transp = seleciona("NOTAS_TRANSP", id());
    ctx.itens = seleciona("NOTAS_ITEM", id(), "N_ITEM");
    ctx.fat = seleciona("NOTAS_FAT", id(), "N_PAR");
    ctx.pag = seleciona("NOTAS_PAG", id());
    // The note list is cleared before the early return, so a skipped note leaves it empty.
    m_notasFiscais.clear();
    if (ctx.nota.Fim() || Col(ctx.nota, "MOD") != "55") return;

    m_config.Modelo = ModeloDF::moNFe;
    m_config.Versao = VersaoDF::ve400;

    // Adding a note gives it what the component's settings hold.
    m_notasFiscais.emplace_back();
    nfe::TNFe& nota = m_notasFiscais.back();
    nota.Ide.mod = 55;
    nota.Ide.tpNF = 1;
    nota.Ide.tpAmb = m_config.tpAmb();
    // Offline contingency gives tpEmis 9; every other form gives 1.
    nota.Ide.tpEmis = m_config.Forma == FormaEmissao::teOffLine ? 9 : 1;
    nota.Ide.tpImp = m_config.tpImp();

    if (m_config.rtEnviarCSRT) {
        // The CSRT id is the integer part of the configured text.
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
    nota.versao = "4.00";

    // The order matters. gerarIde stores finNFe and indFinal in ctx, and gerarEmitente, through
    // gerarParticipantes, stores crt. gerarItens reads all three to choose the fuel and ICMS
    // groups.
    gerarIde(nota, ctx);
    gerarParticipantes(nota, ctx);
    gerarItens(nota, ctx);
    gerarTotais(nota, ctx);
    nfe::CompletaReformaOuRecusa(nota);

    nfe::OpcoesXml opcoes;
    opcoes.retirarAcentos = m_config.RetirarAcentos;
    // Accent removal is left to the XML generator as an option; the note itself keeps the staged
    // text.
    m_xmlGerado = nfe::GeradorXml(opcoes).gerar(nota);
}

void TFrmNfe_Nfce_Motor40::gerarIde(nfe::TNFe& nota, motor::ContextoNFe& ctx) {
    const data::Consulta& n = ctx.nota;
    nfe::TIde& ide = nota.Ide;
    // InteiroColuna throws on empty or non-integer text, so these identification columns must be
    // filled.
    ide.cUF = InteiroColuna(n, "CUF");
    ide.cNF = InteiroColuna(n, "CNF");
    ide.natOp = Col(n, "NATOP");
    ide.mod = InteiroColuna(n, "MOD");
    ide.serie = InteiroColuna(n, "NSERIE");
    ide.nNF = InteiroColuna(n, "NNOTA");

    const std::string dhEmi = Col(n, "DHEMI");
    // With no DHEMI, the date comes from DEMI and the time from the current clock, with the offset
    // of that date.
    if (dhEmi.empty()) {
        const nfe::Data data = converteData(Col(n, "DEMI"));
        const DataHora agora = DataHora::de(Agora());
        ide.dhEmi = nfe::DataHora(data, agora.hora, agora.minuto, agora.segundo,
                                  OffsetLocal(data, agora.hora, agora.minuto, agora.segundo));
    } else {
        // DHEMI is read as the date in its first ten characters and the time in the eight
        // characters after position 10. A time that is not hh:mm:ss fails the build.
        ide.dhEmi = comHora(converteData(parte(dhEmi, 0, 10)), parte(dhEmi, 11, 8), "dhEmi");
    }
    const std::string dhSaiEnt = Col(n, "DHSAIENT");
    const std::string dSaiEnt = Col(n, "DSAIENT");
    // When DHSAIENT is present only its date part is used; the time always comes from HSAIENT.
    // With neither DHSAIENT nor DSAIENT, dhSaiEnt is not set.
    if (!dhSaiEnt.empty())
        ide.dhSaiEnt = comHora(converteData(parte(dhSaiEnt, 0, 10)), Col(n, "HSAIENT"), "dhSaiEnt");
    else if (!dSaiEnt.empty())
        ide.dhSaiEnt = comHora(converteData(dSaiEnt), Col(n, "HSAIENT"), "dhSaiEnt");

    ide.tpNF = InteiroColuna(n, "TPNF");
    ide.idDest = 1;
    // Destination comes from the first digit of the CFOP on the current item row: 2 or 6 gives 2,
    // 3 or 7 gives 3, and anything else gives 1. For example, "6102" gives 2.
    if (!ctx.itens.Fim()) {
        const std::string cfop = Col(ctx.itens, "CFOP");
        const char d = cfop.empty() ? ' ' : cfop[0];
        if (d == '2' || d == '6')
            ide.idDest = 2;
        else if (d == '3' || d == '7')
            ide.idDest = 3;
    }
    ide.cMunFG = InteiroColuna(n, "CMUNFG");
    ide.tpEmis = 1;
    ide.tpAmb = m_config.tpAmb();
    ctx.finNFe = Col(n, "FINNFE");
    ide.finNFe = motor::Finalidade(ctx.finNFe);
    motor::ReformaDaIde(ide, n);
    // Only "1" counts as a final consumer. The value is kept in ctx because item ICMS chooses the
    // effective group over the retained one by it.
    ide.indFinal = Col(n, "INDFINAL") == "1" ? 1 : 0;
    ctx.indFinal = ide.indFinal;
    const std::string indPres = Col(n, "INDPRES");
    // A single digit from 0 to 5 is taken as is; anything else, empty included, gives 9.
    ide.indPres = (indPres.size() == 1 && indPres[0] >= '0' && indPres[0] <= '5') ? indPres[0] - '0' : 9;
    ide.indIntermed.reset();
    const std::string indIntermed = Col(n, "INDINTERMED");
    // indIntermed is written only for presence 2, 3 or 9 on an outgoing note (TPNF "1") with
    // finality "1", and only for "0" or "1". Otherwise it stays reset.
    if ((indPres == "2" || indPres == "3" || indPres == "9") && Col(n, "TPNF") == "1" && ctx.finNFe == "1") {
        if (indIntermed == "1")
            ide.indIntermed = 1;
        else if (indIntermed == "0")
            ide.indIntermed = 0;
    }
    ide.procEmi = 0;
    ide.verProc = "4.0.0.0";
    const std::string indPag = Col(n, "INDPAG");
    // "0" and "1" map to themselves; any other text gives 2.
    ide.indPag = indPag == "0" ? 0 : indPag == "1" ? 1 : 2;

    // Referenced documents.
    const data::Consulta refs =
        seleciona("NOTAS_ITEM_REF", data::Condicao::Igual("ID_NOTA", ctx.idNota).E("N_ITEM", 0));
    // Note-level references are the rows with N_ITEM 0. If none of the five known kinds is
    // present, the method ends here.
    bool temReferencia = false;
    {
        data::Consulta c = refs;
        for (c.Primeiro(); !c.Fim(); c.Proximo()) {
            const std::string r = c.Texto("REFERENCIA");
            if (r == "refnfe" || r == "refcte" || r == "[refnf]" || r == "[refnfp]" || r == "[refecf]")
                temReferencia = true;
        }
    }
    if (!temReferencia) return;
    // All refNFe rows come first, then refCTe, then the NFP, NF and ECF groups, each group in
    // ascending CT_LIN. A key row must carry the kind in both ROTULO and REFERENCIA, and its TEXTO
    // is the access key.
    for (const char* tipo : {"refnfe", "refcte"}) {
        data::Consulta c = refs;
        for (c.Primeiro(); !c.Fim(); c.Proximo()) {
            if (c.Texto("ROTULO") != tipo || c.Texto("REFERENCIA") != tipo) continue;
            nfe::TNFref r;
            (std::string(tipo) == "refnfe" ? r.refNFe : r.refCTe) = c.Texto("TEXTO");
            ide.NFref.push_back(r);
        }
    }
    for (long long ct : grupos(refs, "[refnfp]")) {
        const data::Consulta g = grupo(refs, "[refnfp]", ct);
        nfe::TNFref r;
        r.refNFP.cUF = static_cast<int>(FltInteiro(LoadReferencias(g, "cuf")));
        r.refNFP.AAMM = LoadReferencias(g, "aamm");
        r.refNFP.CNPJCPF = LoadReferencias(g, "cpf");
        // The producer's CPF is preferred; the CNPJ is read only when CPF is empty.
        if (r.refNFP.CNPJCPF.empty()) r.refNFP.CNPJCPF = LoadReferencias(g, "cnpj");
        r.refNFP.IE = LoadReferencias(g, "ie");
        r.refNFP.mod = LoadReferencias(g, "mod");
        r.refNFP.serie = static_cast<int>(FltInteiro(LoadReferencias(g, "serie")));
        r.refNFP.nNF = static_cast<int>(FltInteiro(LoadReferencias(g, "nnf")));
        ide.NFref.push_back(r);
    }
    for (long long ct : grupos(refs, "[refnf]")) {
        const data::Consulta g = grupo(refs, "[refnf]", ct);
        nfe::TNFref r;
        r.refNF.cUF = static_cast<int>(FltInteiro(LoadReferencias(g, "cuf")));
        r.refNF.AAMM = LoadReferencias(g, "aamm");
        r.refNF.CNPJ = LoadReferencias(g, "cnpj");
        r.refNF.mod = static_cast<int>(FltInteiro(LoadReferencias(g, "mod")));
        r.refNF.serie = static_cast<int>(FltInteiro(LoadReferencias(g, "serie")));
        r.refNF.nNF = static_cast<int>(FltInteiro(LoadReferencias(g, "nnf")));
        ide.NFref.push_back(r);
    }
    for (long long ct : grupos(refs, "[refecf]")) {
        const data::Consulta g = grupo(refs, "[refecf]", ct);
        nfe::TNFref r;
        const std::string mod = Maiusculas(LoadReferencias(g, "mod"));
        // After uppercasing, only 2B, 2C or 2D is kept as the ECF model; anything else becomes
        // empty.
        r.refECF.mod = (mod == "2B" || mod == "2C" || mod == "2D") ? mod : "";
        r.refECF.nECF = LoadReferencias(g, "necf");
        r.refECF.nCOO = LoadReferencias(g, "ncoo");
        ide.NFref.push_back(r);
    }
}

void TFrmNfe_Nfce_Motor40::gerarEmitente(nfe::TNFe& nota, motor::ContextoNFe& ctx) {
    const data::Consulta emit =
        seleciona("NOTAS_CAB", data::Condicao::Igual("ID_NOTA", ctx.idNota).E("ROTULO_CAB", "EMIT"));
    nfe::TEmit& e = nota.Emit;
    e.CNPJCPF = CpfOuCnpj(emit);
    e.xNome = Col(emit, "XNOME");
    e.xFant = Col(emit, "XFANT");
    // The layout takes the emitter's IE as digits (or "ISENTO"): punctuation is dropped.
    e.IE = Maiusculas(motor::Apara(Col(emit, "IE"))) == "ISENTO" ? "ISENTO" : SomenteDigitos(Col(emit, "IE"));
    // Optional registrations are assigned only when staged, so an empty column leaves the field as
    // it was.
    if (!Col(emit, "IEST").empty()) e.IEST = Col(emit, "IEST");
    if (!Col(emit, "IM").empty()) e.IM = Col(emit, "IM");
    if (!Col(emit, "CNAE").empty()) e.CNAE = Col(emit, "CNAE");
    // CRT is required. ctx keeps the raw value, while the note gets 3 for 3 and 1 for any other
    // value (2 also becomes 1). Items use the normal regime only when ctx.crt is 3.
    ctx.crt = InteiroColuna(emit, "CRT");
    e.CRT = ctx.crt == 3 ? 3 : 1;
    endereco(e.EnderEmit, emit);
}

void TFrmNfe_Nfce_Motor40::gerarParticipantes(nfe::TNFe& nota, motor::ContextoNFe& ctx) {
    const auto cab = [&](const char* rotulo) {
        return seleciona("NOTAS_CAB", data::Condicao::Igual("ID_NOTA", ctx.idNota).E("ROTULO_CAB", rotulo));
    };
    gerarEmitente(nota, ctx);
    const data::Consulta dest = cab("DEST");
    nfe::TDest& d = nota.Dest;
    d.CNPJCPF = CpfOuCnpj(dest);
    d.idEstrangeiro = Col(dest, "IDESTRANGEIRO");
    d.xNome = Col(dest, "XNOME");
    // Only 1, 2 and 9 set indIEDest. The raw text stays in ctx, where "9" clears the biodiesel
    // percentage of fuel items.
    ctx.indIEDest = Col(dest, "INDIEDEST");
    if (ctx.indIEDest == "1")
        d.indIEDest = 1;
    else if (ctx.indIEDest == "2")
        d.indIEDest = 2;
    else if (ctx.indIEDest == "9")
        d.indIEDest = 9;
    const std::string ie = SomenteDigitos(Col(dest, "IE"));
    // The recipient's IE is written only when digits remain after punctuation is stripped.
    if (!ie.empty()) d.IE = ie;
    d.ISUF.clear();
    d.IM = Col(dest, "IM");
    endereco(d.EnderDest, dest);

    const data::Consulta retira = cab("RETIRA");
    // Pickup and delivery locations are filled only when their header rows exist.
    if (!retira.Fim()) local(nota.Retirada, retira);
    const data::Consulta entrega = cab("ENTREGA");
    if (!entrega.Fim()) local(nota.Entrega, entrega);
}

} // namespace kestrova
