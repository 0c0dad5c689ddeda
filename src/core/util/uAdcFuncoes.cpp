#include "util/uAdcFuncoes.h"

#include <initializer_list>

#include "util/Cnpj.h"

namespace kestrova {
namespace {

struct Grupo {
    std::size_t inicio; // 1-based, as the masks are written
    std::size_t tamanho;
    const char* separador; // written before the group
};

// Cuts like Copy(s, inicio, tamanho): a group beyond the text is empty, the separators stay.
std::string aplica(std::string_view s, std::initializer_list<Grupo> grupos) {
    std::string out;
    for (const auto& g : grupos) {
        out += g.separador;
        if (g.inicio - 1 < s.size()) out.append(s.substr(g.inicio - 1, g.tamanho));
    }
    return out;
}

std::string mascaraCep(std::string_view s) {
    return aplica(s, {{1, 2, ""}, {3, 3, "."}, {6, 3, "-"}});
}
std::string mascaraCnpj(std::string_view s) {
    return aplica(s, {{1, 2, ""}, {3, 3, "."}, {6, 3, "."}, {9, 4, "/"}, {13, 2, "-"}});
}
std::string mascaraCpf(std::string_view s) {
    return aplica(s, {{1, 3, ""}, {4, 3, "."}, {7, 3, "."}, {10, 2, "-"}});
}

} // namespace

std::string Mascara(std::string_view texto, std::string_view tipo) {
    if (MesmoTexto(tipo, "CEP")) return mascaraCep(SomenteDigitos(texto));
    if (MesmoTexto(tipo, "CNPJ")) return mascaraCnpj(ChaveCnpj(texto));
    if (MesmoTexto(tipo, "CPF")) return mascaraCpf(SomenteDigitos(texto));
    return {};
}

std::string MascaraDocumento(std::string_view digitos, std::string_view tipo) {
    return tipo == "F" ? mascaraCpf(digitos) : mascaraCnpj(digitos);
}

} // namespace kestrova
