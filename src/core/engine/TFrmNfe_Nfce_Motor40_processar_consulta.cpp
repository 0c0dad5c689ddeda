// The query of a note by its key and the protocol attach: SEFAZ's situation of the note, the stored file
// brought up to the protocol SEFAZ holds, the cancelled copy.
#include <fstream>

#include "data/TdtmNFE_grd.h"
#include "engine/AutorizacaoInterno.h"
#include "engine/TextoMotor.h"
#include "infra/log/Log.h"
#include "nfe/ChaveAcesso.h"
#include "nfe/NotaArmazenada.h"
#include "nfe/ws/Processamento.h"
#include "util/frmfunczvk.h"

namespace kestrova {

namespace fs = std::filesystem;

namespace {

constexpr const char* kFonte = "Motor40";

// Turns the receipt timestamp SEFAZ returns into a short day/month/year date for the result's memo
// field; any time or offset after the date is dropped.
std::string dataCurta(const std::string& dhRecbto) {
    // "2024-03-05T10:20:30-03:00" -> "05/03/2024"
    if (dhRecbto.size() < 10) return {};
    // Fixed positions of the ISO form: the day is at 8–9, the month at 5–6 and the year at 0–3.
    // The earlier size check keeps every substr inside the string.
    return dhRecbto.substr(8, 2) + "/" + dhRecbto.substr(5, 2) + "/" + dhRecbto.substr(0, 4);
}

} // namespace

// Returns true only when it writes a file. It writes the signed XML kept in the database to the
// not-authorized path, and only when neither the authorized nor the not-authorized file exists
// yet. It returns false when a file is already there, when no row matches, or when the stored text
// is empty.
bool TFrmNfe_Nfce_Motor40::restauraAssinada(const std::string& chave) {
    std::error_code ec;
    const fs::path naoAut = ArquivoNaoAutorizado(chave);
    // With an error_code, exists returns false when the path cannot be checked, so an unreadable
    // path counts as missing.
    if (fs::exists(ArquivoAutorizado(chave), ec) || fs::exists(naoAut, ec)) return false;
    // The database is searched by the key as somenteChave normalizes it, while the file paths use
    // the key exactly as received.
    const auto linhas = m_nfe.Transacao().query("SELECT MEMO_NFE FROM NOTAS WHERE CHAVENFE = ? AND MEMO_NFE IS NOT NULL",
                                                {nfe::ChaveAcesso::somenteChave(chave)});
    if (linhas.empty()) return false;
    const std::string xml = linhas.front().at(0).asText();
    if (xml.empty()) return false;
    // A directory error is ignored here; a write that then fails is caught by the flush check
    // below.
    fs::create_directories(naoAut.parent_path(), ec);
    {
        std::ofstream out(naoAut, std::ios::binary | std::ios::trunc);
        out << xml;
        // The exception reaches the caller's try, so a failed write becomes the result's falha
        // text.
        if (!out.flush()) throw std::runtime_error("não foi possível gravar " + naoAut.string());
    }
    m_log.warning(kFonte, "nota da chave " + chave + " assinada por outra instalação: o XML guardado no banco foi gravado em " +
                              naoAut.string());
    return true;
}

// Asks SEFAZ for the note's situation and fills the result from that answer. It then loads the
// stored file, rebuilding it with SEFAZ's protocol when the stored status differs. Any exception
// before the inner try ends the query with r.falha set, and fields filled up to then are kept.
ResultadoNota TFrmNfe_Nfce_Motor40::Consultar(const std::string& chave) {
    ResultadoNota r;
    r.etapa = ResultadoNota::Etapa::Consulta;
    r.chave = nfe::ChaveAcesso::somenteChave(chave);
    try {
        auto& aut = autorizacao();
        // Both lists stay empty when the query fails before the stored note loads. On success
        // m_notasAssinadas holds just that note, which is why enviar puts its own copy back
        // afterwards.
        m_notasFiscais.clear();
        m_notasAssinadas.clear();
        auto& sefaz = motor::SefazDe(aut, m_config, m_cnpjAtual, BaseWebServices, m_inst, m_log);
        const auto q = sefaz.ConsultarChave(chave);
        m_respostaXml = q.xml;
        m_respostaSoap = q.soap;
        r.cStat = q.cStat;
        // Only 100 counts as authorized, so a cancelled note, status 101, comes back with
        // autorizada false.
        r.autorizada = q.cStat == 100;
        r.mensagem = q.xMotivo;
        r.recibo = aut.ultimoRecibo;
        r.lote = "0";
        r.protocolo = q.protNFe ? q.protNFe->nProt : std::string();
        r.memo = dataCurta(q.dhRecbto);
        r.cUF = q.cUF;
        m_respostaDados = "Envio NFe\ntpAmb: " + q.tpAmb + "\nverAplic: " + q.verAplic +
                          "\ncStat: " + std::to_string(q.cStat) + "\ncUF: " + q.cUF + "\nxMotivo: " + q.xMotivo +
                          "\ncMsg: \nxMsg: \nRecibo: " + aut.ultimoRecibo + "\nProtocolo: " + r.protocolo + "\n";

        // The return value is not needed: the call only makes sure a note signed elsewhere still
        // has a file to load below.
        restauraAssinada(chave);
        const fs::path autorizado = ArquivoAutorizado(chave);
        const fs::path naoAut = ArquivoNaoAutorizado(chave);
        std::error_code ec;
        fs::path origem;
        // The authorized file is preferred, so a note already stored with its protocol is read
        // from there.
        if (fs::exists(autorizado, ec))
            origem = autorizado;
        else if (fs::exists(naoAut, ec))
            origem = naoAut;
        else
            throw std::runtime_error("a nota da chave " + chave + " não tem arquivo gravado em " +
                                     m_pastaMes.string());
        const auto nota = nfe::carregarNotaArquivo(origem);
        m_notasAssinadas = {nota.xmlNFe};
        // A note without a stored protocol goes to xml_proc only with one: a file there means SEFAZ kept it.
        if (nota.cStat != q.cStat && q.protNFe) {
            // A failure to attach is only logged: the query result still counts as a success.
            try {
                const auto prot = nfe::ws::protocoloAtual(q, m_config.AtualizarXMLCancelado);
                if (nfe::ws::statusGuardaProtocolo(prot.cStat)) {
                    const std::string proc = nfe::ws::montarNfeProc(nota.xmlNFe, prot);
                    if (GravaArquivoInteiro(autorizado, motor::XmlDeclarado(proc)))
                        r.arquivos.push_back(autorizado);
                    else
                        m_log.error(kFonte, "não foi possível gravar " + autorizado.string());
                }
            } catch (const std::exception& e) {
                m_log.warning(kFonte, "protocolo da chave " + chave + " não anexado: " + e.what());
            }
        }
    } catch (const std::exception& e) {
        r.falha = e.what();
    }
    return r;
}

// Returns true only on success. On success the text is TextoConsulta alone, without the "OK^"
// prefix that Enviar_Consulta adds.
bool TFrmNfe_Nfce_Motor40::Consultar_chaveNFE(const std::string& chave, std::string& resultado) {
    const ResultadoNota r = Consultar(chave);
    resultado = r.Falhou() ? "NAO_OK^" + CampoResultado(r.falha) : TextoConsulta(r);
    return !r.Falhou();
}

void TFrmNfe_Nfce_Motor40::Enviar_Consulta(const std::string& chave, std::string& resultado) {
    const ResultadoNota r = Consultar(chave);
    resultado = r.Falhou() ? "NAO_OK^" + CampoResultado(r.falha) : "OK^" + TextoConsulta(r);
}

// Writes the authorized file from the stored note. The content starts as the stored file when that
// file already has a protocol. In normal emission, a SEFAZ protocol that statusGuardaProtocolo
// accepts replaces it.
ResultadoNota TFrmNfe_Nfce_Motor40::GravarComProtocolo(const std::string& chave) {
    ResultadoNota r;
    r.etapa = ResultadoNota::Etapa::Consulta;
    r.chave = chave;
    try {
        auto& aut = autorizacao();
        m_notasFiscais.clear();
        m_notasAssinadas.clear();
        restauraAssinada(chave);
        const fs::path autorizado = ArquivoAutorizado(chave);
        std::error_code ec;
        // When the authorized file is missing, the not-authorized path is used without checking
        // that it exists.
        const fs::path origem = fs::exists(autorizado, ec) ? autorizado : ArquivoNaoAutorizado(chave);
        const auto nota = nfe::carregarNotaArquivo(origem);
        // An empty content means there is no protocol to write, and the check after the query then
        // throws.
        std::string conteudo = nota.temProtocolo ? motor::LeArquivo(origem) : std::string();
        int cStat = nota.cStat;
        // In any other emission form SEFAZ is not asked, so only a protocol already stored can be
        // written.
        if (m_config.Forma == FormaEmissao::teNormal) {
            auto& sefaz = motor::SefazDe(aut, m_config, m_cnpjAtual, BaseWebServices, m_inst, m_log);
            const auto q = sefaz.ConsultarChave(chave);
            m_respostaXml = q.xml;
            m_respostaSoap = q.soap;
            if (q.protNFe) {
                const auto prot = nfe::ws::protocoloAtual(q, m_config.AtualizarXMLCancelado);
                if (nfe::ws::statusGuardaProtocolo(prot.cStat)) {
                    conteudo = motor::XmlDeclarado(nfe::ws::montarNfeProc(nota.xmlNFe, prot));
                    cStat = prot.cStat;
                    r.protocolo = prot.nProt;
                }
            }
        }
        if (conteudo.empty())
            throw std::runtime_error("a chave " + chave + " não tem protocolo de autorização para gravar");
        if (!GravaArquivoInteiro(autorizado, conteudo))
            throw std::runtime_error("não foi possível gravar " + autorizado.string());
        r.arquivos.push_back(autorizado);
        // For a cancelled note the same content is also written under xml_proc/Canc. The NfeDfe
        // file moves there and is deleted only after its copy succeeds.
        if (cStat == 101) {
            const fs::path canc = motor::FilhoSemCaixa(motor::FilhoSemCaixa(m_pastaMes, "xml_proc"), "Canc");
            if (GravaArquivoInteiro(canc / (chave + "-CancNfe.xml"), conteudo))
                r.arquivos.push_back(canc / (chave + "-CancNfe.xml"));
            const fs::path dfe = motor::FilhoSemCaixa(m_pastaMes, "xml_proc") / (chave + "-NfeDfe.xml");
            if (fs::exists(dfe, ec) && CopiaArquivo(dfe, canc / (chave + "-NfeDfe.xml"))) Eliminar_file(dfe);
        }
        r.cStat = cStat;
        r.autorizada = cStat == 100;
        m_log.info(kFonte, "Arquivo gravado em: " + autorizado.string());
    } catch (const std::exception& e) {
        r.falha = e.what();
    }
    return r;
}

// The answer is plain "OK" on success, or "NAO_OK^" followed by the falha text passed through
// CampoResultado.
void TFrmNfe_Nfce_Motor40::Criar_Xml_com_protocolo(const std::string& chave, std::string& resultado) {
    const ResultadoNota r = GravarComProtocolo(chave);
    resultado = r.Falhou() ? "NAO_OK^" + CampoResultado(r.falha) : "OK";
}

} // namespace kestrova
