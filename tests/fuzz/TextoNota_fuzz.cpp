// Request texts from the ERP are outside input: whatever the bytes, the parser either refuses them
// with ErroTextoNota or yields rows whose every column exists and whose every value fits its column.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "data/Esquema.h"
#include "exchange/TextoNota.h"

namespace {

std::size_t caracteres(const std::string& s) {
    std::size_t n = 0;
    for (char c : s)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

void confere(const std::string& tabela, const kestrova::data::Pares& pares) {
    const auto* t = kestrova::data::procurarTabela(kestrova::data::Banco::NFE, tabela);
    if (!t) std::abort();
    for (const auto& [coluna, valor] : pares) {
        const auto* c = t->coluna(coluna);
        if (!c) std::abort();
        if (c->tipo.rfind("VARCHAR(", 0) == 0 &&
            caracteres(valor) > static_cast<std::size_t>(std::atoi(c->tipo.c_str() + 8)))
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dados, std::size_t tamanho) {
    const std::string bytes(reinterpret_cast<const char*>(dados), tamanho);
    kestrova::OpcoesTextoNota opcoes;
    opcoes.contadorGrupos = 43200;
    opcoes.numero = 123;
    try {
        const auto nota = kestrova::LerTextoNota(kestrova::TextoPedidoUtf8(bytes), opcoes);
        confere("notas", nota.ide);
        for (const auto& linha : nota.linhas)
            confere(linha.tabela, linha.pares);
    } catch (const kestrova::ErroTextoNota&) {
    }
    return 0;
}
