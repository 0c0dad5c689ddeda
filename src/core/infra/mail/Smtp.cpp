#include "infra/mail/Smtp.h"

namespace kestrova::mail {

bool EnderecoValido(std::string_view endereco) {
    return endereco.find('@') != std::string_view::npos;
}
void Enviar(const ContaSmtp&, const Mensagem&) {
    throw ErroEmail("envio de e-mail ainda não disponível");
}

} // namespace kestrova::mail
