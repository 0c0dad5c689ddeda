// libFuzzer target: the readers of the SEFAZ answers (every ret* service answer, and the current
// protocol taken from a query answer). Unreadable answers must end in ErroSoap, never in a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "infra/CLibraries.h"
#include "infra/xml/XmlError.h"
#include "nfe/ws/Processamento.h"
#include "nfe/ws/Retornos.h"
#include "nfe/ws/Soap.h"

using namespace kestrova::nfe::ws;

namespace {

template <class Leitor> void tentar(Leitor leitor, std::string_view texto) {
    try {
        leitor(texto);
    } catch (const ErroSoap&) {
    } catch (const ErroProtocolo&) {
    } catch (const kestrova::xml::XmlError&) {
    }
}

} // namespace

// The C libraries are started once and shut down at exit, so their set-up is not taken for a leak.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static kestrova::CLibraries bibliotecas;
    return 0;
}

// OpenSSL keeps its legacy provider (loaded once for old PFX files) for the whole process; the answer
// readers themselves never allocate through libcrypto.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libcrypto.so\n";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view texto(reinterpret_cast<const char*>(data), size);
    tentar(lerRetConsStatServ, texto);
    tentar(lerRetEnviNFe, texto);
    tentar(lerRetConsReciNFe, texto);
    tentar(lerRetEnvEvento, texto);
    tentar(lerRetInutNFe, texto);
    tentar([](std::string_view t) { protocoloAtual(lerRetConsSitNFe(t), true); }, texto);
    return 0;
}
