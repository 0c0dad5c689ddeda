// The event requests on NF-e: cancellation, correction letter and its printing, voiding of a range of
// numbers and the recipient's manifestation. Each is a request file answered with a response file; what
// the standard would refuse anyway is refused here, before anything is staged or sent.
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <vector>

#include "data/ApoioBanco.h"
#include "data/BancoIndisponivel.h"
#include "data/TdtmNFE_grd.h"
#include "exchange/GravaNota.h"
#include "exchange/LeituraPedido.h"
#include "exchange/TfrmFiles.h"
#include "infra/log/Log.h"
#include "nfe/ChaveAcesso.h"
#include "util/Cnpj.h"
#include "util/frmfunczvk.h"

namespace kestrova {

namespace {

// Handles the event request files: cancellation, correction letter, letter printing, voiding of a
// range of numbers, and manifestation. Registrar_Leitores_Eventos ties each request kind to its
// reader. Each reader opens the request with iniciaPedido, checks it locally into a "motivo" text
// (empty means acceptable), configures the engine with configuraMotor and calls processaNoMotor.
// The engine's '^'-separated result (OK flag, code, message, protocol) drives the database
// updates, each closed by dtmNFECommit, and the answer written by respondeEEncerra.
// BancoIndisponivel propagates; any other exception goes through desfazOuAdia and is answered as a
// rejection or error.
constexpr const char* kFonte = "TfrmFiles";
constexpr const char* kNaoAutorizada = "Rejeicao:Nota fiscal com status não autorizada.";
// Limits of the event and voiding layouts (xJust, xCorrecao, nSeqEvento, nNF).
constexpr std::size_t kJustificativaMin = 15;
constexpr std::size_t kJustificativaMax = 255;
constexpr std::size_t kCorrecaoMax = 1000;
// Compared with the highest n_timer stored for the note, not with a count of rows, and skipped
// when the last letter's outcome is unknown and its number is retaken.
constexpr int kCartasPorNota = 20;
// Only quoted in the voiding message; the range itself is bounded by numeroDe's 9-digit limit,
// whose largest value is this one.
constexpr long long kNumeroMax = 999999999;

using pedido::ChavesPedido;
using pedido::leChaves;
using pedido::ultimo;

/// Field `n` (1-based) of an engine result text; empty when it has fewer.
std::string campo(const std::string& resultado, int n) {
    // Each pass drops everything up to the first '^'; for n = 3 two separators are needed, so a
    // result with one yields empty rather than the last field.
    std::string resto = resultado;
    for (int i = 1; i < n; ++i) {
        if (resto.find('^') == std::string::npos) return {};
        resto = TextoDepois(resto, '^');
    }
    // The field ends at the next '^', so for the last field the whole remainder is returned.
    return TextoAntes(resto, '^');
}

/// Code points of a UTF-8 text; nullopt when the bytes are not UTF-8.
std::optional<std::vector<char32_t>> pontosDeCodigo(const std::string& texto) {
    std::vector<char32_t> r;
    for (std::size_t i = 0; i < texto.size();) {
        const auto c = static_cast<unsigned char>(texto[i]);
        // The lead byte gives the count of continuation bytes; a stray continuation byte
        // (10xxxxxx) or a byte of 0xF8 and above gets -1 and fails the whole text.
        const int extra = c < 0x80             ? 0
                          : (c & 0xE0) == 0xC0 ? 1
                          : (c & 0xF0) == 0xE0 ? 2
                          : (c & 0xF8) == 0xF0 ? 3
                                               : -1;
        // A sequence cut off by the end of the text fails: a two-byte lead as the last byte gives
        // i + 1 == size.
        if (extra < 0 || i + static_cast<std::size_t>(extra) >= texto.size()) return std::nullopt;
        // The mask keeps the payload bits of the lead byte: 5 for two-byte, 4 for three-byte and 3
        // for four-byte sequences.
        char32_t p = extra == 0 ? c : c & (0x3F >> extra);
        for (int k = 1; k <= extra; ++k) {
            const auto b = static_cast<unsigned char>(texto[i + k]);
            if ((b & 0xC0) != 0x80) return std::nullopt;
            p = (p << 6) | (b & 0x3F);
        }
        r.push_back(p);
        i += 1 + static_cast<std::size_t>(extra);
    }
    return r;
}

/// Why a free text cannot go into an event: the layouts take from `minimo` to `maximo` characters of
/// U+0020 to U+00FF (no line breaks, nothing beyond Latin-1). Empty when it can.
std::string motivoTexto(const std::string& rotulo, const std::string& texto, std::size_t minimo,
                        std::size_t maximo) {
    const auto pontos = pontosDeCodigo(texto);
    if (!pontos) return rotulo + " com bytes que não são texto";
    // Lengths are in code points, not bytes: "ação" counts 4 though it takes 6 bytes. With minimo
    // 0 an empty text passes.
    if (pontos->empty() && minimo > 0) return rotulo + " não informada";
    if (pontos->size() < minimo)
        return rotulo + " com " + std::to_string(pontos->size()) + " caracteres; o mínimo é " +
               std::to_string(minimo);
    if (pontos->size() > maximo)
        return rotulo + " com " + std::to_string(pontos->size()) + " caracteres; o máximo é " +
               std::to_string(maximo);
    for (std::size_t i = 0; i < pontos->size(); ++i) {
        const char32_t p = (*pontos)[i];
        // Rejects control characters, line breaks included, and anything beyond Latin-1: "é"
        // (U+00E9) passes, "€" (U+20AC) is reported with its code point and 1-based position.
        if (p < 0x20 || p > 0xFF) {
            char u[16];
            std::snprintf(u, sizeof u, "U+%04X", static_cast<unsigned>(p));
            return rotulo + " com caractere não aceito (" + u + ") na posição " + std::to_string(i + 1);
        }
    }
    return {};
}

std::string motivoJustificativa(const std::string& texto) {
    return motivoTexto("justificativa", texto, kJustificativaMin, kJustificativaMax);
}

/// Why a key cannot be sent: its form and check digit; with `cnpj`, also one of this company's.
std::string motivoChave(const std::string& chave, const std::string& cnpj) {
    // With a CNPJ the form check, including whether the key belongs to that company, is left to
    // pedido::motivoChaveInvalida; without one only the length is checked here.
    if (!cnpj.empty()) {
        if (std::string motivo = pedido::motivoChaveInvalida(chave, cnpj); !motivo.empty()) return motivo;
    } else if (chave.size() != 44) {
        return "chave de acesso \"" + chave + "\" inválida: tem " + std::to_string(chave.size()) +
               " caracteres em vez de 44";
    }
    // The check digit is checked in both cases, after the form check has passed.
    if (!nfe::ChaveAcesso::valida(chave))
        return "chave de acesso " + chave + " inválida: o dígito verificador não confere";
    return {};
}

/// A whole decimal number of at most `digitos` digits; nullopt otherwise.
std::optional<long long> numeroDe(const std::string& texto, std::size_t digitos) {
    // Only plain digits: no sign, spaces or separators. Leading zeros are accepted, so "0012"
    // gives 12, and the digit limit keeps stoll from overflowing.
    if (texto.empty() || texto.size() > digitos) return std::nullopt;
    for (char c : texto)
        if (c < '0' || c > '9') return std::nullopt;
    return std::stoll(texto);
}

// One "[campo]" group of a correction letter as read from the request; ordem is kept as text and
// may be empty.
struct GrupoCarta {
    std::string nomecampo, nomepaicampo, valornovo, ordem;
};

/// The letter's groups in file order: each "[campo]" opens a group that starts with the values of the
/// one before.
std::vector<GrupoCarta> gruposDaCarta(const pedido::LinhasPedido& linhas, std::string& chave) {
    std::vector<GrupoCarta> grupos;
    GrupoCarta atual;
    bool aberto = false;
    // Fields are not reset between groups, so a group that omits nomepaicampo inherits the
    // previous group's, and keys before the first "[campo]" become defaults for the first group.
    for (const auto& [k, v] : linhas) {
        if (k == "[campo]") {
            // The group is stored when the next "[campo]" or the end of the lines closes it; a
            // file with no "[campo]" gives no groups.
            if (aberto) grupos.push_back(atual);
            aberto = true;
        } else if (k == "chavenfe") {
            // Taken from anywhere in the file; the last chavenfe line wins.
            chave = v;
        } else if (k == "nomecampo") {
            atual.nomecampo = v;
        } else if (k == "nomepaicampo") {
            atual.nomepaicampo = v;
        } else if (k == "valornovo") {
            atual.valornovo = v;
        } else if (k == "ordem") {
            atual.ordem = v;
        }
    }
    if (aberto) grupos.push_back(atual);
    return grupos;
}

/// The correction text as the engine sends it (xCorrecao), to be measured against the layout's limit.
std::string textoCorrecao(const std::vector<GrupoCarta>& grupos) {
    std::string t;
    // Each group adds 60 fixed characters besides its own three values, so one group with a
    // 10-character nomecampo, no parent and a 931-character valornovo reaches 1001 and is refused.
    for (const auto& g : grupos)
        t += " (  Campo pai= " + g.nomepaicampo + " / Campo alterado= " + g.nomecampo +
             " / Valor novo= " + g.valornovo + " )     \r\n\r\n";
    return t;
}

std::string motivoGrupos(const std::vector<GrupoCarta>& grupos) {
    // Groups are checked in file order and the first fault is reported with its 1-based group
    // number.
    if (grupos.empty()) return "o pedido não traz nenhum grupo [campo]";
    for (std::size_t i = 0; i < grupos.size(); ++i) {
        const auto& g = grupos[i];
        const std::string qual = "grupo " + std::to_string(i + 1) + ": ";
        if (g.nomecampo.empty()) return qual + "nomecampo não informado";
        if (std::string m = motivoTexto("nomecampo", g.nomecampo, 1, 50); !m.empty()) return qual + m;
        if (std::string m = motivoTexto("nomepaicampo", g.nomepaicampo, 0, 50); !m.empty()) return qual + m;
        if (g.valornovo.empty()) return qual + "valornovo não informado";
        if (std::string m = motivoTexto("valornovo", g.valornovo, 1, kCorrecaoMax); !m.empty())
            return qual + m;
        // An empty ordem is allowed; a given one must be up to 9 plain digits.
        if (!g.ordem.empty() && !numeroDe(g.ordem, 9))
            return qual + "ordem \"" + g.ordem + "\" não é um número";
    }
    // The joined text holds line breaks, which motivoTexto would refuse, so only its length is
    // measured here; a null result cannot occur once every group has passed above.
    const auto pontos = pontosDeCodigo(textoCorrecao(grupos));
    if (pontos && pontos->size() > kCorrecaoMax)
        return "o texto da correção tem " + std::to_string(pontos->size()) + " caracteres; o máximo é " +
               std::to_string(kCorrecaoMax);
    return {};
}

/// Whether the letter's rows under that sequence hold exactly these groups, in order.
bool mesmosGrupos(TdtmNFE_grd& db, long long idNota, long long sequencia,
                  const std::vector<GrupoCarta>& grupos) {
    // Rows come in n_item order, the order in which Ler_File_Carta inserted the groups.
    auto q = db.Seleciona("notas_CCE", data::Condicao("id_Nota = ? and n_timer = ?", {idNota, sequencia}),
                          "n_item");
    std::size_t i = 0;
    for (; !q.Fim(); q.Proximo(), ++i) {
        // More stored rows than groups, or fewer (checked after the loop), means a different
        // letter.
        if (i >= grupos.size()) return false;
        const auto& g = grupos[i];
        const auto texto = [&](const char* coluna) {
            return q.Nulo(coluna) ? std::string() : q.Texto(coluna);
        };
        // Null columns read as empty text, matching groups whose fields were left out of the
        // request.
        const std::string ordem = q.Nulo("ordem") ? std::string() : std::to_string(q.Inteiro("ordem"));
        if (texto("nomecampo") != g.nomecampo || texto("nomepaicampo") != g.nomepaicampo ||
            texto("vlr_new_memo") != g.valornovo || ordem != g.ordem)
            return false;
    }
    return i == grupos.size();
}

} // namespace

// Letter and printing requests without a model default to 55; cancellation passes 0 on and
// Ler_File_Cancela then takes the model from the key.
void TfrmFiles::Registrar_Leitores_Eventos() {
    leitores.registrar(Leitor::Ler_File_Cancela, [this](const Pedido& p) {
        Ler_File_Cancela(p.arquivo, p.cnpj, p.numero, p.serie, p.modelo);
    });
    leitores.registrar(Leitor::Ler_File_Carta, [this](const Pedido& p) {
        Ler_File_Carta(p.arquivo, p.cnpj, p.numero, p.serie, p.modelo ? p.modelo : 55);
    });
    leitores.registrar(Leitor::Ler_File_Print_Carta, [this](const Pedido& p) {
        Ler_File_Print_Carta(p.arquivo, p.cnpj, p.numero, p.serie, p.modelo ? p.modelo : 55);
    });
    leitores.registrar(Leitor::Ler_File_Inutiliza,
                       [this](const Pedido& p) { Ler_File_Inutiliza(p.arquivo, p.cnpj); });
    leitores.registrar(Leitor::Ler_File_Evento,
                       [this](const Pedido& p) { Ler_File_Evento(p.arquivo, p.cnpj); });
}

std::string TfrmFiles::ambienteMotor() const {
    // An engine without EmHomologacao set counts as production.
    return nota.motor.EmHomologacao && nota.motor.EmHomologacao() ? "HOMOLOGACAO" : "PRODUCAO";
}

void TfrmFiles::Ler_File_Cancela(const std::string& arquivo, const std::string& cnpjDado, long long numero,
                                 int serie, int modeloDado) {
    const std::string cnpj = ChaveCnpj(cnpjDado);
    // The answer's name is fixed before reading the request, so every outcome, errors included,
    // goes to the same file.
    const std::string nome = NomeResposta("resp-cancel", cnpj, serie, numero);
    const PedidoServico pedido = iniciaPedido(arquivo);
    auto responde = [&](const std::string& resultado, const std::string& mensagem) {
        respondeEEncerra({"Resultado=" + resultado, "Mensagem=" + mensagem}, nome, pedido);
        m_log.info(kFonte, "cancelamento " + std::to_string(numero) + " série " + std::to_string(serie) +
                               ": " + resultado + " " + mensagem);
    };
    // Thrown before the try, so no answer file is written for it.
    if (!nota.dtmNFE) throw std::runtime_error("banco de dados da NFE não ligado ao leitor de cancelamentos");
    auto& db = *nota.dtmNFE;
    try {
        const ChavesPedido chaves = leChaves(pedido.caminho);
        const std::string chave = ultimo(chaves, "chavenfe");
        // A key too short to give the model finds no note.
        const int modelo = modeloDado ? modeloDado : pedido::modeloDaChave(chave);
        // Keys shorter than 22 characters skip the key check; their model comes out 0 and the note
        // lookup below is skipped, so they are answered as not authorized.
        if (chave.size() >= 22) {
            if (const std::string motivo = motivoChave(chave, cnpj); !motivo.empty())
                return responde("4013", "Rejeicao: Cancelamento - " + motivo);
        }
        // The final argument of BuscaNotaStaging is passed true here and in both letter readers.
        const auto n = modelo ? BuscaNotaStaging(db, cnpj, numero, serie, modelo, true) : std::nullopt;
        if (!n) return responde("4013", kNaoAutorizada);
        // Even a key of valid form is refused when it names a different number or series than the
        // request.
        if (const std::string motivo = pedido::motivoChaveDeOutraNota(chave, numero, serie); !motivo.empty())
            return responde("4013", "Rejeicao: Cancelamento - " + motivo);

        if (modelo == 65) {
            // Issued offline and never transmitted: SEFAZ does not know it, there is nothing to cancel there.
            const auto linha = db.Seleciona("notas", data::Condicao::Igual("id_Nota", n->idNota));
            // Only NFC-e flagged "T" in em_contigencia takes this path; the status moves to 6
            // without the engine, and neither a key nor a justification is needed.
            if (!linha.Fim() && !linha.Nulo("em_contigencia") && linha.Texto("em_contigencia") == "T") {
                db.UPDATEFILE("notas",
                              data::Atribuicoes::Valor("status", 6)
                                  .E("em_contigencia", "F")
                                  .E("Hambiente", ambienteMotor()),
                              data::Condicao::Igual("id_Nota", n->idNota));
                // A failed commit becomes an exception, answered below as a rejection after
                // desfazOuAdia.
                if (!db.dtmNFECommit()) throw std::runtime_error("o cancelamento não foi gravado no banco");
                return responde("101", "Cancelamento de NFc-e contigencia homologado");
            }
        }
        // Checked only after the contingency case, which can cancel without a key.
        if (chave.empty()) return responde("4013", kNaoAutorizada);
        const std::string justificativa = ultimo(chaves, "justificativa");
        if (const std::string motivo = motivoJustificativa(justificativa); !motivo.empty())
            return responde("4013", "Rejeicao: Cancelamento - " + motivo);

        // The note's date is passed to the engine configuration together with the CNPJ and model.
        configuraMotor(cnpj, modelo, n->dataNota);
        // The engine gets key, protocol and justification joined with '#', not '^'.
        const std::string r =
            processaNoMotor("CANCELAR", chave + "#" + ultimo(chaves, "nprotocolo") + "#" + justificativa);
        // The engine's refusal is passed on as its own code (field 2) and message (field 3); the
        // database is left untouched.
        if (campo(r, 1) != "OK") return responde(campo(r, 2), campo(r, 3));
        db.UPDATEFILE("notas", data::Atribuicoes::Valor("status", 6).E("Hambiente", ambienteMotor()),
                      data::Condicao::Igual("id_Nota", n->idNota));
        // Here SEFAZ already accepted the cancellation, so the message says the two disagree.
        if (!db.dtmNFECommit())
            throw std::runtime_error("cancelamento homologado na SEFAZ mas não gravado no banco");
        responde("101", "Cancelamento de NF-e homologado");
    } catch (const data::BancoIndisponivel&) {
        // Rethrown untouched: no log line, no desfazOuAdia and no answer file for an unavailable
        // database.
        throw;
    } catch (const std::exception& e) {
        m_log.error(kFonte, "cancelamento " + std::to_string(numero) + ": " + e.what());
        desfazOuAdia(e);
        // Every other failure, engine or database, is answered with 4013 and the exception's text.
        responde("4013", std::string("Rejeicao: Cancelamento - ") + e.what());
    }
}

void TfrmFiles::Ler_File_Carta(const std::string& arquivo, const std::string& cnpjDado, long long numero,
                               int serie, int modelo) {
    const std::string cnpj = ChaveCnpj(cnpjDado);
    const std::string nome = NomeResposta("resp-carta", cnpj, serie, numero);
    const PedidoServico pedido = iniciaPedido(arquivo);
    std::string chave;
    auto responde = [&](const std::string& resultado, const std::string& mensagem) {
        respondeEEncerra({"ChaveNFE=" + chave, "Resultado=" + resultado, "Mensagem=" + mensagem}, nome,
                         pedido);
        m_log.info(kFonte, "carta de correção " + std::to_string(numero) + " série " + std::to_string(serie) +
                               ": " + resultado + " " + mensagem);
    };
    if (!nota.dtmNFE) throw std::runtime_error("banco de dados da NFE não ligado ao leitor de cartas");
    auto& db = *nota.dtmNFE;
    // Looked up before the try; a missing note is answered at once, with ChaveNFE still empty in
    // the answer.
    const auto n = BuscaNotaStaging(db, cnpj, numero, serie, modelo, true);
    if (!n) return responde("4013", kNaoAutorizada);
    // linhasDaCarta reads this by reference, so it selects the rows of the sequence current at
    // each call, and the catch below marks rows only once it is above 0.
    long long sequencia = 0; // set once the letter's rows are committed
    auto linhasDaCarta = [&] {
        return data::Condicao("id_Nota = ? and n_timer = ?", {n->idNota, sequencia});
    };
    try {
        const auto grupos = gruposDaCarta(pedido::leLinhas(pedido.caminho), chave);
        // Without chavenfe in the request, the note's own key is used and is then checked like any
        // other.
        if (chave.empty()) chave = n->chaveNFe;
        std::string motivo = motivoChave(chave, cnpj);
        if (motivo.empty()) motivo = pedido::motivoChaveDeOutraNota(chave, numero, serie);
        if (motivo.empty()) motivo = motivoGrupos(grupos);
        if (!motivo.empty()) return responde("4013", "Rejeicao: Carta de correção - " + motivo);
        testa_add_campo_carta();
        long long anterior = 0;
        bool semDesfecho = false, registrada = false;
        std::string mensagemAnterior;
        if (const auto q =
                db.Seleciona("notas_CCE", data::Condicao::Igual("id_Nota", n->idNota), "n_timer desc");
            !q.Fim() && !q.Nulo("n_timer")) {
            // The first row of the descending order gives the highest sequence already stored for
            // the note; no rows leave anterior at 0, so the first letter gets sequence 1.
            anterior = q.Inteiro("n_timer");
            // No status: the run that sent it was killed; 999: it failed with SEFAZ's answer unknown.
            semDesfecho = q.Nulo("Status") || q.Inteiro("Status") == 999;
            // Only Status 135 or 136 counts as registered; any other code marks a letter SEFAZ
            // refused, whose number is not reused.
            registrada = !semDesfecho && (q.Inteiro("Status") == 135 || q.Inteiro("Status") == 136);
            if (!q.Nulo("Mensagem")) mensagemAnterior = q.Texto("Mensagem");
        }
        // A registered letter whose groups differ falls through and is sent with the next
        // sequence.
        if (registrada && mesmosGrupos(db, n->idNota, anterior, grupos)) {
            // The letter SEFAZ registered last says exactly this: the same request read again (a run killed
            // after the letter was registered, before its answer went out). Registering it once more would
            // change nothing but the count of letters.
            m_log.warning(kFonte, "carta de correção " + std::to_string(numero) + ": igual à sequência " +
                                      std::to_string(anterior) +
                                      " já registrada na SEFAZ; não é enviada de novo");
            return responde("135", mensagemAnterior.empty() ? "Evento registrado e vinculado a NF-e"
                                                            : mensagemAnterior);
        }
        // For example, a last letter 3 registered gives 4, while a last letter 3 without outcome
        // is retaken as 3.
        long long proxima = anterior + 1;
        if (semDesfecho) {
            // The last letter's sequence may or may not be registered at SEFAZ: this letter takes it over,
            // and the engine asks SEFAZ before sending (the same letter registered is answered from SEFAZ,
            // another one is refused as a duplicate with the next free sequence).
            proxima = anterior;
            // The old rows of that sequence go before the new ones are inserted, in the same
            // commit.
            db.DeleteRegistro("notas_CCE",
                              data::Condicao("id_Nota = ? and n_timer = ?", {n->idNota, anterior}));
            m_log.info(kFonte, "carta de correção " + std::to_string(numero) + ": a sequência " +
                                   std::to_string(anterior) + " ficou sem desfecho conhecido e é retomada");
        } else if (anterior >= kCartasPorNota) {
            return responde("4013", "Rejeicao: Carta de correção - a nota já tem " +
                                        std::to_string(anterior) + " cartas de correção; o limite é " +
                                        std::to_string(kCartasPorNota));
        }

        // All groups of the letter in one commit, or none.
        for (std::size_t i = 0; i < grupos.size(); ++i) {
            const auto& g = grupos[i];
            // n_item numbers the groups from 1 in file order, which mesmosGrupos relies on when
            // comparing.
            db.INSERTFILE("notas_CCE",
                          {"id_Nota", std::to_string(n->idNota), "n_item", std::to_string(i + 1), "n_timer",
                           std::to_string(proxima), "chaveNFE", chave, "nomecampo", g.nomecampo,
                           "nomepaicampo", g.nomepaicampo, "vlr_new_memo", g.valornovo, "ordem", g.ordem});
        }
        if (!db.dtmNFECommit()) throw std::runtime_error("a carta de correção não foi gravada no banco");
        // Set only after the commit, so a failure from here on marks these rows with 999 in the
        // catch.
        sequencia = proxima;

        configuraMotor(cnpj, modelo, n->dataNota);
        // The engine receives no text, only the note's id and the sequence, and reads the letter
        // from the rows just committed.
        const std::string r = processaNoMotor("CARTA", "", n->idNota, static_cast<int>(sequencia));
        const std::string codigo = campo(r, 2);
        const std::string mensagem = campo(r, 3);
        // Status takes the engine's code as a number; the message is kept to one line of at most
        // 100 characters.
        db.UPDATEFILE("notas_CCE",
                      data::Atribuicoes::Valor("Status", CodigoNumerico(codigo))
                          .E("Mensagem", data::PrimeirosCaracteres(pedido::umaLinha(mensagem), 100)),
                      linhasDaCarta());
        if (!db.dtmNFECommit())
            throw std::runtime_error("a resposta da carta de correção não foi gravada no banco");
        // An OK result is answered as 135 whatever code the engine gave; otherwise the engine's
        // code.
        responde(campo(r, 1) == "OK" ? "135" : codigo, mensagem);
    } catch (const data::BancoIndisponivel&) {
        throw;
    } catch (const std::exception& e) {
        m_log.error(kFonte, "carta de correção " + std::to_string(numero) + ": " + e.what());
        desfazOuAdia(e);
        // Before the rows were committed nothing was stored, so there is nothing to mark.
        if (sequencia > 0) {
            // The letter stays, marked with the failure: its sequence number may have reached SEFAZ.
            try {
                db.UPDATEFILE("notas_CCE",
                              data::Atribuicoes::Valor("Status", 999)
                                  .E("Mensagem", data::PrimeirosCaracteres(pedido::umaLinha(e.what()), 100)),
                              linhasDaCarta());
                // The commit result is not checked here; a throw from this block is only logged
                // and handed to desfazOuAdia, and the answer below is still written.
                db.dtmNFECommit();
            } catch (const std::exception& e2) {
                m_log.error(kFonte, std::string("falha da carta de correção não gravada: ") + e2.what());
                desfazOuAdia(e2);
            }
        }
        // 999 rather than 4013: the letter may have reached SEFAZ.
        responde("999", std::string("Erro: Carta de correção - ") + e.what());
    }
}

void TfrmFiles::Ler_File_Print_Carta(const std::string& arquivo, const std::string& cnpjDado,
                                     long long numero, int serie, int modelo) {
    const std::string cnpj = ChaveCnpj(cnpjDado);
    const PedidoServico pedido = iniciaPedido(arquivo);
    // One spelling for every outcome: an ERP that looks for its answer by exact name finds it.
    const std::string nome = NomeResposta("resp-impCarta", cnpj, serie, numero);
    auto responde = [&](const std::string& resultado, const std::string& mensagem) {
        respondeEEncerra({"Resultado=" + resultado, "Mensagem=" + mensagem}, nome, pedido);
        m_log.info(kFonte, "impressão da carta " + std::to_string(numero) + " série " +
                               std::to_string(serie) + ": " + resultado + " " + mensagem);
    };
    if (!nota.dtmNFE) throw std::runtime_error("banco de dados da NFE não ligado ao leitor de cartas");
    auto& db = *nota.dtmNFE;
    try {
        const ChavesPedido chaves = leChaves(pedido.caminho);
        // The note is optional here: a chavenfe in the request is enough to find the letter.
        const auto n = BuscaNotaStaging(db, cnpj, numero, serie, modelo, true);
        std::string chave = ultimo(chaves, "chavenfe");
        if (chave.empty() && n) chave = n->chaveNFe;
        if (chave.empty()) return responde("999", "Erro ao imprimir a carta");
        // Checked against this company's CNPJ, so only its own notes' letters are printed.
        if (const std::string motivo = motivoChave(chave, cnpj); !motivo.empty())
            return responde("999", "Erro ao imprimir a carta = " + motivo);
        // The highest sequence comes first, so the most recent letter of that key is printed; the
        // note id comes from the letter's row.
        const auto carta =
            db.Seleciona("notas_CCE", data::Condicao::Igual("chaveNFE", chave), "n_timer desc");
        if (carta.Fim()) return responde("999", "Erro ao imprimir a carta");
        const long long idNota = carta.Inteiro("id_Nota");
        // A null n_timer is passed as sequence 0.
        const long long sequencia = carta.Nulo("n_timer") ? 0 : carta.Inteiro("n_timer");

        // The letter was stored under the month of the note; without the note, this month.
        configuraMotor(cnpj, modelo, n ? n->dataNota : std::nullopt);
        const std::string r = processaNoMotor("IMPRIMIR_CARTA", chave + "^" + ultimo(chaves, "impressora"),
                                              idNota, static_cast<int>(sequencia));
        if (campo(r, 1) == "OK") return responde("100", "Carta impressa");
        // On failure the answer carries everything after the first '^' of the engine result.
        responde("999", "Erro ao imprimir a carta = " + TextoDepois(r, '^'));
    } catch (const data::BancoIndisponivel&) {
        throw;
    } catch (const std::exception& e) {
        m_log.error(kFonte, "impressão da carta " + std::to_string(numero) + ": " + e.what());
        desfazOuAdia(e);
        responde("999", std::string("Erro ao imprimir a carta = ") + e.what());
    }
}

void TfrmFiles::Ler_File_Inutiliza(const std::string& arquivo, const std::string& cnpjDado) {
    const std::string cnpj = ChaveCnpj(cnpjDado);
    const PedidoServico pedido = iniciaPedido(arquivo);
    // A provisional name with 0 and 0, so a request that cannot be read still gets an answer;
    // responde reads nome by reference and later uses the name set below.
    std::string nome = NomeResposta("resp-inutiliza", cnpj, 0, 0);
    auto responde = [&](const std::string& resultado, const std::string& mensagem) {
        respondeEEncerra({"Resultado=" + resultado, "Mensagem=" + mensagem}, nome, pedido);
        m_log.info(kFonte, "inutilização " + nome + ": " + resultado + " " + mensagem);
    };
    if (!nota.dtmNFE) throw std::runtime_error("banco de dados da NFE não ligado ao leitor de inutilizações");
    auto& db = *nota.dtmNFE;
    try {
        const ChavesPedido chaves = leChaves(pedido.caminho);
        const std::string ano = ultimo(chaves, "ano"), modeloTexto = ultimo(chaves, "modelo"),
                          serieTexto = ultimo(chaves, "serie"), iniTexto = ultimo(chaves, "nfeini"),
                          fimTexto = ultimo(chaves, "nfefim"),
                          justificativa = ultimo(chaves, "justificativa");
        // The answer is named after the range as CodigoNumerico reads it, before the numbers are
        // validated.
        nome = NomeResposta("resp-inutiliza", cnpj, CodigoNumerico(iniTexto), CodigoNumerico(fimTexto));
        // Each value is limited by digit count: range numbers to 9 digits, series to 3 (0 to 999),
        // model to 2.
        const auto ini = numeroDe(iniTexto, 9), fim = numeroDe(fimTexto, 9), serie = numeroDe(serieTexto, 3),
                   modelo = numeroDe(modeloTexto, 2);
        std::string motivo;
        // Only the first fault is reported, in this order: year, model, series, range, inversion,
        // justification.
        if (ano.size() != 2 || !numeroDe(ano, 2))
            motivo = "ano \"" + ano + "\" inválido: são dois algarismos";
        else if (!modelo || (*modelo != 55 && *modelo != 65))
            motivo = "modelo \"" + modeloTexto + "\" inválido: 55 ou 65";
        else if (!serie)
            motivo = "série \"" + serieTexto + "\" inválida: de 0 a 999";
        else if (!ini || *ini < 1 || !fim || *fim < 1)
            motivo = "faixa \"" + iniTexto + "\" a \"" + fimTexto + "\" inválida: números de 1 a " +
                     std::to_string(kNumeroMax);
        else if (*fim < *ini)
            motivo = "faixa invertida: o número final " + fimTexto + " é menor que o inicial " + iniTexto;
        else
            motivo = motivoJustificativa(justificativa);
        if (!motivo.empty()) return responde("4013", "Rejeicao: Inutilizacao - " + motivo);

        // No note date exists for a voiding, so the engine is configured with none.
        configuraMotor(cnpj, static_cast<int>(*modelo), std::nullopt);
        if (nota.motor.AjustaModelo) nota.motor.AjustaModelo(static_cast<int>(*modelo));
        // The engine gets CNPJ, model, series, two-digit year, first and last number and
        // justification, joined with '^'.
        const std::string r = processaNoMotor(
            "INUTILIZA", cnpj + "^" + std::to_string(*modelo) + "^" + std::to_string(*serie) + "^" + ano +
                             "^" + std::to_string(*ini) + "^" + std::to_string(*fim) + "^" + justificativa);
        // Only an OK result writes rows; any other result is only answered.
        if (campo(r, 1) == "OK") {
            // The voided numbers become notes that are never issued (status 7), in one commit.
            const auto hoje = pedido::hojeDe(nota);
            const fb::Date dataHoje{static_cast<int>(hoje.year()),
                                    static_cast<int>(static_cast<unsigned>(hoje.month())),
                                    static_cast<int>(static_cast<unsigned>(hoje.day()))};
            // A range of 10 to 12 looks at three numbers; each already stored with status 7 for
            // this CNPJ, series and model is skipped.
            for (long long numero = *ini; numero <= *fim; ++numero) {
                // A number already voided here (the same range asked again, or a run killed after this
                // commit) keeps its one row.
                if (!db.Seleciona("notas",
                                  data::Condicao("CNPJ = ? and nNota = ? and nSerie = ? and mod = ? and "
                                                 "status = 7",
                                                 {cnpj, numero, static_cast<long long>(*serie),
                                                  std::to_string(*modelo)}))
                         .Fim())
                    continue;
                // Each voided number gets a new id from the generator and its own row, with the
                // protocol from field 4 of the engine result.
                const long long id = db.BuscaGerador("gera_id_nota");
                db.INSERTFILE("notas", {"id_Nota",
                                        std::to_string(id),
                                        "CNPJ",
                                        cnpj,
                                        "nNota",
                                        std::to_string(numero),
                                        "nSerie",
                                        std::to_string(*serie),
                                        "mod",
                                        std::to_string(*modelo),
                                        "status",
                                        "7",
                                        "Mensagem_nota",
                                        "Inutilizada",
                                        "nProtocolo",
                                        campo(r, 4),
                                        "nretorno_nota",
                                        "102",
                                        "nretorno_danfe",
                                        "0",
                                        "nretorno_email",
                                        "0"});
                // The date is written by a second statement on the row just inserted, before the
                // single commit.
                db.UPDATEFILE("notas", data::Atribuicoes::Valor("dataNota", dataHoje),
                              data::Condicao::Igual("id_Nota", id));
            }
            if (!db.dtmNFECommit())
                throw std::runtime_error("inutilização homologada na SEFAZ mas não gravada no banco");
        }
        // Both the accepted and the refused outcome are answered with the engine's code and
        // message.
        responde(campo(r, 2), campo(r, 3));
    } catch (const data::BancoIndisponivel&) {
        throw;
    } catch (const std::exception& e) {
        m_log.error(kFonte, "inutilização " + nome + ": " + e.what());
        desfazOuAdia(e);
        responde("999", std::string("Erro: Inutilizacao - ") + e.what());
    }
}

void TfrmFiles::Ler_File_Evento(const std::string& arquivo, const std::string& cnpjDado) {
    const std::string cnpj = ChaveCnpj(cnpjDado);
    const PedidoServico pedido = iniciaPedido(arquivo);
    // The name starts provisional, then is replaced by one with the series and number read from
    // the key.
    std::string nome = NomeResposta("resp-evento", cnpj, 0, 0);
    auto responde = [&](const std::string& resultado, const std::string& mensagem) {
        respondeEEncerra({"Resultado=" + resultado, "Mensagem=" + mensagem}, nome, pedido);
        m_log.info(kFonte, "evento " + nome + ": " + resultado + " " + mensagem);
    };
    try {
        const ChavesPedido chaves = leChaves(pedido.caminho);
        const std::string chave = ultimo(chaves, "chave"), tipo = ultimo(chaves, "evento"),
                          qual = ultimo(chaves, "qual_evento"),
                          justificativa = ultimo(chaves, "justificativa");
        // Positions 23 to 25 of the key give the series and 26 to 34 the number; a shorter key
        // leaves 0.
        const int serie = chave.size() >= 25 ? static_cast<int>(CodigoNumerico(chave.substr(22, 3))) : 0;
        const long long numero = chave.size() >= 34 ? CodigoNumerico(chave.substr(25, 9)) : 0;
        nome = NomeResposta("resp-evento", cnpj, serie, numero);
        // Compared after Minusculas, so "Manifesto" is accepted as well.
        if (Minusculas(qual) != "manifesto")
            return responde("4013", "Rejeicao: Evento - qual_evento \"" + qual +
                                        "\" não tratado; só \"manifesto\" é aceito");
        // The recipient manifests on a note another company issued: the key is not checked against the CNPJ.
        std::string motivo = motivoChave(chave, "");
        // The model is checked only after the key's form and check digit have passed.
        if (motivo.empty() && pedido::modeloDaChave(chave) != 55)
            motivo = "a chave de acesso " + chave + " não é de uma NF-e (modelo 55)";
        // The type must be exactly one character, from '1' to '4'.
        if (motivo.empty() && (tipo.size() != 1 || tipo[0] < '1' || tipo[0] > '4'))
            motivo = "evento \"" + tipo + "\" inválido: de 1 a 4";
        // Operation not performed needs its reason; any reason given must fit the layout.
        if (motivo.empty() && (tipo == "4" || !justificativa.empty()))
            motivo = motivoJustificativa(justificativa);
        if (!motivo.empty()) return responde("4013", "Rejeicao: Evento - " + motivo);

        // Always model 55, and no database is read or written by this reader.
        configuraMotor(cnpj, 55, std::nullopt);
        if (nota.motor.AjustaModelo) nota.motor.AjustaModelo(55);
        const std::string r =
            processaNoMotor("MANIFESTO", chave + "^" + tipo + "^" + justificativa, numero, serie, 55);
        // The engine's code (field 2) and message (field 3) are passed on as they come, whether or
        // not field 1 is OK.
        responde(campo(r, 2), campo(r, 3));
    } catch (const data::BancoIndisponivel&) {
        throw;
    } catch (const std::exception& e) {
        m_log.error(kFonte, "evento " + nome + ": " + e.what());
        desfazOuAdia(e);
        responde("999", std::string("Erro: Evento - ") + e.what());
    }
}

} // namespace kestrova
