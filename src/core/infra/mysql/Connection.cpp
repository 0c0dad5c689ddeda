/*
 * Wraps the MySQL C connector. open starts the library once, sets timeouts, the character set and
 * TLS options, and connects. Every statement then runs as a server-side prepared statement with
 * its values bound, never pasted into the SQL text. execute returns the affected-row count; query
 * binds every column as text, stores the whole result and copies each row into a Row that shares
 * one list of column names with the others. Connector failures become MysqlError carrying the
 * operation, error number, SQLSTATE, message and calling location.
 */
#include "infra/mysql/Connection.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <mutex>

#include <mysql.h>

#include "infra/Handles.h"

namespace kestrova::mysql {

namespace {

using StmtPtr = Handle<MYSQL_STMT, mysql_stmt_close>;
using ResPtr = Handle<MYSQL_RES, mysql_free_result>;

// Both overloads read the number, SQLSTATE and message from the handle that failed, so a statement
// error comes from the statement rather than the connection; the default argument records the
// caller's source location.
[[noreturn]] void falha(const char* operacao, MYSQL* m,
                        std::source_location onde = std::source_location::current()) {
    throw MysqlError(operacao, mysql_errno(m), mysql_sqlstate(m), mysql_error(m), onde);
}

[[noreturn]] void falha(const char* operacao, MYSQL_STMT* s,
                        std::source_location onde = std::source_location::current()) {
    throw MysqlError(operacao, mysql_stmt_errno(s), mysql_stmt_sqlstate(s), mysql_stmt_error(s), onde);
}

// The connector's global state, once per process (mysql_init would do it too, but not thread-safely).
void iniciaBiblioteca() {
    // If the start throws, std::call_once leaves the flag unset, so the next open tries again.
    static std::once_flag uma;
    std::call_once(uma, [] {
        if (mysql_library_init(0, nullptr, nullptr) != 0)
            throw MysqlError("mysql_library_init", 0, {}, "the client library could not start");
    });
}

// Timeouts go to the connector in whole seconds and never below one: 0 s or a negative value
// becomes 1.
unsigned segundos(std::chrono::seconds s) {
    return static_cast<unsigned>(std::max<std::chrono::seconds::rep>(1, s.count()));
}

// Names are compared after tolower byte by byte, so "ID" matches "id"; names of different length
// never match.
bool mesmoNome(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// A prepared statement with its values bound; the values stay owned by the caller's vector.
StmtPtr prepara(MYSQL* m, std::string_view sql, const std::vector<Param>& params,
                std::vector<long long>& inteiros, std::vector<unsigned long>& tamanhos) {
    StmtPtr stmt(mysql_stmt_init(m));
    if (!stmt) falha("mysql_stmt_init", m);
    if (mysql_stmt_prepare(stmt.get(), sql.data(), sql.size()) != 0) falha("mysql_stmt_prepare", stmt.get());
    // A count mismatch is reported before any value is bound: a statement with two markers given
    // three values fails here.
    if (mysql_stmt_param_count(stmt.get()) != params.size())
        throw MysqlError("mysql_stmt_bind_param", 0, {},
                         "the statement has " + std::to_string(mysql_stmt_param_count(stmt.get())) +
                             " parameters, " + std::to_string(params.size()) + " values given");
    // With no values there is nothing to bind, and the caller's vectors are left untouched.
    if (params.empty()) return stmt;

    std::vector<MYSQL_BIND> binds(params.size());
    // Both vectors are sized once, before any address is taken, so the pointers stored in the
    // binds stay valid until execute; resizing them afterwards would move the values.
    inteiros.assign(params.size(), 0);
    tamanhos.assign(params.size(), 0);
    for (std::size_t i = 0; i < params.size(); ++i) {
        MYSQL_BIND& b = binds[i];
        std::memset(&b, 0, sizeof b);
        const auto& v = params[i].storage();
        // An empty variant binds SQL NULL, an integer is copied into inteiros and bound as
        // LONGLONG, and any other value is taken as a string and bound in place from the caller's
        // Param.
        if (std::holds_alternative<std::monostate>(v)) {
            b.buffer_type = MYSQL_TYPE_NULL;
        } else if (const auto* n = std::get_if<long long>(&v)) {
            inteiros[i] = *n;
            b.buffer_type = MYSQL_TYPE_LONGLONG;
            b.buffer = &inteiros[i];
        } else {
            const auto& s = std::get<std::string>(v);
            tamanhos[i] = s.size();
            b.buffer_type = MYSQL_TYPE_STRING;
            // The connector only reads an input buffer.
            b.buffer = const_cast<char*>(s.data());
            b.buffer_length = s.size();
            b.length = &tamanhos[i];
        }
    }
    // mysql_stmt_bind_param copies the bind array; the buffers it points to must outlive execute.
    if (mysql_stmt_bind_param(stmt.get(), binds.data()) != 0) falha("mysql_stmt_bind_param", stmt.get());
    return stmt;
}

} // namespace

void Connection::Closer::operator()(st_mysql* m) const noexcept {
    if (m) mysql_close(m);
}

Connection Connection::open(const ConnectParams& p) {
    iniciaBiblioteca();
    // From here the handle is owned by a unique_ptr, so a failing connect or a throw closes it.
    std::unique_ptr<st_mysql, Closer> handle(mysql_init(nullptr));
    if (!handle) throw MysqlError("mysql_init", 0, {}, "out of memory");
    MYSQL* m = handle.get();

    const unsigned conecta = segundos(p.connectTimeout), le = segundos(p.readTimeout),
                   escreve = segundos(p.writeTimeout);
    mysql_options(m, MYSQL_OPT_CONNECT_TIMEOUT, &conecta);
    mysql_options(m, MYSQL_OPT_READ_TIMEOUT, &le);
    mysql_options(m, MYSQL_OPT_WRITE_TIMEOUT, &escreve);
    mysql_options(m, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    // Connector 3.3: "enforce" asks for TLS and still connects in the clear to a server without it;
    // verifying the server's certificate is what makes TLS required.
    const my_bool sim = 1;
    mysql_options(m, MYSQL_OPT_SSL_ENFORCE, &sim);
    if (!p.caFile.empty()) {
        mysql_options(m, MYSQL_OPT_SSL_CA, p.caFile.c_str());
        mysql_options(m, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &sim);
    }
    // No client flag: statements stay single, so not even a text glued into one could add a second.
    if (!mysql_real_connect(m, p.host.c_str(), p.user.c_str(), p.password.c_str(),
                            p.database.empty() ? nullptr : p.database.c_str(), p.port, nullptr, 0))
        falha("mysql_real_connect", m);
    return Connection(std::move(handle));
}

Connection::Connection(Connection&&) noexcept = default;
Connection& Connection::operator=(Connection&&) noexcept = default;
Connection::~Connection() = default;

// Empty when the connector gives no cipher name, as for an unencrypted session.
std::string Connection::cipher() const {
    const char* c = mysql_get_ssl_cipher(m_handle.get());
    return c ? c : "";
}

// inteiros and tamanhos live in this frame and outlive the execute call, as prepara requires; the
// statement is closed when stmt leaves scope.
std::uint64_t Connection::execute(std::string_view sql, const std::vector<Param>& params) {
    std::vector<long long> inteiros;
    std::vector<unsigned long> tamanhos;
    StmtPtr stmt = prepara(m_handle.get(), sql, params, inteiros, tamanhos);
    if (mysql_stmt_execute(stmt.get()) != 0) falha("mysql_stmt_execute", stmt.get());
    const my_ulonglong n = mysql_stmt_affected_rows(stmt.get());
    // A statement that gives rows (the caller did not want them) reports (my_ulonglong)-1.
    return n == static_cast<my_ulonglong>(-1) ? 0 : static_cast<std::uint64_t>(n);
}

std::vector<Row> Connection::query(std::string_view sql, const std::vector<Param>& params) {
    std::vector<long long> inteiros;
    std::vector<unsigned long> tamanhos;
    StmtPtr stmt = prepara(m_handle.get(), sql, params, inteiros, tamanhos);
    MYSQL_STMT* s = stmt.get();

    const my_bool sim = 1;
    // Asks the connector to fill in each column's max_length when the result is stored, which the
    // buffer sizes below rely on.
    mysql_stmt_attr_set(s, STMT_ATTR_UPDATE_MAX_LENGTH, &sim);
    if (mysql_stmt_execute(s) != 0) falha("mysql_stmt_execute", s);
    ResPtr meta(mysql_stmt_result_metadata(s));
    // A statement without a result set, such as an UPDATE, has no metadata and gives an empty
    // vector; missing metadata with an error number set is a failure instead.
    if (!meta) {
        if (mysql_stmt_errno(s) != 0) falha("mysql_stmt_result_metadata", s);
        return {};
    }
    // The whole result is copied to the client first, so the fetches below, including
    // mysql_stmt_fetch_column, read from local memory.
    if (mysql_stmt_store_result(s) != 0) falha("mysql_stmt_store_result", s);

    const unsigned colunas = mysql_num_fields(meta.get());
    const MYSQL_FIELD* campos = mysql_fetch_fields(meta.get());
    // One shared list of names serves every Row, so names are not copied per row.
    auto nomes = std::make_shared<std::vector<std::string>>();
    std::vector<std::string> buffers(colunas);
    std::vector<unsigned long> comprimentos(colunas, 0);
    std::vector<my_bool> nulos(colunas, 0), erros(colunas, 0);
    std::vector<MYSQL_BIND> binds(colunas);
    for (unsigned i = 0; i < colunas; ++i) {
        nomes->emplace_back(campos[i].name, campos[i].name_length);
        // Numbers and dates are written as text by the connector: room for the longest of them.
        buffers[i].resize(std::max<unsigned long>(campos[i].max_length, 64) + 1);
        MYSQL_BIND& b = binds[i];
        std::memset(&b, 0, sizeof b);
        b.buffer_type = MYSQL_TYPE_STRING;
        b.buffer = buffers[i].data();
        b.buffer_length = buffers[i].size();
        b.length = &comprimentos[i];
        b.is_null = &nulos[i];
        b.error = &erros[i];
    }
    if (mysql_stmt_bind_result(s, binds.data()) != 0) falha("mysql_stmt_bind_result", s);

    std::vector<Row> linhas;
    for (;;) {
        // A return of 1 is an error; MYSQL_DATA_TRUNCATED falls through to the length test below,
        // which re-reads the long column.
        const int r = mysql_stmt_fetch(s);
        if (r == MYSQL_NO_DATA) break;
        if (r == 1) falha("mysql_stmt_fetch", s);
        std::vector<std::optional<std::string>> valores(colunas);
        for (unsigned i = 0; i < colunas; ++i) {
            // A NULL column stays an empty optional.
            if (nulos[i]) continue;
            // A length below the buffer size means the whole value was read; with a 65-byte
            // buffer, a 70-byte value reports 70 and is fetched again.
            if (comprimentos[i] < buffers[i].size()) {
                valores[i] = std::string(buffers[i].data(), comprimentos[i]);
                continue;
            }
            // Longer than the buffer (the server's maximum was not known): read it whole.
            std::string inteiro(comprimentos[i], '\0');
            MYSQL_BIND b;
            std::memset(&b, 0, sizeof b);
            unsigned long lido = 0;
            b.buffer_type = MYSQL_TYPE_STRING;
            b.buffer = inteiro.data();
            b.buffer_length = inteiro.size();
            b.length = &lido;
            // Offset 0 re-reads the column from its start into a buffer of exactly the reported
            // length.
            if (mysql_stmt_fetch_column(s, &b, i, 0) != 0) falha("mysql_stmt_fetch_column", s);
            valores[i] = std::move(inteiro);
        }
        linhas.emplace_back(nomes, std::move(valores));
    }
    return linhas;
}

// Linear search: with duplicate names the first column wins, and an unknown name throws rather
// than reading as NULL.
const std::optional<std::string>& Row::operator[](std::string_view column) const {
    for (std::size_t i = 0; i < m_names->size(); ++i)
        if (mesmoNome((*m_names)[i], column)) return m_values[i];
    throw MysqlError("row", 0, {}, "no column \"" + std::string(column) + "\" in the result");
}

// NULL and empty text both give an empty string.
std::string Row::text(std::string_view column) const {
    const auto& v = (*this)[column];
    return v ? *v : std::string();
}

// NULL gives 0. Otherwise the whole text must be a decimal integer: "42" and "-7" pass, while
// "42.0", " 42", "+42", an empty value or one outside long long throw.
long long Row::integer(std::string_view column) const {
    const auto& v = (*this)[column];
    if (!v) return 0;
    long long n = 0;
    auto [fim, erro] = std::from_chars(v->data(), v->data() + v->size(), n);
    if (erro != std::errc() || fim != v->data() + v->size())
        throw MysqlError("row", 0, {}, "column \"" + std::string(column) + "\" is not an integer: " + *v);
    return n;
}

} // namespace kestrova::mysql
