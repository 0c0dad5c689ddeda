/*
 * Builds a new installation in a fixed order. All checks run first, so a refusal changes nothing.
 * Then it creates the folders and the engine root and prepares the settings in memory. It then
 * creates both databases: tables, indexes and generators in one transaction, and triggers in a
 * second. Next it writes the PATHIB row and the NF-e marker rows. If any database step throws,
 * every database still attached is dropped and the error comes back as ErroInstalacao. The two ini
 * files are saved only after both databases are complete. The same file reads the enabled
 * companies and registers a new one.
 */
#include "data/Instalacao.h"

#include <cstdlib>
#include <sys/stat.h>

#include "data/ConexaoFirebird.h"
#include "data/Esquema.h"
#include "data/Gatilhos.h"
#include "data/MontaSql.h"
#include "data/TdtmNFE_grd.h"
#include "infra/crypto/SecretBox.h"
#include "infra/fb/EmbeddedRoot.h"
#include "infra/fb/Generators.h"
#include "infra/fb/Transaction.h"
#include "infra/ini/IniFile.h"
#include "platform/Installation.h"
#include "util/Cnpj.h"
#include "util/ZVKAplic.h"

namespace kestrova::data {
namespace fs = std::filesystem;

namespace {

const char* const kOrigem = "instalacao";
const char* const kArquivoNFE = "DanfeNFE.zvk";

// conexao stays empty until Connection::create succeeds, so the cleanup path can tell which
// databases were really created.
struct Banco_ {
    Banco banco;
    fs::path arquivo;
    std::optional<fb::Connection> conexao; // kept while the creation goes on, dropped on failure
};

// An unset variable and an empty one both give an empty string, and callers treat both as "not
// given".
std::string ambiente(const char* nome) {
    const char* v = std::getenv(nome);
    return v ? std::string(v) : std::string();
}

// MontaInsert checks the table and every column against the layout, so only the values travel as
// parameters.
void insere(fb::Transaction& tx, Banco banco, const char* tabela, const Pares& pares) {
    auto comando = MontaInsert(banco, tabela, pares);
    tx.execute(comando.sql, comando.valores);
}

// Each table's indexes are created right after the table, in the layout's order. The generators
// follow in the same transaction.
void criaEstrutura(fb::Connection& conexao, Banco banco) {
    fb::Transaction tx(conexao);
    for (const auto& tabela : tabelas(banco)) {
        tx.execute(tabela.sqlCriar());
        for (const auto& indice : tabela.sqlIndices())
            tx.execute(indice);
    }
    for (const auto& gerador : geradores(banco))
        fb::createGenerator(tx, gerador);
    tx.commit();
    // A trigger names its table, which must be committed first.
    fb::Transaction gatilhosTx(conexao);
    for (const auto& gatilho : gatilhos(banco))
        gatilhosTx.execute(gatilho.sql);
    gatilhosTx.commit();
}

// Rows that a database brought to the current level by the upgrade steps holds whatever its companies:
// the installation-wide web-update permission (step 90 writes it unconditionally) and the marker of the
// correction-letter memo column (step 92). Per-company rows of the steps come with each company's settings.
void preencheNFE(fb::Connection& conexao) {
    fb::Transaction tx(conexao);
    // Records the new database at the level this program creates, so it reads as already holding
    // every schema step.
    fb::setGenerator(tx, "Controla_Atualizacao_NFE_40", nivelEsquemaAtual());
    insere(tx, Banco::NFE, "CONFIG_GERAL",
           {{"sessao_referencia", "ATUALIZA_WEB"},
            {"CNPJ", "000000"},
            {"CAMPO_REF", "PODE_ATUALIZAR_WEB"},
            {"CAMPO_VALOR", "SIM"}});
    insere(tx, Banco::NFE, "CONFIG_GERAL",
           {{"sessao_referencia", "BANCO_DE_DADOS"},
            {"CNPJ", "000000"},
            {"CAMPO_REF", "NOTAS_CCE_AT_01"},
            {"CAMPO_VALOR", "SIM"}});
    tx.commit();
}

// The PATHIB row tells the management side where the NF-e database is. SERVIDOR_IB gets the
// "host:" prefix (empty when embedded) and PATH_IB gets the file path. Both lengths are checked
// before anything is created.
void preencheGerencia(fb::Connection& conexao, const std::string& servidorIb, const std::string& pathIb) {
    fb::Transaction tx(conexao);
    insere(tx, Banco::Gerencia, "PATHIB",
           {{"ALIAS_IB", TdtmNFE_grd::kAliasNFE},
            {"SERVIDOR_IB", servidorIb},
            {"PATH_IB", pathIb},
            {"COD_EMP", "0"}});
    tx.commit();
}

} // namespace

void CriaInstalacao(const OpcoesInstalacao& opcoes, log::Log& log) {
    if (opcoes.home.empty()) throw ErroInstalacao("informe a pasta da instalação (--home)");
    const fs::path home = fs::absolute(opcoes.home).lexically_normal();
    const fs::path dados = fs::absolute(opcoes.dados.value_or(home / "dados")).lexically_normal();
    const bool servidor = !opcoes.servidor.empty();
    // The colon separates server from path in the connection string, so it cannot appear in the
    // server name. For example, "db01/3051" becomes "db01/3051:<path>".
    if (servidor && opcoes.servidor.find(':') != std::string::npos)
        throw ErroInstalacao("servidor \"" + opcoes.servidor + "\" inválido: use HOST ou HOST/PORTA");

    // Position matters: index 0 is the management database and index 1 is the NF-e database, and
    // the code below addresses them by index. The management database is also created first.
    Banco_ bancos[] = {{Banco::Gerencia, dados / kBancoGerenciaPadrao, {}},
                       {Banco::NFE, dados / kArquivoNFE, {}}};

    // An existing installation is never overwritten.
    if (fs::exists(home / kArquivoConfiguracao))
        throw ErroInstalacao("já existe uma instalação em " + home.string() + " (" + kArquivoConfiguracao +
                             "); nada foi alterado");
    for (const auto& b : bancos)
        if (fs::exists(b.arquivo))
            throw ErroInstalacao("o banco de dados " + b.arquivo.string() + " já existe; nada foi alterado");

    const std::string prefixo = servidor ? opcoes.servidor + ":" : std::string();
    const std::string pathNFE = bancos[1].arquivo.string();
    // prefixo includes the trailing colon. A 19-character server name gives 20 and passes, while
    // 20 characters give 21 and are refused.
    if (prefixo.size() > 20)
        throw ErroInstalacao("o nome do servidor passa de 19 caracteres (coluna SERVIDOR_IB)");
    if (pathNFE.size() > 150)
        throw ErroInstalacao("o caminho do banco da NFE passa de 150 caracteres (coluna PATH_IB): " +
                             pathNFE);

    std::error_code ec;
    fs::create_directories(home / "C", ec);
    if (ec) throw ErroInstalacao("não foi possível criar " + (home / "C").string() + ": " + ec.message());
    // In embedded mode the data folder is always ensured. In server mode the folder is the
    // server's path, so it is created here only when it is missing locally.
    if (!servidor || !fs::exists(dados)) {
        fs::create_directories(dados, ec);
        if (ec) throw ErroInstalacao("não foi possível criar " + dados.string() + ": " + ec.message());
    }

    // The engine root of the installation; a process that has one active already (a test) keeps it.
    const fs::path raiz = home / "firebird";
    fb::prepareEmbeddedRoot(raiz);
    // Prepared every time, but activated only when the process has no active root yet.
    if (fb::activeEmbeddedRoot().empty()) fb::activateEmbeddedRoot(raiz);

    // kestrova.ini: drive C under the home, and the Firebird settings.
    platform::Installation inst = platform::Installation::open(home);
    ini::IniFile settings = inst.settings;
    settings.set("Drives", "C", "C");
    // Credentials come from the environment first. The user then falls back to the ini value, and
    // then to SYSDBA.
    Credenciais credenciais{ambiente("KESTROVA_FB_USER"), ambiente("KESTROVA_FB_PASSWORD")};
    if (credenciais.usuario.empty()) credenciais.usuario = settings.get("Firebird", "User", "SYSDBA");
    settings.set("Firebird", "User", credenciais.usuario);
    settings.set("Firebird", "EmbeddedRoot", "firebird");
    // Only server mode stores a password, sealed with the key file under home, which is created
    // when absent. Embedded mode needs none.
    if (servidor) {
        if (credenciais.senha.empty())
            throw ErroInstalacao("informe a senha do servidor Firebird na variável KESTROVA_FB_PASSWORD");
        auto caixa = crypto::SecretBox::loadOrCreate(crypto::SecretBox::defaultKeyFile(home));
        settings.set("Firebird", "Password", caixa.seal(credenciais.senha.view()));
    }

    try {
        for (auto& b : bancos) {
            fb::ConnectParams p;
            p.embedded = !servidor;
            p.database = prefixo + b.arquivo.string();
            p.user = credenciais.usuario;
            p.password = credenciais.senha;
            p.forcedWrites = opcoes.forcedWrites;
            // If create throws, conexao stays empty and the catch block skips this database.
            b.conexao.emplace(fb::Connection::create(p));
            criaEstrutura(*b.conexao, b.banco);
        }
        preencheGerencia(*bancos[0].conexao, prefixo, pathNFE);
        preencheNFE(*bancos[1].conexao);
        // Both databases are detached only after both have been filled, so a failure in either one
        // drops both.
        for (auto& b : bancos)
            b.conexao->detach();
    } catch (const std::exception& e) {
        for (auto& b : bancos) {
            if (!b.conexao || !b.conexao->attached()) continue;
            try {
                // A failed drop is only logged, so the error that caused the cleanup is the one
                // reported.
                b.conexao->drop();
            } catch (const std::exception& e2) {
                log.error(kOrigem, "não foi possível apagar " + b.arquivo.string() + ": " + e2.what());
            }
        }
        throw ErroInstalacao(std::string("não foi possível criar os bancos de dados: ") + e.what());
    }

    // Written only after both databases exist, so a failed creation leaves no configuration
    // pointing at them.
    settings.save(inst.settingsPath());
    ini::IniFile zvk;
    // The management database is reached through the same server prefix as the one the databases
    // were created with.
    zvk.set("IBGERENCIA", "PATH IB", prefixo + bancos[0].arquivo.string());
    zvk.save(home / kArquivoConfiguracao);
    log.info(kOrigem,
             "instalação criada em " + home.string() + " (bancos em " + prefixo + dados.string() + ")");
}

std::vector<EmpresaHabilitada> EmpresasHabilitadas(TdtmNFE_grd& nfe) {
    std::vector<EmpresaHabilitada> lista;
    // chave is normalised by ChaveCnpj. Homologation is read back from the NRO_COPIAS2 = 100
    // marker that AdicionaEmpresa writes.
    for (auto q = nfe.Seleciona("CONFIGNFE", Condicao("CNPJ_ATIVO = ?", {"T"}), "NOM_EMI"); !q.Fim(); q.Proximo())
        lista.push_back({ChaveCnpj(q.Texto("CNPJ_EMI")), q.Texto("NOM_EMI"), q.Inteiro("NRO_COPIAS2") == 100,
                         q.Texto("PATH_COMUNICACAO")});
    return lista;
}

void AdicionaEmpresa(TdtmNFE_grd& nfe, const NovaEmpresa& empresa) {
    if (!CnpjValido(empresa.cnpj)) throw ErroInstalacao("CNPJ inválido: \"" + empresa.cnpj + "\"");
    if (empresa.nome.empty()) throw ErroInstalacao("informe o nome da empresa");
    const std::string chave = ChaveCnpj(empresa.cnpj);
    {
        // Scans every row, including inactive companies, and compares ChaveCnpj forms. The same
        // CNPJ typed with different formatting is therefore caught as a duplicate.
        for (auto q = nfe.Seleciona("CONFIGNFE"); !q.Fim(); q.Proximo())
            if (ChaveCnpj(q.Texto("CNPJ_EMI")) == chave)
                throw ErroInstalacao("a empresa de CNPJ " + chave + " já está cadastrada (" +
                                     q.Texto("NOM_EMI") + ")");
    }
    // Pairs are given as a flat name, value list. The CNPJ is stored as typed, not as its key.
    // NRO_COPIAS2 is "100" in homologation and empty otherwise.
    nfe.INSERTFILE("CONFIGNFE", {"NOM_EMI", empresa.nome, "CNPJ_EMI", empresa.cnpj, "PATH_COMUNICACAO",
                                 empresa.pastaComunicacao, "CNPJ_ATIVO", "T", "NRO_COPIAS2",
                                 empresa.homologacao ? "100" : ""});
    // The general setting the folders are named by: a company in homologation keeps its documents
    // apart ("<cnpj>_Hom"), never mixed with the ones that have fiscal value.
    if (empresa.homologacao) nfe.Grava_Valor_Referencia(chave, "rgTipoAmb", "1");
    // The insert and the optional setting are only kept if this commit succeeds.
    if (!nfe.dtmNFECommit()) throw ErroInstalacao("a empresa não foi gravada (veja a mensagem acima)");
}

} // namespace kestrova::data
