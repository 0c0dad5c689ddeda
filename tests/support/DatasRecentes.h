#pragma once
// Fixtures dated near the present. SEFAZ (and the simulator) refuse an emission date more than 30 days
// old or later than the moment of receipt, so request texts and notes written with fixed dates are
// moved before they are sent: every date of a text by the same number of days, so that the emission
// falls on yesterday (Brasília time) and the dates around it keep their distances. Header-only: the
// benchmarks use it too.
#include <cctype>
#include <chrono>
#include <cstdio>
#include <regex>
#include <sstream>
#include <string>

#include "nfe/DataHora.h"

namespace kestrova::teste {

/// Yesterday in Brasília time (UTC-3).
inline std::chrono::sys_days ontemEmBrasilia() {
    const auto agora = std::chrono::system_clock::now() - std::chrono::hours(3);
    return std::chrono::floor<std::chrono::days>(agora) - std::chrono::days(1);
}

/// Days that bring the request text's emission date (dhemi, else demi) to yesterday; 0 without one.
inline int diasParaOntem(const std::string& texto) {
    static const std::regex emissao(R"((?:^|\n)(?:dhemi|demi)=(\d{4})-(\d{2})-(\d{2}))");
    std::smatch m;
    if (!std::regex_search(texto, m, emissao)) return 0;
    const std::chrono::year_month_day data{std::chrono::year(std::stoi(m[1])),
                                           std::chrono::month(static_cast<unsigned>(std::stoi(m[2]))),
                                           std::chrono::day(static_cast<unsigned>(std::stoi(m[3])))};
    return static_cast<int>((ontemEmBrasilia() - std::chrono::sys_days(data)).count());
}

/// Every valid "AAAA-MM-DD" date in the text moved by that many days.
inline std::string moveDatas(const std::string& texto, int dias) {
    static const std::regex data(R"((\d{4})-(\d{2})-(\d{2})(?!\d))");
    std::string r;
    auto ultimo = texto.cbegin();
    for (std::sregex_iterator it(texto.begin(), texto.end(), data), fim; it != fim; ++it) {
        const auto& m = *it;
        if (m[0].first != texto.cbegin() && std::isdigit(static_cast<unsigned char>(*(m[0].first - 1))))
            continue; // part of a longer number
        const std::chrono::year_month_day d{std::chrono::year(std::stoi(m[1])),
                                            std::chrono::month(static_cast<unsigned>(std::stoi(m[2]))),
                                            std::chrono::day(static_cast<unsigned>(std::stoi(m[3])))};
        if (!d.ok()) continue;
        const std::chrono::year_month_day movida{std::chrono::sys_days(d) + std::chrono::days(dias)};
        char b[16];
        std::snprintf(b, sizeof b, "%04d-%02u-%02u", static_cast<int>(movida.year()),
                      static_cast<unsigned>(movida.month()), static_cast<unsigned>(movida.day()));
        r.append(ultimo, m[0].first);
        r += b;
        ultimo = m[0].second;
    }
    r.append(ultimo, texto.cend());
    return r;
}

/// The request text with its emission on yesterday and every other date moved alike.
inline std::string comDatasRecentes(const std::string& texto) {
    return moveDatas(texto, diasParaOntem(texto));
}

/// An emission date-time SEFAZ accepts now: an hour ago, at -03:00.
inline nfe::DataHora dhEmiRecente() {
    return nfe::DataHora::deInstante(std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) -
                                         std::chrono::hours(1),
                                     -180);
}

} // namespace kestrova::teste
