#pragma once
// The databases speak WIN1252; the program speaks UTF-8. Every text that crosses the driver edge
// goes through these two functions.
#include <string>
#include <string_view>

namespace kestrova::fb {

/// UTF-8 to WIN1252. A character WIN1252 cannot hold, or bytes that are not UTF-8, throw
/// UsageError naming the character and its position; nothing is ever replaced by "?".
std::string utf8ToWin1252(std::string_view utf8);

/// WIN1252 to UTF-8. The five bytes WIN1252 leaves undefined (81 8D 8F 90 9D) come back as the
/// control characters of the same number, so every byte string survives the round trip.
std::string win1252ToUtf8(std::string_view win1252);

} // namespace kestrova::fb
