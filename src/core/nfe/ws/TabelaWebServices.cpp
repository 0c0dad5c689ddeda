/*
 * Loads the web-service table from two CSV files in one folder and answers which URL serves a
 * call. One file lists addresses by model, authorizer, environment and service; the other lists
 * each state's code and authorizers. localizar first maps state, model and emission type to an
 * authorizer name, then scans the addresses for it. comBase can swap a URL's scheme and host for a
 * configured base while keeping the path. Authorizer and state names are upper-cased on load and
 * compared case-insensitively, so files and callers may differ in case.
 */
#include "nfe/ws/TabelaWebServices.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace kestrova::nfe::ws {

namespace {

// The cast to unsigned char keeps toupper defined for bytes above 127.
std::string maiusculas(std::string_view s) {
    std::string r(s);
    for (char& c : r)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return r;
}

bool igual(std::string_view a, std::string_view b) {
    return maiusculas(a) == maiusculas(b);
}

/// Lines of a simple CSV (no quoted fields in our files): '#' comments and blank lines skipped,
/// the header line first.
std::vector<std::vector<std::string>> lerCsv(const std::filesystem::path& arquivo, std::size_t colunas) {
    // Binary mode keeps line ends as written; a CRLF file's trailing '\r' is removed by hand
    // below.
    std::ifstream in(arquivo, std::ios::binary);
    if (!in) throw ErroTabelaWebServices("tabela de web services não encontrada: " + arquivo.string());
    std::vector<std::vector<std::string>> linhas;
    std::string linha;
    int numero = 0;
    bool cabecalho = true;
    while (std::getline(in, linha)) {
        // numero counts every physical line, comments and blanks included, so the reported line
        // matches the file.
        ++numero;
        if (!linha.empty() && linha.back() == '\r') linha.pop_back();
        if (linha.empty() || linha[0] == '#') continue;
        std::vector<std::string> campos;
        std::stringstream ss(linha);
        std::string campo;
        while (std::getline(ss, campo, ','))
            campos.push_back(campo);
        // getline yields no empty last field, so "a,b," would give 2 fields; adding one keeps
        // trailing empty columns, such as an empty url, counted.
        if (!linha.empty() && linha.back() == ',') campos.emplace_back();
        // The header line is checked too, so a file with the wrong column count fails even before
        // its first data row.
        if (campos.size() != colunas)
            throw ErroTabelaWebServices(arquivo.filename().string() + " linha " + std::to_string(numero) +
                                        ": " + std::to_string(campos.size()) + " campos, esperados " +
                                        std::to_string(colunas));
        if (cabecalho) {
            cabecalho = false;
            continue;
        }
        linhas.push_back(std::move(campos));
    }
    return linhas;
}

int inteiro(const std::string& s, const std::filesystem::path& arquivo) {
    try {
        std::size_t usado = 0;
        int v = std::stoi(s, &usado);
        // stoi skips leading spaces and stops at the first non-digit; requiring all characters
        // used rejects "55x" or "1 " (usado 1 of 2). Empty or out-of-range text throws inside and
        // reaches the same error.
        if (usado == s.size()) return v;
    } catch (const std::exception&) {
    }
    throw ErroTabelaWebServices(arquivo.filename().string() + ": número inválido \"" + s + "\"");
}

const char* nomeAmbiente(int tpAmb) {
    return tpAmb == 1 ? "produção" : "homologação";
}

} // namespace

TabelaWebServices TabelaWebServices::carregar(const std::filesystem::path& pasta) {
    TabelaWebServices t;
    const auto enderecos = pasta / "enderecos.csv";
    for (auto& c : lerCsv(enderecos, 8)) {
        Endereco e;
        e.modelo = inteiro(c[0], enderecos);
        e.autorizador = maiusculas(c[1]);
        e.tpAmb = inteiro(c[2], enderecos);
        e.servico = c[3];
        e.wsdl = c[4];
        e.metodo = c[5];
        e.versao = c[6];
        e.url = c[7];
        // Rows with an empty URL are dropped, so a lookup for that service falls through to the
        // national retry or the error.
        if (e.url.empty()) continue;
        t.m_enderecos.push_back(std::move(e));
    }
    const auto autorizadores = pasta / "autorizadores.csv";
    for (auto& c : lerCsv(autorizadores, 5)) {
        Autorizadores a;
        a.uf = maiusculas(c[0]);
        a.cUF = inteiro(c[1], autorizadores);
        a.nfe = maiusculas(c[2]);
        a.nfce = maiusculas(c[3]);
        a.svc = maiusculas(c[4]);
        t.m_ufs.push_back(std::move(a));
    }
    if (t.m_enderecos.empty() || t.m_ufs.empty())
        throw ErroTabelaWebServices("tabela de web services vazia em " + pasta.string());
    return t;
}

std::optional<std::filesystem::path>
TabelaWebServices::localizarPasta(const std::vector<std::filesystem::path>& pastasDados) {
    for (const auto& dados : pastasDados) {
        const auto p = dados / "webservices";
        std::error_code ec;
        // Both files must be in the same webservices folder; the first data folder that has them
        // wins, and a filesystem error counts as absent.
        if (std::filesystem::is_regular_file(p / "enderecos.csv", ec) &&
            std::filesystem::is_regular_file(p / "autorizadores.csv", ec))
            return p.lexically_normal();
    }
    return std::nullopt;
}

// Linear scan; if a state appears twice, the first row wins.
std::optional<Autorizadores> TabelaWebServices::uf(std::string_view sigla) const {
    for (const auto& a : m_ufs)
        if (igual(a.uf, sigla)) return a;
    return std::nullopt;
}

std::optional<Autorizadores> TabelaWebServices::ufDoCodigo(int cUF) const {
    for (const auto& a : m_ufs)
        if (a.cUF == cUF) return a;
    return std::nullopt;
}

std::string TabelaWebServices::autorizador(std::string_view sigla, int modelo, int tpEmis) const {
    const auto a = uf(sigla);
    if (!a)
        throw ErroTabelaWebServices("UF desconhecida na tabela de web services: \"" + std::string(sigla) +
                                    "\"");
    // Contingency types 6 and 7 leave the state's own authorizers aside and go by fixed name to
    // SVCAN or SVCRS.
    if (tpEmis == 6 || tpEmis == 7) {
        if (modelo == 65)
            throw ErroTabelaWebServices("NFC-e não tem contingência SVC (tpEmis " + std::to_string(tpEmis) +
                                        ")");
        return tpEmis == 6 ? "SVCAN" : "SVCRS";
    }
    return modelo == 65 ? a->nfce : a->nfe;
}

Endereco TabelaWebServices::localizar(std::string_view servico, std::string_view sigla, int tpAmb, int modelo,
                                      int tpEmis) const {
    return localizarNoAutorizador(servico, autorizador(sigla, modelo, tpEmis), tpAmb, modelo);
}

Endereco TabelaWebServices::localizarNoAutorizador(std::string_view servico, std::string_view autorizador,
                                                   int tpAmb, int modelo) const {
    for (const auto& e : m_enderecos)
        if (e.modelo == modelo && e.tpAmb == tpAmb && igual(e.autorizador, autorizador) &&
            e.servico == servico)
            return comBase(e);
    // The national environment serves both models from the NF-e addresses.
    if (igual(autorizador, kAmbienteNacional) && modelo != 55)
        return localizarNoAutorizador(servico, autorizador, tpAmb, 55);
    // For a model 65 national miss the retry throws first, so the message then names model 55.
    throw ErroTabelaWebServices("sem endereço para o serviço " + std::string(servico) + " do autorizador " +
                                std::string(autorizador) + ", modelo " + std::to_string(modelo) +
                                ", ambiente de " + nomeAmbiente(tpAmb));
}

std::string TabelaWebServices::caminhoDaUrl(std::string_view url) {
    auto esquema = url.find("://");
    std::string_view resto = esquema == std::string_view::npos ? url : url.substr(esquema + 3);
    auto barra = resto.find('/');
    return barra == std::string_view::npos ? std::string("/") : std::string(resto.substr(barra));
}

Endereco TabelaWebServices::comBase(Endereco e) const {
    if (!m_base.empty() && e.url.find("://") != std::string::npos) {
        std::string base = m_base;
        while (!base.empty() && base.back() == '/')
            base.pop_back();
        e.url = base + caminhoDaUrl(e.url);
    }
    return e;
}

} // namespace kestrova::nfe::ws
