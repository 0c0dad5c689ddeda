#pragma once
// A file line of an update record's text-file or executable block:
//   label=URL^label=folder=file name[=signature]
// The labels are ignored; the URL is everything between the first "=" and the "^". What follows a further
// "=" behind the file name is the Base64 Ed25519 signature of the downloaded file's bytes (of the archive
// itself for a RAR download), made with the maker's key.
#include <optional>
#include <string>
#include <string_view>

namespace kestrova::update {

struct LinhaArquivo {
    std::string url;
    std::string pasta;      // folder name inside the program folder ("raiz" is the program folder itself)
    std::string arquivo;    // file name, or a pattern "*.ext" for a text-file block
    std::string assinatura; // empty when the line carries none
    /// The URL's extension (after its last point, any case) is "rar".
    bool ehRar() const;
};

/// nullopt for a line without "=" before "^", without "^", or without the folder and the file name.
std::optional<LinhaArquivo> leLinhaArquivo(std::string_view linha);

} // namespace kestrova::update
