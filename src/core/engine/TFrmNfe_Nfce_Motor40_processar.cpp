// The authorization flow of the engine: the NF-e dispatcher, the service-status check, signing of the
// built note, the send to SEFAZ with its send log, the query by key, the stored files of a note and the
// wording of rejections with the company's own texts.
#include <fstream>
#include <sstream>

#include "data/TdtmNFE_grd.h"
#include "engine/ConfiguracaoSefazMotor.h"
#include "engine/TFrmNfe_Nfce_Motor40.h"
#include "engine/TextoMotor.h"
#include "infra/crypto/Pkcs12Bundle.h"
#include "infra/log/Log.h"
#include "nfe/AssinadorNFe.h"
#include "nfe/NotaArmazenada.h"
#include "nfe/ValidadorNFe.h"
#include "nfe/ws/Processamento.h"
#include "nfe/ws/ServicosSefaz.h"
#include "nfe/ws/TabelaWebServices.h"
#include "platform/Installation.h"
#include "platform/Tempos.h"
#include "util/frmfunczvk.h"

namespace kestrova {

namespace fs = std::filesystem;

struct TFrmNfe_Nfce_Motor40::EstadoAutorizacao {
    std::string chaveCertificado; // what the loaded certificate was made from
    std::optional<crypto::Pkcs12Bundle> certificado;
    std::string pfx; // bytes of the PFX, for the TLS identity
    std::unique_ptr<nfe::AssinadorNFe> assinador;
    std::string chaveSefaz; // what the SEFAZ connection was made from
    std::unique_ptr<nfe::ws::ServicosSefaz> sefaz;
    fs::path pastaSchemas;
    std::unique_ptr<nfe::ValidadorNFe> validador;
    std::string ultimoRecibo; // receipt number of the last lot
};

namespace {

constexpr const char* kFonte = "Motor40";

std::string leArquivo(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) throw std::runtime_error("não foi possível ler " + p.string());
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Stored XML is never left half-written: a restart after a kill finds the old file or the new one.
bool gravaArquivo(const fs::path& p, const std::string& conteudo) {
    return GravaArquivoInteiro(p, conteudo);
}

// The send log of one send: opened empty, one line per write.
class LogEnvio {
public:
    explicit LogEnvio(const fs::path& caminho) {
        std::error_code ec;
        fs::create_directories(caminho.parent_path(), ec);
        m_out.open(caminho, std::ios::binary | std::ios::trunc);
    }
    void linha(const std::string& texto) {
        if (m_out) m_out << texto << "\r\n";
    }

private:
    std::ofstream m_out;
};

std::string localOuVazio(const std::string& configurado, const platform::Installation& inst) {
    if (configurado.empty()) return {};
    if (auto p = platform::localPath(configurado, inst.drives)) return p->string();
    return {};
}

std::string dataCurta(const std::string& dhRecbto) {
    // "2024-03-05T10:20:30-03:00" -> "05/03/2024"
    if (dhRecbto.size() < 10) return {};
    return dhRecbto.substr(8, 2) + "/" + dhRecbto.substr(5, 2) + "/" + dhRecbto.substr(0, 4);
}

// A text that goes into one field of a result: the fields are separated by "^" without escaping, so a
// "^" in a SEFAZ reason, a company text or an item's description would move the key and the protocol
// into other fields of the ERP's answer.
std::string campo(std::string texto) {
    for (char& c : texto)
        if (c == '^') c = ' ';
    return texto;
}

std::string xmlDeclarado(const std::string& xml) {
    if (xml.rfind("<?xml", 0) == 0) return xml;
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + xml;
}

} // namespace

fs::path TFrmNfe_Nfce_Motor40::ArquivoNaoAutorizado(const std::string& chave) const {
    return motor::FilhoSemCaixa(PastaMes, "xml_n_aut") / (chave + "-Nfe.xml");
}

fs::path TFrmNfe_Nfce_Motor40::ArquivoAutorizado(const std::string& chave) const {
    return motor::FilhoSemCaixa(PastaMes, "xml_proc") / (chave + "-procNfe.xml");
}

void TFrmNfe_Nfce_Motor40::Eliminar_file(const fs::path& caminho) {
    std::error_code ec;
    fs::remove(caminho, ec);
}

bool TFrmNfe_Nfce_Motor40::Gravar_arquivo_xml(std::size_t indice, const fs::path& caminho) {
    if (indice >= NotasAssinadas.size()) return false;
    return gravaArquivo(caminho, xmlDeclarado(NotasAssinadas[indice]));
}

// --- Certificate, SEFAZ connection, schemas: made again when the company's settings change. ---------

namespace {

using Estado = TFrmNfe_Nfce_Motor40::EstadoAutorizacao;

void carregaCertificado(Estado& a, const ConfiguracaoMotor& c, const std::string& cnpj,
                        const platform::Installation& inst) {
    const std::string chave =
        cnpj + "|" + c.ArquivoPFXLocal.string() + "|" + c.NumeroSerie + "|" + crypto::fingerprint(c.Senha);
    if (a.certificado && a.chaveCertificado == chave) return;
    a.certificado.reset();
    a.assinador.reset();
    a.chaveCertificado.clear();
    a.certificado = CertificadoDoMotor(c, inst);
    a.pfx = a.certificado->pfx();
    a.assinador = std::make_unique<nfe::AssinadorNFe>(*a.certificado);
    a.chaveCertificado = chave;
}

nfe::ws::ServicosSefaz& sefazDe(Estado& a, const ConfiguracaoMotor& c, const std::string& cnpj,
                                const std::string& base, const platform::Installation& inst, log::Log& log) {
    carregaCertificado(a, c, cnpj, inst);
    std::ostringstream k;
    k << a.chaveCertificado << "|" << c.UF << "|" << c.tpAmb() << "|" << c.PastaWebServices << "|"
      << c.CadeiaSefaz << "|" << base << "|" << c.TimeOut << "|" << c.Tentativas << "|"
      << c.IntervaloTentativas << "|" << c.AguardarConsultaRet << "|" << c.AjustaAguardaConsultaRet << "|"
      << c.ProxyHost << "|" << c.ProxyPort << "|" << c.ProxyUser << "|" << c.PathSalvar.string() << "|"
      << c.Salvar;
    if (a.sefaz && a.chaveSefaz == k.str()) return *a.sefaz;
    a.sefaz.reset();
    fs::path pastaTabela;
    if (!c.PastaWebServices.empty()) {
        const std::string local = localOuVazio(c.PastaWebServices, inst);
        if (local.empty())
            throw std::runtime_error("a tabela de web services " + c.PastaWebServices +
                                     " não está num drive mapeado");
        pastaTabela = fs::is_directory(local) ? fs::path(local) : fs::path(local).parent_path();
    } else if (auto p = nfe::ws::TabelaWebServices::localizarPasta(inst.home)) {
        pastaTabela = *p;
    } else {
        throw std::runtime_error("tabela de endereços dos web services não encontrada");
    }
    auto tabela = nfe::ws::TabelaWebServices::carregar(pastaTabela);
    if (!base.empty()) tabela.substituirBase(base);

    if (c.UF.empty()) throw std::runtime_error("UF dos web services não configurada");
    auto s = ConfiguracaoSefazDoMotor(c, 55, *a.certificado, inst);
    s.tpEmis = 1;
    if (s.Tentativas < 1) s.Tentativas = 1;
    if (s.TimeOut.count() <= 0) s.TimeOut = s.transporte.timeout = std::chrono::milliseconds(5000);
    s.SalvarMensagens = c.Salvar && !c.PathSalvar.empty();
    a.sefaz = std::make_unique<nfe::ws::ServicosSefaz>(std::move(tabela), std::move(s), log);
    a.chaveSefaz = k.str();
    return *a.sefaz;
}

} // namespace

// --- Service status ----------------------------------------------------------------------------------

bool TFrmNfe_Nfce_Motor40::StatusdoServico(const std::string& tipo) {
    HoraRecebimentoStatus.clear();
    FusoSefaz.clear();
    CStatStatus = 0;
    if (m_config.Forma != FormaEmissao::teNormal) return true;
    Ajusta_Modelo_NFE_NFCE(tipo == "NFCE" ? 65 : 55);
    if (!m_aut) m_aut = std::make_shared<EstadoAutorizacao>();
    try {
        auto& sefaz = sefazDe(*m_aut, m_config, CnpjAtual, BaseWebServices, m_inst, m_log);
        const auto r = sefaz.StatusServico();
        RespostaXml = r.xml;
        RespostaSoap = r.soap;
        RespostaDados = "Status Serviço\ntpAmb: " + r.tpAmb + "\nverAplic: " + r.verAplic +
                        "\ncStat: " + std::to_string(r.cStat) + "\nxMotivo: " + r.xMotivo +
                        "\ncUF: " + r.cUF + "\ndhRecbto: " + r.dhRecbto + "\ntMed: " + r.tMed +
                        "\ndhRetorno: " + r.dhRetorno + "\nxObs: " + r.xObs + "\n";
        HoraRecebimentoStatus = r.dhRecbto;
        MensagemStatus = r.xMotivo;
        CStatStatus = r.cStat;
        const std::string minusculo = Minusculas(r.xml);
        const auto ini = minusculo.find("<dhrecbto>");
        const auto fim = minusculo.find("</dhrecbto>");
        if (ini != std::string::npos && fim != std::string::npos && fim > ini + 10) {
            const std::string dh = r.xml.substr(ini + 10, fim - ini - 10);
            if (dh.size() >= 6 && dh[dh.size() - 3] == ':') FusoSefaz = dh.substr(dh.size() - 6);
        }
        if (r.cStat != 107)
            m_log.warning(kFonte,
                          "status do serviço " + tipo + ": " + std::to_string(r.cStat) + " " + r.xMotivo);
        return r.cStat == 107;
    } catch (const std::exception& e) {
        MensagemStatus = e.what();
        m_log.warning(kFonte, "status do serviço " + tipo + " sem resposta: " + MensagemStatus);
        return false;
    }
}

// --- Dispatcher ----------------------------------------------------------------------------------------

void TFrmNfe_Nfce_Motor40::Processar_NFE(const std::string& comando, const std::string& argumento,
                                         long long numero, int serie, int modelo, std::string& resultado) {
    if (comando == "GERAR_ASSINAR") {
        if (!testar_schemas_atualizado()) {
            resultado = "NAO_OK^" + campo(MensagemSchemas) + "^";
            return;
        }
        std::string gerado;
        if (modelo == 55) GerarNFe_ZVK(argumento, "55", static_cast<int>(numero), serie, false, gerado);
        if (gerado != "OK") {
            resultado = "NAO_OK^" + campo(gerado) + "^";
            return;
        }
        NotasAssinadas.clear();
        std::string assinado;
        Assinar_NFCE_NFE(assinado);
        resultado = assinado + "^";
    } else if (comando == "ENVIAR") {
        if (!StatusdoServico("NFE")) {
            // 107 means "in operation": the ERP gets the code SEFAZ gave (108, 109...), or 0 when the
            // status service did not answer, with the reason.
            const std::string mensagem =
                CStatStatus != 0 ? MensagemStatus
                                 : "Nota não enviada: a consulta do status do serviço falhou: " + MensagemStatus;
            resultado = "NAO_OK^" + std::to_string(CStatStatus) + "^" + campo(mensagem) + "^0^" + argumento +
                        "^0^0";
            return;
        }
        Enviar_NFE(argumento, resultado);
    } else if (comando == "CONSULTAR") {
        Enviar_Consulta(argumento, resultado);
    }
}

// --- Sign ------------------------------------------------------------------------------------------------

void TFrmNfe_Nfce_Motor40::Assinar_NFCE_NFE(std::string& resultado) {
    if (!m_aut) m_aut = std::make_shared<EstadoAutorizacao>();
    try {
        if (NotasFiscais.empty() || XmlGerado.empty())
            throw std::runtime_error("nenhuma nota gerada para assinar");
        carregaCertificado(*m_aut, m_config, CnpjAtual, m_inst);
        const std::string assinado = m_aut->assinador->assinarNFe(XmlGerado);
        const auto dados = nfe::ws::lerNotaAssinada(assinado);
        const std::string chave = dados.chave;
        NotasAssinadas = {assinado};
        const fs::path arquivo = ArquivoNaoAutorizado(chave);
        Eliminar_file(arquivo);
        if (!Gravar_arquivo_xml(0, arquivo))
            throw std::runtime_error("não foi possível gravar " + arquivo.string());
        bool assinaturaOk = true;
        if (m_config.ValidarXml) {
            platform::pausa(m_tempos.PausaAntesVerificacao);
            NotasAssinadas.clear();
            const auto lida = nfe::carregarNotaArquivo(arquivo);
            NotasAssinadas = {lida.xmlNFe};
            const auto v = nfe::verificarAssinatura(lida.xmlNFe);
            assinaturaOk = v.valid;
            if (!v.valid) m_log.error(kFonte, "assinatura da chave " + chave + " não confere: " + v.message);
        }
        if (!assinaturaOk) {
            resultado = "NAO_OK^Rejeicao: Erro na assinatura do arquivo XML";
            return;
        }
        resultado = "OK^" + chave;
        if (!m_aut->validador || m_aut->pastaSchemas != m_config.PathSchemas) {
            m_aut->validador = std::make_unique<nfe::ValidadorNFe>(m_config.PathSchemas);
            m_aut->pastaSchemas = m_config.PathSchemas;
        }
        const auto v = m_aut->validador->validarNFe(NotasAssinadas.front());
        if (!v.valido) resultado = "NAO_OK^Rejeicao:" + campo(v.mensagem());
    } catch (const std::exception& e) {
        resultado = "NAO_OK^Rejeicao:" + campo(e.what());
    }
}

// --- Rejection texts -------------------------------------------------------------------------------------

bool TFrmNfe_Nfce_Motor40::Coleta_mensagem_de_retorno(const std::string& numeroNota, int status) {
    MensagemRejeicao.clear();
    try {
        auto linhas = seleciona("NOTAS_CODIGO_ERRO", data::Condicao::Igual("COD_ERRO", status));
        if (linhas.Fim()) return false;
        const std::string texto = linhas.Texto("DESC_ERRO");
        if (texto.empty()) return false;
        MensagemRejeicao =
            "Não confirmada: " + numeroNota + "->" + std::to_string(status) + "-Rejeicao: " + texto;
        return true;
    } catch (const std::exception& e) {
        m_log.warning(kFonte, std::string("texto de rejeição não lido: ") + e.what());
        return false;
    }
}

void TFrmNfe_Nfce_Motor40::Coleta_mensagem_de_retorno_Item(long long numero, int serie, int modelo,
                                                           const std::string& mensagem, std::string& texto) {
    texto.clear();
    try {
        if (Minusculas(mensagem).find("[nitem") == std::string::npos) return;
        std::string resto = mensagem.substr(mensagem.find('[') + 1);
        const auto doisPontos = resto.find(':');
        if (doisPontos == std::string::npos) return;
        resto = resto.substr(doisPontos + 1);
        const std::string numeroItem = motor::Apara(resto.substr(0, resto.find(']')));
        const int item = std::stoi(numeroItem);
        auto nota = seleciona("NOTAS", data::Condicao("nNota = ? and nserie = ? and mod = ?",
                                                      {numero, serie, std::to_string(modelo)}));
        if (nota.Fim()) return;
        auto linha = seleciona("NOTAS_ITEM",
                               data::Condicao("id_nota = ? and n_Item = ?", {nota.Inteiro("id_nota"), item}));
        if (linha.Fim()) return;
        texto = " " + linha.Texto("CPROD") + " - " + linha.Texto("XPROD");
    } catch (const std::exception&) {
        texto.clear();
    }
}

// --- Send ------------------------------------------------------------------------------------------------

namespace {

// The protocol number of a stored or answered note; empty when it has none or cannot be read.
std::string numeroProtocolo(std::string_view xml) {
    try {
        return nfe::carregarNota(xml).nProt;
    } catch (const std::exception&) {
        return {};
    }
}

// The authorized file of the key: the nfeProc SEFAZ's protocol made; when it cannot be written, the
// signed note is copied there so that an authorized note always leaves a file. A stored file whose
// protocol has a number (an authorization or a denial) is not replaced by one without: a note sent
// again and answered "already denied" keeps the denial it has.
void gravaAutorizado(TFrmNfe_Nfce_Motor40& m, const std::string& chave, const nfe::ws::NotaDoLote* nota,
                     LogEnvio& log) {
    const fs::path autorizado = m.ArquivoAutorizado(chave);
    const std::string nfeProc = nota ? nota->nfeProc : std::string();
    const bool comNumero = !nfeProc.empty() && nota->protocolo && !nota->protocolo->nProt.empty();
    std::error_code ec;
    if (!comNumero && fs::exists(autorizado, ec) && !numeroProtocolo(leArquivo(autorizado)).empty()) {
        log.linha("MANTEVE o XML com protocolo " + autorizado.string());
        return;
    }
    if (!nfeProc.empty() && gravaArquivo(autorizado, xmlDeclarado(nfeProc))) {
        log.linha("SALVOU OK");
    } else {
        const fs::path naoAut = m.ArquivoNaoAutorizado(chave);
        m.Gravar_arquivo_xml(0, naoAut);
        fs::create_directories(autorizado.parent_path(), ec);
        CopiaArquivo(naoAut, autorizado);
        log.linha("COPIOU o XML " + naoAut.string());
    }
    log.linha(autorizado.string());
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

std::string TFrmNfe_Nfce_Motor40::respostaDeEnvioFalho(const std::string& chave, int lote,
                                                        const std::string& falhaEnvio, bool nadaEnviado,
                                                        bool erroDoSistema, const std::string& consulta,
                                                        const std::string& falhaConsulta) {
    const std::string fim = "^" + m_aut->ultimoRecibo + "^" + chave + "^" + std::to_string(lote) + "^^";
    const std::string envio = semEndereco(falhaEnvio);
    if (erroDoSistema) return "NAO_OK^999^" + campo("Nota não enviada: " + envio) + fim;
    if (nadaEnviado) return "NAO_OK^0^" + campo("Nota não enviada, a SEFAZ não foi alcançada: " + envio) + fim;
    if (consulta.empty())
        return "NAO_OK^0^" +
               campo("Situação da nota na SEFAZ desconhecida: o envio e a consulta pela chave falharam; "
                     "peça de novo para consultar. Envio: " +
                     envio + " Consulta: " + semEndereco(falhaConsulta)) +
               fim;
    const int cStat = std::atoi(consulta.c_str());
    // SEFAZ holds the note: its answer is the outcome, as for a duplicate send.
    if (nfe::ws::sefazTemANota(cStat)) return std::string(cStat == 100 ? "OK^" : "Nao_OK^") + consulta + "^";
    const std::string xMotivo = TextoAntes(TextoDepois(consulta, '^'), '^');
    return "NAO_OK^" + std::to_string(cStat) + "^" +
           campo("Não autorizada: a SEFAZ não tem a nota (" + std::to_string(cStat) + " " + xMotivo +
                 "). Envio sem resposta: " + envio) +
           fim;
}

void TFrmNfe_Nfce_Motor40::Enviar_NFE(const std::string& chave, std::string& resultado) {
    if (!m_aut) m_aut = std::make_shared<EstadoAutorizacao>();
    if (NotasAssinadas.empty())
        throw std::runtime_error("nenhuma nota gerada e assinada para enviar (chave " + chave + ")");
    const int lote = SegundosDoDia();
    LogEnvio log(motor::FilhoSemCaixa(PastaMes, "Tmp_log") /
                 (chave + "_" + std::to_string(SegundosDoDia()) + ".txt"));
    log.linha("Lote: " + std::to_string(lote));
    const auto dados = nfe::carregarNota(NotasAssinadas.front());

    if (m_config.Forma != FormaEmissao::teNormal) {
        // Off line: nothing goes out; not an authorization, so the status word says so.
        resultado = "NAO_OK^999^Emitida em contigencia Off Line^" + m_aut->ultimoRecibo + "^" + chave + "^" +
                    std::to_string(lote) + "^^";
        log.linha("Mensagem " + resultado);
        NotasFiscais.clear();
        NotasAssinadas.clear();
        return;
    }

    // A send without a usable answer (time-out, HTTP error, broken answer, reset) may still have reached
    // SEFAZ: the note is asked for by its key before the ERP is told anything, and sent once more only
    // when SEFAZ does not have it.
    const std::vector<std::string> assinadas = NotasAssinadas;
    nfe::ws::ResultadoAutorizacao r;
    std::string falhaEnvio, consulta, falhaConsulta;
    bool nadaEnviado = false, erroDoSistema = false;
    for (int envio = 1;; ++envio) {
        falhaEnvio.clear();
        try {
            auto& sefaz = sefazDe(*m_aut, m_config, CnpjAtual, BaseWebServices, m_inst, m_log);
            r = sefaz.Autorizar(assinadas, std::to_string(lote));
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
        try {
            Consultar_chaveNFE(chave, consulta);
            falhaConsulta.clear();
            log.linha("Consulta depois do envio sem resposta: " + consulta);
        } catch (const std::exception& e) {
            consulta.clear();
            falhaConsulta = e.what();
            log.linha("Consulta depois do envio sem resposta falhou: " + falhaConsulta);
        }
        // The query empties the note list and reloads it from the stored file.
        NotasAssinadas = assinadas;
        if (envio == 1 && !consulta.empty() && std::atoi(consulta.c_str()) == nfe::ws::kNaoConstaNaBase) {
            log.linha("A SEFAZ não tem a nota: enviada de novo");
            continue;
        }
        break;
    }
    if (!falhaEnvio.empty()) {
        resultado = respostaDeEnvioFalho(chave, lote, falhaEnvio, nadaEnviado, erroDoSistema, consulta,
                                         falhaConsulta);
        log.linha("Mensagem " + resultado);
        m_log.info(kFonte, "chave " + chave + ": " + resultado);
        return;
    }
    if (!r.nRec.empty()) m_aut->ultimoRecibo = r.nRec;
    RespostaXml = r.xml;
    RespostaSoap = r.soap;
    log.linha("veio do envio");
    log.linha("MemoResp.: " + r.xml);
    log.linha("");
    log.linha("memoRespWS.: " + r.soap);
    log.linha("");
    log.linha("Ret: " + std::to_string(r.cStat));

    if (r.cStat == 204) {
        Consultar_chaveNFE(chave, consulta);
        std::string palavra = "Nao_OK^";
        if (std::atoi(TextoAntes(consulta, '^').c_str()) == 100) {
            palavra = "OK^";
            // The query stored the note with its protocol; a note it could not store still leaves a file.
            const fs::path autorizado = ArquivoAutorizado(chave);
            std::error_code ec;
            if (fs::exists(autorizado, ec) && !numeroProtocolo(leArquivo(autorizado)).empty()) {
                log.linha("SALVOU OK - Depois da consulta");
            } else {
                const fs::path naoAut = ArquivoNaoAutorizado(chave);
                Gravar_arquivo_xml(0, naoAut);
                fs::create_directories(autorizado.parent_path(), ec);
                CopiaArquivo(naoAut, autorizado);
                log.linha("COPIOU o XML depois da consulta " + naoAut.string());
            }
            log.linha(autorizado.string());
        }
        resultado = palavra + consulta + "^";
        log.linha("Mensagem " + resultado);
        return;
    }
    RespostaDados = "Envio NFe\ntpAmb: " + r.tpAmb + "\nverAplic: " + r.verAplic +
                    "\ncStat: " + std::to_string(r.cStat) + "\ncUF: " + r.cUF + "\nxMotivo: " + r.xMotivo +
                    "\ncMsg: " + r.cMsg + "\nxMsg: " + r.xMsg + "\nRecibo: " + r.nRec +
                    "\nProtocolo: " + r.nProt + "\n";
    const std::string palavra = r.cStat == 100 ? "OK^" : "NAO_OK^";
    if (r.cStat == 100 || r.cStat == 110 || r.cStat == 205 || r.cStat == 233 || r.cStat == 301 ||
        r.cStat == 302)
        gravaAutorizado(*this, chave, r.notas.empty() ? nullptr : &r.notas.front(), log);
    std::string mensagem =
        Coleta_mensagem_de_retorno(std::to_string(dados.nNF), r.cStat) ? MensagemRejeicao : r.xMotivo;
    std::string item;
    Coleta_mensagem_de_retorno_Item(dados.nNF, dados.serie, dados.mod, r.xMotivo, item);
    mensagem += item;
    resultado = palavra + std::to_string(r.cStat) + "^" + campo(mensagem) + "^" + r.nRec + "^" + chave + "^" +
                std::to_string(lote) + "^" + r.nProt + "^";
    log.linha("Mensagem " + resultado);
    m_log.info(kFonte, "chave " + chave + ": " + std::to_string(r.cStat) + " " + r.xMotivo);
}

// --- Query by key, protocol attach ---------------------------------------------------------------------

void TFrmNfe_Nfce_Motor40::Consultar_chaveNFE(const std::string& chave, std::string& resultado) {
    if (!m_aut) m_aut = std::make_shared<EstadoAutorizacao>();
    NotasFiscais.clear();
    NotasAssinadas.clear();
    auto& sefaz = sefazDe(*m_aut, m_config, CnpjAtual, BaseWebServices, m_inst, m_log);
    const auto q = sefaz.ConsultarChave(chave);
    RespostaXml = q.xml;
    RespostaSoap = q.soap;
    const std::string nProt = q.protNFe ? q.protNFe->nProt : std::string();
    RespostaDados = "Envio NFe\ntpAmb: " + q.tpAmb + "\nverAplic: " + q.verAplic +
                    "\ncStat: " + std::to_string(q.cStat) + "\ncUF: " + q.cUF + "\nxMotivo: " + q.xMotivo +
                    "\ncMsg: \nxMsg: \nRecibo: " + m_aut->ultimoRecibo + "\nProtocolo: " + nProt + "\n";
    resultado = std::to_string(q.cStat) + "^" + campo(q.xMotivo) + "^" + m_aut->ultimoRecibo + "^" +
                SomenteDigitos(chave) + "^0^" + nProt + "^" + dataCurta(q.dhRecbto) + "^" + q.cUF + "^";

    const fs::path autorizado = ArquivoAutorizado(chave);
    const fs::path naoAut = ArquivoNaoAutorizado(chave);
    std::error_code ec;
    fs::path origem;
    if (fs::exists(autorizado, ec))
        origem = autorizado;
    else if (fs::exists(naoAut, ec))
        origem = naoAut;
    else
        throw std::runtime_error("a nota da chave " + chave + " não tem arquivo gravado em " +
                                 PastaMes.string());
    const auto nota = nfe::carregarNotaArquivo(origem);
    NotasAssinadas = {nota.xmlNFe};
    // A note without a stored protocol goes to xml_proc only with one: a file there means SEFAZ kept it.
    if (nota.cStat != q.cStat && q.protNFe) {
        try {
            const auto prot = nfe::ws::protocoloAtual(q, m_config.AtualizarXMLCancelado);
            if (nfe::ws::statusGuardaProtocolo(prot.cStat)) {
                const std::string proc = nfe::ws::montarNfeProc(nota.xmlNFe, prot);
                if (!gravaArquivo(autorizado, xmlDeclarado(proc)))
                    m_log.error(kFonte, "não foi possível gravar " + autorizado.string());
            }
        } catch (const std::exception& e) {
            m_log.warning(kFonte, "protocolo da chave " + chave + " não anexado: " + e.what());
        }
    }
}

void TFrmNfe_Nfce_Motor40::Enviar_Consulta(const std::string& chave, std::string& resultado) {
    try {
        std::string r;
        Consultar_chaveNFE(chave, r);
        resultado = "OK^" + r;
    } catch (const std::exception& e) {
        resultado = "NAO_OK^" + campo(e.what());
    }
}

void TFrmNfe_Nfce_Motor40::Criar_Xml_com_protocolo(const std::string& chave, std::string& resultado) {
    if (!m_aut) m_aut = std::make_shared<EstadoAutorizacao>();
    NotasFiscais.clear();
    NotasAssinadas.clear();
    const fs::path autorizado = ArquivoAutorizado(chave);
    std::error_code ec;
    const fs::path origem = fs::exists(autorizado, ec) ? autorizado : ArquivoNaoAutorizado(chave);
    const auto nota = nfe::carregarNotaArquivo(origem);
    std::string conteudo = nota.temProtocolo ? leArquivo(origem) : std::string();
    int cStat = nota.cStat;
    if (m_config.Forma == FormaEmissao::teNormal) {
        auto& sefaz = sefazDe(*m_aut, m_config, CnpjAtual, BaseWebServices, m_inst, m_log);
        const auto q = sefaz.ConsultarChave(chave);
        RespostaXml = q.xml;
        RespostaSoap = q.soap;
        if (q.protNFe) {
            const auto prot = nfe::ws::protocoloAtual(q, m_config.AtualizarXMLCancelado);
            if (nfe::ws::statusGuardaProtocolo(prot.cStat)) {
                conteudo = xmlDeclarado(nfe::ws::montarNfeProc(nota.xmlNFe, prot));
                cStat = prot.cStat;
            }
        }
    }
    if (conteudo.empty())
        throw std::runtime_error("a chave " + chave + " não tem protocolo de autorização para gravar");
    if (!gravaArquivo(autorizado, conteudo))
        throw std::runtime_error("não foi possível gravar " + autorizado.string());
    if (cStat == 101) {
        const fs::path canc = motor::FilhoSemCaixa(motor::FilhoSemCaixa(PastaMes, "xml_proc"), "Canc");
        gravaArquivo(canc / (chave + "-CancNfe.xml"), conteudo);
        const fs::path dfe = motor::FilhoSemCaixa(PastaMes, "xml_proc") / (chave + "-NfeDfe.xml");
        if (fs::exists(dfe, ec) && CopiaArquivo(dfe, canc / (chave + "-NfeDfe.xml"))) Eliminar_file(dfe);
    }
    m_log.info(kFonte, "Arquivo gravado em: " + autorizado.string());
    resultado = "OK";
}

} // namespace kestrova
