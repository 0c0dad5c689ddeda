#pragma once
// Move-only owner of one Firebird API handle. FB_API_HANDLE is an unsigned int on 64-bit builds,
// not a pointer, so unique_ptr does not fit; the release function is a small adapter over the
// isc_* call that frees the handle (detach, rollback, drop statement, close blob).
#include <utility>

namespace kestrova::fb {

using HandleValue = unsigned int; // FB_API_HANDLE; checked against ibase.h in Connection.cpp

template <void (*Release)(HandleValue&) noexcept> class IscHandle {
public:
    IscHandle() = default;
    explicit IscHandle(HandleValue h) : m_handle(h) {}
    ~IscHandle() { reset(); }
    IscHandle(const IscHandle&) = delete;
    IscHandle& operator=(const IscHandle&) = delete;
    IscHandle(IscHandle&& other) noexcept : m_handle(std::exchange(other.m_handle, 0)) {}
    IscHandle& operator=(IscHandle&& other) noexcept {
        if (this != &other) {
            reset();
            m_handle = std::exchange(other.m_handle, 0);
        }
        return *this;
    }

    /// For the isc_* calls that fill a handle in; the handle must be empty.
    HandleValue* out() { return &m_handle; }
    /// For the isc_* calls that take the handle by address and may zero it (commit, detach).
    HandleValue* ptr() { return &m_handle; }
    HandleValue get() const { return m_handle; }
    explicit operator bool() const { return m_handle != 0; }

    void reset() noexcept {
        if (m_handle != 0) Release(m_handle);
        m_handle = 0;
    }
    HandleValue release() noexcept { return std::exchange(m_handle, 0); }

private:
    HandleValue m_handle = 0;
};

} // namespace kestrova::fb
