#pragma once
// File and name helpers of the update downloads: names that come with an update record are checked
// before they touch the disk, and every file is written beside its place and renamed into it, so a
// reader never sees half a file and a failure leaves the old one.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace kestrova::update {

bool iguaisSemCaixa(std::string_view a, std::string_view b);
bool terminaSemCaixa(std::string_view texto, std::string_view fim);
std::string minusculas(std::string_view texto);

/// A plain file name: not empty, not "." or "..", no "/", "\", "*", "?" or control character.
bool nomeSimples(std::string_view nome);
/// "*.ext" with a plain extension.
bool ehPadrao(std::string_view nome);
/// The name matches "*.ext" (case ignored).
bool casaPadrao(std::string_view nome, std::string_view padrao);
/// A folder of a line made relative to the program folder: "\" read as "/", no absolute path, no ".."
/// part, no control character; nullopt otherwise. An empty folder is the program folder itself.
std::optional<std::filesystem::path> pastaRelativa(std::string_view pasta);
/// The last part of the URL's path (query and fragment left out).
std::string nomeDaUrl(std::string_view url);

/// A file created beside its final place, removed when the owner goes unless it was renamed into place.
class ArquivoTemporario {
public:
    /// Creates ".<base>.XXXXXX" in the folder (mode 0600). Throws std::runtime_error.
    ArquivoTemporario(const std::filesystem::path& pasta, std::string_view base);
    ~ArquivoTemporario();
    ArquivoTemporario(const ArquivoTemporario&) = delete;
    ArquivoTemporario& operator=(const ArquivoTemporario&) = delete;
    const std::filesystem::path& caminho() const { return m_caminho; }
    /// Renames it over `destino` (same folder system); afterwards nothing is removed.
    void colocaEm(const std::filesystem::path& destino);

private:
    std::filesystem::path m_caminho;
    bool m_colocado = false;
};

/// Copies `origem` over `destino` through a temporary file in the target's folder and a rename, with the
/// mode given (never set-id bits) and, when asked, the source's modification time.
void copiaAtomica(const std::filesystem::path& origem, const std::filesystem::path& destino, mode_t modo,
                  bool preservaData);

std::string leArquivo(const std::filesystem::path& arquivo, std::uint64_t limite);

/// The file's modification time in whole seconds since the epoch; nullopt when it cannot be read.
std::optional<long long> dataArquivo(const std::filesystem::path& arquivo);

/// Runs the program with the arguments (no shell, no input, output discarded) and waits up to `limite`;
/// its exit code, or -1 when it did not start, was killed or took longer (it is then killed).
int executaComLimite(const std::vector<std::string>& argv, std::chrono::milliseconds limite);

/// Starts the program in a session of its own, not a child of this one (it outlives the caller), with
/// no input and its output appended to `saida`. False when it could not be started.
bool iniciaDesligado(const std::vector<std::string>& argv, const std::filesystem::path& saida);

/// A pause as the argument of sleep(1): seconds with three decimals ("1.500"); negative reads as 0.
std::string segundosShell(std::chrono::milliseconds pausa);

/// The text in single quotes for a POSIX shell: nothing in it is read by the shell.
std::string aspasShell(std::string_view texto);

} // namespace kestrova::update
