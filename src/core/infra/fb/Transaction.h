#pragma once
// The one kind of transaction the program uses: read committed with record versions, no wait,
// read-write. Leaving the scope without commit() rolls back.
#include <string_view>
#include <vector>

#include "infra/fb/Connection.h"
#include "infra/fb/IscHandle.h"
#include "infra/fb/Row.h"
#include "infra/fb/Value.h"

namespace kestrova::fb {

namespace detail {
void rollbackTransaction(HandleValue& h) noexcept;
}

class Transaction {
public:
    /// Starts the transaction at once.
    explicit Transaction(Connection& connection);
    Transaction(Transaction&&) noexcept = default;
    Transaction& operator=(Transaction&&) noexcept = default;
    ~Transaction() = default; // rolls back when still active

    void commit();
    void rollback();
    /// Commit that keeps the transaction (and its open cursors) alive for the next unit of work.
    void commitRetaining();
    void rollbackRetaining();
    bool active() const { return static_cast<bool>(m_handle); }

    Connection& connection() { return *m_connection; }
    HandleValue* handle() { return m_handle.ptr(); }

    /// Prepares and runs one statement; its rows, if any, are dropped.
    void execute(std::string_view sql, const std::vector<Param>& params = {});
    /// Prepares and runs one statement and fetches every row.
    std::vector<Row> query(std::string_view sql, const std::vector<Param>& params = {});
    /// As query, but exactly one row is expected (UsageError otherwise).
    Row queryOne(std::string_view sql, const std::vector<Param>& params = {});

private:
    Connection* m_connection;
    IscHandle<detail::rollbackTransaction> m_handle;
};

} // namespace kestrova::fb
