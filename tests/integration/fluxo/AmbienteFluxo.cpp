/*
 * Builds and inspects a test world for an invoice's whole path. SetUp creates a test installation
 * on the Firebird target, zeroes the pauses, copies the schemas, writes the company's PFX and
 * registers the company with its settings in the NF-e database, optionally moving the certificate
 * onto a SoftHSM2 token, then starts the SEFAZ simulator and the application with its web services
 * pointed at the simulator. Tests act as the ERP, queueing rows through a lazily opened connection
 * or dropping request files, run ciclo() for a polling tick, then read answers, the staging row,
 * stored files and send logs. The free helpers reshape key=value request texts and build expected
 * answers.
 */
#include "fluxo/AmbienteFluxo.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "DatasRecentes.h"
#include "Filiais.h"
#include "data/Condicao.h"
#include "data/Instalacao.h"
#include "data/TdtmGerencia.h"
#include "data/TdtmNFE_grd.h"
#include "engine/TFrmNfe_Nfce_Motor40.h"
#include "infra/fb/Transaction.h"
#include "infra/fb/Win1252.h"
#include "shell/TfrmPrincipal.h"

namespace kestrova::teste {

namespace fs = std::filesystem;

// Reads the whole file as bytes with no line-ending translation; a file that cannot be opened
// gives an empty string.
std::string le(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string pedidoComoGravado(const std::string& nome) {
    return le(fs::path(KESTROVA_TEST_DATA) / "requests" / nome);
}

std::string pedido(const std::string& nome) {
    return comDatasRecentes(pedidoComoGravado(nome));
}

namespace {

// The key is the text before the first '=', or the whole line without one; trailing CR and spaces
// are trimmed, so "nnf \r" gives "nnf".
std::string chaveDaLinha(const std::string& linha) {
    std::string k = linha.substr(0, linha.find('='));
    while (!k.empty() && (k.back() == '\r' || k.back() == ' '))
        k.pop_back();
    return k;
}

} // namespace

// Only the nnf inside the [ide] section changes: with "[ide]\nnnf=10\n[emit]\nnnf=3" and numero
// 42, the first becomes "nnf=42" and the second stays. A replaced line also loses its trailing CR.
std::string comNumero(const std::string& texto, long long numero) {
    std::istringstream in(texto);
    std::string r, linha;
    bool emIde = false;
    while (std::getline(in, linha)) {
        // Any line holding '[' counts as a section header and ends or starts the [ide] section.
        if (linha.find('[') != std::string::npos) emIde = linha.find("[ide]") != std::string::npos;
        if (emIde && chaveDaLinha(linha) == "nnf") linha = "nnf=" + std::to_string(numero);
        r += linha + "\n";
    }
    return r;
}

// Every line whose key is in the list is dropped; kept lines are rejoined, each ended with "\n".
std::string semChaves(const std::string& texto, const std::vector<std::string>& chaves) {
    std::istringstream in(texto);
    std::string r, linha;
    while (std::getline(in, linha)) {
        bool fora = false;
        for (const auto& c : chaves)
            fora = fora || chaveDaLinha(linha) == c;
        if (!fora) r += linha + "\n";
    }
    return r;
}

std::string entre(const std::string& texto, const std::string& abre, const std::string& fecha) {
    const auto i = texto.find(abre);
    if (i == std::string::npos) return {};
    // The search for fecha starts after abre; a missing marker gives the same empty result as
    // nothing between them.
    const auto f = texto.find(fecha, i + abre.size());
    return f == std::string::npos ? std::string() : texto.substr(i + abre.size(), f - i - abre.size());
}

// Values past the seventh are ignored and missing ones are left empty after their key.
std::string respostaNota(const std::vector<std::string>& valores, bool arquivo) {
    static const char* chaves[] = {
        "Resultado=", "Mensagem=", "Recibo=", "ChaveNFE=", "NumeroLote=", "nProtocolo=", "Memo="};
    std::string r;
    for (std::size_t i = 0; i < 7; ++i) {
        r += chaves[i] + (i < valores.size() ? valores[i] : std::string());
        // The first six lines always end with CR LF; the seventh, Memo, only in a file, which is
        // then converted to WIN1252.
        if (arquivo || i < 6) r += "\r\n";
    }
    return arquivo ? fb::utf8ToWin1252(r) : r;
}

void AmbienteFluxo::SetUp() {
    std::string why;
    auto t = test::fbTarget(why);
    if (!t) GTEST_SKIP() << why;
    m_inst = std::make_unique<test::InstalacaoTeste>(*t);
    auto& inst = m_inst->inst();
    // Zero pauses so no test waits between the issuer's steps.
    inst.settings.set("Tempos", "PausaAposCopia", "0");
    inst.settings.set("Tempos", "PausaAntesConfiguracao", "0");
    inst.settings.set("Tempos", "PausaAntesVerificacao", "0");
    inst.settings.set("Tempos", "PausaAposPdf", "0");
    inst.settings.set("Tempos", "PausaEntreImpressoes", "0");
    inst.settings.set("Tempos", "PausaAntesEmailNota", "0");

    // The schema folder of the installation, with its marker files.
    const fs::path schemas = inst.home / "Schemas40";
    fs::create_directories(schemas);
    for (const auto& e : fs::directory_iterator(pastaSchemas()))
        fs::copy(e.path(), schemas / e.path().filename(), fs::copy_options::recursive);
    // The marker files hold "1" and "2".
    std::ofstream(schemas / "Schema_40_1.txt") << "1";
    std::ofstream(schemas / "Schema_40_2.txt") << "2";

    auto& cert = Certificados::get();
    m_pfx = m_inst->pasta().path() / "empresa.pfx";
    // The PFX is protected with the same password that is written into the settings below.
    std::ofstream(m_pfx, std::ios::binary) << emitidoEmpresa().pfx("senha-do-pfx");
    m_com = m_inst->pasta().path() / "com";
    fs::create_directories(m_com);
    {
        TdtmGerencia gerencia(m_inst->log(), inst);
        TdtmNFE_grd nfe(m_inst->log(), inst, gerencia);
        ASSERT_TRUE(nfe.dtmConectBanco(true));
        data::AdicionaEmpresa(nfe, {m_cnpj, "PADARIA E CONFEITARIA KESTROVA LTDA", m_com.string(), true});
        nfe.Grava_Valor_Referencia(m_cnpj, "rgTipoAmb", "1");
        // Registers the company's own description for error code 539.
        nfe.INSERTFILE("NOTAS_CODIGO_ERRO", {"COD_ERRO", "539", "DESC_ERRO",
                                             "Duplicidade com diferença na chave (texto da empresa)"});
        ASSERT_TRUE(nfe.dtmNFECommit());
        TFrmNfe_Nfce_Motor40 motor(m_inst->log(), inst, nfe, m_tempos, "Kestrova de Nota - NFE 4.0");
        nfe.CnpjCorrente = m_cnpj;
        motor.Ini_WriteString("Certificado", "Caminho", m_pfx.string());
        motor.Ini_WriteSecret("Certificado", "Senha", "senha-do-pfx");
        motor.Ini_WriteString("WebService", "UF", "SP");
        motor.Ini_WriteInteger("WebService", "Ambiente", 1);
        motor.Ini_WriteString("WebService", "CadeiaSefaz", cert.arquivo("ca.pem").string());
        motor.Ini_WriteString("WebService", "Intervalo", "1000");
        motor.Ini_WriteString("WebService", "PastaWebServices", pastaTabela().string());
        motor.Ini_WriteInteger("WebService", "TimeOut", 3000);
        ASSERT_TRUE(nfe.dtmNFECommit());
    }
    // In token mode the PFX path is configured as empty and the certificate is chosen by serial
    // number, with the token's PIN as password.
    if (comToken()) {
        const auto modulo = TokenSoftHsm::modulo();
        // Without a SoftHSM2 module the test is skipped rather than failed.
        if (!modulo) GTEST_SKIP() << "SoftHSM2 não instalado";
        m_token = std::make_unique<TokenSoftHsm>();
        m_token->importa(cert.emitente.emitido);
        inst.settings.set("Certificados", "ModuloPkcs11", *modulo);
        configuraCertificado("", cert.emitente.certificado.info().serialNumber, m_token->pin());
    }
    m_sim = std::make_unique<Simulador>(m_argumentosSimulador);
    app = std::make_unique<Aplicacao>(m_inst->log(), inst, Papel::Nota);
    // Set after construction, so the application's web service calls go to this test's simulator.
    app->motor().BaseWebServices = m_sim->base();
}

void AmbienteFluxo::TearDown() {
    // The application goes first, then the ERP connection, the simulator, the installation and
    // last the token.
    app.reset();
    erp.reset();
    m_sim.reset();
    m_inst.reset();
    m_token.reset();
}

// Opens its own connection each call, so it also works after SetUp while the application runs.
void AmbienteFluxo::configuraCertificado(const std::string& caminho, const std::string& numSerie,
                                         const std::string& senha) {
    auto& inst = m_inst->inst();
    TdtmGerencia gerencia(m_inst->log(), inst);
    TdtmNFE_grd nfe(m_inst->log(), inst, gerencia);
    ASSERT_TRUE(nfe.dtmConectBanco(true));
    TFrmNfe_Nfce_Motor40 motor(m_inst->log(), inst, nfe, m_tempos, "Kestrova de Nota - NFE 4.0");
    nfe.CnpjCorrente = m_cnpj;
    motor.Ini_WriteString("Certificado", "Caminho", caminho);
    motor.Ini_WriteString("Certificado", "NumSerie", numSerie);
    motor.Ini_WriteSecret("Certificado", "Senha", senha);
    ASSERT_TRUE(nfe.dtmNFECommit());
}

// Branches are numbered from 2: n = 2 gives filial(2) and filial(3). This returns a value, so
// failures throw instead of using ASSERT, which googletest allows only in void functions.
std::vector<std::string> AmbienteFluxo::adicionaFiliais(int n) {
    std::vector<std::string> cnpjs;
    auto& inst = m_inst->inst();
    TdtmGerencia gerencia(m_inst->log(), inst);
    TdtmNFE_grd nfe(m_inst->log(), inst, gerencia);
    if (!nfe.dtmConectBanco(true)) throw std::runtime_error("sem conexão com o banco NF-e");
    for (int i = 2; i < 2 + n; ++i) {
        const std::string cnpj = filial(i);
        const fs::path com = m_inst->pasta().path() / ("com-" + cnpj);
        fs::create_directories(com);
        data::AdicionaEmpresa(nfe, {cnpj, "PADARIA E CONFEITARIA KESTROVA LTDA", com.string(), true});
        nfe.Grava_Valor_Referencia(cnpj, "rgTipoAmb", "1");
        if (!nfe.dtmNFECommit()) throw std::runtime_error("filial não gravada");
        fb::Transaction tx(nfe.Conexao());
        // Clearing the branch's rows first, including the rgTipoAmb just written, leaves exactly
        // one copy of each company row after the INSERT ... SELECT.
        tx.execute("DELETE FROM CONFIG_GERAL WHERE CNPJ = ?", {cnpj});
        tx.execute("INSERT INTO CONFIG_GERAL (CNPJ, CAMPO_REF, CAMPO_VALOR, SESSAO_REFERENCIA, CAMPO_MEMO) "
                   "SELECT ?, CAMPO_REF, CAMPO_VALOR, SESSAO_REFERENCIA, CAMPO_MEMO FROM CONFIG_GERAL WHERE CNPJ = ?",
                   {cnpj, m_cnpj});
        tx.commit();
        cnpjs.push_back(cnpj);
    }
    return cnpjs;
}

// Only the first occurrence of the fixed emitter text is replaced; a text without it comes back
// unchanged.
std::string AmbienteFluxo::comEmitente(std::string texto, const std::string& cnpj) {
    const std::string de = "cnpj=11.222.333/0001-81";
    if (const auto i = texto.find(de); i != std::string::npos) texto.replace(i, de.size(), "cnpj=" + cnpj);
    return texto;
}

fb::Connection& AmbienteFluxo::conexaoErp() {
    // Opened on first use and kept until TearDown resets it.
    if (!erp) erp = std::make_unique<fb::Connection>(m_inst->conectaErp(m_inst->arquivoNFE()));
    return *erp;
}

// The row goes in with status 0 and model 55 and is committed at once, so the next ciclo() can see
// it.
void AmbienteFluxo::enfileira(int idTimer, long long nNota, int nSerie, const std::string& texto) {
    fb::Transaction tx(conexaoErp());
    tx.execute("INSERT INTO notas_txt (cnpj, idTimer, status, nNota, nSerie, nModelo, txt_nota) "
               "VALUES (?, ?, 0, ?, ?, 55, ?)",
               {m_cnpj, idTimer, nNota, nSerie, texto});
    tx.commit();
}

fs::path AmbienteFluxo::deixaArquivo(long long nNota, int nSerie, const std::string& texto) {
    char nome[64];
    // Series is zero-padded to 3 digits and number to 9: series 1, number 42 gives
    // "Nota001000000042#".
    std::snprintf(nome, sizeof nome, "Nota%03d%09lld#", nSerie, nNota);
    fs::create_directories(m_com / "-fil");
    const fs::path p = m_com / "-fil" / (nome + m_cnpj + ".txt");
    std::ofstream(p, std::ios::binary) << texto;
    return p;
}

void AmbienteFluxo::ciclo() {
    app->principal().TimerLerFileTimer();
}

std::vector<std::string> AmbienteFluxo::respostas(long long nNota, int nSerie) {
    std::vector<std::string> r;
    auto& db = app->nfe();
    // Status 0 rows are the unread answers; a failed select gives an empty list.
    if (db.SelectFile("3", "notas_txt_ret",
                      data::Condicao("CNPJ = ? and nNota = ? and nSerie = ? and status = ?",
                                     {m_cnpj, nNota, nSerie, 0})))
        for (auto* q = db.Slot("3"); !q->Fim(); q->Proximo())
            r.push_back(q->Texto("TXT_nota"));
    return r;
}

fs::path AmbienteFluxo::arquivoResposta(long long nNota, int nSerie) const {
    char nome[64];
    // Same naming as deixaArquivo, under -Resp with a "resp-nota" prefix; the path may not exist
    // yet.
    std::snprintf(nome, sizeof nome, "resp-nota%03d%09lld#", nSerie, nNota);
    return m_com / "-Resp" / (nome + m_cnpj + ".txt");
}

std::optional<std::string> AmbienteFluxo::respostaArquivo(long long nNota, int nSerie) {
    const fs::path p = arquivoResposta(nNota, nSerie);
    if (!fs::exists(p)) return std::nullopt;
    return le(p);
}

std::optional<LinhaNota> AmbienteFluxo::linhaNota(long long nNota, int nSerie) {
    auto& db = app->nfe();
    // Only the first row of slot "3" is read; no matching invoice gives nullopt.
    if (!db.SelectFile("3", "notas",
                       data::Condicao("CNPJ = ? and nNota = ? and nSerie = ?", {m_cnpj, nNota, nSerie})))
        return std::nullopt;
    const auto* q = db.Slot("3");
    LinhaNota l;
    l.idNota = q->Inteiro("id_Nota");
    l.status = q->Inteiro("status");
    l.chave = q->Texto("chaveNFE");
    l.protocolo = q->Texto("nProtocolo");
    l.recibo = q->Texto("nRecibo");
    l.mensagem = q->Texto("Mensagem_nota");
    l.retorno = q->Texto("nRetorno_nota");
    return l;
}

long long AmbienteFluxo::linhasFilhas(const std::string& tabela, long long idNota) {
    // Only the table names of the staging schema, never from outside.
    fb::Transaction tx(conexaoErp());
    const auto r = tx.queryOne("SELECT COUNT(*) FROM " + tabela + " WHERE id_nota = ?", {idNota});
    // The count is read before commit ends the transaction.
    tx.commit();
    return r.at(0).asInt();
}

std::vector<fs::path> AmbienteFluxo::arquivos(const std::string& fim) const {
    std::vector<fs::path> r;
    std::error_code ec;
    const fs::path raiz = m_inst->home() / "NFE";
    // With the error_code overload a missing NFE folder yields an empty list instead of throwing.
    for (auto it = fs::recursive_directory_iterator(raiz, ec); it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const std::string n = it->path().filename().string();
        if (n.size() >= fim.size() && n.compare(n.size() - fim.size(), fim.size(), fim) == 0)
            r.push_back(it->path());
    }
    // Sorted by path so results are in a fixed order across runs.
    std::sort(r.begin(), r.end());
    return r;
}

std::vector<fs::path> AmbienteFluxo::logsEnvio(const std::string& chave) const {
    std::vector<fs::path> r;
    for (const auto& p : arquivos(".txt"))
        if (p.filename().string().rfind(chave + "_", 0) == 0) r.push_back(p);
    // Oldest first by modification time, so back() is the latest send; equal times keep no fixed
    // order.
    std::sort(r.begin(), r.end(), [](const fs::path& a, const fs::path& b) {
        return fs::last_write_time(a) < fs::last_write_time(b);
    });
    return r;
}

std::string AmbienteFluxo::doLogEnvio(const std::string& chave, const std::string& prefixo) const {
    const auto logs = logsEnvio(chave);
    if (logs.empty()) return {};
    std::istringstream in(le(logs.back()));
    std::string linha;
    // Only the latest log is searched; the first line with the prefix wins, and no log or no line
    // gives an empty string.
    while (std::getline(in, linha)) {
        if (!linha.empty() && linha.back() == '\r') linha.pop_back();
        if (linha.rfind(prefixo, 0) == 0) return linha.substr(prefixo.size());
    }
    return {};
}

std::string AmbienteFluxo::reciboDoEnvio(const std::string& chave) const {
    // A line "MemoResp.: ...<nRec>123</nRec>..." gives "123".
    return entre(doLogEnvio(chave, "MemoResp.: "), "<nRec>", "</nRec>");
}

std::string AmbienteFluxo::vistos() const {
    std::string r;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(m_inst->pasta().path(), ec);
         it != fs::recursive_directory_iterator(); it.increment(ec))
        r += it->path().string() + "\n";
    // Every log entry since the start is appended after the folder listing.
    for (const auto& e : m_inst->log().since(0))
        r += e.source + ": " + e.text + "\n";
    return r;
}

} // namespace kestrova::teste
