// The test panel's service status, sample notes, sends and queries.
#include "engine/PainelTestesMotor.h"

#include <ctime>
#include <sstream>

#include "engine/NotaAmostraPainel.h"
#include "engine/PainelTestesMotorInterno.h"
#include "engine/TextoMotor.h"
#include "infra/crypto/Digest.h"
#include "infra/log/Log.h"
#include "infra/xml/Document.h"
#include "nfe/ChaveAcesso.h"
#include "nfe/GeradorXml.h"
#include "nfe/NotaArmazenada.h"
#include "nfe/QrCodeNFCe.h"
#include "platform/Installation.h"
#include "util/frmfunczvk.h"

namespace kestrova {

namespace fs = std::filesystem;

namespace painel {

// Trims the text, then rejects it when it is empty, longer than `digitos` or holds any non-digit,
// so stoll receives only plain digits. " 0123 " gives 123, "12a" and "" give nullopt, and "0"
// gives 0, which callers may still refuse.
std::optional<long long> Numero(const std::string& texto, std::size_t digitos) {
    const std::string t = motor::Apara(texto);
    if (t.empty() || t.size() > digitos || SomenteDigitos(t) != t) return std::nullopt;
    return std::stoll(t);
}

std::string Linha(const char* rotulo, const std::string& valor) { return std::string(rotulo) + valor + "\n"; }

// The error_code overload keeps a missing or unreadable path from throwing a filesystem error, so
// the caller gets this message with the path in it.
std::string LeArquivoPainel(const fs::path& arquivo) {
    std::error_code ec;
    if (!fs::is_regular_file(arquivo, ec)) throw std::runtime_error("arquivo não encontrado: " + arquivo.string());
    return motor::LeArquivo(arquivo);
}

// Works on a copy, so the engine's own settings are untouched. Any model other than 65 becomes
// NF-e, the version is forced to 4.00, and event saving is turned off for panel calls.
ConfiguracaoMotor ConfiguracaoPainel(const ConfiguracaoMotor& base, int modelo) {
    ConfiguracaoMotor c = base;
    c.Modelo = modelo == 65 ? ModeloDF::moNFCe : ModeloDF::moNFe;
    c.Versao = VersaoDF::ve400;
    c.SalvarEvento = false;
    return c;
}

// tm_gmtoff is the local offset in seconds east of UTC, so -10800 becomes -180 minutes. That
// offset goes into the DataHora with the current instant.
nfe::DataHora Agora() {
    const auto agora = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(agora);
    std::tm local{};
    ::localtime_r(&t, &local);
    return nfe::DataHora::deInstante(agora, static_cast<int>(local.tm_gmtoff / 60));
}

} // namespace painel

using painel::Linha;

// Segundos defaults to the seconds of the day and later serves as the lot number in
// CarregarXmlEnviar. m_estado holds the main (aut) and second-component (aut2) state that the
// SEFAZ clients and the signer are kept in.
PainelTestesMotor::PainelTestesMotor(TFrmNfe_Nfce_Motor40& motor, const platform::Installation& inst, log::Log& log)
    : BaseWebServices(motor.BaseWebServices), Segundos([] { return SegundosDoDia(); }), m_motor(motor), m_inst(inst),
      m_log(log), m_estado(std::make_unique<Estado>()) {}

PainelTestesMotor::~PainelTestesMotor() = default;

fs::path PainelTestesMotor::PastaInicial() const { return m_motor.Configuracao().PathSalvar; }

// The XML tree is built with the configured UF of the main settings, whatever model or component
// the call used.
void PainelTestesMotor::mostra(RespostaPainel& r, const std::string& xml, const std::string& soap) {
    r.xml = xml;
    r.soap = soap;
    r.arvore = ArvoreXml(xml, m_motor.Configuracao().UF);
}

// --- Service status ----------------------------------------------------------------------------------

RespostaPainel PainelTestesMotor::status(int modelo, bool segundoComponente) {
    // The body runs inside protegido under this title, as every SEFAZ-facing operation here does.
    return protegido("Status de Serviço", [&] {
        // The second component is configured before its test settings are read, and it uses its
        // own state aut2, so the main component's client is not reused with other settings.
        if (segundoComponente) m_motor.ConfigurarComponente();
        const ConfiguracaoMotor c = painel::ConfiguracaoPainel(
            segundoComponente ? m_motor.ConfiguracaoTeste() : m_motor.Configuracao(), modelo);
        auto& sefaz = motor::SefazDe(segundoComponente ? m_estado->aut2 : m_estado->aut, c, m_motor.CnpjAtual(),
                                     BaseWebServices, m_inst, m_log);
        const auto s = sefaz.StatusServico();
        RespostaPainel r;
        mostra(r, s.xml, s.soap);
        r.dados = "Status Serviço\n" + Linha("tpAmb: ", s.tpAmb) + Linha("verAplic: ", s.verAplic) +
                  Linha("cStat: ", std::to_string(s.cStat)) + Linha("xMotivo: ", s.xMotivo) + Linha("cUF: ", s.cUF) +
                  Linha("dhRecbto: ", s.dhRecbto) + Linha("tMed: ", s.tMed) + Linha("dhRetorno: ", s.dhRetorno) +
                  Linha("xObs: ", s.xObs);
        r.log.push_back(std::string("Status de Serviço ") + (modelo == 65 ? "NFC-e" : "NF-e") + ": " +
                        std::to_string(s.cStat) + " - " + s.xMotivo);
        return r;
    });
}

// The NF-e and NFC-e checks use the main component; the second component is always checked as
// model 65.
RespostaPainel PainelTestesMotor::StatusServicoNFe() { return status(55, false); }
RespostaPainel PainelTestesMotor::StatusServicoNFCe() { return status(65, false); }
RespostaPainel PainelTestesMotor::StatusSegundoComponente() { return status(65, true); }

// --- Sample notes ------------------------------------------------------------------------------------

namespace {

/// The refusal of a note or lot number the window was given, before anything is built.
std::optional<RespostaPainel> numerosInvalidos(const std::string& numero, const std::string* lote) {
    // The note number must have 1 to 9 digits and be at least 1. The lot number may have up to 15
    // digits and may be 0. A null lote skips the lot check, and a refusal carries only a message.
    RespostaPainel r;
    const auto n = painel::Numero(numero, 9);
    if (!n || *n < 1)
        r.mensagem = "Número da Nota inválido.";
    else if (lote && !painel::Numero(*lote, 15))
        r.mensagem = "Número do Lote inválido.";
    else
        return std::nullopt;
    return r;
}

} // namespace

// Resolves the emitter UF to its cUF through the SEFAZ client's table; the client is obtained
// first so its state is ready before the note is built. The note goes out through `nota` so
// callers can read its key, and the returned XML is unsigned.
std::string PainelTestesMotor::amostra(const ConfiguracaoMotor& c, int modelo, const std::string& numero,
                                       nfe::TNFe& nota) {
    auto& sefaz = motor::SefazDe(m_estado->aut, c, m_motor.CnpjAtual(), BaseWebServices, m_inst, m_log);
    const auto uf = sefaz.tabela().uf(c.Emitente.UF);
    if (!uf)
        throw std::runtime_error(c.Emitente.UF.empty()
                                     ? "configuração do emitente sem UF (aba Emitente): a nota de teste não "
                                       "pode ser montada"
                                     : "UF do emitente desconhecida: \"" + c.Emitente.UF + "\"");
    // The dereference relies on the caller having already passed the number through
    // numerosInvalidos.
    nota = NotaAmostraPainel(c, modelo, static_cast<int>(*painel::Numero(numero, 9)), uf->cUF, painel::Agora());
    nfe::OpcoesXml op;
    op.retirarAcentos = c.RetirarAcentos;
    return nfe::GeradorXml(op).gerar(nota);
}

// An error from create_directories is ignored; only a failed write throws. The XML shown can
// differ from what is written, for example the text file while the tree shows the XML.
RespostaPainel PainelTestesMotor::gravaAmostra(const ConfiguracaoMotor& c, const std::string& nome,
                                               const std::string& conteudo, const std::string& xml) {
    if (c.PathSalvar.empty()) throw std::runtime_error("pasta do componente (PathSalvar) não configurada");
    const fs::path arquivo = c.PathSalvar / nome;
    std::error_code ec;
    fs::create_directories(c.PathSalvar, ec);
    if (!GravaArquivoInteiro(arquivo, conteudo)) throw std::runtime_error("não foi possível gravar " + arquivo.string());
    RespostaPainel r;
    mostra(r, xml, {});
    r.mensagem = "Arquivo gerado em: " + arquivo.string();
    r.log.push_back(r.mensagem);
    r.arquivos.push_back(arquivo);
    return r;
}

RespostaPainel PainelTestesMotor::criarEnviar(int modelo, const std::string& numero, const std::string& lote,
                                              bool sincrono) {
    // Bad numbers are refused with a plain message before protegido, so nothing is built or sent.
    if (auto recusa = numerosInvalidos(numero, &lote)) return *recusa;
    return protegido("Criar e Enviar", [&] {
        const ConfiguracaoMotor c = painel::ConfiguracaoPainel(m_motor.Configuracao(), modelo);
        auto& a = m_estado->aut;
        nfe::TNFe nota;
        const std::string xml = amostra(c, modelo, numero, nota); // loads the certificate
        std::string assinada = a.assinador->assinarNFe(xml);
        // For an NFC-e, the QR code is added after signing. Any VersaoQRCodeNFCe other than 2 uses
        // V3, which leaves idCsc and csc empty. The RSA-SHA1 signer always uses the certificate of
        // the main state.
        if (modelo == 65) {
            nfe::ParametrosQrCode p;
            p.versao = c.VersaoQRCodeNFCe == 2 ? nfe::VersaoQrCode::V2 : nfe::VersaoQrCode::V3;
            if (p.versao == nfe::VersaoQrCode::V2) {
                p.idCsc = c.IdCSC;
                p.csc = std::string(c.CSC.view());
            }
            p.assinaRsaSha1 = [&a](std::string_view texto) { return crypto::base64(a.certificado->signSha1(texto)); };
            assinada = nfe::InsereInfNFeSupl(assinada, nfe::MontaInfNFeSupl(assinada, p));
            // The CSC copy is cleared once infNFeSupl is inserted, so it does not stay in memory.
            crypto::wipe(p.csc);
        }
        // Validation runs on the final signed text, QR code included, and a rejection returns
        // before SEFAZ is contacted.
        const auto v = motor::ValidadorDe(a, c).validarNFe(assinada, nfe::LeiauteDaNota(c.Leiaute, assinada));
        RespostaPainel r;
        r.log.push_back("Chave: " + nota.chave);
        if (!v.valido) {
            r.mensagem = "Rejeicao:" + v.mensagem();
            r.log.push_back(r.mensagem);
            return r;
        }
        if (modelo == 65 && !sincrono)
            r.log.push_back("Lote de uma só NFC-e: enviado de forma síncrona (a SEFAZ recusa o envio assíncrono "
                            "de um lote com uma nota)");
        auto& sefaz = motor::SefazDe(a, c, m_motor.CnpjAtual(), BaseWebServices, m_inst, m_log);
        // The lot number was checked earlier, so the dereference holds. to_string drops leading
        // zeros: "0007" is sent as "7".
        const auto e = sefaz.Autorizar({assinada}, std::to_string(*painel::Numero(lote, 15)));
        mostra(r, e.xml, e.soap);
        r.dados = std::string(modelo == 65 ? "Envio NFCe\n" : "Envio NFe\n") + Linha("tpAmb: ", e.tpAmb) +
                  Linha("verAplic: ", e.verAplic) + Linha("cStat: ", std::to_string(e.cStat)) + Linha("cUF: ", e.cUF) +
                  Linha("xMotivo: ", e.xMotivo) + Linha("cMsg: ", e.cMsg) + Linha("xMsg: ", e.xMsg) +
                  Linha("Recibo: ", e.nRec) + Linha("Protocolo: ", e.nProt);
        r.log.push_back("Envio: " + std::to_string(e.cStat) + " - " + e.xMotivo);
        // A DANFE is made only for model 55 and only when the first returned note carries an
        // nfeProc, which is the case for an authorized note.
        if (modelo == 55 && !e.notas.empty() && !e.notas.front().nfeProc.empty()) {
            // The DANFE of the authorized sample goes to the component's folder, never to the month's PDFs.
            nfe::TNFeDANFeRelatorio danfe = m_motor.RelatorioDanfe();
            danfe.PathPDF = c.PathSalvar;
            const fs::path pdf = danfe.GerarPDF(e.notas.front().nfeProc);
            r.arquivos.push_back(pdf);
            r.log.push_back("DANFE gerado em: " + pdf.string());
        }
        return r;
    });
}

RespostaPainel PainelTestesMotor::CriarEnviarNFe(const std::string& numero, const std::string& lote) {
    return criarEnviar(55, numero, lote, false);
}

RespostaPainel PainelTestesMotor::CriarEnviarNFCe(const std::string& numero, const std::string& lote,
                                                  const std::string& sincrono) {
    // The synchronous flag must be exactly "0" or "1" after trimming; this is checked before the
    // note and lot numbers.
    const std::string s = motor::Apara(sincrono);
    if (s != "0" && s != "1") {
        RespostaPainel r;
        r.mensagem = "Valor Inválido.";
        return r;
    }
    return criarEnviar(65, numero, lote, s == "1");
}

RespostaPainel PainelTestesMotor::GerarNFe(const std::string& numero) {
    // Only the note number is checked here because no lot is sent.
    if (auto recusa = numerosInvalidos(numero, nullptr)) return *recusa;
    return protegido("Gerar NFe", [&] {
        const ConfiguracaoMotor c = painel::ConfiguracaoPainel(m_motor.Configuracao(), 55);
        nfe::TNFe nota;
        const std::string xml = amostra(c, 55, numero, nota); // loads the certificate
        const std::string assinada = m_estado->aut.assinador->assinarNFe(xml);
        // The file gets the signed XML with a declaration added, while the panel shows the signed
        // XML as it is.
        return gravaAmostra(c, nota.chave + "-nfe.xml", motor::XmlDeclarado(assinada), assinada);
    });
}

RespostaPainel PainelTestesMotor::GerarTXT(const std::string& numero, const std::string& lote) {
    // The same number checks as a send apply, and the note is converted to text unsigned.
    if (auto recusa = numerosInvalidos(numero, &lote)) return *recusa;
    return protegido("Gerar TXT", [&] {
        const ConfiguracaoMotor c = painel::ConfiguracaoPainel(m_motor.Configuracao(), 55);
        nfe::TNFe nota;
        const std::string xml = amostra(c, 55, numero, nota);
        return gravaAmostra(c, nota.chave + "-nfe.txt", painel::TextoDaNota(xml), xml);
    });
}

// --- A note file sent or queried ----------------------------------------------------------------------

RespostaPainel PainelTestesMotor::CarregarXmlEnviar(const fs::path& arquivo) {
    return protegido("Carregar XML e Enviar", [&] {
        // The model comes from the stored note, so one file decides whether the NF-e or the NFC-e
        // settings are used. Its XML is sent as read, without being signed or validated again.
        const nfe::NotaArmazenada nota = nfe::carregarNota(painel::LeArquivoPainel(arquivo));
        const ConfiguracaoMotor c = painel::ConfiguracaoPainel(m_motor.Configuracao(), nota.mod);
        auto& sefaz = motor::SefazDe(m_estado->aut, c, m_motor.CnpjAtual(), BaseWebServices, m_inst, m_log);
        // The lot number is the value of Segundos at the time of the send.
        const auto e = sefaz.Autorizar({nota.xmlNFe}, std::to_string(Segundos()));
        RespostaPainel r;
        mostra(r, e.xml, e.soap);
        r.xml = "Empresa: " + nota.xNomeEmit + "\n" + r.xml;
        r.dados = "Envio NFe\n" + Linha("tpAmb: ", e.tpAmb) + Linha("verAplic: ", e.verAplic) +
                  Linha("cStat: ", std::to_string(e.cStat)) + Linha("cUF: ", e.cUF) + Linha("xMotivo: ", e.xMotivo) +
                  Linha("cMsg: ", e.cMsg) + Linha("xMsg: ", e.xMsg) + Linha("Recibo: ", e.nRec) +
                  Linha("Protocolo: ", e.nProt);
        r.log.push_back("Envio da chave " + nota.chave + ": " + std::to_string(e.cStat) + " - " + e.xMotivo);
        return r;
    });
}

namespace {

RespostaPainel respostaConsulta(const nfe::ws::RetConsSitNFe& q) {
    RespostaPainel r;
    // When SEFAZ returns no protocol, the Protocolo line is empty.
    const std::string nProt = q.protNFe ? q.protNFe->nProt : std::string();
    r.dados = "Consulta NFe\n" + Linha("tpAmb: ", q.tpAmb) + Linha("verAplic: ", q.verAplic) +
              Linha("cStat: ", std::to_string(q.cStat)) + Linha("cUF: ", q.cUF) + Linha("xMotivo: ", q.xMotivo) +
              Linha("chNFe: ", q.chNFe) + Linha("dhRecbto: ", q.dhRecbto) + Linha("Protocolo: ", nProt);
    r.log.push_back("Consulta da chave " + q.chNFe + ": " + std::to_string(q.cStat) + " - " + q.xMotivo);
    return r;
}

} // namespace

// Fills `nota` and `r` and also returns the raw result, so AdicionarNfeProc can reach protNFe.
// respostaConsulta replaces `r` first, then mostra adds the XML, and the company name goes in
// front last.
nfe::ws::RetConsSitNFe PainelTestesMotor::consultaArquivo(const fs::path& arquivo, nfe::NotaArmazenada& nota,
                                                          RespostaPainel& r) {
    nota = nfe::carregarNota(painel::LeArquivoPainel(arquivo));
    const ConfiguracaoMotor c = painel::ConfiguracaoPainel(m_motor.Configuracao(), nota.mod);
    auto& sefaz = motor::SefazDe(m_estado->aut, c, m_motor.CnpjAtual(), BaseWebServices, m_inst, m_log);
    auto q = sefaz.ConsultarChave(nota.chave);
    r = respostaConsulta(q);
    mostra(r, q.xml, q.soap);
    r.xml = "Empresa: " + nota.xNomeEmit + "\n" + r.xml;
    return q;
}

RespostaPainel PainelTestesMotor::ConsultarCarregandoXml(const fs::path& arquivo) {
    return protegido("Consultar carregando XML", [&] {
        nfe::NotaArmazenada nota;
        RespostaPainel r;
        consultaArquivo(arquivo, nota, r);
        return r;
    });
}

RespostaPainel PainelTestesMotor::ConsultarChave(const std::string& chaveTexto) {
    return protegido("Consultar pela Chave", [&] {
        // After the key is checked, the model is read from the two digits at offset 20 of the key
        // (for example "55" or "65"), so the query goes to that model's service.
        const std::string chave = nfe::ChaveAcesso::somenteChave(chaveTexto);
        if (!nfe::ChaveAcesso::valida(chave))
            throw std::runtime_error("chave de acesso inválida: \"" + chaveTexto + "\"");
        const ConfiguracaoMotor c =
            painel::ConfiguracaoPainel(m_motor.Configuracao(), std::stoi(chave.substr(20, 2)));
        auto& sefaz = motor::SefazDe(m_estado->aut, c, m_motor.CnpjAtual(), BaseWebServices, m_inst, m_log);
        const auto q = sefaz.ConsultarChave(chave);
        RespostaPainel r = respostaConsulta(q);
        mostra(r, q.xml, q.soap);
        return r;
    });
}

RespostaPainel PainelTestesMotor::ConsultarRecibo(const std::string& reciboTexto) {
    return protegido("Consultar Recibo Lote", [&] {
        const std::string recibo = motor::Apara(reciboTexto);
        // A receipt number may have up to 15 digits, and the query always uses the NF-e (55)
        // settings.
        if (recibo.empty() || SomenteDigitos(recibo) != recibo || recibo.size() > 15)
            throw std::runtime_error("número do recibo inválido: \"" + reciboTexto + "\"");
        const ConfiguracaoMotor c = painel::ConfiguracaoPainel(m_motor.Configuracao(), 55);
        auto& sefaz = motor::SefazDe(m_estado->aut, c, m_motor.CnpjAtual(), BaseWebServices, m_inst, m_log);
        const auto q = sefaz.ConsultarRecibo(recibo);
        std::string versao;
        // The version is read from the root's versao attribute. Parse errors are swallowed and
        // leave it empty, so the other fields still show.
        try {
            versao = xml::Document::parse(q.xml).root().attribute("versao");
        } catch (const std::exception&) {
        }
        RespostaPainel r;
        mostra(r, q.xml, q.soap);
        r.dados = Linha("tpAmb: ", q.tpAmb) + Linha("versao: ", versao) + Linha("verAplic: ", q.verAplic) +
                  Linha("cStat: ", std::to_string(q.cStat)) + Linha("xMotivo: ", q.xMotivo) + Linha("cUF: ", q.cUF) +
                  Linha("xMsg: ", q.xMsg) + Linha("cMsg: ", q.cMsg) + Linha("Recibo: ", q.nRec);
        r.log.push_back("Recibo " + recibo + ": " + std::to_string(q.cStat) + " - " + q.xMotivo);
        return r;
    });
}

RespostaPainel PainelTestesMotor::AdicionarNfeProc(const fs::path& arquivo) {
    return protegido("Adicionar nfeProc ao XML", [&] {
        nfe::NotaArmazenada nota;
        RespostaPainel r;
        const auto q = consultaArquivo(arquivo, nota, r);
        // Only PathSalvar is taken from these main settings; the query itself used the panel copy.
        const ConfiguracaoMotor& c = m_motor.Configuracao();
        // A missing protocol throws with the status SEFAZ returned, before any file is written.
        if (!q.protNFe) throw std::runtime_error("a SEFAZ não devolveu protocolo para a chave " + nota.chave + " (" +
                                                 std::to_string(q.cStat) + " - " + q.xMotivo + ")");
        const std::string proc = nfe::montarNfeProc(nota.xmlNFe, q.protNFe->xml);
        // Same name with "-procNfe.xml", written in the component's folder: a note picked from the stored
        // documents is never rewritten behind the issuing flow's back.
        std::string nome = arquivo.filename().string();
        const std::string sufixo = "-nfe.xml";
        // The suffix match ignores case: "ABC-NFe.xml" becomes "ABC-procNfe.xml". Any other name
        // is replaced by the key.
        if (nome.size() >= sufixo.size() && Minusculas(nome.substr(nome.size() - sufixo.size())) == sufixo)
            nome = nome.substr(0, nome.size() - sufixo.size()) + "-procNfe.xml";
        else
            nome = nota.chave + "-procNfe.xml";
        if (c.PathSalvar.empty()) throw std::runtime_error("pasta do componente (PathSalvar) não configurada");
        std::error_code ec;
        fs::create_directories(c.PathSalvar, ec);
        const fs::path destino = c.PathSalvar / nome;
        if (!GravaArquivoInteiro(destino, proc)) throw std::runtime_error("não foi possível gravar " + destino.string());
        r.mensagem = "Arquivo gravado em: " + destino.string();
        r.log.push_back(r.mensagem);
        r.arquivos.push_back(destino);
        return r;
    });
}

// --- The settings as loaded ---------------------------------------------------------------------------

std::vector<GrupoResumo> ResumoConfiguracao(const ConfiguracaoMotor& c) {
    // Secrets are shown only as "(definida)" or "(vazia)", never as their value. Forma is used as
    // an index into the nine names in formas.
    auto simNao = [](bool b) { return std::string(b ? "Sim" : "Não"); };
    auto definida = [](const crypto::SecretString& x) { return std::string(x.empty() ? "(vazia)" : "(definida)"); };
    static const char* const formas[] = {"teNormal", "teContingencia", "teSCAN",  "teDPEC", "teFSDA",
                                         "teSVCAN",  "teSVCRS",        "teSVCSP", "teOffLine"};
    const auto& e = c.Emitente;
    return {
        {"Certificado",
         {{"Arquivo PFX", c.ArquivoPFX}, {"Número de série", c.NumeroSerie}, {"Senha", definida(c.Senha)}}},
        {"Geral",
         {{"Forma de emissão", formas[static_cast<int>(c.Forma)]},
          {"Contingência", simNao(c.Contingencia)},
          {"Modelo", c.Modelo == ModeloDF::moNFCe ? "moNFCe" : "moNFe"},
          {"Versão do QR Code", std::to_string(c.VersaoQRCodeNFCe)},
          {"IdCSC", c.IdCSC},
          {"CSC", definida(c.CSC)},
          {"Salvar", simNao(c.Salvar)},
          {"Retirar acentos", simNao(c.RetirarAcentos)},
          {"Formato do alerta", c.FormatoAlerta},
          {"PathSalvar", c.PathSalvar.string()},
          {"PathSchemas", c.PathSchemas.string()}}},
        {"WebService",
         {{"UF", c.UF},
          {"Ambiente", c.tpAmb() == 1 ? "Produção" : "Homologação"},
          {"TimeOut", std::to_string(c.TimeOut)},
          {"Tentativas", std::to_string(c.Tentativas)},
          {"Intervalo", std::to_string(c.IntervaloTentativas)},
          {"Aguardar consulta", std::to_string(c.AguardarConsultaRet)},
          {"Proxy", c.ProxyHost.empty() ? std::string() : c.ProxyHost + ":" + c.ProxyPort},
          {"Usuário do proxy", c.ProxyUser},
          {"Senha do proxy", definida(c.ProxyPass)}}},
        {"Emitente",
         {{"CNPJ", e.CNPJ},
          {"IE", e.IE},
          {"Razão social", e.RazaoSocial},
          {"Fantasia", e.Fantasia},
          {"Endereço", e.Logradouro + ", " + e.Numero + " " + e.Complemento},
          {"Bairro", e.Bairro},
          {"Cidade", e.Cidade + " (" + e.CodCidade + ") - " + e.UF},
          {"CEP", e.CEP},
          {"Fone", e.Fone}}},
        {"Email",
         {{"Servidor", c.EmailHost.empty() ? std::string() : c.EmailHost + ":" + c.EmailPort},
          {"Usuário", c.EmailUser},
          {"Senha", definida(c.EmailPass)},
          {"Remetente", c.EmailFrom.empty() ? c.EmailFromName : c.EmailFromName + " <" + c.EmailFrom + ">"},
          {"SSL", simNao(c.EmailSSL)}}},
        {"Arquivos",
         {{"PathNFe", c.PathNFe.string()},
          {"PathInu", c.PathInu.string()},
          {"PathEvento", c.PathEvento.string()},
          {"PathPDF", c.PathPDF.string()}}},
    };
}

// --- Services this component does not carry ----------------------------------------------------------

RespostaPainel PainelTestesMotor::ConsultaCadastro(const std::string& uf, const std::string& documento) {
    // No request is made; the response only repeats the trimmed UF and the digits of the document.
    RespostaPainel r;
    r.mensagem = "Consulta Cadastro: serviço não disponível neste componente (UF " + motor::Apara(uf) +
                 ", documento " + SomenteDigitos(documento) + " não consultado).";
    r.log.push_back(r.mensagem);
    return r;
}

RespostaPainel PainelTestesMotor::DistribuicaoDFe(const std::string&, const std::string& documento,
                                                  const std::string&, const std::string&) {
    // The other arguments are ignored, and only the digits of the document appear in the message.
    RespostaPainel r;
    r.mensagem = "Distribuição Documentos Fiscais: serviço não disponível neste componente (documento " +
                 SomenteDigitos(documento) + " não consultado).";
    r.log.push_back(r.mensagem);
    return r;
}

} // namespace kestrova
