// kestrova-publica arquivo / linha: the signature of a file to publish, alone or inside a complete
// file line of an update record.
#include <iostream>
#include <stdexcept>

#include "Subcomando.h"
#include "infra/crypto/Ed25519.h"

namespace kestrova::publica {

namespace {

std::string assina(const std::string& arquivo, const std::string& arquivoChave) {
    return crypto::assinaEd25519(leArquivoInteiro(arquivo), leChave(arquivoChave));
}

int executaArquivo(const Argumentos& args) {
    if (args.posicionais.size() != 1) throw ErroUso("name one FILE");
    std::cout << assina(args.posicionais.front(), args.exige("--chave")) << "\n";
    return 0;
}

// The line's fields are split at "^" and "=" by the installations: a value holding them would shift
// the fields, so it is refused here rather than published.
int executaLinha(const Argumentos& args) {
    if (!args.posicionais.empty()) throw ErroUso("unexpected " + args.posicionais.front());
    const std::string& url = args.exige("--url");
    const std::string& pasta = args.exige("--pasta");
    const std::string& nome = args.exige("--arquivo");
    if (url.rfind("https://", 0) != 0) throw ErroUso("--url must be https://");
    if (url.find('^') != std::string::npos) throw ErroUso("--url may not hold ^");
    for (const auto* valor : {&pasta, &nome})
        if (valor->find_first_of("^=\r\n") != std::string::npos)
            throw ErroUso("--pasta and --arquivo may not hold ^, = or a line end");
    std::cout << "url=" << url << "^pasta=" << pasta << "=" << nome << "="
              << assina(args.exige("--assinar"), args.exige("--chave")) << "\n";
    return 0;
}

} // namespace

const Subcomando kArquivo{
    "arquivo",
    "prints the Base64 signature of a file",
    "usage: kestrova-publica arquivo FILE --chave DIR/maker.key\n\n"
    "Prints the Base64 Ed25519 signature of FILE's bytes made with the maker's secret key (for a RAR\n"
    "download, sign the archive itself).\n",
    {"--chave"},
    executaArquivo,
};

const Subcomando kLinha{
    "linha",
    "prints a complete file line, signature included",
    "usage: kestrova-publica linha --url URL --pasta PASTA --arquivo NOME --assinar FILE --chave KEY\n\n"
    "Prints the file line of a <copiatxt> or <copiaexe> block: url=URL^pasta=PASTA=NOME=SIGNATURE, where\n"
    "SIGNATURE is that of FILE (the bytes the URL serves) made with the secret key KEY.\n",
    {"--url", "--pasta", "--arquivo", "--assinar", "--chave"},
    executaLinha,
};

} // namespace kestrova::publica
