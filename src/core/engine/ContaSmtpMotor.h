#pragma once
// The company's mailbox of the engine settings ([Email]) as the mailer takes it.
#include "engine/ConfiguracaoMotor.h"
#include "infra/mail/Smtp.h"

namespace kestrova {

namespace platform {
struct Installation;
}

/// Throws std::runtime_error when no SMTP server is configured.
mail::ContaSmtp ContaSmtpDoMotor(const ConfiguracaoMotor& c, const platform::Installation& inst);

} // namespace kestrova
