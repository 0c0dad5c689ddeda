/*
 * Keeps activity entries in memory with their texts cut by characters, clears the whole list once
 * it has grown past the limit, and calls aoMudar after each change.
 */
#include "shell/ListaAtividades.h"

namespace kestrova {

std::string cortaTexto(const std::string& texto, std::size_t caracteres) {
    std::size_t contados = 0;
    for (std::size_t i = 0; i < texto.size(); ++i) {
        // A byte that does not continue a UTF-8 sequence starts a new character.
        if ((static_cast<unsigned char>(texto[i]) & 0xC0) != 0x80) {
            // For "ação" cut to 2: a and ç bring the count to 2, and the lead byte of ã finds the
            // count reached, so the 3 bytes of "aç" are returned.
            if (contados == caracteres) return texto.substr(0, i);
            ++contados;
        }
    }
    return texto;
}

bool ListaAtividades::incluir(const std::string& fileTxt, const std::string& situacao, long long nNota,
                              int nSerie, std::chrono::system_clock::time_point quando) {
    bool recriada = false;
    // Checked before the push, so the entry that causes a recreation becomes the first entry of
    // the new list.
    if (m_entradas.size() > kLimite) {
        m_entradas.clear();
        recriada = true;
    }
    m_entradas.push_back(Atividade{cortaTexto(fileTxt, kTamanhoFileTxt),
                                   cortaTexto(situacao, kTamanhoSituacao), quando, nNota, nSerie});
    if (aoMudar) aoMudar();
    return recriada;
}

void ListaAtividades::recriar() {
    m_entradas.clear();
    if (aoMudar) aoMudar();
}

} // namespace kestrova
