#pragma once
// The fixed pauses and timer intervals of the program as named settings: the defaults are the
// program's own values, and [Tempos] of kestrova.ini may change any of them (zero included, which
// tests and benchmarks use to run without waiting).
#include <chrono>
#include <string>
#include <vector>

#include "infra/ini/IniFile.h"

namespace kestrova::platform {

struct Tempos {
    using ms = std::chrono::milliseconds;

    ms PausaAposCopia{250};            // after a file copy, before the source is deleted
    ms PausaAntesConfiguracao{500};    // before the fiscal engine loads a company's configuration
    ms PausaAntesVerificacao{500};     // before the engine checks the signature of the note it stored
    ms PausaAntesEmail{2000};          // before a mail is sent
    ms PausaAposPdf{500};              // after the DANFE PDF is written, before it is printed
    ms PausaEntreImpressoes{250};      // after each print attempt on a printer
    ms PausaAntesEmailNota{500};       // before a note's e-mail is composed
    ms PausaAntesRestart{500};         // before the restart script is started
    ms PausaRestartEntreParadas{1000}; // the restart script, between stopping two programs
    ms PausaRestartAntesInicio{4000};  // the restart script, before starting the supervisor again
    ms LimiteRestartParada{90000};     // the restart script: how long a program may take to end its tick
    ms PausaAposEncerrar{1000};        // the web update, after ending a program it replaces at once
    ms PausaLoteEntreParadas{1000};    // the web update's restart script, between stopping two programs
    ms PausaLoteAntesCopia{5000};      // the web update's restart script, before replacing the supervisor
    ms PausaAntesLote{1500};           // after the update's restart script is written, before it starts
    ms PausaAposLote{500};             // after the update's restart script started, before the program ends
    ms PrimeiroTick{1000};             // first event of the polling timer after start
    ms IntervaloTick{250};             // pause between the end of one tick and the start of the next
    ms PrimeiraMemoria{1000};          // first event of the memory timer after start
    ms IntervaloMemoria{30000};        // later events of the memory timer
    ms PassadaCompleta{5000};          // every request folder listed at least this often, even when watched
                                       // (a network share may not report new files); 0: on every tick

    /// Reads [Tempos] (milliseconds, whole non-negative numbers); a missing or unreadable value
    /// keeps its default and is reported in `avisos` when given.
    static Tempos ler(const ini::IniFile& settings, std::vector<std::string>* avisos = nullptr);

    /// Every pause zero and the timers at their smallest, for tests.
    static Tempos zerados();

    /// Writes every value into [Tempos] (milliseconds), so that another process started on these
    /// settings runs with exactly these pauses.
    void gravar(ini::IniFile& settings) const;
};

/// Sleeps for the pause; a zero pause returns at once.
void pausa(std::chrono::milliseconds duracao);

} // namespace kestrova::platform
