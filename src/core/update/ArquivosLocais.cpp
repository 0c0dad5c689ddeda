/*
 * Helpers for update files and names on a POSIX system. Names read from an update record are
 * checked before use: plain names, "*.ext" patterns, relative folders without "..", the file part
 * of a URL. Copies go to a temporary file in the target's folder, which is synced and then renamed
 * over the target; on any failure the temporary is removed and the old file stays. Programs run
 * either under a time limit with output discarded or detached in their own session, reporting
 * through a pipe whether the exec worked.
 */
#include "update/ArquivosLocais.h"

#include <cstdio>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "infra/Handles.h"

namespace kestrova::update {

namespace fs = std::filesystem;

namespace {

bool temControle(std::string_view s) {
    // Bytes 0x00 to 0x1F and 0x7F count as control characters; bytes from 0x80 up pass.
    return std::any_of(s.begin(), s.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

[[noreturn]] void falhaSistema(const std::string& oQue) {
    // Reads errno, so it must follow the failing call directly.
    throw std::runtime_error(oQue + ": " + std::strerror(errno));
}

void escreveTudo(int fd, const char* dados, std::size_t n, const fs::path& arquivo) {
    while (n > 0) {
        const ssize_t w = ::write(fd, dados, n);
        // A write cut short by a signal is retried; a partial write advances the pointer and loops
        // for the rest.
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) falhaSistema("não gravou " + arquivo.string());
        dados += w;
        n -= static_cast<std::size_t>(w);
    }
}

// Reads the descriptor to its end, handing each block to `f`.
template <class F> void leEmBlocos(int fd, const fs::path& arquivo, F&& f) {
    char bloco[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd, bloco, sizeof bloco);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) falhaSistema("não leu " + arquivo.string());
        // A read of 0 bytes is the end of the file.
        if (n == 0) return;
        f(bloco, static_cast<std::size_t>(n));
    }
}

// argv as execv wants it; built before fork, so the child only calls async-signal-safe functions.
std::vector<char*> argvC(std::vector<std::string>& args) {
    // The pointers point into `args`, which must outlive the vector; the null entry ends the list
    // as execv expects.
    std::vector<char*> v;
    for (auto& a : args)
        v.push_back(a.data());
    v.push_back(nullptr);
    return v;
}

} // namespace

std::string minusculas(std::string_view texto) {
    std::string r(texto);
    // The cast to unsigned char keeps bytes above 0x7F valid arguments for tolower.
    std::transform(r.begin(), r.end(), r.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return r;
}

bool iguaisSemCaixa(std::string_view a, std::string_view b) {
    return minusculas(a) == minusculas(b);
}

bool terminaSemCaixa(std::string_view texto, std::string_view fim) {
    // A text shorter than the ending never matches; "a.XML" ends with ".xml", since both sides are
    // lowered first.
    return texto.size() >= fim.size() && iguaisSemCaixa(texto.substr(texto.size() - fim.size()), fim);
}

bool nomeSimples(std::string_view nome) {
    if (nome.empty() || nome == "." || nome == ".." || temControle(nome)) return false;
    return nome.find_first_of("/\\*?") == std::string_view::npos;
}

bool ehPadrao(std::string_view nome) {
    // "*." followed by a plain name: "*.xml" passes, while "*.", "*.*" and "x.xml" fail.
    return nome.size() > 2 && nome.substr(0, 2) == "*." && nomeSimples(nome.substr(2));
}

bool casaPadrao(std::string_view nome, std::string_view padrao) {
    // The pattern minus its "*" is the ending: "nota.XML" matches "*.xml" through ".xml".
    return ehPadrao(padrao) && terminaSemCaixa(nome, padrao.substr(1));
}

std::optional<fs::path> pastaRelativa(std::string_view pasta) {
    if (temControle(pasta)) return std::nullopt;
    std::string texto(pasta);
    std::replace(texto.begin(), texto.end(), '\\', '/');
    const fs::path p(texto);
    // "C:" would be a plain name here, but a drive or root of any kind never names a folder of a line.
    if (p.is_absolute() || p.has_root_path() || texto.find(':') != std::string::npos) return std::nullopt;
    for (const auto& parte : p)
        if (parte == "..") return std::nullopt;
    fs::path normal = p.lexically_normal();
    // "." and "a/.." cannot get here; "." (or "./") comes back as the empty path, the program
    // folder itself.
    if (normal == ".") return fs::path();
    return normal;
}

std::string nomeDaUrl(std::string_view url) {
    const auto esquema = url.find("://");
    std::string_view resto = esquema == std::string_view::npos ? url : url.substr(esquema + 3);
    resto = resto.substr(0, resto.find_first_of("?#"));
    const auto barra = resto.find('/');
    if (barra == std::string_view::npos) return {};
    resto = resto.substr(barra);
    // "/dir/f.zip" gives "f.zip"; a path ending in '/' gives an empty name.
    return std::string(resto.substr(resto.find_last_of('/') + 1));
}

ArquivoTemporario::ArquivoTemporario(const fs::path& pasta, std::string_view base) {
    std::string modelo = (pasta / ("." + std::string(base) + ".XXXXXX")).string();
    // mkostemp replaces the six X's with a unique suffix and creates the file; only the name is
    // kept, and callers reopen it.
    const int fd = ::mkostemp(modelo.data(), O_CLOEXEC);
    if (fd < 0) falhaSistema("não criou um arquivo temporário em " + pasta.string());
    ::close(fd);
    m_caminho = modelo;
}

ArquivoTemporario::~ArquivoTemporario() {
    if (m_colocado) return;
    std::error_code ec;
    // Errors are ignored, so a destructor never throws.
    fs::remove(m_caminho, ec);
}

void ArquivoTemporario::colocaEm(const fs::path& destino) {
    // rename replaces an existing destino in one step; both paths must be on the same file system.
    if (::rename(m_caminho.c_str(), destino.c_str()) != 0)
        falhaSistema("não colocou " + destino.string() + " no lugar");
    m_colocado = true;
}

void copiaAtomica(const fs::path& origem, const fs::path& destino, mode_t modo, bool preservaData) {
    UniqueFd entrada(::open(origem.c_str(), O_RDONLY | O_CLOEXEC));
    if (!entrada.valid()) falhaSistema("não abriu " + origem.string());
    struct stat info {};
    // fstat on the open descriptor checks the same file that will be read, not whatever the name
    // points to later.
    if (::fstat(entrada.get(), &info) != 0) falhaSistema("não leu " + origem.string());
    if (!S_ISREG(info.st_mode)) throw std::runtime_error(origem.string() + " não é um arquivo comum");

    // The temporary goes in the destination's own folder, so the final rename stays on one file
    // system.
    ArquivoTemporario temporario(destino.parent_path(), destino.filename().string());
    // O_NOFOLLOW refuses to write through a symbolic link put at the temporary's name.
    UniqueFd saida(::open(temporario.caminho().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW));
    if (!saida.valid()) falhaSistema("não abriu " + temporario.caminho().string());
    leEmBlocos(entrada.get(), origem, [&](const char* dados, std::size_t n) {
        escreveTudo(saida.get(), dados, n, temporario.caminho());
    });
    // Set-id bits never come with a copy, whatever the mode asked.
    if (::fchmod(saida.get(), modo & 0777) != 0) falhaSistema("não ajustou " + temporario.caminho().string());
    if (preservaData) {
        // Access and modification times are both taken from the source's stat.
        const timespec tempos[2] = {info.st_atim, info.st_mtim};
        if (::futimens(saida.get(), tempos) != 0)
            falhaSistema("não ajustou " + temporario.caminho().string());
    }
    // fsync puts the data on disk before the name points to it; release hands the descriptor to
    // close, so UniqueFd does not close it again.
    if (::fsync(saida.get()) != 0 || ::close(saida.release()) != 0)
        falhaSistema("não gravou " + temporario.caminho().string());
    // A throw anywhere above leaves destino as it was, and the temporary's destructor removes the
    // temporary file.
    temporario.colocaEm(destino);
}

std::string leArquivo(const fs::path& arquivo, std::uint64_t limite) {
    UniqueFd fd(::open(arquivo.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) falhaSistema("não abriu " + arquivo.string());
    std::string conteudo;
    leEmBlocos(fd.get(), arquivo, [&](const char* dados, std::size_t n) {
        // Checked before appending: with a limit of 100000, the first 65536-byte block passes and
        // the second (131072 in all) throws. A file of exactly the limit passes.
        if (conteudo.size() + n > limite)
            throw std::runtime_error(arquivo.string() + " passa de " + std::to_string(limite) + " bytes");
        conteudo.append(dados, n);
    });
    return conteudo;
}

std::optional<long long> dataArquivo(const fs::path& arquivo) {
    struct stat info {};
    // stat follows symbolic links, so a link reports its target's time.
    if (::stat(arquivo.c_str(), &info) != 0) return std::nullopt;
    return static_cast<long long>(info.st_mtim.tv_sec);
}

int executaComLimite(const std::vector<std::string>& argv, std::chrono::milliseconds limite) {
    std::vector<std::string> args = argv;
    auto c = argvC(args);
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        // Standard input, output and error of the child all go to /dev/null; if it does not open,
        // they stay as inherited.
        const int nulo = ::open("/dev/null", O_RDWR);
        if (nulo >= 0) {
            ::dup2(nulo, STDIN_FILENO);
            ::dup2(nulo, STDOUT_FILENO);
            ::dup2(nulo, STDERR_FILENO);
        }
        ::execv(c[0], c.data());
        ::_exit(127);
    }
    const auto fim = std::chrono::steady_clock::now() + limite;
    int status = 0;
    for (;;) {
        // WNOHANG returns 0 while the child runs; polling every 10 ms lets the deadline be checked
        // between tries.
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) break;
        if (r < 0 && errno != EINTR) return -1;
        if (std::chrono::steady_clock::now() >= fim) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool iniciaDesligado(const std::vector<std::string>& argv, const fs::path& saida) {
    std::vector<std::string> args = argv;
    auto c = argvC(args);
    const std::string arquivoSaida = saida.string();
    int canal[2];
    // Both ends close on exec, so a successful exec in the grandchild closes its write end and the
    // read below sees end of file.
    if (::pipe2(canal, O_CLOEXEC) != 0) return false;
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(canal[0]);
        ::close(canal[1]);
        return false;
    }
    if (pid == 0) {
        // Child: a session of its own, then a grandchild that init adopts once this child ends, so the
        // program outlives the caller and is never left as the caller's zombie.
        ::close(canal[0]);
        ::setsid();
        const pid_t neto = ::fork();
        // The middle child exits at once, 0 when the grandchild was forked and 1 when not; the
        // caller's waitpid therefore returns quickly.
        if (neto != 0) ::_exit(neto < 0 ? 1 : 0);
        const int nulo = ::open("/dev/null", O_RDONLY);
        // Output is appended and created with mode 0600 if missing; O_NOFOLLOW refuses a link at
        // that name.
        const int log = ::open(arquivoSaida.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW, 0600);
        if (nulo >= 0) ::dup2(nulo, STDIN_FILENO);
        if (log >= 0) {
            ::dup2(log, STDOUT_FILENO);
            ::dup2(log, STDERR_FILENO);
        }
        ::execv(c[0], c.data());
        // Tells the caller the exec failed; a successful exec closes the pipe (close-on-exec) instead.
        const char falhou = 1;
        (void)!::write(canal[1], &falhou, 1);
        ::_exit(127);
    }
    ::close(canal[1]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    char resposta = 0;
    ssize_t n;
    do {
        // The read waits until every write end is closed: it returns 0 when exec succeeded or 1
        // when the grandchild reported failure.
        n = ::read(canal[0], &resposta, 1);
    } while (n < 0 && errno == EINTR);
    ::close(canal[0]);
    // True only when the middle child exited with 0 and no failure byte came back.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && n == 0;
}

std::string segundosShell(std::chrono::milliseconds pausa) {
    // 1500 ms gives "1.500", 42 ms gives "0.042", -5 ms gives "0.000".
    const auto ms = pausa.count() < 0 ? 0 : pausa.count();
    char texto[32];
    std::snprintf(texto, sizeof texto, "%lld.%03lld", static_cast<long long>(ms / 1000),
                  static_cast<long long>(ms % 1000));
    return texto;
}

std::string aspasShell(std::string_view texto) {
    std::string r = "'";
    for (char c : texto) {
        // Each quote closes the quoted text, adds an escaped quote and reopens it: it's becomes
        // 'it'\''s'.
        if (c == '\'')
            r += "'\\''";
        else
            r += c;
    }
    r += "'";
    return r;
}

} // namespace kestrova::update
