/*
 * Brings the NF-e database's schema up to the newest numbered step, one step at a time. The steps
 * form a static list of actions: create a table in its layout from before the steps, create an
 * index or generator, add layout columns, commit in the middle of a step, or run a step-specific
 * function that migrates settings, writes flags or warns. Executa holds the database's turn
 * through a locked row of TRAVA_ATUALIZACAO in a separate transaction. It reads the level kept in
 * a generator, runs each step above that level and up to ultimoPasso in the module's transaction,
 * and moves the generator only after the step's work is committed. The first failing step is
 * rolled back and ends the run.
 */
#include "data/AtualizacaoEsquema.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <thread>

#include "data/Condicao.h"
#include "data/Gatilhos.h"
#include "data/MontaSql.h"
#include "data/TdtmNFE_grd.h"
#include "infra/crypto/SecretBox.h"
#include "infra/crypto/SecretString.h"
#include "infra/fb/FirebirdError.h"
#include "infra/fb/Generators.h"
#include "infra/fb/Transaction.h"
#include "util/Cnpj.h"
#include "util/frmfunczvk.h"

namespace kestrova::data {

namespace fs = std::filesystem;

namespace {

constexpr Banco kBanco = Banco::NFE;
constexpr const char* kConfig = "CONFIG_GERAL";
constexpr const char* kValor = "CAMPO_VALOR";
constexpr const char* kMemo = "Campo_memo";
// Longest sealed secret that segredo still writes to the short CAMPO_VALOR column; anything longer
// goes to the memo column.
constexpr std::size_t kLarguraValor = 100;

// Names are compared case-insensitively, since the steps write them in mixed case ("notas" and
// "NOTAS") and the catalogue keeps them in upper case.
bool mesmoNome(std::string_view a, std::string_view b) {
    return Maiusculas(std::string(a)) == Maiusculas(std::string(b));
}

// --- What a step does ----------------------------------------------------------------------------------

struct Execucao {
    // Passed to every action. tx is the transaction Executa got from db.Transacao(), so the steps'
    // own SQL and the module's helpers called through db run in the same unit of work that is
    // committed or rolled back per step.
    log::Log& log;
    const platform::Installation& inst;
    TdtmNFE_grd& db;
    fb::Transaction& tx;
    const AtualizacaoEsquema::Aviso& aviso;

    // Warnings go to the caller's callback when one was given, and otherwise to the log as
    // warnings of this origin.
    void avisa(const std::string& mensagem) const {
        if (aviso)
            aviso(mensagem);
        else
            log.warning(AtualizacaoEsquema::kOrigem, mensagem);
    }
};

enum class Tipo { Tabela, Indice, Gerador, Colunas, Confirma, Especial };

// What nomes holds depends on tipo: the indexes to create after a Tabela, the index names of an
// Indice, the generator names of a Gerador, or the column names of a Colunas. tabela stays empty
// for Gerador, Confirma and Especial.
struct Acao {
    Tipo tipo;
    std::string tabela;
    std::vector<std::string> nomes;
    int segmentoBlob = 0; // the queue table of the older steps was created with larger blob segments
    // Set only for Tipo::Especial, where it receives the shared Execucao.
    void (*especial)(Execucao&) = nullptr;
};

// Step numbers must increase along the list and may skip values; the level stored in the database
// is the number of the last step that committed.
struct Passo {
    int numero;
    std::vector<Acao> acoes;
};

Acao tabela(const char* nome, std::initializer_list<const char*> indices = {}, int segmento = 0) {
    Acao a{Tipo::Tabela, nome, {}, segmento};
    for (const char* i : indices)
        a.nomes.emplace_back(i);
    return a;
}
Acao indice(const char* nomeTabela, const char* nome) {
    return Acao{Tipo::Indice, nomeTabela, {nome}};
}
Acao gerador(const char* nome) {
    return Acao{Tipo::Gerador, {}, {nome}};
}
Acao colunas(const char* nomeTabela, std::initializer_list<const char*> nomes) {
    Acao a{Tipo::Colunas, nomeTabela, {}};
    for (const char* n : nomes)
        a.nomes.emplace_back(n);
    return a;
}
Acao confirma() {
    return Acao{Tipo::Confirma, {}, {}};
}
Acao especial(void (*f)(Execucao&)) {
    Acao a{Tipo::Especial, {}, {}};
    a.especial = f;
    return a;
}

// --- Looks at the database's own catalogue ---------------------------------------------------------------

bool existe(fb::Transaction& tx, const char* sql, const std::vector<fb::Param>& nomes) {
    // True when the catalogue query returns at least one row.
    return !tx.query(sql, nomes).empty();
}
bool existeTabela(fb::Transaction& tx, const std::string& nome) {
    // A view of the same name is not the table: creating the table over it fails, as it must.
    return existe(tx,
                  "SELECT 1 FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = ? AND RDB$VIEW_BLR IS NULL",
                  {Maiusculas(nome)});
}
bool existeIndice(fb::Transaction& tx, const std::string& nome) {
    return existe(tx, "SELECT 1 FROM RDB$INDICES WHERE RDB$INDEX_NAME = ?", {Maiusculas(nome)});
}
bool existeGatilho(fb::Transaction& tx, const std::string& nome) {
    return existe(tx, "SELECT 1 FROM RDB$TRIGGERS WHERE RDB$TRIGGER_NAME = ?", {Maiusculas(nome)});
}
bool existeGerador(fb::Transaction& tx, const std::string& nome) {
    return existe(tx, "SELECT 1 FROM RDB$GENERATORS WHERE RDB$GENERATOR_NAME = ?", {Maiusculas(nome)});
}

// --- The steps' own work -------------------------------------------------------------------------------

std::vector<std::string> cnpjsDasEmpresas(fb::Transaction& tx) {
    // Companies come in name order. A null CNPJ becomes the key of an empty text, so that
    // company's settings are still written under that key.
    std::vector<std::string> r;
    for (const auto& linha : tx.query("SELECT CNPJ_EMI FROM CONFIGNFE ORDER BY NOM_EMI"))
        r.push_back(ChaveCnpj(linha.at(0).isNull() ? std::string() : linha.at(0).asText()));
    return r;
}

// Step 28 runs before the table has its section column: the row is found by company and key alone.
void validarXmlDesligado(Execucao& e) {
    // Per company, updates the existing key or inserts it, so a rerun of the step leaves exactly
    // one row with "0".
    for (const auto& cnpj : cnpjsDasEmpresas(e.tx)) {
        const std::vector<fb::Param> chave{cnpj, std::string("CHKVALIDARXML")};
        if (existe(e.tx, "SELECT 1 FROM CONFIG_GERAL WHERE CNPJ = ? AND CAMPO_REF = ?", chave))
            e.tx.execute("UPDATE CONFIG_GERAL SET CAMPO_VALOR = ? WHERE CNPJ = ? AND CAMPO_REF = ?",
                         {std::string("0"), cnpj, std::string("CHKVALIDARXML")});
        else
            e.tx.execute("INSERT INTO CONFIG_GERAL (CNPJ, CAMPO_REF, CAMPO_VALOR) VALUES (?, ?, ?)",
                         {cnpj, std::string("CHKVALIDARXML"), std::string("0")});
    }
}

void empresasAtivas(Execucao& e) {
    // No WHERE clause: every company row is marked "T".
    e.tx.execute("UPDATE CONFIGNFE SET CNPJ_ATIVO = ?", {std::string("T")});
}

void avisoSchemas(Execucao& e) {
    e.avisa("Precisa que seja atualizado a pasta de schemas de NFE e NFCE.");
}

void secaoAntiga(Execucao& e) {
    // Step 71 commits the new section column before this runs, so every existing row, which starts
    // with a null section, is filled with "V-3.0".
    e.tx.execute("UPDATE CONFIG_GERAL SET SESSAO_REFERENCIA = ?", {std::string("V-3.0")});
}

// The settings of the earlier configuration window, read as it kept them (plain keys of the company).
struct ValoresAntigos {
    Execucao& e;
    std::string cnpj;

    // A key the company does not have reads as an empty text.
    std::string texto(const char* chave) const { return e.db.ValorReferencia(cnpj, chave).value_or(""); }
    // Empty text reads as 0. Anything else must be a whole base-ten integer: "12a" parses 12 but
    // stops at offset 2, so it throws, as do "abc" and out-of-range values. The exception carries
    // the company, the value and the key, and fails the step.
    int numero(const char* chave) const {
        const std::string t = texto(chave);
        if (t.empty()) return 0;
        std::size_t fim = 0;
        int v = 0;
        try {
            v = std::stoi(t, &fim, 10);
        } catch (const std::exception&) {
            fim = 0;
        }
        if (fim != t.size())
            throw std::runtime_error("empresa " + cnpj + ": o valor '" + t + "' de " + chave +
                                     " não é um número inteiro");
        return v;
    }
};

// Writes one company's values into a named section, plain values to CAMPO_VALOR and long text to
// Campo_memo.
class Gravador {
public:
    Gravador(Execucao& e, std::string cnpj) : m_e(e), m_cnpj(std::move(cnpj)) {}
    void texto(const char* secao, const char* chave, const std::string& valor) {
        m_e.db.Grava_Valor_Referencia_Sessao(m_cnpj, secao, chave, valor, kValor);
    }
    void inteiro(const char* secao, const char* chave, int valor) { texto(secao, chave, std::to_string(valor)); }
    void logico(const char* secao, const char* chave, bool valor) {
        texto(secao, chave, valor ? "TRUE" : "FALSE");
    }
    void memo(const char* secao, const char* chave, const std::string& valor) {
        m_e.db.Grava_Valor_Referencia_Sessao(m_cnpj, secao, chave, valor, kMemo);
    }
    // A secret kept in the clear by the earlier window is stored sealed from now on; one sealed too
    // long for the short column goes to the long one.
    void segredo(const char* secao, const char* chave, const std::string& valor) {
        // An empty value stays empty and an already sealed one is stored as it is. Otherwise it is
        // sealed with the key file kept under the installation's home, which is created when
        // missing.
        std::string guardado = valor;
        if (!valor.empty() && !crypto::SecretBox::isSealed(valor))
            guardado = crypto::SecretBox::loadOrCreate(crypto::SecretBox::defaultKeyFile(m_e.inst.home))
                           .seal(valor);
        // Both columns are always written, one of them empty, so a value left in the other column
        // by an earlier run is cleared. For example, a 150-character sealed text gives an empty
        // CAMPO_VALOR and a memo of 150 characters.
        const bool longo = guardado.size() > kLarguraValor;
        texto(secao, chave, longo ? std::string() : guardado);
        memo(secao, chave, longo ? guardado : std::string());
        // The sealed copy is wiped once both columns are written.
        crypto::wipe(guardado);
    }

private:
    Execucao& m_e;
    std::string m_cnpj;
};

void migraConfiguracao(Execucao& e) {
    const std::string programa = PastaDoPrograma(e.inst);
    for (const auto& cnpj : cnpjsDasEmpresas(e.tx)) {
        // Set to each company in turn before its old values are read and its new ones written.
        e.db.CnpjCorrente = cnpj;
        const ValoresAntigos v{e, cnpj};
        // Every old value is read before the first new one is written: some new keys share a name
        // with an old one (tamanhoDafonte, alturaDaLinha).
        struct Lido {
            const char* secao;
            const char* chave;
            std::string valor;
        };
        std::vector<Lido> textos;
        // Each call queues one value: the new section and key, read now from the old key.
        auto de = [&](const char* secao, const char* chave, const char* antiga) {
            textos.push_back({secao, chave, v.texto(antiga)});
        };
        de("Certificado", "Caminho", "edtCaminho");
        de("Certificado", "NumSerie", "edtNumSerie");
        de("Geral", "IdToken", "edtTokenId");
        de("WebService", "UF", "cbUF");
        de("Proxy", "Host", "edtProxyHost");
        de("Proxy", "Porta", "edtProxyPorta");
        de("Proxy", "User", "edtProxyUser");
        const std::pair<const char*, const char*> emitente[] = {
            {"CNPJ", "edtEmitCNPJ"},         {"IE", "edtEmitIE"},
            {"IM", "edtEmitIM"},             {"RazaoSocial", "edtEmitRazao"},
            {"Fantasia", "edtEmitFantasia"}, {"Fone", "edtEmitFone"},
            {"CEP", "edtEmitCEP"},           {"Logradouro", "edtEmitLogradouro"},
            {"Numero", "edtEmitNumero"},     {"Complemento", "edtEmitComp"},
            {"Bairro", "edtEmitBairro"},     {"CodCidade", "edtEmitCodCidade"},
            {"Cidade", "edtEmitCidade"},     {"UF", "edtEmitUF"}};
        for (const auto& [chave, antiga] : emitente)
            de("Emitente", chave, antiga);
        const std::pair<const char*, const char*> email[] = {
            {"Host", "edtSmtpHost"}, {"Port", "edtSmtpPort"}, {"User", "edtSmtpUser"}, {"Assunto", "edtEmailAssunto"}};
        for (const auto& [chave, antiga] : email)
            de("Email", chave, antiga);
        de("DANFE", "LogoMarca", "edtLogoMarca");

        struct Numero {
            const char* secao;
            const char* chave;
            int valor;
        };
        // The numbers are read here, before any writing; a non-numeric old value throws and fails
        // the step before anything of this company is written.
        const Numero numeros[] = {{"WebService", "UF_Index", v.numero("cbUF_Index")},
                                  {"WebService", "Ambiente", v.numero("rgTipoAmb")},
                                  {"DANFE", "Tipo", v.numero("rgTipoDanfe")},
                                  {"DANFE", "tamanhoDafonte", v.numero("tamanhoDafonte")},
                                  {"DANFE", "alturaDaLinha", v.numero("alturaDaLinha")},
                                  {"DANFE", "Mod_Imp_Danfe", v.numero("rgMod_Imp_Danfe")}};
        // The earlier window kept these check boxes as "0" when checked.
        const bool openDanfe = v.numero("chkOpenDanfe") == 0;
        const bool openEmail = v.numero("chkOpenEmail") == 0;
        const bool validarXml = v.numero("chkValidarXml") == 0;
        const bool verTestes = v.texto("chkVerTestes") == "SIM";
        const bool ocultaPreview = v.texto("chkOcultaPreview") == "SIM";
        const bool emailSsl = v.texto("cbEmailSSL") == "SIM";
        const std::string mensagemEmail = v.texto("mmEmailMsg");
        // The secrets are kept in locals so that they can be sealed and then wiped in place.
        std::string senhaCertificado = v.texto("edtSenha"), senhaProxy = v.texto("edtProxySenha"),
                    senhaSmtp = v.texto("edtSmtpPass"), token = v.texto("edtTokenNro");

        // Writing starts only after every old value of this company has been read.
        Gravador g(e, cnpj);
        for (const auto& t : textos)
            g.texto(t.secao, t.chave, t.valor);
        for (const auto& n : numeros)
            g.inteiro(n.secao, n.chave, n.valor);
        g.segredo("Certificado", "Senha", senhaCertificado);
        g.segredo("Proxy", "Pass", senhaProxy);
        g.segredo("Email", "Pass", senhaSmtp);
        g.segredo("Geral", "Token", token);
        for (auto* s : {&senhaCertificado, &senhaProxy, &senhaSmtp, &token})
            crypto::wipe(*s);

        // Fixed values written for every company, whatever it had before.
        g.inteiro("Certificado", "SSLLib", 2);
        g.inteiro("Certificado", "CryptLib", 2);
        g.inteiro("Certificado", "HttpLib", 1);
        g.inteiro("Certificado", "XmlSignLib", 3);
        g.logico("Geral", "AtualizarXML", true);
        g.logico("Geral", "ExibirErroSchema", false);
        g.texto("Geral", "FormatoAlerta", "TAG:%TAGNIVEL% ID:%ID%/%TAG%(%DESCRICAO%) - %MSG%.");
        g.inteiro("Geral", "FormaEmissao", 0);
        g.inteiro("Geral", "FormaEmissaoNFCE", 0);
        g.inteiro("Geral", "ModeloDF", 0);
        g.inteiro("Geral", "VersaoDF", 3);
        g.logico("Geral", "RetirarAcentos", true);
        g.logico("Geral", "Salvar", false);
        // Folders are built by appending to the program folder's path as PastaDoPrograma returns
        // it.
        g.texto("Geral", "PathSalvar", programa + "Logs");
        g.texto("Geral", "PathSchemas", programa + "Schemas40");
        g.logico("Geral", "OpenDanfe", openDanfe);
        g.logico("Geral", "OpenEmail", openEmail);
        g.logico("Geral", "ValidarXml", validarXml);
        g.logico("Geral", "VerTestes", verTestes);
        g.logico("Geral", "OcultaPreview", ocultaPreview);
        g.logico("WebService", "Visualizar", false);
        g.logico("WebService", "SalvarSOAP", false);
        g.logico("WebService", "AjustarAut", false);
        g.texto("WebService", "Aguardar", "1");
        g.texto("WebService", "Tentativas", "5");
        g.texto("WebService", "Intervalo", "0");
        g.inteiro("WebService", "TimeOut", 5000);
        g.inteiro("WebService", "SSLType", 1);
        for (const char* chave : {"Salvar", "PastaMensal", "AddLiteral"})
            g.logico("Arquivos", chave, true);
        g.logico("Arquivos", "EmissaoPathNFe", false);
        for (const char* chave : {"SalvarPathEvento", "SepararPorCNPJ", "SepararPorModelo"})
            g.logico("Arquivos", chave, true);
        for (const char* chave : {"PathNFe", "PathCan", "PathInu", "PathDPEC", "PathCCe", "PathEvento"})
            g.texto("Arquivos", chave, programa + "NFE40");
        g.logico("Email", "SSL", emailSsl);
        g.memo("Email", "Mensagem", mensagemEmail);
    }
}

void avisoContador(Execucao& e) {
    const char* programFiles = std::getenv("ProgramFiles");
    // When ProgramFiles is unset the path starts at the backslash, does not exist, and the warning
    // is given.
    const std::string winRar = std::string(programFiles ? programFiles : "") + "\\WinRar\\WinRAR.exe";
    std::error_code erro;
    // An error while checking counts as missing.
    if (!fs::exists(fs::path(winRar), erro))
        e.avisa("Será necessário a instalaçao do software winRar para a emissão de XML para a contabilidade");
    e.avisa("Dentro do config geral da NFE - configure o email do contador para envio de arquivos XML.");
}

// The technical responsible is the installation's (kestrova.ini, [ResponsavelTecnico]).
void responsavelTecnico(Execucao& e) {
    // The values come from the installation's settings, with IdCSRT falling back to "01", and are
    // the same for every company.
    const auto& ini = e.inst.settings;
    const std::string rt[] = {ini.get("ResponsavelTecnico", "CNPJ"), ini.get("ResponsavelTecnico", "Nome"),
                              ini.get("ResponsavelTecnico", "Email"), ini.get("ResponsavelTecnico", "Fone"),
                              ini.get("ResponsavelTecnico", "IdCSRT", "01")};
    const char* chaves[] = {"rtCNPJ", "rtNome", "rtEmail", "rtFone", "rtIdCSRT"};
    for (const auto& cnpj : cnpjsDasEmpresas(e.tx)) {
        e.db.CnpjCorrente = cnpj;
        Gravador g(e, cnpj);
        for (std::size_t i = 0; i < std::size(chaves); ++i)
            g.texto("Responsavel", chaves[i], rt[i]);
        // Reads the emitter's UF written into the Emitente section by step 73; only "PR" turns
        // both sending flags on.
        const bool pr = e.db.Busca_Valor_Referencia_Sessao(cnpj, "Emitente", "UF", kValor) == "PR";
        g.logico("Responsavel", "rtEnviarDados", pr);
        g.logico("Responsavel", "rtEnviarCSRT", pr);
    }
}

bool faltaNoPrograma(Execucao& e, const fs::path& relativo) {
    std::error_code erro;
    // A failed check counts as missing, so the warning is given.
    return !fs::exists(fs::path(PastaDoPrograma(e.inst)) / relativo, erro);
}

std::string avisoSchemasDaPasta(const char* atualizacao) {
    return std::string("Será necessário atualizar os SCHEMAS da pasta \"") + atualizacao + "\"";
}

void avisoArquivosDoPrograma(Execucao& e) {
    if (faltaNoPrograma(e, fs::path("Schemas40") / "Schema_40_3.txt"))
        e.avisa(avisoSchemasDaPasta("Atualizacao do Schema_3"));
    if (faltaNoPrograma(e, "NfeServicos.ini")) e.avisa("Será necessário o arquivo NfeServicos.ini");
}

void avisoSchema4(Execucao& e) {
    if (faltaNoPrograma(e, fs::path("Schemas40") / "Schema_40_4.txt"))
        e.avisa(avisoSchemasDaPasta("Atualizacao do Schema_4"));
}

void permissaoAtualizacaoWeb(Execucao& e) {
    // Delete and then insert, so a rerun leaves a single permission row.
    e.db.DeleteRegistro(kConfig, Condicao("sessao_referencia = ? and cnpj = ? and campo_ref = ?",
                                          {std::string("ATUALIZA_WEB"), std::string("000000"),
                                           std::string("PODE_ATUALIZAR_WEB")}));
    e.db.INSERTFILE(kConfig, {"sessao_referencia", "ATUALIZA_WEB", "CNPJ", "000000", "CAMPO_REF",
                              "PODE_ATUALIZAR_WEB", "CAMPO_VALOR", "SIM"});
}

void valorNovoCartas(Execucao& e) {
    // The helper keeps its own marker and commits on its own.
    ColunaValorNovoCartas(e.db);
}

void gatilhosDoEsquema(Execucao& e) {
    // Each trigger of the layout is created only when no trigger of that name exists.
    for (const auto& gatilho : gatilhos(kBanco))
        if (!existeGatilho(e.tx, gatilho.nome)) e.tx.execute(gatilho.sql);
}

// Tables, indexes and columns by step, as each step left them; the layout (Esquema) gives every type.
const std::vector<Passo>& passos() {
    // The list order is the order of the run: Executa stops at the first number above ultimoPasso
    // and skips those at or below the level. Step 17 has no action and only moves the level, and
    // step 78 does nothing where step 40 already created the queue.
    static const std::vector<Passo> lista = {
        {1, {tabela("CONFIG_GERAL")}},
        {2, {gerador("GERA_ID_NOTA"), tabela("notas", {"notas_a", "notas_b"})}},
        {3, {tabela("notas_cab", {"notas_cab_a"})}},
        {4, {colunas("notas", {"cnf"})}},
        {5, {tabela("notas_totais", {"notas_totais_a"}), colunas("notas_cab", {"xender"})}},
        {6, {tabela("notas_transp", {"notas_transp_a"})}},
        {7, {gerador("GERA_ID_ITEM"), tabela("notas_item", {"notas_item_a"})}},
        {8, {tabela("notas_item_ii", {"notas_item_ii_a", "notas_item_ii_b"})}},
        {9, {tabela("notas_item_imp", {"notas_item_imp_a", "notas_item_impi_b"})}},
        {10, {tabela("notas_fat", {"notas_fat_a"})}},
        {11, {tabela("notas_obs", {"notas_obs_a"})}},
        {12, {colunas("notas_obs", {"ct_lin"}), indice("notas_obs", "notas_obs_b")}},
        {13, {tabela("notas_Item_Ref", {"notas_Item_Ref_a"})}},
        {14, {tabela("notas_CCE", {"notas_CCE_a"})}},
        {15, {colunas("notas_CCE", {"n_timer"})}},
        {16, {colunas("notas_CCE", {"Status", "Mensagem"})}},
        {17, {}},
        {18, {colunas("NOTAS_TOTAIS", {"vtotTrib"}), colunas("NOTAS_ITEM", {"vtotTrib"})}},
        {19, {colunas("NOTAS", {"dhEmi", "dhSaiEnt", "iddest", "indFinal", "indPres"})}},
        {20, {colunas("NOTAS_CAB", {"idEstrangeiro", "indIeDest"})}},
        {21, {colunas("NOTAS_TOTAIS", {"vIcmsDeson", "dCompet"})}},
        {22, {colunas("NOTAS_ITEM_II", {"tpViaTransp", "tpIntermedio"})}},
        {23, {colunas("NOTAS_ITEM_II", {"cnpj", "ufTerceiro"})}},
        {24, {colunas("NOTAS_ITEM_IMP", {"vtotTrib"})}},
        {25, {colunas("NOTAS_ITEM_II", {"vafrmm"})}},
        {26, {colunas("NOTAS", {"Memo_NFE"})}},
        {27, {colunas("NOTAS", {"em_contigencia"})}},
        {28, {especial(validarXmlDesligado)}},
        {29, {colunas("NOTAS", {"serie_nfse"})}},
        {31, {colunas("NOTAS", {"nProtocolo_nfse"})}},
        {32, {colunas("NOTAS", {"Hambiente"})}},
        {33, {colunas("CONFIGNFE", {"cnpj_ativo"})}},
        {34, {especial(empresasAtivas)}},
        {35, {colunas("NOTAS_ITEM", {"nDraw", "NRE", "chnfe", "qexport"})}},
        {36, {colunas("NOTAS_ITEM", {"cEst"})}},
        {37,
         {colunas("NOTAS_TOTAIS", {"vICMSUFDest", "vICMSUFRemet"}),
          colunas("NOTAS_ITEM_IMP",
                  {"vbcUfDest", "pIcmsUfDest", "pIcmsInter", "pIcmsInterPart", "vIcmsUfDest", "vIcmsUfRemet"})}},
        {38, {colunas("NOTAS_TOTAIS", {"vFcpUFDest"}), colunas("NOTAS_ITEM_IMP", {"pFcpUfDest", "vFcpUfDest"})}},
        {39, {especial(avisoSchemas)}},
        {40, {tabela("notas_txt", {}, 2000)}},
        // The rows written before sections existed get the section of that version; the column is
        // usable only once committed.
        {71, {colunas("CONFIG_GERAL", {"sessao_referencia"}), confirma(), especial(secaoAntiga)}},
        {72, {colunas("CONFIG_GERAL", {"Campo_memo"})}},
        {73, {especial(migraConfiguracao)}},
        {74, {tabela("notas_txt_ret")}},
        {75,
         {colunas("NOTAS_TOTAIS", {"vFcp", "vFcpStRet", "vIpiDevol", "vFcpst"}),
          colunas("NOTAS_ITEM_IMP", {"pSt", "pFcp", "vBcFcp", "vFcp", "pFcpSt", "vBcFcpSt", "vFcpSt", "pFcpStRet",
                                     "vBcFcpStRet", "vFcpStRet"}),
          tabela("notas_pag", {"notas_pag_a"})}},
        {76, {colunas("NOTAS_ITEM_IMP", {"VBCFCPUFDEST"})}},
        {77, {colunas("NOTAS_ITEM_IMP", {"vicmsop", "pDif", "vicmsDif"})}},
        // Installations that never had step 40 get the queue here; the others already have it.
        {78, {tabela("notas_txt")}},
        {79, {colunas("NOTAS_PAG", {"indPag"})}},
        {80, {colunas("notas_fat", {"nFat", "vfat"})}},
        {82, {colunas("NOTAS_TXT_RET", {"nro_flag"}), colunas("NOTAS_TXT", {"nro_flag"})}},
        {83, {especial(avisoContador)}},
        {84, {colunas("NOTAS_ITEM_IMP", {"pDevol", "vipiDevol"})}},
        {85, {especial(responsavelTecnico)}},
        {86, {especial(avisoArquivosDoPrograma)}},
        {89, {especial(avisoSchema4), colunas("notas_item", {"cBenef"})}},
        {90, {especial(permissaoAtualizacaoWeb)}},
        {91, {tabela("notas_codigo_erro")}},
        {92, {especial(valorNovoCartas)}},
        {93, {colunas("NOTAS", {"indIntermed"})}},
        {94, {colunas("NOTAS_PAG", {"xpag"})}},
        {95, {colunas("NOTAS_TOTAIS", {"vIcmsMono", "vIcmsMonoRet", "vIcmsMonoReten"})}},
        {96,
         {colunas("NOTAS_ITEM_IMP", {"qbcMonoDif", "adRemIcmsDif", "vIcmsMonoDif", "qbcMonoRet", "adRemIcmsRet",
                                     "vIcmsMonoRet", "qbcMono", "adRemIcms", "vIcmsMono", "qbcMonoReten",
                                     "adRemIcmsReten", "vIcmsMonoReten", "predAdRem", "motRedadRem"})}},
        {97, {colunas("NOTAS_TOTAIS", {"qbcMono", "qbcMonoRet", "qbcMonoReten"})}},
        // The consumption-tax reform: the item's IBS/CBS/IS, then the note's and the totals' new fields.
        {98, {tabela("notas_item_ibscbs", {"notas_item_ibscbs_a", "notas_item_ibscbs_b"})}},
        {99,
         {colunas("NOTAS", {"cMunFGIBS", "tpNFDebito", "tpNFCredito", "dPrevEntrega", "tpEnteGov", "pRedutor",
                            "tpOperGov"}),
          colunas("NOTAS_ITEM", {"vItem", "chaveAcessoRef", "nItemRef"}),
          colunas("NOTAS_TOTAIS",
                  {"vBCIBSCBS",        "vDifUFTot",        "vDevTribUFTot",  "vIBSUFTot",
                   "vDifMunTot",       "vDevTribMunTot",   "vIBSMunTot",     "vIBSTot",
                   "vCredPresIBSTot",  "vCredPresCondSusIBSTot", "vDifCBSTot", "vDevTribCBSTot",
                   "vCBSTot",          "vCredPresCBSTot",  "vCredPresCondSusCBSTot", "vIBSMonoTot",
                   "vCBSMonoTot",      "vIBSMonoRetenTot", "vCBSMonoRetenTot", "vIBSMonoRetTot",
                   "vCBSMonoRetTot",   "vIBSEstCredTot",   "vCBSEstCredTot", "vISTot",
                   "vNFTot"})}},
        // The queue's pending rows found by one indexed query, and announced to the listeners by an event.
        {100, {indice("notas_txt", "notas_txt_a"), especial(gatilhosDoEsquema)}},
        // Several issuer processes on one database: who serves each company.
        {101, {tabela("empresa_processo", {"empresa_processo_a"})}},
    };
    return lista;
}

// Every action skips an object the database already has: a database created with today's layout, or
// one where an earlier run stopped after committing part of a step, goes through the same steps.
void executa(Execucao& e, const Acao& a) {
    switch (a.tipo) {
    case Tipo::Tabela: {
        // The table is created without the columns that later Colunas actions add, so those
        // actions add them when their steps run, as in a database that started before the steps.
        const Tabela& t = TabelaDoEsquema(kBanco, a.tabela);
        if (!existeTabela(e.tx, t.nome)) {
            Tabela antes = TabelaAntesDosPassos(t);
            // A non-zero segment size replaces the type of each blob column of the table.
            if (a.segmentoBlob)
                for (auto& c : antes.colunas)
                    if (c.blob()) c.tipo = "BLOB SUB_TYPE 0 SEGMENT SIZE " + std::to_string(a.segmentoBlob);
            e.tx.execute(antes.sqlCriar());
        }
        // Each listed index goes through the Indice case, so one that already exists is skipped.
        for (const auto& nome : a.nomes)
            executa(e, Acao{Tipo::Indice, t.nome, {nome}});
        break;
    }
    case Tipo::Indice: {
        const Tabela& t = TabelaDoEsquema(kBanco, a.tabela);
        for (const auto& nome : a.nomes) {
            if (existeIndice(e.tx, nome)) continue;
            // A copy of the layout with only the named index, so that sqlIndices produces just its
            // statements. An index name missing from the layout throws logic_error and fails the
            // step.
            Tabela so = t;
            so.indices.clear();
            for (const auto& i : t.indices)
                if (mesmoNome(i.nome, nome)) so.indices.push_back(i);
            if (so.indices.empty())
                throw std::logic_error("o índice " + nome + " não é do leiaute de " + t.nome);
            for (const auto& sql : so.sqlIndices())
                e.tx.execute(sql);
        }
        break;
    }
    case Tipo::Gerador:
        for (const auto& nome : a.nomes)
            if (!existeGerador(e.tx, nome)) fb::createGenerator(e.tx, nome);
        break;
    case Tipo::Colunas:
        for (const auto& nome : a.nomes)
            e.db.AdicionaColunaDoEsquema(a.tabela, nome);
        break;
    case Tipo::Confirma:
        // Commits what the step has done so far, so the following actions can use a column just
        // added; a later failure in the step rolls back only what came after this point.
        e.tx.commitRetaining();
        break;
    case Tipo::Especial:
        a.especial(e);
        break;
    }
}

int lerNivel(fb::Transaction& tx) {
    // A database without the level generator reads as kNivelSemGerador.
    if (!existeGerador(tx, AtualizacaoEsquema::kGeradorNivel)) return AtualizacaoEsquema::kNivelSemGerador;
    // An increment of 0 reads the current value without moving it.
    return static_cast<int>(fb::generatorValue(tx, AtualizacaoEsquema::kGeradorNivel, 0));
}

// Generators stand outside transactions: the level moves at once, by the difference, and only after the
// step's work is committed.
void defineNivel(fb::Transaction& tx, int nivel) {
    // The generator is moved by increment: at 40 with a target of 71, the increment is 31.
    const auto atual = fb::generatorValue(tx, AtualizacaoEsquema::kGeradorNivel, 0);
    fb::generatorValue(tx, AtualizacaoEsquema::kGeradorNivel, nivel - atual);
}

// The turn of the database: a transaction of this runner holding every row of TRAVA_ATUALIZACAO
// locked. Another runner's lock attempt conflicts until this transaction ends, and it waits.
void garanteTabelaTrava(fb::Connection& conexao) {
    // When the table already exists, the transaction is left to end as it goes out of scope.
    fb::Transaction tx(conexao);
    if (existeTabela(tx, AtualizacaoEsquema::kTabelaTrava)) return;
    try {
        tx.execute(TabelaDoEsquema(kBanco, AtualizacaoEsquema::kTabelaTrava).sqlCriar());
        tx.commit();
    } catch (const fb::FirebirdError&) {
        try {
            tx.rollback();
        } catch (const fb::FirebirdError&) {
        }
        // Another runner is creating it at the same moment: its table is there once it commits.
        for (int tentativa = 0; tentativa < 50; ++tentativa) {
            fb::Transaction outra(conexao);
            if (existeTabela(outra, AtualizacaoEsquema::kTabelaTrava)) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        throw;
    }
}

// The returned transaction holds the lock row until the caller ends it. Executa rolls it back at
// the end, having written nothing through it.
fb::Transaction tomaVez(fb::Connection& conexao, std::chrono::milliseconds esperaMaxima, log::Log& log) {
    const auto limite = std::chrono::steady_clock::now() + esperaMaxima;
    bool avisou = false;
    for (;;) {
        fb::Transaction tx(conexao);
        try {
            // An empty table means no lock row yet: it is inserted and committed, and the loop
            // runs again to lock it.
            if (!tx.query("SELECT VEZES FROM TRAVA_ATUALIZACAO WITH LOCK").empty()) return tx;
            // The first runner of this database: the row it will lock from now on.
            tx.execute("INSERT INTO TRAVA_ATUALIZACAO (VEZES) VALUES (0)");
            tx.commit();
            continue;
        } catch (const fb::FirebirdError& e) {
            // Only a conflict that can be retried is waited out; any other database error goes to
            // the caller.
            if (!e.retry()) throw;
        }
        tx.rollback();
        // The wait ends at esperaMaxima from the first try, with a runtime_error. The log gets a
        // single notice however long the wait lasts.
        if (std::chrono::steady_clock::now() >= limite)
            throw std::runtime_error("outra atualização do banco de dados está em andamento");
        if (!avisou) log.info(AtualizacaoEsquema::kOrigem, "aguardando outra atualização do banco de dados");
        avisou = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

std::string tresDigitos(int n) {
    char b[16];
    // Pads to three digits: 5 gives "005", 101 stays "101".
    std::snprintf(b, sizeof b, "%03d", n);
    return b;
}

} // namespace

std::string ResultadoAtualizacao::listaExecutados() const {
    // {71, 72} gives " 071, 072,", and no step gives an empty text.
    std::string r;
    for (int n : executados)
        r += " " + tresDigitos(n) + ",";
    return r;
}

std::string ResultadoAtualizacao::mensagemFalha() const {
    // Empty when every step that ran went through.
    if (!passoComFalha) return {};
    return "Atualizacao " + tresDigitos(*passoComFalha) + " falhou: " + motivo;
}

AtualizacaoEsquema::AtualizacaoEsquema(log::Log& log, const platform::Installation& inst, TdtmNFE_grd& db,
                                       Aviso aviso)
    : m_log(log), m_inst(inst), m_db(db), m_aviso(std::move(aviso)) {}

std::vector<int> AtualizacaoEsquema::Passos() {
    // The numbers in list order, that is in the order they run.
    std::vector<int> r;
    for (const auto& p : passos())
        r.push_back(p.numero);
    return r;
}

int AtualizacaoEsquema::Nivel() {
    // Connects when needed; without a connection the level cannot be read and a runtime_error is
    // thrown.
    if (!m_db.dtmConectBanco(true)) throw std::runtime_error("banco de dados da NFE não conectado");
    return lerNivel(m_db.Transacao());
}

ResultadoAtualizacao AtualizacaoEsquema::Executa(int ultimoPasso) {
    if (!m_db.dtmConectBanco(true)) throw std::runtime_error("banco de dados da NFE não conectado");
    ResultadoAtualizacao r;
    // The lock table must exist before the turn can be taken, so it is ensured first.
    garanteTabelaTrava(m_db.Conexao());
    fb::Transaction vez = tomaVez(m_db.Conexao(), esperaMaxima, m_log);
    fb::Transaction& tx = m_db.Transacao();
    // What the module had pending is not the steps' to keep or undo.
    tx.commitRetaining();
    // The generator's creation is committed before its value is set, and a new generator starts at
    // kNivelSemGerador, as lerNivel reads a missing one.
    if (!existeGerador(tx, kGeradorNivel)) {
        fb::createGenerator(tx, kGeradorNivel);
        tx.commitRetaining();
        defineNivel(tx, kNivelSemGerador);
    }
    int nivel = lerNivel(tx);
    Execucao e{m_log, m_inst, m_db, tx, m_aviso};
    for (const auto& passo : passos()) {
        if (passo.numero > ultimoPasso) break;
        if (passo.numero <= nivel) continue;
        try {
            for (const auto& acao : passo.acoes)
                executa(e, acao);
            // The level moves only after this commit: if the commit fails, the level stays and the
            // whole step runs again next time.
            tx.commitRetaining();
            defineNivel(tx, passo.numero);
        } catch (const std::exception& erro) {
            try {
                tx.rollbackRetaining();
            } catch (const std::exception& outro) {
                m_log.error(kOrigem, std::string("ao desfazer a atualização: ") + outro.what());
            }
            // Later steps are not run over a level that would skip this one: it is tried again next time.
            r.passoComFalha = passo.numero;
            r.motivo = erro.what();
            m_log.error(kOrigem, r.mensagemFalha());
            break;
        }
        nivel = passo.numero;
        r.executados.push_back(passo.numero);
        m_log.info(kOrigem, "atualização " + tresDigitos(passo.numero) + " executada");
    }
    // The last level reached: the starting level when no step ran, and the last committed step
    // when one failed.
    r.nivelFinal = nivel;
    // Releases the turn for other runners.
    vez.rollback();
    return r;
}

bool ColunaValorNovoCartas(TdtmNFE_grd& db) {
    constexpr const char* sessao = "BANCO_DE_DADOS";
    constexpr const char* geral = "000000";
    constexpr const char* marcador = "NOTAS_CCE_AT_01";
    // The marker under the general key "000000" says the copy was made: then nothing runs and the
    // result is false.
    if (db.Busca_Valor_Referencia_Sessao(geral, sessao, marcador, kValor) == "SIM") return false;
    auto& tx = db.Transacao();
    try {
        db.AdicionaColunaDoEsquema("notas_CCE", "vlr_new_memo");
        // The new column is usable only once its definition is committed.
        tx.commitRetaining();
        // Has no condition, so every row's valornovo is copied to the new column.
        db.UPDATEFILE("notas_CCE", Atribuicoes("vlr_new_memo = valornovo"), {});
        db.Grava_Valor_Referencia_Sessao(geral, sessao, marcador, "SIM", kValor);
        tx.commitRetaining();
    } catch (...) {
        // Any failure rolls back what is not yet committed and is rethrown to the step, which then
        // fails.
        tx.rollbackRetaining();
        throw;
    }
    return true;
}

Tabela TabelaAntesDosPassos(const Tabela& atual) {
    // Drops from a copy of the layout every column that any step's Colunas action adds to this
    // table, whatever the level. Table and column names match case-insensitively, so "NOTAS" and
    // "notas" both count; notas, for example, loses cnf and dhEmi.
    Tabela t = atual;
    for (const auto& p : passos())
        for (const auto& a : p.acoes)
            if (a.tipo == Tipo::Colunas && mesmoNome(a.tabela, atual.nome))
                for (const auto& nome : a.nomes)
                    std::erase_if(t.colunas, [&](const Coluna& c) { return mesmoNome(c.nome, nome); });
    return t;
}

std::vector<std::string> TabelasAnterioresAosPassos() {
    // The tables that already exist before step 1.
    return {"CONFIGNFE", "DANFENFE", "CEP", "gerador"};
}

} // namespace kestrova::data
