#pragma once
// One fetched row: values by position or by column name (compared without regard to case).
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "infra/fb/Value.h"

namespace kestrova::fb {

class Row {
public:
    Row() = default;
    Row(std::shared_ptr<const std::vector<std::string>> names, std::vector<Value> values)
        : m_names(std::move(names)), m_values(std::move(values)) {}

    /// Throws UsageError naming the column when the row has no such column.
    const Value& operator[](std::string_view column) const;
    const Value& at(std::size_t index) const { return m_values.at(index); }
    bool has(std::string_view column) const { return find(column) >= 0; }
    std::size_t size() const { return m_values.size(); }
    const std::vector<std::string>& columns() const;

private:
    long find(std::string_view column) const;
    std::shared_ptr<const std::vector<std::string>> m_names;
    std::vector<Value> m_values;
};

} // namespace kestrova::fb
