/*
 * Checks conversion between UTF-8 and Windows-1252 both ways, and the error text for input that
 * cannot be converted; also checks that Decimal parses text into a scaled integer and scale and
 * prints it back exactly.
 */
#include <gtest/gtest.h>

#include "infra/fb/FirebirdError.h"
#include "infra/fb/Value.h"
#include "infra/fb/Win1252.h"

using namespace kestrova::fb;

TEST(Win1252, ConvertsBothWaysAndNamesWhatItCannotHold) {
    struct Case {
        std::string utf8;
        std::string cp1252;
    } ok[] = {
        {"", ""},
        {"abc", "abc"},
        {"AÇÃO é não", "A\xC7\xC3O \xE9 n\xE3o"},
        {"€ — “ ” ‰ Œ ž", "\x80 \x97 \x93 \x94 \x89 \x8C \x9E"},
        {"\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D", "\x81\x8D\x8F\x90\x9D"}, // the five undefined bytes
    };
    // Each pair must convert both ways, so each string is exactly the other's conversion.
    for (const auto& c : ok) {
        SCOPED_TRACE(c.utf8);
        EXPECT_EQ(utf8ToWin1252(c.utf8), c.cp1252);
        EXPECT_EQ(win1252ToUtf8(c.cp1252), c.utf8);
    }
    struct Bad {
        std::string utf8;
        std::string mention;
    } bad[] = {
        {"ok ✓", "U+2713"},           {"Ω", "\"Ω\""},   {"😀 x", "U+1F600"},
        {"a\xC3", "not valid UTF-8"}, {"\xFF", "0xFF"},
    };
    // The UsageError must name the offending character by code point or quoted, say "not valid
    // UTF-8" for a cut-off sequence, or show a stray byte in hex.
    for (const auto& b : bad) {
        SCOPED_TRACE(b.utf8);
        try {
            utf8ToWin1252(b.utf8);
            ADD_FAILURE() << "accepted";
        } catch (const UsageError& e) {
            EXPECT_NE(std::string(e.what()).find(b.mention), std::string::npos) << e.what();
        }
    }
}

// scaled is the value times 10^scale: "12.50" gives 1250 with scale 2, ".5" gives 5 with scale 1
// and prints "0.5"; a plus sign and surrounding blanks are dropped.
TEST(FbDecimal, ParsesAndPrintsExactly) {
    struct Case {
        const char* in;
        std::int64_t scaled;
        int scale;
        const char* out;
    } cases[] = {{"12.50", 1250, 2, "12.50"}, {"-0.07", -7, 2, "-0.07"}, {".5", 5, 1, "0.5"},
                 {"+3", 3, 0, "3"},           {" 10 ", 10, 0, "10"},     {"-12", -12, 0, "-12"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        auto d = Decimal::parse(c.in);
        EXPECT_EQ(d.scaled, c.scaled);
        EXPECT_EQ(d.scale, c.scale);
        EXPECT_EQ(d.text(), c.out);
    }
    // Empty text, a comma, a second dot, a sign alone, letters and a 20-digit number past the
    // int64 range all throw.
    for (const char* bad : {"", "1,5", "1.2.3", "abc", "-", "99999999999999999999"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(Decimal::parse(bad), UsageError);
    }
}
