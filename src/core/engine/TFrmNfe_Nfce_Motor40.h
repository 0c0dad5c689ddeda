#pragma once
// The fiscal document engine: one long-lived object that serves every issuing company in turn. Before
// each unit of work for a company the caller runs LerConfiguracao, which loads that company's settings
// (sectioned reference values of the NF-e database) into the engine. The builders read the staged
// rows of an invoice and fill the note that the authorization flow signs and sends.
// Runs on the caller's thread; not re-entrant.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "data/Condicao.h"
#include "data/Consulta.h"
#include "engine/ConfiguracaoMotor.h"
#include "engine/ResultadoNota.h"
#include "engine/TabelaNcmFim.h"
#include "nfe/DataHora.h"
#include "nfe/Decimal.h"
#include "nfe/Leiaute.h"
#include "nfe/danfe/TNFeDANFeRelatorio.h"
#include "nfe/NotaFiscal.h"

namespace kestrova {

class TdtmNFE_grd;
namespace motor {
struct ContextoNFe;
}
namespace nfe {
struct TEvento;
}
namespace log {
class Log;
}
namespace platform {
struct Installation;
struct Tempos;
} // namespace platform

class TFrmNfe_Nfce_Motor40 {
public:
    static constexpr const char* kOrigem = "Motor40";

    /// FormCreate: role tag from the title, NCM end-date table. The references must outlive the engine.
    TFrmNfe_Nfce_Motor40(log::Log& log, const platform::Installation& inst, TdtmNFE_grd& nfe,
                         const platform::Tempos& tempos, const std::string& tituloAplicacao);

    // --- Settings of the current company (CnpjCorrente); absent or empty values read as the default.
    int Ini_ReadInteger(const std::string& secao, const std::string& chave, int padrao);
    void Ini_ReadString(const std::string& secao, const std::string& chave, std::string& valor,
                        const std::string& padrao);
    void Ini_ReadStringMemo(const std::string& secao, const std::string& chave, std::string& valor,
                            const std::string& padrao);
    bool Ini_ReadBool(const std::string& secao, const std::string& chave, bool padrao);
    void Ini_WriteInteger(const std::string& secao, const std::string& chave, int valor);
    void Ini_WriteString(const std::string& secao, const std::string& chave, const std::string& valor);
    void Ini_WriteStringMemo(const std::string& secao, const std::string& chave, const std::string& valor);
    void Ini_WriteBool(const std::string& secao, const std::string& chave, bool valor);
    /// Secrets (certificate password, CSC, proxy and mail passwords): stored sealed, read sealed or clear.
    crypto::SecretString Ini_ReadSecret(const std::string& secao, const std::string& chave);
    void Ini_WriteSecret(const std::string& secao, const std::string& chave, const std::string& valor);

    // --- Configuration.
    /// Loads the company's configuration. The folders are taken over only when pastaModelo is not
    /// empty. Throws on a database error or a stored integer that is not a number.
    void LerConfiguracao(const std::string& cnpj, const std::string& pastaComunicacao,
                         const std::filesystem::path& pastaModelo, const std::filesystem::path& pastaMes);
    void AtivaEnviocontigenciaMista();
    /// No operating-system setting to write here: computes the protocol mask kept in the configuration.
    void Ajusta_protocolos_windows();
    bool testar_schemas_atualizado();
    void Ajusta_Modelo_NFE_NFCE(int modelo);
    /// Field of an access key: "uf", "ano", "mes", "cnpj", "modelo", "serie", "numero" (any case).
    static std::string load_dados_chave(const std::string& chave, const std::string& campo);
    /// Copy of the configuration into the second (test panel) configuration.
    void ConfigurarComponente();

    const ConfiguracaoMotor& Configuracao() const { return m_config; }
    const ConfiguracaoMotor& ConfiguracaoTeste() const { return m_configTeste; }
    ConfiguracaoMotor& ConfiguracaoEditavel() { return m_config; }

    // What the engine holds for the company it is set for; written by its own operations only.
    const std::string& CnpjAtual() const { return m_cnpjAtual; }
    const std::string& PastaComunicacao() const { return m_pastaComunicacao; }
    const std::filesystem::path& PastaMes() const { return m_pastaMes; }
    const std::string& Papel() const { return m_papel; } // role tag from the application title
    const std::string& RotuloCnpj() const { return m_rotuloCnpj; } // "CNPJ: " + the CNPJ as passed in
    /// The last service status: SEFAZ's reason (or why none came), its code (0 when none came), the
    /// receipt time and SEFAZ's time zone.
    const std::string& MensagemStatus() const { return m_mensagemStatus; }
    int CStatStatus() const { return m_cStatStatus; }
    const std::string& HoraRecebimentoStatus() const { return m_horaRecebimentoStatus; }
    const std::string& FusoSefaz() const { return m_fusoSefaz; }
    const std::string& MensagemSchemas() const { return m_mensagemSchemas; } // left by testar_schemas_atualizado
    /// Views of the last SEFAZ answer: its XML, the raw answer and the labelled values.
    const std::string& RespostaXml() const { return m_respostaXml; }
    const std::string& RespostaSoap() const { return m_respostaSoap; }
    const std::string& RespostaDados() const { return m_respostaDados; }

    // --- Builder helpers.
    /// Decimal text with "." or ","; empty is 0. Throws std::invalid_argument for anything else.
    static nfe::Decimal FltDec(const std::string& texto);
    static double Flt(const std::string& texto);
    static nfe::Data converteData(const std::string& texto);
    static int DigitosParaInteiro(const std::string& texto);
    /// (Re)builds the NCM end-date table from <program folder>/tabelaNcmFim.txt or the built-in list.
    void Create_table_ncm_fim();
    std::string testa_ncm_valido(const std::string& ncm) const;
    const TabelaNcmFim& TabelaNcm() const { return m_ncmFim; }
    /// Lookup by label among the open rows (label compared in lower case, ROTULO as stored).
    static std::string LoadReferencias(const data::Consulta& linhas, const std::string& rotulo);
    static std::string LoadObs(const data::Consulta& linhas, const std::string& rotulo);

    // --- NF-e builder.
    /// Fills the note of the staged invoice and generates its XML. resultado: "OK" or "Erro:" + message.
    /// Never throws.
    void GerarNFe_ZVK(const std::string& cnpj, const std::string& modelo, int numero, int serie,
                      bool contingencia, std::string& resultado);
    // --- NFC-e builder (TFrmNfe_Nfce_Motor40_gerar_nfce.cpp).
    /// The consumer invoice (model 65) of the staged rows: "OK" (also with an empty list when the staged
    /// note is not of model 65), "Erro: Unidade da Federação não configurado para emitir NFC-E" for a
    /// state that does not issue it here, or "Erro:" + message. With `contingencia` the note is issued
    /// off line (tpEmis 9). Never throws.
    void GerarNFCe_ZVK(const std::string& cnpj, const std::string& modelo, int numero, int serie,
                       bool contingencia, std::string& resultado);
    /// The consultation text of the first note of the list (QR text, the state's address, the protocol's
    /// receipt time, contingency), stored with `gravar` in the note's NOTAS row; empty for a note that is
    /// not an NFC-e. Database errors reach the caller.
    void Gerar_o_hash_NFCE(bool gravar, const std::string& chave, std::string& texto);

    /// The note list: empty or exactly the note last built.
    const std::vector<nfe::TNFe>& NotasFiscais() const { return m_notasFiscais; }
    /// XML of the note last built (NFe element, unsigned).
    const std::string& XmlGerado() const { return m_xmlGerado; }
    /// Time source of the builders (dhEmi without a time, the NCM validity); tests may replace it.
    std::chrono::system_clock::time_point (*Agora)() = &std::chrono::system_clock::now;

    // --- Authorization flow (TFrmNfe_Nfce_Motor40_processar*.cpp). The typed operations never throw:
    // what stops them comes back in the result's `falha`.
    /// Builds the staged note of that number and signs it: the key and the signed file, or the reason.
    ResultadoNota GerarEAssinar(const std::string& cnpj, long long numero, int serie, int modelo);
    /// Checks the service status and sends the note signed last; a send without a usable answer is
    /// answered from what the query by key finds.
    ResultadoNota Enviar(const std::string& chave, int modelo);
    /// SEFAZ's situation of a note; the stored file gets the protocol SEFAZ holds.
    ResultadoNota Consultar(const std::string& chave);
    /// Stores the authorized XML of the key with SEFAZ's protocol.
    ResultadoNota GravarComProtocolo(const std::string& chave);

    // NFC-e (TFrmNfe_Nfce_Motor40_processar_nfce.cpp). None of them throws.
    /// Schema check, service status "NFCE", build and signature. Off line (tpEmis 9) when the company is set
    /// so, or, with `podeContingencia`, when SEFAZ cannot be reached (the result says `contingencia`). A
    /// status other than 107 stops it (etapa Status, 107).
    ResultadoNota GerarEAssinarNFCe(const std::string& cnpj, long long numero, int serie, bool podeContingencia,
                                    bool forcaContingencia = false);
    /// The later transmission of a note issued off line (or whose send had no answer): normal emission, the
    /// service status (etapa Status, 107, when SEFAZ is not in operation), then the stored note is sent.
    ResultadoNota TransmitirNFCe(const std::string& chave);
    /// Sends the NFC-e signed last, or with `reprocessar` the one stored under the key. In off-line emission
    /// nothing goes out: the note is stored as its authorized file and answered as issued in contingency.
    /// An authorized note's result carries the consultation text in `memo`.
    ResultadoNota EnviarNFCe(const std::string& chave, bool reprocessar);
    /// Query by key with the consultation text when authorized; fails in off-line emission.
    ResultadoNota ConsultarNFCe(const std::string& chave);
    /// "GERAR_ASSINAR", "ENVIAR", "PROCESSAR_CONTIGENCIA"; an unknown command leaves the result as it was.
    void Processar_NFCE(const std::string& comando, const std::string& argumento, long long numero, int serie,
                        int modelo, std::string& resultado);
    void Enviar_NFCE(const std::string& chave, bool reprocessar, std::string& resultado);
    /// "cStat^xMotivo^recibo^chave^0^nProt", + "^" + the consultation text when authorized; empty in off-line
    /// emission. False when the query failed.
    bool Consultar_chaveNFCE(const std::string& chave, std::string& resultado);

    // The named entry points over them, with the texts their callers read. None of them throws.
    /// The NF-e dispatcher: "GERAR_ASSINAR", "ENVIAR", "CONSULTAR", "IMPRIMIR", "IMPRIMIR_CARTA",
    /// "ENVIAR_EMAIL", "CANCELAR", "CARTA", "MANIFESTO", "INUTILIZA"; an unknown command leaves the
    /// result as it was.
    void Processar_NFE(const std::string& comando, const std::string& argumento, long long numero, int serie,
                       int modelo, std::string& resultado);
    /// True when SEFAZ answers 107 (or in off-line emission, without asking); kind "NFE" or "NFCE".
    bool StatusdoServico(const std::string& tipo);
    void Assinar_NFCE_NFE(std::string& resultado);
    void Enviar_NFE(const std::string& chave, std::string& resultado);
    /// "cStat^xMotivo^recibo^chave^0^nProt^data^cUF^"; refreshes the authorized file. False, with
    /// "NAO_OK^" + the reason, when the query failed.
    bool Consultar_chaveNFE(const std::string& chave, std::string& resultado);
    void Enviar_Consulta(const std::string& chave, std::string& resultado);
    /// "OK", or "NAO_OK^" + the reason.
    void Criar_Xml_com_protocolo(const std::string& chave, std::string& resultado);
    bool Gravar_arquivo_xml(std::size_t indice, const std::filesystem::path& caminho);
    static void Eliminar_file(const std::filesystem::path& caminho);
    /// The company's own text for a SEFAZ status ("Não confirmada: <number>-><status>-Rejeicao: <text>").
    std::optional<std::string> Coleta_mensagem_de_retorno(const std::string& numeroNota, int status);
    /// " <cProd> - <xProd>" of the item a rejection names ("[nItem:n]"); empty otherwise.
    std::string Coleta_mensagem_de_retorno_Item(long long numero, int serie, int modelo, const std::string& mensagem);
    /// Stored files of a key under the month folder.
    std::filesystem::path ArquivoNaoAutorizado(const std::string& chave) const;
    std::filesystem::path ArquivoAutorizado(const std::string& chave) const;
    // --- DANFE, correction letter and mail (TFrmNfe_Nfce_Motor40_danfe.cpp). None of them throws.
    /// Writes the DANFE PDF of the key (authorized file, else the non-authorized one; a note without
    /// authorization is queried first) and prints it on each printer of the "^" list, or, with an empty
    /// list, shows it when the preview is allowed. "OK^", or "NAO_OK^Erro:" + the reason.
    void Imprimir_Danfe_2(const std::string& chave, const std::string& impressoras, std::string& resultado);
    /// Key "^" printer "^" ...: prints the key's correction letter and writes its PDF.
    void Imprimir_CartaCCE(const std::string& argumento, std::string& resultado);
    /// Copies the notes' files into the folders of `destinos` and mails each note to its addresses;
    /// the result is that of the last key ("SEM_RESP^", "SEM_RESP^COPIA_Ok", "OK^Email enviado",
    /// "NAO_OK^" + the reason).
    void Enviar_email(const std::string& chaves, const std::string& destinos, const std::string& opcoes,
                      const std::string& naoUsado, std::string& resultado);
    /// The DANFE report set up with the company's layout (the PDF folder is the month's "pdf").
    nfe::TNFeDANFeRelatorio RelatorioDanfe() const;
    /// What "show the preview" does here; unset (no screen), the PDF is left and the log says where.
    std::function<void(const std::filesystem::path& pdf)> AoVisualizar;

    // --- Events and number voiding (TFrmNfe_Nfce_Motor40_eventos.cpp). None of them throws; what the
    // engine refuses before sending (broken key, another company's key, short justification, a letter
    // the schema refuses, a reversed or too wide range) is answered "NAO_OK^999^" + the reason.
    /// "OK^cStat^xMotivo^chNFe^nProt" when SEFAZ registers it (135, or 155 out of deadline), then the
    /// authorized file shows the cancellation and the cancelled copy is written; else "NAO_OK^" + the
    /// same fields (an already cancelled note gets SEFAZ's situation in the message).
    void Cancelar_Nfe_Evento(const std::string& chave, const std::string& protocolo,
                             const std::string& justificativa, std::string& resultado);
    /// The letter of notas_cce rows (id_nota, n_timer): "OK^cStat^xMotivo" on 135/136, with
    /// xml_outros/Cce/<key>-Cce.xml written; "NAO_OK^cStat^xMotivo" otherwise (573 names the next
    /// sequence).
    void Enviar_Carta(long long idNota, int sequencia, std::string& resultado);
    /// Kind "1" ciência, "2" confirmação, "3" desconhecimento, "4" operação não realizada:
    /// "OK^cStat^xMotivo^chNFe^nProt" on 135, "NAO_OK^" + the same otherwise.
    void Manifestar_chave_Nfe_Evento(const std::string& chave, const std::string& tipo,
                                     const std::string& justificativa, std::string& resultado);
    /// "OK^102^xMotivo^nProt^" when granted (the ProcInutNFe goes to xml_Outros/Inutil);
    /// "NAO_OK^cStat^xMotivo^nProt^" otherwise.
    void Inutilizar_Nfe(const std::string& cnpj, const std::string& modelo, const std::string& serie,
                        const std::string& ano, const std::string& inicio, const std::string& fim,
                        const std::string& justificativa, std::string& resultado);

    /// Every service URL goes to this base ("https://127.0.0.1:8443") when set; tests and integrators.
    std::string BaseWebServices;
    /// Holds the SEFAZ connection and the certificate between calls.
    struct EstadoAutorizacao;

private:
    ResultadoNota assinar();
    /// The signed note of the key written back to this installation's folder from its staging row when
    /// neither file is here (a company taken over from a process that died on another installation).
    /// True when it wrote it.
    bool restauraAssinada(const std::string& chave);
    /// The signed NFC-e with its QR code and consultation address (the configured QR layout).
    std::string comInfNFeSupl(const std::string& assinado);
    ResultadoNota enviar(const std::string& chave);
    ResultadoNota respostaDeEnvioFalho(const std::string& chave, const std::string& lote,
                                       const std::string& falhaEnvio, bool nadaEnviado, bool erroDoSistema,
                                       const ResultadoNota& consulta);
    EstadoAutorizacao& autorizacao();
    struct EventoEnviado;
    /// Signs, checks and sends one event; an event whose earlier send got no answer is looked up at
    /// SEFAZ first and never sent twice. Stores its procEventoNFe. Throws when nothing was answered.
    EventoEnviado enviarEvento(const nfe::TEvento& evento);
    /// Stores SEFAZ's registration of an event under the events folder (nothing when empty).
    void gravaProcEvento(const nfe::TEvento& evento, const std::string& procEventoNFe);
    void lerSecoes();
    void aplicarPastas();
    /// <program folder>/Schemas40 when the installation has it, else the program's own package.
    /// The schema folder of a layout package (the PL_009 one unless asked otherwise).
    std::filesystem::path PastaSchemasEmUso(nfe::Leiaute leiaute = nfe::Leiaute::PL_009) const;
    data::Consulta seleciona(const std::string& tabela, const data::Condicao& condicao,
                             const std::string& ordem = {});
    void gerarNFe(const std::string& cnpj, const std::string& modelo, int numero, int serie);
    void gerarIde(nfe::TNFe& nota, motor::ContextoNFe& ctx);
    void gerarParticipantes(nfe::TNFe& nota, motor::ContextoNFe& ctx);
    void gerarItens(nfe::TNFe& nota, motor::ContextoNFe& ctx);
    void gerarTotais(nfe::TNFe& nota, motor::ContextoNFe& ctx);
    void gerarEmitente(nfe::TNFe& nota, motor::ContextoNFe& ctx);
    /// ICMSTot from the staged totals and ISSQNtot when staged.
    void gerarTotalIcms(nfe::TNFe& nota, motor::ContextoNFe& ctx);
    void gerarInfAdic(nfe::TNFe& nota, motor::ContextoNFe& ctx);
    void gerarNFCe(const std::string& cnpj, const std::string& modelo, int numero, int serie, bool contingencia);
    void gerarIdeNFCe(nfe::TNFe& nota, motor::ContextoNFe& ctx, bool contingencia);
    void gerarDestNFCe(nfe::TNFe& nota, motor::ContextoNFe& ctx);
    void gerarItensNFCe(nfe::TNFe& nota, motor::ContextoNFe& ctx);
    void gerarPagamentosNFCe(nfe::TNFe& nota, motor::ContextoNFe& ctx);

    log::Log& m_log;
    const platform::Installation& m_inst;
    TdtmNFE_grd& m_nfe;
    const platform::Tempos& m_tempos;
    ConfiguracaoMotor m_config;
    ConfiguracaoMotor m_configTeste;
    TabelaNcmFim m_ncmFim;
    std::shared_ptr<EstadoAutorizacao> m_aut; // authorization flow

    std::string m_cnpjAtual, m_pastaComunicacao;
    std::filesystem::path m_pastaModelo; // the temporary folder "XmlTmp" lies under it
    std::filesystem::path m_pastaMes;
    std::string m_papel; // role tag from the application title ("Nfe", "nfce", ...)
    std::string m_rotuloCnpj;
    std::string m_mensagemStatus;
    int m_cStatStatus = 0;
    std::string m_horaRecebimentoStatus, m_fusoSefaz;
    bool m_statusSemConexao = false; // the last status check got no answer from SEFAZ
    std::string m_mensagemSchemas;
    std::vector<nfe::TNFe> m_notasFiscais;
    std::string m_xmlGerado;
    std::vector<std::string> m_notasAssinadas; // signed NFe texts of the note list
    std::string m_respostaXml, m_respostaSoap, m_respostaDados;
};

} // namespace kestrova
