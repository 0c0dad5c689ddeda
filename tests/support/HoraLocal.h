#pragma once
// A wall-clock moment in the machine's time zone, for tests that drive a clock by hand.
#include <chrono>
#include <ctime>

namespace kestrova::teste {

inline std::chrono::system_clock::time_point horaLocal(int ano, int mes, int dia, int hora, int minuto,
                                                       int segundo = 0) {
    std::tm tm{};
    tm.tm_year = ano - 1900;
    tm.tm_mon = mes - 1;
    tm.tm_mday = dia;
    tm.tm_hour = hora;
    tm.tm_min = minuto;
    tm.tm_sec = segundo;
    tm.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

} // namespace kestrova::teste
