#pragma once
// Reads RAR archives (RAR 4.x and 5) through libarchive, entry by entry. Entry names are data, never
// paths: the caller picks the entry it expects and says where its bytes go.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace kestrova::archive {

class ArchiveError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ArchiveEntry {
    std::string name; // as stored in the archive
    bool regularFile = false;
    std::int64_t size = -1; // -1 when the archive does not say
};

class ArchiveReader {
public:
    /// Opens a RAR archive file; throws ArchiveError when it cannot be read as one.
    explicit ArchiveReader(const std::filesystem::path& file);
    ~ArchiveReader();
    ArchiveReader(ArchiveReader&&) noexcept;
    ArchiveReader& operator=(ArchiveReader&&) noexcept;

    /// The next entry's header; nullopt after the last one. Throws ArchiveError on a damaged archive.
    std::optional<ArchiveEntry> next();

    /// Writes the current entry's bytes to `target` (created or truncated, mode 0600). Throws
    /// ArchiveError when the entry holds more than `maxBytes`, fails its check or cannot be written;
    /// `target` may then hold part of it.
    void extractTo(const std::filesystem::path& target, std::uint64_t maxBytes);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace kestrova::archive
