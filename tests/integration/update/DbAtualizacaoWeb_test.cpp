// The web update on a real installation against a real update database: records registered, carried
// out and reported; records whose signature fails refused with nothing run; pending rows carried out
// without the update database; each record registered once.
#include <gtest/gtest.h>

#include "data/Condicao.h"
#include "data/TdtmNFE_grd.h"
#include "update/AtualizacaoTeste.h"

using namespace kestrova;
using teste::AtualizacaoTeste;

namespace {

class DbAtualizacaoWeb : public AtualizacaoTeste {};

const char* const kInsere9001 =
    "INSERT INTO notas_codigo_erro (cod_erro, desc_erro) VALUES (9001, 'via script')";

TEST_F(DbAtualizacaoWeb, SignedScriptRecordIsCarriedOutAndReported) {
    const std::string texto = script(kInsere9001);
    const long long id = publica({texto});
    verifica();

    EXPECT_EQ(codigos(9001), 1);
    EXPECT_EQ(local(id), "EXECUTOU-OK-SCRIPT");
    EXPECT_EQ(
        m_nfe->Busca_Valor_Referencia_Sessao("000001", "ATUALIZA_WEB", "(id=1)Versao=4.0.1/17", "Campo_memo"),
        texto);
    EXPECT_EQ(remotos(id), std::vector<std::string>{"11 EXECUTOU-OK-SCRIPT"});
    const auto r = m_banco->conexao().query("SELECT cnpj, data_execucao FROM atualiza_nfe_cnpj").at(0);
    EXPECT_EQ(r.text("cnpj"), kCnpjMascara);
    EXPECT_EQ(r.text("data_execucao"), "2026-03-01 10:20:30");

    const auto t = m_banco->conexao().query("SELECT * FROM atendimento");
    ASSERT_EQ(t.size(), 1u);
    const std::pair<const char*, std::string> esperado[] = {
        {"idCliente", std::to_string(kIdCliente)},
        {"contato", "Atualizacao Automatica - NFE"},
        {"dataAbertura", "2026-03-01"},
        {"horaAbertura", "10:20:30"},
        {"idTipo", "6"},
        {"idForma", "3"},
        {"solicitacao", "Atendimento de atualizacao automatica\r\nEXECUTOU-OK-SCRIPT\r\nkestrova-teste\r\n"
                        "01/03/2026 10:20:30"},
        {"idStatus", "1"},
        {"idTecnicoAbertura", "40"},
        {"idTecnicoConclusao", "40"},
        {"dataConclusao", "2026-03-01"},
        {"horaConclusao", "10:20:30"},
        {"dataCadastro", "2026-03-01"},
        {"idUsuarioCadastro", "40"},
    };
    for (const auto& [coluna, valor] : esperado)
        EXPECT_EQ(t[0].text(coluna), valor) << coluna;

    for (const char* linha : {"10:20:30- inicio de Att", "10:20:30- Add Config_geral = (id=1)Versao=4.0.1/17",
                              "10:20:30- ok At 000001"})
        EXPECT_TRUE(m_inst->registrou("atualizacao", linha)) << linha;
}

// Each block reports its own result; the local row keeps the last one. The text-file and executable
// blocks fail: their lines carry no signature and no server answers.
TEST_F(DbAtualizacaoWeb, EachBlockReportsAndTheRowKeepsTheLastResult) {
    const std::string txt =
        "<copiatxt>\r\n<inicio>\r\ntxt=https://127.0.0.1:1/a.txt^pasta=raiz=a.txt\r\n<fim>\r\n";
    const std::string exe =
        "<copiaexe>\r\n<inicio>\r\nexe=https://127.0.0.1:1/x.exe^pasta=bin=danfe_kestrova.exe\r\n"
        "<fim>\r\n";
    struct Caso {
        const char* nome;
        std::string texto;
        std::vector<std::string> remotos;
        long long tickets;   // service tickets opened by this case
        std::int64_t efeito; // rows the scripts left
    } casos[] = {
        {"script and text file",
         script(kInsere9001) + txt,
         {"11 EXECUTOU-OK-SCRIPT", "22 EXECUTOU-ERRO-DOWNLOAD-TXT"},
         1,
         1},
        {"failing script",
         script("UPDATE TABELA_QUE_NAO_EXISTE SET X = 1"),
         {"21 EXECUTOU-ERRO-SCRIPT"},
         0,
         0},
        {"two scripts, the second fails",
         script(kInsere9001) + script("INSERT INTO NADA VALUES (1)"),
         {"11 EXECUTOU-OK-SCRIPT", "21 EXECUTOU-ERRO-SCRIPT"},
         1,
         1},
        {"executable", exe, {"22 EXECUTOU-ERRO-DOWNLOAD-EXE"}, 0, 0},
        {"text file closes no block: stays pending",
         "<copiatxt>\r\n<inicio>\r\nt=x^p=raiz=a.txt\r\n",
         {},
         0,
         0},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        const long long antes = tickets();
        const long long id = publica({c.texto});
        auto w = janela(config());
        w->Procura_atualizacao_do_emissor(kCnpj);
        EXPECT_FALSE(w->Encerrando());
        EXPECT_EQ(remotos(id), c.remotos);
        EXPECT_EQ(local(id), c.remotos.empty() ? "PENDENTE" : c.remotos.back().substr(3));
        EXPECT_EQ(tickets() - antes, c.tickets);
        EXPECT_EQ(codigos(9001), c.efeito);
        EXPECT_EQ(local(id, "ATUALIZA_WEB_V_EXE"), "-");
        // The maker withdraws the record: the next case starts from nothing.
        m_banco->conexao().execute("DELETE FROM atualiza_nfe WHERE Id = ?", {id});
        m_nfe->DeleteRegistro("notas_codigo_erro", data::Condicao::Igual("cod_erro", 9001));
        m_nfe->DeleteRegistro("Config_Geral", data::Condicao::Igual("cnpj", update::IdRegistro(id)));
        ASSERT_TRUE(m_nfe->dtmNFECommit());
    }
}

// A record changed on its way, unsigned or signed by another key is reported as failed once, is never
// registered as pending and nothing of it runs.
TEST_F(DbAtualizacaoWeb, RecordsFailingTheSignatureAreRefusedAndNothingRuns) {
    using A = Publicacao::Assinatura;
    const std::string texto = script(kInsere9001) + "<executar_at_create_file>\r\n";
    struct Caso {
        const char* nome;
        A assinatura;
        std::function<void(update::RegistroAtualizacao&)> depois;
    } casos[] = {
        {"one byte of the operation changed", A::Maker,
         [](update::RegistroAtualizacao& r) { r.memoOperacao[r.memoOperacao.find("9001")] = '8'; }},
        {"addressees changed", A::Maker, [](update::RegistroAtualizacao& r) { r.memoQuem = "todos\r\n"; }},
        {"no signature", A::Nenhuma, {}},
        {"another key", A::OutraChave, {}},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        Publicacao p{texto};
        p.assinatura = c.assinatura;
        p.depois = c.depois;
        const long long id = publica(p);
        verifica();
        verifica(); // reported once, not at every check
        EXPECT_EQ(remotos(id), std::vector<std::string>{"23 EXECUTOU-ERRO-ASSINATURA"});
        EXPECT_EQ(local(id), "EXECUTOU-ERRO-ASSINATURA");
        EXPECT_EQ(m_nfe->Busca_Valor_Referencia_Sessao(update::IdRegistro(id), "ATUALIZA_WEB",
                                                       update::ChaveRegistro(id, "4.0.1", "17"),
                                                       "Campo_memo"),
                  "");
        EXPECT_EQ(codigos(9001), 0);
        EXPECT_EQ(codigos(8001), 0);
        EXPECT_FALSE(m_inst->registrou("atualizacao", "10:20:30- Add Config_geral = " +
                                                          update::ChaveRegistro(id, "4.0.1", "17")));
    }
    EXPECT_EQ(tickets(), 0);
    EXPECT_EQ(m_nfe->Busca_Valor_Referencia_Sessao("000000", "ATUALIZA_WEB", "ATUALIZA_WEB", "CAMPO_VALOR"),
              "");
}

// Without the update database nothing new is registered, but a row registered earlier is carried out;
// its result stays local.
TEST_F(DbAtualizacaoWeb, WithoutConnectionPendingRowsStillRun) {
    const long long publicado = publica({script("INSERT INTO notas_codigo_erro (cod_erro) VALUES (9002)")});
    auto desligado = config();
    desligado.porta = 1; // nothing listens there
    auto semConfig = update::ConfigAtualizacao{};
    for (auto* cfg : {&desligado, &semConfig}) {
        SCOPED_TRACE(cfg == &desligado ? "server unreachable" : "not configured");
        m_nfe->INSERTFILE("Config_Geral",
                          {"sessao_referencia", "ATUALIZA_WEB", "Campo_Ref", "(ID=900)VERSAO=1/1", "cnpj",
                           "000900", "Campo_memo", script(kInsere9001), "Campo_Valor", "PENDENTE"});
        ASSERT_TRUE(m_nfe->dtmNFECommit());
        janela(*cfg)->Procura_atualizacao_do_emissor(kCnpj);
        EXPECT_EQ(codigos(9001), 1);
        EXPECT_EQ(local(900), "EXECUTOU-OK-SCRIPT");
        EXPECT_EQ(local(publicado), "-");
        EXPECT_TRUE(m_inst->registrou("atualizacao",
                                      "10:20:30- Nao foi possivel a Conexão com Banco de Dados na Internet"));
        m_nfe->DeleteRegistro("notas_codigo_erro", data::Condicao::Igual("cod_erro", 9001));
        m_nfe->DeleteRegistro("Config_Geral", data::Condicao::Igual("cnpj", "000900"));
        ASSERT_TRUE(m_nfe->dtmNFECommit());
    }
    EXPECT_TRUE(remotos(900).empty());
    EXPECT_EQ(codigos(9002), 0);
    EXPECT_EQ(tickets(), 0);
}

// Registered once whatever its state: a second check neither registers nor runs it again. Only the
// records addressed to this company and active are taken.
TEST_F(DbAtualizacaoWeb, ARecordIsRegisteredOnceAndOnlyWhenAddressedHere) {
    const long long todos = publica({script(kInsere9001), "TODOS"});
    const long long nosso = publica({script("INSERT INTO notas_codigo_erro (cod_erro) VALUES (9002)"),
                                     "99.888.777/0001-66\r\n11.222.333/0001-81\r\n"});
    const long long outro =
        publica({script("INSERT INTO notas_codigo_erro (cod_erro) VALUES (9003)"), "99.888.777/0001-66"});
    Publicacao inativo{script("INSERT INTO notas_codigo_erro (cod_erro) VALUES (9004)")};
    inativo.atAtiva = 0;
    const long long desligado = publica(inativo);

    verifica();
    verifica();
    EXPECT_EQ(codigos(9001), 1);
    EXPECT_EQ(codigos(9002), 1);
    EXPECT_EQ(codigos(9003), 0);
    EXPECT_EQ(codigos(9004), 0);
    EXPECT_EQ(remotos(todos).size(), 1u);
    EXPECT_EQ(remotos(nosso).size(), 1u);
    EXPECT_EQ(local(outro), "-");
    EXPECT_EQ(local(desligado), "-");
    // Besides the installation's permission row (CNPJ column "000000").
    EXPECT_EQ(conta("Config_Geral",
                    data::Condicao("sessao_referencia = ? and cnpj <> ?", {"ATUALIZA_WEB", "000000"})),
              2);
}

// The schema upgrade request runs the upgrade runner once in the check and leaves no request behind.
TEST_F(DbAtualizacaoWeb, SchemaUpgradeRequestRunsTheRunnerAndIsCleared) {
    const long long id = publica({"<EXECUTAR_AT_CREATE_FILE>\r\n" + script(kInsere9001)});
    verifica();
    EXPECT_EQ(local(id), "EXECUTOU-OK-SCRIPT");
    EXPECT_EQ(m_nfe->Busca_Valor_Referencia_Sessao("000000", "ATUALIZA_WEB", "ATUALIZA_WEB", "CAMPO_VALOR"),
              "");
}

// Without a valid maker's key the installation accepts nothing and marks nothing as failed, so the
// records are taken once the key is configured.
TEST_F(DbAtualizacaoWeb, WithoutTheMakersKeyNothingIsRegistered) {
    const long long id = publica({script(kInsere9001)});
    auto semChave = config();
    semChave.chavePublica.clear();
    janela(semChave)->Procura_atualizacao_do_emissor(kCnpj);
    EXPECT_EQ(local(id), "-");
    EXPECT_TRUE(remotos(id).empty());
    verifica();
    EXPECT_EQ(local(id), "EXECUTOU-OK-SCRIPT");
}

// The one call of the periodic trigger: the installation's own settings, the update check, then the
// error-code refresh.
TEST_F(DbAtualizacaoWeb, OneCallRunsBothChecksWithTheInstallationsSettings) {
    configuraInstalacao();
    const long long atualizacao = publica({script(kInsere9001)});
    Publicacao pares{"9500=texto novo"};
    pares.atAtiva = 99;
    pares.versao = "999.99";
    const long long codigosErro = publica(pares);
    EXPECT_FALSE(update::ProcuraAtualizacoes(m_inst->log(), *m_nfe, m_inst->inst(), kCnpj, [] {}));
    EXPECT_EQ(local(atualizacao), "EXECUTOU-OK-SCRIPT");
    EXPECT_EQ(local(codigosErro), "EXECUTOU-OK-COD-ERROS");
    EXPECT_EQ(codigos(9001), 1);
    EXPECT_EQ(codigos(9500), 1);
}

} // namespace
