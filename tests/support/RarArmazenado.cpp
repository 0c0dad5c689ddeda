#include "RarArmazenado.h"

#include <cstdint>
#include <stdexcept>

#include <zlib.h>

namespace kestrova::teste {

namespace {

void le16(std::string& s, std::uint32_t v) {
    s += static_cast<char>(v & 0xff);
    s += static_cast<char>((v >> 8) & 0xff);
}

void le32(std::string& s, std::uint32_t v) {
    le16(s, v & 0xffff);
    le16(s, v >> 16);
}

std::uint32_t crc(const std::string& dados) {
    return static_cast<std::uint32_t>(
        crc32(0L, reinterpret_cast<const Bytef*>(dados.data()), static_cast<uInt>(dados.size())));
}

// A block: its header CRC (low 16 bits of the CRC32 of the rest of the header), then the rest.
std::string bloco(const std::string& semCrc) {
    std::string b;
    le16(b, crc(semCrc) & 0xffff);
    return b + semCrc;
}

} // namespace

std::string rarArmazenado(const std::vector<std::pair<std::string, std::string>>& membros) {
    std::string rar("Rar!\x1a\x07\x00", 7);
    std::string principal;
    principal += '\x73'; // archive header
    le16(principal, 0);  // flags
    le16(principal, 13); // header size
    le16(principal, 0);  // reserved
    le32(principal, 0);  // reserved
    rar += bloco(principal);

    for (const auto& [nome, dados] : membros) {
        if (nome.size() > 0xffff || dados.size() > 0xffffffffu) throw std::length_error("member too large");
        std::string h;
        h += '\x74';                                                // file header
        le16(h, 0x8000);                                            // data follows the header
        le16(h, static_cast<std::uint32_t>(32 + nome.size()));      // header size
        le32(h, static_cast<std::uint32_t>(dados.size()));          // packed size
        le32(h, static_cast<std::uint32_t>(dados.size()));          // unpacked size
        h += '\x02';                                                // host: Win32
        le32(h, crc(dados));                                        // file CRC
        le32(h, ((2024u - 1980u) << 25) | (1u << 21) | (1u << 16)); // 2024-01-01 00:00, MS-DOS format
        h += '\x1d';                                                // version 2.9 needed to extract
        h += '\x30';                                                // method: stored
        le16(h, static_cast<std::uint32_t>(nome.size()));
        le32(h, 0x20); // archive attribute
        h += nome;
        rar += bloco(h) + dados;
    }

    std::string fim;
    fim += '\x7b'; // end of archive
    le16(fim, 0x4000);
    le16(fim, 7);
    rar += bloco(fim);
    return rar;
}

} // namespace kestrova::teste
