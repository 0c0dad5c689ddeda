#pragma once
// Pieces of the request parser: text helpers and the checks of a value against its staging column.
// Shared by the parser's files only.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/Esquema.h"

namespace kestrova::texto_nota {

bool ehBranco(char c);
std::string_view apara(std::string_view s);
std::string minusculasAscii(std::string_view s);
bool contem(std::string_view texto, std::string_view parte);
/// Characters of a UTF-8 text (the database counts characters, one byte each in WIN1252).
std::size_t caracteres(std::string_view s);
/// Pieces of at most n characters, never splitting a character.
std::vector<std::string> pedacos(std::string_view s, std::size_t n);
std::string primeiros(std::string_view s, std::size_t n);
bool soDigitos(std::string_view s);
std::string emLinha(int linha);
/// Throws ErroTextoNota, prefixed with the line when it is above 0.
[[noreturn]] void recusa(int linha, const std::string& texto);
/// No control characters, nothing WIN1252 lacks.
void confereCaracteres(const std::string& chave, const std::string& valor, int linha);
/// "AAAA-MM-DD" of an existing day.
std::optional<std::chrono::year_month_day> dataIso(std::string_view s);
/// Drops the UTC offset of a date-time; true when there was one.
bool tiraFuso(std::string& valor);
const data::Tabela& tabelaNFE(const char* nome);
/// Value as its column will hold it: normalised when that keeps its meaning, refused when it would
/// have to be cut.
std::string valorParaColuna(const data::Tabela& tabela, const data::Coluna& coluna, const std::string& secao,
                            const std::string& chave, std::string valor, int linha,
                            std::vector<std::string>& avisos);
/// A CNPJ of the request (keys cnpj, cnpjprod) as stored: letters upper-cased, punctuation dropped
/// (an alphanumeric CNPJ keeps its letters). One of 14 characters, or one holding letters, must have
/// right check digits or the request is refused naming the key and the value. Other keys pass as given.
std::string cnpjDoPedido(const std::string& secao, const std::string& chave, const std::string& valor,
                         int linha, std::vector<std::string>& avisos);
/// Identification columns of a child table, filled by the system.
bool reservada(std::string_view tabela, std::string_view coluna);

} // namespace kestrova::texto_nota
