#pragma once
// Reading of the service and event request files (key=value lines) and the checks their readers share.
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace kestrova {

struct ServicosNota;

namespace pedido {

/// The lines of a request in file order: key trimmed and lower-cased, value trimmed; lines with an empty
/// key are left out. A line without "=" ("[campo]") is a key with an empty value.
using LinhasPedido = std::vector<std::pair<std::string, std::string>>;
/// The same lines by key; every occurrence kept in order.
using ChavesPedido = std::multimap<std::string, std::string>;

/// The bytes of a request file. Throws when the file is missing or cannot be read.
std::string leArquivoPedido(const std::filesystem::path& caminho);
/// Throws when the file is missing or cannot be read.
LinhasPedido leLinhas(const std::filesystem::path& caminho);
ChavesPedido leChaves(const std::filesystem::path& caminho);

/// The last value of the key (empty when absent): a key given twice is the later one.
std::string ultimo(const ChavesPedido& c, const std::string& chave);
std::vector<std::string> todos(const ChavesPedido& c, const std::string& chave);

/// The model field of an access key (its characters 21 and 22); 0 when the key is too short to hold it.
int modeloDaChave(const std::string& chave);

/// Why a key cannot be one of this company's notes (length, characters, issuer); empty when it can.
std::string motivoChaveInvalida(const std::string& chave, const std::string& cnpj);

/// Why a key cannot be the note the request's file name numbers (series and number); empty when it is.
std::string motivoChaveDeOutraNota(const std::string& chave, long long numero, int serie);

/// One line of a response file: a reason with line breaks would cut the record.
std::string umaLinha(std::string texto);

/// Today by the reader's clock.
std::chrono::year_month_day hojeDe(const ServicosNota& s);

} // namespace pedido
} // namespace kestrova
