#include "exchange/ArquivosTroca.h"

#include <cerrno>
#include <cstdio>
#include <vector>

#include <sys/xattr.h>

#include "util/frmfunczvk.h"

namespace kestrova {

bool NomeSeguro(std::string_view nome) {
    if (nome.empty() || nome == "." || nome.find("..") != std::string_view::npos) return false;
    for (char c : nome) {
        auto u = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || u < 0x20 || u == 0x7F) return false;
    }
    return true;
}

namespace {

// Splits UTF-8 into characters so that "?" takes one character, not one byte.
std::vector<std::string> caracteres(std::string_view s) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < s.size();) {
        std::size_t n = 1;
        while (i + n < s.size() && (static_cast<unsigned char>(s[i + n]) & 0xC0) == 0x80)
            ++n;
        out.emplace_back(s.substr(i, n));
        i += n;
    }
    return out;
}

} // namespace

bool CasaMascara(std::string_view nome, std::string_view mascara) {
    auto n = caracteres(Minusculas(nome));
    auto m = caracteres(Minusculas(mascara));
    // Greedy match with one back-tracking point for the last "*".
    std::size_t i = 0, j = 0, estrela = std::string::npos, marca = 0;
    while (i < n.size()) {
        if (j < m.size() && (m[j] == "?" || m[j] == n[i])) {
            ++i;
            ++j;
        } else if (j < m.size() && m[j] == "*") {
            estrela = j++;
            marca = i;
        } else if (estrela != std::string::npos) {
            j = estrela + 1;
            i = ++marca;
        } else {
            return false;
        }
    }
    while (j < m.size() && m[j] == "*")
        ++j;
    return j == m.size();
}

std::optional<std::uint32_t> AtributosDos(const std::filesystem::path& entrada) {
    char valor[256];
    ssize_t n = ::lgetxattr(entrada.c_str(), "user.DOSATTRIB", valor, sizeof valor - 1);
    if (n <= 0) return std::nullopt;
    valor[n] = '\0';
    // Both forms Samba writes begin with the attributes as a hex text ("0x20"): the old plain text
    // and the newer binary record, whose first field is that text ended by a NUL.
    unsigned int atributos = 0;
    if (std::sscanf(valor, "0x%x", &atributos) != 1 && std::sscanf(valor, "0X%x", &atributos) != 1)
        return std::nullopt;
    return atributos;
}

std::filesystem::path FilhoSemCaixa(const std::filesystem::path& pasta, const std::string& nome) {
    std::error_code ec;
    auto exato = pasta / nome;
    if (std::filesystem::exists(std::filesystem::symlink_status(exato, ec))) return exato;
    for (std::filesystem::directory_iterator it(pasta, ec), fim; !ec && it != fim; it.increment(ec)) {
        auto candidato = it->path().filename().string();
        if (MesmoTexto(candidato, nome)) return it->path();
    }
    return exato;
}

} // namespace kestrova
