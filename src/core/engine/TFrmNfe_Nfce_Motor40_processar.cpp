// The authorization flow of the engine: what it keeps between calls (certificate, SEFAZ connection,
// validator), the service-status check, the build and signature of a staged note, the company's
// rejection texts, and the dispatcher that words the typed results for its callers. The send is in
// _processar_envio.cpp, the query by key and the protocol attach in _processar_consulta.cpp.
#include <sstream>

#include "data/TdtmNFE_grd.h"
#include "engine/AutorizacaoInterno.h"
#include "engine/ConfiguracaoSefazMotor.h"
#include "engine/TextoMotor.h"
#include "infra/log/Log.h"
#include "nfe/NotaArmazenada.h"
#include "nfe/ws/Processamento.h"
#include "nfe/ws/TabelaWebServices.h"
#include "platform/Installation.h"
#include "platform/Tempos.h"
#include "util/frmfunczvk.h"

namespace kestrova {

namespace fs = std::filesystem;

namespace {

// Source tag of every log entry written here.
constexpr const char* kFonte = "Motor40";

// Returns empty when no folder is configured, or when the path has no local equivalent on the
// installation's drives.
std::string localOuVazio(const std::string& configurado, const platform::Installation& inst) {
    if (configurado.empty()) return {};
    if (auto p = platform::localPath(configurado, inst.drives)) return p->string();
    return {};
}

} // namespace

namespace motor {

std::string LeArquivo(const fs::path& p) {
    // Reads the whole file as bytes; failing to open it throws runtime_error naming the path.
    std::ifstream in(p, std::ios::binary);
    if (!in) throw std::runtime_error("não foi possível ler " + p.string());
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string XmlDeclarado(const std::string& xml) {
    // rfind from position 0 is a prefix test: text already starting with "<?xml" is returned
    // unchanged, and any other text gets the UTF-8 declaration in front.
    if (xml.rfind("<?xml", 0) == 0) return xml;
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + xml;
}

// True only when the file exists, parses as a stored note and carries a protocol number; any read
// or parse error counts as no protocol.
bool TemProtocoloGravado(const fs::path& arquivo) {
    std::error_code ec;
    if (!fs::exists(arquivo, ec)) return false;
    try {
        return !nfe::carregarNota(LeArquivo(arquivo)).nProt.empty();
    } catch (const std::exception&) {
        return false;
    }
}

// Parent folders are created as needed, with errors ignored, and the file is truncated so each
// send log starts empty.
LogEnvio::LogEnvio(const fs::path& caminho) : m_caminho(caminho) {
    std::error_code ec;
    fs::create_directories(caminho.parent_path(), ec);
    m_out.open(caminho, std::ios::binary | std::ios::trunc);
}

void LogEnvio::linha(const std::string& texto) {
    // Lines end in CRLF, and nothing is written once the stream has failed.
    if (m_out) m_out << texto << "\r\n";
}

// --- Certificate, SEFAZ connection: made again when the company's settings change. -------------------

void CarregaCertificado(TFrmNfe_Nfce_Motor40::EstadoAutorizacao& a, const ConfiguracaoMotor& c,
                        const std::string& cnpj, const platform::Installation& inst) {
    // The key joins the CNPJ, the PFX path, the serial number and a fingerprint of the password,
    // so a change to any of them reloads the certificate without the password appearing in the key
    // text.
    const std::string chave =
        cnpj + "|" + c.ArquivoPFXLocal.string() + "|" + c.NumeroSerie + "|" + crypto::fingerprint(c.Senha);
    // A token taken out (and put back) ends its session: the key is opened again, and so is the
    // connection that used it.
    if (a.certificado && a.chaveCertificado == chave && a.certificado->available()) {
        ConfereCertificado(a.certificado->info(), cnpj); // it may have expired since it was loaded
        return;
    }
    // The old certificate and signer are cleared first, so if the load below throws, no earlier
    // certificate stays in use.
    a.certificado.reset();
    a.assinador.reset();
    a.chaveCertificado.clear();
    crypto::Credential certificado = CertificadoDoMotor(c, inst);
    // The certificate is checked against the CNPJ before it is stored, so one that fails the check
    // is never kept.
    ConfereCertificado(certificado.info(), cnpj);
    a.certificado = std::move(certificado);
    // The signer is built on the stored certificate, after the move.
    a.assinador = std::make_unique<nfe::AssinadorNFe>(*a.certificado);
    a.chaveCertificado = chave;
    // The load count is part of SefazDe's key, so a reload forces a new connection even when the
    // key text is unchanged.
    ++a.cargasCertificado;
}

nfe::ws::ServicosSefaz& SefazDe(TFrmNfe_Nfce_Motor40::EstadoAutorizacao& a, const ConfiguracaoMotor& c,
                                const std::string& cnpj, const std::string& base,
                                const platform::Installation& inst, log::Log& log) {
    CarregaCertificado(a, c, cnpj, inst);
    // The status service has an address per model; the other services take it from the note or the key.
    const int modelo = c.Modelo == ModeloDF::moNFCe ? 65 : 55;
    std::ostringstream k;
    // Every setting the connection depends on goes into the key: any change rebuilds the
    // connection, and identical settings reuse it.
    k << modelo << "|" << a.chaveCertificado << "|" << a.cargasCertificado << "|" << c.UF << "|" << c.tpAmb() << "|" << c.PastaWebServices << "|"
      << c.CadeiaSefaz << "|" << base << "|" << c.TimeOut << "|" << c.Tentativas << "|"
      << c.IntervaloTentativas << "|" << c.AguardarConsultaRet << "|" << c.AjustaAguardaConsultaRet << "|"
      << c.ProxyHost << "|" << c.ProxyPort << "|" << c.ProxyUser << "|" << c.PathSalvar.string() << "|"
      << c.Salvar;
    if (a.sefaz && a.chaveSefaz == k.str()) return *a.sefaz;
    a.sefaz.reset();
    fs::path pastaTabela;
    // A configured path must map to a local drive. It may name the folder or a file inside it; for
    // a file, its parent folder is used.
    if (!c.PastaWebServices.empty()) {
        const std::string local = localOuVazio(c.PastaWebServices, inst);
        if (local.empty())
            throw std::runtime_error("a tabela de web services " + c.PastaWebServices +
                                     " não está num drive mapeado");
        pastaTabela = fs::is_directory(local) ? fs::path(local) : fs::path(local).parent_path();
    } else if (auto p = nfe::ws::TabelaWebServices::localizarPasta(platform::dataFolders(inst.home))) {
        pastaTabela = *p;
    } else {
        throw std::runtime_error("tabela de endereços dos web services não encontrada");
    }
    auto tabela = nfe::ws::TabelaWebServices::carregar(pastaTabela);
    // A non-empty base replaces the base of the table's addresses.
    if (!base.empty()) tabela.substituirBase(base);

    if (c.UF.empty()) throw std::runtime_error("UF dos web services não configurada");
    auto s = ConfiguracaoSefazDoMotor(c, modelo, *a.certificado, inst);
    // Floors are enforced: at least one attempt, and 5000 ms when the timeout is not positive,
    // applied to the transport as well.
    s.tpEmis = 1;
    if (s.Tentativas < 1) s.Tentativas = 1;
    if (s.TimeOut.count() <= 0) s.TimeOut = s.transporte.timeout = std::chrono::milliseconds(5000);
    // Messages are saved only when the flag is on and a folder is set.
    s.SalvarMensagens = c.Salvar && !c.PathSalvar.empty();
    a.sefaz = std::make_unique<nfe::ws::ServicosSefaz>(std::move(tabela), std::move(s), log);
    a.chaveSefaz = k.str();
    return *a.sefaz;
}

nfe::ValidadorNFe& ValidadorDe(TFrmNfe_Nfce_Motor40::EstadoAutorizacao& a, const ConfiguracaoMotor& c) {
    // The validator is rebuilt when either schema folder changes, and reused otherwise.
    if (!a.validador || a.pastaSchemas != c.PathSchemas || a.pastaSchemasReforma != c.PathSchemasReforma) {
        a.validador = std::make_unique<nfe::ValidadorNFe>(c.PathSchemas, c.PathSchemasReforma);
        a.pastaSchemas = c.PathSchemas;
        a.pastaSchemasReforma = c.PathSchemasReforma;
    }
    return *a.validador;
}

} // namespace motor

TFrmNfe_Nfce_Motor40::EstadoAutorizacao& TFrmNfe_Nfce_Motor40::autorizacao() {
    // The state is created on first use and kept across calls.
    if (!m_aut) m_aut = std::make_shared<EstadoAutorizacao>();
    return *m_aut;
}

fs::path TFrmNfe_Nfce_Motor40::ArquivoNaoAutorizado(const std::string& chave) const {
    // An unauthorized note is stored as "<chave>-Nfe.xml" under xml_n_aut in the month folder; an
    // authorized one is stored as "<chave>-procNfe.xml" under xml_proc.
    return motor::FilhoSemCaixa(m_pastaMes, "xml_n_aut") / (chave + "-Nfe.xml");
}

fs::path TFrmNfe_Nfce_Motor40::ArquivoAutorizado(const std::string& chave) const {
    return motor::FilhoSemCaixa(m_pastaMes, "xml_proc") / (chave + "-procNfe.xml");
}

void TFrmNfe_Nfce_Motor40::Eliminar_file(const fs::path& caminho) {
    std::error_code ec;
    // Errors are ignored, so a missing file is not a failure.
    fs::remove(caminho, ec);
}

bool TFrmNfe_Nfce_Motor40::Gravar_arquivo_xml(std::size_t indice, const fs::path& caminho) {
    // Returns false for an index with no signed note.
    if (indice >= m_notasAssinadas.size()) return false;
    // Stored XML is never left half-written: a restart after a kill finds the old file or the new one.
    return GravaArquivoInteiro(caminho, motor::XmlDeclarado(m_notasAssinadas[indice]));
}

// --- Service status ----------------------------------------------------------------------------------

bool TFrmNfe_Nfce_Motor40::StatusdoServico(const std::string& tipo) {
    // The status fields are cleared first, so a failed check leaves nothing from a previous call.
    m_horaRecebimentoStatus.clear();
    m_fusoSefaz.clear();
    m_cStatStatus = 0;
    m_statusSemConexao = false;
    // Any form of emission other than normal returns true without contacting SEFAZ.
    if (m_config.Forma != FormaEmissao::teNormal) return true;
    // "NFCE" selects model 65; any other text selects 55.
    Ajusta_Modelo_NFE_NFCE(tipo == "NFCE" ? 65 : 55);
    try {
        auto& sefaz = motor::SefazDe(autorizacao(), m_config, m_cnpjAtual, BaseWebServices, m_inst, m_log);
        const auto r = sefaz.StatusServico();
        m_respostaXml = r.xml;
        m_respostaSoap = r.soap;
        m_respostaDados = "Status Serviço\ntpAmb: " + r.tpAmb + "\nverAplic: " + r.verAplic +
                        "\ncStat: " + std::to_string(r.cStat) + "\nxMotivo: " + r.xMotivo +
                        "\ncUF: " + r.cUF + "\ndhRecbto: " + r.dhRecbto + "\ntMed: " + r.tMed +
                        "\ndhRetorno: " + r.dhRetorno + "\nxObs: " + r.xObs + "\n";
        m_horaRecebimentoStatus = r.dhRecbto;
        m_mensagemStatus = r.xMotivo;
        m_cStatStatus = r.cStat;
        // dhRecbto is searched for case-insensitively in a lowercase copy, then cut from the
        // original at the same offsets; 10 is the length of "<dhrecbto>".
        const std::string minusculo = Minusculas(r.xml);
        const auto ini = minusculo.find("<dhrecbto>");
        const auto fim = minusculo.find("</dhrecbto>");
        if (ini != std::string::npos && fim != std::string::npos && fim > ini + 10) {
            const std::string dh = r.xml.substr(ini + 10, fim - ini - 10);
            // The time zone is the last six characters when a colon sits third from the end, so
            // "...T10:00:00-03:00" gives "-03:00".
            if (dh.size() >= 6 && dh[dh.size() - 3] == ':') m_fusoSefaz = dh.substr(dh.size() - 6);
        }
        if (r.cStat != 107)
            m_log.warning(kFonte,
                          "status do serviço " + tipo + ": " + std::to_string(r.cStat) + " " + r.xMotivo);
        // Only cStat 107 counts as available; any other code is logged and returns false.
        return r.cStat == 107;
    } catch (const nfe::ws::ErroWebService& e) {
        // A web-service error marks the check as having no connection; other exceptions only set
        // the message.
        m_statusSemConexao = true;
        m_mensagemStatus = e.what();
        m_log.warning(kFonte, "status do serviço " + tipo + " sem resposta: " + m_mensagemStatus);
        return false;
    } catch (const std::exception& e) {
        m_mensagemStatus = e.what();
        m_log.warning(kFonte, "status do serviço " + tipo + " sem resposta: " + m_mensagemStatus);
        return false;
    }
}// --- Dispatcher ----------------------------------------------------------------------------------------

void TFrmNfe_Nfce_Motor40::Processar_NFE(const std::string& comando, const std::string& argumento,
                                         long long numero, int serie, int modelo, std::string& resultado) {
    // Each command reads its own argument layout, and an unknown command leaves resultado
    // untouched.
    if (comando == "GERAR_ASSINAR")
        resultado = TextoResultado(GerarEAssinar(argumento, numero, serie, modelo));
    else if (comando == "ENVIAR")
        resultado = TextoResultado(Enviar(argumento, modelo));
    else if (comando == "CONSULTAR")
        Enviar_Consulta(argumento, resultado);
    else if (comando == "IMPRIMIR")
        Imprimir_Danfe_2(TextoAntes(argumento, '^'), TextoDepois(argumento, '^'), resultado);
    else if (comando == "IMPRIMIR_CARTA")
        Imprimir_CartaCCE(argumento, resultado);
    else if (comando == "ENVIAR_EMAIL") {
        // ENVIAR_EMAIL takes four fields split at '#': keys, recipients, and two more passed on in
        // order.
        const std::string chaves = TextoAntes(argumento, '#');
        const std::string resto = TextoDepois(argumento, '#');
        const std::string destinos = TextoAntes(resto, '#');
        const std::string resto2 = TextoDepois(resto, '#');
        Enviar_email(chaves, destinos, TextoAntes(resto2, '#'), TextoDepois(resto2, '#'), resultado);
    } else if (comando == "CARTA") {
        Enviar_Carta(numero, serie, resultado);
    } else if (comando == "CANCELAR") {
        // CANCELAR splits its argument into three fields at '#'; MANIFESTO does the same with '^'.
        const std::string resto = TextoDepois(argumento, '#');
        Cancelar_Nfe_Evento(TextoAntes(argumento, '#'), TextoAntes(resto, '#'), TextoDepois(resto, '#'),
                            resultado);
    } else if (comando == "MANIFESTO") {
        const std::string resto = TextoDepois(argumento, '^');
        Manifestar_chave_Nfe_Evento(TextoAntes(argumento, '^'), TextoAntes(resto, '^'), TextoDepois(resto, '^'),
                                    resultado);
    } else if (comando == "INUTILIZA") {
        std::vector<std::string> c;
        std::string resto = argumento;
        // The first six '^' fields go to c, and whatever follows the sixth becomes the seventh
        // argument: "a^b^c^d^e^f^g" gives a to f in c and "g" in resto.
        for (int i = 0; i < 6; ++i) {
            c.push_back(TextoAntes(resto, '^'));
            resto = TextoDepois(resto, '^');
        }
        Inutilizar_Nfe(c[0], c[1], c[2], c[3], c[4], c[5], resto, resultado);
    }
}

// --- Build and sign --------------------------------------------------------------------------------------

ResultadoNota TFrmNfe_Nfce_Motor40::GerarEAssinar(const std::string& cnpj, long long numero, int serie,
                                                  int modelo) {
    ResultadoNota r;
    r.etapa = ResultadoNota::Etapa::Geracao;
    // Outdated schemas stop the call before generation, returning the schema message.
    if (!testar_schemas_atualizado()) {
        r.mensagem = m_mensagemSchemas;
        return r;
    }
    std::string gerado;
    if (modelo == 55) GerarNFe_ZVK(cnpj, "55", static_cast<int>(numero), serie, false, gerado);
    if (gerado != "OK") {
        r.mensagem = gerado;
        return r;
    }
    // Earlier signed texts are cleared, so a failed signing leaves none from the previous note.
    m_notasAssinadas.clear();
    return assinar();
}

void TFrmNfe_Nfce_Motor40::Assinar_NFCE_NFE(std::string& resultado) {
    const ResultadoNota r = assinar();
    // Produces "OK^" plus the key on success, and otherwise "NAO_OK^" plus the message passed
    // through CampoResultado.
    resultado = r.autorizada ? "OK^" + r.chave : "NAO_OK^" + CampoResultado(r.mensagem);
}

ResultadoNota TFrmNfe_Nfce_Motor40::assinar() {
    ResultadoNota r;
    r.etapa = ResultadoNota::Etapa::Geracao;
    try {
        if (m_notasFiscais.empty() || m_xmlGerado.empty())
            throw std::runtime_error("nenhuma nota gerada para assinar");
        auto& aut = autorizacao();
        // The certificate is reloaded or rechecked before every signing, so an expired or removed
        // certificate fails here.
        motor::CarregaCertificado(aut, m_config, m_cnpjAtual, m_inst);
        xml::SignedText assinatura = aut.assinador->assinarNFeDocumento(m_xmlGerado);
        std::string assinado = std::move(assinatura.xml);
        // The supplementary group lies outside the signed infNFe: added after the signature.
        const bool comSupl = m_notasFiscais.front().Ide.mod == 65;
        if (comSupl) assinado = comInfNFeSupl(assinado);
        // The key is read from the final signed text, with the NFC-e group already included.
        r.chave = nfe::ws::lerNotaAssinada(assinado).chave;
        m_notasAssinadas = {assinado};
        const fs::path arquivo = ArquivoNaoAutorizado(r.chave);
        // The previous file is removed before the new one is written.
        Eliminar_file(arquivo);
        if (!Gravar_arquivo_xml(0, arquivo))
            throw std::runtime_error("não foi possível gravar " + arquivo.string());
        r.arquivos.push_back(arquivo);
        // With ValidarXml on, the file is read back after a pause and its signature verified. The
        // text read back replaces the one kept, so the validation below works on what was stored.
        if (m_config.ValidarXml) {
            platform::pausa(m_tempos.PausaAntesVerificacao);
            m_notasAssinadas.clear();
            const auto lida = nfe::carregarNotaArquivo(arquivo);
            m_notasAssinadas = {lida.xmlNFe};
            const auto v = nfe::verificarAssinatura(lida.xmlNFe);
            if (!v.valid) {
                m_log.error(kFonte, "assinatura da chave " + r.chave + " não confere: " + v.message);
                r.mensagem = "Rejeicao: Erro na assinatura do arquivo XML";
                return r;
            }
        }
        const std::string& assinada = m_notasAssinadas.front();
        // The tree signed is the text kept unless the text changed since (the NFC-e group) or was read
        // back from the file: then the text is what is validated.
        const nfe::Leiaute leiaute = nfe::LeiauteDaNota(m_config.Leiaute, assinada);
        auto& validador = motor::ValidadorDe(aut, m_config);
        const auto v = (comSupl || m_config.ValidarXml) ? validador.validarNFe(assinada, leiaute)
                                                        : validador.validarNFe(assinatura.document, leiaute);
        if (!v.valido) {
            r.mensagem = "Rejeicao:" + v.mensagem();
            return r;
        }
        r.autorizada = true;
    } catch (const std::exception& e) {
        // Any thrown failure also yields "Rejeicao:" plus its message with autorizada false;
        // autorizada is set only after schema validation passes.
        r.mensagem = std::string("Rejeicao:") + e.what();
    }
    return r;
}

// --- Rejection texts -------------------------------------------------------------------------------------

std::optional<std::string> TFrmNfe_Nfce_Motor40::Coleta_mensagem_de_retorno(const std::string& numeroNota,
                                                                          int status) {
    try {
        // Looks up the description by status code. Returns nullopt when there is no row, the
        // description is empty, or the query fails (which is logged). Note "123" with status 539
        // gives "Não confirmada: 123->539-Rejeicao: " followed by the description.
        auto linhas = seleciona("NOTAS_CODIGO_ERRO", data::Condicao::Igual("COD_ERRO", status));
        if (linhas.Fim()) return std::nullopt;
        const std::string texto = linhas.Texto("DESC_ERRO");
        if (texto.empty()) return std::nullopt;
        return "Não confirmada: " + numeroNota + "->" + std::to_string(status) + "-Rejeicao: " + texto;
    } catch (const std::exception& e) {
        m_log.warning(kFonte, std::string("texto de rejeição não lido: ") + e.what());
        return std::nullopt;
    }
}

std::string TFrmNfe_Nfce_Motor40::Coleta_mensagem_de_retorno_Item(long long numero, int serie, int modelo,
                                                                  const std::string& mensagem) {
    try {
        // Expects an "[nItem:N]" marker; the text after the colon up to ']' is trimmed and parsed.
        // "...[nItem:3]" gives item 3, and the result is " CPROD - XPROD" of that item.
        if (Minusculas(mensagem).find("[nitem") == std::string::npos) return {};
        std::string resto = mensagem.substr(mensagem.find('[') + 1);
        const auto doisPontos = resto.find(':');
        if (doisPontos == std::string::npos) return {};
        resto = resto.substr(doisPontos + 1);
        const std::string numeroItem = motor::Apara(resto.substr(0, resto.find(']')));
        // A non-numeric item number makes stoi throw, which the catch below turns into an empty
        // result.
        const int item = std::stoi(numeroItem);
        // The note is found by number, series and model; a missing note or item gives an empty
        // result.
        auto nota = seleciona("NOTAS", data::Condicao("nNota = ? and nserie = ? and mod = ?",
                                                      {numero, serie, std::to_string(modelo)}));
        if (nota.Fim()) return {};
        auto linha = seleciona("NOTAS_ITEM",
                               data::Condicao("id_nota = ? and n_Item = ?", {nota.Inteiro("id_nota"), item}));
        if (linha.Fim()) return {};
        return " " + linha.Texto("CPROD") + " - " + linha.Texto("XPROD");
    } catch (const std::exception&) {
        return {};
    }
}

} // namespace kestrova
