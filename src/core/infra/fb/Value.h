#pragma once
// Values that travel to and from the database: bound parameters (Param) and fetched columns (Value).
// Text is UTF-8 on our side; the layer converts it to WIN1252 at the edge.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace kestrova::fb {

struct Date {
    int year = 1900;
    int month = 1;
    int day = 1;
    bool operator==(const Date&) const = default;
};

struct Time {
    int hour = 0;
    int minute = 0;
    int second = 0;
    int fraction = 0; // ten-thousandths of a second, as Firebird keeps them
    bool operator==(const Time&) const = default;
};

struct Timestamp {
    Date date;
    Time time;
    bool operator==(const Timestamp&) const = default;
};

/// Exact decimal: value * 10^-scale ("12.50" is {1250, 2}). Bound to NUMERIC/DECIMAL columns,
/// the database rescales it to the column's own scale.
struct Decimal {
    std::int64_t scaled = 0;
    int scale = 0;
    /// Parses "-12.50", "3", ".5"; a point is the only separator. Throws UsageError otherwise.
    static Decimal parse(std::string_view text);
    std::string text() const;
    double toDouble() const;
    bool operator==(const Decimal&) const = default;
};

/// A bound statement parameter. Text bound to a blob column is written as a blob.
class Param {
public:
    using Storage = std::variant<std::monostate, std::int32_t, std::int64_t, double, Decimal, std::string,
                                 Date, Time, Timestamp>;

    Param() = default; // null
    Param(std::nullptr_t) {}
    Param(int v) : m_v(static_cast<std::int32_t>(v)) {}
    Param(long v) : m_v(static_cast<std::int64_t>(v)) {}
    Param(long long v) : m_v(static_cast<std::int64_t>(v)) {}
    Param(double v) : m_v(v) {}
    Param(Decimal v) : m_v(v) {}
    Param(std::string v) : m_v(std::move(v)) {}
    Param(std::string_view v) : m_v(std::string(v)) {}
    Param(const char* v) : m_v(std::string(v)) {}
    Param(Date v) : m_v(v) {}
    Param(Time v) : m_v(v) {}
    Param(Timestamp v) : m_v(v) {}

    bool isNull() const { return std::holds_alternative<std::monostate>(m_v); }
    const Storage& storage() const { return m_v; }

private:
    Storage m_v;
};

/// A fetched column value. Reading converts between the kinds where the conversion is plain
/// (an integer as text, a numeric text as an integer); anything else throws UsageError.
class Value {
public:
    using Storage =
        std::variant<std::monostate, std::int64_t, Decimal, double, std::string, Date, Time, Timestamp>;

    Value() = default;
    explicit Value(Storage v) : m_v(std::move(v)) {}

    bool isNull() const { return std::holds_alternative<std::monostate>(m_v); }
    /// Null reads as "", integers and decimals in plain notation with a point, dates as YYYY-MM-DD,
    /// times as HH:MM:SS, timestamps as "YYYY-MM-DD HH:MM:SS".
    std::string asText() const;
    /// Null reads as 0; a decimal is truncated toward zero; text must hold an integer.
    std::int64_t asInt() const;
    double asDouble() const;
    /// The date of a date or timestamp column, or of a text in YYYY-MM-DD form; null is an error.
    Date asDate() const;
    const Storage& storage() const { return m_v; }

private:
    Storage m_v;
};

} // namespace kestrova::fb
