// kestrova-publica senha-do-dia: the code of the day that opens an installation's maintenance windows,
// for the support technician on the phone with it. The key is the installation's [Manutencao]
// ChaveSenhaDia, kept by the maker in a file, never on the command line.
#include <cstdio>
#include <iostream>
#include <stdexcept>

#include "Subcomando.h"
#include "util/SenhaDoDia.h"

namespace kestrova::publica {

namespace {

DataHora leData(const std::string& texto) {
    DataHora d;
    char sobra = 0;
    if (std::sscanf(texto.c_str(), "%4d-%2d-%2d%c", &d.ano, &d.mes, &d.dia, &sobra) != 3 ||
        !std::chrono::year_month_day(std::chrono::year(d.ano), std::chrono::month(static_cast<unsigned>(d.mes)),
                                     std::chrono::day(static_cast<unsigned>(d.dia)))
             .ok())
        throw ErroUso("--data must be a date AAAA-MM-DD: " + texto);
    return d;
}

int executa(const Argumentos& args) {
    const std::string chave = leArquivoInteiro(args.exige("--chave-arquivo"));
    std::string_view k = chave;
    while (!k.empty() && (k.back() == '\n' || k.back() == '\r'))
        k.remove_suffix(1);
    if (k.empty()) throw std::runtime_error("the key file is empty");
    const auto data = args.opcoes.count("--data") ? leData(args.opcoes.at("--data")) : DataHora::agora();
    std::cout << SenhaDoDiaComChave(k, data) << "\n";
    return 0;
}

} // namespace

const Subcomando kSenhaDoDia{
    "senha-do-dia",
    "prints the code of the day of an installation's maintenance windows",
    "usage: kestrova-publica senha-do-dia --chave-arquivo ARQ [--data AAAA-MM-DD]\n\n"
    "Prints the ten-digit code that opens the maintenance windows (configuration, test panel) of the\n"
    "installations whose [Manutencao] ChaveSenhaDia is the key in ARQ (its first line, in clear), for\n"
    "today or the date given. The code changes every day.\n",
    {"--chave-arquivo", "--data"},
    executa,
};

} // namespace kestrova::publica
