#pragma once
// File-system pieces of the request exchange: names taken from an exchange folder, the Windows-like
// mask match, the archive attribute kept by Samba, and folder names matched without regard to case.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova {

constexpr std::uint32_t kAtributoDiretorio = 0x10;
constexpr std::uint32_t kAtributoArquivo = 0x20; // archive
constexpr std::uint32_t kAtributoNormal = 0x80;

/// A name listed from a folder may become part of a path only when it is one plain name: not
/// empty, no "/" or "\", no "..", no control character.
bool NomeSeguro(std::string_view nome);

/// Windows mask match ("*" any run, "?" one character), ignoring case.
bool CasaMascara(std::string_view nome, std::string_view mascara);

/// DOS attributes that Samba keeps in the user.DOSATTRIB extended attribute of the entry itself
/// (links are not followed); nullopt when the entry has none.
std::optional<std::uint32_t> AtributosDos(const std::filesystem::path& entrada);

/// The child of `pasta` whose name equals `nome` without regard to case when one exists (the first
/// in listing order), else pasta / nome. Windows folders such as "-Resp" and "-resp" are one folder.
std::filesystem::path FilhoSemCaixa(const std::filesystem::path& pasta, const std::string& nome);

} // namespace kestrova
