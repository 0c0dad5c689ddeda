/*
 * Parses one file line of an update record into a LinhaArquivo. The URL is the text between the
 * first "=" and the "^"; after the "^" at most three "=" cuts are made, so the fourth field keeps
 * every further "=" and a padded signature survives whole. The line and each kept field are
 * trimmed of whitespace, and ehRar looks only at the URL.
 */
#include "update/LinhaArquivo.h"

#include <algorithm>
#include <cctype>

namespace kestrova::update {

namespace {

std::string_view apara(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

} // namespace

bool LinhaArquivo::ehRar() const {
    const auto ponto = url.find_last_of('.');
    if (ponto == std::string::npos) return false;
    std::string ext = url.substr(ponto + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext == "rar";
}

std::optional<LinhaArquivo> leLinhaArquivo(std::string_view linha) {
    linha = apara(linha);
    const auto igual = linha.find('=');
    const auto circunflexo = linha.find('^');
    if (igual == std::string_view::npos || circunflexo == std::string_view::npos || circunflexo < igual)
        return std::nullopt;
    LinhaArquivo r;
    r.url = std::string(apara(linha.substr(igual + 1, circunflexo - igual - 1)));
    // After the "^": label=folder=file[=signature]. The signature is the whole rest of the line: its
    // Base64 padding is made of "=" too.
    std::string_view resto = linha.substr(circunflexo + 1);
    std::string_view partes[4];
    int n = 0;
    // With "rot=pasta=arq=SIG==" the cuts give "rot", "pasta", "arq", and "SIG==" stays whole as
    // the fourth part.
    while (n < 3) {
        const auto p = resto.find('=');
        if (p == std::string_view::npos) break;
        partes[n++] = resto.substr(0, p);
        resto = resto.substr(p + 1);
    }
    partes[n++] = resto;
    // n counts the remainder too, so "rot=pasta" gives n 2 and is refused, while "rot=pasta=arq"
    // gives 3.
    if (n < 3) return std::nullopt;
    r.pasta = std::string(apara(partes[1]));
    r.arquivo = std::string(apara(partes[2]));
    if (n == 4) r.assinatura = std::string(apara(partes[3]));
    if (r.url.empty() || r.arquivo.empty()) return std::nullopt;
    return r;
}

} // namespace kestrova::update
