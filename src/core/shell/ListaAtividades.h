#pragma once
// The activity list (tblNotas): every request handled since the list was last recreated, in memory
// only. Texts are cut to their field widths; the list holds at most 201 entries.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kestrova {

struct Atividade {
    std::string fileTxt;                          // where the request came from, at most 40 characters
    std::string Situacao;                         // what was done with it, at most 20 characters
    std::chrono::system_clock::time_point quando; // date and time the entry was added
    long long nNota = 0;
    int nSerie = 0;
};

class ListaAtividades {
public:
    static constexpr std::size_t kTamanhoFileTxt = 40;
    static constexpr std::size_t kTamanhoSituacao = 20;
    static constexpr std::size_t kLimite = 200; // more than this and the next append recreates the list

    /// Called on the owner's thread after every change (append or recreation).
    std::function<void()> aoMudar;

    /// Appends one entry; returns true when the list had to be recreated first (overflow).
    bool incluir(const std::string& fileTxt, const std::string& situacao, long long nNota, int nSerie,
                 std::chrono::system_clock::time_point quando);
    void recriar();

    const std::vector<Atividade>& entradas() const { return m_entradas; }
    std::size_t tamanho() const { return m_entradas.size(); }

private:
    std::vector<Atividade> m_entradas;
};

/// The first `caracteres` characters of a UTF-8 text (never cuts a character in two).
std::string cortaTexto(const std::string& texto, std::size_t caracteres);

} // namespace kestrova
