#include "infra/print/Impressao.h"

namespace kestrova::impressao {

int ImprimePdf(const std::string& impressora, const std::filesystem::path&, const std::string&) {
    throw ErroImpressao("impressão ainda não disponível (" + impressora + ")");
}
std::vector<std::string> Impressoras() {
    return {};
}
std::string ImpressoraPadrao() {
    return {};
}

} // namespace kestrova::impressao
