#pragma once
// Downloads the files of an update record and installs them in the program folder: text files at once,
// executables of the sibling roles at once (the replaced one kept as a backup and put back when the new
// one does not start), the supervisor's own executable through the restart script. Nothing downloaded is
// written into place before its signature checks out against the maker's public key, and no file name
// or folder of a line leaves the program folder.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Tempos.h"
#include "update/LinhaArquivo.h"

namespace kestrova::log {
class Log;
}

namespace kestrova::update {

struct ConfigDownloads {
    std::filesystem::path pastaPrograma; // the installation folder
    std::string chavePublica;            // Base64 Ed25519 public key of the maker
    std::filesystem::path arquivoCa;     // CA bundle for the HTTPS downloads; empty: the system's
    std::chrono::seconds limiteDownload{120};
    std::uint64_t tamanhoMaximo = 256u * 1024u * 1024u; // a download, and a file taken from an archive
    std::chrono::seconds limiteVersao{10}; // a replaced executable must answer --version within this
    /// The supervisor's command line (argv, without --home, which the restart script adds); empty: the
    /// program folder's kestrova-principal when it exists, else this program with --role principal.
    std::vector<std::string> comandoSupervisor{};
    /// The family's executable names, in the order the restart script stops them.
    std::vector<std::string> familia{"kestrova-nfce", "kestrova-principal", "kestrova-danfe", "kestrova-nota",
                                     "kestrova-email"};
    platform::Tempos tempos{}; // the pauses around ending programs and around the restart script
};

class InstaladorArquivos {
public:
    InstaladorArquivos(ConfigDownloads config, log::Log& log);

    // --- Working values of one check, set by the update check ---
    std::string tagDownload;      // "Id" + record id while pending rows are carried out, else empty
    std::string sufixoBackup;     // "-AAAAMMDD_HHMM"
    std::string listaVerificacao; // lines "<file date>=<installed path>"
    /// One executable of a sibling role replaced (or not) at once: code 12 with "<name>-OK-EXE" or 22
    /// with "<name>-ERRO-EXE", reported by the update check for the current record.
    std::function<void(int codigo, const std::string& texto)> reportaExecutavel;
    /// Called after the restart script was started: the program ends.
    std::function<void()> encerraPrograma;

    /// Downloads one file line and installs it; kind "txt" or "exe". False on any failure (bad line,
    /// download, signature, a name leaving the program folder, an archive without the expected file).
    bool copia_file_download(std::string_view linha, std::string_view tipo);

    /// Starts the restart script's text for an executable block (the sibling roles stopped, the pauses)
    /// and clears the verification list; sets the backup suffix from `agora`.
    void iniciaLote(std::chrono::system_clock::time_point agora);
    /// Ends the script with the start of the supervisor, writes it as restExe.sh in the program folder,
    /// runs it detached and calls encerraPrograma. When the script cannot be written or started, the
    /// failure is logged and the program goes on.
    void executaLoteEEncerra();

    /// True when every non-empty line of a verification list names a file whose date matches.
    static bool confereListaVerificacao(std::string_view lista);

    /// GETs an https URL into `alvo` (replaced), within the size limit and the time-out, checking the
    /// server's certificate. False, with the reason logged, on any failure; `alvo` may then hold part of
    /// the body. Any other scheme is refused.
    bool DownloadArquivo(const std::string& url, const std::filesystem::path& alvo);

    /// Copies every regular file of `origem` whose name matches the pattern "*.ext" (case ignored) into
    /// `destino`, each through a temporary file and a rename. Throws std::runtime_error on a failed copy.
    void copia_lista_de_arquivos(const std::filesystem::path& origem, const std::filesystem::path& destino,
                                 std::string_view padrao);

    /// The restart script's path in the program folder.
    std::filesystem::path caminhoLote() const { return m_config.pastaPrograma / "restExe.sh"; }

private:
    struct Baixado; // a line's file, downloaded and checked
    Baixado baixa(const LinhaArquivo& linha, bool padrao);
    void instalaTexto(const LinhaArquivo& linha, const Baixado& baixado, bool padrao);
    bool instalaExecutavel(const LinhaArquivo& linha, const Baixado& baixado);
    bool substituiIrmao(const std::string& nome, const std::filesystem::path& novo,
                        const std::filesystem::path& instalado, const std::filesystem::path& backup);
    void agendaSupervisor(const std::filesystem::path& novo, const std::filesystem::path& instalado,
                          const std::filesystem::path& backup);
    std::vector<std::string> comandoDoSupervisor() const;

    ConfigDownloads m_config;
    log::Log& m_log;
    std::string m_lote;
    bool m_instalaSupervisor = false; // the script installs the program folder's kestrova-principal
};

} // namespace kestrova::update
