#pragma once
// A secret held in memory (a certificate password, a pass phrase): its bytes are wiped when it is
// replaced or destroyed, and a text moved into it is wiped at its source, so that no copy outlives
// its use in a core dump or in freed memory. Never log or print one.
#include <string>
#include <string_view>

namespace kestrova::crypto {

/// Overwrites every byte the string holds (its whole capacity) and empties it.
void wipe(std::string& text) noexcept;

class SecretString;

/// Tells two secrets apart without holding either (for cache keys): a keyed hash, hexadecimal, under a
/// key drawn once per process.
std::string fingerprint(const SecretString& secret);

class SecretString {
public:
    SecretString() = default;
    SecretString(std::string&& text) noexcept; // NOLINT: implicit, so that a secret read is kept at once
    SecretString(std::string_view text);       // NOLINT
    SecretString(const std::string& text) : SecretString(std::string_view(text)) {} // NOLINT
    SecretString(const char* text) : SecretString(std::string_view(text)) {}        // NOLINT
    SecretString(const SecretString& other);
    SecretString(SecretString&& other) noexcept;
    SecretString& operator=(const SecretString& other);
    SecretString& operator=(SecretString&& other) noexcept;
    ~SecretString();

    std::string_view view() const { return m_text; }
    const char* c_str() const { return m_text.c_str(); }
    bool empty() const { return m_text.empty(); }
    std::size_t size() const { return m_text.size(); }
    void clear() noexcept { wipe(m_text); }

    friend bool operator==(const SecretString& a, std::string_view b) { return a.view() == b; }

private:
    std::string m_text;
};

} // namespace kestrova::crypto
