#pragma once
// ZIP archives through libarchive: an archive written whole under a temporary name and renamed into
// place (a reader never sees half of one), optionally keeping the entries of the archive it replaces,
// and the listing and contents of an existing one.
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace kestrova::archive {

/// The archive could not be read or written; the text names the file and libarchive's reason.
class ZipError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ZipEntry {
    std::string name;             // path inside the archive, "/"-separated
    std::filesystem::path source; // regular file whose bytes are stored
};

/// Writes `entries` into `target`. With `keepExisting`, the entries of the archive already at `target`
/// whose names are not among `entries` are carried over unchanged (what "add to the archive" means:
/// a file packed again replaces its old copy, nothing else is lost). The archive is written under a
/// hidden temporary name in the same folder, flushed and renamed over `target`; on any failure the
/// temporary file is removed and `target` is left as it was. Throws ZipError.
void writeZip(const std::filesystem::path& target, const std::vector<ZipEntry>& entries,
              bool keepExisting = false);

/// The entry names of the archive, in archive order (directories excluded). Throws ZipError.
std::vector<std::string> listZip(const std::filesystem::path& zip);

/// Every file entry with its bytes. Throws ZipError.
std::map<std::string, std::string> readZip(const std::filesystem::path& zip);

} // namespace kestrova::archive
