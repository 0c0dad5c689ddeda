#include "infra/fb/Transaction.h"

#include "infra/fb/StatusCheck.h"
#include "infra/fb/Statement.h"

namespace kestrova::fb {

namespace detail {
void rollbackTransaction(HandleValue& h) noexcept {
    ISC_STATUS_ARRAY status;
    isc_rollback_transaction(status, &h);
}
} // namespace detail

namespace {
// Read committed with record versions sees other transactions' committed rows at once; no wait makes a
// write that meets a locked row fail immediately instead of blocking the caller.
const char kTpb[] = {isc_tpb_version3, isc_tpb_write, isc_tpb_read_committed, isc_tpb_rec_version,
                     isc_tpb_nowait};
} // namespace

Transaction::Transaction(Connection& connection) : m_connection(&connection) {
    ISC_STATUS_ARRAY status;
    isc_start_transaction(status, m_handle.out(), 1, connection.handle(),
                          static_cast<unsigned short>(sizeof kTpb), kTpb);
    detail::check(status, "start transaction on " + connection.database());
}

void Transaction::commit() {
    ISC_STATUS_ARRAY status;
    isc_commit_transaction(status, m_handle.ptr()); // zeroes the handle on success
    detail::check(status, "commit");
}

void Transaction::rollback() {
    ISC_STATUS_ARRAY status;
    isc_rollback_transaction(status, m_handle.ptr());
    detail::check(status, "rollback");
}

void Transaction::commitRetaining() {
    ISC_STATUS_ARRAY status;
    isc_commit_retaining(status, m_handle.ptr());
    detail::check(status, "commit retaining");
}

void Transaction::rollbackRetaining() {
    ISC_STATUS_ARRAY status;
    isc_rollback_retaining(status, m_handle.ptr());
    detail::check(status, "rollback retaining");
}

void Transaction::execute(std::string_view sql, const std::vector<Param>& params) {
    Statement st(*this, sql);
    st.execute(params);
}

std::vector<Row> Transaction::query(std::string_view sql, const std::vector<Param>& params) {
    Statement st(*this, sql);
    st.execute(params);
    return st.fetchAll();
}

Row Transaction::queryOne(std::string_view sql, const std::vector<Param>& params) {
    Statement st(*this, sql);
    st.execute(params);
    return st.oneRow();
}

} // namespace kestrova::fb
