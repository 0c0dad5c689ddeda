// The send of a signed note to SEFAZ with its send log: the service status first, the answer stored as
// the authorized file, a duplicate or a send without a usable answer answered from the query by key.
#include "engine/AutorizacaoInterno.h"
#include "engine/TextoMotor.h"
#include "infra/log/Log.h"
#include "nfe/NotaArmazenada.h"
#include "nfe/ws/Processamento.h"
#include "util/frmfunczvk.h"

namespace kestrova {

namespace fs = std::filesystem;

namespace {

constexpr const char* kFonte = "Motor40";

// The authorized file of the key: the nfeProc SEFAZ's protocol made; when it cannot be written, the
// signed note is copied there so that an authorized note always leaves a file. A stored file whose
// protocol has a number (an authorization or a denial) is not replaced by one without: a note sent
// again and answered "already denied" keeps the denial it has.
fs::path gravaAutorizado(TFrmNfe_Nfce_Motor40& m, const std::string& chave, const nfe::ws::NotaDoLote* nota,
                         motor::LogEnvio& log) {
    const fs::path autorizado = m.ArquivoAutorizado(chave);
    const std::string nfeProc = nota ? nota->nfeProc : std::string();
    const bool comNumero = !nfeProc.empty() && nota->protocolo && !nota->protocolo->nProt.empty();
    if (!comNumero && motor::TemProtocoloGravado(autorizado)) {
        log.linha("MANTEVE o XML com protocolo " + autorizado.string());
        return autorizado;
    }
    if (!nfeProc.empty() && GravaArquivoInteiro(autorizado, motor::XmlDeclarado(nfeProc))) {
        log.linha("SALVOU OK");
    } else {
        motor::CopiaAssinadaParaAutorizado(m, chave, log, "COPIOU o XML ");
    }
    log.linha(autorizado.string());
    return autorizado;
}

// An error text without the service's address, which says nothing to the ERP and fills its short field.
std::string semEndereco(std::string texto) {
    for (auto i = texto.find(" (https://"); i != std::string::npos; i = texto.find(" (https://", i)) {
        const auto fim = texto.find(')', i);
        if (fim == std::string::npos) break;
        texto.erase(i, fim - i + 1);
    }
    return texto;
}

} // namespace

void motor::CopiaAssinadaParaAutorizado(TFrmNfe_Nfce_Motor40& m, const std::string& chave, LogEnvio& log,
                                        const std::string& rotulo) {
    const fs::path naoAut = m.ArquivoNaoAutorizado(chave);
    const fs::path autorizado = m.ArquivoAutorizado(chave);
    m.Gravar_arquivo_xml(0, naoAut);
    std::error_code ec;
    fs::create_directories(autorizado.parent_path(), ec);
    CopiaArquivo(naoAut, autorizado);
    log.linha(rotulo + naoAut.string());
}

ResultadoNota TFrmNfe_Nfce_Motor40::Enviar(const std::string& chave, int /*modelo*/) {
    if (!StatusdoServico("NFE")) {
        // 107 means "in operation": the ERP gets the code SEFAZ gave (108, 109...), or 0 when the status
        // service did not answer, with the reason.
        ResultadoNota r;
        r.etapa = ResultadoNota::Etapa::Status;
        r.cStat = m_cStatStatus;
        r.mensagem = m_cStatStatus != 0
                         ? m_mensagemStatus
                         : "Nota não enviada: a consulta do status do serviço falhou: " + m_mensagemStatus;
        r.recibo = r.lote = r.protocolo = "0";
        r.chave = chave;
        return r;
    }
    return enviar(chave);
}

void TFrmNfe_Nfce_Motor40::Enviar_NFE(const std::string& chave, std::string& resultado) {
    resultado = TextoResultado(enviar(chave));
}

ResultadoNota TFrmNfe_Nfce_Motor40::respostaDeEnvioFalho(const std::string& chave, const std::string& lote,
                                                        const std::string& falhaEnvio, bool nadaEnviado,
                                                        bool erroDoSistema, const ResultadoNota& consulta) {
    // SEFAZ holds the note: its answer is the outcome, as for a duplicate send.
    if (!erroDoSistema && !nadaEnviado && !consulta.Falhou() && nfe::ws::sefazTemANota(consulta.cStat.value_or(0)))
        return consulta;
    ResultadoNota r;
    r.etapa = ResultadoNota::Etapa::Envio;
    r.recibo = autorizacao().ultimoRecibo;
    r.chave = chave;
    r.lote = lote;
    const std::string envio = semEndereco(falhaEnvio);
    if (erroDoSistema) {
        r.naoTransmitida = true;
        r.cStat = 999;
        r.mensagem = "Nota não enviada: " + envio;
    } else if (nadaEnviado) {
        r.naoTransmitida = true;
        r.cStat = 0;
        r.mensagem = "Nota não enviada, a SEFAZ não foi alcançada: " + envio;
    } else if (consulta.Falhou()) {
        r.situacaoDesconhecida = true;
        r.cStat = 0;
        r.mensagem = "Situação da nota na SEFAZ desconhecida: o envio e a consulta pela chave falharam; "
                     "peça de novo para consultar. Envio: " +
                     envio + " Consulta: " + semEndereco(consulta.falha);
    } else {
        r.cStat = consulta.cStat;
        r.mensagem = "Não autorizada: a SEFAZ não tem a nota (" + std::to_string(consulta.cStat.value_or(0)) +
                     " " + CampoResultado(consulta.mensagem) + "). Envio sem resposta: " + envio;
    }
    return r;
}

ResultadoNota TFrmNfe_Nfce_Motor40::enviar(const std::string& chave) {
    auto falha = [&](const std::string& texto) {
        ResultadoNota r;
        r.etapa = ResultadoNota::Etapa::Envio;
        r.chave = chave;
        r.falha = texto;
        return r;
    };
    if (m_notasAssinadas.empty())
        return falha("nenhuma nota gerada e assinada para enviar (chave " + chave + ")");
    auto& aut = autorizacao();
    const std::string lote = std::to_string(SegundosDoDia());
    motor::LogEnvio log(motor::FilhoSemCaixa(m_pastaMes, "Tmp_log") /
                        (chave + "_" + std::to_string(SegundosDoDia()) + ".txt"));
    log.linha("Lote: " + lote);
    nfe::NotaArmazenada dados;
    try {
        dados = nfe::carregarNota(m_notasAssinadas.front());
    } catch (const std::exception& e) {
        return falha(e.what());
    }
    const auto termina = [&](ResultadoNota r) {
        r.arquivos.push_back(log.caminho());
        log.linha("Mensagem " + TextoResultado(r));
        return r;
    };

    if (m_config.Forma != FormaEmissao::teNormal) {
        // Off line: nothing goes out; not an authorization, so the status word says so.
        ResultadoNota r;
        r.etapa = ResultadoNota::Etapa::Envio;
        r.cStat = 999;
        r.mensagem = "Emitida em contigencia Off Line";
        r.recibo = aut.ultimoRecibo;
        r.chave = chave;
        r.lote = lote;
        m_notasFiscais.clear();
        m_notasAssinadas.clear();
        return termina(std::move(r));
    }

    // A send without a usable answer (time-out, HTTP error, broken answer, reset) may still have reached
    // SEFAZ: the note is asked for by its key before the ERP is told anything, and sent once more only
    // when SEFAZ does not have it.
    const std::vector<std::string> assinadas = m_notasAssinadas;
    nfe::ws::ResultadoAutorizacao r;
    std::string falhaEnvio;
    ResultadoNota consulta;
    bool nadaEnviado = false, erroDoSistema = false;
    for (int envio = 1;; ++envio) {
        falhaEnvio.clear();
        try {
            auto& sefaz = motor::SefazDe(aut, m_config, m_cnpjAtual, BaseWebServices, m_inst, m_log);
            r = sefaz.Autorizar(assinadas, lote);
        } catch (const nfe::ws::ErroWebService& e) {
            falhaEnvio = e.what();
            nadaEnviado = e.nadaEnviado();
        } catch (const std::exception& e) {
            // Settings, certificate, the address table: nothing left the machine.
            falhaEnvio = e.what();
            nadaEnviado = erroDoSistema = true;
        }
        if (falhaEnvio.empty()) break;
        m_log.warning(kFonte, "envio da chave " + chave + " sem resposta: " + falhaEnvio);
        log.linha("Erro no envio: " + falhaEnvio);
        if (nadaEnviado) break;
        consulta = Consultar(chave);
        if (consulta.Falhou())
            log.linha("Consulta depois do envio sem resposta falhou: " + consulta.falha);
        else
            log.linha("Consulta depois do envio sem resposta: " + TextoConsulta(consulta));
        // The query empties the note list and reloads it from the stored file.
        m_notasAssinadas = assinadas;
        if (envio == 1 && !consulta.Falhou() && consulta.cStat == nfe::ws::kNaoConstaNaBase) {
            log.linha("A SEFAZ não tem a nota: enviada de novo");
            continue;
        }
        break;
    }
    if (!falhaEnvio.empty()) {
        auto resposta = termina(respostaDeEnvioFalho(chave, lote, falhaEnvio, nadaEnviado, erroDoSistema, consulta));
        m_log.info(kFonte, "chave " + chave + ": " + TextoResultado(resposta));
        return resposta;
    }
    if (!r.nRec.empty()) aut.ultimoRecibo = r.nRec;
    m_respostaXml = r.xml;
    m_respostaSoap = r.soap;
    log.linha("veio do envio");
    log.linha("MemoResp.: " + r.xml);
    log.linha("");
    log.linha("memoRespWS.: " + r.soap);
    log.linha("");
    log.linha("Ret: " + std::to_string(r.cStat));

    if (r.cStat == 204) {
        consulta = Consultar(chave);
        if (consulta.Falhou()) return falha(consulta.falha);
        if (consulta.cStat == 100) {
            // The query stored the note with its protocol; a note it could not store still leaves a file.
            const fs::path autorizado = ArquivoAutorizado(chave);
            if (motor::TemProtocoloGravado(autorizado)) {
                log.linha("SALVOU OK - Depois da consulta");
            } else {
                motor::CopiaAssinadaParaAutorizado(*this, chave, log, "COPIOU o XML depois da consulta ");
            }
            log.linha(autorizado.string());
            consulta.arquivos.push_back(autorizado);
        }
        return termina(std::move(consulta));
    }
    m_respostaDados = "Envio NFe\ntpAmb: " + r.tpAmb + "\nverAplic: " + r.verAplic +
                      "\ncStat: " + std::to_string(r.cStat) + "\ncUF: " + r.cUF + "\nxMotivo: " + r.xMotivo +
                      "\ncMsg: " + r.cMsg + "\nxMsg: " + r.xMsg + "\nRecibo: " + r.nRec +
                      "\nProtocolo: " + r.nProt + "\n";
    ResultadoNota resposta;
    resposta.etapa = ResultadoNota::Etapa::Envio;
    resposta.autorizada = r.cStat == 100;
    if (r.cStat == 100 || r.cStat == 110 || r.cStat == 205 || r.cStat == 233 || r.cStat == 301 ||
        r.cStat == 302)
        resposta.arquivos.push_back(gravaAutorizado(*this, chave, r.notas.empty() ? nullptr : &r.notas.front(), log));
    resposta.cStat = r.cStat;
    resposta.mensagem = Coleta_mensagem_de_retorno(std::to_string(dados.nNF), r.cStat).value_or(r.xMotivo) +
                        Coleta_mensagem_de_retorno_Item(dados.nNF, dados.serie, dados.mod, r.xMotivo);
    resposta.recibo = r.nRec;
    resposta.chave = chave;
    resposta.lote = lote;
    resposta.protocolo = r.nProt;
    m_log.info(kFonte, "chave " + chave + ": " + std::to_string(r.cStat) + " " + r.xMotivo);
    return termina(std::move(resposta));
}

} // namespace kestrova
