// The request folders' watcher on the real file system: which folders a written, moved-in or created
// file marks, what cannot be watched, and a change of the folder set.
#include "platform/VigiaPastas.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "TempDir.h"

using namespace kestrova;
namespace fs = std::filesystem;
using namespace std::chrono;

namespace {
// Waits (a failure guard, not a timing bound) until the predicate holds.
template <class F> bool ate(F pronto) {
    for (int i = 0; i < 10000 && !pronto(); ++i)
        std::this_thread::sleep_for(milliseconds(1));
    return pronto();
}
void escreve(const fs::path& arquivo) {
    std::ofstream(arquivo) << "pedido";
}
} // namespace

TEST(VigiaPastas, MarcaAPastaQueRecebeuArquivo) {
    test::TempDir dir("kestrova-vigia");
    const fs::path a = dir / "a", b = dir / "b", fora = dir / "fora", falta = dir / "falta";
    for (const auto& p : {a, b, fora})
        fs::create_directories(p);
    log::Log log;
    std::atomic<int> avisos{0};
    platform::VigiaPastas vigia(log, [&] { ++avisos; });
    vigia.vigiar({a, b, falta});
    EXPECT_TRUE(vigia.vigiada(a));
    EXPECT_FALSE(vigia.vigiada(falta));
    EXPECT_EQ(vigia.naoVigiadas(), std::set<fs::path>{falta});
    EXPECT_TRUE(vigia.tomaMarcadas().empty());

    struct Caso {
        const char* nome;
        std::function<void()> faz;
        std::set<fs::path> marcadas;
    };
    const Caso casos[] = {
        {"arquivo escrito", [&] { escreve(a / "NFE001#1.txt"); }, {a}},
        {"arquivo movido para dentro", [&] {
             escreve(fora / "NFE002#1.txt");
             fs::rename(fora / "NFE002#1.txt", b / "NFE002#1.txt");
         }, {b}},
        {"nas duas", [&] {
             escreve(a / "x.txt");
             escreve(b / "y.txt");
         }, {a, b}},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.nome);
        const int antes = avisos;
        caso.faz();
        // The watcher's own thread sees it and wakes whoever listens.
        ASSERT_TRUE(ate([&] { return avisos > antes; }));
        std::set<fs::path> marcadas;
        ASSERT_TRUE(ate([&] {
            auto m = vigia.tomaMarcadas();
            marcadas.insert(m.begin(), m.end());
            return marcadas.size() >= caso.marcadas.size();
        }));
        EXPECT_EQ(marcadas, caso.marcadas);
    }

    // A file outside the watched folders marks nothing; the one folder logged as not watched, once.
    escreve(fora / "z.txt");
    vigia.vigiar({a, b, falta});
    size_t naoVigiada = 0;
    for (const auto& e : log.since(0))
        if (e.text.find(falta.string()) != std::string::npos) ++naoVigiada;
    EXPECT_EQ(naoVigiada, 1u);

    // A file closed just before the marks are taken is among them, whatever the watcher's thread did yet.
    escreve(b / "v.txt");
    EXPECT_EQ(vigia.tomaMarcadas(), std::set<fs::path>{b});

    // The folder set changes (a re-initialisation): the folder dropped is not watched any more, the one
    // that appeared is.
    fs::create_directories(falta);
    vigia.vigiar({b, falta});
    EXPECT_FALSE(vigia.vigiada(a));
    EXPECT_TRUE(vigia.vigiada(falta));
    EXPECT_TRUE(vigia.naoVigiadas().empty());
    escreve(a / "w.txt");
    escreve(falta / "NFE003#1.txt");
    std::set<fs::path> marcadas;
    ASSERT_TRUE(ate([&] {
        auto m = vigia.tomaMarcadas();
        marcadas.insert(m.begin(), m.end());
        return marcadas.count(falta) > 0;
    }));
    EXPECT_EQ(marcadas, std::set<fs::path>{falta});
}
