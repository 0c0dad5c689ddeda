#pragma once
// Internal: xmlsec reports errors through a global callback; they are kept per thread so the
// signer can put them into its exception text instead of stderr. Also the release of the signer's
// reusable verification state, which must happen before xmlsec shuts down.
#include <string>

namespace kestrova::xml::detail {

void collectXmlSecError(const char* file, int line, const char* func, const char* errorObject,
                        const char* errorSubject, int reason, const char* msg);
/// The errors collected on this thread since the last call, joined by "; ".
std::string takeXmlSecErrors();
/// Destroys the keys managers kept for verification.
void releaseVerificationManagers();

} // namespace kestrova::xml::detail
