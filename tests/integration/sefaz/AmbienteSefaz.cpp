/*
 * Builds the SEFAZ test world shared by the integration tests. Certificados::get makes the CAs and
 * companies once, writes their PEM files to a folder named after the process id, and removes that
 * folder at exit. Simulador launches sefaz-sim with those files, the address table and the schema
 * folder, then drives it through controle, an HTTPS call that trusts the test CA and presents the
 * emitter's identity. tabelaPara and configuracao aim the client at the simulator with the same
 * CA. Notes start unsigned in nota and are signed by notaAssinada, then checked by
 * assinaturaValida and errosDeSchema.
 */
#include "AmbienteSefaz.h"

#include "DatasRecentes.h"
#include "NotaModelo.h"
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

// The same password protects the PFX made by issueCompany and opens it again in the Empresa
// constructor.
const std::string kSenha = "senha-de-teste";

// Binary mode writes the PEM bytes unchanged, and trunc replaces whatever an earlier write left in
// the file.
void gravar(const std::filesystem::path& p, const std::string& conteudo) {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << conteudo;
}

} // namespace

// Members are initialised in declaration order: cnpj, emitido, certificado, assinador. The PFX
// must be issued before it is loaded, and the signer is built from the loaded bundle, so
// reordering the fields in Empresa would use unset members.
Empresa::Empresa(const crypto::TestCertificateAuthority& ca, const std::string& nome,
                 const std::string& cnpjEmpresa)
    : cnpj(cnpjEmpresa), emitido(ca.issueCompany(nome, cnpjEmpresa)),
      certificado(crypto::Pkcs12Bundle::load(emitido.pfx(kSenha), kSenha)), assinador(certificado) {}

// The same identity is used by configuracao for SEFAZ calls and by Simulador::controle for the
// control interface.
http::ClientIdentity Empresa::identidade() const {
    return nfe::ws::identidadeTls(certificado);
}

// ca, outraCa, servidor and the three companies are already built when the body runs. The pid in
// the folder name keeps separate test binaries from writing or deleting each other's files.
Certificados::Certificados() {
    pasta = std::filesystem::temp_directory_path() / ("kestrova-sefaz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(pasta);
    gravar(arquivo("ca.pem"), ca.certificatePem());
    gravar(arquivo("outra-ca.pem"), outraCa.certificatePem());
    gravar(arquivo("servidor.pem"), servidor.certificatePem);
    gravar(arquivo("servidor-chave.pem"), servidor.privateKeyPem);
}

// The error_code overload keeps this destructor, which runs at program exit, from throwing.
Certificados::~Certificados() {
    std::error_code ec;
    std::filesystem::remove_all(pasta, ec);
}

// A function-local static is built on the first call and destroyed at exit, so every test in the
// binary shares one CA, one server certificate and one set of companies.
Certificados& Certificados::get() {
    static Certificados c;
    return c;
}

// Each folder comes from a build-time macro; the table sits two levels above the test data folder.
std::filesystem::path pastaTabela() {
    return std::filesystem::path(KESTROVA_TEST_DATA) / ".." / ".." / "data" / "webservices";
}
std::filesystem::path pastaSchemas() {
    return std::filesystem::path(KESTROVA_SCHEMAS_DIR) / "PL_009p_NT2024_003_v1.03";
}
std::string binarioSimulador() {
    return std::string(KESTROVA_BIN_DIR) + "/tools/sefaz-sim/sefaz-sim";
}

// Port 0 is passed and the real port is taken from iniciaSimulador, so several simulators can run
// side by side. Extra arguments follow the defaults; for example, the NFC-e fixture appends
// "--csc" with the emitter's CSC.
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

// Each call builds a new client that trusts ca.pem and presents the emitter's certificate. Any
// status other than 200 throws with the answer body, so a refused rule or registration fails the
// test at once. For example, falha(r) sends POST base()+"/sim/falhas" with r as the body.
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
std::string Simulador::falhas() {
    return controle("GET", "/sim/falhas", {});
}

void Simulador::csc(const std::string& texto) {
    controle("POST", "/sim/csc", texto);
}
std::string Simulador::cscs() {
    return controle("GET", "/sim/csc", {});
}

// An empty date-time sends DELETE, which frees the clock; any other value is POSTed as the fixed
// time.
void Simulador::relogio(const std::string& dataHora) {
    controle(dataHora.empty() ? "DELETE" : "POST", "/sim/relogio", dataHora);
}

void Simulador::leiaute(const std::string& leiaute) {
    controle("POST", "/sim/leiaute", leiaute);
}

std::string Simulador::estado() {
    return controle("GET", "/sim/estado", {});
}

// The body looks like "chave=<key>;horas=<n>"; for example, horas 25 gives "...;horas=25".
void Simulador::envelhecer(const std::string& chave, int horas) {
    controle("POST", "/sim/envelhecer", "chave=" + chave + ";horas=" + std::to_string(horas));
}

nfe::ws::TabelaWebServices tabelaPara(const Simulador& sim) {
    auto t = nfe::ws::TabelaWebServices::carregar(pastaTabela());
    t.substituirBase(sim.base());
    return t;
}

// A 20 ms retry interval keeps retry tests fast, while the 10 s timeout leaves room for slow
// answers.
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

// For non-negative nNF, cNF stays in 10000000..10999999; for example, nNF 6501 gives 10006501.
nfe::TNFe nota(const std::string& cnpjEmitente, const std::string& cnpjDestinatario, int nNF, int serie) {
    nfe::TDet item = itemModelo(1);
    item.Prod.xProd = "PRODUTO DE TESTE";
    nfe::TNFe n = notaModelo(cnpjEmitente, "EMPRESA EMITENTE DE TESTES LTDA", cnpjDestinatario, {item});
    n.Ide.cNF = 10000000 + nNF % 1000000;
    n.Ide.dhEmi = dhEmiRecente(); // the authorizer refuses old and future emission dates
    n.Ide.serie = serie;
    n.Ide.nNF = nNF;
    return n;
}

std::string notaAssinada(const Empresa& empresa, nfe::TNFe n) {
    const std::string xml = nfe::GeradorXml().gerar(n);
    return empresa.assinador.assinarNFe(xml);
}

std::string notaAssinada(const Empresa& empresa, int nNF, const std::string& cnpjDestinatario) {
    return notaAssinada(empresa, nota(empresa.cnpj, cnpjDestinatario, nNF));
}

// The found element is copied into a document of its own so that the signature is checked without
// the surrounding envelope. Only the test CA is trusted, so a note signed by a company of outraCa
// fails. A missing element returns false.
bool assinaturaValida(const std::string& texto, const std::string& elemento) {
    const xml::Document doc = xml::Document::parse(texto);
    const xml::Node no = doc.root().find(elemento);
    if (!no) return false;
    const std::string isolado = xml::Document::copyOf(no).serialize(false);
    return nfe::verificarAssinatura(isolado, Certificados::get().ca.certificatePem()).valid;
}

// The schema set is loaded once, on the first call, and reused by later calls.
std::string errosDeSchema(const std::string& xsd, const std::string& xml) {
    static xml::SchemaSet schemas(pastaSchemas());
    return xml::formatSchemaErrors(schemas.get(xsd).validate(xml));
}

} // namespace kestrova::teste
