#include "fluxo/AmbienteGolden.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <regex>
#include <sstream>

#include "DatasRecentes.h"
#include "engine/TFrmNfe_Nfce_Motor40.h"
#include "infra/xml/Document.h"
#include "nfe/ChaveAcesso.h"

namespace kestrova::teste {

namespace fs = std::filesystem;

namespace {

fs::path pastaPedidos() {
    return fs::path(KESTROVA_TEST_DATA) / "requests";
}

/// The value of a key of the [ide] section, empty when absent.
std::string doIde(const std::string& texto, const std::string& chave) {
    std::istringstream in(texto);
    std::string linha;
    bool emIde = false;
    while (std::getline(in, linha)) {
        if (!linha.empty() && linha.back() == '\r') linha.pop_back();
        if (!linha.empty() && linha.front() == '[') {
            emIde = linha == "[ide]";
            continue;
        }
        if (emIde && linha.rfind(chave + "=", 0) == 0) return linha.substr(chave.size() + 1);
    }
    return {};
}

/// "AAMM" of the request's emission date (dhemi, else demi), moved by `dias`.
std::string aammEmissao(const std::string& texto, int dias) {
    std::string data = doIde(texto, "dhemi");
    if (data.empty()) data = doIde(texto, "demi");
    data = moveDatas(data.substr(0, 10), dias);
    return data.size() == 10 ? data.substr(2, 2) + data.substr(5, 2) : std::string();
}

std::string zeros(long long numero, int largura) {
    std::string s = std::to_string(numero);
    return std::string(static_cast<std::size_t>(std::max(0, largura - static_cast<int>(s.size()))), '0') + s;
}

void trocaTudo(std::string& texto, const std::string& de, const std::string& para) {
    if (de.empty()) return;
    for (auto i = texto.find(de); i != std::string::npos; i = texto.find(de, i + para.size()))
        texto.replace(i, de.size(), para);
}

std::string semAssinaturas(std::string xml) {
    static const std::string fim = "</Signature>";
    for (auto i = xml.find("<Signature"); i != std::string::npos; i = xml.find("<Signature", i)) {
        const auto f = xml.find(fim, i);
        if (f == std::string::npos) break;
        xml.erase(i, f + fim.size() - i);
    }
    return xml;
}

/// One element per line, indented by depth; an element holding only text stays on its line. Meant for
/// canonical XML, where every tag is written out and no element mixes text with children.
std::string legivel(const std::string& xml) {
    std::string r;
    int nivel = 0;
    auto linha = [&](const std::string& t) {
        r += std::string(static_cast<std::size_t>(2 * std::max(0, nivel)), ' ') + t + "\n";
    };
    std::size_t i = 0;
    while (i < xml.size()) {
        if (xml[i] != '<') {
            const auto f = std::min(xml.find('<', i), xml.size());
            const std::string texto = xml.substr(i, f - i);
            if (texto.find_first_not_of(" \t\r\n") != std::string::npos) linha(texto);
            i = f;
            continue;
        }
        const auto f = xml.find('>', i);
        if (f == std::string::npos) {
            linha(xml.substr(i));
            break;
        }
        if (xml.compare(i, 2, "</") == 0) {
            --nivel;
            linha(xml.substr(i, f + 1 - i));
            i = f + 1;
            continue;
        }
        const auto proxima = xml.find('<', f + 1);
        if (proxima != std::string::npos && xml.compare(proxima, 2, "</") == 0) {
            const auto fecha = xml.find('>', proxima);
            linha(xml.substr(i, fecha + 1 - i));
            i = fecha + 1;
            continue;
        }
        linha(xml.substr(i, f + 1 - i));
        ++nivel;
        i = f + 1;
    }
    return r;
}

std::vector<std::string> linhas(const std::string& texto) {
    std::vector<std::string> r;
    std::size_t i = 0;
    while (i < texto.size()) {
        const auto f = texto.find('\n', i);
        std::string l = texto.substr(i, f == std::string::npos ? std::string::npos : f - i);
        // A CR would vanish on a terminal; the answers' CR LF must show.
        trocaTudo(l, "\r", "\\r");
        r.push_back(l);
        if (f == std::string::npos) break;
        i = f + 1;
    }
    return r;
}

/// A line diff ("-" golden, "+" issued) with two lines of context around each change.
std::string diferenca(const std::string& esperado, const std::string& atual) {
    const auto a = linhas(esperado), b = linhas(atual);
    const std::size_t n = a.size(), m = b.size();
    std::vector<std::vector<int>> lcs(n + 1, std::vector<int>(m + 1, 0));
    for (std::size_t i = n; i-- > 0;)
        for (std::size_t j = m; j-- > 0;)
            lcs[i][j] = a[i] == b[j] ? lcs[i + 1][j + 1] + 1 : std::max(lcs[i + 1][j], lcs[i][j + 1]);
    struct Linha {
        char marca;
        std::string texto;
    };
    std::vector<Linha> todas;
    std::size_t i = 0, j = 0;
    while (i < n || j < m) {
        if (i < n && j < m && a[i] == b[j]) {
            todas.push_back({' ', a[i++]});
            ++j;
        } else if (i < n && (j == m || lcs[i + 1][j] >= lcs[i][j + 1])) {
            todas.push_back({'-', a[i++]});
        } else {
            todas.push_back({'+', b[j++]});
        }
    }
    std::string r;
    std::size_t ultima = 0;
    for (std::size_t k = 0; k < todas.size(); ++k) {
        bool perto = false;
        for (std::size_t d = (k >= 2 ? k - 2 : 0); d <= std::min(todas.size() - 1, k + 2); ++d)
            perto = perto || todas[d].marca != ' ';
        if (!perto) continue;
        if (!r.empty() && k > ultima + 1) r += "...\n";
        r += std::string(1, todas[k].marca) + " " + todas[k].texto + "\n";
        ultima = k;
    }
    return r;
}

std::chrono::system_clock::time_point agoraDoCaso() {
    // 14:00:00 yesterday at -03:00: always in the past for SEFAZ, always the same time of day.
    return std::chrono::sys_days(ontemEmBrasilia()) + std::chrono::hours(17);
}

} // namespace

void PrintTo(const CasoGolden& caso, std::ostream* os) {
    *os << caso.nome;
}

fs::path CasoGolden::arquivoResposta() const {
    return pastaPedidos() / (fs::path(nome).stem().string() + ".resposta");
}

fs::path CasoGolden::arquivoNota() const {
    return pastaPedidos() / (fs::path(nome).stem().string() + ".nota.xml");
}

std::vector<CasoGolden> casosGolden() {
    std::vector<CasoGolden> r;
    for (const auto& e : fs::directory_iterator(pastaPedidos())) {
        if (e.path().extension() != ".txt") continue;
        const std::string texto = le(e.path());
        CasoGolden c;
        c.nome = e.path().filename().string();
        c.numero = std::atoll(doIde(texto, "nnf").c_str());
        c.serie = std::atoi(doIde(texto, "serie").c_str());
        r.push_back(c);
    }
    std::sort(r.begin(), r.end(), [](const CasoGolden& a, const CasoGolden& b) { return a.nome < b.nome; });
    return r;
}

std::string Normalizacao::comum(std::string texto) const {
    for (const auto& [valor, marcador] : valores)
        trocaTudo(texto, valor, marcador);

    // The key issued is rebuilt as the request stored would give it: its emission month and number, and
    // the check digit of those. Only a valid key with the month, series and number issued is rebuilt;
    // any other 44-digit run (a referenced note's key) is left as it is.
    const std::string gravado = pedidoComoGravado(caso.nome);
    const std::string aammEmitido = aammEmissao(gravado, dias), aammGravado = aammEmissao(gravado, 0);
    static const std::regex chave(R"(\d{44})");
    std::string r, dvEmitido, dvGravado;
    auto ultimo = texto.cbegin();
    for (std::sregex_iterator it(texto.begin(), texto.end(), chave), fim; it != fim; ++it) {
        std::string k = it->str();
        if (nfe::ChaveAcesso::valida(k) && k.substr(2, 4) == aammEmitido &&
            k.substr(22, 3) == zeros(caso.serie, 3) && k.substr(25, 9) == zeros(numeroEmitido, 9)) {
            dvEmitido = k.substr(43);
            k = k.substr(0, 2) + aammGravado + k.substr(6, 19) + zeros(caso.numero, 9) + k.substr(34, 9);
            dvGravado = std::to_string(nfe::ChaveAcesso::calcularDV(k));
            k += dvGravado;
        }
        r.append(ultimo, (*it)[0].first);
        r += k;
        ultimo = (*it)[0].second;
    }
    r.append(ultimo, texto.cend());
    // The ide's check digit goes with the key; one that is not the issued key's own stays and shows.
    if (!dvEmitido.empty()) trocaTudo(r, "<cDV>" + dvEmitido + "</cDV>", "<cDV>" + dvGravado + "</cDV>");

    if (numeroEmitido != caso.numero)
        trocaTudo(r, "<nNF>" + std::to_string(numeroEmitido) + "</nNF>",
                  "<nNF>" + std::to_string(caso.numero) + "</nNF>");
    return moveDatas(r, -dias);
}

std::string Normalizacao::nota(const std::string& xmlProc) const {
    std::string c = semAssinaturas(xml::Document::parse(xmlProc).canonical());
    static const std::regex dhRecbto(
        R"(<dhRecbto>\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}[+-]\d{2}:\d{2}</dhRecbto>)");
    static const std::regex digVal(R"(<digVal>[A-Za-z0-9+/]{27}=</digVal>)");
    c = std::regex_replace(c, dhRecbto, "<dhRecbto>{dhRecbto}</dhRecbto>");
    c = std::regex_replace(c, digVal, "<digVal>{digVal}</digVal>");
    return legivel(comum(c));
}

std::string Normalizacao::resposta(const std::string& texto) const {
    return comum(texto);
}

std::string comparaGolden(const fs::path& arquivo, const std::string& atual, bool podeAtualizar) {
    const char* atualizar = std::getenv("KESTROVA_GOLDEN_UPDATE");
    if (podeAtualizar && atualizar && std::string(atualizar) == "1") {
        std::ofstream(arquivo, std::ios::binary | std::ios::trunc) << atual;
        std::printf("golden file rewritten: %s\n", arquivo.string().c_str());
        return {};
    }
    if (!fs::exists(arquivo))
        return arquivo.string() +
               " does not exist; run with KESTROVA_GOLDEN_UPDATE=1 to write it, then read it\n";
    const std::string esperado = le(arquivo);
    if (esperado == atual) return {};
    return arquivo.string() + " differs (- golden, + issued; KESTROVA_GOLDEN_UPDATE=1 rewrites it):\n" +
           diferenca(esperado, atual);
}

void AmbienteGolden::SetUp() {
    // The offset written with dhEmi is the machine's; São Paulo's has had no summer time since 2019, so
    // the plain POSIX form needs no time zone database.
    if (const char* tz = std::getenv("TZ")) {
        m_tinhaTz = true;
        m_tzAnterior = tz;
    }
    ::setenv("TZ", "<-03>3", 1);
    ::tzset();
    AmbienteFluxo::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    app->motor().Agora = &agoraDoCaso;
}

void AmbienteGolden::TearDown() {
    AmbienteFluxo::TearDown();
    if (m_tinhaTz)
        ::setenv("TZ", m_tzAnterior.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

} // namespace kestrova::teste
