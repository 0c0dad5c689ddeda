#pragma once
// The sender of the accountant delivery: the installation's sending mailbox, the fields of one mail
// (recipients, subject, attachment, text) and the sending itself, one message per recipient. The
// desktop's sender window shows and edits these fields; the delivery fills them and sends.
#include <filesystem>
#include <string>
#include <vector>

#include "infra/mail/Smtp.h"

namespace kestrova {

namespace log {
class Log;
}
namespace platform {
struct Installation;
struct Tempos;
} // namespace platform

/// The sending mailbox of the accountant delivery, from the installation's settings (kestrova.ini,
/// section [EmailContabilidade]):
///   Host, Porta (default 587), Usuario, Senha (no built-in value; may be sealed), Remetente (default
///   the user), CadeiaSmtp (CA file of the server's certificate; default the system's).
/// Throws std::runtime_error when the sealed password cannot be opened (the text never holds it).
mail::ContaSmtp ContaContabilidade(const platform::Installation& inst);
/// The installation's default mail account that the configuration windows offer ("Dados default ZVK"):
/// section [EmailPadrao] of kestrova.ini, the same keys as [EmailContabilidade]; nothing built in.
mail::ContaSmtp ContaPadraoEmail(const platform::Installation& inst);
/// A mailbox of the installation's settings under `secao`; `deQue` names it in errors.
mail::ContaSmtp ContaSmtpInstalacao(const platform::Installation& inst, const std::string& secao,
                                    const std::string& deQue);
/// Stores the mailbox in the installation's settings and writes kestrova.ini (the password sealed with
/// the installation's key, created when missing; the sender stored only when it differs from the user).
void GravaContaContabilidade(platform::Installation& inst, const mail::ContaSmtp& conta);

class TfrmEnviarEmail {
public:
    static constexpr int kTentativasConexao = 10;

    TfrmEnviarEmail(log::Log& log, const platform::Tempos& tempos, mail::ContaSmtp conta);

    // --- The window's fields ---
    mail::ContaSmtp Conta;     // the account the messages go through
    std::string edtNome;       // sender display name
    std::string edtPara;       // recipients, ";"-separated
    std::string edtAssunto;
    std::string edtAnexo;      // attachment path; empty: none
    std::string memoMensagem;  // the text
    bool chkSSL = false;           // TLS required (from the first byte on 465, by STARTTLS elsewhere)
    bool chkAutenticacao = false;  // login right after connecting; its failure is told apart
    /// What went wrong, one text per problem, since the last sending began.
    std::vector<std::string> Erros;

    /// Fills the fields and, after the pause before mail, sends one message per recipient. True when
    /// the last message that went or failed went, and at least one message was accepted. `corpo`
    /// empty: the default text (CorpoPadrao).
    bool enviar_email_ctb(const std::string& anexo, const std::string& para, const std::string& corpo,
                          const std::string& nome, const std::string& assunto);

    /// One message per recipient with the fields as they stand, without the pause; result as above.
    bool Enviar();

    /// "&Enviar" of the window: the installation's mailbox takes the place of the account values
    /// handed over, the secure switch goes off, the authentication switch stays; then Enviar.
    bool btnEnviarClick(const mail::ContaSmtp& contaInstalacao);

    static std::string CorpoPadrao(const std::string& nome, const std::string& anexo);

private:
    /// Sends to one recipient, trying the connection up to kTentativasConexao times. Returns whether
    /// the outcome counts for the result (sent or failed) and sets `enviada`.
    bool enviaPara(const std::string& destinatario, const mail::Mensagem& modelo, bool& enviada);

    log::Log& m_log;
    const platform::Tempos& m_tempos;
};

} // namespace kestrova
