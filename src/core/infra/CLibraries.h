#pragma once
// The C libraries behind the wrappers (libxml2, xmlsec with its OpenSSL back end and OpenSSL's
// providers, libcurl, libsodium) are started by one owner object, the first thing in each main(), and
// shut down when it goes, after everything that used them. Tests hold one for the whole binary (a
// global test environment). The wrappers call ensureCLibraries() before their first library call:
// under an owner that costs an atomic load.
namespace kestrova {

class CLibraries {
public:
    /// Starts every library (the ones a wrapper already started are kept). Throws xml::XmlError when
    /// xmlsec cannot start, http::CurlError when libcurl cannot, std::runtime_error for libsodium, and
    /// std::logic_error when another owner is alive or one already shut the libraries down (they
    /// cannot be started twice in a process).
    CLibraries();
    /// In the reverse order of the start. Nothing may use the wrappers afterwards.
    ~CLibraries();
    CLibraries(const CLibraries&) = delete;
    CLibraries& operator=(const CLibraries&) = delete;

    /// True while an owner is alive.
    static bool owned() noexcept;
};

/// For the wrappers, before they call a library. Nothing to do under an owner. Without one (a tool or
/// a fuzz target with no main of the program) the libraries are started here for the rest of the
/// process and never shut down. After an owner shut them down it throws std::logic_error: using them
/// then would touch freed library state.
void ensureCLibraries();

} // namespace kestrova
