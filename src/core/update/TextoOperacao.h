#pragma once
// The texts of an update record: the operation text with its blocks (<script>, <copiatxt>, <copiaexe>
// between <inicio> and <fim>) and markers, the addressee list, the record's key and local id, and the
// code=text pairs of an error-code record.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::update {

enum class TipoBloco { Script, CopiaTxt, CopiaExe };

/// Lines as a text list splits them: at CR LF, LF or CR; a final line break makes no empty line.
std::vector<std::string> Linhas(std::string_view texto);

/// The content lines, as they stand, of every block of that kind that a "<fim>" closes, in order. A
/// block's kind is the last kind line seen before its lines; a kind line of the same kind starts the
/// block's lines afresh. Tag lines are compared lower-cased; lines of an unclosed block are not
/// returned, so nothing of it acts.
std::vector<std::vector<std::string>> BlocosDoTipo(std::string_view texto, TipoBloco tipo);

/// The mark ("<script>", "<executar_at_create_file>"...) anywhere in the text, case ignored.
bool ContemMarca(std::string_view texto, std::string_view marca);

/// Some line of the addressee list is "todos" (any case, blanks around ignored), or names the
/// company's CNPJ with or without its mask. An empty CNPJ is nobody's.
bool EhDestinatario(std::string_view memoQuem, std::string_view cnpj);

/// "(id=<Id>)Versao=<versao>/<release>".
std::string ChaveRegistro(long long id, std::string_view versao, std::string_view release);

/// The record's Id as the CNPJ column of its local rows: six digits, zero-padded (a longer Id is
/// kept whole, never cut into another record's id).
std::string IdRegistro(long long id);

/// One line of an error-code record: the code's digits (empty reads as code 0) and the text after
/// the first "="; a line without "=" has only a code. nullopt for an empty line.
struct ParCodigoErro {
    std::string codigo;
    std::string texto;
};
std::optional<ParCodigoErro> LeParCodigoErro(std::string_view linha);

} // namespace kestrova::update
