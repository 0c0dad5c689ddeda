/*
 * Writes ZIP archives with libarchive and reads existing ones. writeZip first rejects empty or
 * repeated names, switches the thread to C.UTF-8 and creates a hidden ".<name>.parcial" file
 * beside the target. A Writer streams entries into that descriptor, starting with the old
 * archive's entries carried through a Reader and then the new files. The central directory, fsync
 * and close follow, and a rename puts the file in place. RemoveUnlessKept deletes the temporary
 * file on every path that does not reach the rename. listZip and readZip use the same Reader and
 * keep only regular-file entries.
 */
#include "infra/archive/Zip.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <system_error>

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include "infra/Handles.h"

namespace kestrova::archive {

namespace fs = std::filesystem;

namespace {

using ArchivePtr = Handle<struct archive, archive_read_free>;
using WriterPtr = Handle<struct archive, archive_write_free>;
using EntryPtr = Handle<archive_entry, archive_entry_free>;

[[noreturn]] void fail(struct archive* a, const std::string& what, const fs::path& file) {
    const char* reason = a ? archive_error_string(a) : nullptr;
    throw ZipError(what + " " + file.string() + ": " + (reason ? reason : "erro desconhecido"));
}

// Stops on a failure; a warning (a name libarchive had to convert, say) still leaves a usable entry.
void check(int rc, struct archive* a, const std::string& what, const fs::path& file) {
    // Only codes below ARCHIVE_WARN, that is ARCHIVE_FAILED and ARCHIVE_FATAL, throw.
    if (rc < ARCHIVE_WARN) fail(a, what, file);
}

class Reader {
public:
    // Only the ZIP reader is enabled; a file in any other format fails at open.
    explicit Reader(const fs::path& zip) : m_zip(zip), m_a(archive_read_new()) {
        if (!m_a) throw ZipError("falha ao preparar a leitura de " + zip.string());
        check(archive_read_support_format_zip(m_a.get()), m_a.get(), "falha ao preparar a leitura de", zip);
        check(archive_read_open_filename(m_a.get(), zip.c_str(), 64 * 1024), m_a.get(), "falha ao abrir", zip);
    }

    /// The next entry; nullptr at the end.
    archive_entry* next() {
        archive_entry* entry = nullptr;
        const int rc = archive_read_next_header(m_a.get(), &entry);
        if (rc == ARCHIVE_EOF) return nullptr;
        check(rc, m_a.get(), "arquivo compactado danificado:", m_zip);
        return entry;
    }

    // Reads the whole current entry into memory. It is only meaningful after next() returned an
    // entry.
    std::string data() {
        std::string out;
        char buffer[64 * 1024];
        for (;;) {
            const la_ssize_t n = archive_read_data(m_a.get(), buffer, sizeof buffer);
            if (n == 0) return out;
            if (n < 0) fail(m_a.get(), "falha ao ler uma entrada de", m_zip);
            out.append(buffer, static_cast<std::size_t>(n));
        }
    }

private:
    fs::path m_zip;
    ArchivePtr m_a;
};

// The name of a file entry; nullptr for a directory or a link. A file whose name cannot be read is an
// error: carried over without it, the entry would be lost.
const char* fileName(archive_entry* entry, const fs::path& zip) {
    if (archive_entry_filetype(entry) != AE_IFREG) return nullptr;
    // The UTF-8 name depends on the thread locale set by Utf8Names, so every caller holds one.
    const char* name = archive_entry_pathname_utf8(entry);
    if (!name) throw ZipError("nome ilegível numa entrada de " + zip.string());
    return name;
}

// libarchive converts entry names through the thread's locale; every name here is UTF-8, whatever the
// process's locale is ("C" under systemd and in tests), so the thread works in C.UTF-8 meanwhile.
class Utf8Names {
public:
    // If C.UTF-8 cannot be created, m_locale stays null and the thread keeps its locale. Otherwise
    // uselocale returns the previous per-thread locale, which the destructor restores before
    // freeing.
    Utf8Names() : m_locale(newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr)) {
        if (m_locale) m_previous = uselocale(m_locale);
    }
    ~Utf8Names() {
        if (!m_locale) return;
        uselocale(m_previous);
        freelocale(m_locale);
    }
    Utf8Names(const Utf8Names&) = delete;
    Utf8Names& operator=(const Utf8Names&) = delete;

private:
    locale_t m_locale;
    locale_t m_previous = nullptr;
};

std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw ZipError("arquivo " + file.string() + " não pôde ser aberto para compactar");
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Reaching end of file is not an error; only bad(), a real read failure, throws.
    if (in.bad()) throw ZipError("falha ao ler " + file.string() + " para compactar");
    return content;
}

class Writer {
public:
    // The descriptor stays owned by the caller, and `shownAs` (the final target) is the name used
    // in messages. archive_write_free runs when m_a goes.
    Writer(int fd, const fs::path& shownAs) : m_path(shownAs), m_a(archive_write_new()) {
        if (!m_a) throw ZipError("falha ao preparar " + shownAs.string());
        check(archive_write_set_format_zip(m_a.get()), m_a.get(), "falha ao preparar", shownAs);
        check(archive_write_zip_set_compression_deflate(m_a.get()), m_a.get(), "falha ao preparar", shownAs);
        // Names are UTF-8 and marked so: an accountant's unzip on any system shows accents right.
        check(archive_write_set_format_option(m_a.get(), "zip", "hdrcharset", "UTF-8"), m_a.get(),
              "falha ao preparar", shownAs);
        check(archive_write_open_fd(m_a.get(), fd), m_a.get(), "falha ao abrir", shownAs);
    }

    void add(const std::string& name, const std::string& content, time_t mtime, mode_t perm) {
        EntryPtr entry(archive_entry_new());
        if (!entry) throw ZipError("falha ao preparar uma entrada de " + m_path.string());
        archive_entry_set_pathname_utf8(entry.get(), name.c_str());
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_perm(entry.get(), perm);
        // The size is set before the header is written because libarchive needs it in the header.
        // Empty content skips the data write, and a short write count counts as a failure.
        archive_entry_set_size(entry.get(), static_cast<la_int64_t>(content.size()));
        archive_entry_set_mtime(entry.get(), mtime, 0);
        check(archive_write_header(m_a.get(), entry.get()), m_a.get(), "falha ao gravar " + name + " em", m_path);
        if (!content.empty() &&
            archive_write_data(m_a.get(), content.data(), content.size()) != static_cast<la_ssize_t>(content.size()))
            fail(m_a.get(), "falha ao gravar " + name + " em", m_path);
        check(archive_write_finish_entry(m_a.get()), m_a.get(), "falha ao gravar " + name + " em", m_path);
    }

    /// Writes the central directory; the descriptor stays open for the caller to flush.
    void close() { check(archive_write_close(m_a.get()), m_a.get(), "falha ao concluir", m_path); }

private:
    fs::path m_path;
    WriterPtr m_a;
};

// The temporary file goes whenever the archive did not reach its place.
struct RemoveUnlessKept {
    fs::path path;
    bool keep = false;
    ~RemoveUnlessKept() {
        if (keep) return;
        std::error_code ec;
        fs::remove(path, ec);
    }
};

} // namespace

// Names are checked before anything is touched on disk. Two entries both named "a.txt", or one
// with an empty name, throw here.
void writeZip(const fs::path& target, const std::vector<ZipEntry>& entries, bool keepExisting) {
    std::set<std::string> names;
    for (const auto& e : entries)
        if (e.name.empty() || !names.insert(e.name).second)
            throw ZipError("nome de entrada vazio ou repetido para " + target.string() + ": \"" + e.name + "\"");

    const Utf8Names utf8;
    // The temporary file stays in the same folder so that the rename stays on one filesystem. For
    // /x/out.zip it is /x/.out.zip.parcial.
    const fs::path partial = target.parent_path() / ("." + target.filename().string() + ".parcial");
    // The guard is declared before fd and w, so on unwinding the writer goes first, then the
    // descriptor is closed, and only then is the file removed.
    RemoveUnlessKept guard{partial};
    UniqueFd fd(::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!fd.valid())
        throw ZipError("arquivo " + partial.string() + " não pôde ser criado: " + std::strerror(errno));

    Writer w(fd.get(), target);
    std::error_code ec;
    // An error from exists() yields false, so the old archive is treated as absent.
    if (keepExisting && fs::exists(target, ec)) {
        Reader old(target);
        // Old entries go first, in archive order. Those whose names are among `entries` are
        // skipped, so only the new copy remains. Their mtime and permission bits carry over.
        while (archive_entry* entry = old.next()) {
            const char* name = fileName(entry, target);
            if (!name || names.count(name)) continue;
            // The name is copied out of libarchive's entry storage before data() reads on.
            const std::string kept = name;
            w.add(kept, old.data(), archive_entry_mtime(entry), archive_entry_perm(entry) & 0777);
        }
    }
    for (const auto& e : entries) {
        // stat() supplies the mtime. New entries always get mode 0644, whatever the source's mode
        // is.
        struct stat st{};
        if (::stat(e.source.c_str(), &st) != 0)
            throw ZipError("arquivo " + e.source.string() + " não encontrado para compactar: " +
                           std::strerror(errno));
        w.add(e.name, readFile(e.source), st.st_mtime, 0644);
    }
    // The central directory has to be written before fsync, or the flushed file would be an
    // incomplete ZIP.
    w.close();
    if (::fsync(fd.get()) != 0)
        throw ZipError("falha ao gravar " + partial.string() + " no disco: " + std::strerror(errno));
    if (::close(fd.release()) != 0)
        throw ZipError("falha ao fechar " + partial.string() + ": " + std::strerror(errno));
    // rename() replaces `target` in one step, so readers see either the old or the new archive.
    fs::rename(partial, target, ec);
    if (ec) throw ZipError("arquivo " + target.string() + " não pôde ser gravado: " + ec.message());
    // Set only after a successful rename, at which point the temporary name no longer exists.
    guard.keep = true;
}

std::vector<std::string> listZip(const fs::path& zip) {
    const Utf8Names utf8;
    std::vector<std::string> names;
    Reader r(zip);
    while (archive_entry* entry = r.next()) {
        if (const char* name = fileName(entry, zip)) names.emplace_back(name);
    }
    return names;
}

// Keyed by name, so the bytes of a later entry overwrite those of an earlier entry with the same
// name, and iteration is sorted by name.
std::map<std::string, std::string> readZip(const fs::path& zip) {
    const Utf8Names utf8;
    std::map<std::string, std::string> files;
    Reader r(zip);
    while (archive_entry* entry = r.next()) {
        if (const char* name = fileName(entry, zip)) files[name] = r.data();
    }
    return files;
}

} // namespace kestrova::archive
