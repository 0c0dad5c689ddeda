#pragma once
// Fixed-point decimal for money, quantities and rates of the fiscal documents.
// value = units / 10^scale; no binary floating point is ever involved, so what the ERP staged is
// exactly what reaches the XML (rounded only where the layout limits the decimal places).
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova::nfe {

class Decimal {
public:
    static constexpr int maxScale = 18;

    constexpr Decimal() = default;
    /// From an integer number of units: fromUnits(12345, 2) is 123.45.
    static Decimal fromUnits(std::int64_t units, int scale);
    static Decimal inteiro(std::int64_t value) { return fromUnits(value, 0); }
    /// Decimal text with "." or "," as separator, optional sign, no thousands separators.
    /// Throws std::invalid_argument on anything else (the empty text included).
    static Decimal parse(std::string_view text);
    static std::optional<Decimal> tryParse(std::string_view text);

    std::int64_t units() const { return m_units; }
    int scale() const { return m_scale; }
    bool isZero() const { return m_units == 0; }
    int sign() const { return m_units > 0 ? 1 : (m_units < 0 ? -1 : 0); }

    /// Rounded half away from zero to the given number of decimal places.
    Decimal round(int places) const;
    /// Rounded to maxDecimals, then trailing zeros dropped down to minDecimals ("." separator).
    std::string format(int minDecimals, int maxDecimals) const;
    /// Every decimal held, trailing zeros dropped.
    std::string toString() const;
    /// Integer part (truncated toward zero).
    std::int64_t integerPart() const;

    Decimal operator-() const;
    Decimal operator+(const Decimal& other) const;
    Decimal operator-(const Decimal& other) const;
    /// Exact product when it fits; otherwise rounded to the scale that fits (throws on overflow).
    Decimal operator*(const Decimal& other) const;
    Decimal& operator+=(const Decimal& other) { return *this = *this + other; }
    Decimal& operator-=(const Decimal& other) { return *this = *this - other; }

    std::strong_ordering operator<=>(const Decimal& other) const;
    bool operator==(const Decimal& other) const { return (*this <=> other) == 0; }

private:
    std::int64_t m_units = 0;
    int m_scale = 0;
};

} // namespace kestrova::nfe
