/*
 * Plays the authorizer's side of each NF-e web service on the requests Servidor passes in. atender
 * unwraps and checks the SOAP envelope and builds a Contexto of environment, UF, lot and time. It
 * then answers a cStat forced by a misbehaviour rule, or sends the message to status, autorizacao,
 * recibo, consulta, eventos or inutilizacao, and wraps the result in nfeResultMsg. Handlers check
 * the schema of the active layout, then signatures and holders, then the stored state guarded by
 * m_mutex and written by m_estado.gravar; CSCs stay in memory under m_mutexCsc.
 */
#include "Simulador.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <mutex>

#include "Codigos.h"
#include "RegrasNota.h"
#include "infra/crypto/Pkcs12Bundle.h"
#include "infra/xml/XmlError.h"
#include "infra/xml/XmlSigner.h"
#include "nfe/ChaveAcesso.h"
#include "nfe/DataHora.h"
#include "nfe/ws/Soap.h"
#include "nfe/ws/TabelaWebServices.h"
#include "nfe/ws/XmlSefaz.h"

namespace kestrova::sefazsim {

using nfe::ws::escaparXml;
using nfe::ws::semDeclaracaoXml;
using nfe::ws::xmlDe;

namespace {

constexpr const char* kNs = "http://www.portalfiscal.inf.br/nfe";
constexpr const char* kVerAplic = "SefazSim_1.0";

// One element with its text escaped; every value in the answers goes through it.
std::string el(const char* nome, const std::string& valor) {
    return std::string("<") + nome + ">" + escaparXml(valor) + "</" + nome + ">";
}

/// xMotivo holds at most 255 characters: the standard text, then the detail that fits.
std::string motivo(int cStat, const std::string& detalhe = {}, const std::string& substituto = {}) {
    // The rule's own text replaces the standard one when given, and detail is added in brackets.
    std::string m = substituto.empty() ? motivoPadrao(cStat) : substituto;
    if (!detalhe.empty()) m += " [" + detalhe + "]";
    // Cut on a character boundary of the UTF-8 text.
    std::size_t caracteres = 0, corte = m.size();
    // Counts characters, not bytes, by skipping UTF-8 continuation bytes (10xxxxxx). The cut falls
    // at the byte that starts the 256th character, so 300 two-byte characters keep 510 bytes;
    // spaces left at the end are then trimmed.
    for (std::size_t i = 0; i < m.size(); ++i) {
        if ((static_cast<unsigned char>(m[i]) & 0xC0) == 0x80) continue;
        if (++caracteres > 255) {
            corte = i;
            break;
        }
    }
    m.resize(corte);
    while (!m.empty() && m.back() == ' ')
        m.pop_back();
    return m;
}

// Only plain runs of 1 to 9 digits are converted, so stoi cannot overflow (999999999 fits in int);
// empty, signed, spaced or longer text gives padrao.
int numero(const std::string& s, int padrao = -1) {
    if (s.empty() || s.size() > 9 ||
        !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return padrao;
    return std::stoi(s);
}

std::string base8(const std::string& cnpj) {
    return cnpj.size() >= 8 ? cnpj.substr(0, 8) : cnpj;
}

/// CNPJ root (8 positions) of a CNPJ, or the whole CPF: what two certificates of one holder share.
bool mesmoTitular(const std::string& a, const std::string& b) {
    // Empty never matches, not even another empty document. Two 14-character documents compare
    // their first eight characters; anything else, such as a CPF, must be equal in full.
    if (a.empty() || b.empty()) return false;
    if (a.size() == 14 && b.size() == 14) return base8(a) == base8(b);
    return a == b;
}

// The group's CNPJ when it has one, otherwise its CPF, otherwise empty.
std::string documentoDe(const xml::Node& grupo) {
    std::string d = grupo.childText("CNPJ");
    return d.empty() ? grupo.childText("CPF") : d;
}

} // namespace

namespace {
std::mutex g_mutexRelogio;
std::string g_relogioFixo; // guarded by g_mutexRelogio; empty: the machine's clock
} // namespace

void fixarRelogioSefaz(const std::string& dataHora) {
    // The text is parsed before the lock, so a bad text throws and leaves the previous clock in
    // place; an empty text frees the clock.
    if (!dataHora.empty()) nfe::DataHora::parse(dataHora); // throws on a text the layout would not carry
    std::lock_guard trava(g_mutexRelogio);
    g_relogioFixo = dataHora;
}

std::string relogioSefazFixo() {
    std::lock_guard trava(g_mutexRelogio);
    return g_relogioFixo;
}

// A fixed text is returned as given. Otherwise three hours are taken off the epoch time and the
// result is printed as UTC with a fixed -03:00 suffix, which gives the time at that offset without
// reading the system's zone.
std::string agoraSefaz() {
    if (std::string fixo = relogioSefazFixo(); !fixo.empty()) return fixo;
    const std::time_t agora = std::time(nullptr) - 3 * 3600;
    std::tm t{};
    gmtime_r(&agora, &t);
    char b[40];
    std::strftime(b, sizeof b, "%Y-%m-%dT%H:%M:%S-03:00", &t);
    return b;
}

// Always status 500, the status a SOAP 1.2 fault is carried with; codigo becomes soap:<codigo>,
// for example Sender or Receiver.
Resposta falhaSoap(const std::string& codigo, const std::string& texto) {
    Resposta r;
    r.status = 500;
    r.corpo = "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope xmlns:soap=\"";
    r.corpo += nfe::ws::kNamespaceSoap12;
    r.corpo += "\"><soap:Body><soap:Fault><soap:Code><soap:Value>soap:" + codigo +
               "</soap:Value></soap:Code><soap:Reason><soap:Text xml:lang=\"pt-BR\">" + escaparXml(texto) +
               "</soap:Text></soap:Reason></soap:Fault></soap:Body></soap:Envelope>";
    return r;
}

// Values of one request echoed in its answer: each starts at its default and atender overwrites it
// from the message when present. dh is read once, so every element of one answer carries the same
// time.
struct Simulador::Contexto {
    int tpAmb = 2;
    int cUF = 43;
    std::string cOrgao = "91";
    std::string idLote = "0";
    std::string dh = agoraSefaz();
};

// m_schemasReforma is only created when a folder is given; usarLeiaute then refuses PL_010 without
// it or without a CST table, so the constructor throws for such options.
Simulador::Simulador(Opcoes opcoes)
    : m_opcoes(std::move(opcoes)), m_schemas(m_opcoes.schemas), m_estado(m_opcoes.arquivoEstado) {
    if (!m_opcoes.schemasReforma.empty())
        m_schemasReforma = std::make_unique<xml::SchemaSet>(m_opcoes.schemasReforma);
    usarLeiaute(m_opcoes.leiaute);
}

// Only PL_009 and PL_010 are known; a refusal throws before m_reforma changes, so the active
// layout stays as it was.
void Simulador::usarLeiaute(const std::string& leiaute) {
    if (leiaute == "PL_009") {
        m_reforma = false;
    } else if (leiaute == "PL_010") {
        if (!m_schemasReforma)
            throw std::invalid_argument("leiaute PL_010 sem a pasta de schemas do pacote PL_010e "
                                        "(use --schemas-reforma)");
        if (!m_opcoes.tabelaCst)
            throw std::invalid_argument("leiaute PL_010 sem a tabela de CST do IBS/CBS (use --tabela-cst)");
        m_reforma = true;
    } else {
        throw std::invalid_argument("leiaute desconhecido: " + leiaute + " (PL_009 ou PL_010)");
    }
}

// Reads CNPJ=ID:TOKEN, looking for ':' only after '='. Characters that are not letters or digits
// are dropped from the document, so "12.345.678/0001-90" keeps 14, and 11 also passes. The ID must
// be 1 to 6 digits and loses leading zeros: 000001 becomes 1 and 000 becomes 0. The token is
// everything after that ':'.
Csc lerCsc(const std::string& texto) {
    std::string t = texto;
    while (!t.empty() && (t.back() == '\n' || t.back() == '\r' || t.back() == ' '))
        t.pop_back();
    const auto igual = t.find('='), dois = t.find(':', igual == std::string::npos ? 0 : igual);
    if (igual == std::string::npos || dois == std::string::npos)
        throw std::invalid_argument("CSC deve ter a forma CNPJ=ID:TOKEN");
    Csc c;
    for (char ch : t.substr(0, igual))
        if (std::isalnum(static_cast<unsigned char>(ch))) c.cnpj += ch;
    const std::string id = t.substr(igual + 1, dois - igual - 1);
    c.token = t.substr(dois + 1);
    if ((c.cnpj.size() != 14 && c.cnpj.size() != 11) || id.empty() || id.size() > 6 ||
        !std::all_of(id.begin(), id.end(), [](char ch) { return ch >= '0' && ch <= '9'; }) || c.token.empty())
        throw std::invalid_argument("CSC deve ter a forma CNPJ=ID:TOKEN (CNPJ ou CPF, ID de até 6 dígitos)");
    const auto p = id.find_first_not_of('0');
    c.id = p == std::string::npos ? "0" : id.substr(p);
    return c;
}

// A second CSC with the same document and ID replaces the token.
void Simulador::registrarCsc(const Csc& csc) {
    std::lock_guard trava(m_mutexCsc);
    m_cscs[{csc.cnpj, csc.id}] = csc.token;
}

void Simulador::limparCscs() {
    std::lock_guard trava(m_mutexCsc);
    m_cscs.clear();
}

// Lists the document and ID of each CSC, one per line; tokens are never shown.
std::string Simulador::resumoCscs() {
    std::lock_guard trava(m_mutexCsc);
    std::string s;
    for (const auto& [chave, token] : m_cscs)
        s += chave.first + " " + chave.second + "\n";
    return s;
}

std::string Simulador::resumoEstado() {
    std::lock_guard trava(m_mutex);
    return m_estado.resumo();
}

// Moves the authorization time back by horas hours, computed in long long: 30 hours is 108000
// seconds. Negative hours move it forward. The change is written at once, and later cancellation
// checks see the older age.
bool Simulador::envelhecer(const std::string& chave, int horas) {
    std::lock_guard trava(m_mutex);
    NotaRegistrada* n = m_estado.nota(chave);
    if (!n) return false;
    n->autorizadaEm -= static_cast<long long>(horas) * 3600;
    m_estado.gravar();
    return true;
}

// Clears and writes the state under the same lock that guards notes, lots and voided ranges.
void Simulador::limparEstado() {
    std::lock_guard trava(m_mutex);
    m_estado.limpar();
    m_estado.gravar();
}

std::string Simulador::erroDeSchema(const std::string& arquivo, const xml::Document& msg) {
    // The reform package has no event schemas: events keep the package that has them.
    std::error_code ec;
    // With the reform layout active, the reform package is used only when it has a file of that
    // name, otherwise the standard package; ec keeps exists from throwing.
    xml::SchemaSet& pacote =
        m_reforma && std::filesystem::exists(m_schemasReforma->folder() / arquivo, ec) ? *m_schemasReforma
                                                                                         : m_schemas;
    // Empty when the message is valid; otherwise the formatted errors become the detail of a
    // rejection.
    const auto erros = pacote.get(arquivo).validate(msg);
    return erros.empty() ? std::string() : xml::formatSchemaErrors(erros);
}

Resposta Simulador::atender(const Pedido& pedido, const std::optional<Regra>& regra) {
    std::optional<xml::Document> envelope;
    try {
        // Unparsable XML is answered with a Sender fault, not a rejection, as no service answer
        // can be built yet.
        envelope.emplace(xml::Document::parse(pedido.corpo));
    } catch (const xml::XmlError& e) {
        return falhaSoap("Sender", std::string("XML mal formado: ") + e.what());
    }
    const xml::Node raiz = envelope->root();
    if (raiz.name() != "Envelope" || raiz.namespaceUri() != nfe::ws::kNamespaceSoap12)
        return falhaSoap("VersionMismatch", "envelope SOAP 1.2 esperado");
    const xml::Node dados = raiz.child("Body").child("nfeDadosMsg");
    // The payload's namespace must be the WSDL chosen for this call; a message sent to another
    // service's address gets a fault.
    const std::string nsEsperado = std::string(nfe::ws::kNamespaceWsdl) + pedido.wsdl;
    if (!dados) return falhaSoap("Sender", "Body sem nfeDadosMsg");
    if (dados.namespaceUri() != nsEsperado)
        return falhaSoap("Sender", "nfeDadosMsg no namespace " + dados.namespaceUri() +
                                       "; este endereço atende " + nsEsperado);
    const auto filhos = dados.children();
    if (filhos.size() != 1) return falhaSoap("Sender", "nfeDadosMsg deve conter exatamente uma mensagem");
    // The message is copied into a document of its own, so schema validation and signature checks
    // see it as the root.
    const xml::Document msg = xml::Document::copyOf(filhos.front());

    Contexto c;
    const xml::Node m = msg.root();
    // tpAmb is 1 only for an exact "1", else 2. cUF comes from cUF when it is in 11..53, else from
    // the first two characters of a 44-character chNFe, else keeps its default. cOrgao needs two
    // characters and idLote 1 to 15.
    c.tpAmb = numero(m.find("tpAmb").text(), 2) == 1 ? 1 : 2;
    if (int uf = numero(m.find("cUF").text()); uf >= 11 && uf <= 53)
        c.cUF = uf;
    else if (std::string ch = m.find("chNFe").text(); ch.size() == 44)
        c.cUF = numero(ch.substr(0, 2), c.cUF);
    if (std::string org = m.find("cOrgao").text(); org.size() == 2) c.cOrgao = org;
    if (std::string lote = m.childText("idLote"); !lote.empty() && lote.size() <= 15) c.idLote = lote;

    std::string ret;
    // A CStat rule answers in the service's own return shape with the forced code, before any
    // validation or change of state.
    if (regra && regra->acao == Acao::CStat) {
        ret = rejeicaoDaMensagem(pedido.servico, c, regra->cStat, motivo(regra->cStat, {}, regra->xMotivo));
    } else if (pedido.servico == nfe::ws::servico::StatusServico) {
        ret = status(msg, c);
    } else if (pedido.servico == nfe::ws::servico::Autorizacao) {
        ret = autorizacao(msg, c, pedido, regra);
    } else if (pedido.servico == nfe::ws::servico::RetAutorizacao) {
        ret = recibo(msg, c);
    } else if (pedido.servico == nfe::ws::servico::ConsultaProtocolo) {
        ret = consulta(msg, c);
    } else if (pedido.servico == nfe::ws::servico::RecepcaoEvento) {
        ret = eventos(msg, c, pedido);
    } else if (pedido.servico == nfe::ws::servico::Inutilizacao) {
        ret = inutilizacao(msg, c, pedido);
    } else {
        return falhaSoap("Receiver", "serviço " + pedido.servico + " não é simulado");
    }
    Resposta r;
    r.corpo = "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope xmlns:soap=\"";
    r.corpo += nfe::ws::kNamespaceSoap12;
    r.corpo += "\"><soap:Body><nfeResultMsg xmlns=\"" + nsEsperado + "\">" + ret +
               "</nfeResultMsg></soap:Body></soap:Envelope>";
    return r;
}

std::string Simulador::rejeicaoDaMensagem(const std::string& servico, Contexto& c, int cStat,
                                          const std::string& xMotivo) {
    namespace s = nfe::ws::servico;
    // Minimal answers built from the context alone, used for rejections of the whole message.
    // RetAutorizacao carries an all-zero nRec and ConsultaProtocolo an all-zero chNFe; any service
    // not named here gets the voiding shape.
    const std::string amb = el("tpAmb", std::to_string(c.tpAmb)) + el("verAplic", kVerAplic);
    const std::string st = el("cStat", std::to_string(cStat)) + el("xMotivo", xMotivo);
    const std::string uf = el("cUF", std::to_string(c.cUF));
    const std::string ns = std::string(" xmlns=\"") + kNs + "\"";
    if (servico == s::StatusServico)
        return "<retConsStatServ" + ns + " versao=\"4.00\">" + amb + st + uf + el("dhRecbto", c.dh) +
               "</retConsStatServ>";
    if (servico == s::Autorizacao)
        return "<retEnviNFe" + ns + " versao=\"4.00\">" + amb + st + uf + el("dhRecbto", c.dh) +
               "</retEnviNFe>";
    if (servico == s::RetAutorizacao)
        return "<retConsReciNFe" + ns + " versao=\"4.00\">" + amb + el("nRec", "000000000000000") + st + uf +
               el("dhRecbto", c.dh) + "</retConsReciNFe>";
    if (servico == s::ConsultaProtocolo)
        return "<retConsSitNFe" + ns + " versao=\"4.00\">" + amb + st + uf + el("dhRecbto", c.dh) +
               el("chNFe", "00000000000000000000000000000000000000000000") + "</retConsSitNFe>";
    if (servico == s::RecepcaoEvento)
        return "<retEnvEvento" + ns + " versao=\"1.00\">" + el("idLote", c.idLote) + amb +
               el("cOrgao", c.cOrgao) + st + "</retEnvEvento>";
    // Voiding
    return "<retInutNFe" + ns + " versao=\"4.00\"><infInut>" + amb + st + uf + el("dhRecbto", c.dh) +
           "</infInut></retInutNFe>";
}

std::string Simulador::status(const xml::Document& msg, Contexto& c) {
    // A schema error is rejected with 215 and the error text as detail; a valid request gets 107
    // with tMed 1.
    if (std::string erro = erroDeSchema("consStatServ_v4.00.xsd", msg); !erro.empty())
        return rejeicaoDaMensagem(std::string(nfe::ws::servico::StatusServico), c, 215, motivo(215, erro));
    return "<retConsStatServ xmlns=\"" + std::string(kNs) + "\" versao=\"4.00\">" +
           el("tpAmb", std::to_string(c.tpAmb)) + el("verAplic", kVerAplic) + el("cStat", "107") +
           el("xMotivo", motivoPadrao(107)) + el("cUF", std::to_string(c.cUF)) + el("dhRecbto", c.dh) +
           el("tMed", "1") + "</retConsStatServ>";
}

std::string Simulador::autorizacao(const xml::Document& msg, Contexto& c, const Pedido& p,
                                   const std::optional<Regra>& regra) {
    const std::string servico(nfe::ws::servico::Autorizacao);
    const xml::Node env = msg.root();
    const auto notas = env.children("NFe");
    // The first note's UF is read before the schema check, so even a schema rejection carries that
    // UF.
    if (!notas.empty()) c.cUF = numero(notas.front().child("infNFe").childText("ide/cUF"), c.cUF);
    if (std::string erro = erroDeSchema("enviNFe_v4.00.xsd", msg); !erro.empty())
        return rejeicaoDaMensagem(servico, c, 225, motivo(225, erro));
    // indSinc 1 asks for synchronous processing. An asynchronous lot of exactly one note is
    // refused with 452, and a synchronous lot of more than one with 999.
    const bool sincrono = env.childText("indSinc") == "1";
    if (!sincrono && notas.size() == 1) return rejeicaoDaMensagem(servico, c, 452, motivo(452));
    if (sincrono && notas.size() > 1)
        return rejeicaoDaMensagem(servico, c, 999,
                                  motivo(999, "processamento síncrono só para lote com uma NF-e"));
    // Every emitter is checked against the transmitting certificate before any note is processed,
    // so one mismatch rejects the whole lot with 280 and nothing is stored.
    for (const xml::Node& nfe : notas) {
        const std::string emitente = documentoDe(nfe.child("infNFe").child("emit"));
        if (!mesmoTitular(emitente, p.cnpjTransmissor))
            return rejeicaoDaMensagem(
                servico, c, 280,
                motivo(280, "CNPJ do certificado de transmissão " +
                                (p.cnpjTransmissor.empty() ? "ausente" : p.cnpjTransmissor) +
                                " difere do emitente " + emitente));
    }
    std::vector<std::string> protocolos;
    bool mudou = false;
    // protocolo takes m_mutex itself, so it must run before this function locks the non-recursive
    // mutex below; mudou records whether any note was stored and needs writing.
    for (const xml::Node& nfe : notas) {
        bool guardada = false;
        protocolos.push_back(protocolo(nfe, c, regra, guardada));
        mudou = mudou || guardada;
    }
    const std::string cabecalho = "<retEnviNFe xmlns=\"" + std::string(kNs) + "\" versao=\"4.00\">" +
                                  el("tpAmb", std::to_string(c.tpAmb)) + el("verAplic", kVerAplic);
    std::lock_guard trava(m_mutex);
    // A synchronous lot answers 104 at once with its only protocol, and the state is written only
    // when that note was stored.
    if (sincrono) {
        if (mudou) m_estado.gravar();
        return cabecalho + el("cStat", "104") + el("xMotivo", motivoPadrao(104)) +
               el("cUF", std::to_string(c.cUF)) + el("dhRecbto", c.dh) + protocolos.front() + "</retEnviNFe>";
    }
    // An asynchronous lot gets a receipt number and a ready time of now plus processamento. Its
    // protocols are already decided, and recibo only releases them after that time. The lot is
    // stored and written, and the answer is 103 with nRec.
    Lote lote;
    lote.nRec = m_estado.proximoNumero(3, c.cUF);
    lote.tpAmb = c.tpAmb;
    lote.cUF = c.cUF;
    lote.dhRecbto = c.dh;
    lote.pronto = std::chrono::steady_clock::now() + m_opcoes.processamento;
    lote.protNFe = std::move(protocolos);
    const std::string nRec = lote.nRec;
    m_estado.lotes()[nRec] = std::move(lote);
    m_estado.gravar();
    return cabecalho + el("cStat", "103") + el("xMotivo", motivoPadrao(103)) +
           el("cUF", std::to_string(c.cUF)) + el("dhRecbto", c.dh) + "<infRec>" + el("nRec", nRec) +
           el("tMed", "1") + "</infRec></retEnviNFe>";
}

std::string Simulador::protocolo(const xml::Node& nfe, Contexto& c, const std::optional<Regra>& regra,
                                 bool& guardada) {
    const xml::Node inf = nfe.child("infNFe");
    const std::string id = inf.attribute("Id");
    // A 47-character Id loses its first three characters to give the 44-digit key; an Id of any
    // other length is taken as it is and fails the check below.
    const std::string chave = id.size() == 47 ? id.substr(3) : id;
    const std::string digVal = nfe.childText("Signature/SignedInfo/Reference/DigestValue");
    const std::string emitente = documentoDe(inf.child("emit"));
    auto prot = [&](int cStat, const std::string& xMotivo, const std::string& nProt = {}) {
        std::string x = "<protNFe xmlns=\"" + std::string(kNs) + "\" versao=\"4.00\"><infProt>" +
                        el("tpAmb", std::to_string(c.tpAmb)) + el("verAplic", kVerAplic) +
                        el("chNFe", chave) + el("dhRecbto", c.dh);
        if (!nProt.empty()) x += el("nProt", nProt);
        if (!digVal.empty()) x += el("digVal", digVal);
        x += el("cStat", std::to_string(cStat)) + el("xMotivo", xMotivo) + "</infProt></protNFe>";
        return x;
    };

    // The key: check digit, then the fields it is made of.
    bool dvCerto = false;
    // A key that is not 44 characters long, or whose check digit fails, gets 236; valida throwing
    // counts as a failure.
    try {
        dvCerto = chave.size() == 44 && nfe::ChaveAcesso::valida(chave);
    } catch (const std::exception&) {
    }
    if (!dvCerto) return prot(236, motivo(236));
    const xml::Node ide = inf.child("ide");
    const std::string dhEmi = ide.childText("dhEmi");
    try {
        // Rebuilds the key from ide and emit and requires it to equal the Id's key, otherwise 502
        // with the expected key. Year and month come from the third-fourth and sixth-seventh
        // characters of dhEmi; a shorter dhEmi makes substr throw, which also ends as 502.
        const std::string esperada =
            nfe::ChaveAcesso::montar(numero(ide.childText("cUF"), 0), numero(dhEmi.substr(2, 2), 0),
                                     numero(dhEmi.substr(5, 2), 0), emitente, numero(ide.childText("mod"), 0),
                                     numero(ide.childText("serie"), 0), numero(ide.childText("nNF"), 0),
                                     numero(ide.childText("tpEmis"), 0), numero(ide.childText("cNF"), 0));
        if (esperada != chave) return prot(502, motivo(502, "esperado " + esperada));
    } catch (const std::exception& e) {
        return prot(502, motivo(502, e.what()));
    }

    // The signature, checked on the note as a document of its own, and who made it.
    const xml::Document nota = xml::Document::copyOf(nfe);
    // The signature is checked against the configured CA, and a failure gets 297. The signer's
    // certificate must share the emitter's holder, otherwise 213.
    const xml::VerifyResult assinatura = xml::verifySignature(nota, "infNFe", m_opcoes.caPem);
    if (!assinatura.valid) return prot(297, motivo(297, assinatura.message));
    try {
        const std::string signatario = crypto::readCertificateInfo(assinatura.certificatePem).cnpj;
        if (!mesmoTitular(signatario, emitente))
            return prot(213, motivo(213, "certificado de " + signatario + ", emitente " + emitente));
    } catch (const std::exception& e) {
        return prot(213, motivo(213, e.what()));
    }
    // An NFC-e's QR code names the state's addresses and agrees with the note it is printed for.
    if (ide.childText("mod") == "65") {
        const auto enderecos =
            m_opcoes.enderecosNFCe
                ? m_opcoes.enderecosNFCe(numero(ide.childText("cUF"), 0), numero(ide.childText("tpAmb"), 0))
                : std::nullopt;
        if (!enderecos) return prot(999, motivo(999, "UF sem endereços de consulta da NFC-e"));
        const auto buscaCsc = [this](const std::string& cnpj,
                                     const std::string& idCsc) -> std::optional<std::string> {
            std::lock_guard trava(m_mutexCsc);
            const auto i = m_cscs.find({cnpj, idCsc});
            if (i == m_cscs.end()) return std::nullopt;
            return i->second;
        };
        if (auto recusa = confereQrCodeNFCe(nfe, *enderecos, assinatura.certificatePem, buscaCsc))
            return prot(recusa->cStat, motivo(recusa->cStat, {}, recusa->xMotivo));
    }
    // The content rules the schema cannot say, as the authorizer applies them before any state.
    if (auto recusa = confereDataEmissao(dhEmi, std::chrono::system_clock::now()))
        return prot(recusa->cStat, motivo(recusa->cStat, "dhEmi " + dhEmi, recusa->xMotivo));
    // GTINs, then the reform rules, which run only under PL_010 with the loaded CST table; each
    // refusal keeps its own cStat and text.
    if (auto recusa = confereGtins(inf))
        return prot(recusa->cStat, motivo(recusa->cStat, {}, recusa->xMotivo));
    if (m_reforma)
        if (auto recusa = confereReforma(inf, *m_opcoes.tabelaCst, m_opcoes.grupoAusente))
            return prot(recusa->cStat, motivo(recusa->cStat, {}, recusa->xMotivo));
    // A Rejeitar rule refuses only after every real check has passed, and still before the state
    // is touched.
    if (regra && regra->acao == Acao::Rejeitar)
        return prot(regra->cStat, motivo(regra->cStat, {}, regra->xMotivo));

    // The duplicate and numbering checks and the registration run under one lock, so two
    // concurrent sends of one key cannot both be authorized. The same key again gives 204 with the
    // first protocol, and another key with the same number gives 539. A number inside a voided
    // range with the same environment, UF, emitter, model and series gives 206.
    std::lock_guard trava(m_mutex);
    if (const NotaRegistrada* ja = m_estado.nota(chave))
        return prot(
            204,
            motivo(204, {}, motivoPadrao(204) + " [nProt:" + ja->nProt + "][dhAut:" + ja->dhRecbto + "]"));
    if (const NotaRegistrada* ja = m_estado.notaComMesmoNumero(chave))
        return prot(539, motivo(539, {},
                                motivoPadrao(539) + " [chNFe:" + ja->chave + "][nProt:" + ja->nProt +
                                    "][dhAut:" + ja->dhRecbto + "]"));
    const int mod = numero(ide.childText("mod"), 0), serie = numero(ide.childText("serie"), 0);
    const long long nNF = numero(ide.childText("nNF"), 0);
    for (const FaixaInutilizada& f : m_estado.inutilizadas())
        if (f.tpAmb == c.tpAmb && f.cUF == c.cUF && f.cnpj == emitente && f.mod == mod && f.serie == serie &&
            nNF >= f.nNFIni && nNF <= f.nNFFin)
            return prot(206, motivo(206));

    NotaRegistrada n;
    n.chave = chave;
    n.cnpjEmitente = emitente;
    n.documentoDestinatario = documentoDe(inf.child("dest"));
    n.tpAmb = c.tpAmb;
    // 100 unless a Denegar rule supplies its cStat; either way the note is stored, with a protocol
    // number from the UF's sequence.
    n.cStat = regra && regra->acao == Acao::Denegar ? regra->cStat : 100;
    n.nProt = m_estado.proximoNumero(1, c.cUF);
    n.dhRecbto = c.dh;
    n.digVal = digVal;
    // Wall-clock seconds, the base for the cancellation deadline and for envelhecer.
    n.autorizadaEm = static_cast<long long>(std::time(nullptr));
    // The whole protNFe is kept so consulta can return it unchanged; guardada tells autorizacao
    // that the state needs writing.
    n.protNFe = prot(
        n.cStat, motivo(n.cStat, {}, regra && regra->acao == Acao::Denegar ? regra->xMotivo : ""), n.nProt);
    std::string resultado = n.protNFe;
    m_estado.registrar(std::move(n));
    guardada = true;
    return resultado;
}

std::string Simulador::recibo(const xml::Document& msg, Contexto& c) {
    const std::string servico(nfe::ws::servico::RetAutorizacao);
    if (std::string erro = erroDeSchema("consReciNFe_v4.00.xsd", msg); !erro.empty())
        return rejeicaoDaMensagem(servico, c, 215, motivo(215, erro));
    // Lots stay in the state after they are read, so one nRec can be queried again. An unknown
    // nRec gets 106, a lot before its ready time 105, and after it 104 with every protocol of the
    // lot, in the lot's UF.
    const std::string nRec = msg.root().childText("nRec");
    std::lock_guard trava(m_mutex);
    const auto i = m_estado.lotes().find(nRec);
    std::string x = "<retConsReciNFe xmlns=\"" + std::string(kNs) + "\" versao=\"4.00\">" +
                    el("tpAmb", std::to_string(c.tpAmb)) + el("verAplic", kVerAplic) + el("nRec", nRec);
    if (i == m_estado.lotes().end())
        return x + el("cStat", "106") + el("xMotivo", motivoPadrao(106)) + el("cUF", std::to_string(c.cUF)) +
               el("dhRecbto", c.dh) + "</retConsReciNFe>";
    const Lote& lote = i->second;
    if (std::chrono::steady_clock::now() < lote.pronto)
        return x + el("cStat", "105") + el("xMotivo", motivoPadrao(105)) +
               el("cUF", std::to_string(lote.cUF)) + el("dhRecbto", c.dh) + "</retConsReciNFe>";
    x += el("cStat", "104") + el("xMotivo", motivoPadrao(104)) + el("cUF", std::to_string(lote.cUF)) +
         el("dhRecbto", c.dh);
    for (const std::string& p : lote.protNFe)
        x += p;
    return x + "</retConsReciNFe>";
}

std::string Simulador::consulta(const xml::Document& msg, Contexto& c) {
    const std::string servico(nfe::ws::servico::ConsultaProtocolo);
    if (std::string erro = erroDeSchema("consSitNFe_v4.00.xsd", msg); !erro.empty())
        return rejeicaoDaMensagem(servico, c, 215, motivo(215, erro));
    const std::string chave = msg.root().childText("chNFe");
    std::string x = "<retConsSitNFe xmlns=\"" + std::string(kNs) + "\" versao=\"4.00\">" +
                    el("tpAmb", std::to_string(c.tpAmb)) + el("verAplic", kVerAplic);
    auto fim = [&](int cStat, const std::string& xMotivo) {
        return x + el("cStat", std::to_string(cStat)) + el("xMotivo", xMotivo) +
               el("cUF", std::to_string(c.cUF)) + el("dhRecbto", c.dh) + el("chNFe", chave);
    };
    // The key is checked before the lock; a note that is absent or belongs to the other
    // environment gets 217. A cancelled note reports 101 whatever its stored cStat, followed by
    // its protNFe and each event's procEventoNFe without the XML declaration, so they can be
    // embedded.
    if (!nfe::ChaveAcesso::valida(chave)) return fim(236, motivo(236)) + "</retConsSitNFe>";
    std::lock_guard trava(m_mutex);
    const NotaRegistrada* n = m_estado.nota(chave);
    if (!n || n->tpAmb != c.tpAmb) return fim(217, motivo(217)) + "</retConsSitNFe>";
    const int cStat = n->cancelada ? 101 : n->cStat;
    std::string r = fim(cStat, motivoPadrao(cStat)) + n->protNFe;
    for (const EventoRegistrado& e : n->eventos)
        r += std::string(semDeclaracaoXml(e.procEventoNFe));
    return r + "</retConsSitNFe>";
}

std::string Simulador::eventos(const xml::Document& msg, Contexto& c, const Pedido& p) {
    const std::string servico(nfe::ws::servico::RecepcaoEvento);
    const auto lista = msg.root().children("evento");
    // The schema of the event type when the lot has one type; the generic one otherwise.
    std::string tipo;
    // A lot whose events all have one type uses that type's schema; a lot mixing 110111 and 110110
    // becomes misto and, like an empty lot, gets the generic schema.
    for (const xml::Node& ev : lista) {
        const std::string t = ev.child("infEvento").childText("tpEvento");
        tipo = tipo.empty() || tipo == t ? t : "misto";
    }
    std::string schema = "envEvento_v1.00.xsd";
    if (tipo == "110111")
        schema = "envEventoCancNFe_v1.00.xsd";
    else if (tipo == "110110")
        schema = "envCCe_v1.00.xsd";
    else if (tipo == "210200" || tipo == "210210" || tipo == "210220" || tipo == "210240")
        schema = "envConfRecebto_v1.00.xsd";
    if (std::string erro = erroDeSchema(schema, msg); !erro.empty())
        return rejeicaoDaMensagem(servico, c, 215, motivo(215, erro));
    // Every author is checked against the transmitter before any event is processed; then the lot
    // answers 128 with one retEvento per event, in order.
    for (const xml::Node& ev : lista) {
        const std::string autor = documentoDe(ev.child("infEvento"));
        if (!mesmoTitular(autor, p.cnpjTransmissor))
            return rejeicaoDaMensagem(
                servico, c, 280,
                motivo(280, "CNPJ do certificado de transmissão " +
                                (p.cnpjTransmissor.empty() ? "ausente" : p.cnpjTransmissor) +
                                " difere do autor " + autor));
    }
    std::string x = "<retEnvEvento xmlns=\"" + std::string(kNs) + "\" versao=\"1.00\">" +
                    el("idLote", c.idLote) + el("tpAmb", std::to_string(c.tpAmb)) +
                    el("verAplic", kVerAplic) + el("cOrgao", c.cOrgao) + el("cStat", "128") +
                    el("xMotivo", motivoPadrao(128));
    for (const xml::Node& ev : lista)
        x += evento(ev, c);
    return x + "</retEnvEvento>";
}

std::string Simulador::evento(const xml::Node& ev, Contexto& c) {
    const xml::Node inf = ev.child("infEvento");
    const std::string chave = inf.childText("chNFe"), tpEvento = inf.childText("tpEvento");
    const std::string autor = documentoDe(inf);
    // nSeqEvento falls back to 1 when absent or not a number. The retEvento echoes the request's
    // cOrgao, key and type, and uses "Evento" when descEvento is missing.
    const int nSeq = numero(inf.childText("nSeqEvento"), 1);
    const std::string cOrgao = inf.childText("cOrgao");
    const std::string xEvento = inf.childText("detEvento/descEvento");
    auto ret = [&](int cStat, const std::string& xMotivo, const std::string& nProt = {}) {
        std::string x = "<retEvento xmlns=\"" + std::string(kNs) + "\" versao=\"1.00\"><infEvento>" +
                        el("tpAmb", std::to_string(c.tpAmb)) + el("verAplic", kVerAplic) +
                        el("cOrgao", cOrgao) + el("cStat", std::to_string(cStat)) + el("xMotivo", xMotivo) +
                        el("chNFe", chave) + el("tpEvento", tpEvento) +
                        el("xEvento", xEvento.empty() ? std::string("Evento") : xEvento) +
                        el("nSeqEvento", std::to_string(nSeq)) + el("dhRegEvento", c.dh);
        if (!nProt.empty()) x += el("nProt", nProt);
        return x + "</infEvento></retEvento>";
    };
    // Key, signature (297) and the signer's holder against the author (213) are checked before the
    // state lock.
    if (!nfe::ChaveAcesso::valida(chave)) return ret(236, motivo(236));
    const xml::Document documento = xml::Document::copyOf(ev);
    const xml::VerifyResult assinatura = xml::verifySignature(documento, "infEvento", m_opcoes.caPem);
    if (!assinatura.valid) return ret(297, motivo(297, assinatura.message));
    try {
        const std::string signatario = crypto::readCertificateInfo(assinatura.certificatePem).cnpj;
        if (!mesmoTitular(signatario, autor))
            return ret(213,
                       motivo(213, "certificado de " + signatario + ", autor " + autor,
                              "Rejeição: CNPJ-Base do Autor difere do CNPJ-Base do Certificado Digital"));
    } catch (const std::exception& e) {
        return ret(213, motivo(213, e.what()));
    }

    std::lock_guard trava(m_mutex);
    NotaRegistrada* n = m_estado.nota(chave);
    if (!n || n->tpAmb != c.tpAmb) return ret(217, motivo(217));
    // Every type starting with 210 is a recipient's manifestation.
    const bool manifestacao = tpEvento.compare(0, 3, "210") == 0;
    bool foraDoPrazo = false;
    if (tpEvento == "110111") {
        // A cancellation needs a note with cStat 100 (otherwise 205), and a note marked cancelled
        // without a 110111 event gets 218. The author must share the emitter's holder (574) and
        // quote the note's nProt (222).
        if (n->cStat != 100) return ret(205, motivo(205));
        if (n->cancelada && !std::any_of(n->eventos.begin(), n->eventos.end(),
                                         [&](const EventoRegistrado& e) { return e.tpEvento == tpEvento; }))
            return ret(218, motivo(218, "nProt:" + n->nProt));
        if (!mesmoTitular(autor, n->cnpjEmitente)) return ret(574, motivo(574));
        if (inf.childText("detEvento/nProt") != n->nProt) return ret(222, motivo(222));
        const bool jaCancelada =
            std::any_of(n->eventos.begin(), n->eventos.end(),
                        [&](const EventoRegistrado& e) { return e.tpEvento == tpEvento; });
        // Age is measured in wall-clock seconds from autorizadaEm. Past the deadline plus the
        // tolerance it is 501, and between the two the cancellation is registered as 155 instead
        // of 135. With a 24 h deadline and 1 h tolerance, 24.5 h gives 155 and 26 h gives 501. A
        // note that already holds a cancellation skips both checks.
        const long long idade = static_cast<long long>(std::time(nullptr)) - n->autorizadaEm;
        const long long prazo = std::chrono::seconds(m_opcoes.prazoCancelamento).count();
        const long long tolerancia = std::chrono::seconds(m_opcoes.toleranciaCancelamento).count();
        if (!jaCancelada && idade > prazo + tolerancia)
            return ret(501, motivo(501, "autorizada há " + std::to_string(idade / 3600) + " h; prazo " +
                                            std::to_string(prazo / 3600) + " h"));
        foraDoPrazo = !jaCancelada && idade > prazo;
    } else if (tpEvento == "110110") {
        // A correction letter needs an authorized, uncancelled note (580) and the emitter's holder
        // (574). Its sequence may repeat or grow by one: with 1 and 2 stored, 3 goes on, 4 gets
        // 594, and 2 gets 573 below.
        if (n->cStat != 100 || n->cancelada) return ret(580, motivo(580));
        if (!mesmoTitular(autor, n->cnpjEmitente)) return ret(574, motivo(574));
        int ultima = 0;
        for (const EventoRegistrado& e : n->eventos)
            if (e.tpEvento == tpEvento) ultima = std::max(ultima, e.nSeqEvento);
        if (nSeq > ultima + 1)
            return ret(594, motivo(594, "próxima sequência esperada: " + std::to_string(ultima + 1)));
    } else if (manifestacao) {
        // A manifestation needs an authorized, uncancelled note, and the author must be exactly
        // the recipient's document, not just the same CNPJ root (575).
        if (n->cStat != 100 || n->cancelada) return ret(580, motivo(580));
        if (autor != n->documentoDestinatario) return ret(575, motivo(575));
    } else {
        return ret(999, motivo(999, "evento " + tpEvento + " não é simulado"));
    }
    // An event of the same type and sequence already registered gets 573, naming that event's
    // protocol.
    for (const EventoRegistrado& e : n->eventos)
        if (e.tpEvento == tpEvento && e.nSeqEvento == nSeq) return ret(573, motivo(573, "nProt:" + e.nProt));

    EventoRegistrado e;
    e.tpEvento = tpEvento;
    e.nSeqEvento = nSeq;
    // The protocol is numbered in the sequence of the key's UF, or of the context's UF when the
    // key's first two characters are not digits.
    e.nProt = m_estado.proximoNumero(1, numero(chave.substr(0, 2), c.cUF));
    e.dhRegEvento = c.dh;
    e.autor = autor;
    const int registro = foraDoPrazo ? 155 : 135;
    const std::string resposta = ret(registro, motivoPadrao(registro), e.nProt);
    // The answer is parsed back so it can be wrapped with the original event into the
    // procEventoNFe that consulta returns later.
    const xml::Document retDoc = xml::Document::parse(resposta);
    e.procEventoNFe = nfe::ws::envolverXml("procEventoNFe", "1.00", {ev, retDoc.root()});
    // Only an accepted 110111 marks the note cancelled; the state is written before the answer
    // leaves.
    if (tpEvento == "110111") n->cancelada = true;
    n->eventos.push_back(std::move(e));
    m_estado.gravar();
    return resposta;
}

std::string Simulador::inutilizacao(const xml::Document& msg, Contexto& c, const Pedido& p) {
    const std::string servico(nfe::ws::servico::Inutilizacao);
    if (std::string erro = erroDeSchema("inutNFe_v4.00.xsd", msg); !erro.empty())
        return rejeicaoDaMensagem(servico, c, 215, motivo(215, erro));
    const xml::Node inf = msg.root().child("infInut");
    FaixaInutilizada f;
    f.tpAmb = c.tpAmb;
    // A field that is not a number becomes 0.
    f.cUF = numero(inf.childText("cUF"), 0);
    f.ano = numero(inf.childText("ano"), 0);
    f.cnpj = inf.childText("CNPJ");
    f.mod = numero(inf.childText("mod"), 0);
    f.serie = numero(inf.childText("serie"), 0);
    f.nNFIni = numero(inf.childText("nNFIni"), 0);
    f.nNFFin = numero(inf.childText("nNFFin"), 0);
    auto ret = [&](int cStat, const std::string& xMotivo, const std::string& nProt = {}) {
        std::string x = "<retInutNFe xmlns=\"" + std::string(kNs) + "\" versao=\"4.00\"><infInut>" +
                        el("tpAmb", std::to_string(c.tpAmb)) + el("verAplic", kVerAplic) +
                        el("cStat", std::to_string(cStat)) + el("xMotivo", xMotivo) +
                        el("cUF", std::to_string(f.cUF)) + el("ano", inf.childText("ano")) +
                        el("CNPJ", f.cnpj) + el("mod", std::to_string(f.mod)) +
                        el("serie", std::to_string(f.serie)) + el("nNFIni", std::to_string(f.nNFIni)) +
                        el("nNFFin", std::to_string(f.nNFFin)) + el("dhRecbto", c.dh);
        if (!nProt.empty()) x += el("nProt", nProt);
        return x + "</infInut></retInutNFe>";
    };
    char id[64];
    // Rebuilds the expected Id: ID, then cUF and ano in two digits each, the CNPJ as given, mod in
    // two, serie in three, and start and end in nine each. cUF 43, ano 30, mod 55, serie 1 and
    // range 1 to 10 give ID4330<CNPJ>55001000000001000000010.
    std::snprintf(id, sizeof id, "ID%02d%02d%s%02d%03d%09lld%09lld", f.cUF, f.ano, f.cnpj.c_str(), f.mod,
                  f.serie, f.nNFIni, f.nNFFin);
    // A mismatching Id, or a start above the end, is rejected as 215 with the reason as detail.
    if (inf.attribute("Id") != id) return ret(215, motivo(215, "Id deveria ser " + std::string(id)));
    if (f.nNFIni > f.nNFFin) return ret(215, motivo(215, "nNFIni maior que nNFFin"));
    // The range's CNPJ must share the transmitter's holder (280), and the signature over infInut
    // must be valid (297) and made by that holder (213).
    if (!mesmoTitular(f.cnpj, p.cnpjTransmissor))
        return ret(280, motivo(280, "CNPJ do certificado de transmissão " +
                                        (p.cnpjTransmissor.empty() ? "ausente" : p.cnpjTransmissor) +
                                        " difere do CNPJ " + f.cnpj));
    const xml::VerifyResult assinatura = xml::verifySignature(msg, "infInut", m_opcoes.caPem);
    if (!assinatura.valid) return ret(297, motivo(297, assinatura.message));
    try {
        const std::string signatario = crypto::readCertificateInfo(assinatura.certificatePem).cnpj;
        if (!mesmoTitular(signatario, f.cnpj)) return ret(213, motivo(213, "certificado de " + signatario));
    } catch (const std::exception& e) {
        return ret(213, motivo(213, e.what()));
    }

    std::lock_guard trava(m_mutex);
    // Only ranges with the same environment, UF, CNPJ, model and series are compared. The exact
    // same range gets 563, and any overlap gets 256: stored 5 to 10 against asked 8 to 12
    // overlaps, since 5 ≤ 12 and 8 ≤ 10.
    for (const FaixaInutilizada& g : m_estado.inutilizadas()) {
        if (g.tpAmb != f.tpAmb || g.cUF != f.cUF || g.cnpj != f.cnpj || g.mod != f.mod || g.serie != f.serie)
            continue;
        if (g.nNFIni == f.nNFIni && g.nNFFin == f.nNFFin) return ret(563, motivo(563, "nProt:" + g.nProt));
        if (g.nNFIni <= f.nNFFin && f.nNFIni <= g.nNFFin) return ret(256, motivo(256, "nProt:" + g.nProt));
    }
    // A number of the range that a note already took cannot be voided.
    if (const NotaRegistrada* usada =
            m_estado.notaNaFaixa(f.tpAmb, f.cUF, f.cnpj, f.mod, f.serie, f.nNFIni, f.nNFFin))
        return ret(241, motivo(241, "chNFe:" + usada->chave));

    // An accepted range gets a protocol, is stored and written, and answers 102; protocolo later
    // refuses notes numbered inside it.
    f.nProt = m_estado.proximoNumero(1, f.cUF);
    f.dhRecbto = c.dh;
    const std::string resposta = ret(102, motivoPadrao(102), f.nProt);
    m_estado.registrar(f);
    m_estado.gravar();
    return resposta;
}

} // namespace kestrova::sefazsim
