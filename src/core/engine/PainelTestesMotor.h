#pragma once
// The manual test panel's operations: single fiscal-component operations run by hand on the company the
// engine was configured for (LerConfiguracao), one function per button, each taking what the window
// asked for and returning what to show. They work on the component level (the nfe/ builders, the SEFAZ
// services, the DANFE report, the mailer) with a certificate and a SEFAZ connection of their own, so the
// engine's note list is never touched; none of them writes the staging tables, the response records or
// the authorized files of the issuing flow. Files go only to the component's message folder (PathSalvar).
// Runs on the caller's thread; one operation at a time. None of them throws.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/TFrmNfe_Nfce_Motor40.h"
#include "infra/mail/Smtp.h"

namespace kestrova {

namespace log {
class Log;
}
namespace nfe {
struct NotaArmazenada;
}
namespace nfe::ws {
struct RetConsSitNFe;
}
namespace platform {
struct Installation;
}

/// One element of the answer tree: its depth (0 for the root), its name and, for a leaf, its text.
struct NoArvore {
    int nivel = 0;
    std::string nome;
    std::string valor;
};

/// What an operation gives the window: a message for a box (empty: none), lines for the "Log" view, the
/// answer XML, the raw SOAP answer, the element tree and the data-view lines.
struct RespostaPainel {
    std::string mensagem;
    std::vector<std::string> log;
    std::string xml, soap;
    std::vector<NoArvore> arvore;
    std::string dados;
    /// Files the operation wrote (PDFs, XML), for the window to offer.
    std::vector<std::filesystem::path> arquivos;
};

/// The element tree of an XML text: `Signature` elements are left out unless `uf` (any case) is "mg".
/// An unreadable text gives one node saying so.
std::vector<NoArvore> ArvoreXml(const std::string& xml, const std::string& uf);

struct GrupoResumo {
    std::string nome;
    std::vector<std::pair<std::string, std::string>> campos;
};

/// The loaded settings for display, by section. Secrets (certificate password, CSC, proxy and mail
/// passwords) are never in it: only whether each is set.
std::vector<GrupoResumo> ResumoConfiguracao(const ConfiguracaoMotor& c);

class PainelTestesMotor {
public:
    /// The engine must have been configured (LerConfiguracao) and outlive this object.
    PainelTestesMotor(TFrmNfe_Nfce_Motor40& motor, const platform::Installation& inst, log::Log& log);
    ~PainelTestesMotor();
    PainelTestesMotor(const PainelTestesMotor&) = delete;
    PainelTestesMotor& operator=(const PainelTestesMotor&) = delete;

    /// Every service URL goes to this base when set (tests, integrators); defaults to the engine's.
    std::string BaseWebServices;
    /// Seconds since midnight for the lot identifiers; tests may replace it.
    std::function<int()> Segundos;

    // --- Service status.
    RespostaPainel StatusServicoNFe();
    RespostaPainel StatusServicoNFCe();
    /// "Button6": the configuration copied into the second component (ConfigurarComponente) for NFC-e.
    RespostaPainel StatusSegundoComponente();

    // --- Sample notes.
    /// Builds, signs and sends the sample NF-e; the DANFE PDF after authorization.
    RespostaPainel CriarEnviarNFe(const std::string& numero, const std::string& lote);
    /// The sample NFC-e; `sincrono` must be "0" or "1".
    RespostaPainel CriarEnviarNFCe(const std::string& numero, const std::string& lote, const std::string& sincrono);
    /// Builds and signs the sample NF-e and writes its XML under PathSalvar.
    RespostaPainel GerarNFe(const std::string& numero);
    /// Builds the sample NF-e and writes it as text (one "path|value" line per field) under PathSalvar.
    RespostaPainel GerarTXT(const std::string& numero, const std::string& lote);

    // --- A note file.
    RespostaPainel CarregarXmlEnviar(const std::filesystem::path& arquivo);
    RespostaPainel ConsultarCarregandoXml(const std::filesystem::path& arquivo);
    RespostaPainel AdicionarNfeProc(const std::filesystem::path& arquivo);
    RespostaPainel ValidarXml(const std::filesystem::path& arquivo);
    RespostaPainel ValidarAssinatura(const std::filesystem::path& arquivo);
    RespostaPainel ValidarRegrasNegocio(const std::filesystem::path& arquivo);
    RespostaPainel ImprimirDanfe(const std::filesystem::path& arquivo);
    RespostaPainel GerarPdf(const std::vector<std::filesystem::path>& arquivos);
    RespostaPainel EnviarNFeEmail(const std::string& destino, const std::filesystem::path& arquivo);
    /// Loads a note (XML, or the text GerarTXT writes) and shows it as a tree; nothing is stored.
    RespostaPainel ImportarTxtXml(const std::filesystem::path& arquivo);

    // --- Queries.
    RespostaPainel ConsultarChave(const std::string& chave);
    RespostaPainel ConsultarRecibo(const std::string& recibo);
    RespostaPainel ConsultaCadastro(const std::string& uf, const std::string& documento);
    RespostaPainel DistribuicaoDFe(const std::string& ufAutor, const std::string& documento,
                                   const std::string& ultimoNsu, const std::string& nsu);

    // --- Events and voiding.
    RespostaPainel CancelarComXml(const std::filesystem::path& arquivo, const std::string& lote,
                                  const std::string& justificativa);
    RespostaPainel CancelarPelaChave(const std::string& chave, const std::string& lote, const std::string& autor,
                                     const std::string& protocolo, const std::string& justificativa);
    RespostaPainel CartaCorrecao(const std::string& chave, const std::string& lote, const std::string& autor,
                                 const std::string& sequencia, const std::string& correcao);
    RespostaPainel ManifConfOperacao(const std::string& chave, const std::string& lote, const std::string& autor);
    RespostaPainel ImprimirEvento(const std::filesystem::path& nota, const std::filesystem::path& evento);
    RespostaPainel EnviarEventoEmail(const std::string& destino, const std::filesystem::path& nota,
                                     const std::filesystem::path& evento);
    RespostaPainel Inutilizar(const std::string& ano, const std::string& modelo, const std::string& serie,
                              const std::string& inicio, const std::string& fim, const std::string& justificativa);
    RespostaPainel InutilizarImprimir(const std::filesystem::path& arquivo);

    // --- Certificate and transport.
    RespostaPainel DataValidade();
    RespostaPainel NumSerie();
    RespostaPainel SubjectName();
    RespostaPainel Cnpj();
    RespostaPainel IssuerName();
    RespostaPainel LeituraX509();
    /// SHA-256 of the text in hexadecimal and, with `assinar`, its RSA signature (base64) with the
    /// certificate's key.
    RespostaPainel Sha256Rsa(const std::string& texto, bool assinar);
    /// A TLS request without client certificate to the company's status service address.
    RespostaPainel HttpsSemCertificado();

    /// The folder the file dialogs start in (the component's PathSalvar).
    std::filesystem::path PastaInicial() const;

    struct Estado;

private:
    template <class F> RespostaPainel protegido(const char* operacao, F&& f);
    RespostaPainel status(int modelo, bool segundoComponente);
    /// Builds the sample note (certificate and connection ready for what follows); its unsigned XML.
    std::string amostra(const ConfiguracaoMotor& c, int modelo, const std::string& numero, nfe::TNFe& nota);
    RespostaPainel gravaAmostra(const ConfiguracaoMotor& c, const std::string& nome, const std::string& conteudo,
                                const std::string& xml);
    RespostaPainel criarEnviar(int modelo, const std::string& numero, const std::string& lote, bool sincrono);
    RespostaPainel enviarEvento(const std::string& nome, const std::string& lote, const nfe::TEvento& ev);
    RespostaPainel certificado(const char* rotulo);
    /// Loads a note file and queries its key: SEFAZ's answer, shown in `r`.
    nfe::ws::RetConsSitNFe consultaArquivo(const std::filesystem::path& arquivo, nfe::NotaArmazenada& nota,
                                           RespostaPainel& r);
    RespostaPainel enviaEmail(const std::string& destino, const std::string& assunto, std::vector<mail::Anexo> anexos);
    void mostra(RespostaPainel& r, const std::string& xml, const std::string& soap);

    TFrmNfe_Nfce_Motor40& m_motor;
    const platform::Installation& m_inst;
    log::Log& m_log;
    std::unique_ptr<Estado> m_estado;
};

} // namespace kestrova
