/*
 * Holds one optional reader function per Leitor value in a fixed array indexed by the enumerator's
 * ordinal. Registering a reader replaces any function registered before for it. Calling an empty
 * slot throws std::logic_error with the reader's name taken from nome.
 */
#include "exchange/Leitores.h"

#include <stdexcept>

namespace kestrova {

namespace {
// The array has 11 slots, one per enumerator. at() throws std::out_of_range for a value past them
// instead of reading outside the array.
std::size_t indice(Leitor leitor) {
    return static_cast<std::size_t>(leitor);
}
} // namespace

void Leitores::registrar(Leitor leitor, Funcao funcao) {
    m_funcoes.at(indice(leitor)) = std::move(funcao);
}

bool Leitores::existe(Leitor leitor) const {
    // An empty std::function converts to false, so this is true only after registrar stored a
    // non-empty function.
    return static_cast<bool>(m_funcoes.at(indice(leitor)));
}

void Leitores::chamar(Leitor leitor, const Pedido& pedido) const {
    const auto& f = m_funcoes.at(indice(leitor));
    // The error names the reader through nome, so an unregistered reader shows up by its
    // enumerator name.
    if (!f) throw std::logic_error(std::string("leitor não registrado: ") + nome(leitor));
    f(pedido);
}

// The switch names every enumerator. "?" comes back only for a value cast from outside the enum.
const char* Leitores::nome(Leitor leitor) {
    switch (leitor) {
    case Leitor::Ler_File_Nota:
        return "Ler_File_Nota";
    case Leitor::Ler_File_Danfe:
        return "Ler_File_Danfe";
    case Leitor::Ler_File_Consulta:
        return "Ler_File_Consulta";
    case Leitor::Ler_File_Cancela:
        return "Ler_File_Cancela";
    case Leitor::Ler_File_Email:
        return "Ler_File_Email";
    case Leitor::Ler_File_Inutiliza:
        return "Ler_File_Inutiliza";
    case Leitor::Ler_File_Evento:
        return "Ler_File_Evento";
    case Leitor::Ler_File_Status:
        return "Ler_File_Status";
    case Leitor::Restart_Emissor:
        return "Restart_Emissor";
    case Leitor::Ler_File_Print_Carta:
        return "Ler_File_Print_Carta";
    case Leitor::Ler_File_Carta:
        return "Ler_File_Carta";
    }
    return "?";
}

} // namespace kestrova
