/*
 * Turns the [Tempos] section of the settings into a Tempos value and back, driven by one table
 * that pairs each key with the member it sets. ler starts from the defaults and overwrites only
 * the keys present and valid. zerados sets every member in the table to zero. gravar writes every
 * member in a form ler reads back unchanged. A member left out of the table is never read, written
 * or zeroed.
 */
#include "platform/Tempos.h"

#include <charconv>
#include <thread>

namespace kestrova::platform {

namespace {

// One setting: the key under [Tempos] and a pointer to the Tempos member it holds, so one loop
// serves every field.
struct Campo {
    const char* chave;
    Tempos::ms Tempos::*membro;
};

constexpr Campo kCampos[] = {
    {"PausaAposCopia", &Tempos::PausaAposCopia},
    {"PausaAntesConfiguracao", &Tempos::PausaAntesConfiguracao},
    {"PausaAntesVerificacao", &Tempos::PausaAntesVerificacao},
    {"PausaAntesEmail", &Tempos::PausaAntesEmail},
    {"PausaAposPdf", &Tempos::PausaAposPdf},
    {"PausaEntreImpressoes", &Tempos::PausaEntreImpressoes},
    {"PausaAntesEmailNota", &Tempos::PausaAntesEmailNota},
    {"PausaAntesRestart", &Tempos::PausaAntesRestart},
    {"PausaRestartEntreParadas", &Tempos::PausaRestartEntreParadas},
    {"PausaRestartAntesInicio", &Tempos::PausaRestartAntesInicio},
    {"LimiteRestartParada", &Tempos::LimiteRestartParada},
    {"PausaAposEncerrar", &Tempos::PausaAposEncerrar},
    {"PausaLoteEntreParadas", &Tempos::PausaLoteEntreParadas},
    {"PausaLoteAntesCopia", &Tempos::PausaLoteAntesCopia},
    {"PausaAntesLote", &Tempos::PausaAntesLote},
    {"PausaAposLote", &Tempos::PausaAposLote},
    {"PrimeiroTick", &Tempos::PrimeiroTick},
    {"IntervaloTick", &Tempos::IntervaloTick},
    {"PrimeiraMemoria", &Tempos::PrimeiraMemoria},
    {"IntervaloMemoria", &Tempos::IntervaloMemoria},
    {"PassadaCompleta", &Tempos::PassadaCompleta},
};

// Strips spaces, tabs and carriage returns at both ends, so "\t42\r" gives "42"; an all-blank text
// gives an empty string.
std::string aparado(const std::string& s) {
    auto a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos) return {};
    auto b = s.find_last_not_of(" \t\r");
    return s.substr(a, b - a + 1);
}

} // namespace

Tempos Tempos::ler(const ini::IniFile& settings, std::vector<std::string>* avisos) {
    Tempos t;
    for (const auto& campo : kCampos) {
        auto valor = settings.find("Tempos", campo.chave);
        if (!valor) continue;
        std::string texto = aparado(*valor);
        long long n = -1;
        auto [fim, erro] = std::from_chars(texto.data(), texto.data() + texto.size(), n);
        // Rejected cases: an empty text; trailing characters ("7.5" stops at the dot); negatives
        // ("-1" parses as -1); anything above 86,400,000 ms, one day. The warning quotes the raw
        // value and the default, which t still holds.
        if (texto.empty() || erro != std::errc() || fim != texto.data() + texto.size() || n < 0 ||
            n > 24LL * 3600 * 1000) {
            if (avisos)
                avisos->push_back(std::string("[Tempos] ") + campo.chave + "=" + *valor +
                                  " não é um número de milissegundos válido; mantido o padrão " +
                                  std::to_string((t.*campo.membro).count()));
            continue;
        }
        t.*campo.membro = ms(n);
    }
    return t;
}

Tempos Tempos::zerados() {
    Tempos t;
    for (const auto& campo : kCampos)
        t.*campo.membro = ms(0);
    return t;
}

void Tempos::gravar(ini::IniFile& settings) const {
    for (const auto& campo : kCampos)
        settings.set("Tempos", campo.chave, std::to_string((this->*campo.membro).count()));
}

// A zero or negative pause returns without touching the thread.
void pausa(std::chrono::milliseconds duracao) {
    if (duracao.count() > 0) std::this_thread::sleep_for(duracao);
}

} // namespace kestrova::platform
