/*
 * Wraps one prepared DSQL statement over the isc_* API. The constructor prepares and describes it,
 * execute binds parameters into input buffers and runs it, and fetch turns the output buffers into
 * Rows. Impl owns the handle, both XSQLDAs and the byte buffers their sqldata and sqlind fields
 * point into. Text is sent as WIN1252 and read back as UTF-8, except OCTETS text, which passes
 * raw. An executable procedure with outputs delivers its single row at execute; a select opens a
 * cursor that fetch walks until the end.
 */
#include "infra/fb/Statement.h"

#include <cstring>
#include <ctime>

#include "infra/fb/StatusCheck.h"
#include "infra/fb/Transaction.h"
#include "infra/fb/Win1252.h"

namespace kestrova::fb {

namespace {

// Release adapter for IscHandle. DSQL_drop frees the statement. The status is discarded because
// this runs from destructors.
void dropStatement(HandleValue& h) noexcept {
    ISC_STATUS_ARRAY status;
    isc_dsql_free_statement(status, &h, DSQL_drop);
}

// Used only when an exception leaves writeBlob or readBlob with the blob still open. The normal
// paths close the blob themselves and release the handle.
void closeBlob(HandleValue& h) noexcept {
    ISC_STATUS_ARRAY status;
    isc_close_blob(status, &h);
}

using StatementHandle = IscHandle<dropStatement>;
using BlobHandle = IscHandle<closeBlob>;

// The low byte of a text sqlsubtype is the character set id. Id 1 marks OCTETS, whose bytes pass
// without conversion.
constexpr short kCharsetOctets = 1;

// XSQLDA is a C struct with a trailing array: keep it in a byte buffer of the right length.
class Sqlda {
public:
    explicit Sqlda(short n = 1) { resize(n); }
    // XSQLDA_LENGTH(n) covers the header plus n XSQLVARs. Resizing zero-fills everything, so
    // earlier sqldata and sqlind pointers are lost and must be set up again.
    void resize(short n) {
        m_bytes.assign(XSQLDA_LENGTH(n), 0);
        get()->version = SQLDA_VERSION1;
        get()->sqln = n;
    }
    XSQLDA* get() { return reinterpret_cast<XSQLDA*>(m_bytes.data()); }
    const XSQLDA* get() const { return reinterpret_cast<const XSQLDA*>(m_bytes.data()); }
    XSQLVAR& var(int i) { return get()->sqlvar[i]; }

private:
    std::vector<char> m_bytes;
};

// The buffer ends up exactly sizeof(T) long, and bindOne later reports that length as sqllen for
// fixed-size types.
template <class T> void putBytes(std::vector<char>& buf, const T& v) {
    buf.resize(sizeof(T));
    std::memcpy(buf.data(), &v, sizeof(T));
}

template <class T> T getBytes(const char* p) {
    T v;
    std::memcpy(&v, p, sizeof(T));
    return v;
}

// std::tm counts years from 1900 and months from 0, hence the offsets. The client turns the date
// into its day number.
ISC_DATE encodeDate(const Date& d) {
    std::tm t{};
    t.tm_year = d.year - 1900;
    t.tm_mon = d.month - 1;
    t.tm_mday = d.day;
    ISC_DATE r;
    isc_encode_sql_date(&t, &r);
    return r;
}

// ISC_TIME counts units of a ten-thousandth of a second since midnight. For example, 13:05:07 with
// fraction 0 gives (13*60+5)*60+7 = 47107 seconds, times 10000, which is 471070000.
ISC_TIME encodeTime(const Time& tm) {
    return static_cast<ISC_TIME>(((tm.hour * 60 + tm.minute) * 60 + tm.second) * ISC_TIME_SECONDS_PRECISION +
                                 tm.fraction);
}

Date decodeDate(ISC_DATE v) {
    std::tm t{};
    isc_decode_sql_date(&v, &t);
    return Date{t.tm_year + 1900, t.tm_mon + 1, t.tm_mday};
}

// Reverses encodeTime: 471070000 gives fraction 0 and 47107 seconds, which is hour 13, minute 5,
// second 7.
Time decodeTime(ISC_TIME v) {
    Time t;
    t.fraction = static_cast<int>(v % ISC_TIME_SECONDS_PRECISION);
    unsigned int secs = v / ISC_TIME_SECONDS_PRECISION;
    t.hour = static_cast<int>(secs / 3600);
    t.minute = static_cast<int>((secs / 60) % 60);
    t.second = static_cast<int>(secs % 60);
    return t;
}

// SQL_TEXT is a fixed-width CHAR. SQL_VARYING is a VARCHAR whose buffer starts with a 2-byte
// length.
bool isText(short type) {
    return type == SQL_TEXT || type == SQL_VARYING;
}

} // namespace

struct Statement::Impl {
    Transaction* tx = nullptr;
    std::string sql;
    StatementHandle stmt;
    Sqlda in, out;
    std::vector<std::vector<char>> inData;
    std::vector<short> inInd;
    // bindOne overwrites sqltype, sqllen, sqlscale and sqlsubtype on each call. These copies keep
    // what the server described, which the NULL, OCTETS and blob cases need.
    std::vector<short> inDescribedType, inDescribedSubtype, inDescribedLen, inDescribedScale;
    std::vector<std::vector<char>> outData;
    std::vector<short> outInd;
    std::shared_ptr<const std::vector<std::string>> names;
    // One of the isc_info_sql_stmt_* values read by readType. It stays 0 if the info reply lacks
    // the item.
    int type = 0;
    bool cursorOpen = false;
    bool singletonPending = false; // EXECUTE PROCEDURE with outputs: the row comes with execute

    HandleValue* db() { return tx->connection().handle(); }

    std::string context() const {
        // The SQL is cut to 200 characters to keep error messages short.
        std::string s = sql.size() > 200 ? sql.substr(0, 200) + "..." : sql;
        return "statement [" + s + "]";
    }

    void prepare() {
        ISC_STATUS_ARRAY status;
        isc_dsql_allocate_statement(status, db(), stmt.out());
        detail::check(status, "allocate " + context());
        std::string text = utf8ToWin1252(sql);
        // Prepared in dialect 3. The output XSQLDA starts with one slot; the client sets sqld to
        // the real column count even when it exceeds sqln.
        isc_dsql_prepare(status, tx->handle(), stmt.ptr(), 0, text.c_str(), 3, out.get());
        detail::check(status, "prepare " + context());
        // With more columns than slots, the XSQLDA is enlarged and described again. The input side
        // below follows the same pattern.
        if (out.get()->sqld > out.get()->sqln) {
            out.resize(out.get()->sqld);
            isc_dsql_describe(status, stmt.ptr(), 1, out.get());
            detail::check(status, "describe " + context());
        }
        isc_dsql_describe_bind(status, stmt.ptr(), 1, in.get());
        detail::check(status, "describe parameters of " + context());
        if (in.get()->sqld > in.get()->sqln) {
            in.resize(in.get()->sqld);
            isc_dsql_describe_bind(status, stmt.ptr(), 1, in.get());
            detail::check(status, "describe parameters of " + context());
        }
        // Runs only after both XSQLDAs have their final size, because a resize would drop the
        // pointers these calls set.
        setUpInput();
        setUpOutput();
        readType();
    }

    void readType() {
        ISC_STATUS_ARRAY status;
        char item = isc_info_sql_stmt_type;
        char buffer[16] = {};
        isc_dsql_sql_info(status, stmt.ptr(), 1, &item, sizeof buffer, buffer);
        detail::check(status, "info of " + context());
        // The reply is the item byte, a 2-byte length, then the value. isc_vax_integer reads that
        // little-endian layout.
        if (buffer[0] == isc_info_sql_stmt_type) {
            auto len = static_cast<short>(isc_vax_integer(buffer + 1, 2));
            type = static_cast<int>(isc_vax_integer(buffer + 3, len));
        }
    }

    void setUpInput() {
        const int n = in.get()->sqld;
        inData.assign(static_cast<std::size_t>(n), {});
        inInd.assign(static_cast<std::size_t>(n), 0);
        inDescribedType.resize(static_cast<std::size_t>(n));
        inDescribedSubtype.resize(static_cast<std::size_t>(n));
        inDescribedLen.resize(static_cast<std::size_t>(n));
        inDescribedScale.resize(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) {
            const auto idx = static_cast<std::size_t>(i);
            // The low bit of sqltype is the nullable flag. It is cleared so that only the base
            // type is kept.
            inDescribedType[idx] = static_cast<short>(in.var(i).sqltype & ~1);
            inDescribedSubtype[idx] = in.var(i).sqlsubtype;
            inDescribedLen[idx] = in.var(i).sqllen;
            inDescribedScale[idx] = in.var(i).sqlscale;
        }
    }

    void setUpOutput() {
        const int n = out.get()->sqld;
        outData.assign(static_cast<std::size_t>(n), {});
        outInd.assign(static_cast<std::size_t>(n), 0);
        auto list = std::make_shared<std::vector<std::string>>();
        for (int i = 0; i < n; ++i) {
            XSQLVAR& v = out.var(i);
            short type = static_cast<short>(v.sqltype & ~1);
            // A VARYING column needs two extra bytes for its length prefix. A zero size still gets
            // one byte, so sqldata always points at storage.
            std::size_t size = static_cast<std::size_t>(v.sqllen) + (type == SQL_VARYING ? 2 : 0);
            auto& buf = outData[static_cast<std::size_t>(i)];
            buf.assign(size == 0 ? 1 : size, 0);
            v.sqldata = buf.data();
            v.sqlind = &outInd[static_cast<std::size_t>(i)];
            // Every column is marked nullable, so the client always writes its indicator into
            // outInd.
            v.sqltype = static_cast<short>(type | 1);
            // The alias is preferred, and the field name is used when there is none. These names
            // are the ones Row lookups match against.
            std::string name(v.aliasname, static_cast<std::size_t>(v.aliasname_length));
            if (name.empty()) name.assign(v.sqlname, static_cast<std::size_t>(v.sqlname_length));
            list->push_back(name);
        }
        names = std::move(list);
    }

    // Creates the blob in the statement's transaction and writes it in segments of at most 32768
    // bytes, which fits the unsigned short length. 70000 bytes go as 32768, 32768 and 4464. An
    // empty string writes no segment.
    ISC_QUAD writeBlob(const std::string& bytes, int index) {
        ISC_STATUS_ARRAY status;
        ISC_QUAD id{};
        BlobHandle blob;
        isc_create_blob2(status, db(), tx->handle(), blob.out(), &id, 0, nullptr);
        detail::check(status, "create blob for parameter " + std::to_string(index + 1) + " of " + context());
        constexpr std::size_t kSegment = 32768;
        for (std::size_t pos = 0; pos < bytes.size(); pos += kSegment) {
            auto len = static_cast<unsigned short>(std::min(kSegment, bytes.size() - pos));
            isc_put_segment(status, blob.ptr(), len, bytes.data() + pos);
            detail::check(status, "write blob for parameter " + std::to_string(index + 1));
        }
        isc_close_blob(status, blob.ptr());
        detail::check(status, "close blob for parameter " + std::to_string(index + 1));
        // Released after the explicit close, so BlobHandle's destructor does not close the blob a
        // second time.
        blob.release(); // closed above
        return id;
    }

    std::string readBlob(ISC_QUAD id, const std::string& column) {
        ISC_STATUS_ARRAY status;
        BlobHandle blob;
        isc_open_blob2(status, db(), tx->handle(), blob.out(), &id, 0, nullptr);
        detail::check(status, "open blob of column " + column);
        std::string bytes;
        char buffer[32768];
        for (;;) {
            unsigned short got = 0;
            // isc_segment means the buffer was filled before the segment ended. Its bytes are
            // kept, and the loop reads the rest.
            ISC_STATUS r = isc_get_segment(status, blob.ptr(), &got, sizeof buffer, buffer);
            if (r == isc_segstr_eof) break;
            if (r != 0 && r != isc_segment) detail::check(status, "read blob of column " + column);
            bytes.append(buffer, got);
        }
        isc_close_blob(status, blob.ptr());
        blob.release();
        return bytes;
    }

    // The count must match exactly. Two placeholders given three values throws a UsageError naming
    // the statement.
    void bind(const std::vector<Param>& params) {
        const int n = in.get()->sqld;
        if (static_cast<int>(params.size()) != n)
            throw UsageError(context() + " takes " + std::to_string(n) + " parameter(s), " +
                             std::to_string(params.size()) + " given");
        for (int i = 0; i < n; ++i)
            bindOne(i, params[static_cast<std::size_t>(i)]);
    }

    void bindOne(int i, const Param& p) {
        const auto idx = static_cast<std::size_t>(i);
        // The XSQLVAR is rebuilt from the Param's own type on each call, so the server converts it
        // to the described type. The indicator starts at 0, meaning not NULL.
        XSQLVAR& v = in.var(i);
        auto& buf = inData[idx];
        short described = inDescribedType[idx];
        v.sqlind = &inInd[idx];
        inInd[idx] = 0;
        v.sqlscale = 0;
        v.sqlsubtype = 0;
        short type = 0;
        try {
            std::visit(
                [&](const auto& value) {
                    using T = std::decay_t<decltype(value)>;
                    if constexpr (std::is_same_v<T, std::monostate>) {
                        // NULL keeps the described type, subtype, scale and length. It gets a
                        // zeroed buffer with room for a VARYING prefix, and indicator -1.
                        type = described;
                        v.sqlsubtype = inDescribedSubtype[idx];
                        v.sqlscale = inDescribedScale[idx];
                        v.sqllen = inDescribedLen[idx];
                        buf.assign(static_cast<std::size_t>(v.sqllen) + 2, 0);
                        inInd[idx] = -1;
                    } else if constexpr (std::is_same_v<T, std::int32_t>) {
                        type = SQL_LONG;
                        putBytes(buf, static_cast<ISC_LONG>(value));
                    } else if constexpr (std::is_same_v<T, std::int64_t>) {
                        type = SQL_INT64;
                        putBytes(buf, static_cast<ISC_INT64>(value));
                    } else if constexpr (std::is_same_v<T, double>) {
                        type = SQL_DOUBLE;
                        putBytes(buf, value);
                    } else if constexpr (std::is_same_v<T, Decimal>) {
                        // A Decimal is sent as a scaled int64. Decimal{12345, 2} goes as 12345
                        // with sqlscale -2, which is 123.45.
                        type = SQL_INT64;
                        v.sqlscale = static_cast<short>(-value.scale);
                        putBytes(buf, static_cast<ISC_INT64>(value.scaled));
                    } else if constexpr (std::is_same_v<T, std::string>) {
                        // An OCTETS parameter (a record key, a hash) takes the bytes as they are.
                        const bool octetos =
                            isText(described) && (inDescribedSubtype[idx] & 0xFF) == kCharsetOctets;
                        std::string bytes = octetos ? value : utf8ToWin1252(value);
                        // A blob parameter is written to a new blob first, and only its id goes
                        // into the buffer.
                        if (described == SQL_BLOB) {
                            type = SQL_BLOB;
                            v.sqlsubtype = inDescribedSubtype[idx];
                            putBytes(buf, writeBlob(bytes, i));
                        } else {
                            // The limit keeps the length plus its 2-byte prefix within 32767, the
                            // largest short.
                            if (bytes.size() > 32765)
                                throw UsageError("text of " + std::to_string(bytes.size()) +
                                                 " bytes is too long for a non-blob parameter");
                            type = SQL_VARYING;
                            if (isText(described)) v.sqlsubtype = inDescribedSubtype[idx];
                            buf.resize(bytes.size() + 2);
                            auto len = static_cast<short>(bytes.size());
                            std::memcpy(buf.data(), &len, 2);
                            std::memcpy(buf.data() + 2, bytes.data(), bytes.size());
                            v.sqllen = static_cast<short>(bytes.size());
                        }
                    } else if constexpr (std::is_same_v<T, Date>) {
                        type = SQL_TYPE_DATE;
                        putBytes(buf, encodeDate(value));
                    } else if constexpr (std::is_same_v<T, Time>) {
                        type = SQL_TYPE_TIME;
                        putBytes(buf, encodeTime(value));
                    } else if constexpr (std::is_same_v<T, Timestamp>) {
                        type = SQL_TIMESTAMP;
                        ISC_TIMESTAMP ts{encodeDate(value.date), encodeTime(value.time)};
                        putBytes(buf, ts);
                    }
                },
                p.storage());
        } catch (const UsageError& e) {
            // Adds the 1-based parameter number and the statement to errors such as a character
            // WIN1252 lacks.
            throw UsageError("parameter " + std::to_string(i + 1) + " of " + context() + ": " + e.what());
        }
        // The nullable bit is set so that the indicator is read. Fixed types take their length
        // from the buffer; VARYING and NULL have already set sqllen.
        v.sqltype = static_cast<short>(type | 1);
        if (type != SQL_VARYING && inInd[idx] != -1) v.sqllen = static_cast<short>(buf.size());
        v.sqldata = buf.data();
    }

    Value columnValue(int i) {
        XSQLVAR& v = out.var(i);
        // A negative indicator means NULL, which gives an empty Value.
        if (outInd[static_cast<std::size_t>(i)] < 0) return Value();
        const char* p = v.sqldata;
        short type = static_cast<short>(v.sqltype & ~1);
        const std::string& column = (*names)[static_cast<std::size_t>(i)];
        auto scaled = [&](std::int64_t raw) -> Value {
            // A negative scale gives a Decimal. A raw 12345 at scale -2 becomes Decimal{12345, 2}.
            if (v.sqlscale < 0) return Value(Decimal{raw, -v.sqlscale});
            return Value(raw);
        };
        auto text = [&](std::string bytes) -> Value {
            if ((v.sqlsubtype & 0xFF) == kCharsetOctets) return Value(std::move(bytes));
            return Value(win1252ToUtf8(bytes));
        };
        switch (type) {
        case SQL_VARYING: {
            auto len = getBytes<short>(p);
            return text(std::string(p + 2, static_cast<std::size_t>(len)));
        }
        case SQL_TEXT:
            // CHAR values come padded to the full sqllen, and the padding is kept.
            return text(std::string(p, static_cast<std::size_t>(v.sqllen)));
        case SQL_SHORT:
            return scaled(getBytes<short>(p));
        case SQL_LONG:
            return scaled(getBytes<ISC_LONG>(p));
        case SQL_INT64:
            return scaled(getBytes<ISC_INT64>(p));
        case SQL_FLOAT:
            return Value(static_cast<double>(getBytes<float>(p)));
        case SQL_DOUBLE:
        case SQL_D_FLOAT:
            return Value(getBytes<double>(p));
        case SQL_TYPE_DATE:
            return Value(decodeDate(getBytes<ISC_DATE>(p)));
        case SQL_TYPE_TIME:
            return Value(decodeTime(getBytes<ISC_TIME>(p)));
        case SQL_TIMESTAMP: {
            auto ts = getBytes<ISC_TIMESTAMP>(p);
            return Value(Timestamp{decodeDate(ts.timestamp_date), decodeTime(ts.timestamp_time)});
        }
        case SQL_BOOLEAN:
            // BOOLEAN is returned as the int64 values 0 or 1.
            return Value(static_cast<std::int64_t>(*p != 0));
        case SQL_BLOB:
            // Blob contents are always converted from WIN1252, whatever the subtype.
            return Value(win1252ToUtf8(readBlob(getBytes<ISC_QUAD>(p), column)));
        default:
            throw UsageError("column " + column + " has a type this layer does not read (" +
                             std::to_string(type) + ")");
        }
    }

    Row currentRow() {
        std::vector<Value> values;
        values.reserve(outData.size());
        for (int i = 0; i < static_cast<int>(outData.size()); ++i)
            values.push_back(columnValue(i));
        // Every row shares the statement's names list rather than holding its own copy.
        return Row(names, std::move(values));
    }

    void closeCursor() {
        if (!cursorOpen) return;
        ISC_STATUS_ARRAY status;
        // DSQL_close keeps the prepared statement so it can be executed again. The status is
        // ignored.
        isc_dsql_free_statement(status, stmt.ptr(), DSQL_close);
        cursorOpen = false;
    }
};

Statement::Statement(Transaction& transaction, std::string_view sql) : m_impl(std::make_unique<Impl>()) {
    m_impl->tx = &transaction;
    m_impl->sql = std::string(sql);
    m_impl->prepare();
}

Statement::Statement(Statement&&) noexcept = default;
Statement& Statement::operator=(Statement&&) noexcept = default;
Statement::~Statement() = default;

void Statement::execute(const std::vector<Param>& params) {
    Impl& s = *m_impl;
    // Any previous cursor is closed first, so a select can be executed again with new parameters.
    s.closeCursor();
    s.singletonPending = false;
    s.bind(params);
    ISC_STATUS_ARRAY status;
    // A statement without parameters passes no input XSQLDA.
    XSQLDA* inDa = s.in.get()->sqld > 0 ? s.in.get() : nullptr;
    if (s.type == isc_info_sql_stmt_exec_procedure && s.out.get()->sqld > 0) {
        // isc_dsql_execute2 fills the output buffers directly. fetch then hands that single row
        // out once.
        isc_dsql_execute2(status, s.tx->handle(), s.stmt.ptr(), 1, inDa, s.out.get());
        detail::check(status, "execute " + s.context());
        s.singletonPending = true;
        return;
    }
    isc_dsql_execute(status, s.tx->handle(), s.stmt.ptr(), 1, inDa);
    detail::check(status, "execute " + s.context());
    // Only selects open a cursor. For other statements, fetch returns nothing.
    s.cursorOpen = s.type == isc_info_sql_stmt_select || s.type == isc_info_sql_stmt_select_for_upd;
}

std::optional<Row> Statement::fetch() {
    Impl& s = *m_impl;
    if (s.singletonPending) {
        s.singletonPending = false;
        return s.currentRow();
    }
    if (!s.cursorOpen) return std::nullopt;
    ISC_STATUS_ARRAY status;
    ISC_STATUS r = isc_dsql_fetch(status, s.stmt.ptr(), 1, s.out.get());
    // 100 is end of data. The cursor is closed, so later fetches return nullopt without calling
    // the client.
    if (r == 100) {
        s.closeCursor();
        return std::nullopt;
    }
    detail::check(status, "fetch " + s.context());
    return s.currentRow();
}

std::vector<Row> Statement::fetchAll() {
    std::vector<Row> rows;
    while (auto row = fetch())
        rows.push_back(std::move(*row));
    return rows;
}

// Reads at most two rows. On a second row it closes the cursor before throwing, leaving the
// statement ready for execute.
Row Statement::oneRow() {
    auto first = fetch();
    if (!first) throw UsageError("expected one row, got none: " + m_impl->context());
    if (fetch()) {
        m_impl->closeCursor();
        throw UsageError("expected one row, got more: " + m_impl->context());
    }
    return std::move(*first);
}

// Sums the insert, update and delete counts of the last execution; select counts are skipped. The
// parse starts at offset 3, past the item byte and its 2-byte length, then reads clusters of kind,
// 2-byte length and value.
long Statement::affectedRows() {
    ISC_STATUS_ARRAY status;
    char item = isc_info_sql_records;
    char buffer[64] = {};
    isc_dsql_sql_info(status, m_impl->stmt.ptr(), 1, &item, sizeof buffer, buffer);
    detail::check(status, "row count of " + m_impl->context());
    if (buffer[0] != isc_info_sql_records) return 0;
    long total = 0;
    const char* p = buffer + 3;
    while (*p != isc_info_end) {
        char kind = *p++;
        auto len = static_cast<short>(isc_vax_integer(p, 2));
        p += 2;
        long count = isc_vax_integer(p, len);
        p += len;
        if (kind == isc_info_req_insert_count || kind == isc_info_req_update_count ||
            kind == isc_info_req_delete_count)
            total += count;
    }
    return total;
}

std::size_t Statement::parameterCount() const {
    // The count as described by the server, not as last bound.
    return static_cast<std::size_t>(m_impl->in.get()->sqld);
}
const std::vector<std::string>& Statement::columnNames() const {
    return *m_impl->names;
}
const std::string& Statement::sql() const {
    return m_impl->sql;
}

} // namespace kestrova::fb
