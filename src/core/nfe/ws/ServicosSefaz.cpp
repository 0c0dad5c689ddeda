/*
 * Runs the SEFAZ web-service calls: service status, lot authorization with receipt polling,
 * receipt and key queries, event lots and number voiding. Each public call checks its input, picks
 * the endpoint from m_tabela and builds the message. It then goes through chamar (envelope,
 * optional copies on disk, enviar) and lerResposta (reader, saved answer). One lazily built HTTP
 * client is kept across calls, and m_clienteJaUsado records whether it has already carried a
 * request, which lets enviar retry once over a fresh connection. After an accepted answer the
 * Processamento builders make the storage documents; their failures are logged or recorded in the
 * result rather than thrown.
 */
#include "nfe/ws/ServicosSefaz.h"

#include <algorithm>
#include <ctime>
#include <fstream>
#include <thread>

#include "infra/log/Log.h"
#include "infra/xml/XmlError.h"
#include "nfe/ChaveAcesso.h"
#include "nfe/Evento.h"
#include "nfe/ws/XmlSefaz.h"
#include "nfe/ws/Processamento.h"
#include "nfe/ws/Soap.h"

namespace kestrova::nfe::ws {

namespace {

// Source name under which every message of this file is logged.
constexpr const char* kFonte = "sefaz";

// Empty text does not count as all digits, so an empty lot or receipt number is refused.
bool somenteDigitos(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Any tpAmb other than 1 is named homologação in the log.
std::string nomeAmbiente(int tpAmb) {
    return tpAmb == 1 ? "produção" : "homologação";
}

// Local time as fourteen digits, year down to second. It prefixes the files of a status call,
// which has no lot, receipt or key to name them. Two calls in the same second share a prefix, and
// salvar then overwrites the earlier files.
std::string carimboDeTempo() {
    const std::time_t agora = std::time(nullptr);
    std::tm local{};
    localtime_r(&agora, &local);
    char b[32];
    std::strftime(b, sizeof b, "%Y%m%d%H%M%S", &local);
    return b;
}

// conexaoNova: the failure came on a connection opened for this call, not on one an earlier call left.
std::string textoDoErroHttp(const http::CurlError& e, const Endereco& endereco,
                            std::chrono::milliseconds limite, bool conexaoNova) {
    // Service and URL go into every message so the log shows which endpoint failed.
    const std::string onde = endereco.servico + " (" + endereco.url + ")";
    // The error's detail is preferred; its what() text is used only when the detail is empty.
    const std::string detalhe = e.detail().empty() ? std::string(e.what()) : e.detail();
    switch (e.kind()) {
    case http::CurlError::Kind::Timeout:
        // The limit shown is the configured TimeOut passed in, not a measured time.
        return "Tempo esgotado (" + std::to_string(limite.count()) + " ms) aguardando a SEFAZ em " + onde +
               ": " + detalhe;
    case http::CurlError::Kind::Connect:
        return "Não foi possível conectar à SEFAZ em " + onde + ": " + detalhe;
    case http::CurlError::Kind::TlsHandshake:
        // A refused certificate has its own kind (the server's alert says so); here the handshake broke
        // for another reason, which the detail names.
        return "Falha na negociação TLS com a SEFAZ em " + onde + ": " + detalhe;
    case http::CurlError::Kind::ServerCertificate:
        return "Certificado do servidor da SEFAZ não reconhecido em " + onde +
               " (verifique a cadeia de certificados configurada): " + detalhe;
    case http::CurlError::Kind::ClientCertificate:
        return "O certificado digital da empresa não pôde ser usado (arquivo inválido ou senha errada): " +
               detalhe;
    case http::CurlError::Kind::CertificateRefused:
        return "A SEFAZ recusou o certificado digital da empresa em " + onde +
               " (certificado de outra cadeia, vencido ou ausente): " + detalhe;
    case http::CurlError::Kind::Transfer:
        // Only a failure on a connection this call opened itself gets the certificate hint.
        if (!conexaoNova) return "Conexão com a SEFAZ interrompida em " + onde + ": " + detalhe;
        // Under TLS 1.3 a refused client certificate often shows only as a closed connection.
        return "Conexão com a SEFAZ interrompida em " + onde +
               " (se acontecer logo ao conectar, verifique se o certificado digital é aceito pela SEFAZ): " +
               detalhe;
    case http::CurlError::Kind::Other:
        break;
    }
    // Other, and any kind not listed above, ends in the generic message with the what() text.
    return "Falha na comunicação com a SEFAZ em " + onde + ": " + e.what();
}

/// Answer values the flows read: the first protocol when there is one, else the lot.
template <class Ret> void resumir(ResultadoAutorizacao& r, const Ret& ret) {
    r.tpAmb = ret.tpAmb;
    r.verAplic = ret.verAplic;
    r.cUF = ret.cUF;
    r.dhRecbto = ret.dhRecbto;
    r.xml = ret.xml;
    r.soap = ret.soap;
    // When the answer carries protocols, the status the flows read is the first note's, not the
    // lot's.
    if (!ret.protNFe.empty()) {
        const ProtNFe& p = ret.protNFe.front();
        r.cStat = p.cStat;
        r.xMotivo = p.xMotivo;
        r.nProt = p.nProt;
        // cMsg and xMsg are overwritten only when the protocol has them, so a value set by an
        // earlier resumir survives a later answer that lacks them.
        if (!p.cMsg.empty()) r.cMsg = p.cMsg;
        if (!p.xMsg.empty()) r.xMsg = p.xMsg;
    } else {
        r.cStat = ret.cStat;
        r.xMotivo = ret.xMotivo;
    }
}

} // namespace

// make_shared copies the credential, so the identity does not depend on the caller's object living
// on.
http::ClientIdentity identidadeTls(const crypto::Credential& certificado) {
    http::ClientIdentity id;
    id.format = http::ClientIdentity::Format::Credential;
    id.credential = std::make_shared<const crypto::Credential>(certificado);
    return id;
}

// Every pause of the receipt polling goes through m_esperar, which by default blocks the calling
// thread.
ServicosSefaz::ServicosSefaz(TabelaWebServices tabela, ConfiguracaoSefaz configuracao, log::Log& log)
    : m_tabela(std::move(tabela)), m_config(std::move(configuracao)), m_log(log),
      m_esperar([](std::chrono::milliseconds t) { std::this_thread::sleep_for(t); }) {}

ServicosSefaz::~ServicosSefaz() = default;

// The client is built on first use, and built again after enviar drops it following a failure. The
// configured TimeOut overrides whatever timeout the transport options carried.
http::Client& ServicosSefaz::cliente() {
    if (!m_cliente) {
        http::ClientOptions opcoes = m_config.transporte;
        opcoes.timeout = m_config.TimeOut;
        try {
            m_cliente = std::make_unique<http::Client>(std::move(opcoes));
        } catch (const http::CurlError& e) {
            // A failure to build the client becomes a communication error with no service name.
            throw ErroWebService(ErroWebService::Tipo::Comunicacao, {},
                                 std::string("Não foi possível preparar a conexão com a SEFAZ: ") + e.what());
        }
    }
    return *m_cliente;
}

void ServicosSefaz::salvar(const std::filesystem::path& pasta, const std::string& nome,
                           const std::string& conteudo) {
    // An empty folder turns saving off.
    if (pasta.empty()) return;
    std::error_code ec;
    // The directory error is not checked here; a folder that could not be made shows up as a
    // failed stream below.
    std::filesystem::create_directories(pasta, ec);
    const auto arquivo = pasta / nome;
    // The file is truncated, so a second save under the same name replaces the first.
    std::ofstream out(arquivo, std::ios::binary | std::ios::trunc);
    out << conteudo;
    out.close();
    // Keeping these files is an aid, not part of the operation: a failure is logged, never fatal.
    if (!out) m_log.warning(kFonte, "não foi possível gravar " + arquivo.string());
}

http::Response ServicosSefaz::enviar(const Endereco& endereco, const std::string& envelope,
                                     bool idempotente) {
    const auto cabecalhos = cabecalhosSoap(endereco.wsdl, endereco.metodo);
    std::string primeiraFalha;
    for (int tentativa = 1;; ++tentativa) {
        // The flag is read before the post, because a success sets it and a failure clears it.
        const bool jaUsado = m_clienteJaUsado;
        try {
            http::Response r = cliente().post(endereco.url, envelope, cabecalhos);
            m_clienteJaUsado = true;
            return r;
        } catch (const http::CurlError& e) {
            // The connection may be in any state after a failure: the next call starts afresh.
            m_cliente.reset();
            m_clienteJaUsado = false;
            using K = http::CurlError::Kind;
            // Connect and TLS-handshake failures come before the request body goes out, so
            // resending cannot duplicate a message at SEFAZ.
            const bool nadaEnviado = e.kind() == K::Connect || e.kind() == K::TlsHandshake;
            // A server closes a connection left idle, and may refuse to resume the TLS session of an
            // earlier one: a failure over what an earlier call left open is tried once more over a
            // fresh connection. A message that may already be at SEFAZ is not sent twice here.
            const bool conexaoMorta =
                jaUsado && (e.kind() == K::Transfer || e.kind() == K::TlsHandshake || e.kind() == K::Connect);
            // The retry happens only on the first attempt, only over a connection an earlier call
            // left open, and only when resending is harmless. Example: a non-idempotent lot send
            // that fails with Transfer on a reused connection is thrown, but one that fails with
            // Connect is retried. The second attempt runs on a new client, so any failure there is
            // thrown.
            if (tentativa == 1 && conexaoMorta && (idempotente || nadaEnviado)) {
                primeiraFalha = textoDoErroHttp(e, endereco, m_config.TimeOut, false);
                m_log.info(kFonte, "conexão mantida com a SEFAZ encontrada fechada (" + primeiraFalha +
                                       "); nova conexão para " + endereco.servico);
                continue;
            }
            const auto tipo =
                e.isTimeout() ? ErroWebService::Tipo::TempoEsgotado : ErroWebService::Tipo::Comunicacao;
            // A second attempt always counts as a new connection, since the client was reset
            // before it.
            std::string texto = textoDoErroHttp(e, endereco, m_config.TimeOut, !jaUsado);
            if (!primeiraFalha.empty())
                texto += " (na segunda tentativa, depois de: " + primeiraFalha + ")";
            // The standard's servers require the company's certificate: without one, say so first.
            if (m_config.transporte.identity.empty() && !e.isTimeout())
                texto = "Nenhum certificado digital da empresa foi configurado para a conexão. " + texto;
            // nadaEnviado travels in the exception and tells whether the request could have
            // reached SEFAZ.
            throw ErroWebService(tipo, endereco.servico, texto, nadaEnviado);
        }
    }
}

std::string ServicosSefaz::chamar(const Endereco& endereco, const std::string& mensagem,
                                  const std::string& prefixo, const char* sufixoPedido,
                                  const char* sufixoResposta, bool idempotente) {
    // The saved request is the bare message without its XML declaration; the SOAP envelope is
    // saved separately when SalvarSOAP is set.
    const std::string envelope = montarEnvelope(mensagem, endereco.wsdl);
    if (m_config.SalvarMensagens)
        salvar(m_config.PathSalvar, prefixo + "-" + sufixoPedido + ".xml",
               std::string(semDeclaracaoXml(mensagem)));
    if (m_config.SalvarSOAP)
        salvar(m_config.PathSalvar, prefixo + "-" + sufixoPedido + "-soap.xml", envelope);

    // StatusServico, ConsultarRecibo and ConsultarChave pass no idempotente argument; Autorizar,
    // EnviarEventos and Inutilizar pass false.
    const http::Response resposta = enviar(endereco, envelope, idempotente);
    // The raw answer is saved before the status check, so an error page is kept too.
    if (m_config.SalvarSOAP)
        salvar(m_config.PathSalvar, prefixo + "-" + sufixoResposta + "-soap.xml", resposta.body);
    // Any status outside 200–299 throws RespostaHttp. The SOAP fault reason is appended when the
    // body parses and motivoFalhaSoap finds one.
    if (resposta.status < 200 || resposta.status > 299) {
        std::string texto = "A SEFAZ respondeu HTTP " + std::to_string(resposta.status) + " em " +
                            endereco.servico + " (" + endereco.url + ")";
        try {
            const std::string motivo = motivoFalhaSoap(xml::Document::parse(resposta.body));
            if (!motivo.empty()) texto += ": " + motivo;
        } catch (const xml::XmlError&) {
            // An HTML or empty error page says nothing more than the status.
        }
        throw ErroWebService(ErroWebService::Tipo::RespostaHttp, endereco.servico, texto);
    }
    return resposta.body;
}

template <class Ret, class Leitor>
Ret ServicosSefaz::lerResposta(const Endereco& endereco, const std::string& soap, Leitor leitor,
                               const std::string& prefixo, const char* sufixoResposta) {
    Ret ret;
    try {
        // Any exception from the reader, XML or otherwise, becomes RespostaInvalida naming the
        // service and URL.
        ret = leitor(soap);
    } catch (const std::exception& e) {
        throw ErroWebService(ErroWebService::Tipo::RespostaInvalida, endereco.servico,
                             "Resposta inválida da SEFAZ em " + endereco.servico + " (" + endereco.url +
                                 "): " + e.what());
    }
    // The answer file holds only the ret* element and is written only after a successful read.
    if (m_config.SalvarMensagens)
        salvar(m_config.PathSalvar, prefixo + "-" + sufixoResposta + ".xml", ret.xml);
    return ret;
}

RetConsStatServ ServicosSefaz::StatusServico() {
    const Endereco e = m_tabela.localizar(servico::StatusServico, m_config.UF, m_config.tpAmb,
                                          m_config.modelo, m_config.tpEmis);
    const auto uf = m_tabela.uf(m_config.UF);
    const std::string msg =
        "<consStatServ xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"4.00\"><tpAmb>" +
        std::to_string(m_config.tpAmb) + "</tpAmb><cUF>" + std::to_string(uf->cUF) +
        "</cUF><xServ>STATUS</xServ></consStatServ>";
    // Request and answer files share this timestamp prefix.
    const std::string prefixo = carimboDeTempo();
    auto ret = lerResposta<RetConsStatServ>(e, chamar(e, msg, prefixo, "ped-sta", "sta"), lerRetConsStatServ,
                                            prefixo, "sta");
    m_log.info(kFonte, "status do serviço " + m_config.UF + " modelo " + std::to_string(m_config.modelo) +
                           " (" + nomeAmbiente(m_config.tpAmb) + "): " + std::to_string(ret.cStat) + " " +
                           ret.xMotivo);
    return ret;
}

ResultadoAutorizacao ServicosSefaz::Autorizar(const std::vector<std::string>& notasAssinadas,
                                              const std::string& idLote) {
    // Allows at most 50 notes and a lot number of up to 15 digits; these checks throw before
    // anything is parsed or sent.
    if (notasAssinadas.empty()) throw std::invalid_argument("lote sem notas para enviar");
    if (notasAssinadas.size() > 50)
        throw std::invalid_argument("lote com " + std::to_string(notasAssinadas.size()) +
                                    " notas; o máximo é 50");
    if (!somenteDigitos(idLote) || idLote.size() > 15)
        throw std::invalid_argument("número do lote inválido: \"" + idLote + "\"");

    ResultadoAutorizacao r;
    r.sincrono = notasAssinadas.size() == 1; // a single note goes synchronously (452 otherwise)
    std::string msg = "<enviNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"4.00\"><idLote>" +
                      idLote + "</idLote><indSinc>" + (r.sincrono ? "1" : "0") + "</indSinc>";
    int modelo = 0, tpEmis = 0;
    for (const std::string& nota : notasAssinadas) {
        // lerNotaAssinada throws ErroProtocolo, not invalid_argument, for text that is not an
        // NF-e.
        const DadosNotaAssinada d = lerNotaAssinada(nota);
        if (d.digestValue.empty()) throw std::invalid_argument("a nota " + d.chave + " não está assinada");
        // The first note sets the model and emission type, and every later note must match them,
        // because a single endpoint is chosen from them below.
        if (modelo != 0 && (d.modelo != modelo || d.tpEmis != tpEmis))
            throw std::invalid_argument("o lote mistura modelos ou formas de emissão (nota " + d.chave + ")");
        modelo = d.modelo;
        tpEmis = d.tpEmis;
        // r.notas keeps the input order; the protocol loop relies on that order to find each
        // note's text by position.
        r.notas.push_back({d.chave, d.digestValue, std::nullopt, {}, {}});
        msg += semDeclaracaoXml(nota);
    }
    msg += "</enviNFe>";

    // The endpoint comes from the notes' model and tpEmis, not from the configured ones.
    const Endereco e = m_tabela.localizar(servico::Autorizacao, m_config.UF, m_config.tpAmb, modelo, tpEmis);
    r.envio =
        lerResposta<RetEnviNFe>(e, chamar(e, msg, idLote, "env-lot", "rec", false), lerRetEnviNFe, idLote, "rec");
    r.nRec = r.envio.nRec;
    resumir(r, r.envio);
    // A SEFAZ may take even a synchronous lot for later processing: then the receipt decides.
    if (r.envio.cStat == 103 && !r.envio.nRec.empty()) consultarRecibos(r);

    // Protocols come from the receipt answer when one was read, and from the send answer
    // otherwise.
    const std::vector<ProtNFe>& protocolos = r.recibo ? r.recibo->protNFe : r.envio.protNFe;
    for (NotaDoLote& nota : r.notas) {
        const auto p = std::find_if(protocolos.begin(), protocolos.end(),
                                    [&](const ProtNFe& x) { return x.chNFe == nota.chave; });
        // A note missing from the answer keeps no protocol. A note whose status is not stored
        // keeps its protocol but gets no nfeProc.
        if (p == protocolos.end()) continue;
        nota.protocolo = *p;
        if (!statusGuardaProtocolo(p->cStat)) continue;
        try {
            nota.nfeProc =
                montarNfeProc(notasAssinadas[static_cast<std::size_t>(&nota - r.notas.data())], *p);
        } catch (const ErroProtocolo& erro) {
            // A pairing failure is recorded on the note and logged; the remaining notes are still
            // processed.
            nota.erroProtocolo = erro.what();
            m_log.warning(kFonte,
                          "protocolo " + p->nProt + " não anexado à nota " + nota.chave + ": " + erro.what());
        }
    }
    m_log.info(kFonte, "lote " + idLote + " (" + std::to_string(r.notas.size()) + " nota(s), " +
                           (r.sincrono ? "síncrono" : "assíncrono") + "): " + std::to_string(r.cStat) + " " +
                           r.xMotivo + (r.nRec.empty() ? "" : " recibo " + r.nRec));
    return r;
}

void ServicosSefaz::consultarRecibos(ResultadoAutorizacao& r) {
    using std::chrono::milliseconds;
    milliseconds tMed{0};
    try {
        // tMed is in seconds; missing or non-numeric text leaves it at 0.
        tMed = std::chrono::seconds(std::stoi(r.envio.tMed));
    } catch (const std::exception&) {
    }
    // Example: AguardarConsultaRet of 2000 ms and tMed "5" give a first wait of 5000 ms when
    // AjustaAguardaConsultaRet is on, and 2000 ms when it is off.
    milliseconds espera = m_config.AguardarConsultaRet;
    if (m_config.AjustaAguardaConsultaRet && tMed > espera) espera = tMed;
    // With no configured interval, tMed is used with a floor of one second: tMed 0 gives 1000 ms
    // between attempts.
    const milliseconds intervalo = m_config.IntervaloTentativas.count() > 0
                                       ? m_config.IntervaloTentativas
                                       : std::max(tMed, milliseconds(1000));
    // A Tentativas of zero or less still makes one query.
    const int tentativas = std::max(1, m_config.Tentativas);
    if (espera.count() > 0) m_esperar(espera);
    for (int i = 1; i <= tentativas; ++i) {
        try {
            r.recibo = ConsultarRecibo(r.envio.nRec);
            // A successful query clears the error left by an earlier failed attempt.
            r.erroConsultaRecibo.clear();
        } catch (const ErroWebService& e) {
            r.erroConsultaRecibo = e.what();
            // No wait follows the last attempt.
            if (i < tentativas) m_esperar(intervalo);
            continue;
        }
        // Only a 105 answer is asked again; after the last attempt a 105 answer still becomes the
        // result.
        if (r.recibo->cStat != 105) break; // 104 processed; anything else will not change by asking again
        if (i < tentativas) m_esperar(intervalo);
    }
    // The result is the last successful receipt answer, even when a later attempt failed and left
    // its error recorded.
    if (r.recibo) resumir(r, *r.recibo);
    // When every attempt failed, the result keeps the send answer's cStat, and only xMotivo
    // explains the failed query.
    if (!r.erroConsultaRecibo.empty() && !r.recibo) {
        r.xMotivo = "Lote recebido com o recibo " + r.envio.nRec +
                    ", mas a consulta do recibo falhou: " + r.erroConsultaRecibo;
        m_log.warning(kFonte, r.xMotivo);
    }
}

RetConsReciNFe ServicosSefaz::ConsultarRecibo(const std::string& nRec) {
    if (!somenteDigitos(nRec) || nRec.size() > 15)
        throw std::invalid_argument("número de recibo inválido: \"" + nRec + "\"");
    // The endpoint is chosen from the configured model and emission type, not from those of the
    // lot that produced nRec.
    const Endereco e = m_tabela.localizar(servico::RetAutorizacao, m_config.UF, m_config.tpAmb,
                                          m_config.modelo, m_config.tpEmis);
    const std::string msg =
        "<consReciNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"4.00\"><tpAmb>" +
        std::to_string(m_config.tpAmb) + "</tpAmb><nRec>" + nRec + "</nRec></consReciNFe>";
    auto ret = lerResposta<RetConsReciNFe>(e, chamar(e, msg, nRec, "ped-rec", "pro-rec"), lerRetConsReciNFe,
                                           nRec, "pro-rec");
    m_log.info(kFonte, "recibo " + nRec + ": " + std::to_string(ret.cStat) + " " + ret.xMotivo);
    return ret;
}

RetConsSitNFe ServicosSefaz::ConsultarChave(const std::string& chave) {
    if (!ChaveAcesso::valida(chave))
        throw std::invalid_argument("chave de acesso inválida: \"" + chave + "\"");
    // The UF code is the key's first two digits. The state comes from the key, while tpAmb comes
    // from the configuration.
    const auto uf = m_tabela.ufDoCodigo(std::stoi(chave.substr(0, 2)));
    if (!uf) throw std::invalid_argument("chave de acesso com UF desconhecida: \"" + chave + "\"");
    // The model sits at positions 20–21 of the key and the emission type at position 34.
    const int modelo = std::stoi(chave.substr(20, 2));
    const int tpEmis = chave[34] - '0';
    const Endereco e = m_tabela.localizar(servico::ConsultaProtocolo, uf->uf, m_config.tpAmb, modelo, tpEmis);
    const std::string msg =
        "<consSitNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"4.00\"><tpAmb>" +
        std::to_string(m_config.tpAmb) + "</tpAmb><xServ>CONSULTAR</xServ><chNFe>" + chave +
        "</chNFe></consSitNFe>";
    auto ret = lerResposta<RetConsSitNFe>(e, chamar(e, msg, chave, "ped-sit", "sit"), lerRetConsSitNFe, chave,
                                          "sit");
    m_log.info(kFonte, "consulta da chave " + chave + ": " + std::to_string(ret.cStat) + " " + ret.xMotivo);
    return ret;
}

ResultadoEvento ServicosSefaz::EnviarEventos(const std::vector<std::string>& eventosAssinados,
                                             const std::string& idLote) {
    if (eventosAssinados.empty()) throw std::invalid_argument("lote de eventos vazio");
    if (eventosAssinados.size() > 20)
        throw std::invalid_argument("lote com " + std::to_string(eventosAssinados.size()) +
                                    " eventos; o máximo é 20");
    if (!somenteDigitos(idLote) || idLote.size() > 15)
        throw std::invalid_argument("número do lote de eventos inválido: \"" + idLote + "\"");

    ResultadoEvento r;
    std::string eventos;
    std::optional<Endereco> endereco;
    for (const std::string& evento : eventosAssinados) {
        xml::Document doc = xml::Document::parse(evento);
        const xml::Node inf = doc.root().child("infEvento");
        // Each event must have an evento root with infEvento and a Signature child. The first
        // failing event aborts the whole lot before anything is sent.
        if (doc.root().name() != "evento" || !inf) throw std::invalid_argument("o XML não é um evento");
        if (!doc.root().child("Signature")) throw std::invalid_argument("o evento não está assinado");
        EventoDoLote ev{
            inf.childText("chNFe"), inf.childText("tpEvento"), inf.childText("nSeqEvento"), std::nullopt, {}};
        if (!ChaveAcesso::valida(ev.chave))
            throw std::invalid_argument("evento com chave inválida: " + ev.chave);
        // A six-character type starting with "210" goes to the national environment's endpoint
        // with model 55, whatever the key says.
        const bool manifestacao = ev.tpEvento.size() == 6 && ev.tpEvento.compare(0, 3, "210") == 0;
        Endereco destino;
        if (manifestacao) {
            destino = m_tabela.localizarNoAutorizador(servico::RecepcaoEvento, kAmbienteNacional,
                                                      m_config.tpAmb, 55);
        } else {
            const auto uf = m_tabela.ufDoCodigo(std::stoi(ev.chave.substr(0, 2)));
            if (!uf) throw std::invalid_argument("evento com chave de UF desconhecida: " + ev.chave);
            destino = m_tabela.localizar(servico::RecepcaoEvento, uf->uf, m_config.tpAmb,
                                         std::stoi(ev.chave.substr(20, 2)), ev.chave[34] - '0');
        }
        // All events must resolve to the same URL, because one message goes to one endpoint.
        if (endereco && endereco->url != destino.url)
            throw std::invalid_argument("eventos de autorizadores diferentes no mesmo lote");
        endereco = destino;
        r.eventos.push_back(std::move(ev));
        eventos += semDeclaracaoXml(evento);
    }
    const std::string msg = montarEnvEvento(idLote, eventos);

    // Files are named by the lot number; false limits resending as in Autorizar.
    r.retorno = lerResposta<RetEnvEvento>(*endereco, chamar(*endereco, msg, idLote, "ped-eve", "eve", false),
                                          lerRetEnvEvento, idLote, "eve");
    for (std::size_t i = 0; i < r.eventos.size(); ++i) {
        EventoDoLote& ev = r.eventos[i];
        for (const RetEvento& ret : r.retorno.retEvento) {
            // Sequences compare as numbers, with "0" prepended so empty text reads as 0: "01" and
            // "1" match.
            if (ret.chNFe != ev.chave || ret.tpEvento != ev.tpEvento ||
                std::stoi("0" + ret.nSeqEvento) != std::stoi("0" + ev.nSeqEvento))
                continue;
            ev.resultado = ret;
            break;
        }
        // An answer with a single result that does not name the event still belongs to it.
        if (!ev.resultado && r.eventos.size() == 1 && r.retorno.retEvento.size() == 1)
            ev.resultado = r.retorno.retEvento.front();
        if (!ev.resultado) continue;
        const int c = ev.resultado->cStat;
        // Only registered results get a procEventoNFe; a rejected event keeps its result and
        // nothing else.
        if (c != 135 && c != 136 && !(c == 155 && ev.tpEvento == "110111")) continue;
        try {
            ev.procEventoNFe = montarProcEventoNFe(eventosAssinados[i], *ev.resultado);
            // The file is named type + key + sequence, so a second save of the same event
            // overwrites it.
            if (m_config.SalvarProcessados)
                salvar(m_config.PathEvento, ev.tpEvento + ev.chave + ev.nSeqEvento + "-procEventoNFe.xml",
                       ev.procEventoNFe);
        } catch (const std::exception& erro) {
            // A failure to build the wrapper is logged, not thrown; the result is still returned
            // with the event's answer.
            m_log.warning(kFonte, "evento " + ev.tpEvento + " da chave " + ev.chave + " registrado, mas " +
                                      "o procEventoNFe não foi montado: " + erro.what());
        }
    }
    // Only the first result goes into the log line.
    const RetEvento* primeiro = r.retorno.retEvento.empty() ? nullptr : &r.retorno.retEvento.front();
    m_log.info(kFonte, "lote de eventos " + idLote + ": " + std::to_string(r.retorno.cStat) + " " +
                           r.retorno.xMotivo +
                           (primeiro ? " / " + primeiro->tpEvento + " " + primeiro->chNFe + ": " +
                                           std::to_string(primeiro->cStat) + " " + primeiro->xMotivo
                                     : std::string()));
    return r;
}

ResultadoInutilizacao ServicosSefaz::Inutilizar(const std::string& inutAssinado) {
    xml::Document doc = xml::Document::parse(inutAssinado);
    const xml::Node inf = doc.root().child("infInut");
    if (doc.root().name() != "inutNFe" || !inf)
        throw std::invalid_argument("o XML não é um pedido de inutilização");
    if (!doc.root().child("Signature"))
        throw std::invalid_argument("o pedido de inutilização não está assinado");
    const std::string id = inf.attribute("Id");
    // The Id must have at least three characters, all digits after the first two; those digits
    // name the files.
    if (id.size() < 3 || !somenteDigitos(id.substr(2)))
        throw std::invalid_argument("pedido de inutilização com Id inválido: \"" + id + "\"");
    // cUF and mod are read through lerCStat, so missing or non-numeric text reads as 0.
    const auto uf = m_tabela.ufDoCodigo(lerCStat(inf.childText("cUF")));
    if (!uf) throw std::invalid_argument("pedido de inutilização com UF desconhecida");
    const int modelo = lerCStat(inf.childText("mod"));
    // The contingency authorizers do not void numbers: voiding always goes to the state's own authorizer.
    const Endereco e = m_tabela.localizar(servico::Inutilizacao, uf->uf, m_config.tpAmb, modelo, 1);
    const std::string prefixo = id.substr(2);
    ResultadoInutilizacao r;
    // With false, the request is resent only when nothing reached SEFAZ.
    r.retorno = lerResposta<RetInutNFe>(e, chamar(e, inutAssinado, prefixo, "ped-inu", "inu", false), lerRetInutNFe,
                                        prefixo, "inu");
    // A refused voiding is not thrown: it is returned with the answer's cStat and no ProcInutNFe.
    if (r.retorno.cStat == 102) {
        try {
            r.procInutNFe = montarProcInutNFe(inutAssinado, r.retorno);
            if (m_config.SalvarProcessados)
                salvar(m_config.PathInu, prefixo + "-procInutNFe.xml", r.procInutNFe);
        } catch (const ErroProtocolo& erro) {
            m_log.warning(kFonte, "inutilização " + prefixo +
                                      " homologada, mas o ProcInutNFe não foi montado: " + erro.what());
        }
    }
    m_log.info(kFonte,
               "inutilização " + prefixo + ": " + std::to_string(r.retorno.cStat) + " " + r.retorno.xMotivo);
    return r;
}

} // namespace kestrova::nfe::ws
