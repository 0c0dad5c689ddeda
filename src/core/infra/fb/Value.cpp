/*
 * Holds the value conversions of the Firebird layer: Decimal parses and prints exact decimals as a
 * scaled int64 plus a count of fraction digits, and Value reads a fetched column, held in a
 * std::variant, as text, integer, double or date by visiting the variant with an Overload of
 * lambdas, one per kind. Text conversions lean on the same helpers: trim strips surrounding
 * whitespace before any parse, and Decimal::parse is reused when text must become a double. Kinds
 * with no plain conversion, and malformed text, throw UsageError.
 */
#include "infra/fb/Value.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "infra/fb/FirebirdError.h"

namespace kestrova::fb {

namespace {
// Plain repeated multiplication; n of zero or less yields 1, and callers keep n at or below 18 so
// the result fits in int64.
std::int64_t pow10(int n) {
    std::int64_t p = 1;
    while (n-- > 0)
        p *= 10;
    return p;
}

// Returns an empty string for all-whitespace input, which callers treat as "no value" or as a
// parse failure.
std::string trim(std::string_view s) {
    auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string_view::npos) return {};
    auto e = s.find_last_not_of(" \t\r\n");
    return std::string(s.substr(b, e - b + 1));
}

// Merges several lambdas into one visitor so std::visit can pick the overload matching the
// variant's active kind.
template <class... F> struct Overload : F... { using F::operator()...; };
template <class... F> Overload(F...) -> Overload<F...>;

std::string two(int v) {
    char b[8];
    std::snprintf(b, sizeof b, "%02d", v);
    return b;
}

// Zero-pads to four, two and two digits, so year 5, month 3, day 7 prints as 0005-03-07.
std::string dateText(const Date& d) {
    char b[16];
    std::snprintf(b, sizeof b, "%04d-%02d-%02d", d.year, d.month, d.day);
    return b;
}

std::string timeText(const Time& t) {
    return two(t.hour) + ":" + two(t.minute) + ":" + two(t.second);
}
} // namespace

Decimal Decimal::parse(std::string_view input) {
    std::string text = trim(input);
    // Returns Decimal only so every failure path can be written as "return fail()"; it always
    // throws, quoting the untrimmed input.
    auto fail = [&]() -> Decimal {
        throw UsageError("\"" + std::string(input) + "\" is not a decimal number");
    };
    if (text.empty()) return fail();
    std::size_t i = 0;
    bool negative = false;
    if (text[0] == '-' || text[0] == '+') {
        negative = text[0] == '-';
        i = 1;
    }
    std::int64_t value = 0;
    int scale = 0;
    bool point = false, digits = false;
    for (; i < text.size(); ++i) {
        char c = text[i];
        if (c == '.' && !point) {
            point = true;
            continue;
        }
        if (c < '0' || c > '9') return fail();
        digits = true;
        // Checked before multiplying, so value * 10 + 9 still fits in int64; too many digits fail
        // rather than wrap.
        if (value > (std::numeric_limits<std::int64_t>::max() - 9) / 10) return fail();
        value = value * 10 + (c - '0');
        if (point) ++scale;
    }
    // A lone sign or point has no digits and fails; more than 18 fraction digits would need 10^19,
    // which does not fit the int64 used by text().
    if (!digits || scale > 18) return fail();
    return Decimal{negative ? -value : value, scale};
}

// Splits scaled by 10^scale: {-1250, 2} gives whole -12 and frac -50, printed "-12.50"; {-5, 2}
// gives whole 0, so the sign is written by hand as "-0" and the fraction zero-padded to "05",
// giving "-0.05".
std::string Decimal::text() const {
    if (scale <= 0) return std::to_string(scaled * pow10(-scale));
    std::int64_t p = pow10(scale);
    std::int64_t whole = scaled / p;
    std::int64_t frac = scaled % p;
    std::string s = (scaled < 0 && whole == 0) ? "-0" : std::to_string(whole);
    std::string f = std::to_string(frac < 0 ? -frac : frac);
    return s + "." + std::string(static_cast<std::size_t>(scale) - f.size(), '0') + f;
}

// Only approximates the exact value, since 10^-scale is rarely representable as a double.
double Decimal::toDouble() const {
    return static_cast<double>(scaled) / std::pow(10.0, scale);
}

std::string Value::asText() const {
    return std::visit(
        Overload{[](std::monostate) { return std::string(); },
                 [](std::int64_t v) { return std::to_string(v); }, [](const Decimal& v) { return v.text(); },
                 [](double v) {
                     char b[32];
                     // Fifteen significant digits keep the text short while staying within what a
                     // double holds reliably.
                     std::snprintf(b, sizeof b, "%.15g", v);
                     return std::string(b);
                 },
                 [](const std::string& v) { return v; }, [](const Date& v) { return dateText(v); },
                 [](const Time& v) { return timeText(v); },
                 [](const Timestamp& v) { return dateText(v.date) + " " + timeText(v.time); }},
        m_v);
}

std::int64_t Value::asInt() const {
    return std::visit(Overload{[](std::monostate) -> std::int64_t { return 0; },
                               [](std::int64_t v) { return v; },
                               [](const Decimal& v) { return v.scaled / pow10(v.scale); },
                               [](double v) { return static_cast<std::int64_t>(v); },
                               [](const std::string& v) -> std::int64_t {
                                   std::string t = trim(v);
                                   char* end = nullptr;
                                   errno = 0;
                                   long long r = std::strtoll(t.c_str(), &end, 10);
                                   // strtoll returns 0 for empty input and stops at the first
                                   // non-digit, so emptiness, trailing text and an out-of-range
                                   // errno are each rejected separately.
                                   if (t.empty() || *end != '\0' || errno != 0)
                                       throw UsageError("\"" + v + "\" is not a valid integer value");
                                   return r;
                               },
                               [](const auto&) -> std::int64_t {
                                   throw UsageError("a date or time value cannot be read as an integer");
                               }},
                      m_v);
}

double Value::asDouble() const {
    return std::visit(Overload{[](std::monostate) { return 0.0; },
                               [](std::int64_t v) { return static_cast<double>(v); },
                               [](const Decimal& v) { return v.toDouble(); }, [](double v) { return v; },
                               [](const std::string& v) {
                                   std::string t = trim(v);
                                   // Blank text reads as 0.0 like null; anything else goes through
                                   // Decimal::parse, so only point-separated digits are accepted.
                                   if (t.empty()) return 0.0;
                                   return Decimal::parse(t).toDouble();
                               },
                               [](const auto&) -> double {
                                   throw UsageError("a date or time value cannot be read as a number");
                               }},
                      m_v);
}

Date Value::asDate() const {
    return std::visit(
        Overload{[](const Date& d) { return d; }, [](const Timestamp& t) { return t.date; },
                 [](const std::string& s) {
                     Date d;
                     char tail = 0;
                     // Fewer than three matched fields means the text does not start with
                     // year-month-day numbers; fields are read with widths of 4, 2 and 2 digits.
                     if (std::sscanf(s.c_str(), "%4d-%2d-%2d%c", &d.year, &d.month, &d.day, &tail) < 3)
                         throw UsageError("\"" + s + "\" is not a date (YYYY-MM-DD)");
                     return d;
                 },
                 [](std::monostate) -> Date { throw UsageError("a null value has no date"); },
                 [](const auto&) -> Date { throw UsageError("the value is not a date"); }},
        m_v);
}

} // namespace kestrova::fb
