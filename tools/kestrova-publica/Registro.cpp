// kestrova-publica registro: the signature of an update record, and its publication.
#include "ComandoRegistro.h"
#include "Subcomando.h"

namespace kestrova::publica {

// Gives no option list and no executa. main therefore uses executaArgumentos: it prints ajuda
// itself when any word is "--help", and passes every other word to ComandoRegistro, which reports
// its own errors and exit codes.
const Subcomando kRegistro{
    "registro",
    "signs an update record and, with --inserir, publishes it into the update database",
    "usage: kestrova-publica registro --chave-secreta KEY --id N --at-ativa N --versao V --release R\n"
    "                                 --quem FILE --operacao FILE [--inserir --ini FILE [--data AAAA-MM-DD]\n"
    "                                 [--descricao TEXT]]\n\n"
    "Prints the Base64 signature of the record (its addressees from --quem, its operation text from\n"
    "--operacao, byte for byte) made with the maker's secret key. With --inserir the record goes into the\n"
    "update database named by the [AtualizacaoWeb] section of the settings file --ini.\n",
    {},
    nullptr,
    ComandoRegistro,
};

} // namespace kestrova::publica
