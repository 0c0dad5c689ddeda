#pragma once
// The issuer as the real service process (`kestrova run --role nota`) against the simulator, for the tests
// that kill it, or kill the database under it, and then look at what every request got.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "fluxo/AmbienteFluxo.h"

namespace kestrova::teste {

/// `kestrova run` in a role (the invoice role unless told), as its own process; killed with SIGKILL when
/// destroyed.
class Servico {
public:
    Servico(const std::filesystem::path& home, const std::filesystem::path& saida, const std::string& papel = "nota");
    ~Servico() { mata(); }
    Servico(const Servico&) = delete;
    Servico& operator=(const Servico&) = delete;

    /// SIGKILL: no handler runs, nothing is flushed or rolled back by the program itself.
    void mata();
    bool vivo() const;

private:
    int m_pid = -1;
};

class AmbienteServico : public AmbienteFluxo {
protected:
    void SetUp() override;
    /// The pauses the service runs with (written to its settings at set-up).
    virtual platform::Tempos temposDoServico() const;

    struct Pedido {
        long long numero;
        bool porArquivo;
    };

    /// Answers that reached the ERP: the unread row of a queue invoice, the file of a file invoice.
    std::optional<std::string> resposta(const Pedido& p);
    int respondidos(const std::vector<Pedido>& pedidos);
    /// Invoices SEFAZ's authorization was recorded for, as the ERP could count them.
    long long autorizadas();
    std::filesystem::path saida() const { return m_inst->pasta().path() / "servico.txt"; }
};

/// The value of a key of an answer record, or empty.
std::string valor(const std::string& resposta, const std::string& chave);

} // namespace kestrova::teste
