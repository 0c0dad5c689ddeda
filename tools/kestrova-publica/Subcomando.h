#pragma once
// One subcommand of kestrova-publica: its name, its help text and what it runs. Each lives in its own
// source file and is listed once in main.cpp's table.
#include <iosfwd>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace kestrova::publica {

/// A command line error: printed with the subcommand's usage, exit code 2.
class ErroUso : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// The arguments after the subcommand's name: "--option value" pairs and the other words in order.
struct Argumentos {
    std::map<std::string, std::string> opcoes;
    std::vector<std::string> posicionais;

    /// The option's value; throws ErroUso when it is missing.
    const std::string& exige(const std::string& opcao) const;
};

struct Subcomando {
    const char* nome;
    const char* resumo;              // one line, for the general help
    const char* ajuda;               // usage and description, for "<name> --help"
    std::vector<std::string> opcoes; // the options that take a value
    int (*executa)(const Argumentos&) = nullptr;
    /// Instead of `executa`, for a subcommand that reads its own arguments: 0 done, 1 failed, 2 bad
    /// usage, with its messages on `err`.
    int (*executaArgumentos)(const std::vector<std::string>& args, std::ostream& out,
                             std::ostream& err) = nullptr;
};

/// Reads the arguments of a subcommand; throws ErroUso for an unknown option or a missing value.
Argumentos leArgumentos(const Subcomando& sub, const std::vector<std::string>& args);

/// Reads a Base64 key file (surrounding blanks and line ends dropped); throws std::runtime_error.
std::string leChave(const std::string& arquivo);
/// The whole file; throws std::runtime_error.
std::string leArquivoInteiro(const std::string& arquivo);

extern const Subcomando kChaves;
extern const Subcomando kArquivo;
extern const Subcomando kLinha;
extern const Subcomando kRegistro;
extern const Subcomando kSenhaDoDia;

} // namespace kestrova::publica
