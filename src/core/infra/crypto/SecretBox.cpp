/*
 * Keeps a 32-byte key read from an owner-only file and uses it with libsodium to seal and open
 * settings values and to compute keyed digests. loadOrCreate first writes a fresh random key with
 * createKeyFile when no file entry exists. Both paths then go through load, which checks the
 * file's type, mode and size before copying the key into a SecretBox. seal and open are inverses
 * over "sealed:v1:" + base64(nonce + tag and ciphertext). Temporary copies of key material are
 * zeroed, and the destructor zeroes the box's own key.
 */
#include "infra/crypto/SecretBox.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include "infra/Handles.h"

namespace kestrova::crypto {
namespace {

void initSodium() {
    // sodium_init is thread-safe and returns 1 when it already ran.
    if (sodium_init() < 0) throw SecretError("libsodium could not be initialised");
}

std::string describe(const std::filesystem::path& file, const std::string& what) {
    return "key file " + file.string() + ": " + what;
}

void createKeyFile(const std::filesystem::path& keyFile) {
    std::array<unsigned char, SecretBox::kKeySize> key{};
    randombytes_buf(key.data(), key.size());
    // O_EXCL: two processes starting together must not both write a key; the loser reads the winner's.
    UniqueFd fd(::open(keyFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (fd.get() < 0) {
        sodium_memzero(key.data(), key.size());
        if (errno == EEXIST) return;
        throw SecretError(describe(keyFile, std::string("cannot create: ") + std::strerror(errno)));
    }
    bool ok = ::write(fd.get(), key.data(), key.size()) == static_cast<ssize_t>(key.size()) &&
              ::fsync(fd.get()) == 0;
    sodium_memzero(key.data(), key.size());
    // A short or empty file would fail load's 32-byte check on every later start, so it is removed
    // before throwing.
    if (!ok) {
        ::unlink(keyFile.c_str());
        throw SecretError(describe(keyFile, "cannot write the new key"));
    }
}

} // namespace

std::filesystem::path SecretBox::defaultKeyFile(const std::filesystem::path& home) {
    return home / kDefaultKeyFileName;
}

SecretBox SecretBox::load(const std::filesystem::path& keyFile) {
    initSodium();
    // O_NOFOLLOW makes a symbolic link at the key path fail to open instead of being read through.
    UniqueFd fd(::open(keyFile.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.get() < 0)
        throw SecretError(describe(keyFile, std::string("cannot open: ") + std::strerror(errno)));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        throw SecretError(describe(keyFile, "not a regular file"));
    // Any group or other permission bit refuses the file: mode 0640 leaves 040 here, and the error
    // reports "mode 0640".
    if ((st.st_mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        throw SecretError(describe(keyFile, std::string("group or others may access it (mode ") + mode +
                                                "); restrict it with chmod 600"));
    }
    if (st.st_size != static_cast<off_t>(kKeySize))
        throw SecretError(describe(keyFile, "must hold exactly 32 bytes"));
    std::array<unsigned char, kKeySize> key{};
    if (::read(fd.get(), key.data(), key.size()) != static_cast<ssize_t>(key.size())) {
        sodium_memzero(key.data(), key.size());
        throw SecretError(describe(keyFile, "cannot read"));
    }
    SecretBox box(key);
    sodium_memzero(key.data(), key.size());
    return box;
}

SecretBox SecretBox::loadOrCreate(const std::filesystem::path& keyFile) {
    initSodium();
    std::error_code ec;
    // symlink_status looks at the entry itself, so a dangling link counts as present and is handed
    // to load, which refuses it.
    if (!std::filesystem::exists(std::filesystem::symlink_status(keyFile, ec))) createKeyFile(keyFile);
    return load(keyFile);
}

bool SecretBox::isSealed(std::string_view stored) {
    // Matches "sealed:" of any version, so open can reject an unknown version instead of returning
    // it as clear text.
    return stored.substr(0, 7) == "sealed:";
}

SecretBox::SecretBox(const std::array<unsigned char, kKeySize>& key) : m_key(key) {}
SecretBox::SecretBox(const SecretBox& other) : m_key(other.m_key) {}
SecretBox& SecretBox::operator=(const SecretBox& other) {
    m_key = other.m_key;
    return *this;
}
SecretBox::~SecretBox() {
    sodium_memzero(m_key.data(), m_key.size());
}

std::string SecretBox::seal(std::string_view plain) const {
    // Layout: the nonce first, then the tag and ciphertext that crypto_secretbox_easy writes. An
    // empty plain text gives 24 + 16 = 40 bytes.
    std::vector<unsigned char> box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size());
    unsigned char* nonce = box.data();
    // A fresh random nonce on each call, so sealing the same text twice yields different stored
    // values.
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), nonce,
                          m_key.data());
    std::string b64(sodium_base64_ENCODED_LEN(box.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(b64.data(), b64.size(), box.data(), box.size(), sodium_base64_VARIANT_ORIGINAL);
    // The encoded length counts a terminating NUL, and trimming to strlen drops it: 40 bytes
    // encode to 56 characters plus the NUL.
    b64.resize(std::strlen(b64.c_str()));
    return std::string(kPrefix) + b64;
}

std::string SecretBox::mac(std::string_view data) const {
    // A key of its own for digests, so that the sealing key is never used by a second primitive.
    unsigned char subkey[crypto_auth_hmacsha256_KEYBYTES];
    // Uses subkey id 1 with the context "kestrmac", which libsodium needs to be exactly 8 bytes.
    // Changing either value changes every digest, so digests stored earlier would stop matching.
    crypto_kdf_derive_from_key(subkey, sizeof subkey, 1, "kestrmac", m_key.data());
    unsigned char out[crypto_auth_hmacsha256_BYTES];
    crypto_auth_hmacsha256(out, reinterpret_cast<const unsigned char*>(data.data()), data.size(), subkey);
    sodium_memzero(subkey, sizeof subkey);
    return std::string(reinterpret_cast<const char*>(out), sizeof out);
}

std::string SecretBox::open(std::string_view stored) const {
    if (!isSealed(stored)) return std::string(stored);
    // Here stored starts with "sealed:" but not "sealed:v1:", as in "sealed:v2:...". Such a value
    // is refused rather than passed through.
    if (stored.substr(0, kPrefix.size()) != kPrefix)
        throw SecretError("sealed value in an unknown format (expected " + std::string(kPrefix) + ")");
    std::string_view b64 = stored.substr(kPrefix.size());
    std::vector<unsigned char> box(b64.size());
    std::size_t len = 0;
    if (sodium_base642bin(box.data(), box.size(), b64.data(), b64.size(), nullptr, &len, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        len < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES)
        throw SecretError("sealed value is damaged (not valid base64 or too short)");
    std::string plain(len - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES, '\0');
    // A wrong key and an altered value both fail the tag check, and the two cases cannot be told
    // apart.
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()),
                                   box.data() + crypto_secretbox_NONCEBYTES,
                                   len - crypto_secretbox_NONCEBYTES, box.data(), m_key.data()) != 0)
        throw SecretError("sealed value cannot be opened: wrong key file or the value was altered");
    return plain;
}

} // namespace kestrova::crypto
