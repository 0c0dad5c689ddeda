// The NFC-e request (the invoice request text with model 65) and its answers: staged like an NF-e, issued
// on line or, when SEFAZ cannot be reached before anything went out, off line at once so that the shop can
// print; the notes kept off line (or sent without an answer) are transmitted later, oldest first, and each
// outcome is answered to the ERP again.
//
// NOTAS.em_contigencia says where a note stands with SEFAZ: "T" issued off line and not transmitted yet,
// "E" possibly at SEFAZ without the ERP knowing the outcome (a transmission was started, or its answer was
// lost): it is asked for by its key before anything is sent again; "F" (or empty) settled.
#include "data/ApoioBanco.h"
#include "data/BancoIndisponivel.h"
#include "data/TdtmNFE_grd.h"
#include "exchange/ArquivosTroca.h"
#include "exchange/GravaNota.h"
#include "exchange/LeituraPedido.h"
#include "exchange/TextoNota.h"
#include "exchange/TfrmFiles.h"
#include "infra/log/Log.h"
#include "nfe/ws/Processamento.h"
#include "util/Cnpj.h"
#include "util/frmfunczvk.h"

namespace kestrova {

namespace fs = std::filesystem;

namespace {

constexpr const char* kFonte = "TfrmFiles";
constexpr int kTentativas = 51;
constexpr const char* kOffLine = "T";
constexpr const char* kPendente = "E";
constexpr const char* kResolvida = "F";
constexpr const char* kEmitidaOffLine = "Emitida em contigencia Off Line";

// Where a note's later answers go: the queue's answer table when its request came through the queue.
std::string chaveCanal(long long idNota) {
    return "NFCE_RESPOSTA_" + std::to_string(idNota);
}

std::string marcaDe(TdtmNFE_grd& db, long long idNota) {
    const auto linha = db.Seleciona("notas", data::Condicao::Igual("id_Nota", idNota));
    if (linha.Fim() || linha.Nulo("em_contigencia")) return {};
    return linha.Texto("em_contigencia");
}

RespostaNota respostaPendente(const std::string& chave, const std::string& motivo) {
    RespostaNota r;
    r.resultado = "0";
    r.mensagem = "NFC-e transmitida sem resposta da SEFAZ; situação pendente: será consultada e respondida de "
                 "novo quando a SEFAZ responder (" +
                 motivo + ")";
    r.recibo = r.lote = r.protocolo = "0";
    r.chave = chave;
    return r;
}

} // namespace

void TfrmFiles::marcaNFCe(long long idNota, const std::string& marca) {
    nota.dtmNFE->UPDATEFILE("notas", data::Atribuicoes::Valor("em_contigencia", marca),
                            data::Condicao::Igual("id_Nota", idNota));
}

void TfrmFiles::lembraCanalNFCe(const std::string& cnpj, long long idNota) {
    nota.dtmNFE->Grava_Valor_Referencia(cnpj, chaveCanal(idNota), DoBanco ? "BANCO" : "ARQUIVO");
}

void TfrmFiles::respondePendenteNFCe(const std::string& cnpj, long long numero, int serie, long long idNota,
                                     const std::string& chave, const std::string& motivo) {
    auto& db = *nota.dtmNFE;
    marcaNFCe(idNota, kPendente);
    lembraCanalNFCe(cnpj, idNota);
    if (!db.dtmNFECommit()) throw std::runtime_error("a situação pendente da NFC-e não foi gravada no banco");
    m_log.warning(kFonte, "NFC-e " + std::to_string(numero) + " série " + std::to_string(serie) + " chave " + chave +
                              ": situação pendente (" + motivo + ")");
    RespondeNota(respostaPendente(chave, motivo), cnpj, numero, serie, idNota);
}

void TfrmFiles::emiteNFCe(const std::string& arquivo, const std::string& texto, const std::string& cnpj,
                          long long numero, int serie) {
    constexpr int modelo = 65;
    // As for the NF-e: one transaction per request, with the key's commit before the note leaves. The
    // marks a later transmission or answer relies on ("E", the answer channel of an off-line note) are
    // committed where they are set, before the answer.
    long long idNota = 0;
    try {
        if (!nota.dtmNFE) throw std::runtime_error("banco de dados da NFE não ligado ao leitor de notas");
        auto& db = *nota.dtmNFE;
        auto& motor = nota.motor;
        if (!motor.GerarEAssinarNFCe || !motor.EnviarNFCe || !motor.ConsultarNFCe)
            throw std::runtime_error("o motor fiscal não está ligado ao leitor de NFC-e");
        const auto configura = [&](const std::optional<std::chrono::year_month_day>& data) {
            const PastasEmpresa pastas = Pasta_dos_arquivos(cnpj, modelo, data.value_or(pedido::hojeDe(nota)));
            if (motor.LerConfiguracao) motor.LerConfiguracao(cnpj, PastaComunicacao, pastas);
        };

        if (auto transmitida = BuscaNotaStaging(db, cnpj, numero, serie, modelo, true)) {
            idNota = transmitida->idNota;
            const std::string marca = marcaDe(db, idNota);
            const auto linha = db.Seleciona("notas", data::Condicao::Igual("id_Nota", idNota));
            if (marca == kOffLine || marca == kPendente) {
                // Issued off line and not settled with SEFAZ yet: the ERP gets what it got, the later
                // transmission answers again.
                RespostaNota r;
                r.autorizada = marca == kOffLine;
                r.contingencia = r.autorizada;
                r.resultado = marca == kOffLine ? "100" : "0";
                r.mensagem = marca == kOffLine ? kEmitidaOffLine
                                               : respostaPendente(transmitida->chaveNFe, "aguardando a SEFAZ").mensagem;
                r.recibo = r.lote = r.protocolo = "0";
                r.chave = transmitida->chaveNFe;
                r.memo = linha.Fim() ? std::string() : linha.Texto("memo_nfe");
                lembraCanalNFCe(cnpj, idNota);
                if (!db.dtmNFECommit()) throw std::runtime_error("o canal de resposta da NFC-e não foi gravado");
                RespondeNota(r, cnpj, numero, serie, idNota);
                return;
            }
            if (transmitida->chaveNFe.empty()) {
                RespostaNota r;
                r.resultado = "4013";
                r.mensagem = "A NFC-e " + std::to_string(numero) + " série " + std::to_string(serie) +
                             " já foi tratada (situação " + std::to_string(transmitida->status) +
                             ") e não tem chave de acesso; não será emitida";
                r.recibo = r.lote = r.protocolo = "0";
                RespondeNota(r, cnpj, numero, serie, idNota);
                return;
            }
            configura(transmitida->dataNota);
            const ResultadoNota consulta = motor.ConsultarNFCe(transmitida->chaveNFe);
            if (consulta.Falhou())
                throw std::runtime_error("a NFC-e já foi enviada com a chave " + transmitida->chaveNFe +
                                         " e a consulta da sua situação na SEFAZ falhou; peça de novo para "
                                         "consultar (" + consulta.falha + ")");
            RespondeNota(RespostaDoResultado(consulta), cnpj, numero, serie, idNota);
            return;
        }
        if (auto existente = BuscaNotaStaging(db, cnpj, numero, serie, modelo, false)) {
            idNota = existente->idNota;
            if (!existente->chaveNFe.empty()) {
                // Signed before, perhaps sent: SEFAZ's word comes first. A number that may be at SEFAZ is
                // never issued off line under another key.
                configura(existente->dataNota);
                const ResultadoNota consulta = motor.ConsultarNFCe(existente->chaveNFe);
                if (consulta.Falhou()) {
                    respondePendenteNFCe(cnpj, numero, serie, idNota, existente->chaveNFe, consulta.falha);
                    return;
                }
                const int codigo = consulta.cStat.value_or(0);
                if (codigo == 100 || nfe::ws::sefazTemANota(codigo)) {
                    marcaNFCe(idNota, kResolvida);
                    RespondeNota(RespostaDoResultado(consulta), cnpj, numero, serie, idNota);
                    return;
                }
            }
        } else {
            idNota = CriaNotaStaging(db, cnpj, numero, serie, modelo, ConfirmaStaging::PeloChamador);
        }

        const NotaLida lida = leTextoPedido(arquivo, texto, cnpj, numero, serie, modelo, "NFC-e");
        GravaNotaStaging(db, idNota, lida, ConfirmaStaging::PeloChamador);
        marcaNFCe(idNota, kResolvida);
        configura(lida.dataNota);
        Enviar_aviso_certificado_vencendo(cnpj, numero, serie);

        bool forcaContingencia = false;
        RespostaNota envio;
        for (int tentativa = 1; tentativa <= kTentativas; ++tentativa) {
            const ResultadoNota gerada = motor.GerarEAssinarNFCe(cnpj, numero, serie, true, forcaContingencia);
            if (gerada.Falhou()) throw std::runtime_error(gerada.falha);
            if (!gerada.autorizada) {
                RespondeNota(RespostaDoResultado(gerada), cnpj, numero, serie, idNota);
                return;
            }
            // The key is recorded before anything goes out: a stop during the send leaves a note that is
            // asked for at SEFAZ before it is issued again.
            db.UPDATEFILE("notas",
                          data::Atribuicoes::Valor("Status", 1)
                              .E("hambiente", ambienteMotor())
                              .E("chaveNFE", gerada.chave)
                              .E("Memo_NFE", XmlAssinadoGerado(gerada.arquivos)),
                          data::Condicao::Igual("id_Nota", idNota));
            if (!db.dtmNFECommit()) throw std::runtime_error("a chave da NFC-e não foi gravada no banco");

            const ResultadoNota enviada = motor.EnviarNFCe(gerada.chave);
            if (enviada.Falhou()) throw std::runtime_error(enviada.falha);
            if (enviada.naoTransmitida && !gerada.contingencia && !forcaContingencia) {
                // Certainly not received: the number is issued off line instead.
                m_log.warning(kFonte, "NFC-e " + std::to_string(numero) + ": SEFAZ não alcançada no envio (" +
                                          enviada.mensagem + "); emitida em contingência off line");
                forcaContingencia = true;
                --tentativa;
                continue;
            }
            if (enviada.situacaoDesconhecida) {
                respondePendenteNFCe(cnpj, numero, serie, idNota, gerada.chave, enviada.mensagem);
                return;
            }
            if (enviada.contingencia) {
                // Gerar_o_hash_NFCE marked the note "T" with its consultation text.
                lembraCanalNFCe(cnpj, idNota);
                if (!db.dtmNFECommit()) throw std::runtime_error("o canal de resposta da NFC-e não foi gravado");
                RespondeNota(RespostaDoResultado(enviada), cnpj, numero, serie, idNota);
                return;
            }
            envio = RespostaDoResultado(enviada);
            if (TrataRejeicaoGtin(envio, idNota) == 900) {
                RespondeNota(envio, cnpj, numero, serie, idNota);
                return;
            }
        }
        m_log.warning(kFonte, "NFC-e " + std::to_string(numero) + ": " + std::to_string(kTentativas) +
                                  " tentativas com rejeição de GTIN; respondida com a última rejeição");
        RespondeNota(envio, cnpj, numero, serie, idNota);
    } catch (const data::BancoIndisponivel&) {
        throw;
    } catch (const std::exception& e) {
        m_log.error(kFonte,
                    "NFC-e " + std::to_string(numero) + " série " + std::to_string(serie) + ": " + e.what());
        desfazOuAdia(e);
        RefazNotaStaging(nota.dtmNFE, idNota, cnpj, numero, serie, modelo, m_log);
        RespondeNota(RespostaErroNota(e.what()), cnpj, numero, serie, idNota);
    }
}

int TfrmFiles::Transmite_contingencia_NFCE(const std::string& pathComunicacao, const std::string& cnpjDado) {
    if (!nota.dtmNFE || !nota.motor.TransmitirNFCe || !nota.motor.ConsultarNFCe) return 0;
    auto& db = *nota.dtmNFE;
    const std::string cnpj = ChaveCnpj(cnpjDado);
    struct Pendente {
        long long idNota, numero;
        int serie;
        std::string chave, marca;
        std::optional<std::chrono::year_month_day> data;
    };
    std::vector<Pendente> pendentes;
    for (auto q = db.Seleciona("notas",
                               data::Condicao("CNPJ = ? and mod = ? and em_contigencia in (?, ?) and status in (?, ?)",
                                              {cnpj, "65", kOffLine, kPendente, 1, 2}),
                               "id_Nota");
         !q.Fim(); q.Proximo()) {
        Pendente p{q.Inteiro("id_Nota"), q.Inteiro("nNota"), static_cast<int>(q.Inteiro("nSerie")),
                   q.Texto("chaveNFE"), q.Texto("em_contigencia"), std::nullopt};
        if (!q.Nulo("dataNota")) {
            const fb::Date d = q.Data("dataNota");
            p.data = std::chrono::year_month_day(std::chrono::year(d.year), std::chrono::month(d.month),
                                                 std::chrono::day(d.day));
        }
        pendentes.push_back(std::move(p));
    }
    if (pendentes.empty()) return 0;
    DefinePastaComunicacao(pathComunicacao);
    int respondidas = 0;
    const bool doBanco = DoBanco;
    for (const Pendente& p : pendentes) {
        if (p.chave.empty()) continue;
        const PastasEmpresa pastas = Pasta_dos_arquivos(cnpj, 65, p.data.value_or(pedido::hojeDe(nota)));
        if (nota.motor.LerConfiguracao) nota.motor.LerConfiguracao(cnpj, PastaComunicacao, pastas);
        ResultadoNota r;
        bool resolvidaPelaConsulta = false;
        if (p.marca == kPendente) {
            // Its transmission may have reached SEFAZ: asked for first, sent again only if SEFAZ lacks it.
            r = nota.motor.ConsultarNFCe(p.chave);
            if (r.Falhou()) break; // SEFAZ still away: the rest waits too, in order
            const int codigo = r.cStat.value_or(0);
            resolvidaPelaConsulta = codigo == 100 || nfe::ws::sefazTemANota(codigo);
        }
        if (!resolvidaPelaConsulta) {
            marcaNFCe(p.idNota, kPendente);
            if (!db.dtmNFECommit()) throw std::runtime_error("a marca de envio da NFC-e não foi gravada no banco");
            r = nota.motor.TransmitirNFCe(p.chave);
            if (r.naoTransmitida && p.marca == kOffLine) {
                // Nothing went out (SEFAZ still away): the note is again simply off line.
                marcaNFCe(p.idNota, kOffLine);
                if (!db.dtmNFECommit()) throw std::runtime_error("a marca da NFC-e não foi gravada no banco");
            }
            if (r.Falhou() || r.naoTransmitida || r.situacaoDesconhecida) {
                m_log.info(kFonte, "NFC-e " + p.chave + " em contingência: transmissão adiada (" +
                                       (r.Falhou() ? r.falha : r.mensagem) + ")");
                break;
            }
        }
        // The answer and the settled mark go in one commit: a stop before it leaves the note to be asked
        // for again, never an answer lost.
        RespostaNota resposta = RespostaDoResultado(r);
        marcaNFCe(p.idNota, kResolvida);
        if (!resposta.autorizada)
            // SEFAZ did not authorize what the shop printed: the number is free for the ERP to issue again.
            db.UPDATEFILE("notas", data::Atribuicoes::Valor("Status", 1), data::Condicao::Igual("id_Nota", p.idNota));
        DoBanco = db.Busca_Valor_Referencia(cnpj, chaveCanal(p.idNota)) == "BANCO";
        try {
            RespondeNota(resposta, cnpj, p.numero, p.serie, p.idNota);
        } catch (...) {
            DoBanco = doBanco;
            throw;
        }
        DoBanco = doBanco;
        try {
            db.DeleteRegistro("CONFIG_GERAL",
                              data::Condicao("CNPJ = ? and CAMPO_REF = ?", {cnpj, chaveCanal(p.idNota)}));
            db.dtmNFECommit();
        } catch (const std::exception& e) {
            m_log.warning(kFonte, std::string("canal de resposta da NFC-e não apagado: ") + e.what());
        }
        ++respondidas;
        m_log.info(kFonte, "NFC-e " + p.chave + " em contingência transmitida: " + resposta.resultado + " " +
                               resposta.mensagem);
    }
    return respondidas;
}

} // namespace kestrova
