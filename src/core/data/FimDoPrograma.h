#pragma once
// The management database is the program's ground: when it cannot be reached the program must end at
// once. The module throws this; main() shows the message and leaves with a non-zero status.
#include <stdexcept>
#include <string>

namespace kestrova::data {

class FimDoPrograma : public std::runtime_error {
public:
    /// mensagem is the fixed text shown to the user; detalhe is the underlying cause.
    FimDoPrograma(std::string origem, const std::string& mensagem, std::string detalhe)
        : std::runtime_error(mensagem), m_origem(std::move(origem)), m_detalhe(std::move(detalhe)) {}
    const std::string& origem() const { return m_origem; }
    const std::string& detalhe() const { return m_detalhe; }

private:
    std::string m_origem;
    std::string m_detalhe;
};

} // namespace kestrova::data
