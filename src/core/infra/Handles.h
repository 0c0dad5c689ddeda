#pragma once
// Ownership of the C libraries' handles, in one place for every floor and tool: a pointer-shaped handle
// is a unique_ptr whose deleter is the library's own free function (no state, so the pointer stays
// 8 bytes), and a file descriptor is a UniqueFd. Either is released exactly once, on every path.
#include <memory>
#include <utility>

#include <unistd.h>

namespace kestrova {

/// Deleter calling `Fn` on a non-null pointer: xmlFreeDoc, EVP_PKEY_free, curl_easy_cleanup, ...
template <auto Fn> struct FreeWith {
    template <class T> void operator()(T* p) const noexcept {
        if (p) Fn(p);
    }
};

/// Handle<xmlDoc, xmlFreeDoc>: the object `T` owned and freed with `Fn`.
template <class T, auto Fn> using Handle = std::unique_ptr<T, FreeWith<Fn>>;

/// An open file descriptor, closed when the owner goes. -1 holds nothing. Move-only.
class UniqueFd {
public:
    UniqueFd() noexcept = default;
    explicit UniqueFd(int fd) noexcept : m_fd(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& o) noexcept : m_fd(o.release()) {}
    UniqueFd& operator=(UniqueFd&& o) noexcept {
        if (this != &o) reset(o.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const noexcept { return m_fd; }
    bool valid() const noexcept { return m_fd >= 0; }
    /// Gives the descriptor up without closing it.
    int release() noexcept { return std::exchange(m_fd, -1); }
    /// Closes the descriptor held (its error ignored: a destructor path has no one to tell) and takes `fd`.
    void reset(int fd = -1) noexcept {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd = -1;
};

} // namespace kestrova
