/*
 * Implements the shared text, number and date helpers. UTF-8 text is cut into whole characters by
 * caracteres, so that reversing, taking an extension and checking one-character input never split
 * a multi-byte letter. Case-insensitive searches lower both sides with Minusculas and then copy
 * spans from the original text. DataHora turns the system clock into local calendar fields, which
 * the date formatters then read without further conversion.
 */
#include "util/frmfunczvk.h"

#include <array>
#include <cmath>
#include <ctime>
#include <stdexcept>

namespace kestrova {
namespace {

// UTF-8: a character starts at every byte that is not a continuation byte (10xxxxxx).
bool inicioDeCaractere(unsigned char c) {
    // Continuation bytes run from 0x80 to 0xBF: in "ç" (C3 A7), A7 & C0 gives 80, so A7 belongs to
    // C3.
    return (c & 0xC0) != 0x80;
}

// Each piece is one byte plus the continuation bytes after it, so "aç" gives "a" and the two-byte
// "ç".
std::vector<std::string_view> caracteres(std::string_view texto) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < texto.size()) {
        std::size_t j = i + 1;
        while (j < texto.size() && !inicioDeCaractere(static_cast<unsigned char>(texto[j])))
            ++j;
        out.push_back(texto.substr(i, j - i));
        i = j;
    }
    return out;
}

// Gives npos when absent; an empty part is found at 0, which is why ContemTexto refuses it.
std::size_t acha(std::string_view texto, std::string_view parte) {
    return Minusculas(texto).find(Minusculas(parte));
}

std::size_t achaDelimitador(std::string_view texto, char delimitador) {
    // The delimiter is searched ignoring case like any text, so 'x' also cuts at 'X'.
    return acha(texto, std::string_view(&delimitador, 1));
}

// Indexed by month minus 1 in NomeMes.
constexpr std::array<const char*, 12> kMeses = {"Janeiro",  "Fevereiro", "Março",    "Abril",
                                                "Maio",     "Junho",     "Julho",    "Agosto",
                                                "Setembro", "Outubro",   "Novembro", "Dezembro"};
// Ordered from Sunday, matching weekday::c_encoding, where 0 is Sunday and 6 Saturday.
constexpr std::array<const char*, 7> kDiasDaSemana = {"Dom", "Seg", "Ter", "Qua", "Qui", "Sex", "Sab"};

} // namespace

// --- DataHora -----------------------------------------------------------------------------------

DataHora DataHora::agora() {
    return de(std::chrono::system_clock::now());
}

DataHora DataHora::de(std::chrono::system_clock::time_point instante) {
    std::time_t t = std::chrono::system_clock::to_time_t(instante);
    std::tm tm{};
    // Converts to the machine's local zone; tm_year counts from 1900 and tm_mon from 0, hence the
    // additions below.
    localtime_r(&t, &tm);
    return DataHora{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

// No check here: a zeroed DataHora gives month 0, which callers must test with ok().
std::chrono::year_month_day DataHora::data() const {
    return std::chrono::year_month_day{std::chrono::year{ano}, std::chrono::month{static_cast<unsigned>(mes)},
                                       std::chrono::day{static_cast<unsigned>(dia)}};
}

// --- Texts and numbers ---------------------------------------------------------------------------

std::string ZeroEsquerda(long long numero, int largura) {
    // A width of zero or less gives an empty text rather than a padded one.
    if (largura <= 0) return {};
    std::string s = std::to_string(numero);
    auto w = static_cast<std::size_t>(largura);
    // The leading digits are dropped: ZeroEsquerda(12345, 3) gives "345".
    if (s.size() >= w) return s.substr(s.size() - w);
    return std::string(w - s.size(), '0') + s;
}

double Arredonda(int casas, double valor) {
    // One multiplication per decimal place, as the stored values were always computed, so that
    // 0.25 with one place is 2.5 (a tie, to even: 2) and not a neighbour of it.
    for (int i = 0; i < casas; ++i)
        valor *= 10.0;
    valor = std::nearbyint(valor); // the default rounding mode is to nearest, ties to even
    // With casas zero or less neither loop runs, so the value is rounded to an integer.
    for (int i = 0; i < casas; ++i)
        valor /= 10.0;
    return valor;
}

int ParteInteira(double valor) {
    double t = std::trunc(valor);
    // Written negated so that NaN, for which every comparison is false, is refused too.
    if (!(t >= -2147483648.0 && t <= 2147483647.0))
        throw std::out_of_range("ParteInteira: valor fora da faixa de inteiros");
    return static_cast<int>(t);
}

long long CodigoNumerico(std::string_view texto) {
    long long n = 0;
    int digitos = 0;
    for (char c : texto)
        if (c >= '0' && c <= '9' && digitos < 15) {
            n = n * 10 + (c - '0');
            ++digitos;
        }
    return n;
}

std::string SomenteDigitos(std::string_view texto) {
    std::string out;
    for (char c : texto)
        if (c >= '0' && c <= '9') out += c;
    return out;
}

std::string TrocaCaractere(std::string_view texto, std::string_view caractere, std::string_view troca) {
    // Counts characters, not bytes: the two-byte "ç" is accepted, while "" or "ab" leave the text
    // as it was.
    if (caracteres(caractere).size() != 1) return std::string(texto);
    return TrocaTexto(texto, caractere, troca);
}

std::string TrocaTexto(std::string_view texto, std::string_view busca, std::string_view troca) {
    if (busca.empty()) return std::string(texto);
    const std::string dobrado = Minusculas(texto);
    const std::string alvo = Minusculas(busca);
    std::string out;
    std::size_t de = 0;
    // Searching resumes after each match, so replacing "aa" with "b" in "aaa" gives "ba"; text
    // around matches keeps its case.
    for (auto p = dobrado.find(alvo); p != std::string::npos; p = dobrado.find(alvo, de)) {
        out.append(texto.substr(de, p - de));
        out.append(troca);
        de = p + alvo.size();
    }
    out.append(texto.substr(de));
    return out;
}

std::string TextoAntes(std::string_view texto, char delimitador) {
    auto p = achaDelimitador(texto, delimitador);
    // Without the delimiter the whole text is returned, whereas TextoDepois then gives an empty
    // text.
    return std::string(p == std::string::npos ? texto : texto.substr(0, p));
}

std::string TextoDepois(std::string_view texto, char delimitador) {
    auto p = achaDelimitador(texto, delimitador);
    return p == std::string::npos ? std::string() : std::string(texto.substr(p + 1));
}

std::string PegaParte(std::string_view texto, char delimitador, std::string_view modo) {
    if (MesmoTexto(modo, "inicio")) return TextoAntes(texto, delimitador);
    if (MesmoTexto(modo, "resto")) return TextoDepois(texto, delimitador);
    return {};
}

bool ContemTexto(std::string_view parte, std::string_view texto) {
    return !parte.empty() && acha(texto, parte) != std::string::npos;
}

std::string InverteTexto(std::string_view texto) {
    auto cs = caracteres(texto);
    std::string out;
    out.reserve(texto.size());
    for (auto it = cs.rbegin(); it != cs.rend(); ++it)
        out.append(*it);
    return out;
}

int PosicaoNaLista(const std::vector<std::string>& lista, std::string_view nome) {
    for (std::size_t i = 0; i < lista.size(); ++i)
        if (MesmoTexto(lista[i], "ALL") || MesmoTexto(lista[i], nome)) return static_cast<int>(i);
    return -1;
}

bool ExisteNaLista(const std::vector<std::string>& lista, std::string_view nome) {
    return PosicaoNaLista(lista, nome) >= 0;
}

std::string SimNao(bool valor) {
    return valor ? "SIM" : "NAO";
}

bool EhSim(std::string_view texto) {
    // "T" counts as yes as well, in any case.
    return MesmoTexto(texto, "SIM") || MesmoTexto(texto, "T");
}

std::string BarraFinal(std::string_view caminho) {
    std::string out(caminho);
    if (!out.empty() && (out.back() == '\\' || out.back() == '/')) return out;
    // Mixed separators fall to "\": "a/b\c" gives "a/b\c\", while "C:/x" gives "C:/x/".
    bool soBarraNormal = out.find('/') != std::string::npos && out.find('\\') == std::string::npos;
    out += soBarraNormal ? '/' : '\\';
    return out;
}

std::string Extensao(std::string_view nomeArquivo) {
    auto cs = caracteres(nomeArquivo);
    std::string out;
    // The last four characters whatever the dot: "a.jpeg" gives "JPEG", and a shorter name is kept
    // whole, upper-cased.
    for (std::size_t i = cs.size() > 4 ? cs.size() - 4 : 0; i < cs.size(); ++i)
        out.append(cs[i]);
    return Maiusculas(out);
}

// --- Dates and times -----------------------------------------------------------------------------

int ParteData(std::string_view parte, const DataHora& data) {
    // An empty or unknown part gives the day.
    if (MesmoTexto(parte, "MES")) return data.mes;
    if (MesmoTexto(parte, "ANO")) return data.ano;
    return data.dia;
}

std::string FormataDataHora(std::string_view padrao, const DataHora& d) {
    const std::string dd = ZeroEsquerda(d.dia, 2);
    const std::string mm = ZeroEsquerda(d.mes, 2);
    const std::string aaaa = ZeroEsquerda(d.ano, 4);
    // Two-digit year from the padded four-digit one: year 7 gives "0007" and then "07".
    const std::string aa = aaaa.substr(2);
    const std::string hh = ZeroEsquerda(d.hora, 2);
    const std::string mi = ZeroEsquerda(d.minuto, 2);
    const std::string ss = ZeroEsquerda(d.segundo, 2);
    // Upper-cased so "aaaammdd" matches, but the match is exact: a pattern with a stray space
    // gives "".
    const std::string p = Maiusculas(padrao);

    struct Padrao {
        const char* nome;
        std::string texto;
    };
    const Padrao padroes[] = {
        {"HHMMSS", hh + mi + ss},
        {"HH:MM:SS", hh + ":" + mi + ":" + ss},
        {"HH:MM", hh + ":" + mi},
        {"HHMM", hh + mi},
        {"MM:SS", mi + ":" + ss},
        {"AAAAMMDD", aaaa + mm + dd},
        {"DDMMAAAA", dd + mm + aaaa},
        {"DDMM", dd + mm},
        {"AAMM", aa + mm},
        {"AAAAMM", aaaa + mm},
        {"AAAA", aaaa},
        {"MMDD", mm + dd},
        {"DDMMAA", dd + mm + aa},
        {"MMAAAA", mm + aaaa},
        {"DD/MM/AAAA", dd + "/" + mm + "/" + aaaa},
        {"DD-MM-AAAA", dd + "-" + mm + "-" + aaaa},
        {"DD/MM/AA", dd + "/" + mm + "/" + aa},
        {"MM/DD/AAAA", mm + "/" + dd + "/" + aaaa},
        {"AAAA-MM-DD", aaaa + "-" + mm + "-" + dd},
        {"AAAA-DD-MM", aaaa + "-" + dd + "-" + mm},
    };
    for (const auto& x : padroes)
        if (p == x.nome) return x.texto;
    return {};
}

std::string NomeMes(int mes) {
    // A month outside 1 to 12 gives an empty name instead of reading past the table.
    if (mes < 1 || mes > 12) return {};
    return kMeses[static_cast<std::size_t>(mes - 1)];
}

std::string DiaDaSemana(const DataHora& data) {
    auto ymd = data.data();
    // An impossible date, such as month 0 or 31 February, gives an empty name.
    if (!ymd.ok()) return {};
    std::chrono::weekday wd{std::chrono::sys_days{ymd}};
    return kDiasDaSemana[wd.c_encoding()];
}

int SegundosDoDia(const DataHora& d) {
    // No range check: 23:59:59 gives 86399.
    return d.hora * 3600 + d.minuto * 60 + d.segundo;
}
int SegundosDoDia() {
    // Reads the clock, so two calls may differ.
    return SegundosDoDia(DataHora::agora());
}

} // namespace kestrova
