// kestrova-publica chaves: a new maker key pair. The secret key is created with mode 0600 and never
// replaces an existing file: losing the maker's key by a slip would orphan every installation.
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Subcomando.h"
#include "infra/crypto/Ed25519.h"

namespace kestrova::publica {

namespace {

// O_EXCL makes open fail whenever the path already exists, even if it was created after executa's
// exists check, and O_NOFOLLOW refuses a symlink as the last component. fchmod then sets the exact
// mode, because the mode given to open is reduced by the umask.
void gravaNovo(const std::filesystem::path& arquivo, const std::string& conteudo, mode_t modo) {
    const int fd = ::open(arquivo.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, modo);
    if (fd < 0) throw std::runtime_error("cannot create " + arquivo.string() + ": " + std::strerror(errno));
    const std::string texto = conteudo + "\n";
    const bool ok = ::write(fd, texto.data(), texto.size()) == static_cast<ssize_t>(texto.size()) &&
                    ::fchmod(fd, modo) == 0 && ::fsync(fd) == 0;
    // close runs before any failure is reported, so the descriptor is released on every path. A
    // short write, a failed fchmod or a failed fsync all give the same error.
    if (::close(fd) != 0 || !ok) throw std::runtime_error("cannot write " + arquivo.string());
}

int executa(const Argumentos& args) {
    const std::filesystem::path pasta = args.exige("--saida");
    std::filesystem::create_directories(pasta);
    const auto pub = pasta / "maker.pub";
    const auto key = pasta / "maker.key";
    // Either file being present stops the run before a key pair is generated.
    if (std::filesystem::exists(pub) || std::filesystem::exists(key))
        throw std::runtime_error("keys already in " + pasta.string() + "; refusing to replace them");
    const auto par = crypto::geraParEd25519();
    // The secret key is created first, so if it cannot be written, no maker.pub exists without its
    // pair.
    gravaNovo(key, par.secreta, 0600);
    gravaNovo(pub, par.publica, 0644);
    std::cout << pub.string() << "\n" << key.string() << "\n";
    return 0;
}

} // namespace

const Subcomando kChaves{
    "chaves",
    "creates the maker's key pair (maker.pub, maker.key)",
    "usage: kestrova-publica chaves --saida DIR\n\n"
    "Creates a new Ed25519 key pair in DIR: maker.pub (Base64 public key, for the installations'\n"
    "settings) and maker.key (Base64 secret key, mode 0600; keep it off the update server). Refuses\n"
    "to replace keys already there.\n",
    {"--saida"},
    executa,
};

} // namespace kestrova::publica
