// The schema runner on real databases: an older installation's database brought to today's layout, a
// step that fails, two runners of one database at once, and the correction letters' step on demand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <sys/wait.h>

#include "data/AtualizacaoEsquema.h"
#include "data/Condicao.h"
#include "data/Esquema.h"
#include "data/Gatilhos.h"
#include "data/InstalacaoTeste.h"
#include "data/MontaSql.h"
#include "data/TdtmGerencia.h"
#include "data/TdtmNFE_grd.h"
#include "exchange/TextoNota.h"
#include "infra/crypto/SecretBox.h"
#include "infra/fb/EventWatcher.h"
#include "infra/fb/Generators.h"
#include "infra/fb/Transaction.h"

using namespace kestrova;
namespace fs = std::filesystem;

namespace {

constexpr const char* kNivel = "Controla_Atualizacao_NFE_40";

// Tables, columns (type, sub-type, length, scale, nullability, default), indexes and generators as the
// database's own catalogue shows them.
std::set<std::string> catalogo(fb::Connection& c) {
    fb::Transaction tx(c);
    std::set<std::string> r;
    for (const auto& l : tx.query(
             "SELECT TRIM(RF.RDB$RELATION_NAME), TRIM(RF.RDB$FIELD_NAME), F.RDB$FIELD_TYPE, "
             "COALESCE(F.RDB$FIELD_SUB_TYPE, 0), F.RDB$FIELD_LENGTH, COALESCE(F.RDB$FIELD_SCALE, 0), "
             "COALESCE(F.RDB$FIELD_PRECISION, 0), COALESCE(RF.RDB$NULL_FLAG, F.RDB$NULL_FLAG, 0), "
             "COALESCE(CAST(COALESCE(RF.RDB$DEFAULT_SOURCE, F.RDB$DEFAULT_SOURCE) AS VARCHAR(200)), '') "
             "FROM RDB$RELATION_FIELDS RF JOIN RDB$RELATIONS R ON R.RDB$RELATION_NAME = RF.RDB$RELATION_NAME "
             "JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME = RF.RDB$FIELD_SOURCE "
             "WHERE COALESCE(R.RDB$SYSTEM_FLAG, 0) = 0")) {
        std::string s = "coluna";
        for (std::size_t i = 0; i < 9; ++i)
            s += " " + l.at(i).asText();
        r.insert(s);
    }
    for (const auto& l : tx.query("SELECT TRIM(I.RDB$INDEX_NAME), TRIM(I.RDB$RELATION_NAME), "
                                  "S.RDB$FIELD_POSITION, TRIM(S.RDB$FIELD_NAME) FROM RDB$INDICES I "
                                  "JOIN RDB$INDEX_SEGMENTS S ON S.RDB$INDEX_NAME = I.RDB$INDEX_NAME "
                                  "WHERE COALESCE(I.RDB$SYSTEM_FLAG, 0) = 0"))
        r.insert("indice " + l.at(0).asText() + " " + l.at(1).asText() + " " + l.at(2).asText() + " " +
                 l.at(3).asText());
    for (const auto& l :
         tx.query("SELECT TRIM(RDB$GENERATOR_NAME) FROM RDB$GENERATORS WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0"))
        r.insert("gerador " + l.at(0).asText());
    for (const auto& l : tx.query("SELECT TRIM(RDB$TRIGGER_NAME), TRIM(RDB$RELATION_NAME), RDB$TRIGGER_TYPE, "
                                  "COALESCE(RDB$TRIGGER_INACTIVE, 0) FROM RDB$TRIGGERS "
                                  "WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0"))
        r.insert("gatilho " + l.at(0).asText() + " " + l.at(1).asText() + " " + l.at(2).asText() + " " +
                 l.at(3).asText());
    return r;
}

std::string diferenca(const std::set<std::string>& a, const std::set<std::string>& b) {
    std::string r;
    for (const auto& s : a)
        if (!b.count(s)) r += "  " + s + "\n";
    return r;
}

// The program's command line in a process of its own, started now (nullptr when it is not built) and
// waited for: exit status and everything it printed.
FILE* iniciaKestrova(const std::vector<std::string>& args) {
    const fs::path programa = fs::path(KESTROVA_BIN_DIR) / "src" / "service" / "kestrova";
    if (!fs::exists(programa)) return nullptr;
    std::string cmd = programa.string();
    for (const auto& a : args)
        cmd += " '" + a + "'";
    return ::popen((cmd + " 2>&1").c_str(), "r");
}

std::pair<int, std::string> terminaKestrova(FILE* p) {
    std::string saida;
    char b[512];
    while (std::fgets(b, sizeof b, p))
        saida += b;
    const int st = ::pclose(p);
    return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, saida};
}

std::optional<std::pair<int, std::string>> kestrova(const std::vector<std::string>& args) {
    FILE* p = iniciaKestrova(args);
    if (!p) return std::nullopt;
    return terminaKestrova(p);
}

std::vector<int> passosDe(int primeiro, int ultimo) {
    std::vector<int> r;
    for (int n : data::AtualizacaoEsquema::Passos())
        if (n >= primeiro && n <= ultimo) r.push_back(n);
    return r;
}

class DbAtualizacaoEsquema : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        auto t = test::fbTarget(why);
        if (!t) GTEST_SKIP() << why;
        m_inst = std::make_unique<test::InstalacaoTeste>(*t);
    }
    void TearDown() override { fecha(); }

    fb::ConnectParams params() const {
        auto p = m_inst->target().params(m_inst->arquivoNFE());
        p.forcedWrites = false;
        return p;
    }
    fb::Connection conecta() const { return fb::Connection::attach(params()); }

    // The database of an older installation: only the tables kept by the installation's other programs,
    // as they were before any step, and the level generator at 0.
    void bancoNivelZero() {
        fecha();
        conecta().drop();
        auto c = fb::Connection::create(params());
        fb::Transaction tx(c);
        for (const auto& nome : data::TabelasAnterioresAosPassos()) {
            auto t = data::TabelaAntesDosPassos(data::TabelaDoEsquema(data::Banco::NFE, nome));
            tx.execute(t.sqlCriar());
            for (const auto& i : t.sqlIndices())
                tx.execute(i);
        }
        fb::createGenerator(tx, kNivel);
        tx.commit();
        // Rows go in only once the tables' definitions are committed.
        fb::Transaction linhas(c);
        linhas.execute("INSERT INTO CONFIGNFE (NOM_EMI, CNPJ_EMI) VALUES ('B EMPRESA', '11.222.333/0001-81')");
        linhas.execute("INSERT INTO CONFIGNFE (NOM_EMI, CNPJ_EMI) VALUES ('A EMPRESA', '44.555.666/0001-72')");
        linhas.commit();
    }

    TdtmNFE_grd& nfe() {
        if (!m_nfe) {
            m_gerencia = std::make_unique<TdtmGerencia>(m_inst->log(), m_inst->inst());
            m_nfe = std::make_unique<TdtmNFE_grd>(m_inst->log(), m_inst->inst(), *m_gerencia);
            EXPECT_TRUE(m_nfe->dtmConectBanco(true));
        }
        return *m_nfe;
    }
    void fecha() {
        m_nfe.reset();
        m_gerencia.reset();
    }
    data::ResultadoAtualizacao atualiza(int ultimo = data::nivelEsquemaAtual()) {
        data::AtualizacaoEsquema a(m_inst->log(), m_inst->inst(), nfe(),
                                   [this](const std::string& m) { m_avisos.push_back(m); });
        a.esperaMaxima = m_espera;
        return a.Executa(ultimo);
    }
    int nivel() {
        auto c = conecta();
        fb::Transaction tx(c);
        return static_cast<int>(fb::generatorValue(tx, kNivel, 0));
    }
    void executa(const std::string& sql) {
        auto c = conecta();
        fb::Transaction tx(c);
        tx.execute(sql);
        tx.commit();
    }
    bool temColuna(const std::string& tabela, const std::string& coluna) {
        auto c = conecta();
        fb::Transaction tx(c);
        return !tx.query("SELECT 1 FROM RDB$RELATION_FIELDS WHERE RDB$RELATION_NAME = ? AND RDB$FIELD_NAME = ?",
                         {tabela, coluna})
                    .empty();
    }
    std::vector<std::string> valores(const std::string& cnpj, const std::string& sessao, const std::string& chave,
                                     const std::string& coluna = "CAMPO_VALOR") {
        auto c = conecta();
        fb::Transaction tx(c);
        std::vector<std::string> r;
        for (const auto& l : tx.query("SELECT " + coluna +
                                          " FROM CONFIG_GERAL WHERE CNPJ = ? AND SESSAO_REFERENCIA = ? AND "
                                          "CAMPO_REF = ?",
                                      {cnpj, sessao, chave}))
            r.push_back(l.at(0).isNull() ? std::string() : l.at(0).asText());
        return r;
    }

    std::unique_ptr<test::InstalacaoTeste> m_inst;
    std::unique_ptr<TdtmGerencia> m_gerencia;
    std::unique_ptr<TdtmNFE_grd> m_nfe;
    std::vector<std::string> m_avisos;
    std::chrono::milliseconds m_espera{std::chrono::seconds(30)};
};

TEST_F(DbAtualizacaoEsquema, NovoBancoJaEstaNoUltimoNivelENadaExecuta) {
    EXPECT_EQ(nivel(), data::nivelEsquemaAtual());
    EXPECT_EQ(data::AtualizacaoEsquema::Passos().back(), data::nivelEsquemaAtual());
    const auto r = atualiza();
    EXPECT_TRUE(r.ok()) << r.mensagemFalha();
    EXPECT_TRUE(r.executados.empty()) << r.listaExecutados();
    EXPECT_EQ(r.nivelFinal, data::nivelEsquemaAtual());
    EXPECT_TRUE(m_avisos.empty());
}

// Older databases in each state the runner meets, brought to today's layout: column by column the same
// as a database created new.
TEST_F(DbAtualizacaoEsquema, BancoAntigoChegaAoLeiauteDeHoje) {
    std::set<std::string> novo;
    {
        auto c = conecta();
        novo = catalogo(c);
    }
    struct Caso {
        const char* nome;
        int ateAntes;       // steps run by the older installation (0: none)
        bool semGerador;    // the level generator dropped afterwards
        int primeiroPasso;  // first step the runner must do
    };
    const Caso casos[] = {{"nivel 0", 0, false, 1},
                          {"nivel 40", 40, false, 71},
                          {"sem gerador, tabelas dos passos 1 a 40", 40, true, 71}};
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.nome);
        bancoNivelZero();
        if (caso.ateAntes) {
            const auto antes = atualiza(caso.ateAntes);
            ASSERT_TRUE(antes.ok()) << antes.mensagemFalha();
            ASSERT_EQ(antes.executados, passosDe(1, caso.ateAntes));
            fecha();
        }
        if (caso.semGerador) executa("DROP GENERATOR " + std::string(kNivel));
        m_avisos.clear();
        const auto r = atualiza();
        ASSERT_TRUE(r.ok()) << r.mensagemFalha();
        EXPECT_EQ(r.executados, passosDe(caso.primeiroPasso, data::nivelEsquemaAtual()));
        EXPECT_EQ(r.nivelFinal, data::nivelEsquemaAtual());
        fecha();
        EXPECT_EQ(nivel(), data::nivelEsquemaAtual());
        std::set<std::string> atualizado;
        {
            auto c = conecta();
            atualizado = catalogo(c);
        }
        EXPECT_EQ(diferenca(novo, atualizado), "") << "falta no banco atualizado";
        EXPECT_EQ(diferenca(atualizado, novo), "") << "sobra no banco atualizado";

        // What the steps write: every company active, the web-update permission once, the letters'
        // marker, the technical responsible for each company, the notices of the steps run.
        EXPECT_EQ(valores("000000", "ATUALIZA_WEB", "PODE_ATUALIZAR_WEB"), std::vector<std::string>{"SIM"});
        EXPECT_EQ(valores("000000", "BANCO_DE_DADOS", "NOTAS_CCE_AT_01"), std::vector<std::string>{"SIM"});
        for (const char* cnpj : {"11222333000181", "44555666000172"}) {
            EXPECT_EQ(valores(cnpj, "RESPONSAVEL", "RTENVIARDADOS"), std::vector<std::string>{"FALSE"});
            EXPECT_EQ(valores(cnpj, "GERAL", "VERSAODF"), std::vector<std::string>{"3"});
        }
        const bool comPasso39 = caso.primeiroPasso == 1;
        EXPECT_EQ(std::count(m_avisos.begin(), m_avisos.end(),
                             "Precisa que seja atualizado a pasta de schemas de NFE e NFCE."),
                  comPasso39 ? 1 : 0);
        EXPECT_EQ(std::count(m_avisos.begin(), m_avisos.end(),
                             "Dentro do config geral da NFE - configure o email do contador para envio de "
                             "arquivos XML."),
                  1);

        const auto denovo = atualiza();
        EXPECT_TRUE(denovo.executados.empty()) << denovo.listaExecutados();
        fecha();
    }
}

// Step 73 carries the earlier window's plain values into the engine's sections; the secrets are sealed.
TEST_F(DbAtualizacaoEsquema, Passo73MigraAConfiguracaoAntiga) {
    bancoNivelZero();
    ASSERT_TRUE(atualiza(72).ok());
    fecha();
    for (const auto& [chave, valor] : std::vector<std::pair<std::string, std::string>>{
             {"EDTCAMINHO", "C:\\cert\\a.pfx"}, {"EDTSENHA", "segredo"}, {"RGTIPOAMB", "1"},
             {"CHKOPENDANFE", "0"}, {"CHKOPENEMAIL", "1"}, {"CBEMAILSSL", "SIM"}, {"TAMANHODAFONTE", "9"}})
        executa("INSERT INTO CONFIG_GERAL (CNPJ, CAMPO_REF, CAMPO_VALOR) VALUES ('44555666000172', '" + chave +
                "', '" + valor + "')");
    ASSERT_TRUE(atualiza(73).ok());
    fecha();
    const std::string c = "44555666000172";
    EXPECT_EQ(valores(c, "CERTIFICADO", "CAMINHO"), std::vector<std::string>{"C:\\cert\\a.pfx"});
    EXPECT_EQ(valores(c, "WEBSERVICE", "AMBIENTE"), std::vector<std::string>{"1"});
    EXPECT_EQ(valores(c, "GERAL", "OPENDANFE"), std::vector<std::string>{"TRUE"});
    EXPECT_EQ(valores(c, "GERAL", "OPENEMAIL"), std::vector<std::string>{"FALSE"});
    EXPECT_EQ(valores(c, "EMAIL", "SSL"), std::vector<std::string>{"TRUE"});
    EXPECT_EQ(valores(c, "DANFE", "TAMANHODAFONTE"), std::vector<std::string>{"9"});
    const auto senha = valores(c, "CERTIFICADO", "SENHA");
    ASSERT_EQ(senha.size(), 1u);
    ASSERT_TRUE(crypto::SecretBox::isSealed(senha[0])) << "a senha ficou em claro";
    EXPECT_EQ(crypto::SecretBox::load(crypto::SecretBox::defaultKeyFile(m_inst->home())).open(senha[0]),
              "segredo");
}

// A step that fails stops the run with its number and reason; its statements are undone, the level
// stays below it and the next run does it.
TEST_F(DbAtualizacaoEsquema, PassoQueFalhaParaDesfazEMantemONivel) {
    struct Caso {
        const char* nome;
        int nivelAntes;
        int passo;
        const char* prepara;
        const char* conserta;
        const char* motivo; // part of the reason
        std::pair<const char*, const char*> colunaDesfeita;
    };
    const Caso casos[] = {
        {"objeto conflitante", 74, 75, "CREATE VIEW NOTAS_PAG (ID_NOTA) AS SELECT 1 FROM RDB$DATABASE",
         "DROP VIEW NOTAS_PAG", "NOTAS_PAG", {"NOTAS_TOTAIS", "VFCP"}},
        {"valor antigo que não é número", 72, 73,
         "INSERT INTO CONFIG_GERAL (CNPJ, CAMPO_REF, CAMPO_VALOR) VALUES ('11222333000181', 'RGTIPOAMB', 'x')",
         "DELETE FROM CONFIG_GERAL WHERE CAMPO_REF = 'RGTIPOAMB'", "rgTipoAmb", {nullptr, nullptr}},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.nome);
        bancoNivelZero();
        ASSERT_TRUE(atualiza(caso.nivelAntes).ok());
        fecha();
        executa(caso.prepara);

        const auto r = atualiza();
        EXPECT_FALSE(r.ok());
        ASSERT_EQ(r.passoComFalha, caso.passo);
        EXPECT_NE(r.motivo.find(caso.motivo), std::string::npos) << r.motivo;
        EXPECT_TRUE(r.executados.empty()) << r.listaExecutados();
        EXPECT_EQ(r.nivelFinal, caso.nivelAntes);
        EXPECT_NE(r.mensagemFalha().find("Atualizacao 0" + std::to_string(caso.passo) + " falhou"),
                  std::string::npos);
        EXPECT_TRUE(m_inst->registrou(data::AtualizacaoEsquema::kOrigem, r.mensagemFalha()));
        // The program's next unit of work commits the module's transaction: nothing of the step may
        // be left in it.
        EXPECT_TRUE(nfe().dtmNFECommit());
        fecha();
        // The command line says the same and fails.
        const auto cli = kestrova({"db", "atualiza", "--home", m_inst->home().string()});
        if (cli) {
            EXPECT_EQ(cli->first, 1) << cli->second;
            EXPECT_NE(cli->second.find(r.mensagemFalha()), std::string::npos) << cli->second;
        }
        EXPECT_EQ(nivel(), caso.nivelAntes);
        // Nothing of the step is left behind, and no later step ran over it.
        if (caso.colunaDesfeita.first) {
            EXPECT_FALSE(temColuna(caso.colunaDesfeita.first, caso.colunaDesfeita.second));
        }
        EXPECT_FALSE(temColuna("NOTAS_ITEM", "CBENEF"));
        // The first company in name order was migrated before the second failed: undone too.
        if (caso.passo == 73) {
            EXPECT_TRUE(valores("44555666000172", "GERAL", "VERSAODF").empty());
        }

        executa(caso.conserta);
        const auto denovo = atualiza();
        EXPECT_TRUE(denovo.ok()) << denovo.mensagemFalha();
        EXPECT_EQ(denovo.executados, passosDe(caso.passo, data::nivelEsquemaAtual()));
        fecha();
    }
}

// While another connection holds the database's turn, a runner waits and runs nothing; when the turn
// is free it runs.
TEST_F(DbAtualizacaoEsquema, RunnerEsperaAVezDeOutro) {
    bancoNivelZero();
    ASSERT_TRUE(atualiza(40).ok());
    fecha();
    {
        auto outro = conecta();
        fb::Transaction vez(outro);
        ASSERT_FALSE(vez.query("SELECT VEZES FROM TRAVA_ATUALIZACAO WITH LOCK").empty());
        m_espera = std::chrono::seconds(1);
        EXPECT_THROW(atualiza(), std::runtime_error);
        fecha();
        EXPECT_EQ(nivel(), 40);
    }
    const auto r = atualiza();
    EXPECT_EQ(r.executados, passosDe(71, data::nivelEsquemaAtual()));
}

// Two programs of the installation update the same database at once: each step is done by exactly one.
TEST_F(DbAtualizacaoEsquema, DoisProcessosExecutamCadaPassoUmaVez) {
    bancoNivelZero();
    fecha();
    const std::vector<std::string> args{"db", "atualiza", "--home", m_inst->home().string()};
    std::vector<FILE*> processos;
    for (int i = 0; i < 2; ++i)
        processos.push_back(iniciaKestrova(args));
    if (!processos[0]) GTEST_SKIP() << "kestrova não compilado";
    std::map<int, int> vezes;
    for (FILE* p : processos) {
        ASSERT_NE(p, nullptr);
        const auto [codigo, saida] = terminaKestrova(p);
        EXPECT_EQ(codigo, 0) << saida;
        const std::string marca = "Atualizacoes executadas = ";
        const auto pos = saida.find(marca);
        ASSERT_NE(pos, std::string::npos) << saida;
        std::istringstream lista(saida.substr(pos + marca.size(), saida.find('\n', pos) - pos - marca.size()));
        std::string item;
        while (std::getline(lista, item, ','))
            if (item.find_first_not_of(' ') != std::string::npos) ++vezes[std::stoi(item)];
    }
    std::map<int, int> umaVez;
    for (int n : data::AtualizacaoEsquema::Passos())
        umaVez[n] = 1;
    EXPECT_EQ(vezes, umaVez);
    EXPECT_EQ(nivel(), data::nivelEsquemaAtual());
}

// The letters' column made on demand, before the runner got to step 92: the level is left alone, the
// runner still does every step above it, and its step 92 keeps the full values written since.
TEST_F(DbAtualizacaoEsquema, Passo92SobDemandaNaoPulaPassosNemApagaValores) {
    bancoNivelZero();
    ASSERT_TRUE(atualiza(89).ok());
    fecha();
    executa("INSERT INTO NOTAS_CCE (ID_NOTA, N_ITEM, VALORNOVO) VALUES (1, 1, 'curto')");
    EXPECT_TRUE(data::ColunaValorNovoCartas(nfe()));
    EXPECT_FALSE(data::ColunaValorNovoCartas(nfe())); // the marker is there: nothing more to do
    fecha();
    EXPECT_EQ(nivel(), 89);
    EXPECT_EQ(valores("000000", "BANCO_DE_DADOS", "NOTAS_CCE_AT_01"), std::vector<std::string>{"SIM"});
    const std::string longo(300, 'L');
    executa("INSERT INTO NOTAS_CCE (ID_NOTA, N_ITEM, VALORNOVO, VLR_NEW_MEMO) VALUES (2, 1, '" +
            longo.substr(0, 200) + "', '" + longo + "')");

    const auto r = atualiza();
    EXPECT_EQ(r.executados, passosDe(90, data::nivelEsquemaAtual()));
    fecha();
    auto c = conecta();
    fb::Transaction tx(c);
    EXPECT_EQ(tx.queryOne("SELECT VLR_NEW_MEMO FROM NOTAS_CCE WHERE ID_NOTA = 1").at(0).asText(), "curto");
    EXPECT_EQ(tx.queryOne("SELECT VLR_NEW_MEMO FROM NOTAS_CCE WHERE ID_NOTA = 2").at(0).asText(), longo);
}

// The consumption-tax reform's staging (steps 98 and 99) on the database of today's released level
// (97) holding a staged and authorized note and queued requests: every row keeps every value, and the
// new table and columns take the reform's values.
TEST_F(DbAtualizacaoEsquema, Passos98e99PreservamNotasEAceitamAReforma) {
    bancoNivelZero();
    ASSERT_TRUE(atualiza(97).ok());
    fecha();
    ASSERT_FALSE(temColuna("NOTAS", "CMUNFGIBS"));

    // Real requests staged as the reader stages them, then authorized; the columns written are those of
    // the requests, all of which exist at level 97. Between them they fill every staging table.
    const auto pedido = [](const char* nome) {
        std::ifstream f(std::string(KESTROVA_TEST_DATA) + "/requests/" + nome, std::ios::binary);
        std::stringstream texto;
        texto << f.rdbuf();
        return texto.str();
    };
    const auto insere = [&](fb::Transaction& tx, const std::string& tabela, std::vector<std::pair<std::string, fb::Param>> pares) {
        std::string colunas, marcas;
        std::vector<fb::Param> valores;
        for (auto& [k, v] : pares) {
            colunas += (colunas.empty() ? "" : ", ") + k;
            marcas += marcas.empty() ? "?" : ", ?";
            valores.push_back(std::move(v));
        }
        tx.execute("INSERT INTO " + tabela + " (" + colunas + ") VALUES (" + marcas + ")", valores);
    };
    {
        auto c = conecta();
        fb::Transaction tx(c);
        for (const auto& [id, nome] : {std::pair<long long, const char*>{41, "nfe_venda_icms00.txt"},
                                       std::pair<long long, const char*>{42, "nfe_importacao_med_ref.txt"}}) {
            const std::string texto = pedido(nome);
            const NotaLida lida = LerTextoNota(texto, {});
            std::vector<std::pair<std::string, fb::Param>> nota{
                {"ID_NOTA", id},          {"CNPJ", std::string("11222333000181")}, {"NNOTA", id + 100},
                {"NSERIE", 1},            {"STATUS", 2}, // MOD comes from the request's [ide]
                {"NPROTOCOLO", std::string("135240000012345")},
                {"CHAVENFE", std::string("35240311222333000181550010000001231000123459")},
                {"DATANOTA", std::string("2024-03-05")}};
            for (const auto& [k, v] : lida.ide)
                nota.emplace_back(k, v);
            insere(tx, "NOTAS", nota);
            for (const auto& l : lida.linhas) {
                std::vector<std::pair<std::string, fb::Param>> pares{{"ID_NOTA", id}};
                for (const auto& [k, v] : l.pares)
                    pares.emplace_back(k, v);
                insere(tx, l.tabela, pares);
            }
            insere(tx, "NOTAS_TXT",
                   {{"CNPJ", std::string("11222333000181")}, {"IDTIMER", 7}, {"STATUS", 0}, {"NNOTA", id + 100},
                    {"NSERIE", 1}, {"NMODELO", 55}, {"TXT_NOTA", texto}, {"NRO_FLAG", 0}});
        }
        tx.commit();
    }

    // Every row of every table that holds notes, all of its columns, as text.
    const std::vector<std::string> tabelas{"NOTAS",        "NOTAS_CAB",     "NOTAS_TOTAIS",   "NOTAS_TRANSP",
                                           "NOTAS_ITEM",   "NOTAS_ITEM_II", "NOTAS_ITEM_IMP", "NOTAS_ITEM_REF",
                                           "NOTAS_FAT",    "NOTAS_PAG",     "NOTAS_OBS",      "NOTAS_TXT"};
    const auto colunasDe = [](fb::Transaction& tx, const std::string& tabela) {
        std::vector<std::string> r;
        for (const auto& l : tx.query("SELECT TRIM(RDB$FIELD_NAME) FROM RDB$RELATION_FIELDS WHERE "
                                      "RDB$RELATION_NAME = ? ORDER BY RDB$FIELD_POSITION",
                                      {tabela}))
            r.push_back(l.at(0).asText());
        return r;
    };
    const auto linhas = [&](const std::string& tabela, const std::vector<std::string>& colunas) {
        auto c = conecta();
        fb::Transaction tx(c);
        std::string lista;
        for (const auto& col : colunas)
            lista += (lista.empty() ? "" : ", ") + col;
        std::vector<std::string> r;
        for (const auto& l : tx.query("SELECT " + lista + " FROM " + tabela)) {
            std::string s;
            for (std::size_t i = 0; i < colunas.size(); ++i)
                s += colunas[i] + "=" + (l.at(i).isNull() ? std::string("<null>") : l.at(i).asText()) + "; ";
            r.push_back(s);
        }
        std::sort(r.begin(), r.end());
        return r;
    };
    std::map<std::string, std::vector<std::string>> colunasAntes, antes;
    {
        auto c = conecta();
        fb::Transaction tx(c);
        for (const auto& t : tabelas)
            colunasAntes[t] = colunasDe(tx, t);
    }
    for (const auto& t : tabelas) {
        antes[t] = linhas(t, colunasAntes[t]);
        EXPECT_FALSE(antes[t].empty()) << t << " sem linhas: o teste não mostraria nada";
    }

    const auto r = atualiza(99);
    ASSERT_TRUE(r.ok()) << r.mensagemFalha();
    EXPECT_EQ(r.executados, passosDe(98, 99));
    fecha();
    EXPECT_EQ(nivel(), 99);
    for (const auto& t : tabelas) {
        SCOPED_TRACE(t);
        EXPECT_EQ(linhas(t, colunasAntes[t]), antes[t]);
    }

    // The new columns start empty on the old rows and take the reform's values, the new table an item's row.
    {
        auto c = conecta();
        fb::Transaction tx(c);
        EXPECT_TRUE(tx.queryOne("SELECT CMUNFGIBS FROM NOTAS WHERE ID_NOTA = 41").at(0).isNull());
        tx.execute("UPDATE NOTAS SET CMUNFGIBS = '3550308', TPNFDEBITO = '01', TPENTEGOV = '1', PREDUTOR = "
                   "'10.5000' WHERE ID_NOTA = 41");
        tx.execute("UPDATE NOTAS_ITEM SET VITEM = '125.00', CHAVEACESSOREF = ?, NITEMREF = '1' WHERE ID_NOTA = 41",
                   {std::string("35240311222333000181550010000001231000123459")});
        tx.execute("UPDATE NOTAS_TOTAIS SET VBCIBSCBS = '90.94', VCBSTOT = '0.82', VNFTOT = '125.00' WHERE "
                   "ID_NOTA = 41 AND ROTULO_CAB = 'ICMSTOT'");
        insere(tx, "NOTAS_ITEM_IBSCBS",
               {{"ID_NOTA", 41LL}, {"ID_ITEM", 0}, {"N_ITEM", 1}, {"CST", std::string("000")},
                {"CCLASSTRIB", std::string("000001")}, {"VBC", std::string("90.94")},
                {"PCBS", std::string("0.9000")}, {"VCBS", std::string("0.82")}, {"CSTIS", std::string("000")},
                {"QTRIBIS", std::string("12345678901.1234")}});
        tx.commit();
    }
    auto c = conecta();
    fb::Transaction tx(c);
    const auto nota = tx.queryOne("SELECT CMUNFGIBS, TPNFDEBITO, PREDUTOR FROM NOTAS WHERE ID_NOTA = 41");
    EXPECT_EQ(nota.at(0).asText() + " " + nota.at(1).asText() + " " + nota.at(2).asText(), "3550308 01 10.5000");
    const auto item = tx.queryOne("SELECT CST, VCBS, QTRIBIS FROM NOTAS_ITEM_IBSCBS WHERE ID_NOTA = 41");
    EXPECT_EQ(item.at(0).asText() + " " + item.at(1).asText() + " " + item.at(2).asText(),
              "000 0.82 12345678901.1234");
    EXPECT_EQ(tx.queryOne("SELECT VNFTOT FROM NOTAS_TOTAIS WHERE ID_NOTA = 41 AND ROTULO_CAB = 'ICMSTOT'")
                  .at(0)
                  .asText(),
              "125.00");
}

} // namespace

// Several issuer processes on one database: step 101 brings the table of leases with its one row per
// company and role.
TEST_F(DbAtualizacaoEsquema, Passo101TrazOArrendamentoDasEmpresasComUmaLinhaPorEmpresaEPapel) {
    bancoNivelZero();
    ASSERT_TRUE(atualiza(99).ok());
    fecha();
    ASSERT_FALSE(temColuna("EMPRESA_PROCESSO", "DONO"));
    const auto r = atualiza();
    ASSERT_TRUE(r.ok()) << r.mensagemFalha();
    fecha();
    for (const char* coluna : {"CNPJ", "PAPEL", "DONO", "VENCE", "ULTIMO_DONO"})
        EXPECT_TRUE(temColuna("EMPRESA_PROCESSO", coluna)) << coluna;
    auto c = conecta();
    fb::Transaction tx(c);
    EXPECT_EQ(tx.queryOne("SELECT RDB$UNIQUE_FLAG FROM RDB$INDICES WHERE RDB$INDEX_NAME = 'EMPRESA_PROCESSO_A'")
                  .at(0)
                  .asInt(),
              1);
    tx.commit();
}

// Step 100 on a database of level 99 with queued rows: the queue gets its index and its trigger (the same
// as a new database has), the rows stay, and a pending row committed afterwards posts the queue's event.
TEST_F(DbAtualizacaoEsquema, Passo100IndexaEAvisaAFila) {
    std::set<std::string> novo;
    {
        auto c = conecta();
        novo = catalogo(c);
    }
    ASSERT_TRUE(std::any_of(novo.begin(), novo.end(),
                            [](const std::string& s) { return s.rfind("gatilho NOTAS_TXT_AVISA NOTAS_TXT ", 0) == 0; }));
    ASSERT_TRUE(novo.count("indice NOTAS_TXT_A NOTAS_TXT 0 STATUS"));
    executa("DROP TRIGGER NOTAS_TXT_AVISA");
    executa("DROP INDEX NOTAS_TXT_A");
    executa("ALTER SEQUENCE " + std::string(kNivel) + " RESTART WITH 99");
    executa("INSERT INTO NOTAS_TXT (CNPJ, IDTIMER, STATUS, NNOTA, NSERIE, NMODELO) VALUES ('11222333000181', 1, 0, "
            "5, 1, 55)");
    ASSERT_EQ(nivel(), 99);

    const auto r = atualiza();
    ASSERT_TRUE(r.ok()) << r.mensagemFalha();
    EXPECT_EQ(r.executados, (std::vector<int>{100, 101}));
    fecha();
    EXPECT_EQ(nivel(), data::nivelEsquemaAtual());
    auto c = conecta();
    const auto atualizado = catalogo(c);
    EXPECT_EQ(diferenca(novo, atualizado), "") << "falta no banco atualizado";
    EXPECT_EQ(diferenca(atualizado, novo), "") << "sobra no banco atualizado";
    {
        fb::Transaction tx(c);
        EXPECT_EQ(tx.query("SELECT NNOTA FROM NOTAS_TXT WHERE STATUS = 0").size(), 1u);
    }
    fb::EventWatcher vigia(c, {data::kEventoFila});
    executa("INSERT INTO NOTAS_TXT (CNPJ, IDTIMER, STATUS, NNOTA, NSERIE, NMODELO) VALUES ('11222333000181', 2, 0, "
            "6, 1, 55)");
    unsigned long postados = 0;
    for (int i = 0; i < 300 && postados == 0; ++i)
        for (const auto& [nome, n] : vigia.wait(std::chrono::milliseconds(100)))
            postados += n;
    EXPECT_EQ(postados, 1u);
}
