/*
 * Implements Decimal with a 128-bit intermediate for every scaling and product. Aligning two
 * scales or multiplying two 64-bit unit counts therefore cannot overflow before narrow or the
 * range checks bring the result back to int64. Rounding is half away from zero through divRound,
 * which round, format and operator* share. The scale stays within 0..maxScale.
 */
#include "nfe/Decimal.h"

#include <stdexcept>

namespace kestrova::nfe {

namespace {

__extension__ using Int128 = __int128;

// Computes 10^n by repeated multiplication. Every caller here passes n at most maxScale, so the
// result never exceeds 10^18.
Int128 pow10(int n) {
    Int128 p = 1;
    for (int i = 0; i < n; ++i)
        p *= 10;
    return p;
}

constexpr Int128 int64Max = INT64_MAX;

// The accepted range is symmetric, so INT64_MIN is never produced and unary minus can be applied
// to any stored value.
std::int64_t narrow(Int128 v) {
    if (v > int64Max || v < -int64Max) throw std::overflow_error("valor decimal fora da faixa suportada");
    return static_cast<std::int64_t>(v);
}

// Divides by 10^n rounding half away from zero.
Int128 divRound(Int128 v, int n) {
    if (n <= 0) return v;
    const Int128 d = pow10(n);
    // C++ division truncates toward zero, so q is rounded toward zero and the absolute remainder
    // decides the carry. For example, -125 with n=1 gives q=-12 and r=5; 10>=10, so the result is
    // -13.
    Int128 q = v / d;
    Int128 r = v % d;
    if (r < 0) r = -r;
    if (r * 2 >= d) q += (v < 0 ? -1 : 1);
    return q;
}

} // namespace

Decimal Decimal::fromUnits(std::int64_t units, int scale) {
    if (scale < 0 || scale > maxScale) throw std::invalid_argument("escala decimal inválida");
    Decimal d;
    d.m_units = units;
    d.m_scale = scale;
    return d;
}

// Accepts "12,50", "-3", "+.5" and "7.", and rejects "", "-", "1.2.3", "1e3" and blanks. Digits
// accumulate into units and each digit after the separator raises the scale, so "12,50" becomes
// 1250 at scale 2.
std::optional<Decimal> Decimal::tryParse(std::string_view text) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    Int128 units = 0;
    int scale = 0;
    bool separator = false;
    int digits = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '.' || c == ',') {
            if (separator) return std::nullopt;
            separator = true;
            continue;
        }
        if (c < '0' || c > '9') return std::nullopt;
        ++digits;
        if (separator) {
            if (scale == maxScale) {
                // Beyond the precision held: only zeros may be dropped silently.
                if (c != '0') return std::nullopt;
                continue;
            }
            ++scale;
        }
        units = units * 10 + (c - '0');
        // Checked after each digit, so a text with more than 19 significant digits fails instead
        // of wrapping.
        if (units > int64Max) return std::nullopt;
    }
    // The digit count includes zeros dropped beyond maxScale, so "0.000…0" with many zeros is
    // still a valid zero.
    if (digits == 0) return std::nullopt;
    Decimal d;
    d.m_units = static_cast<std::int64_t>(negative ? -units : units);
    d.m_scale = scale;
    return d;
}

Decimal Decimal::parse(std::string_view text) {
    auto d = tryParse(text);
    if (!d) throw std::invalid_argument("'" + std::string(text) + "' não é um número decimal válido");
    return *d;
}

Decimal Decimal::round(int places) const {
    if (places < 0) places = 0;
    // Rounding never adds places: round(4) on 1.5 keeps scale 1. Negative places act as 0.
    if (places >= m_scale) return *this;
    Decimal d;
    d.m_units = narrow(divRound(m_units, m_scale - places));
    d.m_scale = places;
    return d;
}

std::int64_t Decimal::integerPart() const {
    return narrow(Int128(m_units) / pow10(m_scale));
}

// 123.456 with (2,2) rounds to 12346 at scale 2 and gives "123.46". 1.500 with (0,10) drops zeros
// to "1.5". 5 at scale 2 with (2,4) is padded to "005", then gets its point: "0.05".
std::string Decimal::format(int minDecimals, int maxDecimals) const {
    Decimal r = round(maxDecimals);
    Int128 u = r.m_units;
    int scale = r.m_scale;
    // Trailing zeros go first, then pad up to the minimum.
    while (scale > minDecimals && u % 10 == 0) {
        u /= 10;
        --scale;
    }
    while (scale < minDecimals) {
        u *= 10;
        ++scale;
    }
    const bool negative = u < 0;
    if (negative) u = -u;
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(u % 10)));
        u /= 10;
    } while (u != 0);
    // Leading zeros are added so that at least one digit precedes the decimal point.
    while (static_cast<int>(digits.size()) <= scale)
        digits.insert(digits.begin(), '0');
    if (scale > 0) digits.insert(digits.end() - scale, '.');
    if (negative) digits.insert(digits.begin(), '-');
    return digits;
}

std::string Decimal::toString() const {
    return format(0, m_scale);
}

Decimal Decimal::operator-() const {
    return fromUnits(narrow(-Int128(m_units)), m_scale);
}

// Both operands are aligned to the larger scale: 1.5 + 0.25 becomes 150 + 25 at scale 2, which is
// 1.75.
Decimal Decimal::operator+(const Decimal& other) const {
    const int s = std::max(m_scale, other.m_scale);
    const Int128 a = Int128(m_units) * pow10(s - m_scale);
    const Int128 b = Int128(other.m_units) * pow10(s - other.m_scale);
    return fromUnits(narrow(a + b), s);
}

Decimal Decimal::operator-(const Decimal& other) const {
    return *this + (-other);
}

// The exact scale is the sum of the scales: 1.5 × 2.25 is 3375 at scale 3. While the scale exceeds
// maxScale or the product leaves int64, one decimal at a time is rounded off. The loop ends with a
// value that fits, or throws once no decimals are left.
Decimal Decimal::operator*(const Decimal& other) const {
    Int128 p = Int128(m_units) * Int128(other.m_units);
    int s = m_scale + other.m_scale;
    while (s > maxScale || p > int64Max || p < -int64Max) {
        if (s == 0) throw std::overflow_error("valor decimal fora da faixa suportada");
        p = divRound(p, 1);
        --s;
    }
    return fromUnits(static_cast<std::int64_t>(p), s);
}

// Compares exact values after scale alignment, so 1.0 and 1.00 are equal, and operator== follows
// from this.
std::strong_ordering Decimal::operator<=>(const Decimal& other) const {
    const int s = std::max(m_scale, other.m_scale);
    const Int128 a = Int128(m_units) * pow10(s - m_scale);
    const Int128 b = Int128(other.m_units) * pow10(s - other.m_scale);
    if (a < b) return std::strong_ordering::less;
    if (a > b) return std::strong_ordering::greater;
    return std::strong_ordering::equal;
}

} // namespace kestrova::nfe
