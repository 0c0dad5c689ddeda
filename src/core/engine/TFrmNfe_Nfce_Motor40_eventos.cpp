// The events of a note (cancellation, correction letter, recipient's manifestation) and the voiding of
// a number range. What the standard refuses anyway (a broken key, a short justification, a letter the
// schema would refuse) is answered here without calling SEFAZ. An event is marked before it is sent and
// the mark goes once SEFAZ's answer is in hand; a mark left behind (no answer, or the process killed)
// makes the next request for that event read SEFAZ's registered events first, so an event is never sent
// again once SEFAZ holds it.
#include <algorithm>
#include <ctime>

#include "data/TdtmNFE_grd.h"
#include "engine/AutorizacaoInterno.h"
#include "engine/TextoMotor.h"
#include "infra/log/Log.h"
#include "infra/xml/Document.h"
#include "nfe/ChaveAcesso.h"
#include "nfe/Evento.h"
#include "nfe/Inutilizacao.h"
#include "util/Cnpj.h"
#include "util/frmfunczvk.h"

namespace kestrova {

namespace fs = std::filesystem;

namespace {

constexpr const char* kFonte = "Motor40";
// The standard's bounds: justifications of 15 to 255 characters, a letter of 15 to 1000.
constexpr std::size_t kJustificativaMinima = 15, kJustificativaMaxima = 255;
constexpr std::size_t kCorrecaoMinima = 15, kCorrecaoMaxima = 1000;
// Widest range one voiding request may carry; wider ranges go as several requests.
constexpr long long kMaiorFaixaInutilizacao = 10000;

/// A request the engine refuses before anything is sent.
class Recusa : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// Characters of a UTF-8 text, or nullopt when it is not UTF-8 or holds a character beyond Latin-1,
/// which the schemas' text pattern ([ -ÿ]) refuses.
std::optional<std::size_t> caracteresLatin1(const std::string& t) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < t.size(); ++n) {
        const auto c = static_cast<unsigned char>(t[i]);
        if (c < 0x80) {
            ++i;
        } else if ((c == 0xC2 || c == 0xC3) && i + 1 < t.size() &&
                   (static_cast<unsigned char>(t[i + 1]) & 0xC0) == 0x80) {
            i += 2;
        } else {
            return std::nullopt;
        }
    }
    return n;
}

/// The justification as sent: trimmed, inside the standard's bounds.
std::string justificativa(const std::string& texto) {
    const std::string j = motor::Apara(texto);
    const auto n = caracteresLatin1(j);
    if (!n) throw Recusa("a justificativa tem caracteres que a SEFAZ não aceita");
    if (*n < kJustificativaMinima)
        throw Recusa("a justificativa precisa ter de 15 a 255 caracteres (tem " + std::to_string(*n) + ")");
    if (*n > kJustificativaMaxima)
        throw Recusa("a justificativa precisa ter de 15 a 255 caracteres (tem " + std::to_string(*n) + ")");
    for (const char c : j)
        if (static_cast<unsigned char>(c) < 0x20)
            throw Recusa("a justificativa tem quebras de linha ou controles");
    return j;
}

/// A 44-character key (digits, and letters where an alphanumeric CNPJ sits) with the right check digit.
std::string chaveValida(const std::string& texto) {
    const std::string chave = motor::Apara(texto);
    if (chave.size() != 44 || nfe::ChaveAcesso::somenteChave(chave) != chave)
        throw Recusa("chave de acesso \"" + chave + "\" inválida: precisa ter 44 caracteres");
    if (!nfe::ChaveAcesso::valida(chave))
        throw Recusa("chave de acesso " + chave + " inválida: dígito verificador não confere");
    return chave;
}

/// The company's CNPJ: the "Emitente" setting, else the CNPJ the engine was set for.
std::string cnpjEmpresa(const ConfiguracaoMotor& c, const std::string& atual) {
    return ChaveCnpj(c.Emitente.CNPJ.empty() ? atual : c.Emitente.CNPJ);
}

/// The company's own note: the issuer in the key is the company.
void chaveDaEmpresa(const std::string& chave, const std::string& cnpj) {
    if (chave.substr(6, 14) != ChaveCnpj(cnpj))
        throw Recusa("a chave " + chave + " é de outro emitente (" + chave.substr(6, 14) + "), não de " +
                     ChaveCnpj(cnpj));
}

/// The correction text of the letter's rows as the schema takes it: one line of text, no line breaks, no
/// blanks at the ends, 15 to 1000 characters of Latin-1.
std::string correcaoAceita(const std::string& montada) {
    std::string t;
    for (const char c : montada)
        t += static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
    t = motor::Apara(t);
    const auto n = caracteresLatin1(t);
    if (!n) throw Recusa("o texto da carta de correção tem caracteres que a SEFAZ não aceita");
    if (*n < kCorrecaoMinima || *n > kCorrecaoMaxima)
        throw Recusa("o texto da carta de correção precisa ter de 15 a 1000 caracteres (tem " +
                     std::to_string(*n) + ")");
    return t;
}

int inteiroDe(const std::string& texto, const char* campo) {
    const std::string t = motor::Apara(texto);
    if (t.empty() || t.size() > 9 || SomenteDigitos(t) != t)
        throw Recusa(std::string(campo) + " \"" + t + "\" não é um número");
    return std::stoi(t);
}

nfe::DataHora agoraComFuso() {
    const auto agora = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(agora);
    std::tm local{};
    ::localtime_r(&t, &local);
    return nfe::DataHora::deInstante(agora, static_cast<int>(local.tm_gmtoff / 60));
}

std::string dois(int n) {
    char b[8];
    std::snprintf(b, sizeof b, "%02d", n);
    return b;
}

/// The event result of a registered procEventoNFe of that type and sequence, read from the query by key.
std::optional<std::pair<nfe::ws::RetEvento, std::string>> registrado(const nfe::ws::RetConsSitNFe& q,
                                                                     const std::string& tpEvento, int nSeq) {
    for (const std::string& proc : q.procEventoNFe) {
        try {
            const xml::Document d = xml::Document::parse(proc);
            const xml::Node inf = d.root().child("retEvento").child("infEvento");
            if (!inf || inf.childText("tpEvento") != tpEvento) continue;
            if (std::atoi(inf.childText("nSeqEvento").c_str()) != nSeq) continue;
            nfe::ws::RetEvento r;
            r.cStat = nfe::ws::lerCStat(inf.childText("cStat"));
            if (r.cStat != 135 && r.cStat != 136 && r.cStat != 155) continue;
            r.xMotivo = inf.childText("xMotivo");
            r.chNFe = inf.childText("chNFe");
            r.nProt = inf.childText("nProt");
            r.tpEvento = tpEvento;
            r.nSeqEvento = inf.childText("nSeqEvento");
            r.dhRegEvento = inf.childText("dhRegEvento");
            return std::make_pair(r, proc);
        } catch (const std::exception&) {
        }
    }
    return std::nullopt;
}

/// Highest sequence of that event type SEFAZ holds for the note.
int ultimaSequencia(const nfe::ws::RetConsSitNFe& q, const std::string& tpEvento) {
    int ultima = 0;
    for (const std::string& proc : q.procEventoNFe) {
        try {
            // The nodes live only as long as their document.
            const xml::Document d = xml::Document::parse(proc);
            const xml::Node inf = d.root().child("retEvento").child("infEvento");
            if (inf && inf.childText("tpEvento") == tpEvento)
                ultima = std::max(ultima, std::atoi(inf.childText("nSeqEvento").c_str()));
        } catch (const std::exception&) {
        }
    }
    return ultima;
}

/// Whether a registered letter (procEventoNFe) carries the correction this letter would send.
bool mesmaCorrecao(const std::string& procRegistrado, const nfe::TEvento& carta, bool retirarAcentos) {
    try {
        const xml::Document registrado = xml::Document::parse(procRegistrado);
        const xml::Document nossa = xml::Document::parse(nfe::gerarXmlEvento(carta, retirarAcentos));
        const auto correcao = [](const xml::Document& d) {
            xml::Node n = d.root();
            if (n.name() == "procEventoNFe") n = n.child("evento");
            return n.child("infEvento").child("detEvento").childText("xCorrecao");
        };
        return correcao(registrado) == correcao(nossa);
    } catch (const std::exception&) {
        return false;
    }
}

/// The event as SEFAZ registered it (same type and sequence), from the query by key; nullopt when SEFAZ
/// holds none or could not be asked.
std::optional<std::pair<nfe::ws::RetEvento, std::string>>
eventoNaSefaz(nfe::ws::ServicosSefaz& sefaz, const nfe::TEvento& evento, log::Log& log) {
    try {
        return registrado(sefaz.ConsultarChave(evento.chNFe), evento.tpEvento, evento.nSeqEvento);
    } catch (const std::exception& e) {
        log.warning(kFonte, "eventos da chave " + evento.chNFe + " não consultados: " + e.what());
        return std::nullopt;
    }
}

} // namespace

struct TFrmNfe_Nfce_Motor40::EventoEnviado {
    int cStatLote = 0;
    std::string xMotivoLote;
    nfe::ws::RetEvento ret; // the first event result; cStat 0 when there is none
    std::string procEventoNFe;
    /// SEFAZ already held the event, registered by an earlier send whose answer was lost.
    bool doEnvioAnterior = false;
};

TFrmNfe_Nfce_Motor40::EventoEnviado TFrmNfe_Nfce_Motor40::enviarEvento(const nfe::TEvento& evento) {
    EventoEnviado r;
    auto& aut = autorizacao();
    auto& sefaz = motor::SefazDe(aut, m_config, m_cnpjAtual, BaseWebServices, m_inst, m_log);
    const std::string marca = evento.tpEvento + evento.chNFe + dois(evento.nSeqEvento);
    const fs::path pendente = motor::FilhoSemCaixa(m_pastaMes, "tmp_log") / ("evento_" + marca + ".pendente");

    // SEFAZ's registered events tell whether an unanswered send got through.
    auto jaRegistrado = [&]() {
        const auto q = sefaz.ConsultarChave(evento.chNFe);
        const auto achado = registrado(q, evento.tpEvento, evento.nSeqEvento);
        if (!achado) return false;
        r.cStatLote = 128;
        r.ret = achado->first;
        r.procEventoNFe = achado->second;
        r.doEnvioAnterior = true;
        m_log.warning(kFonte, "evento " + marca + " já registrado na SEFAZ (protocolo " + r.ret.nProt +
                                  ") por um envio anterior sem resposta; não é enviado de novo");
        return true;
    };

    std::error_code ec;
    bool registradoAntes = false;
    if (fs::exists(pendente, ec)) {
        // A failed query leaves the mark: nothing is sent until SEFAZ has answered.
        registradoAntes = jaRegistrado();
        Eliminar_file(pendente);
    }
    if (!registradoAntes) {
        const std::string assinado =
            aut.assinador->assinarEvento(nfe::gerarXmlEvento(evento, m_config.RetirarAcentos));
        const auto v = motor::ValidadorDe(aut, m_config).validarEvento(assinado);
        if (!v.valido) throw Recusa("Rejeicao:" + v.mensagem());
        const std::string lote = std::to_string(SegundosDoDia());
        // Marked before it leaves: a process killed while SEFAZ registers the event, or a send whose
        // answer is lost, leaves the mark, and the next request for the same event asks SEFAZ first.
        fs::create_directories(pendente.parent_path(), ec);
        if (!GravaArquivoInteiro(pendente, assinado))
            throw std::runtime_error("não foi possível marcar o evento " + marca + " como em envio em " +
                                     pendente.string() + "; nada foi enviado");
        nfe::ws::ResultadoEvento res;
        try {
            res = sefaz.EnviarEventos({assinado}, lote);
        } catch (const nfe::ws::ErroWebService& e) {
            if (e.nadaEnviado()) {
                Eliminar_file(pendente);
                throw;
            }
            bool achado = false;
            try {
                achado = jaRegistrado();
            } catch (const std::exception& q) {
                m_log.warning(kFonte,
                              std::string("consulta depois do evento sem resposta falhou: ") + q.what());
            }
            if (!achado)
                throw std::runtime_error(std::string(e.what()) +
                                         "; o evento pode ter sido registrado: o próximo pedido consulta a "
                                         "SEFAZ antes de enviar de novo");
        }
        Eliminar_file(pendente);
        if (!r.doEnvioAnterior) {
            m_respostaXml = res.retorno.xml;
            m_respostaSoap = res.retorno.soap;
            r.cStatLote = res.retorno.cStat;
            r.xMotivoLote = res.retorno.xMotivo;
            if (!res.eventos.empty() && res.eventos.front().resultado) {
                r.ret = *res.eventos.front().resultado;
                r.procEventoNFe = res.eventos.front().procEventoNFe;
            } else if (!res.retorno.retEvento.empty()) {
                r.ret = res.retorno.retEvento.front();
            }
        }
    }
    gravaProcEvento(evento, r.procEventoNFe);
    m_respostaDados = "Evento\ncStat: " + std::to_string(r.ret.cStat) + "\nxMotivo: " + r.ret.xMotivo +
                      "\nchNFe: " + r.ret.chNFe + "\ntpEvento: " + r.ret.tpEvento +
                      "\nnSeqEvento: " + r.ret.nSeqEvento + "\ndhRegEvento: " + r.ret.dhRegEvento +
                      "\nnProt: " + r.ret.nProt + "\n";
    return r;
}

void TFrmNfe_Nfce_Motor40::gravaProcEvento(const nfe::TEvento& evento, const std::string& procEventoNFe) {
    if (procEventoNFe.empty() || m_config.PathEvento.empty()) return;
    const fs::path arquivo = m_config.PathEvento / (evento.tpEvento + evento.chNFe +
                                                    std::to_string(evento.nSeqEvento) + "-procEventoNFe.xml");
    std::error_code ec;
    fs::create_directories(arquivo.parent_path(), ec);
    if (!GravaArquivoInteiro(arquivo, motor::XmlDeclarado(procEventoNFe)))
        m_log.error(kFonte, "não foi possível gravar " + arquivo.string());
}

// --- Cancellation ----------------------------------------------------------------------------------------

void TFrmNfe_Nfce_Motor40::Cancelar_Nfe_Evento(const std::string& chaveTexto, const std::string& protocolo,
                                               const std::string& justificativaTexto,
                                               std::string& resultado) {
    std::string chave = motor::Apara(chaveTexto);
    auto campos = [](const nfe::ws::RetEvento& e) {
        return std::to_string(e.cStat) + "^" + CampoResultado(e.xMotivo) + "^" + e.chNFe + "^" + e.nProt;
    };
    try {
        chave = chaveValida(chave);
        chaveDaEmpresa(chave, cnpjEmpresa(m_config, m_cnpjAtual));
        const std::string nProt = motor::Apara(protocolo);
        if (nProt.size() != 15 || SomenteDigitos(nProt) != nProt)
            throw Recusa("protocolo de autorização \"" + nProt + "\" inválido: precisa ter 15 dígitos");
        const std::string xJust = justificativa(justificativaTexto);
        m_config.AtualizarXMLCancelado = true;

        const auto ev = nfe::eventoCancelamento(chave, cnpjEmpresa(m_config, m_cnpjAtual), nProt, xJust,
                                                agoraComFuso(), m_config.tpAmb());
        EventoEnviado r = enviarEvento(ev);
        if (r.ret.cStat == 573) {
            // A cancellation is SEFAZ's one per note: the one it holds is ours (a run killed after SEFAZ
            // registered it, before the answer was recorded) or was made with the company's certificate
            // elsewhere. Either way the note is cancelled, which is what was asked.
            if (auto ja = eventoNaSefaz(
                    motor::SefazDe(autorizacao(), m_config, m_cnpjAtual, BaseWebServices, m_inst, m_log), ev,
                    m_log)) {
                m_log.warning(kFonte, "cancelamento da chave " + chave +
                                          " já registrado na SEFAZ (protocolo " + ja->first.nProt +
                                          "); respondido com ele");
                r.ret = ja->first;
                r.ret.xMotivo += " - a nota já estava cancelada na SEFAZ";
                r.procEventoNFe = ja->second;
                gravaProcEvento(ev, r.procEventoNFe);
            }
        }
        const int c = r.ret.cStat;
        // 155: homologated out of deadline, but cancelled all the same.
        if (c == 135 || c == 155) {
            const ResultadoNota gravado = GravarComProtocolo(chave);
            if (gravado.Falhou())
                m_log.error(kFonte, "cancelamento da chave " + chave + " registrado, mas o arquivo não foi " +
                                        "reescrito: " + gravado.falha);
            resultado = "OK^" + campos(r.ret);
        } else if (c == 573 || c == 218) {
            // Someone else's earlier cancellation, or ours in another month: the note is cancelled at
            // SEFAZ, but not by this request.
            std::string estado;
            try {
                auto& sefaz =
                    motor::SefazDe(autorizacao(), m_config, m_cnpjAtual, BaseWebServices, m_inst, m_log);
                const auto q = sefaz.ConsultarChave(chave);
                const auto ja = registrado(q, "110111", 1);
                estado = " - situação na SEFAZ: " + std::to_string(q.cStat) + " " + q.xMotivo +
                         (ja ? " (cancelamento protocolo " + ja->first.nProt + ")" : std::string());
            } catch (const std::exception& e) {
                estado = std::string(" - situação na SEFAZ não consultada: ") + e.what();
            }
            nfe::ws::RetEvento e = r.ret;
            e.xMotivo += estado;
            if (e.chNFe.empty()) e.chNFe = chave;
            resultado = "NAO_OK^" + campos(e);
        } else {
            nfe::ws::RetEvento e = r.ret;
            if (c == 0) {
                e.cStat = r.cStatLote;
                e.xMotivo = r.xMotivoLote;
            }
            if (e.chNFe.empty()) e.chNFe = chave;
            resultado = "NAO_OK^" + campos(e);
        }
    } catch (const std::exception& e) {
        m_log.error(kFonte, "cancelamento da chave " + chave + ": " + e.what());
        resultado = "NAO_OK^999^" + CampoResultado(e.what()) + "^" + chave + "^";
    } catch (...) {
        resultado = "NAO_OK^999^erro desconhecido no cancelamento^" + chave + "^";
    }
    m_notasFiscais.clear();
    m_notasAssinadas.clear();
}

// --- Correction letter -----------------------------------------------------------------------------------

void TFrmNfe_Nfce_Motor40::Enviar_Carta(long long idNota, int sequencia, std::string& resultado) {
    std::string chave;
    try {
        auto linhas = seleciona("NOTAS_CCE",
                                data::Condicao("id_nota = ? and n_Timer = ?", {idNota, sequencia}), "N_ITEM");
        if (linhas.Fim())
            throw Recusa("carta de correção sem linhas em notas_cce (id_nota " + std::to_string(idNota) +
                         ", n_timer " + std::to_string(sequencia) + ")");
        auto nota = seleciona("NOTAS", data::Condicao::Igual("ID_NOTA", idNota));
        if (nota.Fim()) throw Recusa("nota de id_nota " + std::to_string(idNota) + " não encontrada");
        chave = chaveValida(nfe::ChaveAcesso::somenteChave(nota.Texto("CHAVENFE")));
        chaveDaEmpresa(chave, cnpjEmpresa(m_config, m_cnpjAtual));
        std::string texto;
        int nSeq = 0;
        for (linhas.Primeiro(); !linhas.Fim(); linhas.Proximo()) {
            texto += " (  Campo pai= " + linhas.Texto("NOMEPAICAMPO") +
                     " / Campo alterado= " + linhas.Texto("NOMECAMPO") +
                     " / Valor novo= " + linhas.Texto("VLR_NEW_MEMO") + " )     \r\n\r\n";
            nSeq = static_cast<int>(linhas.Inteiro("N_TIMER"));
        }
        // The component sends a sequence of 0 as 1; the standard allows 1 to 20.
        if (nSeq == 0) nSeq = 1;
        if (nSeq < 1 || nSeq > 20)
            throw Recusa("sequência da carta de correção " + std::to_string(nSeq) + " fora de 1 a 20");
        const auto ev = nfe::eventoCartaCorrecao(chave, chave.substr(6, 14), correcaoAceita(texto), nSeq,
                                                 agoraComFuso(), m_config.tpAmb());
        EventoEnviado r = enviarEvento(ev);
        if (r.doEnvioAnterior && !mesmaCorrecao(r.procEventoNFe, ev, m_config.RetirarAcentos)) {
            // The sequence went to SEFAZ with another letter (an earlier request whose answer was lost):
            // this letter is not it.
            r.ret.cStat = 573;
            r.ret.xMotivo = "Rejeicao: Duplicidade de evento";
            r.procEventoNFe.clear();
        } else if (r.ret.cStat == 573) {
            // The same letter under the same sequence is ours, registered by a run killed before its
            // answer was recorded; another letter there is refused below with the next free sequence.
            if (auto ja = eventoNaSefaz(
                    motor::SefazDe(autorizacao(), m_config, m_cnpjAtual, BaseWebServices, m_inst, m_log), ev,
                    m_log);
                ja && mesmaCorrecao(ja->second, ev, m_config.RetirarAcentos)) {
                m_log.warning(kFonte, "carta de correção " + chave + " sequência " + std::to_string(nSeq) +
                                          " já registrada na SEFAZ (protocolo " + ja->first.nProt +
                                          "); respondida com ela");
                r.ret = ja->first;
                r.procEventoNFe = ja->second;
                gravaProcEvento(ev, r.procEventoNFe);
            }
        }
        const int c = r.ret.cStat;
        if (c == 0) {
            resultado = "NAO_OK^" + std::to_string(r.cStatLote) + "^" + CampoResultado(r.xMotivoLote);
        } else if (c == 135 || c == 136) {
            const fs::path pasta =
                motor::FilhoSemCaixa(motor::FilhoSemCaixa(m_pastaMes, "xml_outros"), "Cce");
            std::error_code ec;
            fs::create_directories(pasta, ec);
            const fs::path arquivo = pasta / (chave + "-Cce.xml");
            // The letter with its registration: the answer alone would not carry the corrected text.
            const std::string conteudo =
                r.procEventoNFe.empty() ? r.ret.xmlInfEvento : motor::XmlDeclarado(r.procEventoNFe);
            if (!GravaArquivoInteiro(arquivo, conteudo))
                m_log.error(kFonte, "não foi possível gravar " + arquivo.string());
            resultado = "OK^" + std::to_string(c) + "^" + CampoResultado(r.ret.xMotivo);
        } else if (c == 573) {
            std::string proxima;
            try {
                auto& sefaz =
                    motor::SefazDe(autorizacao(), m_config, m_cnpjAtual, BaseWebServices, m_inst, m_log);
                proxima = std::to_string(ultimaSequencia(sefaz.ConsultarChave(chave), "110110") + 1);
            } catch (const std::exception& e) {
                m_log.warning(kFonte, std::string("sequência da CC-e não consultada: ") + e.what());
            }
            resultado =
                "NAO_OK^573^" +
                CampoResultado(r.ret.xMotivo + " - a sequência " + std::to_string(nSeq) +
                               " já está registrada na SEFAZ com outra carta" +
                               (proxima.empty() ? std::string() : "; a próxima sequência é " + proxima));
        } else {
            resultado = "NAO_OK^" + std::to_string(c) + "^" + CampoResultado(r.ret.xMotivo);
        }
    } catch (const std::exception& e) {
        m_log.error(kFonte, "carta de correção de id_nota " + std::to_string(idNota) + ": " + e.what());
        resultado = "NAO_OK^999^" + CampoResultado(e.what());
    } catch (...) {
        resultado = "NAO_OK^999^erro desconhecido na carta de correção";
    }
}

// --- Recipient's manifestation ---------------------------------------------------------------------------

void TFrmNfe_Nfce_Motor40::Manifestar_chave_Nfe_Evento(const std::string& chaveTexto, const std::string& tipo,
                                                       const std::string& justificativaTexto,
                                                       std::string& resultado) {
    std::string chave = motor::Apara(chaveTexto);
    try {
        Ajusta_Modelo_NFE_NFCE(55);
        chave = chaveValida(chave);
        const std::string k = motor::Apara(tipo);
        const std::string tpEvento = k == "1"   ? "210210"
                                     : k == "2" ? "210200"
                                     : k == "3" ? "210220"
                                     : k == "4" ? "210240"
                                                : std::string();
        if (tpEvento.empty()) throw Recusa("tipo de manifestação \"" + k + "\" inválido: use 1, 2, 3 ou 4");
        std::string xJust;
        if (!motor::Apara(justificativaTexto).empty() || tpEvento == "210240")
            xJust = justificativa(justificativaTexto);
        const auto ev = nfe::eventoManifestacao(chave, cnpjEmpresa(m_config, m_cnpjAtual), tpEvento, xJust,
                                                agoraComFuso(), m_config.tpAmb());
        EventoEnviado r = enviarEvento(ev);
        if (r.ret.cStat == 573) {
            // A manifestation of one kind is the company's one per note: the one SEFAZ holds is ours,
            // registered by a run that ended before its answer reached the ERP. It answers the request.
            if (auto ja = eventoNaSefaz(
                    motor::SefazDe(autorizacao(), m_config, m_cnpjAtual, BaseWebServices, m_inst, m_log), ev,
                    m_log)) {
                m_log.warning(kFonte, "manifestação " + tpEvento + " da chave " + chave +
                                          " já registrada na SEFAZ (protocolo " + ja->first.nProt +
                                          "); respondida com ela");
                r.ret = ja->first;
                r.procEventoNFe = ja->second;
                gravaProcEvento(ev, r.procEventoNFe);
            }
        }
        nfe::ws::RetEvento e = r.ret;
        if (e.cStat == 0) {
            e.cStat = r.cStatLote;
            e.xMotivo = r.xMotivoLote;
        }
        resultado = std::string(e.cStat == 135 ? "OK^" : "NAO_OK^") + std::to_string(e.cStat) + "^" +
                    CampoResultado(e.xMotivo) + "^" + (e.chNFe.empty() ? chave : e.chNFe) + "^" + e.nProt;
    } catch (const std::exception& e) {
        m_log.error(kFonte, "manifestação da chave " + chave + ": " + e.what());
        resultado = "NAO_OK^999^" + CampoResultado(e.what());
    } catch (...) {
        resultado = "NAO_OK^999^erro desconhecido na manifestação";
    }
}

// --- Number voiding --------------------------------------------------------------------------------------

void TFrmNfe_Nfce_Motor40::Inutilizar_Nfe(const std::string& cnpj, const std::string& modelo,
                                          const std::string& serie, const std::string& ano,
                                          const std::string& inicio, const std::string& fim,
                                          const std::string& justificativaTexto, std::string& resultado) {
    try {
        nfe::TInutNFe inut;
        inut.CNPJ = ChaveCnpj(cnpj);
        if (inut.CNPJ.size() != 14) throw Recusa("CNPJ \"" + cnpj + "\" inválido para a inutilização");
        const std::string empresa = cnpjEmpresa(m_config, m_cnpjAtual);
        if (inut.CNPJ != empresa)
            throw Recusa("o CNPJ " + inut.CNPJ + " não é o da empresa (" + empresa + ")");
        inut.mod = inteiroDe(modelo, "modelo");
        if (inut.mod != 55 && inut.mod != 65)
            throw Recusa("modelo " + std::to_string(inut.mod) + " inválido");
        Ajusta_Modelo_NFE_NFCE(inut.mod);
        inut.serie = inteiroDe(serie, "série");
        if (inut.serie > 999) throw Recusa("série " + std::to_string(inut.serie) + " inválida");
        inut.ano = inteiroDe(ano, "ano") % 100;
        inut.nNFIni = inteiroDe(inicio, "número inicial");
        inut.nNFFin = inteiroDe(fim, "número final");
        if (inut.nNFIni < 1) throw Recusa("o número inicial precisa ser 1 ou mais");
        if (inut.nNFFin < inut.nNFIni)
            throw Recusa("faixa invertida: o número final " + std::to_string(inut.nNFFin) +
                         " é menor que o inicial " + std::to_string(inut.nNFIni));
        if (static_cast<long long>(inut.nNFFin) - inut.nNFIni + 1 > kMaiorFaixaInutilizacao)
            throw Recusa("faixa de " + std::to_string(static_cast<long long>(inut.nNFFin) - inut.nNFIni + 1) +
                         " números; o máximo por pedido é " + std::to_string(kMaiorFaixaInutilizacao));
        inut.xJust = justificativa(justificativaTexto);
        inut.tpAmb = m_config.tpAmb();

        auto& aut = autorizacao();
        auto& sefaz = motor::SefazDe(aut, m_config, m_cnpjAtual, BaseWebServices, m_inst, m_log);
        const auto uf = sefaz.tabela().uf(m_config.UF);
        if (!uf) throw Recusa("UF \"" + m_config.UF + "\" da empresa desconhecida");
        inut.cUF = uf->cUF;
        const std::string assinado =
            aut.assinador->assinarInutilizacao(nfe::gerarXmlInutilizacao(inut, m_config.RetirarAcentos));
        const auto v = motor::ValidadorDe(aut, m_config)
                           .validarInutilizacao(assinado, nfe::LeiauteDoDocumento(m_config.Leiaute, {}));
        if (!v.valido) throw Recusa("Rejeicao:" + v.mensagem());
        const auto r = sefaz.Inutilizar(assinado);
        m_respostaXml = r.retorno.xml;
        m_respostaSoap = r.retorno.soap;
        m_respostaDados = "Inutilização\ntpAmb: " + r.retorno.tpAmb +
                          "\ncStat: " + std::to_string(r.retorno.cStat) + "\nxMotivo: " + r.retorno.xMotivo +
                          "\nProtocolo: " + r.retorno.nProt + "\n";
        if (!r.procInutNFe.empty() && !m_config.PathInu.empty()) {
            const std::string id = inut.Id();
            const fs::path arquivo = m_config.PathInu / (id.substr(2) + "-procInutNFe.xml");
            std::error_code ec;
            fs::create_directories(arquivo.parent_path(), ec);
            if (!GravaArquivoInteiro(arquivo, motor::XmlDeclarado(r.procInutNFe)))
                m_log.error(kFonte, "não foi possível gravar " + arquivo.string());
        }
        if (r.retorno.cStat == 563) {
            // The same range voided before, by a request whose answer was lost or asked twice: the numbers
            // are voided, which is what the ERP asked for.
            std::string nProt = r.retorno.nProt;
            if (const auto i = r.retorno.xMotivo.find("nProt:"); nProt.empty() && i != std::string::npos)
                nProt = SomenteDigitos(r.retorno.xMotivo.substr(i + 6, 15));
            m_log.warning(kFonte, "inutilização " + inut.Id() +
                                      " já homologada antes na SEFAZ: " + r.retorno.xMotivo);
            resultado = "OK^102^" +
                        CampoResultado(
                            "Inutilizacao de numero homologado - a faixa ja estava inutilizada na SEFAZ (" +
                            r.retorno.xMotivo + ")") +
                        "^" + nProt + "^";
            return;
        }
        resultado = std::string(r.retorno.cStat == 102 ? "OK^" : "NAO_OK^") +
                    std::to_string(r.retorno.cStat) + "^" + CampoResultado(r.retorno.xMotivo) + "^" +
                    r.retorno.nProt + "^";
    } catch (const std::exception& e) {
        m_log.error(kFonte, std::string("inutilização: ") + e.what());
        resultado = "NAO_OK^999^" + CampoResultado(e.what()) + "^^";
    } catch (...) {
        resultado = "NAO_OK^999^erro desconhecido na inutilização^^";
    }
}

} // namespace kestrova
