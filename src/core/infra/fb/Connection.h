#pragma once
// One attachment to a Firebird database, always with character set WIN1252 and SQL dialect 3.
#include <string>

#include "infra/crypto/SecretString.h"
#include "infra/fb/IscHandle.h"

namespace kestrova::fb {

namespace detail {
void detachDatabase(HandleValue& h) noexcept;
}

struct ConnectParams {
    /// A file path (embedded engine) or "host[/port]:path" (server).
    std::string database;
    /// True: open the file in-process with the embedded engine, never through a server.
    bool embedded = true;
    std::string user = "SYSDBA";
    crypto::SecretString password; // never logged
    // Used only when creating a database:
    int pageSize = 8192;
    bool forcedWrites = true;
};

class Connection {
public:
    /// Attaches to an existing database. A missing file is an error; nothing is created.
    static Connection attach(const ConnectParams& params);
    /// Creates a new database (error if the file exists) and stays attached to it.
    static Connection create(const ConnectParams& params);

    Connection(Connection&&) noexcept = default;
    Connection& operator=(Connection&&) noexcept = default;
    ~Connection() = default; // detaches, ignoring errors

    /// Detaches now; errors are thrown (the destructor swallows them).
    void detach();
    /// Deletes the database file and detaches (used to undo a creation that could not be finished).
    void drop();
    bool attached() const { return static_cast<bool>(m_handle); }
    const std::string& database() const { return m_database; }
    bool embedded() const { return m_embedded; }

    /// For the layer's own classes (transactions, statements, events).
    HandleValue* handle() { return m_handle.ptr(); }

private:
    Connection() = default;
    IscHandle<detail::detachDatabase> m_handle;
    std::string m_database;
    bool m_embedded = true;
};

/// True when the text is a server connection string: "host:path" or "host/port:path" with a host
/// longer than one character (a single letter before ':' is a drive).
bool isServerLocation(const std::string& database);

} // namespace kestrova::fb
