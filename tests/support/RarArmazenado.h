#pragma once
// A writer of RAR 4.x archives whose members are stored uncompressed (method 0x30), for the test
// fixtures: Debian ships no RAR writer. Marker block, archive header, one file header per member (MS-DOS
// date, Win32 host, archive attribute, CRC32 of the data) and the end-of-archive block.
#include <string>
#include <utility>
#include <vector>

namespace kestrova::teste {

/// The archive's bytes; each member is (name as stored, contents).
std::string rarArmazenado(const std::vector<std::pair<std::string, std::string>>& membros);

} // namespace kestrova::teste
