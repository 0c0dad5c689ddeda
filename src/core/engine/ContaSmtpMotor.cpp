/*
 * Builds the mailer's SMTP account from the company's engine email settings. It copies each field,
 * turns the port text into a number, resolves the trust chain path against the installation's
 * drives, and refuses a configuration without a host.
 */
#include "engine/ContaSmtpMotor.h"

#include <charconv>
#include <stdexcept>

#include "platform/Installation.h"

namespace kestrova {

mail::ContaSmtp ContaSmtpDoMotor(const ConfiguracaoMotor& c, const platform::Installation& inst) {
    mail::ContaSmtp conta;
    conta.host = c.EmailHost;
    int porta = 0;
    // The result of from_chars is not checked, so a port that is empty, not numeric or too large
    // leaves porta at 0, and "587x" reads as 587.
    std::from_chars(c.EmailPort.data(), c.EmailPort.data() + c.EmailPort.size(), porta);
    conta.porta = porta;
    conta.usuario = c.EmailUser;
    conta.senha = c.EmailPass;
    conta.remetente = c.EmailFrom;
    conta.nomeRemetente = c.EmailFromName;
    conta.seguro = c.EmailSSL;
    conta.confirmacaoLeitura = c.EmailReadingConfirmation;
    if (!c.EmailCadeia.empty()) {
        // The chain is set only when the path resolves to a local one; otherwise cadeiaConfiavel
        // keeps its default.
        if (auto local = platform::localPath(c.EmailCadeia, inst.drives)) conta.cadeiaConfiavel = *local;
    }
    // The host is checked only after every field is copied, so an empty host always throws and
    // nothing is returned.
    if (conta.host.empty()) throw std::runtime_error("servidor SMTP não configurado para a empresa");
    return conta;
}

} // namespace kestrova
