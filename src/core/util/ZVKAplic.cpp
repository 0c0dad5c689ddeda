#include "util/ZVKAplic.h"

#include <filesystem>
#include <iterator>
#include <optional>

#include "infra/ini/IniFile.h"
#include "util/frmfunczvk.h"

namespace kestrova {
namespace fs = std::filesystem;
namespace {

// Drives searched for the settings file, in this order (A, B and W never are).
constexpr const char* kLetras = "CDEFGHIJKLMNOPQRSTUVXYZ";

// A plain file-or-folder test; an unmapped drive or an unreadable place simply is not there.
bool existe(const std::string& configurado, const platform::DriveTable& drives) {
    auto local = platform::localPath(configurado, drives);
    if (!local) return false;
    std::error_code ec;
    return fs::exists(*local, ec);
}

void criaPasta(const std::string& configurado, const platform::DriveTable& drives) {
    auto local = platform::localPath(configurado, drives);
    if (!local) return;
    std::error_code ec;
    // One level at a time: a drive whose root is missing is not ready, and is not created here.
    fs::create_directory(*local, ec);
}

void criaPastasDeTrabalho(const platform::DriveTable& drives) {
    criaPasta("C:\\DriveZVK", drives);
    criaPasta("C:\\DriveZVK\\TMP", drives);
}

fs::path normal(const fs::path& p) {
    std::error_code ec;
    auto c = fs::weakly_canonical(p, ec);
    return (ec ? p : c).lexically_normal();
}

bool contem(const fs::path& raiz, const fs::path& caminho) {
    auto r = normal(raiz);
    auto c = normal(caminho);
    auto ri = r.begin();
    auto ci = c.begin();
    for (; ri != r.end(); ++ri, ++ci) {
        if (ri->empty()) continue; // the empty last element of a root written with a trailing "/"
        if (ci == c.end() || *ri != *ci) return false;
    }
    return true;
}

// The drive of the program folder: the mapped letter whose root holds the installation home (the
// deepest root when mapped folders nest). None when the home lies outside every mapped root.
std::optional<char> letraDoPrograma(const platform::Installation& inst) {
    std::optional<char> achada;
    std::size_t profundidade = 0;
    for (char l = 'A'; l <= 'Z'; ++l) {
        auto raiz = inst.drives.root(l);
        if (!raiz || !contem(*raiz, inst.home)) continue;
        auto n = static_cast<std::size_t>(std::distance(normal(*raiz).begin(), normal(*raiz).end()));
        if (!achada || n > profundidade) {
            achada = l;
            profundidade = n;
        }
    }
    return achada;
}

} // namespace

std::string PastaConfiguracao(const platform::Installation& inst) {
    const auto& drives = inst.drives;
    std::error_code ec;
    if (fs::exists(inst.home / kArquivoConfiguracao, ec)) {
        criaPastasDeTrabalho(drives);
        return PastaDoPrograma(inst);
    }

    std::string achada;
    for (const char* l = kLetras; *l && achada.empty(); ++l) {
        const std::string letra(1, *l);
        if (existe(letra + ":\\DriveZVK\\" + kArquivoConfiguracao, drives))
            achada = letra + ":\\DriveZVK\\";
        else if (existe(letra + ":\\" + kArquivoConfiguracao, drives))
            achada = letra + ":\\";
    }
    criaPastasDeTrabalho(drives);
    if (!achada.empty()) return achada;

    if (auto letra = letraDoPrograma(inst)) {
        const std::string raiz = std::string(1, *letra) + ":\\";
        if (existe(raiz + kArquivoConfiguracao, drives)) return raiz;
    }
    return "C:\\DriveZVK\\";
}

std::string LocalBancoGerencia(const platform::Installation& inst, const std::string& pastaConfiguracao) {
    std::string valor;
    if (auto arquivo = platform::localPath(pastaConfiguracao + kArquivoConfiguracao, inst.drives))
        valor = ini::IniFile::load(*arquivo).get("IBGERENCIA", "PATH IB");
    const std::string ext = Extensao(valor);
    if (ext == ".GDB" || ext == ".ZVK") return valor;
    return valor + kBancoGerenciaPadrao;
}

} // namespace kestrova
