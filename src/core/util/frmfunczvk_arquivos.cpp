// Files, the machine and the password of the day (declared in frmfunczvk.h).
#include "util/frmfunczvk.h"
#include "util/SenhaDoDia.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <thread>

#include <fcntl.h>
#include <malloc.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/stat.h>
#include <unistd.h>

#include "infra/Handles.h"
#include "infra/crypto/SecretBox.h"
#include "platform/Installation.h"

namespace kestrova {
namespace {

bool escreveTudo(int fd, const char* dados, std::size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, dados, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        dados += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

std::string apara(std::string s) {
    auto b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    auto e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

// Settings that are secrets may be stored sealed; the key file is only needed when one is.
std::string abreSegredo(const std::string& valor, const platform::Installation& inst) {
    if (!crypto::SecretBox::isSealed(valor)) return valor;
    return crypto::SecretBox::load(crypto::SecretBox::defaultKeyFile(inst.home)).open(valor);
}

} // namespace

std::string PastaDoPrograma(const platform::Installation& inst) {
    std::string pasta = inst.home.string();
    if (pasta.empty() || pasta.back() != '/') pasta += '/';
    return pasta;
}

bool CopiaArquivo(const std::filesystem::path& origem, const std::filesystem::path& destino) noexcept {
    try {
        if (origem.native() == destino.native()) return false;
        UniqueFd in(::open(origem.c_str(), O_RDONLY | O_CLOEXEC));
        if (in.get() < 0) return false;
        struct stat so {};
        if (::fstat(in.get(), &so) != 0 || S_ISDIR(so.st_mode)) return false;
        // Two names of one file (a relative and an absolute name, a hard link): opening the destination
        // for writing would empty the source.
        struct stat sd {};
        if (::stat(destino.c_str(), &sd) == 0 && sd.st_dev == so.st_dev && sd.st_ino == so.st_ino)
            return false;
        UniqueFd out(::open(destino.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, so.st_mode & 0777));
        if (out.get() < 0) return false;
        char bloco[2048];
        for (;;) {
            ssize_t r = ::read(in.get(), bloco, sizeof bloco);
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) return false;
            if (r == 0) break;
            if (!escreveTudo(out.get(), bloco, static_cast<std::size_t>(r))) return false;
        }
        ::fchmod(out.get(), so.st_mode & 0777);
        const struct timespec tempos[2] = {{0, UTIME_OMIT}, so.st_mtim};
        ::futimens(out.get(), tempos);
        return true;
    } catch (...) {
        return false;
    }
}

std::filesystem::path CaminhoParcial(const std::filesystem::path& arquivo) {
    constexpr std::size_t kNomeMaximo = 255; // NAME_MAX of the file systems the exchange folders live on
    const std::string nome = arquivo.filename().string();
    const std::string simples = "." + nome + ".parcial";
    if (simples.size() <= kNomeMaximo) return arquivo.parent_path() / simples;
    // FNV-1a: stable across runs, so a leftover of a killed run is found by the same name.
    std::uint64_t h = 14695981039346656037ull;
    for (unsigned char c : nome) {
        h ^= c;
        h *= 1099511628211ull;
    }
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
    // The "#<cnpj>.txt" tail keeps the name within the masks that clean up a company's leftovers.
    const auto cerquilha = nome.rfind('#');
    std::string cauda = cerquilha == std::string::npos ? std::string() : nome.substr(cerquilha);
    if (cauda.size() > 64) cauda.clear();
    return arquivo.parent_path() / ("." + std::string(hex) + cauda + ".parcial");
}

bool GravaArquivoInteiro(const std::filesystem::path& arquivo, std::string_view conteudo) noexcept {
    try {
        std::error_code ec;
        if (arquivo.has_parent_path()) std::filesystem::create_directories(arquivo.parent_path(), ec);
        const std::filesystem::path temporario = CaminhoParcial(arquivo);
        bool ok = false;
        {
            UniqueFd out(::open(temporario.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
            if (out.get() < 0) return false;
            ok = escreveTudo(out.get(), conteudo.data(), conteudo.size()) && ::fsync(out.get()) == 0;
        }
        if (ok) {
            std::filesystem::rename(temporario, arquivo, ec);
            ok = !ec;
        }
        if (!ok) std::filesystem::remove(temporario, ec);
        return ok;
    } catch (...) {
        return false;
    }
}

void Aguarda(int milissegundos) {
    if (milissegundos > 0) std::this_thread::sleep_for(std::chrono::milliseconds(milissegundos));
}

std::string NomeComputador() {
    char nome[256] = {};
    if (::gethostname(nome, sizeof nome - 1) != 0) return {};
    std::string s(nome);
    // The network name of a machine is its host name without the domain, as Windows shows it.
    s = s.substr(0, s.find('.'));
    return s.substr(0, 15);
}

void LiberaMemoria() noexcept {
    ::malloc_trim(0);
}

std::string SenhaDoDia(const DataHora& data, const platform::Installation& inst) {
    const auto& cfg = inst.settings;
    const std::string computador = apara(cfg.get("Manutencao", "Computador"));
    if (!computador.empty() && MesmoTexto(Maiusculas(NomeComputador()), computador)) {
        std::string codigo = apara(abreSegredo(cfg.get("Manutencao", "Codigo"), inst));
        bool quatroDigitos = codigo.size() == 4 && SomenteDigitos(codigo) == codigo;
        return quatroDigitos ? codigo : std::string();
    }

    return SenhaDoDiaComChave(abreSegredo(cfg.get("Manutencao", "ChaveSenhaDia"), inst), data);
}

std::string SenhaDoDiaComChave(std::string_view chave, const DataHora& data) {
    if (chave.empty()) return {};
    const std::string texto = FormataDataHora("DD/MM/AA", data);
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int tamanho = 0;
    if (!HMAC(EVP_sha256(), chave.data(), static_cast<int>(chave.size()),
              reinterpret_cast<const unsigned char*>(texto.data()), texto.size(), mac, &tamanho) ||
        tamanho < 8)
        return {};
    // First 64 bits of the MAC, reduced to ten decimal digits (the bias of the reduction is below 1e-9).
    std::uint64_t n = 0;
    for (int i = 0; i < 8; ++i)
        n = (n << 8) | mac[i];
    return ZeroEsquerda(static_cast<long long>(n % 10000000000ULL), 10);
}

std::string SenhaDoDia(const platform::Installation& inst) {
    return SenhaDoDia(DataHora::agora(), inst);
}

} // namespace kestrova
