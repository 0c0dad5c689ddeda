// The service's timer loop with real time: handlers never overlap, each re-armed timer waits its
// whole interval after the handler ends, and a stop request ends the loop between handlers.
#include "shell/LacoTemporizadores.h"

#include <gtest/gtest.h>

#include <atomic>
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

namespace {
// Waits (a failure guard, not a timing bound) until the predicate holds.
template <class F> bool ate(F pronto) {
    for (int i = 0; i < 10000 && !pronto(); ++i)
        std::this_thread::sleep_for(milliseconds(1));
    return pronto();
}
} // namespace

TEST(LacoTemporizadores, AWakeFiresAFarTimerAndItsHandlerAgainAfterOneInProgress) {
    Temporizador tick(hours(1), true);
    Temporizador desligado(hours(1), false);
    LacoTemporizadores laco;
    std::atomic<int> ticks{0}, desligados{0};
    std::atomic<bool> segura{false}, dentro{false};
    laco.adicionar(tick, [&] {
        tick.setEnabled(false);
        dentro = true;
        while (segura)
            std::this_thread::sleep_for(milliseconds(1));
        ++ticks;
        tick.setInterval(hours(1));
        tick.setEnabled(true);
        dentro = false;
    });
    laco.adicionar(desligado, [&] { ++desligados; });
    std::stop_source parar;
    std::thread t([&] { laco.executar(parar.get_token()); });

    // Far from due: the wake alone fires it.
    laco.despertar(tick);
    ASSERT_TRUE(ate([&] { return ticks == 1; }));
    EXPECT_FALSE(dentro);

    // A wake while the handler runs: the handler runs once more right after it re-armed the timer, and
    // the wakes that came meanwhile count as one.
    segura = true;
    laco.despertar(tick);
    ASSERT_TRUE(ate([&] { return dentro.load(); }));
    laco.despertar(tick);
    laco.despertar(tick);
    segura = false;
    ASSERT_TRUE(ate([&] { return ticks == 3; }));

    // A disabled timer is not fired by a wake; a stop still ends the loop.
    laco.despertar(desligado);
    laco.despertar(tick);
    ASSERT_TRUE(ate([&] { return ticks == 4; }));
    parar.request_stop();
    t.join();
    EXPECT_EQ(desligados, 0);
    EXPECT_EQ(ticks, 4);
}
