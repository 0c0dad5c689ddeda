// kestrova-publica: the maker's tool to publish updates (key pair, signatures of the files, file lines,
// update records).
#include <algorithm>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "Subcomando.h"
#include "infra/CLibraries.h"

namespace {

using kestrova::publica::Subcomando;

// Every subcommand, in the order the help lists them. A new one is its own source file defining a
// Subcomando, declared in Subcomando.h and added here.
const Subcomando* const kSubcomandos[] = {
    &kestrova::publica::kChaves,
    &kestrova::publica::kArquivo,
    &kestrova::publica::kLinha,
    &kestrova::publica::kRegistro,
    &kestrova::publica::kSenhaDoDia,
};

void ajudaGeral(std::ostream& out) {
    out << "usage: kestrova-publica SUBCOMMAND [OPTIONS]   (kestrova-publica SUBCOMMAND --help)\n\n";
    for (const auto* s : kSubcomandos)
        out << "  " << s->nome << std::string(14 - std::min<std::size_t>(13, std::string(s->nome).size()), ' ')
            << s->resumo << "\n";
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty() || args[0] == "--help" || args[0] == "-h") {
        ajudaGeral(args.empty() ? std::cerr : std::cout);
        return args.empty() ? 2 : 0;
    }
    for (const auto* s : kSubcomandos) {
        if (args[0] != s->nome) continue;
        args.erase(args.begin());
        if (s->executaArgumentos) {
            if (std::find(args.begin(), args.end(), "--help") != args.end()) {
                std::cout << s->ajuda;
                return 0;
            }
            kestrova::CLibraries bibliotecas;
            return s->executaArgumentos(args, std::cout, std::cerr);
        }
        try {
            const auto lidos = kestrova::publica::leArgumentos(*s, args);
            if (lidos.opcoes.count("--help")) {
                std::cout << s->ajuda;
                return 0;
            }
            kestrova::CLibraries bibliotecas;
            return s->executa(lidos);
        } catch (const kestrova::publica::ErroUso& e) {
            std::cerr << "kestrova-publica " << s->nome << ": " << e.what() << "\n\n" << s->ajuda;
            return 2;
        } catch (const std::exception& e) {
            std::cerr << "kestrova-publica " << s->nome << ": " << e.what() << "\n";
            return 1;
        }
    }
    std::cerr << "kestrova-publica: unknown subcommand " << args[0] << "\n\n";
    ajudaGeral(std::cerr);
    return 2;
}
