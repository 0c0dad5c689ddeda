// The engine's events on an invoice the whole program issued: cancellation, correction letters, the
// recipient's manifestations and number voiding, through the dispatcher's commands against the SEFAZ
// simulator over mutual TLS, with the stored procEventoNFe / ProcInutNFe checked against the official
// schemas and their signatures. Then what users meet daily: deadlines, repeated events, ranges that hold
// a note, lost answers, and requests refused before anything is sent.
#include <gtest/gtest.h>

#include "data/TdtmNFE_grd.h"
#include "engine/TFrmNfe_Nfce_Motor40.h"
#include "fluxo/AmbienteServicos.h"
#include "infra/fb/Transaction.h"
#include "infra/log/Log.h"
#include "nfe/ChaveAcesso.h"
#include "nfe/NotaArmazenada.h"
#include "nfe/ws/ServicosSefaz.h"
#include "util/frmfunczvk.h"

using namespace kestrova;
using namespace kestrova::teste;
namespace fs = std::filesystem;

namespace {

// The justification shared by cancellations and voidings is 30 characters long, inside the 15 to
// 255 range that the refusal cases check, so it is never refused locally.
const std::string kJust = "Pedido digitado em duplicidade";

// Splits the engine's answer on '^' and keeps empty fields. "A^^B" gives {"A", "", "B"}, a
// trailing '^' gives a trailing empty field, and a text with no '^' gives one field. The voiding
// answer's empty fifth field relies on this.
std::vector<std::string> campos(const std::string& texto) {
    std::vector<std::string> r;
    std::size_t i = 0;
    while (true) {
        const auto f = texto.find('^', i);
        r.push_back(texto.substr(i, f == std::string::npos ? std::string::npos : f - i));
        if (f == std::string::npos) return r;
        i = f + 1;
    }
}

// Drives the engine directly through Processar_NFE rather than through request files, so each test
// reads the raw '^'-separated answer and the files the engine stores.
class DbEventosMotor : public AmbienteServicos {
protected:
    TFrmNfe_Nfce_Motor40& motor() { return app->motor(); }

    // The result starts as "intocado", so an answer the engine never writes shows up in the
    // assertions instead of passing as empty. Model 55 is fixed, and each answer is recorded in
    // the test report under its command.
    std::string processar(const std::string& comando, const std::string& argumento, long long numero = 0,
                          int serie = 0) {
        std::string r = "intocado";
        motor().Processar_NFE(comando, argumento, numero, serie, 55, r);
        RecordProperty(comando, r);
        return r;
    }

    // Reads nProt from the invoice's one stored procNfe; at(0) throws if none is stored. After a
    // cancellation that file carries the cancellation's protocol, so callers that need the
    // authorization protocol must read it first.
    std::string protocolo() { return nfe::carregarNota(le(arquivos(m_chave + "-procNfe.xml").at(0))).nProt; }

    // Builds "key#protocol#justification". An empty protocol means the stored one, read at call
    // time.
    std::string cancelar(const std::string& just = kJust, std::string nProt = {}) {
        return processar("CANCELAR", m_chave + "#" + (nProt.empty() ? protocolo() : nProt) + "#" + just);
    }

    /// One stored file of that name; its XML valid against the schema and its signature right.
    std::string documentoValido(const std::string& fim, const std::string& xsd, const std::string& assinado) {
        // Uses non-fatal checks so the test goes on; with nothing found it returns an empty
        // string, so later searches in it fail rather than crash.
        const auto achados = arquivos(fim);
        EXPECT_EQ(achados.size(), 1u) << fim << "\n" << vistos();
        if (achados.empty()) return {};
        const std::string xml = le(achados.at(0));
        EXPECT_EQ(errosDeSchema(xsd, xml), "") << achados[0];
        EXPECT_TRUE(assinaturaValida(xml, assinado)) << achados[0];
        return xml;
    }

    /// The letter's rows in notas_cce for the invoice, sequence n_timer.
    void carta(int nTimer, const std::vector<std::pair<std::string, std::string>>& correcoes) {
        // Dereferences the invoice's row, so the invoice must already be in the ERP database.
        const long long idNota = linhaNota(kNumero, kSerie)->idNota;
        // Every field of the letter is inserted in one transaction and committed together. n_item
        // is nTimer*100 plus the field's position, so sequence 2's second field gets 202, and
        // ordem gets that same position. The braced list is evaluated left to right, so ++item
        // runs first. valornovo keeps at most 200 characters, while vlr_new_memo keeps the full
        // text that the length check reads.
        fb::Transaction tx(conexaoErp());
        int item = 0;
        for (const auto& [campo, valor] : correcoes)
            tx.execute("INSERT INTO notas_cce (id_nota, n_item, chaveNFE, nomecampo, nomepaicampo, ordem, "
                       "valornovo, n_timer, status, vlr_new_memo) VALUES (?, ?, ?, ?, ?, ?, ?, ?, 0, ?)",
                       {idNota, nTimer * 100 + ++item, m_chave, campo, "dest", item, valor.substr(0, 200), nTimer,
                        valor});
        tx.commit();
    }

    // A letter is asked with the invoice's id_nota in the number slot and its sequence in the
    // series slot, with an empty argument.
    std::string enviarCarta(int nTimer) {
        return processar("CARTA", "", linhaNota(kNumero, kSerie)->idNota, nTimer);
    }

    // Counts prefix matches of "evento=" plus type or type/sequence in the simulator's state dump,
    // restarting one character past each hit. "110111" counts every cancellation sequence, and
    // "110110/1" would also match a "110110/10".
    int eventosNaSefaz(const std::string& tpSeq) const {
        const std::string e = m_sim->estado();
        int n = 0;
        for (auto i = e.find("evento=" + tpSeq); i != std::string::npos; i = e.find("evento=" + tpSeq, i + 1))
            ++n;
        return n;
    }
};

TEST_F(DbEventosMotor, CancellationRewritesTheAuthorizedFileAndWritesTheCancelledCopy) {
    const std::string nProtNota = protocolo();
    // A successful cancellation answers status, cStat, reason, key and the event's 15-digit
    // protocol.
    const auto r = campos(cancelar());
    ASSERT_EQ(r.size(), 5u) << vistos();
    EXPECT_EQ(r[0], "OK");
    EXPECT_EQ(r[1], "135");
    EXPECT_EQ(r[2], "Evento registrado e vinculado a NF-e");
    EXPECT_EQ(r[3], m_chave);
    EXPECT_EQ(r[4].size(), 15u);
    // The event gets its own protocol, distinct from the authorization's.
    EXPECT_NE(r[4], nProtNota);

    // The authorized file is rewritten in place: cStat becomes 101 and nProt becomes the
    // cancellation's protocol.
    const auto autorizado = nfe::carregarNota(le(arquivos(m_chave + "-procNfe.xml").at(0)));
    EXPECT_EQ(autorizado.cStat, 101);
    EXPECT_EQ(autorizado.nProt, r[4]);
    const auto copia = arquivos(m_chave + "-CancNfe.xml");
    ASSERT_EQ(copia.size(), 1u) << vistos();
    // The cancelled copy sits in a "Canc" directory and must still be a valid procNFe.
    EXPECT_EQ(copia[0].parent_path().filename(), "Canc");
    EXPECT_EQ(errosDeSchema("procNFe_v4.00.xsd", le(copia[0])), "");

    // Event file names are tpEvento, then key, then nSeqEvento; cancellation is 110111 with
    // sequence 1.
    const std::string proc =
        documentoValido("110111" + m_chave + "1-procEventoNFe.xml", "procEventoCancNFe_v1.00.xsd", "evento");
    // The stored event carries the authorization protocol, not the event's own.
    EXPECT_NE(proc.find("<nProt>" + nProtNota + "</nProt>"), std::string::npos);
    EXPECT_NE(proc.find("<xJust>" + kJust + "</xJust>"), std::string::npos);
    EXPECT_EQ(arquivos("110111" + m_chave + "1-procEventoNFe.xml")[0].parent_path().filename(), "Evento");
}

TEST_F(DbEventosMotor, TwoCorrectionLettersInSequenceAndAThirdWithATakenSequence) {
    carta(1, {{"xNome", "CLIENTE CORRIGIDO LTDA"}});
    carta(2, {{"xLgr", "RUA DAS FLORES"}, {"nro", "1234"}});
    for (const int n : {1, 2}) {
        SCOPED_TRACE("letter " + std::to_string(n));
        // A letter's answer has only three fields, with no key or protocol.
        EXPECT_EQ(enviarCarta(n), "OK^135^Evento registrado e vinculado a NF-e") << vistos();
        const std::string proc =
            documentoValido("110110" + m_chave + std::to_string(n) + "-procEventoNFe.xml",
                            "procCCeNFe_v1.00.xsd", "evento");
        EXPECT_NE(proc.find("<nSeqEvento>" + std::to_string(n) + "</nSeqEvento>"), std::string::npos);
    }
    // The letter's file is the last letter with its registration, the one the print reads.
    const auto cce = arquivos(m_chave + "-Cce.xml");
    ASSERT_EQ(cce.size(), 1u) << vistos();
    // Compared in lowercase, so the directory's case does not matter.
    EXPECT_EQ(Minusculas(cce[0].parent_path().filename().string()), "cce");
    const std::string letra = le(cce[0]);
    EXPECT_EQ(errosDeSchema("procCCeNFe_v1.00.xsd", letra), "");
    EXPECT_NE(letra.find("Campo pai= dest / Campo alterado= xLgr / Valor novo= RUA DAS FLORES )"),
              std::string::npos)
        << letra;
    EXPECT_NE(letra.find("Valor novo= 1234"), std::string::npos);
    const std::string correcao = entre(letra, "<xCorrecao>", "</xCorrecao>");
    EXPECT_EQ(correcao.find_first_of("\r\n"), std::string::npos) << "the schema takes no line breaks";
    // The second letter's text starts with its first row, xLgr, in the "(  Campo pai=" form.
    EXPECT_EQ(correcao.rfind("(  Campo pai= dest / Campo alterado= xLgr", 0), 0u) << correcao;

    // Sequence 2 again, with another text: SEFAZ already holds it; nothing is overwritten.
    fb::Transaction tx(conexaoErp());
    // Removes sequence 2's rows so that only the new text goes out under the sequence SEFAZ
    // already holds.
    tx.execute("DELETE FROM notas_cce WHERE n_timer = 2");
    tx.commit();
    carta(2, {{"xBairro", "CENTRO NOVO"}});
    const std::string repetida = enviarCarta(2);
    // rfind(prefix, 0) == 0 is a starts-with check. The refusal must also name the next free
    // sequence, 3.
    EXPECT_EQ(repetida.rfind("NAO_OK^573^Rejeição: Duplicidade de Evento", 0), 0u) << repetida;
    EXPECT_NE(repetida.find("a próxima sequência é 3"), std::string::npos) << repetida;
    // The letter's file is left byte for byte as it was, and SEFAZ still holds one 110110/2.
    EXPECT_EQ(le(cce[0]), letra);
    EXPECT_EQ(eventosNaSefaz("110110/2"), 1);
}

TEST_F(DbEventosMotor, EachManifestationKindOfANoteReceived) {
    // A note another company issued to this one.
    const auto& cert = Certificados::get();
    log::Log log;
    // Another issuer, with the recipient certificate, authorizes a note addressed to the fixture's
    // company, which then manifests on it.
    nfe::ws::ServicosSefaz fornecedor(tabelaPara(*m_sim), configuracao(cert.destinatario), log);
    const auto a = fornecedor.Autorizar({notaAssinada(cert.destinatario, 4321, kCnpjFluxo)}, "1");
    ASSERT_EQ(a.cStat, 100) << a.xMotivo;
    const std::string recebida = a.notas.at(0).chave;

    struct Caso {
        const char* tipo;
        const char* tpEvento;
        std::string justificativa;
    };
    // Kinds 1 to 4 map to events 210210, 210200, 210220 and 210240; only 3 and 4 carry a
    // justification.
    for (const Caso& c : {Caso{"1", "210210", ""}, Caso{"2", "210200", ""},
                          Caso{"3", "210220", "Nao reconhecemos esta operacao"},
                          Caso{"4", "210240", "Mercadoria nao foi entregue ao destinatario"}}) {
        SCOPED_TRACE(c.tpEvento);
        const auto r = campos(processar("MANIFESTO", recebida + "^" + c.tipo + "^" + c.justificativa));
        ASSERT_EQ(r.size(), 5u);
        EXPECT_EQ(r[0], "OK");
        EXPECT_EQ(r[1], "135");
        EXPECT_EQ(r[3], recebida);
        EXPECT_EQ(r[4].size(), 15u);
        // Each kind is a different event type, so each is its own sequence 1.
        const std::string proc = documentoValido(std::string(c.tpEvento) + recebida + "1-procEventoNFe.xml",
                                                 "procConfRecebtoNFe_v1.00.xsd", "evento");
        // xJust appears exactly when a justification was given.
        EXPECT_EQ(proc.find("<xJust>") != std::string::npos, !c.justificativa.empty());
        // Manifestations go to the national body, cOrgao 91.
        EXPECT_NE(proc.find("<cOrgao>91</cOrgao>"), std::string::npos);
    }
    // Asked again (a run that ended after SEFAZ registered it, before the ERP got the answer): SEFAZ refuses
    // the duplicate, and the registration it holds answers the request.
    const auto primeira = campos(processar("MANIFESTO", recebida + "^2^"));
    ASSERT_EQ(primeira.size(), 5u);
    EXPECT_EQ(primeira[0], "OK") << primeira[1] << " " << primeira[2];
    EXPECT_EQ(primeira[1], "135");
    EXPECT_EQ(primeira[3], recebida);
    EXPECT_EQ(primeira[4].size(), 15u);
    // The issuer cannot manifest on its own note: SEFAZ's refusal, word for word.
    const auto propria = campos(processar("MANIFESTO", m_chave + "^1^"));
    ASSERT_EQ(propria.size(), 5u);
    EXPECT_EQ(propria[0], "NAO_OK");
    EXPECT_EQ(propria[1], "575");
    EXPECT_EQ(propria[2], "Rejeição: O autor do evento diverge do destinatário da NF-e");
}

TEST_F(DbEventosMotor, VoidingARangeStoresTheProcInutNFe) {
    // Fields are CNPJ, model, series, 26, first and last number, and justification. The stored
    // name pads the series to three digits and the numbers to nine: 55, 001, 000000500, 000000510.
    const std::string r = processar("INUTILIZA", kCnpjFluxo + "^55^1^26^500^510^" + kJust);
    const auto f = campos(r);
    ASSERT_EQ(f.size(), 5u) << r;
    EXPECT_EQ(f[0], "OK");
    EXPECT_EQ(f[1], "102");
    EXPECT_EQ(f[2], "Inutilização de número homologado");
    // The voiding protocol comes in the fourth field; the fifth is empty because the answer ends
    // with '^'.
    EXPECT_EQ(f[3].size(), 15u);
    EXPECT_EQ(f[4], "");
    const std::string proc = documentoValido("26" + kCnpjFluxo + "55001000000500000000510-procInutNFe.xml",
                                             "procInutNFe_v4.00.xsd", "inutNFe");
    EXPECT_NE(proc.find("<nProt>" + f[3] + "</nProt>"), std::string::npos);
    EXPECT_EQ(arquivos("-procInutNFe.xml").at(0).parent_path().filename(), "Inutil");
}

TEST_F(DbEventosMotor, HardSituationsAreAnsweredFromSefazAndNeverAsSuccess) {
    // Snapshot of the authorized file; no case may rewrite it.
    const std::string autorizadoAntes = le(arquivos(m_chave + "-procNfe.xml").at(0));
    struct Caso {
        const char* nome;
        std::function<void()> antes;
        std::function<std::string()> pedido;
        std::string inicio; // the result begins with this
        std::string contem;
    };
    // A well-formed key of this issuer that the simulator never authorized.
    const std::string outraNota = nfe::ChaveAcesso::montar(35, 26, 1, kCnpjFluxo, 55, 1, 99999, 1, 12345678);
    const std::vector<Caso> casos = {
        {"cancellation after the deadline", [&] { m_sim->envelhecer(m_chave, 25); }, [&] { return cancelar(); },
         "NAO_OK^501^Rejeição: Prazo de Cancelamento superior ao previsto na Legislação", m_chave},
        {"cancellation of a note SEFAZ does not know", [] {},
         [&] { return processar("CANCELAR", outraNota + "#135260000000001#" + kJust); },
         "NAO_OK^217^Rejeição: NF-e não consta na base de dados da SEFAZ^" + outraNota, ""},
        {"voiding of a range holding an authorized number", [] {},
         [&] { return processar("INUTILIZA", kCnpjFluxo + "^55^1^26^120^125^" + kJust); },
         "NAO_OK^241^Rejeição: Um número da faixa já foi utilizado", "^^"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        c.antes();
        const std::string r = c.pedido();
        // Starts-with check on the expected refusal.
        EXPECT_EQ(r.rfind(c.inicio, 0), 0u) << r;
        EXPECT_NE(r.find(c.contem), std::string::npos) << r;
        EXPECT_EQ(le(arquivos(m_chave + "-procNfe.xml").at(0)), autorizadoAntes);
        EXPECT_TRUE(arquivos(m_chave + "-CancNfe.xml").empty());
    }
    // No case leaves a voiding file or a cancellation registered at SEFAZ.
    EXPECT_TRUE(arquivos("-procInutNFe.xml").empty());
    EXPECT_EQ(eventosNaSefaz("110111"), 0);
}

TEST_F(DbEventosMotor, CancellationOfACancelledNoteIsAnsweredWithTheCancellationSefazHolds) {
    const std::string nProt = protocolo();
    const auto primeira = campos(cancelar());
    ASSERT_EQ(primeira.at(0), "OK") << vistos();
    const std::string cancelado = le(arquivos(m_chave + "-procNfe.xml").at(0));
    // Asked again (the ERP never got the first answer, or asks twice): SEFAZ refuses a second event, and
    // the note is cancelled by the one it holds, whose protocol the answer carries.
    const auto r = campos(cancelar("Segunda tentativa de cancelamento", nProt));
    ASSERT_EQ(r.size(), 5u);
    EXPECT_EQ(r[0], "OK");
    EXPECT_EQ(r[1], "135");
    EXPECT_NE(r[2].find("a nota já estava cancelada na SEFAZ"), std::string::npos) << r[2];
    // The answer carries the first cancellation's protocol, and the stored file is left unchanged.
    EXPECT_EQ(r[4], primeira.at(4));
    EXPECT_EQ(le(arquivos(m_chave + "-procNfe.xml").at(0)), cancelado);
    EXPECT_EQ(eventosNaSefaz("110111/1"), 1);
}

TEST_F(DbEventosMotor, CancellationOutOfDeadlineButHomologatedIsACancellation) {
    // A state that homologates late cancellations (155) within a tolerance.
    m_sim.reset();
    m_sim = std::make_unique<Simulador>(std::vector<std::string>{"--tolerancia-cancelamento-h", "48"});
    motor().BaseWebServices = m_sim->base();
    // The new simulator knows nothing: the note is authorized there again from its stored file.
    const auto nota = nfe::carregarNota(le(arquivos(m_chave + "-procNfe.xml").at(0)));
    log::Log log;
    nfe::ws::ServicosSefaz s(tabelaPara(*m_sim), configuracao(Certificados::get().emitente), log);
    // The stored NFe XML is authorized again, so the new simulator knows the note before it is
    // aged.
    const auto a = s.Autorizar({nota.xmlNFe}, "1");
    ASSERT_EQ(a.cStat, 100) << a.xMotivo;
    m_sim->envelhecer(m_chave, 30);
    const std::string r = processar("CANCELAR", m_chave + "#" + a.nProt + "#" + kJust);
    // cStat 155 counts as OK and leaves the same files as 135: cStat 101, the cancelled copy and a
    // valid event.
    EXPECT_EQ(r.rfind("OK^155^Cancelamento homologado fora de prazo^" + m_chave + "^", 0), 0u) << r;
    EXPECT_EQ(nfe::carregarNota(le(arquivos(m_chave + "-procNfe.xml").at(0))).cStat, 101);
    EXPECT_EQ(arquivos(m_chave + "-CancNfe.xml").size(), 1u);
    documentoValido("110111" + m_chave + "1-procEventoNFe.xml", "procEventoCancNFe_v1.00.xsd", "evento");
}

TEST_F(DbEventosMotor, AnEventWhoseAnswerIsLostIsLookedUpAtSefazAndNeverSentTwice) {
    // The answer is held past the engine's time-out, and the query right after fails too: the request
    // cannot know, says so, and the next one finds the cancellation at SEFAZ instead of sending it again.
    m_sim->falha("servico=RecepcaoEvento;acao=tempo;atraso_ms=6000;vezes=1");
    // The status query right after fails once with HTTP 500, so the first request cannot know the
    // outcome.
    m_sim->falha("servico=NfeConsultaProtocolo;acao=http500;vezes=1");
    const std::string perdida = cancelar();
    // The unknown outcome is answered with 999, never as success, and says that the next request
    // queries SEFAZ.
    EXPECT_EQ(perdida.rfind("NAO_OK^999^", 0), 0u) << perdida;
    EXPECT_NE(perdida.find("o próximo pedido consulta a SEFAZ"), std::string::npos) << perdida;
    EXPECT_EQ(eventosNaSefaz("110111/1"), 1) << "the simulator processed the lost message";

    // The second request finds the registered cancellation, so SEFAZ still holds exactly one
    // 110111/1.
    const auto r = campos(cancelar());
    ASSERT_EQ(r.size(), 5u);
    EXPECT_EQ(r[0], "OK");
    EXPECT_EQ(r[1], "135");
    EXPECT_EQ(r[3], m_chave);
    EXPECT_EQ(nfe::carregarNota(le(arquivos(m_chave + "-procNfe.xml").at(0))).cStat, 101);
    documentoValido("110111" + m_chave + "1-procEventoNFe.xml", "procEventoCancNFe_v1.00.xsd", "evento");
    EXPECT_EQ(eventosNaSefaz("110111/1"), 1);

    // The pending marker for event 110111, sequence 01, must be gone once the event is resolved.
    EXPECT_TRUE(arquivos("evento_110111" + m_chave + "01.pendente").empty());
}

TEST_F(DbEventosMotor, ALetterWhoseAnswerIsLostIsFoundByTheQueryOfTheSameRequest) {
    carta(1, {{"xNome", "CLIENTE CORRIGIDO LTDA"}});
    // Only the reception times out here, so the query inside the same request finds the letter.
    m_sim->falha("servico=RecepcaoEvento;acao=tempo;atraso_ms=6000;vezes=1");
    EXPECT_EQ(enviarCarta(1), "OK^135^Evento registrado e vinculado a NF-e");
    EXPECT_EQ(eventosNaSefaz("110110/1"), 1);
    documentoValido(m_chave + "-Cce.xml", "procCCeNFe_v1.00.xsd", "evento");
    // Sent again unchanged (a run killed before the answer was recorded): SEFAZ refuses the repetition,
    // and the letter it holds under that sequence is this one, so it is answered as registered.
    EXPECT_EQ(enviarCarta(1), "OK^135^Evento registrado e vinculado a NF-e");
    EXPECT_EQ(eventosNaSefaz("110110/1"), 1);
    // Another text under the same sequence is not that letter.
    carta(1, {{"xNome", "OUTRO NOME DE CLIENTE LTDA"}});
    const std::string r = enviarCarta(1);
    EXPECT_EQ(r.rfind("NAO_OK^573^", 0), 0u) << r;
    // The refusal names 2 as the next free sequence.
    EXPECT_NE(r.find("a próxima sequência é 2"), std::string::npos) << r;
    EXPECT_EQ(eventosNaSefaz("110110/1"), 1);
}

TEST_F(DbEventosMotor, RequestsTheStandardRefusesAreAnsweredWithoutSendingAnything) {
    const std::string nProt = protocolo();
    std::string digitoErrado = m_chave;
    // Changes the last digit, wrapping 9 to 0, so only the check digit is wrong.
    digitoErrado.back() = digitoErrado.back() == '9' ? '0' : static_cast<char>(digitoErrado.back() + 1);
    // A valid key under another CNPJ.
    const std::string deOutra = nfe::ChaveAcesso::montar(35, 26, 1, "22333444000181", 55, 1, 5, 1, 12345678);
    // 1001 characters, one over the letter's maximum.
    const std::string longa(1001, 'x');
    struct Caso {
        const char* nome;
        std::string comando, argumento;
        std::string contem;
    };
    const std::vector<Caso> casos = {
        {"short key", "CANCELAR", m_chave.substr(1) + "#" + nProt + "#" + kJust, "precisa ter 44 caracteres"},
        {"wrong check digit", "CANCELAR", digitoErrado + "#" + nProt + "#" + kJust, "dígito verificador"},
        {"another company's key", "CANCELAR", deOutra + "#" + nProt + "#" + kJust, "é de outro emitente"},
        {"empty justification", "CANCELAR", m_chave + "#" + nProt + "#", "de 15 a 255 caracteres (tem 0)"},
        {"short justification", "CANCELAR", m_chave + "#" + nProt + "#Erro de valor", "(tem 13)"},
        {"protocol not a number", "CANCELAR", m_chave + "#abc#" + kJust, "protocolo de autorização"},
        {"manifestation kind 5", "MANIFESTO", m_chave + "^5^", "tipo de manifestação \"5\" inválido"},
        {"not performed without reason", "MANIFESTO", m_chave + "^4^", "de 15 a 255 caracteres"},
        {"reversed range", "INUTILIZA", kCnpjFluxo + "^55^1^26^510^500^" + kJust, "faixa invertida"},
        {"range too wide", "INUTILIZA", kCnpjFluxo + "^55^1^26^1^10001^" + kJust, "o máximo por pedido é 10000"},
        {"another company's range", "INUTILIZA", "22333444000181^55^1^26^500^510^" + kJust, "não é o da empresa"},
        {"number not a number", "INUTILIZA", kCnpjFluxo + "^55^1^26^5x^510^" + kJust, "não é um número"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        const std::string r = processar(c.comando, c.argumento);
        // Locally refused requests answer NAO_OK with 999 and a reason naming the rule.
        EXPECT_EQ(r.rfind("NAO_OK^999^", 0), 0u) << r;
        EXPECT_NE(r.find(c.contem), std::string::npos) << r;
    }
    // Letters: one too long, one with a character the schema refuses.
    struct Carta {
        const char* nome;
        int nTimer;
        std::string valor;
        std::string contem;
    };
    for (const Carta& c : {Carta{"over 1000 characters", 1, longa, "de 15 a 1000 caracteres"},
                           Carta{"a character beyond Latin-1", 2, "Preço em € corrigido", "caracteres que a SEFAZ"}}) {
        SCOPED_TRACE(c.nome);
        carta(c.nTimer, {{"xObs", c.valor}});
        const std::string r = enviarCarta(c.nTimer);
        EXPECT_EQ(r.rfind("NAO_OK^999^", 0), 0u) << r;
        EXPECT_NE(r.find(c.contem), std::string::npos) << r;
    }
    // An id_nota with no rows in notas_cce gives a letter with no lines.
    EXPECT_EQ(processar("CARTA", "", 987654, 1).rfind("NAO_OK^999^carta de correção sem linhas", 0), 0u);
    // Nothing reached SEFAZ: no event, no voided range.
    const std::string estado = m_sim->estado();
    EXPECT_EQ(estado.find("evento="), std::string::npos) << estado;
    EXPECT_EQ(estado.find("inutilizada"), std::string::npos) << estado;
}

} // namespace
