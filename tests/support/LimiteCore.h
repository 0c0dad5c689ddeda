#pragma once
// For tests of the processes' memory protection: a child opens its core file limit as far as it may
// (unlimited where allowed, else up to its hard limit), so that the test sees the program lower it
// rather than inherit a limit of 0.
#include <sys/resource.h>

namespace kestrova::teste {

inline void AbreLimiteCore() {
    rlimit aberto{RLIM_INFINITY, RLIM_INFINITY};
    if (::setrlimit(RLIMIT_CORE, &aberto) == 0) return;
    ::getrlimit(RLIMIT_CORE, &aberto);
    aberto.rlim_cur = aberto.rlim_max;
    ::setrlimit(RLIMIT_CORE, &aberto);
}

} // namespace kestrova::teste
