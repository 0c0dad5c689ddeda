#include "AmbienteSefaz.h"

#include "ProcessoSimulador.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "infra/xml/Document.h"
#include "nfe/GeradorXml.h"

namespace kestrova::teste {

namespace {

const std::string kSenha = "senha-de-teste";

void gravar(const std::filesystem::path& p, const std::string& conteudo) {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << conteudo;
}

} // namespace

Empresa::Empresa(const crypto::TestCertificateAuthority& ca, const std::string& nome,
                 const std::string& cnpjEmpresa)
    : cnpj(cnpjEmpresa), emitido(ca.issueCompany(nome, cnpjEmpresa)),
      certificado(crypto::Pkcs12Bundle::load(emitido.pfx(kSenha), kSenha)), assinador(certificado) {}

http::ClientIdentity Empresa::identidade() const {
    return nfe::ws::identidadeTls(certificado);
}

Certificados::Certificados() {
    pasta = std::filesystem::temp_directory_path() / ("kestrova-sefaz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(pasta);
    gravar(arquivo("ca.pem"), ca.certificatePem());
    gravar(arquivo("outra-ca.pem"), outraCa.certificatePem());
    gravar(arquivo("servidor.pem"), servidor.certificatePem);
    gravar(arquivo("servidor-chave.pem"), servidor.privateKeyPem);
}

Certificados::~Certificados() {
    std::error_code ec;
    std::filesystem::remove_all(pasta, ec);
}

Certificados& Certificados::get() {
    static Certificados c;
    return c;
}

std::filesystem::path pastaTabela() {
    return std::filesystem::path(KESTROVA_TEST_DATA) / ".." / ".." / "data" / "webservices";
}
std::filesystem::path pastaSchemas() {
    return std::filesystem::path(KESTROVA_SHARED_DIR) / "schemas" / "PL_009p_NT2024_003_v1.03";
}
std::string binarioSimulador() {
    return std::string(KESTROVA_BIN_DIR) + "/tools/sefaz-sim/sefaz-sim";
}

Simulador::Simulador(std::vector<std::string> argumentos) {
    const Certificados& c = Certificados::get();
    std::vector<std::string> args = {binarioSimulador(),
                                     "--porta",
                                     "0",
                                     "--cert",
                                     c.arquivo("servidor.pem").string(),
                                     "--chave",
                                     c.arquivo("servidor-chave.pem").string(),
                                     "--ca",
                                     c.arquivo("ca.pem").string(),
                                     "--tabela",
                                     pastaTabela().string(),
                                     "--schemas",
                                     pastaSchemas().string(),
                                     "--silencioso"};
    args.insert(args.end(), argumentos.begin(), argumentos.end());
    m_porta = iniciaSimulador(std::move(args), m_pid);
}

Simulador::~Simulador() {
    parar();
}

int Simulador::parar() {
    return paraSimulador(m_pid);
}

std::string Simulador::controle(const std::string& metodo, const std::string& caminho,
                                const std::string& corpo) {
    http::ClientOptions o;
    o.caFile = Certificados::get().arquivo("ca.pem").string();
    o.identity = Certificados::get().emitente.identidade();
    http::Client cliente(o);
    const auto r = cliente.request(metodo, base() + caminho, corpo, {"Content-Type: text/plain"});
    if (r.status != 200) throw std::runtime_error("controle do simulador: " + r.body);
    return r.body;
}

void Simulador::falha(const std::string& regra) {
    controle("POST", "/sim/falhas", regra);
}
void Simulador::limparFalhas() {
    controle("DELETE", "/sim/falhas", {});
}
std::string Simulador::estado() {
    return controle("GET", "/sim/estado", {});
}

nfe::ws::TabelaWebServices tabelaPara(const Simulador& sim) {
    auto t = nfe::ws::TabelaWebServices::carregar(pastaTabela());
    t.substituirBase(sim.base());
    return t;
}

nfe::ws::ConfiguracaoSefaz configuracao(const Empresa& empresa) {
    nfe::ws::ConfiguracaoSefaz c;
    c.UF = "SP";
    c.tpAmb = 2;
    c.TimeOut = std::chrono::milliseconds(10000);
    c.IntervaloTentativas = std::chrono::milliseconds(20);
    c.transporte.caFile = Certificados::get().arquivo("ca.pem").string();
    c.transporte.identity = empresa.identidade();
    return c;
}

nfe::TNFe nota(const std::string& cnpjEmitente, const std::string& cnpjDestinatario, int nNF, int serie) {
    using nfe::Decimal;
    nfe::TNFe n;
    nfe::TIde& i = n.Ide;
    i.cUF = 35;
    i.cNF = 10000000 + nNF % 1000000;
    i.natOp = "VENDA DE MERCADORIA";
    i.serie = serie;
    i.nNF = nNF;
    i.dhEmi = nfe::DataHora::parse("2024-05-10T14:03:09-03:00");
    i.cMunFG = 3550308;
    i.tpAmb = 2;
    i.indFinal = 1;
    i.indPres = 1;
    nfe::TEmit& e = n.Emit;
    e.CNPJCPF = cnpjEmitente;
    e.xNome = "EMPRESA EMITENTE DE TESTES LTDA";
    e.EnderEmit.xLgr = "RUA DAS FLORES";
    e.EnderEmit.nro = "100";
    e.EnderEmit.xBairro = "CENTRO";
    e.EnderEmit.cMun = 3550308;
    e.EnderEmit.xMun = "SAO PAULO";
    e.EnderEmit.UF = "SP";
    e.EnderEmit.CEP = 1001000;
    e.IE = "111111111111";
    e.CRT = 3;
    nfe::TDest& d = n.Dest;
    d.CNPJCPF = cnpjDestinatario;
    d.xNome = "CLIENTE DE TESTE";
    d.EnderDest.xLgr = "AVENIDA BRASIL";
    d.EnderDest.nro = "2000";
    d.EnderDest.xBairro = "JARDIM";
    d.EnderDest.cMun = 3550308;
    d.EnderDest.xMun = "SAO PAULO";
    d.EnderDest.UF = "SP";
    d.EnderDest.CEP = 4567000;
    d.indIEDest = 9;
    nfe::TDet item;
    item.nItem = 1;
    nfe::TProd& p = item.Prod;
    p.cProd = "PROD1";
    p.cEAN = "7891234567895";
    p.xProd = "PRODUTO DE TESTE";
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
    nfe::TImposto& im = item.Imposto;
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
    n.Det.push_back(item);
    nfe::TICMSTot& t = n.Total.ICMSTot;
    t.vBC = p.vProd;
    t.vICMS = im.ICMS.vICMS;
    t.vProd = p.vProd;
    t.vPIS = im.PIS.vPIS;
    t.vCOFINS = im.COFINS.vCOFINS;
    t.vNF = p.vProd;
    n.Transp.modFrete = 9;
    nfe::TDetPag pag;
    pag.indPag = 0;
    pag.tPag = "01";
    pag.vPag = p.vProd;
    n.pag.detPag.push_back(pag);
    return n;
}

std::string notaAssinada(const Empresa& empresa, nfe::TNFe n) {
    const std::string xml = nfe::GeradorXml().gerar(n);
    return empresa.assinador.assinarNFe(xml);
}

std::string notaAssinada(const Empresa& empresa, int nNF, const std::string& cnpjDestinatario) {
    return notaAssinada(empresa, nota(empresa.cnpj, cnpjDestinatario, nNF));
}

bool assinaturaValida(const std::string& texto, const std::string& elemento) {
    const xml::Document doc = xml::Document::parse(texto);
    const xml::Node no = doc.root().find(elemento);
    if (!no) return false;
    const std::string isolado = xml::Document::copyOf(no).serialize(false);
    return nfe::verificarAssinatura(isolado, Certificados::get().ca.certificatePem()).valid;
}

std::string errosDeSchema(const std::string& xsd, const std::string& xml) {
    static xml::SchemaSet schemas(pastaSchemas());
    return xml::formatSchemaErrors(schemas.get(xsd).validate(xml));
}

} // namespace kestrova::teste
