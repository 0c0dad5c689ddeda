#include "exchange/LeituraPedido.h"

#include <cctype>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "exchange/ServicosNota.h"
#include "exchange/TextoNota.h"
#include "util/Cnpj.h"
#include "util/frmfunczvk.h"

namespace kestrova::pedido {

namespace fs = std::filesystem;

namespace {
// A string made only of blanks, tabs, CR or LF gives an empty result, and so does an empty string.
std::string apara(std::string_view s) {
    const auto a = s.find_first_not_of(" \t\r\n");
    if (a == std::string_view::npos) return {};
    const auto b = s.find_last_not_of(" \t\r\n");
    return std::string(s.substr(a, b - a + 1));
}
} // namespace

std::string leArquivoPedido(const fs::path& caminho) {
    std::error_code ec;
    // symlink_status does not follow links, so a symbolic link is refused even when it points to a
    // regular file. With the error_code overload, a missing path gives a non-regular status here
    // instead of throwing.
    if (!fs::is_regular_file(fs::symlink_status(caminho, ec)))
        throw std::runtime_error("arquivo de pedido não encontrado: " + caminho.string());
    std::ifstream f(caminho, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    // A file that could not be opened leaves f failed without eof, so the error is reported here.
    if (!f && !f.eof()) throw std::runtime_error("não foi possível ler o pedido " + caminho.string());
    return s.str();
}

LinhasPedido leLinhas(const fs::path& caminho) {
    const std::string texto = TextoPedidoUtf8(leArquivoPedido(caminho));
    LinhasPedido r;
    // Lines end in CR LF, LF or a lone CR: the ERP's text lists use any of them.
    std::size_t inicio = 0;
    while (inicio < texto.size()) {
        // A CR LF pair yields an empty piece between the CR and the LF. That piece has an empty
        // key and is dropped below, so CR LF, LF and a lone CR each end exactly one line.
        const auto fim = texto.find_first_of("\r\n", inicio);
        const std::string linha = texto.substr(inicio, fim == std::string::npos ? std::string::npos : fim - inicio);
        inicio = fim == std::string::npos ? texto.size() : fim + 1;
        const auto igual = linha.find('=');
        // When there is no "=", substr(0, npos) takes the whole line, so "[campo]" becomes a key
        // with an empty value.
        std::string chave = Minusculas(apara(linha.substr(0, igual)));
        if (chave.empty()) continue;
        r.emplace_back(std::move(chave), igual == std::string::npos ? std::string() : apara(linha.substr(igual + 1)));
    }
    return r;
}

ChavesPedido leChaves(const fs::path& caminho) {
    ChavesPedido r;
    for (auto& [chave, valor] : leLinhas(caminho))
        r.emplace(std::move(chave), std::move(valor));
    return r;
}

// A multimap keeps equal keys in insertion order, so the last value assigned is the one from the
// latest line of the file.
std::string ultimo(const ChavesPedido& c, const std::string& chave) {
    std::string r;
    auto [a, b] = c.equal_range(chave);
    for (; a != b; ++a)
        r = a->second;
    return r;
}

std::vector<std::string> todos(const ChavesPedido& c, const std::string& chave) {
    std::vector<std::string> r;
    auto [a, b] = c.equal_range(chave);
    for (; a != b; ++a)
        r.push_back(a->second);
    return r;
}

// Characters at positions 20 and 21 (the 21st and 22nd) hold the model. A key of at least 22
// characters is read even when it is not a full 44.
int modeloDaChave(const std::string& chave) {
    if (chave.size() < 22) return 0;
    return static_cast<int>(CodigoNumerico(chave.substr(20, 2)));
}

std::string motivoChaveInvalida(const std::string& chave, const std::string& cnpj) {
    if (chave.size() != 44)
        return "chave de acesso \"" + chave + "\" inválida: tem " + std::to_string(chave.size()) +
               " caracteres em vez de 44";
    for (char c : chave)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            return "chave de acesso \"" + chave + "\" inválida: só algarismos e letras são aceitos";
    // The CNPJ taken from the key is passed through ChaveCnpj before it is compared with cnpj
    // exactly as given.
    if (ChaveCnpj(chave.substr(6, 14)) != cnpj)
        return "a chave de acesso " + chave + " é de outro emitente (CNPJ " + chave.substr(6, 14) +
               "), não da empresa " + cnpj;
    return {};
}

std::string motivoChaveDeOutraNota(const std::string& chave, long long numero, int serie) {
    // A key of the wrong length passes here unreported; motivoChaveInvalida is the check that
    // refuses it.
    if (chave.size() != 44) return {};
    // The series and number are compared as numbers, not as text.
    const long long serieChave = CodigoNumerico(chave.substr(22, 3));
    const long long numeroChave = CodigoNumerico(chave.substr(25, 9));
    if (serieChave == serie && numeroChave == numero) return {};
    return "a chave de acesso " + chave + " é da nota " + std::to_string(numeroChave) + " série " +
           std::to_string(serieChave) + ", não da nota " + std::to_string(numero) + " série " +
           std::to_string(serie) + " do nome do pedido";
}

// CR and LF are each replaced by a single blank, so a CR LF pair becomes two blanks and the text
// keeps its length.
std::string umaLinha(std::string texto) {
    for (char& c : texto)
        if (c == '\r' || c == '\n') c = ' ';
    return texto;
}

std::chrono::year_month_day hojeDe(const ServicosNota& s) {
    // A set Relogio lets the reader run on a fixed clock; without it the current system time is
    // used.
    return DataHora::de(s.Relogio ? s.Relogio() : std::chrono::system_clock::now()).data();
}

} // namespace kestrova::pedido
