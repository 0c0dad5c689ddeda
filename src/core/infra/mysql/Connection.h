#pragma once
// A connection to a MariaDB/MySQL server (the maker's update database) over the C connector: every
// statement is prepared and every value bound, rows come back as text. TLS is used whenever the server
// offers it; with a CA file the server's certificate (and its name) is verified and TLS is required.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "infra/crypto/SecretString.h"
#include "infra/mysql/MysqlError.h"

struct st_mysql;

namespace kestrova::mysql {

struct ConnectParams {
    std::string host;
    unsigned port = 3306;
    std::string user;
    crypto::SecretString password;
    std::string database;
    std::chrono::seconds connectTimeout{10};
    std::chrono::seconds readTimeout{30};
    std::chrono::seconds writeTimeout{30};
    /// CA bundle that must have signed the server's certificate; empty: TLS when offered, unverified.
    std::filesystem::path caFile;
};

/// A bound parameter: null, an integer or a text (UTF-8).
class Param {
public:
    using Storage = std::variant<std::monostate, long long, std::string>;

    Param() = default;
    Param(std::nullptr_t) {}
    Param(int v) : m_v(static_cast<long long>(v)) {}
    Param(long v) : m_v(static_cast<long long>(v)) {}
    Param(long long v) : m_v(v) {}
    Param(std::string v) : m_v(std::move(v)) {}
    Param(std::string_view v) : m_v(std::string(v)) {}
    Param(const char* v) : m_v(std::string(v)) {}

    const Storage& storage() const { return m_v; }

private:
    Storage m_v;
};

/// One fetched row; every column as the server's text (dates "AAAA-MM-DD"), null as nullopt. Columns
/// are found by name without regard to case.
class Row {
public:
    Row(std::shared_ptr<const std::vector<std::string>> names, std::vector<std::optional<std::string>> values)
        : m_names(std::move(names)), m_values(std::move(values)) {}

    /// Throws MysqlError naming the column when the row has no such column.
    const std::optional<std::string>& operator[](std::string_view column) const;
    /// The text; null reads as "".
    std::string text(std::string_view column) const;
    /// The integer; null reads as 0. Throws MysqlError for a text that is not an integer.
    long long integer(std::string_view column) const;
    std::size_t size() const { return m_values.size(); }

private:
    std::shared_ptr<const std::vector<std::string>> m_names;
    std::vector<std::optional<std::string>> m_values;
};

class Connection {
public:
    /// Connects and selects the database. Throws MysqlError with the client's or server's message.
    static Connection open(const ConnectParams& params);

    Connection(Connection&&) noexcept;
    Connection& operator=(Connection&&) noexcept;
    ~Connection();

    /// Runs one statement whose `?` marks take the values in order; the rows it gives.
    std::vector<Row> query(std::string_view sql, const std::vector<Param>& params = {});
    /// Runs one statement; the number of rows it changed.
    std::uint64_t execute(std::string_view sql, const std::vector<Param>& params = {});
    /// The TLS cipher in use; empty when the connection is not encrypted.
    std::string cipher() const;

private:
    struct Closer {
        void operator()(st_mysql* m) const noexcept;
    };
    explicit Connection(std::unique_ptr<st_mysql, Closer> handle) : m_handle(std::move(handle)) {}
    std::unique_ptr<st_mysql, Closer> m_handle;
};

} // namespace kestrova::mysql
