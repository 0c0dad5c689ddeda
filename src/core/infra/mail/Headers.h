#pragma once
// The parts of an Internet message that curl leaves to its caller: header texts encoded for 7-bit
// transport (RFC 2047), mailboxes with a display name, the Date and Message-ID fields (RFC 5322).
// Every text produced here is a single logical header line: CR and LF never survive into it.
#include <chrono>
#include <string>
#include <string_view>

namespace kestrova::mail {

/// CR, LF and other control characters become spaces (a tab stays); the text can no longer end a
/// header line or start another one.
std::string oneLine(std::string_view text);

/// Header text as it goes after "Subject: ": unchanged when plain printable ASCII, else UTF-8
/// encoded-words of at most 75 characters (never splitting a character), folded with CRLF SP.
std::string encodeHeaderText(std::string_view text);

/// "address" alone, or "Name <address>" with the name quoted or encoded as it needs.
std::string formatMailbox(std::string_view name, std::string_view address);

/// "Tue, 15 Dec 2026 22:19:05 -0300": English names whatever the locale, the zone as an offset.
std::string formatDate(std::chrono::system_clock::time_point when, std::chrono::minutes utcOffset);
/// The same for now, in the machine's local zone.
std::string formatDateNow();

/// A fresh "<random.millis@domain>" for the sender's domain.
std::string makeMessageId(std::string_view senderAddress);

/// Line breaks as CRLF, whatever the text had ("\n", "\r\n" or a lone "\r").
std::string toCrlf(std::string_view text);

} // namespace kestrova::mail
