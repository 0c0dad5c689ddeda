// INI reader and writer: any text parses, writing is stable, and a key that was set reads back.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "infra/ini/IniFile.h"

using kestrova::ini::IniFile;

namespace {

[[noreturn]] void falha() {
    __builtin_trap();
}

std::string lower(std::string s) {
    for (auto& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string trim(const std::string& s) {
    auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    auto e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string entrada(reinterpret_cast<const char*>(data), size);

    // The input is "section\x01key\x01value\x01file text"; without separators it is all file text.
    std::string secao = "IBGERENCIA", chave = "PATH IB", valor = "C:\\DriveZVK\\GERENCIA.ZVK",
                texto = entrada;
    if (auto a = entrada.find('\x01'); a != std::string::npos) {
        auto b = entrada.find('\x01', a + 1);
        auto c = b == std::string::npos ? std::string::npos : entrada.find('\x01', b + 1);
        if (c != std::string::npos) {
            secao = entrada.substr(0, a);
            chave = entrada.substr(a + 1, b - a - 1);
            valor = entrada.substr(b + 1, c - b - 1);
            texto = entrada.substr(c + 1);
        }
    }

    IniFile ini = IniFile::parse(texto);
    (void)ini.get(secao, chave);
    (void)ini.keys(secao);

    // Writing is stable.
    const std::string escrito = ini.text();
    if (IniFile::parse(escrito).text() != escrito) falha();

    try {
        ini.set(secao, chave, valor);
    } catch (const std::invalid_argument&) {
        return 0; // names and values that cannot be written as one INI line are refused
    }
    IniFile relido = IniFile::parse(ini.text());
    if (relido.get(secao, chave, "\x02") != trim(valor)) falha();
    // Setting a key must not change what any other key of the file reads.
    for (const auto& k : IniFile::parse(texto).keys(secao)) {
        if (lower(k) == lower(chave)) continue; // names ignore case
        if (relido.find(secao, k) != IniFile::parse(texto).find(secao, k)) falha();
    }
    return 0;
}
