/*
 * Opens, creates, detaches and drops Firebird databases through the C client API. attach and
 * create both build a database parameter block with makeDpb and pass it along with the target
 * path. Dpb appends tag-length-value entries to one preallocated buffer that is wiped when it is
 * destroyed. The returned handle lands in an IscHandle whose cleanup function, detachDatabase,
 * ignores errors. isServerLocation classifies a connection string on its own.
 */
#include "infra/fb/Connection.h"

#include <type_traits>

#include "infra/fb/EmbeddedRoot.h"
#include "infra/fb/StatusCheck.h"
#include "infra/fb/Win1252.h"

namespace kestrova::fb {

// IscHandle stores HandleValue, and the client calls receive its address as FB_API_HANDLE*, so the
// two types must match.
static_assert(std::is_same_v<FB_API_HANDLE, HandleValue>,
              "FB_API_HANDLE is not the handle type IscHandle holds");

namespace detail {
void detachDatabase(HandleValue& h) noexcept {
    ISC_STATUS_ARRAY status;
    isc_detach_database(status, &h);
}
} // namespace detail

namespace {

// The block carries the password: one buffer, large enough never to move, wiped when done.
class Dpb {
public:
    Dpb() {
        // 4096 bytes so appends never reallocate and leave a copy of the password in freed memory.
        // Each text entry takes at most 257 bytes.
        m_bytes.reserve(4096);
        m_bytes.push_back(static_cast<char>(isc_dpb_version1));
    }
    ~Dpb() { crypto::wipe(m_bytes); }
    Dpb(Dpb&& other) noexcept : m_bytes(std::move(other.m_bytes)) { crypto::wipe(other.m_bytes); }
    Dpb(const Dpb&) = delete;
    Dpb& operator=(const Dpb&) = delete;
    Dpb& operator=(Dpb&&) = delete;
    void text(char tag, std::string_view value) {
        if (value.size() > 255) throw UsageError("connection parameter longer than 255 bytes");
        m_bytes.push_back(tag);
        // The length is a single byte, which is why the limit above is 255.
        m_bytes.push_back(static_cast<char>(value.size()));
        m_bytes += value;
    }
    void integer(char tag, unsigned int value) {
        m_bytes.push_back(tag);
        m_bytes.push_back(4);
        // Little-endian: 8192 is written as 4, then 00 20 00 00.
        for (int i = 0; i < 4; ++i)
            m_bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    }
    void byte(char tag, unsigned char value) {
        m_bytes.push_back(tag);
        m_bytes.push_back(1);
        m_bytes.push_back(static_cast<char>(value));
    }
    const char* data() const { return m_bytes.data(); }
    short size() const { return static_cast<short>(m_bytes.size()); }

private:
    std::string m_bytes;
};

Dpb makeDpb(const ConnectParams& p, bool creating) {
    Dpb dpb;
    // An empty user or password is left out rather than sent empty. The user name is converted to
    // WIN1252, while the password bytes pass unchanged.
    if (!p.user.empty()) dpb.text(isc_dpb_user_name, utf8ToWin1252(p.user));
    if (!p.password.empty()) dpb.text(isc_dpb_password, p.password.view());
    dpb.text(isc_dpb_lc_ctype, "WIN1252");
    dpb.integer(isc_dpb_sql_dialect, 3);
    // Embedded means in-process: never fall back to a server, whatever the configuration says.
    dpb.text(isc_dpb_config, p.embedded ? "Providers=Engine12" : "Providers=Remote");
    if (creating) {
        dpb.integer(isc_dpb_page_size, static_cast<unsigned int>(p.pageSize));
        dpb.text(isc_dpb_set_db_charset, "WIN1252");
        dpb.byte(isc_dpb_force_write, p.forcedWrites ? 1 : 0);
    }
    return dpb;
}

} // namespace

Connection Connection::attach(const ConnectParams& params) {
    if (params.embedded) ensureEmbeddedRootActive();
    Connection c;
    c.m_database = params.database;
    c.m_embedded = params.embedded;
    Dpb dpb = makeDpb(params, false);
    ISC_STATUS_ARRAY status;
    // A path length of 0 tells the client to read the path up to its NUL.
    isc_attach_database(status, 0, params.database.c_str(), c.m_handle.out(), dpb.size(), dpb.data());
    detail::check(status, "attach " + params.database);
    return c;
}

Connection Connection::create(const ConnectParams& params) {
    if (params.embedded) ensureEmbeddedRootActive();
    Connection c;
    c.m_database = params.database;
    c.m_embedded = params.embedded;
    Dpb dpb = makeDpb(params, true);
    ISC_STATUS_ARRAY status;
    isc_create_database(status, 0, params.database.c_str(), c.m_handle.out(), dpb.size(), dpb.data(), 0);
    detail::check(status, "create " + params.database);
    return c;
}

void Connection::detach() {
    if (!m_handle) return;
    ISC_STATUS_ARRAY status;
    isc_detach_database(status, m_handle.ptr());
    if (detail::failed(status)) {
        m_handle.release(); // the client keeps no usable attachment after a failed detach
        detail::throwStatus(status, "detach " + m_database, std::source_location::current());
    }
    m_handle.release();
}

void Connection::drop() {
    if (!m_handle) return;
    ISC_STATUS_ARRAY status;
    isc_drop_database(status, m_handle.ptr());
    // release comes after check, so a failed drop leaves the handle set and the destructor still
    // detaches.
    detail::check(status, "drop " + m_database);
    m_handle.release();
}

bool isServerLocation(const std::string& database) {
    auto colon = database.find(':');
    // colon < 2 treats "C:\db\x.fdb" as a local drive path.
    if (colon == std::string::npos || colon < 2) return false;
    std::string host = database.substr(0, colon);
    // The host may not start with '/' or contain '\': "srv/3050:/data/x.fdb" is a server location,
    // "/opt/db:x" is not.
    return host.find('/') != 0 && host.find('\\') == std::string::npos;
}

} // namespace kestrova::fb
