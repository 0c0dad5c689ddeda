// The NFC-e's authorization flow: build and sign with the QR code (off line when the company works so or
// SEFAZ cannot be reached), the synchronous send or the off-line answer, the later transmission of an
// off-line note, the query by key with the consultation text, and the dispatcher's texts.
#include "engine/AutorizacaoInterno.h"
#include "engine/TextoMotor.h"
#include "infra/crypto/Digest.h"
#include "infra/log/Log.h"
#include "nfe/NotaArmazenada.h"
#include "nfe/QrCodeNFCe.h"
#include "util/frmfunczvk.h"

namespace kestrova {

namespace fs = std::filesystem;

namespace {

// Tag passed as the source of every log line written from this file.
constexpr const char* kFonte = "Motor40";
constexpr const char* kEmitidaOffLine = "Emitida em contigencia Off Line";

// The query's fields as the NFC-e answers them: cStat^xMotivo^recibo^chave^0^nProt.
std::string camposConsulta(const ResultadoNota& r) {
    // A missing cStat prints as 0 and the fifth field is always the literal 0. For example, cStat
    // 100 with recibo "123", key K and protocol P gives "100^<mensagem>^123^K^0^P".
    return std::to_string(r.cStat.value_or(0)) + "^" + CampoResultado(r.mensagem) + "^" + r.recibo + "^" +
           r.chave + "^0^" + r.protocolo;
}

} // namespace

// Adds the infNFeSupl group to an already signed XML. Configured version 2 selects V2, and any
// other value selects V3. Only V2 is given the CSC id and the CSC itself. The RSA-SHA1 signing
// callback is always supplied, and MontaInfNFeSupl decides whether to use it.
std::string TFrmNfe_Nfce_Motor40::comInfNFeSupl(const std::string& assinado) {
    nfe::ParametrosQrCode p;
    p.versao = m_config.VersaoQRCodeNFCe == 2 ? nfe::VersaoQrCode::V2 : nfe::VersaoQrCode::V3;
    if (p.versao == nfe::VersaoQrCode::V2) {
        p.idCsc = m_config.IdCSC;
        p.csc = std::string(m_config.CSC.view());
    }
    auto& aut = autorizacao();
    // The lambda captures the authorization object by reference, so it may only be called while
    // this method runs.
    p.assinaRsaSha1 = [&aut](std::string_view texto) { return crypto::base64(aut.certificado->signSha1(texto)); };
    const nfe::InfNFeSupl grupo = nfe::MontaInfNFeSupl(assinado, p);
    std::string r = nfe::InsereInfNFeSupl(assinado, grupo);
    // The CSC copy held in the parameters is erased once the group is inserted.
    crypto::wipe(p.csc);
    return r;
}

// Runs in a fixed order: schema check, service status, generation, then signing. Each failing step
// returns at once with r.etapa showing where it stopped.
ResultadoNota TFrmNfe_Nfce_Motor40::GerarEAssinarNFCe(const std::string& cnpj, long long numero, int serie,
                                                      bool podeContingencia, bool forcaContingencia) {
    ResultadoNota r;
    r.etapa = ResultadoNota::Etapa::Geracao;
    if (!testar_schemas_atualizado()) {
        r.mensagem = m_mensagemSchemas;
        return r;
    }
    // Forcing contingency also switches m_config.Forma to off line. The change stays on this
    // object, so a later EnviarNFCe or ConsultarNFCe takes the off-line branch.
    bool contingencia = m_config.Contingencia || forcaContingencia;
    if (forcaContingencia) m_config.Forma = FormaEmissao::teOffLine;
    if (!StatusdoServico("NFCE")) {
        // A status failure goes off line only when the caller allows it and m_statusSemConexao
        // marks it as a lack of connection. Any other failure returns 107, with the CNPJ in the
        // key field.
        if (!podeContingencia || !m_statusSemConexao) {
            r.etapa = ResultadoNota::Etapa::Status;
            r.cStat = 107;
            r.mensagem = m_mensagemStatus;
            r.recibo = r.lote = r.protocolo = "0";
            r.chave = cnpj;
            return r;
        }
        // Nothing of this note has left the machine: the shop gets it off line now, SEFAZ later.
        m_log.warning(kFonte, "NFC-e " + std::to_string(numero) + " série " + std::to_string(serie) +
                                  " emitida em contingência off line: SEFAZ sem resposta (" + m_mensagemStatus +
                                  ")");
        contingencia = true;
    }
    std::string gerado;
    GerarNFCe_ZVK(cnpj, "65", static_cast<int>(numero), serie, contingencia, gerado);
    // "OK" is the only success text; anything else becomes the message with cStat 999.
    if (gerado != "OK") {
        r.cStat = 999;
        r.mensagem = gerado;
        return r;
    }
    // Emptied first so that no note signed by an earlier call is kept alongside this one.
    m_notasAssinadas.clear();
    ResultadoNota assinada = assinar();
    // A failed signing never carries the contingency flag, even when contingency was chosen.
    assinada.contingencia = contingencia && assinada.autorizada;
    return assinada;
}

ResultadoNota TFrmNfe_Nfce_Motor40::EnviarNFCe(const std::string& chave, bool reprocessar) {
    // Reprocessing reloads the signed XML from disk, trying the authorized file before the
    // non-authorized one. A load error is only logged, which leaves the list empty.
    if (reprocessar) {
        m_notasFiscais.clear();
        m_notasAssinadas.clear();
        std::error_code ec;
        fs::path origem = ArquivoAutorizado(chave);
        if (!fs::exists(origem, ec)) origem = ArquivoNaoAutorizado(chave);
        if (fs::exists(origem, ec)) {
            try {
                m_notasAssinadas = {nfe::carregarNotaArquivo(origem).xmlNFe};
            } catch (const std::exception& e) {
                m_log.error(kFonte, "NFC-e " + chave + " não recarregada de " + origem.string() + ": " + e.what());
            }
        }
    }
    const auto esvazia = [&] {
        m_notasFiscais.clear();
        m_notasAssinadas.clear();
    };
    const auto textoConsulta = [&] {
        std::string texto;
        Gerar_o_hash_NFCE(true, chave, texto);
        return texto;
    };

    ResultadoNota r;
    try {
        // Any form other than teNormal is handled locally without calling SEFAZ. The result is
        // built as cStat 100 with the off-line message and a lot number equal to the seconds of
        // the day. An empty signed list throws and is reported as a failure.
        if (m_config.Forma != FormaEmissao::teNormal) {
            if (m_notasAssinadas.empty())
                throw std::runtime_error("nenhuma NFC-e assinada para emitir off line (chave " + chave + ")");
            const std::string lote = std::to_string(SegundosDoDia());
            motor::LogEnvio log(motor::FilhoSemCaixa(m_pastaMes, "Tmp_log") /
                                (chave + "_" + std::to_string(SegundosDoDia()) + ".txt"));
            log.linha("Lote: " + lote);
            log.linha("foi enviado em contigencia");
            r.etapa = ResultadoNota::Etapa::Envio;
            r.autorizada = true;
            r.contingencia = true;
            r.cStat = 100;
            r.mensagem = kEmitidaOffLine;
            r.recibo = autorizacao().ultimoRecibo;
            r.chave = chave;
            r.lote = lote;
            // The shop prints from this file; SEFAZ's protocol replaces it once the note is transmitted.
            const fs::path autorizado = ArquivoAutorizado(chave);
            // The signed XML is copied only when the authorized file holds no protocol yet, so a
            // file already carrying SEFAZ's protocol is kept.
            if (!motor::TemProtocoloGravado(autorizado)) {
                motor::CopiaAssinadaParaAutorizado(*this, chave, log, "COPIOU o XML ");
                log.linha(autorizado.string());
            }
            r.arquivos.push_back(autorizado);
            r.memo = textoConsulta();
            log.linha("Mensagem " + TextoResultado(r));
            r.arquivos.push_back(log.caminho());
            esvazia();
            return r;
        }
        r = enviar(chave);
        // The consultation text is produced only for an authorized note.
        r.memo = r.autorizada ? textoConsulta() : std::string();
    } catch (const std::exception& e) {
        // The consultation text could not be stored: the note's outcome still stands.
        if (r.autorizada) {
            m_log.error(kFonte, "NFC-e " + chave + ": texto de consulta não gravado: " + e.what());
        } else {
            // A throw before authorization replaces the whole result, keeping only the stage, the
            // key and the error text.
            r = {};
            r.etapa = ResultadoNota::Etapa::Envio;
            r.chave = chave;
            r.falha = e.what();
        }
    }
    // Both lists are emptied on every path that reaches the end, as the off-line branch does
    // before its early return.
    esvazia();
    return r;
}

ResultadoNota TFrmNfe_Nfce_Motor40::ConsultarNFCe(const std::string& chave) {
    if (m_config.Forma != FormaEmissao::teNormal) {
        ResultadoNota r;
        r.etapa = ResultadoNota::Etapa::Consulta;
        r.chave = chave;
        r.falha = "emissão off line: a NFC-e não é consultada na SEFAZ";
        return r;
    }
    // Characters 20–21 of the key select the service: "65" means NFCE, and anything else,
    // including a key shorter than 22 characters, means NFE. The status answer is not checked; the
    // query goes ahead either way.
    StatusdoServico(chave.size() >= 22 && chave.substr(20, 2) == "65" ? "NFCE" : "NFE");
    ResultadoNota r = Consultar(chave);
    r.memo.clear();
    // The memo is filled only for an unfailed cStat 100; a failure to build it is logged and the
    // query result kept.
    if (!r.Falhou() && r.cStat == 100) {
        try {
            Gerar_o_hash_NFCE(true, chave, r.memo);
        } catch (const std::exception& e) {
            m_log.error(kFonte, "NFC-e " + chave + ": texto de consulta não gravado: " + e.what());
        }
    }
    return r;
}

// Stops with 107 and naoTransmitida when the status check fails. Otherwise it sends with
// reprocessing on, so the XML is reloaded from the saved files.
ResultadoNota TFrmNfe_Nfce_Motor40::TransmitirNFCe(const std::string& chave) {
    AtivaEnviocontigenciaMista();
    if (!StatusdoServico("NFCE")) {
        ResultadoNota r;
        r.etapa = ResultadoNota::Etapa::Status;
        r.cStat = 107;
        r.mensagem = m_mensagemStatus;
        r.recibo = r.lote = r.protocolo = "0";
        r.chave = chave;
        r.naoTransmitida = true;
        return r;
    }
    return EnviarNFCe(chave, true);
}

// Only a query-stage answer without failure gets the "OK^"/"Nao_OK^" form followed by the query
// fields and memo; every other outcome uses TextoResultado.
void TFrmNfe_Nfce_Motor40::Enviar_NFCE(const std::string& chave, bool reprocessar, std::string& resultado) {
    const ResultadoNota r = EnviarNFCe(chave, reprocessar);
    if (r.etapa == ResultadoNota::Etapa::Consulta && !r.Falhou())
        resultado = std::string(r.autorizada ? "OK^" : "Nao_OK^") + camposConsulta(r) + "^" + r.memo;
    else
        resultado = TextoResultado(r);
}

bool TFrmNfe_Nfce_Motor40::Consultar_chaveNFCE(const std::string& chave, std::string& resultado) {
    // Off line there is nothing to query: it succeeds with an empty text.
    if (m_config.Forma != FormaEmissao::teNormal) {
        resultado.clear();
        return true;
    }
    const ResultadoNota r = ConsultarNFCe(chave);
    if (r.Falhou()) {
        resultado = "NAO_OK^" + CampoResultado(r.falha);
        return false;
    }
    resultado = camposConsulta(r);
    // The memo is appended only for cStat 100, e.g. "100^…^<key>^0^<protocol>^<memo>".
    if (r.cStat == 100) resultado += "^" + r.memo;
    return true;
}

// An unknown command leaves resultado as the caller passed it.
void TFrmNfe_Nfce_Motor40::Processar_NFCE(const std::string& comando, const std::string& argumento,
                                          long long numero, int serie, int modelo, std::string& resultado) {
    if (comando == "GERAR_ASSINAR") {
        if (modelo != 65) {
            resultado = "NAO_OK^999^^"; // nothing is built for another model
            return;
        }
        // Contingency is allowed, and forcaContingencia is left at its default.
        resultado = TextoResultado(GerarEAssinarNFCe(argumento, numero, serie, true));
    } else if (comando == "ENVIAR") {
        Enviar_NFCE(argumento, false, resultado);
    } else if (comando == "PROCESSAR_CONTIGENCIA") {
        const ResultadoNota r = TransmitirNFCe(argumento);
        // A status failure is reported as "SEM_STATUS_NAO_OK^107^<message>^0^<key>^0^0".
        if (r.etapa == ResultadoNota::Etapa::Status)
            resultado = "SEM_STATUS_NAO_OK^107^" + CampoResultado(r.mensagem) + "^0^" + argumento + "^0^0";
        else if (r.etapa == ResultadoNota::Etapa::Consulta && !r.Falhou())
            resultado = std::string(r.autorizada ? "OK^" : "Nao_OK^") + camposConsulta(r) + "^" + r.memo;
        else
            resultado = TextoResultado(r);
    }
}

} // namespace kestrova
