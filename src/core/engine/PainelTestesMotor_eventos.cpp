// The test panel's events, number voiding, certificate facts, hash and transport test.
#include <ctime>

#include "engine/ConfiguracaoSefazMotor.h"
#include "engine/PainelTestesMotorInterno.h"
#include "engine/TextoMotor.h"
#include "infra/crypto/Digest.h"
#include "infra/http/Client.h"
#include "infra/log/Log.h"
#include "infra/xml/Document.h"
#include "nfe/ChaveAcesso.h"
#include "nfe/Evento.h"
#include "nfe/Inutilizacao.h"
#include "nfe/NotaArmazenada.h"
#include "util/Cnpj.h"
#include "util/frmfunczvk.h"

namespace kestrova {

namespace fs = std::filesystem;
using painel::Linha;

namespace {

// Reduces the typed text to a key with somenteChave and checks that result, not the raw text. A
// rejected key throws, and the message quotes the text exactly as the user typed it.
std::string chaveValida(const std::string& texto) {
    const std::string chave = nfe::ChaveAcesso::somenteChave(texto);
    if (!nfe::ChaveAcesso::valida(chave)) throw std::runtime_error("chave de acesso inválida: \"" + texto + "\"");
    return chave;
}

// Accepts the value ChaveCnpj makes of the text only when it is 14 characters long (the length of
// a CNPJ) or 11 (the length of a CPF). Any other length throws, quoting the original text.
std::string autorValido(const std::string& texto) {
    const std::string d = ChaveCnpj(texto);
    if (d.size() != 14 && d.size() != 11) throw std::runtime_error("CNPJ ou CPF do autor inválido: \"" + texto + "\"");
    return d;
}

// Formats the time in the local time zone as dd/mm/yyyy hh:mm:ss, which is 19 characters plus the
// terminator. The 32-byte buffer holds that with room to spare.
std::string dataHora(std::chrono::system_clock::time_point t) {
    const std::time_t tt = std::chrono::system_clock::to_time_t(t);
    std::tm local{};
    ::localtime_r(&tt, &local);
    char b[32];
    std::strftime(b, sizeof b, "%d/%m/%Y %H:%M:%S", &local);
    return b;
}

} // namespace

// Shared path of every panel event: it parses the lot, signs the event, checks it against the
// schema, sends a one-event lot and lays out SEFAZ's first answer. An unusable lot or a schema
// rejection returns a message without contacting SEFAZ.
RespostaPainel PainelTestesMotor::enviarEvento(const std::string& nome, const std::string& loteTexto,
                                               const nfe::TEvento& ev) {
    // The lot takes at most 15 digits. When painel::Numero gives nothing, the answer carries only
    // a message, with no log line and no data.
    const auto lote = painel::Numero(loteTexto, 15);
    if (!lote) {
        RespostaPainel r;
        r.mensagem = "Número do Lote inválido.";
        return r;
    }
    // Characters 20 and 21 of the access key are its model (55 or 65), and they pick the panel
    // configuration. Callers pass either a key checked by chaveValida or a stored note's key.
    const ConfiguracaoMotor c = painel::ConfiguracaoPainel(m_motor.Configuracao(), std::stoi(ev.chNFe.substr(20, 2)));
    auto& a = m_estado->aut;
    auto& sefaz = motor::SefazDe(a, c, m_motor.CnpjAtual(), BaseWebServices, m_inst, m_log);
    // The event is signed first and then validated, so the schema check sees the exact text that
    // would be sent.
    const std::string assinado = a.assinador->assinarEvento(nfe::gerarXmlEvento(ev, c.RetirarAcentos));
    const auto v = motor::ValidadorDe(a, c).validarEvento(assinado);
    RespostaPainel r;
    if (!v.valido) {
        r.mensagem = "Rejeicao:" + v.mensagem();
        r.log.push_back(nome + ": " + r.mensagem);
        return r;
    }
    // Exactly one signed event goes out, with the lot number sent as decimal text.
    const auto res = sefaz.EnviarEventos({assinado}, std::to_string(*lote));
    mostra(r, res.retorno.xml, res.retorno.soap);
    nfe::ws::RetEvento e;
    // Only the first event answer is shown. With none, `e` stays default-constructed, so every
    // labelled line comes out empty.
    if (!res.retorno.retEvento.empty()) e = res.retorno.retEvento.front();
    std::string id;
    // A malformed infEvento only leaves the Id line empty; it does not discard the rest of SEFAZ's
    // answer.
    try {
        if (!e.xmlInfEvento.empty()) id = xml::Document::parse(e.xmlInfEvento).root().attribute("Id");
    } catch (const std::exception&) {
    }
    r.dados = nome + "\n" + Linha("Id: ", id) + Linha("tpAmb: ", e.tpAmb) + Linha("verAplic: ", e.verAplic) +
              Linha("cOrgao: ", e.cOrgao) + Linha("cStat: ", std::to_string(e.cStat)) + Linha("xMotivo: ", e.xMotivo) +
              Linha("chNFe: ", e.chNFe) + Linha("tpEvento: ", e.tpEvento) + Linha("xEvento: ", e.xEvento) +
              Linha("nSeqEvento: ", e.nSeqEvento) + Linha("CNPJDest: ", e.CNPJDest) +
              Linha("emailDest: ", e.emailDest) + Linha("dhRegEvento: ", e.dhRegEvento) + Linha("nProt: ", e.nProt);
    // The log keeps both levels of status: the lot's cStat and reason, and the event's own.
    r.log.push_back(nome + ": lote " + std::to_string(res.retorno.cStat) + " - " + res.retorno.xMotivo + "; evento " +
                    std::to_string(e.cStat) + " - " + e.xMotivo);
    return r;
}

// Cancels the note stored in a file. The nProt inside the file is used when present; otherwise
// SEFAZ is queried by the note's key, using the configuration of the note's model.
RespostaPainel PainelTestesMotor::CancelarComXml(const fs::path& arquivo, const std::string& lote,
                                                 const std::string& justificativa) {
    return protegido("Cancelamento NFe com XML", [&] {
        const nfe::NotaArmazenada nota = nfe::carregarNota(painel::LeArquivoPainel(arquivo));
        std::string nProt = nota.nProt;
        if (nProt.empty()) {
            // A note stored without its protocol: SEFAZ's protocol is the one the cancellation names.
            const ConfiguracaoMotor c = painel::ConfiguracaoPainel(m_motor.Configuracao(), nota.mod);
            auto& sefaz = motor::SefazDe(m_estado->aut, c, m_motor.CnpjAtual(), BaseWebServices, m_inst, m_log);
            const auto q = sefaz.ConsultarChave(nota.chave);
            // A missing protocol in the query answer stops the cancellation. The error names
            // SEFAZ's cStat and reason so the user sees the note's situation.
            if (!q.protNFe || q.protNFe->nProt.empty())
                throw std::runtime_error("a nota " + nota.chave + " não tem protocolo de autorização (" +
                                         std::to_string(q.cStat) + " - " + q.xMotivo + ")");
            nProt = q.protNFe->nProt;
        }
        return enviarEvento("Cancelamento", lote,
                            nfe::eventoCancelamento(nota.chave, nota.CNPJEmit, nProt, motor::Apara(justificativa),
                                                    painel::Agora(), m_motor.Configuracao().tpAmb()));
    });
}

// The key, author, protocol and justification all come from the user. Argument evaluation order in
// C++ is unspecified, so when both key and author are bad, which error appears is not fixed.
RespostaPainel PainelTestesMotor::CancelarPelaChave(const std::string& chave, const std::string& lote,
                                                    const std::string& autor, const std::string& protocolo,
                                                    const std::string& justificativa) {
    return protegido("Cancelamento NFe pela Chave", [&] {
        return enviarEvento("Cancelamento", lote,
                            nfe::eventoCancelamento(chaveValida(chave), autorValido(autor), motor::Apara(protocolo),
                                                    motor::Apara(justificativa), painel::Agora(),
                                                    m_motor.Configuracao().tpAmb()));
    });
}

RespostaPainel PainelTestesMotor::CartaCorrecao(const std::string& chave, const std::string& lote,
                                                const std::string& autor, const std::string& sequencia,
                                                const std::string& correcao) {
    return protegido("Carta de Correção", [&] {
        const auto seq = painel::Numero(sequencia, 2);
        // The sequence takes up to two digits and must lie in 1..20. For example "0", "21" and
        // "abc" are all refused before anything is signed.
        if (!seq || *seq < 1 || *seq > 20) throw std::runtime_error("sequência do evento inválida (1 a 20): \"" + sequencia + "\"");
        return enviarEvento("Carta de Correção", lote,
                            nfe::eventoCartaCorrecao(chaveValida(chave), autorValido(autor), motor::Apara(correcao),
                                                     static_cast<int>(*seq), painel::Agora(),
                                                     m_motor.Configuracao().tpAmb()));
    });
}

RespostaPainel PainelTestesMotor::ManifConfOperacao(const std::string& chave, const std::string& lote,
                                                    const std::string& autor) {
    return protegido("Manif. Dest. - Conf. Operação", [&] {
        // A manifestation with a fixed event type and an empty justification argument; only the
        // key, author and lot vary.
        return enviarEvento("Manifestação", lote,
                            nfe::eventoManifestacao(chaveValida(chave), autorValido(autor), "210200", {},
                                                    painel::Agora(), m_motor.Configuracao().tpAmb()));
    });
}

// Voids a range of note numbers: it parses and checks every field, fills TInutNFe, signs,
// validates, sends and lists SEFAZ's answer. The numero helper turns any unparsable field into an
// error that names the field.
RespostaPainel PainelTestesMotor::Inutilizar(const std::string& ano, const std::string& modelo,
                                             const std::string& serie, const std::string& inicio,
                                             const std::string& fim, const std::string& justificativa) {
    return protegido("Inutilizar Numeração", [&] {
        auto numero = [](const std::string& t, std::size_t digitos, const char* campo) {
            const auto n = painel::Numero(t, digitos);
            if (!n) throw std::runtime_error(std::string(campo) + " inválido: \"" + t + "\"");
            return static_cast<int>(*n);
        };
        nfe::TInutNFe inut;
        // The year is read with four digits and only its last two are kept, for example 1234
        // becomes 34.
        inut.ano = numero(ano, 4, "Ano") % 100;
        inut.mod = numero(modelo, 2, "Modelo");
        // Only models 55 and 65 pass, even though two digits would parse other values.
        if (inut.mod != 55 && inut.mod != 65) throw std::runtime_error("Modelo inválido: \"" + modelo + "\"");
        inut.serie = numero(serie, 3, "Serie");
        inut.nNFIni = numero(inicio, 9, "Número Inicial");
        inut.nNFFin = numero(fim, 9, "Número Final");
        // The start must be at least 1 and the end at least the start. A single number (start
        // equal to end) is allowed.
        if (inut.nNFIni < 1 || inut.nNFFin < inut.nNFIni) throw std::runtime_error("faixa de números inválida");
        inut.xJust = motor::Apara(justificativa);
        const ConfiguracaoMotor c = painel::ConfiguracaoPainel(m_motor.Configuracao(), inut.mod);
        // The configured emitter's CNPJ wins; when it is empty, the engine's current CNPJ is used.
        inut.CNPJ = ChaveCnpj(c.Emitente.CNPJ.empty() ? m_motor.CnpjAtual() : c.Emitente.CNPJ);
        inut.tpAmb = c.tpAmb();
        auto& a = m_estado->aut;
        auto& sefaz = motor::SefazDe(a, c, m_motor.CnpjAtual(), BaseWebServices, m_inst, m_log);
        const auto uf = sefaz.tabela().uf(c.UF);
        // An unknown UF stops the request before signing, since cUF is part of what gets signed.
        if (!uf) throw std::runtime_error("UF dos web services desconhecida: \"" + c.UF + "\"");
        inut.cUF = uf->cUF;
        const std::string assinado = a.assinador->assinarInutilizacao(nfe::gerarXmlInutilizacao(inut, c.RetirarAcentos));
        // The layout handed to the validator comes from the configuration's Leiaute setting.
        const auto v = motor::ValidadorDe(a, c).validarInutilizacao(assinado, nfe::LeiauteDoDocumento(c.Leiaute, {}));
        RespostaPainel r;
        if (!v.valido) {
            r.mensagem = "Rejeicao:" + v.mensagem();
            r.log.push_back("Inutilização: " + r.mensagem);
            return r;
        }
        // The panel data lists SEFAZ's returned values, not the request's, so a mismatch with what
        // was asked shows up here.
        const auto res = sefaz.Inutilizar(assinado);
        const auto& i = res.retorno;
        mostra(r, i.xml, i.soap);
        r.dados = "Inutilização\n" + Linha("tpAmb: ", i.tpAmb) + Linha("verAplic: ", i.verAplic) +
                  Linha("cStat: ", std::to_string(i.cStat)) + Linha("xMotivo: ", i.xMotivo) + Linha("cUF: ", i.cUF) +
                  Linha("Ano: ", i.ano) + Linha("CNPJ: ", i.CNPJ) + Linha("Modelo: ", i.mod) + Linha("Serie: ", i.serie) +
                  Linha("NumeroInicial: ", i.nNFIni) + Linha("NumeroFinal: ", i.nNFFin) +
                  Linha("dhRecbto: ", i.dhRecbto) + Linha("Protocolo: ", i.nProt);
        r.log.push_back("Inutilização " + inut.Id() + ": " + std::to_string(i.cStat) + " - " + i.xMotivo);
        return r;
    });
}

// --- Certificate ---------------------------------------------------------------------------------------

RespostaPainel PainelTestesMotor::certificado(const char* rotulo) {
    // The label chooses what to show by exact string comparison. Any label not listed, including
    // "Leitura de X509", falls to the full listing, which also puts the certificate in PEM into
    // the XML view.
    return protegido(rotulo, [&] {
        const auto cert = CertificadoDoMotor(m_motor.Configuracao(), m_inst);
        const crypto::CertificateInfo& i = cert.info();
        const std::string qual = rotulo;
        RespostaPainel r;
        if (qual == "Data de Validade")
            r.mensagem = dataHora(i.notAfter);
        else if (qual == "Num.Série")
            r.mensagem = i.serialNumber;
        else if (qual == "Subject Name")
            r.mensagem = i.subject + "\nRazão Social: " + i.holderName;
        else if (qual == "CNPJ")
            r.mensagem = i.cnpj;
        else if (qual == "Issuer Name")
            r.mensagem = "Certificadora: " + i.issuer;
        else {
            r.dados = Linha("Razão Social: ", i.holderName) + Linha("CNPJ: ", i.cnpj) +
                      Linha("Num.Série: ", i.serialNumber) + Linha("Subject Name: ", i.subject) +
                      Linha("Certificadora: ", i.issuer) + Linha("Válido de: ", dataHora(i.notBefore)) +
                      Linha("Válido até: ", dataHora(i.notAfter));
            r.xml = cert.certificatePem();
            r.mensagem = r.dados;
        }
        // For a single field the log repeats the message; for the full listing it records only the
        // subject.
        r.log.push_back(qual + ": " + (r.dados.empty() ? r.mensagem : i.subject));
        return r;
    });
}

// Each wrapper passes the literal label that certificado compares. Altering a label here without
// altering the comparison silently turns it into the full listing.
RespostaPainel PainelTestesMotor::DataValidade() { return certificado("Data de Validade"); }
RespostaPainel PainelTestesMotor::NumSerie() { return certificado("Num.Série"); }
RespostaPainel PainelTestesMotor::SubjectName() { return certificado("Subject Name"); }
RespostaPainel PainelTestesMotor::Cnpj() { return certificado("CNPJ"); }
RespostaPainel PainelTestesMotor::IssuerName() { return certificado("Issuer Name"); }
RespostaPainel PainelTestesMotor::LeituraX509() { return certificado("Leitura de X509"); }

// Always shows the SHA-256 of the text in hex. With `assinar` it also signs the text with the
// configured certificate and shows the signature in base64. The log records only the text's size,
// never the text itself.
RespostaPainel PainelTestesMotor::Sha256Rsa(const std::string& texto, bool assinar) {
    return protegido("SHA256+RSA", [&] {
        RespostaPainel r;
        r.dados = Linha("SHA256: ", crypto::hex(crypto::sha256(texto)));
        if (assinar) {
            const auto cert = CertificadoDoMotor(m_motor.Configuracao(), m_inst);
            r.dados += Linha("Assinatura: ", crypto::base64(cert.signSha256(texto)));
        }
        r.mensagem = r.dados;
        r.log.push_back("SHA256+RSA de " + std::to_string(texto.size()) + " bytes" + (assinar ? ", assinado" : ""));
        return r;
    });
}

RespostaPainel PainelTestesMotor::HttpsSemCertificado() {
    return protegido("HTTPS sem Certificado", [&] {
        // Always uses the model 55 configuration and that model's status-service address for the
        // configured UF and environment.
        const ConfiguracaoMotor c = painel::ConfiguracaoPainel(m_motor.Configuracao(), 55);
        auto& sefaz = motor::SefazDe(m_estado->aut, c, m_motor.CnpjAtual(), BaseWebServices, m_inst, m_log);
        const auto e = sefaz.tabela().localizar(nfe::ws::servico::StatusServico, c.UF, c.tpAmb(), 55, 1);
        // The SEFAZ connection's trust and proxy, without the client identity: the test shows what the
        // server says to a caller that presents no certificate.
        http::ClientOptions o = sefaz.configuracao().transporte;
        o.identity = {};
        http::Client cliente(o);
        RespostaPainel r;
        try {
            // A plain GET for the service's WSDL, with no headers and no body.
            const auto resp = cliente.request("GET", e.url + "?wsdl", {}, {});
            r.mensagem = "HTTP " + std::to_string(resp.status) + " de " + e.url;
            r.soap = resp.body;
        } catch (const std::exception& erro) {
            // A transport failure becomes the panel message instead of an exception, so the test
            // reports "no answer" as a result.
            r.mensagem = "Sem resposta de " + e.url + ": " + erro.what();
        }
        r.log.push_back("HTTPS sem Certificado: " + r.mensagem);
        return r;
    });
}

} // namespace kestrova
