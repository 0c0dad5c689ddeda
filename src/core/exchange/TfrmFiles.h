#pragma once
// The request-exchange object: the program's folder trees, the company exchange folders shared
// with the ERP, request file names and response names, and the moves between them. Readers of the
// requests are registered in `leitores` as they are built.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "exchange/Leitores.h"
#include "exchange/RespostaNota.h"
#include "infra/log/Conditions.h"
#include "exchange/ServicosNota.h"
#include "exchange/TextoNota.h"

namespace kestrova {

namespace platform {
struct Installation;
struct Tempos;
} // namespace platform

/// The mark beside a request in the base folder's req that says it was answered (".<name>.respondido").
std::filesystem::path MarcaRespondido(const std::filesystem::path& pedido);

class TfrmFiles {
public:
    /// Creation: prepares the program folders and, for the supervisor title, empties the XML
    /// scratch folders; the role string starts empty.
    TfrmFiles(log::Log& log, const platform::Installation& inst, const platform::Tempos& tempos,
              const std::string& tituloAplicacao);

    // --- Flags ---
    bool Pronto = false;     // raised once created
    bool DoBanco = false;    // the request being read came from the queue table
    std::string StringPapel; // "^"-separated words; empty takes every request

    // --- Folder fields (local folders; each ends where the name says) ---
    std::filesystem::path PastaPrograma;   // installation home
    std::filesystem::path PastaBaseNFE;    // PastaPrograma/NFE
    std::filesystem::path PastaBaseNFCE;   // PastaPrograma/NFC-E
    std::filesystem::path PastaBaseModelo; // one of the two, chosen by the last preparation
    std::filesystem::path PastaMes;        // model base / company / year / month
    std::string NomePastaAno;              // "ano2024"
    std::string NomePastaMes;              // "Março"
    std::string PastaComunicacao;          // path_comunicacao as configured, with a trailing "\"
    std::string UltimoNomeArquivo;         // last name composed by Nome_dos_arquivos

    /// Whether the company of this key works in homologation (its rgTipoAmb setting is "1").
    /// Unset: production.
    std::function<bool(const std::string& chaveCnpj)> EmHomologacao;

    Leitores leitores;

    /// The company's folders for the model and the month of the date; creates the company tree (folders
    /// that exist are left alone, a failure is logged and the rest goes on) and takes them over as the
    /// current folders (PastaBaseModelo, PastaMes and the names).
    PastasEmpresa Pasta_dos_arquivos(const std::string& cnpj, int modelo, std::chrono::year_month_day data);

    /// Sets PastaComunicacao to the configured folder, with the trailing "\\" it is held with.
    void DefinePastaComunicacao(const std::string& pathComunicacao);

    /// Sets the communication folder, creates its "-fil" and "-Resp" folders and returns the
    /// pending file list: every accepted request file of the CNPJ, each followed by "^".
    std::string Loadfiles(const std::string& pathComunicacao, const std::string& cnpj);

    /// Hands back what a run that ended abruptly left half-way for this CNPJ: request files still in a
    /// model base folder's "req" (taken from the exchange folder but never answered) go back to "-fil",
    /// unless the ERP has put a new file of that name there, and response files still in "resp" are
    /// delivered to "-Resp". Only names this role takes (StringPapel).
    void RetomaInterrompidos(const std::string& pathComunicacao, const std::string& cnpj);

    /// Regular files of `pasta` (links are not followed) whose name matches the mask and whose
    /// archive attribute is set or whose attributes are exactly "normal"; in listing order. A
    /// listing error ends the list with what was found. Names that are not plain names are left out.
    std::vector<std::string> GetFileList(const std::filesystem::path& pasta, const std::string& mascara,
                                         bool comCaminho);

    static bool Tem_nome_na_lista(const std::string& nome, const std::string& papeis);

    /// The name of a response file: the word, series and number (widths by kind) and "#" + company key.
    static std::string NomeResposta(const std::string& operacao, const std::string& cnpj, long long serie,
                                    long long numero);
    /// "COPIAR", "DELETAR", "COPIAR_RETORNO", "COPIAR_REQ" move or delete `arquivo`; any other
    /// word composes UltimoNomeArquivo (NomeResposta). Returns false when a file operation did not complete
    /// (the source is then kept) or the name is not a plain name; a missing source is not an error.
    bool Nome_dos_arquivos(const std::string& operacao, const std::string& pasta, const std::string& arquivo,
                           const std::string& cnpj, long long serie, long long numero);

    // --- Invoice requests (TfrmFiles_nota.cpp, AvisoCertificado.cpp, GtinRejeicao.cpp) ---
    ServicosNota nota; // database module, engine operations and clock of the invoice reader
    /// Stages and issues one invoice and answers it; exactly one of `arquivo` (a name in the model base
    /// folder's req) and `texto` is non-empty. Answers its own errors; only a failure to answer escapes.
    void Ler_File_Nota(const std::string& arquivo, const std::string& texto, const std::string& cnpj,
                       long long numero, int serie, int modelo);
    /// Writes the answer: the staging columns and the queue's answer row in one commit, or the answer file.
    void RespondeNota(const RespostaNota& resposta, const std::string& cnpj, long long numero, int serie,
                      long long idNota);
    /// RespondeNota of an engine result text.
    void Tratar_retorno_da_NFE(const std::string& resultado, const std::string& cnpj, long long numero,
                               int serie, long long idNota);
    void Enviar_aviso_certificado_vencendo(const std::string& cnpj, long long numero, int serie);
    /// 900: nothing to repair; 1: an item was staged again with "SEM GTIN".
    int TrataRejeicaoGtin(const RespostaNota& resposta, long long idNota);
    int Trata_mensagem_GTIN(const std::string& resposta, long long idNota);
    /// Before the first correction letter: gives NOTAS_CCE its blob column for the new value and copies
    /// the old column into it, once per database (marker row in CONFIG_GERAL). Throws on a database error.
    void testa_add_campo_carta();
    /// Transmits the company's NFC-e kept off line, or sent without an answer, oldest first, while SEFAZ
    /// answers; each outcome is answered to the ERP again, where its request came from. Returns how many
    /// were answered. Only a failure to answer, or the loss of the database, escapes.
    int Transmite_contingencia_NFCE(const std::string& pathComunicacao, const std::string& cnpj);
    /// Puts Ler_File_Nota into `leitores`.
    void Registrar_Ler_File_Nota();

    // --- Service requests on notes already handled (TfrmFiles_servicos.cpp). Each answers with a response
    // file; only a failure to answer, or the loss of the database, escapes.
    /// Prints the DANFE of an authorized note again (printers from the request; none: the PDF only).
    void Ler_File_Danfe(const std::string& arquivo, const std::string& cnpj, long long numero, int serie,
                        int modelo);
    /// E-mails an authorized note's files and/or copies them into folders; model 0: from the key.
    void Ler_File_Email(const std::string& arquivo, const std::string& cnpj, long long numero, int serie,
                        int modelo);
    /// SEFAZ's situation of a staged note; a note whose answer was lost is brought to its status.
    void Ler_File_Consulta(const std::string& arquivo, const std::string& cnpj, long long numero, int serie,
                           int modelo);
    /// "Status Ok": the program is running. The request file is in the exchange folder, not in req.
    void Ler_File_Status(const std::string& arquivo, const std::string& cnpj, long long numero, int serie);
    /// Puts the four readers above into `leitores`.
    void Registrar_Leitores_Servicos();

    // --- Event requests on NF-e (TfrmFiles_eventos.cpp). Each answers with a response file, refusing what
    // the standard would refuse before anything is staged or sent; only a failure to answer, or the loss of
    // the database, escapes.
    /// Cancels an authorized note (status 6); an NFC-e issued offline and never sent is cancelled here only.
    /// Model 0: from the key.
    void Ler_File_Cancela(const std::string& arquivo, const std::string& cnpj, long long numero, int serie,
                          int modelo);
    /// Stages a correction letter (one NOTAS_CCE row per "[campo]" group, one commit) and sends it.
    void Ler_File_Carta(const std::string& arquivo, const std::string& cnpj, long long numero, int serie,
                        int modelo);
    /// Prints the latest correction letter of the key.
    void Ler_File_Print_Carta(const std::string& arquivo, const std::string& cnpj, long long numero,
                              int serie, int modelo);
    /// Voids a range of numbers; once granted, each number becomes a note at status 7.
    void Ler_File_Inutiliza(const std::string& arquivo, const std::string& cnpj);
    /// The recipient's manifestation on a note.
    void Ler_File_Evento(const std::string& arquivo, const std::string& cnpj);
    /// Puts the five readers above into `leitores`.
    void Registrar_Leitores_Eventos();

    /// Local folder of the communication folder; empty when its drive is not mapped.
    std::filesystem::path PastaComunicacaoLocal() const;
    /// Child folders of the communication folder: "-fil" (requests) and "-Resp" (responses).
    std::filesystem::path PastaEntrada() const;
    std::filesystem::path PastaRespostas() const;

private:
    /// The answer record: the NOTAS_TXT_RET row of a queue request (no commit), or the answer file of
    /// that name, delivered to the exchange folder.
    void gravaRespostaNoBanco(const std::vector<std::string>& linhas, long long idNota);
    /// Writes the answer in the base folder's resp and, unless told otherwise, delivers it to "-Resp".
    /// The invoice request's text (the queue row's, or the request file's in the base folder's req) read
    /// and checked whole, its warnings logged under `rotulo` and the number; throws when it is refused.
    NotaLida leTextoPedido(const std::string& arquivo, const std::string& texto, const std::string& cnpj,
                           long long numero, int serie, int modelo, const std::string& rotulo);
    void gravaRespostaEmArquivo(const std::vector<std::string>& linhas, const std::string& nome,
                                bool entregar = true);
    /// Rolls the reader's changes back; throws data::BancoIndisponivel when the database is gone.
    void desfazOuAdia(const std::exception& erro);
    /// Ler_File_Nota without the archiving of the request file: stages, issues and answers.
    void emiteEResponde(const std::string& arquivo, const std::string& texto, const std::string& cnpj,
                        long long numero, int serie, int modelo);
    /// The NFC-e road of emiteEResponde (TfrmFiles_nfce.cpp).
    void emiteNFCe(const std::string& arquivo, const std::string& texto, const std::string& cnpj,
                   long long numero, int serie);
    /// Sets NOTAS.em_contigencia of the note (no commit).
    void marcaNFCe(long long idNota, const std::string& marca);
    /// Records where this request's later answers go (the queue or a file; no commit).
    void lembraCanalNFCe(const std::string& cnpj, long long idNota);
    /// Marks the note as possibly at SEFAZ and answers the ERP that its outcome is pending.
    void respondePendenteNFCe(const std::string& cnpj, long long numero, int serie, long long idNota,
                              const std::string& chave, const std::string& motivo);
    /// A service request being handled: where it is, and the month folder it is archived into.
    struct PedidoServico {
        std::string arquivo;
        std::filesystem::path caminho;
        std::filesystem::path arquivoMes;
    };
    PedidoServico iniciaPedido(const std::string& arquivo);
    void encerraPedido(const PedidoServico& pedido);
    void respondeServico(const std::vector<std::string>& linhas, const std::string& nome);
    /// Answers a request and archives it so that a kill at any moment neither loses the answer nor lets the
    /// request be read again: the request is marked answered (with its answer's name and archive folder)
    /// before the answer is staged, archived, unmarked, and only then the answer is delivered.
    void respondeEEncerra(const std::vector<std::string>& linhas, const std::string& nome,
                          const PedidoServico& pedido);
    std::string processaNoMotor(const std::string& comando, const std::string& argumento,
                                long long numero = 0, int serie = 0, int modelo = 0);
    /// "HOMOLOGACAO" or "PRODUCAO", as the engine is configured.
    std::string ambienteMotor() const;
    void configuraMotor(const std::string& cnpj, int modelo,
                        const std::optional<std::chrono::year_month_day>& dataNota);
    bool move(const std::filesystem::path& origem, const std::filesystem::path& destino);
    void criaPasta(const std::filesystem::path& pasta);
    void avisaUmaVez(const std::string& chave, const std::string& texto);

    log::Log& m_log;
    const platform::Installation& m_inst;
    const platform::Tempos& m_tempos;
    std::set<std::string> m_avisados;
    log::Conditions m_condicoes; // lasting failures (a file that cannot be moved)
};

/// Folder of a company: its key, with "_Hom" in homologation.
std::string NomePastaEmpresa(const std::string& cnpj, bool homologacao);

} // namespace kestrova
