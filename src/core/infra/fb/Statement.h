#pragma once
// A prepared statement. Parameters are bound by position ("?" in the text); text is converted to
// WIN1252 and bound as text, or written as a blob when the parameter is a blob column.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "infra/fb/Row.h"
#include "infra/fb/Value.h"

namespace kestrova::fb {

class Transaction;

class Statement {
public:
    /// Prepares sql in the transaction's connection.
    Statement(Transaction& transaction, std::string_view sql);
    Statement(Statement&&) noexcept;
    Statement& operator=(Statement&&) noexcept;
    ~Statement();

    /// Runs the statement with the given values (one per "?"). A select opens its cursor, replacing
    /// the previous one.
    void execute(const std::vector<Param>& params = {});
    /// Next row of the open cursor; nullopt at the end.
    std::optional<Row> fetch();
    std::vector<Row> fetchAll();
    /// Exactly one row; "expected one row, got none/more" is a UsageError naming the statement.
    Row oneRow();
    /// Rows changed by the last insert, update or delete.
    long affectedRows();

    std::size_t parameterCount() const;
    const std::vector<std::string>& columnNames() const;
    const std::string& sql() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace kestrova::fb
