#pragma once
// A private CUPS server for the printing tests, started by the test itself (scripts/cups-privado.sh):
// cupsd on 127.0.0.1 with its own folders and raw queues whose "printers" save every job's bytes.
// While it lives, CUPS_SERVER in this process points at it (the previous value comes back after).
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::teste {

class CupsPrivado {
public:
    struct Opcoes {
        std::vector<std::string> filas{"KESTROVA_A", "KESTROVA_B"};
        /// The default queue; empty: the first queue; nullopt: the server has no default.
        std::optional<std::string> padrao = std::string();
    };

    /// Starts the server and its printers; throws std::runtime_error with the script's message.
    CupsPrivado();
    explicit CupsPrivado(Opcoes opcoes);
    ~CupsPrivado();
    CupsPrivado(const CupsPrivado&) = delete;
    CupsPrivado& operator=(const CupsPrivado&) = delete;

    /// "127.0.0.1:PORT", as CUPS_SERVER holds it.
    const std::string& servidor() const { return m_servidor; }
    const std::vector<std::string>& filas() const { return m_filas; }
    /// The default queue, empty when there is none.
    const std::string& padrao() const { return m_padrao; }

    /// Jobs the queue's printer has received in full, in order of arrival.
    std::vector<std::filesystem::path> trabalhos(const std::string& fila) const;
    /// Waits until the queue's printer has received `quantos` jobs (throws after `limite`); returns them.
    std::vector<std::filesystem::path>
    esperaTrabalhos(const std::string& fila, std::size_t quantos,
                    std::chrono::milliseconds limite = std::chrono::seconds(15)) const;
    /// Stops the server (and its printers) now; the destructor then has nothing left to do.
    void para();

    /// The whole file as bytes.
    static std::string conteudo(const std::filesystem::path& arquivo);

private:
    std::filesystem::path m_env;
    std::filesystem::path m_trabalhos;
    std::string m_servidor;
    std::vector<std::string> m_filas;
    std::string m_padrao;
    std::optional<std::string> m_cupsServerAnterior;
    bool m_ativo = false;
};

} // namespace kestrova::teste
