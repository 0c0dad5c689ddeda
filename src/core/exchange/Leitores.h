#pragma once
// The request readers of the exchange, by name. Each reader joins when it is built: whoever
// assembles the program registers it here, and the polling cycle calls what is registered.
#include <array>
#include <functional>
#include <optional>
#include <string>

namespace kestrova {

enum class Leitor {
    Ler_File_Nota,
    Ler_File_Danfe,
    Ler_File_Consulta,
    Ler_File_Cancela,
    Ler_File_Email,
    Ler_File_Inutiliza,
    Ler_File_Evento,
    Ler_File_Status,
    Restart_Emissor,
    Ler_File_Print_Carta,
    Ler_File_Carta,
};

/// What a reader gets. `arquivo` is the bare request file name (empty for a queue request, whose
/// text is in `texto`); `numero`, `serie` and `modelo` are what the cycle derived (0 where the
/// reader takes them from elsewhere); `pathComunicacao` is the company's exchange folder as configured.
struct Pedido {
    std::string arquivo;
    std::string texto;
    std::string cnpj;
    long long numero = 0;
    int serie = 0;
    int modelo = 0;
    std::string pathComunicacao;
};

class Leitores {
public:
    using Funcao = std::function<void(const Pedido&)>;

    void registrar(Leitor leitor, Funcao funcao);
    bool existe(Leitor leitor) const;
    /// Calls the reader; throws std::logic_error when it is not registered. Whatever the reader
    /// throws passes through.
    void chamar(Leitor leitor, const Pedido& pedido) const;

    static const char* nome(Leitor leitor);

private:
    std::array<Funcao, 11> m_funcoes;
};

} // namespace kestrova
