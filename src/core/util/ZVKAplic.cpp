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

// Names on the Windows side ignore case ("zvkaplic.ini", "DRIVEZVK"): the exact spelling is tried
// first, then the folder's entries. A folder that is missing or unreadable simply has no such entry.
std::optional<fs::path> achaNome(const fs::path& pasta, const std::string& nome) {
    std::error_code ec;
    if (fs::exists(pasta / nome, ec)) return pasta / nome;
    for (fs::directory_iterator it(pasta, ec), fim; !ec && it != fim; it.increment(ec))
        if (MesmoTexto(it->path().filename().string(), nome)) return it->path();
    return std::nullopt;
}

// "E:\DriveZVK\ZVKAplic.ini": the root of E from the drive table (as configured), then each name
// found without regard to case. A local path ("/opt/kestrova/ZVKAplic.ini") has its folder taken as
// it is and its last name found without regard to case.
std::optional<fs::path> acha(const std::string& configurado, const platform::DriveTable& drives) {
    std::string texto = configurado;
    for (auto& c : texto)
        if (c == '\\') c = '/';
    std::optional<fs::path> atual;
    std::string resto;
    if (texto.size() >= 2 && texto[1] == ':') {
        atual = drives.root(texto[0]);
        resto = texto.substr(2);
    } else {
        auto corte = texto.find_last_of('/');
        atual = fs::path(corte == std::string::npos ? "." : texto.substr(0, corte + 1));
        resto = corte == std::string::npos ? texto : texto.substr(corte + 1);
    }
    std::size_t de = 0;
    while (atual && de <= resto.size()) {
        auto ate = resto.find('/', de);
        if (ate == std::string::npos) ate = resto.size();
        if (ate > de) atual = achaNome(*atual, resto.substr(de, ate - de));
        de = ate + 1;
    }
    std::error_code ec;
    if (atual && !fs::exists(*atual, ec)) return std::nullopt; // a drive root that is not there
    return atual;
}

bool existe(const std::string& configurado, const platform::DriveTable& drives) {
    return acha(configurado, drives).has_value();
}

// An existing folder of that name (any case) is used; otherwise it is created, one level only: a
// drive whose root is missing is not ready and is not created here.
std::optional<fs::path> criaPasta(const fs::path& pai, const std::string& nome) {
    if (auto p = achaNome(pai, nome)) return p;
    std::error_code ec;
    fs::create_directory(pai / nome, ec);
    if (ec) return std::nullopt;
    return pai / nome;
}

void criaPastasDeTrabalho(const platform::DriveTable& drives) {
    auto raiz = drives.root('C');
    if (!raiz) return;
    if (auto zvk = criaPasta(*raiz, "DriveZVK")) criaPasta(*zvk, "TMP");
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
    if (achaNome(inst.home, kArquivoConfiguracao)) {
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
    if (auto arquivo = acha(pastaConfiguracao + kArquivoConfiguracao, inst.drives))
        valor = ini::IniFile::load(*arquivo).get("IBGERENCIA", "PATH IB");
    const std::string ext = Extensao(valor);
    if (ext == ".GDB" || ext == ".ZVK") return valor;
    return valor + kBancoGerenciaPadrao;
}

} // namespace kestrova
