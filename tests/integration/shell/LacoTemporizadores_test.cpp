// The service's timer loop with real time: handlers never overlap, each re-armed timer waits its
// whole interval after the handler ends, and a stop request ends the loop between handlers.
#include "shell/LacoTemporizadores.h"

#include <gtest/gtest.h>

#include <thread>

using namespace kestrova;
using namespace std::chrono;

TEST(LacoTemporizadores, HandlersFollowTheTimersAndStopBetweenThem) {
    Temporizador tick(milliseconds(5), false);
    Temporizador memoria(milliseconds(1), true);
    LacoTemporizadores laco;
    std::stop_source parar;
    int ticks = 0, memorias = 0;
    bool dentro = false, sobreposto = false;
    steady_clock::time_point fimDoAnterior{};
    milliseconds menorPausa = milliseconds::max();

    laco.adicionar(tick, [&] {
        sobreposto |= dentro;
        dentro = true;
        if (ticks > 0)
            menorPausa =
                std::min(menorPausa, duration_cast<milliseconds>(steady_clock::now() - fimDoAnterior));
        tick.setEnabled(false);
        std::this_thread::sleep_for(milliseconds(3)); // a tick that takes a while
        if (++ticks == 5) parar.request_stop();
        tick.setInterval(milliseconds(20));
        tick.setEnabled(true);
        fimDoAnterior = steady_clock::now();
        dentro = false;
    });
    laco.adicionar(memoria, [&] {
        sobreposto |= dentro;
        ++memorias;
        memoria.setInterval(milliseconds(2));
        if (memorias == 1) tick.setEnabled(true); // armed by the start-up, as the program does
    });
    laco.executar(parar.get_token());
    EXPECT_EQ(ticks, 5);
    EXPECT_GE(memorias, 1);
    EXPECT_FALSE(sobreposto);
    EXPECT_GE(menorPausa, milliseconds(20));

    // A stop request wakes a loop that waits for a far timer.
    Temporizador longe(hours(1), true);
    LacoTemporizadores outro;
    outro.adicionar(longe, [] {});
    std::stop_source fim;
    std::thread t([&] { outro.executar(fim.get_token()); });
    std::this_thread::sleep_for(milliseconds(20));
    fim.request_stop();
    t.join();
}
