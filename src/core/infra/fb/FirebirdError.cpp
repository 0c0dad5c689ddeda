/*
 * Turns a Firebird status vector into a FirebirdError that carries the isc_arg_gds codes, SQLCODE,
 * SQLSTATE, the client's message lines converted to UTF-8, and the caller's source location. The
 * constructor sorts the codes into Retry, Reconnect or Other, and builds the what() text from the
 * operation, the message and the SQLCODE.
 */
#include "infra/fb/FirebirdError.h"

#include <algorithm>

#include "infra/fb/StatusCheck.h"
#include "infra/fb/Win1252.h"

namespace kestrova::fb {

namespace {
// Every code is checked against the reconnect list before any is checked against the retry list,
// so a status that holds both a deadlock and a lost connection counts as Reconnect. A status with
// no listed code, or no codes at all, is Other.
FirebirdError::Kind classify(const std::vector<std::intptr_t>& codes) {
    static constexpr std::intptr_t retry[] = {isc_lock_conflict, isc_deadlock, isc_update_conflict};
    static constexpr std::intptr_t reconnect[] = {
        isc_network_error, isc_net_read_err, isc_net_write_err, isc_conn_lost,      isc_lost_db_connection,
        isc_shutdown,      isc_att_shutdown, isc_shutinprog,    isc_net_connect_err};
    for (auto c : codes)
        if (std::find(std::begin(reconnect), std::end(reconnect), c) != std::end(reconnect))
            return FirebirdError::Kind::Reconnect;
    for (auto c : codes)
        if (std::find(std::begin(retry), std::end(retry), c) != std::end(retry))
            return FirebirdError::Kind::Retry;
    return FirebirdError::Kind::Other;
}

// The result has the form "operation: text (SQLCODE n)". The SQLCODE suffix is left out when the
// code is 0.
std::string describe(const std::string& operation, const std::string& text, int sqlcode) {
    std::string s = operation + ": " + text;
    if (sqlcode != 0) s += " (SQLCODE " + std::to_string(sqlcode) + ")";
    return s;
}
} // namespace

FirebirdError::FirebirdError(std::string operation, std::vector<std::intptr_t> codes, int sqlcode,
                             std::string sqlstate, std::string text, std::source_location where)
    : std::runtime_error(describe(operation, text, sqlcode)), m_operation(std::move(operation)),
      m_codes(std::move(codes)), m_sqlcode(sqlcode), m_sqlstate(std::move(sqlstate)), m_text(std::move(text)),
      m_where(where), m_kind(classify(m_codes)) {}

// Searches every code of the vector, not only the first one, which code() returns.
bool FirebirdError::hasCode(std::intptr_t code) const {
    return std::find(m_codes.begin(), m_codes.end(), code) != m_codes.end();
}

namespace detail {

// Always throws. For the vector {isc_arg_gds, A, isc_arg_string, ptr, isc_arg_gds, B, isc_arg_end}
// it collects the codes {A, B}.
void throwStatus(const ISC_STATUS* status, std::string_view operation, std::source_location where) {
    std::vector<std::intptr_t> codes;
    // Walk the status vector: clusters of (argument kind, value...).
    for (const ISC_STATUS* p = status; *p != isc_arg_end;) {
        ISC_STATUS kind = *p++;
        if (kind == isc_arg_gds) {
            codes.push_back(static_cast<std::intptr_t>(*p++));
        } else if (kind == isc_arg_cstring) {
            // A cstring argument takes two slots, a length and a pointer. Every other non-gds kind
            // takes one.
            p += 2;
        } else if (kind == isc_arg_end) {
            break;
        } else {
            ++p;
        }
    }
    int sqlcode = static_cast<int>(isc_sqlcode(status));
    // fb_sqlstate writes five characters and a terminator, so six bytes hold the state.
    char state[6] = {};
    fb_sqlstate(state, status);

    std::string text;
    char buffer[1024];
    const ISC_STATUS* cursor = status;
    // Each fb_interpret call writes one message line and moves the cursor on. It returns 0 once
    // the vector is exhausted.
    while (fb_interpret(buffer, sizeof buffer, &cursor) > 0) {
        if (!text.empty()) text += "; ";
        // Messages carry names and values in the connection's character set.
        text += win1252ToUtf8(buffer);
    }
    // When the client gives no text, the message falls back to the first code, or 0 when there is
    // no code.
    if (text.empty()) text = "Firebird error " + std::to_string(codes.empty() ? 0 : codes.front());
    throw FirebirdError(std::string(operation), std::move(codes), sqlcode, std::string(state),
                        std::move(text), where);
}

} // namespace detail
} // namespace kestrova::fb
