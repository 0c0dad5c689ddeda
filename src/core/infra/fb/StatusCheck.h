#pragma once
// Internal to the Firebird layer: turns a failed ISC status vector into a FirebirdError.
// Only .cpp files of infra/fb include this (it pulls in ibase.h).
#include <ibase.h>

#include <source_location>
#include <string_view>

#include "infra/fb/FirebirdError.h"

namespace kestrova::fb::detail {

inline bool failed(const ISC_STATUS* status) {
    return status[0] == 1 && status[1] != 0;
}

[[noreturn]] void throwStatus(const ISC_STATUS* status, std::string_view operation,
                              std::source_location where);

/// Checks the status of the isc_* call made on the line before.
inline void check(const ISC_STATUS* status, std::string_view operation,
                  std::source_location where = std::source_location::current()) {
    if (failed(status)) throwStatus(status, operation, where);
}

} // namespace kestrova::fb::detail
