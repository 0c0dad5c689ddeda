/*
 * Splits a subcommand's words into option values and positional words, and reads whole files and
 * trimmed key files for the subcommands. leArgumentos accepts only the "--" options listed in the
 * Subcomando. The subcommands then call exige for each value they need. Every failure is an
 * ErroUso, so main prints the usage and exits with 2.
 */
#include <algorithm>
#include <fstream>
#include <iterator>

#include "Subcomando.h"

namespace kestrova::publica {

// An option given with an empty value counts as missing too, as does "--help", which leArgumentos
// stores with an empty value.
const std::string& Argumentos::exige(const std::string& opcao) const {
    const auto it = opcoes.find(opcao);
    if (it == opcoes.end() || it->second.empty()) throw ErroUso("missing " + opcao);
    return it->second;
}

Argumentos leArgumentos(const Subcomando& sub, const std::vector<std::string>& args) {
    Argumentos r;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--help" || a == "-h") {
            r.opcoes["--help"] = "";
            continue;
        }
        // Any word not starting with "--" is positional, including a lone "-" or single-dash words
        // other than -h.
        if (a.rfind("--", 0) != 0) {
            r.posicionais.push_back(a);
            continue;
        }
        if (std::find(sub.opcoes.begin(), sub.opcoes.end(), a) == sub.opcoes.end())
            throw ErroUso("unknown option " + a);
        // The next word is always taken as the value, even if it starts with "--": "--chave --url"
        // sets --chave to "--url". A repeated option keeps its last value.
        if (i + 1 >= args.size()) throw ErroUso(a + " needs a value");
        r.opcoes[a] = args[++i];
    }
    return r;
}

std::string leArquivoInteiro(const std::string& arquivo) {
    std::ifstream in(arquivo, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + arquivo);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string leChave(const std::string& arquivo) {
    std::string chave = leArquivoInteiro(arquivo);
    const auto inicio = chave.find_first_not_of(" \t\r\n");
    if (inicio == std::string::npos) throw std::runtime_error(arquivo + " is empty");
    // Leading and trailing blanks are cut: "  abc\n" gives inicio 2 and last 4, so the length is 3
    // and the result is "abc".
    chave = chave.substr(inicio, chave.find_last_not_of(" \t\r\n") - inicio + 1);
    return chave;
}

} // namespace kestrova::publica
