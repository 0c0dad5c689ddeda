#pragma once
// Dates (TData, "AAAA-MM-DD") and date-times with their UTC offset (TDateTimeUTC,
// "AAAA-MM-DDThh:mm:ss-03:00") of the fiscal documents. Both have an empty state: a group field
// that was never set is left out of the XML.
#include <chrono>
#include <string>
#include <string_view>

namespace kestrova::nfe {

class Data {
public:
    Data() = default;
    /// Throws std::invalid_argument for a date that does not exist.
    Data(int ano, int mes, int dia);
    /// "AAAA-MM-DD"; throws std::invalid_argument otherwise.
    static Data parse(std::string_view text);

    bool vazia() const { return m_ano == 0; }
    int ano() const { return m_ano; }
    int mes() const { return m_mes; }
    int dia() const { return m_dia; }
    std::string texto() const;
    bool operator==(const Data&) const = default;

private:
    int m_ano = 0, m_mes = 0, m_dia = 0;
};

class DataHora {
public:
    DataHora() = default;
    /// offsetMinutos: offset from UTC of the local time given (-180 for -03:00).
    DataHora(Data data, int hora, int minuto, int segundo, int offsetMinutos);
    /// The instant, written in local time at the given offset.
    static DataHora deInstante(std::chrono::system_clock::time_point instante, int offsetMinutos);
    /// "AAAA-MM-DDThh:mm:ss" followed by "+hh:mm", "-hh:mm" or "Z"; throws std::invalid_argument.
    static DataHora parse(std::string_view text);
    /// "+hh:mm"/"-hh:mm" to minutes; throws std::invalid_argument.
    static int parseOffset(std::string_view text);

    bool vazia() const { return m_data.vazia(); }
    const Data& data() const { return m_data; }
    int hora() const { return m_hora; }
    int minuto() const { return m_minuto; }
    int segundo() const { return m_segundo; }
    int offsetMinutos() const { return m_offset; }
    std::chrono::system_clock::time_point instante() const;
    std::string texto() const;
    bool operator==(const DataHora&) const = default;

private:
    Data m_data;
    int m_hora = 0, m_minuto = 0, m_segundo = 0, m_offset = 0;
};

} // namespace kestrova::nfe
