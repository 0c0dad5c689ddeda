/*
 * Converts between the fiscal "AAAA-MM-DD" and "AAAA-MM-DDThh:mm:ss" plus offset texts, validated
 * field values and system_clock instants. Parsing checks the fixed separator positions with exige
 * and reads fixed-width digit runs with digitos. It then hands the numbers to the Data and
 * DataHora constructors, which hold the range rules, so a parsed value passes the same checks as
 * one built in code. Default-constructed values are empty and print as an empty string.
 */
#include "nfe/DataHora.h"

#include <cstdio>
#include <stdexcept>

namespace kestrova::nfe {

namespace {

// Reads exactly n decimal digits starting at pos. No sign or blank is accepted, so "2024-0a-01"
// fails here rather than yielding a partial number.
int digitos(std::string_view s, std::size_t pos, std::size_t n) {
    if (pos + n > s.size()) throw std::invalid_argument("data incompleta");
    int v = 0;
    for (std::size_t i = pos; i < pos + n; ++i) {
        if (s[i] < '0' || s[i] > '9')
            throw std::invalid_argument("dígito esperado em '" + std::string(s) + "'");
        v = v * 10 + (s[i] - '0');
    }
    return v;
}

void exige(std::string_view s, std::size_t pos, char c) {
    if (pos >= s.size() || s[pos] != c)
        throw std::invalid_argument("formato de data inválido: '" + std::string(s) + "'");
}

} // namespace

Data::Data(int ano, int mes, int dia) {
    const std::chrono::year_month_day ymd{std::chrono::year{ano},
                                          std::chrono::month{static_cast<unsigned>(mes)},
                                          std::chrono::day{static_cast<unsigned>(dia)}};
    // year_month_day::ok rejects days such as 2023-02-29 or a month 13. The explicit 1..9999 range
    // keeps the year printable in four digits.
    if (ano < 1 || ano > 9999 || !ymd.ok()) {
        char buf[40];
        std::snprintf(buf, sizeof buf, "data inexistente: %04d-%02d-%02d", ano, mes, dia);
        throw std::invalid_argument(buf);
    }
    m_ano = ano;
    m_mes = mes;
    m_dia = dia;
}

Data Data::parse(std::string_view text) {
    // Only the exact 10-character form is accepted, so "2024-3-5" or a date with a trailing time
    // is refused.
    if (text.size() != 10)
        throw std::invalid_argument("data deve ser AAAA-MM-DD: '" + std::string(text) + "'");
    exige(text, 4, '-');
    exige(text, 7, '-');
    return Data(digitos(text, 0, 4), digitos(text, 5, 2), digitos(text, 8, 2));
}

std::string Data::texto() const {
    if (vazia()) return {};
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", m_ano, m_mes, m_dia);
    return buf;
}

DataHora::DataHora(Data data, int hora, int minuto, int segundo, int offsetMinutos)
    : m_data(data), m_hora(hora), m_minuto(minuto), m_segundo(segundo), m_offset(offsetMinutos) {
    if (hora < 0 || hora > 23 || minuto < 0 || minuto > 59 || segundo < 0 || segundo > 59)
        throw std::invalid_argument("hora inválida");
    if (offsetMinutos < -14 * 60 || offsetMinutos > 14 * 60)
        throw std::invalid_argument("fuso horário inválido");
}

DataHora DataHora::deInstante(std::chrono::system_clock::time_point instante, int offsetMinutos) {
    using namespace std::chrono;
    // The offset is added before splitting into days so that the date is the local one. For
    // example, 2024-01-01T02:00Z at -180 gives 2023-12-31 23:00:00-03:00. floor rather than
    // truncation keeps the split right before the epoch, and sub-second parts are dropped.
    const auto local = floor<seconds>(instante) + minutes(offsetMinutos);
    const auto dias = floor<days>(local);
    const year_month_day ymd{dias};
    const hh_mm_ss hms{local - dias};
    return DataHora(Data(static_cast<int>(ymd.year()), static_cast<int>(static_cast<unsigned>(ymd.month())),
                         static_cast<int>(static_cast<unsigned>(ymd.day()))),
                    static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                    static_cast<int>(hms.seconds().count()), offsetMinutos);
}

// "Z" maps to 0, which texto writes back as "+00:00". Otherwise exactly six characters are needed:
// "-03:00" gives -180. The minutes are not range-checked here; the constructor limits the total to
// ±14 h.
int DataHora::parseOffset(std::string_view text) {
    if (text == "Z") return 0;
    if (text.size() != 6 || (text[0] != '+' && text[0] != '-'))
        throw std::invalid_argument("fuso horário deve ser +hh:mm ou -hh:mm: '" + std::string(text) + "'");
    exige(text, 3, ':');
    const int m = digitos(text, 1, 2) * 60 + digitos(text, 4, 2);
    return text[0] == '-' ? -m : m;
}

// Separators are checked before the date so that a wrong shape is reported as such. Exactly 19
// characters means the mandatory offset is missing. Fractional seconds end up in parseOffset's
// input and are refused there.
DataHora DataHora::parse(std::string_view text) {
    if (text.size() < 19) throw std::invalid_argument("data e hora incompletas: '" + std::string(text) + "'");
    exige(text, 10, 'T');
    exige(text, 13, ':');
    exige(text, 16, ':');
    const Data d = Data::parse(text.substr(0, 10));
    if (text.size() == 19)
        throw std::invalid_argument("data e hora sem fuso horário: '" + std::string(text) + "'");
    const int offset = parseOffset(text.substr(19));
    return DataHora(d, digitos(text, 11, 2), digitos(text, 14, 2), digitos(text, 17, 2), offset);
}

std::chrono::system_clock::time_point DataHora::instante() const {
    using namespace std::chrono;
    const sys_days dias = year_month_day{year{m_data.ano()}, month{static_cast<unsigned>(m_data.mes())},
                                         day{static_cast<unsigned>(m_data.dia())}};
    // This is the inverse of deInstante: subtracting the offset from the local fields gives UTC,
    // so 10:00 at -180 is 13:00 UTC.
    return dias + hours(m_hora) + minutes(m_minuto) + seconds(m_segundo) - minutes(m_offset);
}

std::string DataHora::texto() const {
    if (vazia()) return {};
    // The sign is written apart from the absolute value, so -90 becomes "-01:30" rather than
    // "-01:-30".
    const int off = m_offset < 0 ? -m_offset : m_offset;
    char buf[40];
    std::snprintf(buf, sizeof buf, "%sT%02d:%02d:%02d%c%02d:%02d", m_data.texto().c_str(), m_hora, m_minuto,
                  m_segundo, m_offset < 0 ? '-' : '+', off / 60, off % 60);
    return buf;
}

} // namespace kestrova::nfe
