/*
 * Opens one file with libarchive, allowing only the RAR 4.x and RAR 5 readers, and lets the caller
 * walk the entry headers with next(). After each header, extractTo() can copy that entry's bytes
 * to a file. Both calls work on the libarchive handle kept in Impl, which archive_read_free
 * releases when the reader goes. extractTo() reads the entry that the last next() moved to, so it
 * belongs between a next() that returned an entry and the following next().
 */
#include "infra/archive/ArchiveReader.h"

#include <cerrno>
#include <cstring>

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "infra/Handles.h"

namespace kestrova::archive {

namespace {

using ArchivePtr = Handle<struct archive, archive_read_free>;

// When a handle is given and libarchive has a text for its last error, that text is appended after
// ": ", as in "damaged archive x.rar: <reason>"; otherwise the message is `what` alone.
[[noreturn]] void fail(struct archive* a, const std::string& what) {
    const char* text = a ? archive_error_string(a) : nullptr;
    throw ArchiveError(what + (text ? std::string(": ") + text : std::string()));
}

} // namespace

// The path is kept as a string only so that error messages can name the archive.
struct ArchiveReader::Impl {
    ArchivePtr archive;
    std::string file;
};

ArchiveReader::ArchiveReader(const std::filesystem::path& file) : m_impl(std::make_unique<Impl>()) {
    m_impl->file = file.string();
    m_impl->archive.reset(archive_read_new());
    struct archive* a = m_impl->archive.get();
    if (!a) throw ArchiveError("archive_read_new failed");
    // Only the RAR readers: nothing else downloaded is meant to be opened as an archive.
    if (archive_read_support_format_rar(a) != ARCHIVE_OK || archive_read_support_format_rar5(a) != ARCHIVE_OK)
        fail(a, "RAR support missing");
    // Reads from the file in blocks of 64 KiB.
    if (archive_read_open_filename(a, m_impl->file.c_str(), 64 * 1024) != ARCHIVE_OK)
        fail(a, "cannot open " + m_impl->file + " as a RAR archive");
}

ArchiveReader::~ArchiveReader() = default;
ArchiveReader::ArchiveReader(ArchiveReader&&) noexcept = default;
ArchiveReader& ArchiveReader::operator=(ArchiveReader&&) noexcept = default;

std::optional<ArchiveEntry> ArchiveReader::next() {
    struct archive* a = m_impl->archive.get();
    archive_entry* entry = nullptr;
    const int rc = archive_read_next_header(a, &entry);
    // EOF ends the walk. ARCHIVE_WARN still gives a usable header; every other code throws.
    if (rc == ARCHIVE_EOF) return std::nullopt;
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) fail(a, "damaged archive " + m_impl->file);
    ArchiveEntry result;
    const char* name = archive_entry_pathname(entry);
    result.name = name ? name : "";
    result.regularFile = archive_entry_filetype(entry) == AE_IFREG;
    // When the header carries no size, `size` keeps its default of -1.
    if (archive_entry_size_is_set(entry)) result.size = archive_entry_size(entry);
    return result;
}

void ArchiveReader::extractTo(const std::filesystem::path& target, std::uint64_t maxBytes) {
    struct archive* a = m_impl->archive.get();
    // O_NOFOLLOW refuses a symlink at the last component of `target`, and O_TRUNC drops what was
    // there before. On any throw below, UniqueFd closes the descriptor.
    UniqueFd fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.valid()) throw ArchiveError("cannot create " + target.string() + ": " + std::strerror(errno));
    std::uint64_t total = 0;
    char buffer[64 * 1024];
    for (;;) {
        const la_ssize_t n = archive_read_data(a, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) fail(a, "cannot read the entry from " + m_impl->file);
        total += static_cast<std::uint64_t>(n);
        // The limit is checked against the running total before the chunk is written. With
        // maxBytes 100 and a first chunk of 65536 bytes, it throws with nothing written.
        if (total > maxBytes)
            throw ArchiveError("entry larger than " + std::to_string(maxBytes) + " bytes in " + m_impl->file);
        const char* p = buffer;
        std::size_t left = static_cast<std::size_t>(n);
        // write() may take fewer bytes than asked, so the loop moves past what was taken; EINTR is
        // retried.
        while (left > 0) {
            const ssize_t w = ::write(fd.get(), p, left);
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) throw ArchiveError("cannot write " + target.string() + ": " + std::strerror(errno));
            p += w;
            left -= static_cast<std::size_t>(w);
        }
    }
    // fsync makes the bytes durable before success is reported. release() keeps UniqueFd from
    // closing a second time, and the close error is reported too. If fsync fails, close is skipped
    // and the destructor closes the descriptor.
    if (::fsync(fd.get()) != 0 || ::close(fd.release()) != 0)
        throw ArchiveError("cannot write " + target.string() + ": " + std::strerror(errno));
}

} // namespace kestrova::archive
