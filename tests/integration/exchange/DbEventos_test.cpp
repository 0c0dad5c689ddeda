// The event readers on a real installation: cancellation, correction letter and its printing, voiding and
// manifestation, each a request file in req answered with a response file, against the real tables. The
// fiscal engine is a stand-in that records each call and answers with the engine's result texts, so that
// every outcome can be driven on purpose.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>

#include "data/BancoNFETeste.h"
#include "data/TdtmNFE_grd.h"
#include "exchange/GravaNota.h"
#include "exchange/TfrmFiles.h"
#include "infra/fb/Win1252.h"
#include "nfe/ChaveAcesso.h"
#include "platform/Tempos.h"

using namespace kestrova;
using data::Condicao;
namespace fs = std::filesystem;
using namespace std::chrono;

namespace {

// kJust has 34 characters, above the 15-character minimum the refusal cases check; kOutroCnpj
// supplies keys of another issuer.
const std::string kCnpj = "11222333000181";
const std::string kOutroCnpj = "99888777000161";
const std::string kJust = "Cancelamento por erro de digitacao";

// All leading arguments are fixed, so keys built here differ only in issuer, model, series and
// number.
std::string chaveDe(const std::string& cnpj, int modelo, int serie, int numero) {
    return nfe::ChaveAcesso::montar(35, 2024, 3, cnpj, modelo, serie, numero, 1, 12345678);
}

// Note 123 of series 1, model 55, of the company; nota(123, 1, 55, …) and the request file names
// that carry number 123 agree with it.
const std::string kChave = chaveDe(kCnpj, 55, 1, 123);

// One recorded Processar call. The defaulted == lets EXPECT_EQ compare whole vectors of calls, and
// operator<< makes gtest print them on a mismatch.
struct Chamada {
    std::string comando, argumento;
    long long numero;
    int serie, modelo;
    bool operator==(const Chamada&) const = default;
};

std::ostream& operator<<(std::ostream& o, const Chamada& c) {
    return o << c.comando << "(" << c.argumento << ", " << c.numero << ", " << c.serie << ", " << c.modelo << ")";
}

using Linhas = std::vector<std::string>;

class DbEventos : public test::BancoNFETeste {
protected:
    // Skips the rest when the base setup skipped or failed. The com folder must exist before
    // Loadfiles, and the readers are registered before the engine callbacks are replaced, so every
    // reader sees the recording callbacks.
    void SetUp() override {
        BancoNFETeste::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        m_tempos = platform::Tempos::zerados();
        m_files = std::make_unique<TfrmFiles>(m_inst->log(), m_inst->inst(), m_tempos, "Kestrova de Nota - NFE 4.0");
        m_files->nota.dtmNFE = m_nfe.get();
        // Dates written by the readers come from m_agora rather than the system clock, so folder
        // names and dataNota are fixed.
        m_files->nota.Relogio = [this] { return m_agora; };
        m_com = m_inst->pasta().path() / "com";
        fs::create_directories(m_com);
        m_files->Loadfiles(m_com.string(), kCnpj);
        m_files->Registrar_Leitores_Eventos();
        auto& m = m_files->nota.motor;
        // Records the company and the month folder name; the first test expects "Março".
        m.LerConfiguracao = [this](const std::string& cnpj, const std::string&, const PastasEmpresa& p) {
            configuracoes.push_back(cnpj + " " + p.mes.filename().string());
        };
        m.AjustaModelo = [this](int modelo) { modelos.push_back(modelo); };
        // Always homologation, so the cancellation tests expect Hambiente HOMOLOGACAO.
        m.EmHomologacao = [] { return true; };
        // Records the call before answering. respostas.at throws out_of_range for a command the
        // test gave no answer, so a test that sets no answer for a command also fails on any call
        // to it. The answer "throw" raises runtime_error, whose message the readers copy into
        // their responses.
        m.Processar = [this](const std::string& comando, const std::string& argumento, long long numero, int serie,
                             int modelo) -> std::string {
            chamadas.push_back({comando, argumento, numero, serie, modelo});
            const std::string r = respostas.at(comando);
            if (r == "throw") throw std::runtime_error("falha de comunicação simulada");
            return r;
        };
    }
    // m_files is released before the base teardown because its nota.dtmNFE points at *m_nfe.
    void TearDown() override {
        m_files.reset();
        BancoNFETeste::TearDown();
    }

    /// A staged note at the status given, with its key and the date of the clock.
    long long nota(long long numero, int serie, int modelo, int status, const std::string& chave,
                   const std::string& contingencia = "") {
        // Creates the staging note first, then sets status, key and date in a second statement and
        // commits, so the readers find a committed note.
        const long long id = CriaNotaStaging(*m_nfe, kCnpj, numero, serie, modelo);
        auto a = data::Atribuicoes::Valor("status", status).E("chaveNFE", chave).E("dataNota", fb::Date{2024, 3, 5});
        // An empty contingencia leaves em_contigencia as CriaNotaStaging left it.
        if (!contingencia.empty()) a.E("em_contigencia", contingencia);
        m_nfe->UPDATEFILE("notas", a, Condicao::Igual("id_Nota", id));
        EXPECT_TRUE(m_nfe->dtmNFECommit());
        return id;
    }

    /// Drops the request where the cycle moves it (req of the model base folder), calls the reader as the
    /// cycle does and returns the response of that name (empty when none), taking it away.
    Linhas pede(Leitor leitor, const std::string& arquivo, const std::string& texto, long long numero,
                int serie, const std::string& resposta) {
        // Computes PastaBaseModelo and PastaMes for the company, model 55 and the day of m_agora;
        // every request here goes through the model 55 folders.
        m_files->Pasta_dos_arquivos(kCnpj, 55, year_month_day(floor<days>(m_agora)));
        const fs::path req = m_files->PastaBaseModelo / "req";
        const fs::path arquivoMes = m_files->PastaMes / "req" / arquivo;
        // The temporary stream is flushed and closed at the end of the statement, so the file is
        // complete before the reader runs; binary mode writes the CR LF pairs exactly as given.
        std::ofstream(req / arquivo, std::ios::binary) << texto;
        // numero and serie stand for what the cycle reads from the file name; the voiding and
        // event helpers pass 0 for both.
        m_files->leitores.chamar(leitor, Pedido{arquivo, "", kCnpj, numero, serie, 0, m_com.string()});
        // Archived once, answered or refused.
        EXPECT_FALSE(fs::exists(req / arquivo)) << arquivo;
        EXPECT_TRUE(fs::exists(arquivoMes)) << arquivoMes;
        // Removing the archived copy keeps the next request's existence check meaningful.
        fs::remove(arquivoMes);
        const fs::path p = m_files->PastaRespostas() / resposta;
        std::ifstream in(p, std::ios::binary);
        // Read as the ERP reads it.
        const std::string todo = fb::win1252ToUtf8(std::string((std::istreambuf_iterator<char>(in)), {}));
        in.close();
        fs::remove(p);
        // Catches a response written under any other name.
        EXPECT_TRUE(fs::is_empty(m_files->PastaRespostas())) << "another response than " << resposta;
        Linhas r;
        // Every line, the last included, must end in CR LF; a trailing fragment without it fails
        // the expectation and is dropped. For example, "A\r\nB" yields {"A"} and a failure.
        for (std::size_t a = 0; a < todo.size();) {
            const auto b = todo.find("\r\n", a);
            EXPECT_NE(b, std::string::npos) << "line without CR LF in " << resposta;
            if (b == std::string::npos) break;
            r.push_back(todo.substr(a, b - a));
            a = b + 2;
        }
        return r;
    }

    // The file name encodes series 001 and number 000000123; the defaults 123 and 1 match kChave,
    // and NomeResposta derives the response name from the same series and number.
    Linhas cancela(const std::string& texto, long long numero = 123, int serie = 1) {
        return pede(Leitor::Ler_File_Cancela, "Cancela001000000123#" + kCnpj + ".txt", texto, numero, serie,
                    TfrmFiles::NomeResposta("resp-cancel", kCnpj, serie, numero));
    }
    // The response name is the request name with "resp-" in front and a lowercase c.
    Linhas carta(const std::string& texto, long long numero = 123) {
        return pede(Leitor::Ler_File_Carta, "Carta001000123#" + kCnpj + ".txt", texto, numero, 1,
                    "resp-carta001000123#" + kCnpj + ".txt");
    }
    Linhas imprimeCarta(const std::string& texto) {
        return pede(Leitor::Ler_File_Print_Carta, "ImpCarta001000123#" + kCnpj + ".txt", texto, 123, 1,
                    "resp-impCarta001000123#" + kCnpj + ".txt");
    }
    // The voiding request name carries no number, while its response name carries the range, such
    // as "100-102".
    Linhas inutiliza(const std::string& texto, const std::string& faixa) {
        return pede(Leitor::Ler_File_Inutiliza, "Inutiliza#" + kCnpj + ".txt", texto, 0, 0,
                    "resp-inutiliza" + faixa + "#" + kCnpj + ".txt");
    }
    // The event response names series and number in twelve digits, such as "003000004567" for
    // series 3, number 4567.
    Linhas evento(const std::string& texto, const std::string& serieNumero) {
        return pede(Leitor::Ler_File_Evento, "Evento#" + kCnpj + ".txt", texto, 0, 0,
                    "resp-evento" + serieNumero + "#" + kCnpj + ".txt");
    }

    int status(long long id) {
        const auto q = m_nfe->Seleciona("notas", Condicao::Igual("id_Nota", id));
        // Reads the first row the query returns for the id.
        return static_cast<int>(q.Inteiro("status"));
    }

    // Mirrors one notas_CCE row; null texts read as empty and null ordem or Status as 0, so
    // expected rows can write 0 for "none".
    struct LinhaCarta {
        long long item, timer;
        std::string chave, nomecampo, nomepaicampo, valor;
        long long ordem, status; // 0: none
        std::string mensagem;
        bool operator==(const LinhaCarta&) const = default;
    };
    std::vector<LinhaCarta> linhasCarta(long long id) {
        std::vector<LinhaCarta> r;
        auto texto = [](const data::Consulta& q, const char* c) { return q.Nulo(c) ? std::string() : q.Texto(c); };
        auto inteiro = [](const data::Consulta& q, const char* c) { return q.Nulo(c) ? 0 : q.Inteiro(c); };
        // Ordered by letter sequence, then by group, which matches the order the tests list
        // expected rows.
        for (auto q = m_nfe->Seleciona("notas_CCE", Condicao::Igual("id_Nota", id), "n_timer, n_item"); !q.Fim();
             q.Proximo())
            r.push_back({q.Inteiro("n_item"), q.Inteiro("n_timer"), texto(q, "chaveNFE"), texto(q, "nomecampo"),
                         texto(q, "nomepaicampo"), texto(q, "vlr_new_memo"), inteiro(q, "ordem"), inteiro(q, "Status"),
                         texto(q, "Mensagem")});
        return r;
    }

    platform::Tempos m_tempos;
    std::unique_ptr<TfrmFiles> m_files;
    fs::path m_com;
    // A fixed instant at 15:00; its day of month is 5, which the voiding test reads back from
    // dataNota.
    system_clock::time_point m_agora = sys_days(year_month_day(year(2024), March, day(5))) + hours(15);
    std::vector<Chamada> chamadas;
    std::vector<std::string> configuracoes;
    std::vector<int> modelos;
    // Raw engine answer text per command, with fields separated by ^.
    std::map<std::string, std::string> respostas;
};

TEST_F(DbEventos, CancellationAnswersEachOutcomeAndMarksTheNoteOnlyWhenHomologated) {
    // One note at status 2 serves all three cases. The two failures leave it at 2, so the next
    // case still passes the authorization check; the success case is last because it moves the
    // note to 6.
    const long long id = nota(123, 1, 55, 2, kChave);
    const std::string pedido = "chavenfe=" + kChave + "\r\nnprotocolo=135240000001234\r\njustificativa=" + kJust + "\r\n";
    struct Caso {
        const char* nome;
        std::string resposta;
        Linhas esperado;
        int status;
    } casos[] = {
        {"refused by SEFAZ", "NAO_OK^573^Rejeicao: Duplicidade de evento^" + kChave + "^",
         {"Resultado=573", "Mensagem=Rejeicao: Duplicidade de evento"}, 2},
        {"engine error", "throw", {"Resultado=4013", "Mensagem=Rejeicao: Cancelamento - falha de comunicação simulada"}, 2},
        {"homologated", "OK^135^Evento registrado e vinculado a NF-e^" + kChave + "^135240000009999",
         {"Resultado=101", "Mensagem=Cancelamento de NF-e homologado"}, 6},
    };
    // Each case clears chamadas, so exactly one CANCELAR call is expected, whose argument joins
    // key, protocol and justification with # while numero, serie and modelo are 0. The rejection's
    // code 573 is passed through; an exception becomes 4013 with its message; the engine's 135 is
    // reported as 101.
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        chamadas.clear();
        respostas["CANCELAR"] = c.resposta;
        EXPECT_EQ(cancela(pedido), c.esperado);
        EXPECT_EQ(chamadas, (std::vector<Chamada>{{"CANCELAR", kChave + "#135240000001234#" + kJust, 0, 0, 0}}));
        EXPECT_EQ(status(id), c.status);
    }
    EXPECT_EQ(m_nfe->Seleciona("notas", Condicao::Igual("id_Nota", id)).Texto("Hambiente"), "HOMOLOGACAO");
    EXPECT_EQ(configuracoes.back(), kCnpj + " Março");
}

TEST_F(DbEventos, CancellationOfANoteNotAuthorizedOrWithoutKeyIsRefusedWithoutTheEngine) {
    // At status 1 the note is not authorized, so each request is refused before the engine;
    // respostas is empty, so any call would throw.
    nota(123, 1, 55, 1, kChave);
    const Linhas naoAutorizada{"Resultado=4013", "Mensagem=Rejeicao:Nota fiscal com status não autorizada."};
    EXPECT_EQ(cancela("chavenfe=" + kChave + "\r\njustificativa=" + kJust + "\r\n"), naoAutorizada);
    // Without a key, and with a key too short to hold a model, the answer is the same refusal.
    EXPECT_EQ(cancela("justificativa=" + kJust + "\r\n"), naoAutorizada);     // no key: model 0
    EXPECT_EQ(cancela("chavenfe=3524031122\r\njustificativa=" + kJust), naoAutorizada); // too short for a model
    EXPECT_TRUE(chamadas.empty());
}

TEST_F(DbEventos, AnOfflineNfceIsCancelledWithoutSefaz) {
    // A model 65 note flagged "T" for contingency, number 55, series 2.
    const std::string chave = chaveDe(kCnpj, 65, 2, 55);
    const long long id = nota(55, 2, 65, 2, chave, "T");
    // It is cancelled locally even with an empty protocol: no engine call, status 6 and the flag
    // turned to F.
    EXPECT_EQ(cancela("chavenfe=" + chave + "\r\nnprotocolo=\r\njustificativa=" + kJust + "\r\n", 55, 2),
              (Linhas{"Resultado=101", "Mensagem=Cancelamento de NFc-e contigencia homologado"}));
    EXPECT_TRUE(chamadas.empty());
    const auto q = m_nfe->Seleciona("notas", Condicao::Igual("id_Nota", id));
    EXPECT_EQ(q.Inteiro("status"), 6);
    EXPECT_EQ(q.Texto("em_contigencia"), "F");
    EXPECT_EQ(q.Texto("Hambiente"), "HOMOLOGACAO");
}

TEST_F(DbEventos, CorrectionLettersCarryGroupsOverAndNumberTheirRows) {
    const long long id = nota(123, 1, 55, 2, kChave);
    respostas["CARTA"] = "OK^135^Evento registrado e vinculado a NF-e";
    // Three groups. The header match is case-blind ([Campo]), and the second group gives only
    // valornovo, taking name, parent and order from the group before it.
    const std::string primeira = "chavenfe=" + kChave +
                                 "\r\n[campo]\r\nnomecampo=xNome\r\nnomepaicampo=dest\r\nvalornovo=CLIENTE NOVO LTDA\r\n"
                                 "ordem=1\r\n[campo]\r\nvalornovo=OUTRO NOME\r\n"
                                 "[Campo]\r\nnomecampo=xLgr\r\nnomepaicampo=enderDest\r\nvalornovo=RUA DAS FLORES\r\nordem=3\r\n";
    EXPECT_EQ(carta(primeira),
              (Linhas{"ChaveNFE=" + kChave, "Resultado=135", "Mensagem=Evento registrado e vinculado a NF-e"}));
    // The letter's sequence number goes in the serie argument and the note id in numero; the
    // argument text is empty and the model 0.
    EXPECT_EQ(chamadas, (std::vector<Chamada>{{"CARTA", "", id, 1, 0}}));
    const std::string ok = "Evento registrado e vinculado a NF-e";
    std::vector<LinhaCarta> esperado{
        {1, 1, kChave, "xNome", "dest", "CLIENTE NOVO LTDA", 1, 135, ok},
        {2, 1, kChave, "xNome", "dest", "OUTRO NOME", 1, 135, ok}, // inherits name, parent and order
        {3, 1, kChave, "xLgr", "enderDest", "RUA DAS FLORES", 3, 135, ok},
    };
    EXPECT_EQ(linhasCarta(id), esperado);

    // The next letter takes the next sequence number; a refusal is recorded on its rows only.
    chamadas.clear();
    // A second letter on the same key gets sequence 2 and its group number restarts at 1. With no
    // ordem or nomepaicampo, those columns stay null and read as 0 and empty.
    respostas["CARTA"] = "NAO_OK^594^Rejeicao: O numero de sequencia do evento informado e maior que o permitido";
    EXPECT_EQ(carta("chavenfe=" + kChave + "\r\n[campo]\r\nnomecampo=xPais\r\nvalornovo=BRASIL\r\n"),
              (Linhas{"ChaveNFE=" + kChave, "Resultado=594",
                      "Mensagem=Rejeicao: O numero de sequencia do evento informado e maior que o permitido"}));
    EXPECT_EQ(chamadas, (std::vector<Chamada>{{"CARTA", "", id, 2, 0}}));
    esperado.push_back({1, 2, kChave, "xPais", "", "BRASIL", 0, 594,
                        "Rejeicao: O numero de sequencia do evento informado e maior que o permitido"});
    EXPECT_EQ(linhasCarta(id), esperado);

    // An engine that cannot send: the letter stays, marked with the failure, and the answer says so.
    respostas["CARTA"] = "throw";
    // No chavenfe: the key is taken from the note the file name numbers. The exception is stored
    // on the row as status 999 with its bare message, while the response adds a prefix.
    EXPECT_EQ(carta("[campo]\r\nnomecampo=fone\r\nnomepaicampo=dest\r\nvalornovo=1133334444\r\n"),
              (Linhas{"ChaveNFE=" + kChave, "Resultado=999",
                      "Mensagem=Erro: Carta de correção - falha de comunicação simulada"}));
    esperado.push_back({1, 3, kChave, "fone", "dest", "1133334444", 0, 999, "falha de comunicação simulada"});
    EXPECT_EQ(linhasCarta(id), esperado);
    EXPECT_EQ(status(id), 2); // letters leave the note's status alone
}

TEST_F(DbEventos, CorrectionLetterForANoteNotAuthorizedAnswersWithAnEmptyKey) {
    const long long id = nota(123, 1, 55, 1, kChave);
    // A note at status 1 gets an answer with an empty ChaveNFE, no letter rows and no engine call.
    EXPECT_EQ(carta("chavenfe=" + kChave + "\r\n[campo]\r\nnomecampo=xNome\r\nvalornovo=NOVO NOME\r\n"),
              (Linhas{"ChaveNFE=", "Resultado=4013", "Mensagem=Rejeicao:Nota fiscal com status não autorizada."}));
    EXPECT_TRUE(linhasCarta(id).empty());
    EXPECT_TRUE(chamadas.empty());
}

TEST_F(DbEventos, TheLatestLetterOfTheKeyIsPrinted) {
    const long long id = nota(123, 1, 55, 2, kChave);
    const Linhas semCarta{"Resultado=999", "Mensagem=Erro ao imprimir a carta"};
    // Without any notas_CCE row for the key, printing fails with 999 before the engine is called.
    EXPECT_EQ(imprimeCarta("chavenfe=" + kChave + "\r\nimpressora=PRN1\r\n"), semCarta);
    EXPECT_TRUE(chamadas.empty());

    // Two letters of the key with sequences 1 and 2, inserted directly so printing has rows to
    // choose from.
    for (int timer : {1, 2})
        m_nfe->INSERTFILE("notas_CCE", {"id_Nota", std::to_string(id), "n_item", "1", "n_timer",
                                        std::to_string(timer), "chaveNFE", kChave, "nomecampo", "xNome"});
    ASSERT_TRUE(m_nfe->dtmNFECommit());
    respostas["IMPRIMIR_CARTA"] = "OK^";
    // The engine receives key^printer with the note id and the highest sequence, 2. Of the two
    // impressora lines, PRN2 is the one passed to it.
    EXPECT_EQ(imprimeCarta("chavenfe=" + kChave + "\r\nimpressora=PRN1\r\nimpressora=PRN2\r\n"),
              (Linhas{"Resultado=100", "Mensagem=Carta impressa"}));
    respostas["IMPRIMIR_CARTA"] = "NAO_OK^Erro:impressora PRN2 não encontrada";
    // A NAO_OK answer keeps 999 and appends the engine's text after " = ".
    EXPECT_EQ(imprimeCarta("chavenfe=" + kChave + "\r\nimpressora=PRN2\r\n"),
              (Linhas{"Resultado=999", "Mensagem=Erro ao imprimir a carta = Erro:impressora PRN2 não encontrada"}));
    // Without chavenfe, the key of the note the file name numbers.
    respostas["IMPRIMIR_CARTA"] = "OK^";
    EXPECT_EQ(imprimeCarta(""), (Linhas{"Resultado=100", "Mensagem=Carta impressa"}));
    EXPECT_EQ(chamadas, (std::vector<Chamada>{{"IMPRIMIR_CARTA", kChave + "^PRN2", id, 2, 0},
                                              {"IMPRIMIR_CARTA", kChave + "^PRN2", id, 2, 0},
                                              {"IMPRIMIR_CARTA", kChave + "^", id, 2, 0}}));
}

TEST_F(DbEventos, AGrantedVoidingCreatesOneNoteAtStatus7PerNumber) {
    // The range 100 to 102 covers three numbers; the year is two digits.
    const std::string texto =
        "ano=24\r\nmodelo=55\r\nserie=1\r\nnfeini=100\r\nnfefim=102\r\njustificativa=Numeracao pulada por falha\r\n";
    respostas["INUTILIZA"] = "NAO_OK^241^Rejeicao: Um numero da faixa ja foi utilizado^^";
    // A refused voiding stages no note.
    EXPECT_EQ(inutiliza(texto, "100-102"),
              (Linhas{"Resultado=241", "Mensagem=Rejeicao: Um numero da faixa ja foi utilizado"}));
    EXPECT_EQ(conta("notas", Condicao::Igual("CNPJ", kCnpj)), 0);

    respostas["INUTILIZA"] = "OK^102^Inutilizacao de numero homologado^135240000000777^";
    EXPECT_EQ(inutiliza(texto, "100-102"), (Linhas{"Resultado=102", "Mensagem=Inutilizacao de numero homologado"}));
    // The argument joins company, model, series, year, first, last and justification with ^; both
    // attempts send the same call, and AjustaModelo receives the request's model each time.
    const Chamada esperada{"INUTILIZA", kCnpj + "^55^1^24^100^102^Numeracao pulada por falha", 0, 0, 0};
    EXPECT_EQ(chamadas, (std::vector<Chamada>{esperada, esperada}));
    EXPECT_EQ(modelos, (std::vector<int>{55, 55}));
    std::vector<long long> numeros;
    // The success creates one note per number, with the protocol from the answer's fourth field,
    // no key and the clock's day.
    for (auto q = m_nfe->Seleciona("notas", Condicao::Igual("CNPJ", kCnpj), "nNota"); !q.Fim(); q.Proximo()) {
        numeros.push_back(q.Inteiro("nNota"));
        EXPECT_EQ(q.Inteiro("status"), 7);
        EXPECT_EQ(q.Inteiro("nSerie"), 1);
        EXPECT_EQ(q.Texto("mod"), "55");
        EXPECT_EQ(q.Texto("Mensagem_nota"), "Inutilizada");
        EXPECT_EQ(q.Texto("nProtocolo"), "135240000000777");
        EXPECT_EQ(q.Inteiro("nretorno_nota"), 102);
        EXPECT_TRUE(q.Nulo("chaveNFE"));
        EXPECT_EQ(q.Data("dataNota").day, 5);
    }
    EXPECT_EQ(numeros, (std::vector<long long>{100, 101, 102}));
    // A later invoice request for one of them finds it transmitted.
    EXPECT_TRUE(BuscaNotaStaging(*m_nfe, kCnpj, 101, 1, 55, true));
}

TEST_F(DbEventos, ManifestationIsSentForAnyCaseOfItsKindWithTheKeysNumbers) {
    // A key of another issuer is accepted here, unlike in cancellation and letters.
    const std::string chave = chaveDe(kOutroCnpj, 55, 3, 4567); // the supplier's note
    respostas["MANIFESTO"] = "OK^135^Evento registrado e vinculado a NF-e^" + chave + "^135240000000555";
    // qual_evento is matched regardless of case. Each call carries number 4567, series 3 and model
    // 55 read from the key, and an empty justificativa is accepted for evento 1.
    for (const char* qual : {"manifesto", "Manifesto", "MANIFESTO"}) {
        SCOPED_TRACE(qual);
        EXPECT_EQ(evento("chave=" + chave + "\r\nevento=1\r\nqual_evento=" + qual + "\r\njustificativa=\r\n",
                         "003000004567"),
                  (Linhas{"Resultado=135", "Mensagem=Evento registrado e vinculado a NF-e"}));
    }
    const Chamada esperada{"MANIFESTO", chave + "^1^", 4567, 3, 55};
    EXPECT_EQ(chamadas, (std::vector<Chamada>{esperada, esperada, esperada}));
    EXPECT_EQ(modelos, (std::vector<int>{55, 55, 55}));

    chamadas.clear();
    // A NAO_OK answer with 999 has its code and message passed through to the response.
    respostas["MANIFESTO"] = "NAO_OK^999^Erro: sem conexão com o Ambiente Nacional";
    EXPECT_EQ(evento("chave=" + chave + "\r\nevento=4\r\nqual_evento=manifesto\r\njustificativa=Mercadoria nunca chegou\r\n",
                     "003000004567"),
              (Linhas{"Resultado=999", "Mensagem=Erro: sem conexão com o Ambiente Nacional"}));
    EXPECT_EQ(chamadas, (std::vector<Chamada>{{"MANIFESTO", chave + "^4^Mercadoria nunca chegou", 4567, 3, 55}}));
}

// Requests the standard would refuse: each gets its reason in the response, nothing reaches the engine,
// nothing is staged, and the request is archived once (checked in pede).
TEST_F(DbEventos, BadRequestsAreRefusedWithTheirReasonAndStageNothing) {
    const long long id = nota(123, 1, 55, 2, kChave);
    std::string chaveDvErrado = kChave;
    // Only the last digit is changed, wrapping 9 to 0, so the key keeps 44 digits and fails only
    // its check digit.
    chaveDvErrado.back() = chaveDvErrado.back() == '9' ? '0' : static_cast<char>(chaveDvErrado.back() + 1);
    const std::string chaveOutra = chaveDe(kOutroCnpj, 55, 1, 123);
    const std::string curta = kChave.substr(0, 30);
    // One character over the 1000-character limit for a single value.
    const std::string longo(1001, 'A');
    const std::string grupo = "[campo]\r\nnomecampo=xNome\r\nnomepaicampo=dest\r\nvalornovo=";
    std::string grupos;
    // Eight groups with 60-character values, each under the per-value limit; the reader counts the
    // combined correction text as 1032 characters, over the 1000 limit.
    for (int i = 0; i < 8; ++i)
        grupos += grupo + std::string(60, 'B') + "\r\n";
    // Holds no range; each voiding case appends its own nfeini and nfefim.
    const std::string inut = "ano=24\r\nmodelo=55\r\nserie=1\r\njustificativa=" + kJust + "\r\n";

    struct Caso {
        const char* nome;
        std::function<Linhas()> pede;
        Linhas esperado;
    } casos[] = {
        {"cancellation, key of 30 characters",
         [&] { return cancela("chavenfe=" + curta + "\r\njustificativa=" + kJust); },
         {"Resultado=4013", "Mensagem=Rejeicao: Cancelamento - chave de acesso \"" + curta +
                                "\" inválida: tem 30 caracteres em vez de 44"}},
        {"cancellation, wrong check digit",
         [&] { return cancela("chavenfe=" + chaveDvErrado + "\r\njustificativa=" + kJust); },
         {"Resultado=4013", "Mensagem=Rejeicao: Cancelamento - chave de acesso " + chaveDvErrado +
                                " inválida: o dígito verificador não confere"}},
        {"cancellation, key of another company",
         [&] { return cancela("chavenfe=" + chaveOutra + "\r\njustificativa=" + kJust); },
         {"Resultado=4013", "Mensagem=Rejeicao: Cancelamento - a chave de acesso " + chaveOutra +
                                " é de outro emitente (CNPJ " + kOutroCnpj + "), não da empresa " + kCnpj}},
        {"cancellation, key of another note of the company",
         [&] { return cancela("chavenfe=" + chaveDe(kCnpj, 55, 1, 124) + "\r\njustificativa=" + kJust); },
         {"Resultado=4013", "Mensagem=Rejeicao: Cancelamento - a chave de acesso " + chaveDe(kCnpj, 55, 1, 124) +
                                " é da nota 124 série 1, não da nota 123 série 1 do nome do pedido"}},
        {"cancellation, no justification", [&] { return cancela("chavenfe=" + kChave + "\r\n"); },
         {"Resultado=4013", "Mensagem=Rejeicao: Cancelamento - justificativa não informada"}},
        {"cancellation, justification too short",
         [&] { return cancela("chavenfe=" + kChave + "\r\njustificativa=erro digitado\r\n"); },
         {"Resultado=4013", "Mensagem=Rejeicao: Cancelamento - justificativa com 13 caracteres; o mínimo é 15"}},
        {"letter, wrong check digit",
         [&] { return carta("chavenfe=" + chaveDvErrado + "\r\n" + grupo + "NOVO NOME\r\n"); },
         {"ChaveNFE=" + chaveDvErrado, "Resultado=4013",
          "Mensagem=Rejeicao: Carta de correção - chave de acesso " + chaveDvErrado +
              " inválida: o dígito verificador não confere"}},
        {"letter, no group", [&] { return carta("chavenfe=" + kChave + "\r\nnomecampo=xNome\r\n"); },
         {"ChaveNFE=" + kChave, "Resultado=4013",
          "Mensagem=Rejeicao: Carta de correção - o pedido não traz nenhum grupo [campo]"}},
        {"letter, value over the limit", [&] { return carta(grupo + longo + "\r\n"); },
         {"ChaveNFE=" + kChave, "Resultado=4013",
          "Mensagem=Rejeicao: Carta de correção - grupo 1: valornovo com 1001 caracteres; o máximo é 1000"}},
        {"letter, text over the limit", [&] { return carta(grupos); },
         {"ChaveNFE=" + kChave, "Resultado=4013",
          "Mensagem=Rejeicao: Carta de correção - o texto da correção tem 1032 caracteres; o máximo é 1000"}},
        {"letter, character the schema refuses", [&] { return carta(grupo + "NOVO ✓ NOME\r\n"); },
         {"ChaveNFE=" + kChave, "Resultado=4013",
          "Mensagem=Rejeicao: Carta de correção - grupo 1: valornovo com caractere não aceito (U+2713) na "
          "posição 6"}},
        {"letter, order not a number", [&] { return carta(grupo + "NOVO NOME\r\nordem=primeiro\r\n"); },
         {"ChaveNFE=" + kChave, "Resultado=4013",
          "Mensagem=Rejeicao: Carta de correção - grupo 1: ordem \"primeiro\" não é um número"}},
        {"letter printing, key of another company",
         [&] { return imprimeCarta("chavenfe=" + chaveOutra + "\r\n"); },
         {"Resultado=999", "Mensagem=Erro ao imprimir a carta = a chave de acesso " + chaveOutra +
                               " é de outro emitente (CNPJ " + kOutroCnpj + "), não da empresa " + kCnpj}},
        {"voiding, reversed range", [&] { return inutiliza(inut + "nfeini=102\r\nnfefim=100\r\n", "102-100"); },
         {"Resultado=4013",
          "Mensagem=Rejeicao: Inutilizacao - faixa invertida: o número final 100 é menor que o inicial 102"}},
        {"voiding, number beyond the layout",
         [&] { return inutiliza(inut + "nfeini=1\r\nnfefim=1000000000\r\n", "1-1000000000"); },
         {"Resultado=4013", "Mensagem=Rejeicao: Inutilizacao - faixa \"1\" a \"1000000000\" inválida: números de 1 a "
                            "999999999"}},
        {"voiding, number zero", [&] { return inutiliza(inut + "nfeini=0\r\nnfefim=5\r\n", "0-5"); },
         {"Resultado=4013", "Mensagem=Rejeicao: Inutilizacao - faixa \"0\" a \"5\" inválida: números de 1 a "
                            "999999999"}},
        {"voiding, year of four digits",
         [&] {
             return inutiliza("ano=2024\r\nmodelo=55\r\nserie=1\r\nnfeini=1\r\nnfefim=2\r\njustificativa=" + kJust,
                              "1-2");
         },
         {"Resultado=4013", "Mensagem=Rejeicao: Inutilizacao - ano \"2024\" inválido: são dois algarismos"}},
        {"voiding, short justification",
         [&] {
             return inutiliza("ano=24\r\nmodelo=55\r\nserie=1\r\nnfeini=1\r\nnfefim=2\r\njustificativa=pulou",
                              "1-2");
         },
         {"Resultado=4013", "Mensagem=Rejeicao: Inutilizacao - justificativa com 5 caracteres; o mínimo é 15"}},
        {"event of unknown kind",
         [&] { return evento("chave=" + kChave + "\r\nevento=1\r\nqual_evento=cancelamento\r\n", "001000000123"); },
         {"Resultado=4013",
          "Mensagem=Rejeicao: Evento - qual_evento \"cancelamento\" não tratado; só \"manifesto\" é aceito"}},
        {"manifestation of unknown kind",
         [&] { return evento("chave=" + kChave + "\r\nevento=5\r\nqual_evento=manifesto\r\n", "001000000123"); },
         {"Resultado=4013", "Mensagem=Rejeicao: Evento - evento \"5\" inválido: de 1 a 4"}},
        {"manifestation 'not performed' without reason",
         [&] { return evento("chave=" + kChave + "\r\nevento=4\r\nqual_evento=manifesto\r\n", "001000000123"); },
         {"Resultado=4013", "Mensagem=Rejeicao: Evento - justificativa não informada"}},
        {"manifestation, wrong check digit",
         [&] { return evento("chave=" + chaveDvErrado + "\r\nevento=1\r\nqual_evento=manifesto\r\n", "001000000123"); },
         {"Resultado=4013", "Mensagem=Rejeicao: Evento - chave de acesso " + chaveDvErrado +
                                " inválida: o dígito verificador não confere"}},
    };
    // Every case runs against the same note and the same folders, so each must stage nothing and
    // leave the response folder empty for the next.
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        EXPECT_EQ(c.pede(), c.esperado);
    }
    // After all the cases, the note has no letter rows, its status is unchanged and it is still
    // the company's only note.
    EXPECT_TRUE(chamadas.empty());
    EXPECT_TRUE(linhasCarta(id).empty());
    EXPECT_EQ(status(id), 2);
    EXPECT_EQ(conta("notas", Condicao::Igual("CNPJ", kCnpj)), 1);
}

} // namespace
