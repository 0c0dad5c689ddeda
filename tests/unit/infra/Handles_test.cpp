/*
 * Checks the ownership wrappers of infra/Handles.h. UniqueFd is checked on both ends of a pipe,
 * through move, move-assignment, release and reset. Handle is checked through a counting free
 * function and its size.
 */
#include "infra/Handles.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

using namespace kestrova;

namespace {

// F_GETFD fails on a closed descriptor, so this tells whether the wrapper closed it.
bool aberto(int fd) {
    return ::fcntl(fd, F_GETFD) != -1;
}

int g_liberados = 0;
// Counts calls so the test can prove null and moved-from handles never call it.
void libera(int* p) {
    ++g_liberados;
    delete p;
}

} // namespace

// Each descriptor is closed exactly once, whoever ends up holding it.
TEST(Handles, UniqueFdClosesWhatItHoldsOnce) {
    int par[2];
    ASSERT_EQ(::pipe2(par, O_CLOEXEC), 0);
    const int a = par[0], b = par[1];
    {
        UniqueFd leitura(a);
        UniqueFd escrita(b);
        EXPECT_TRUE(leitura.valid());
        UniqueFd movido(std::move(leitura));
        EXPECT_FALSE(leitura.valid());
        EXPECT_EQ(movido.get(), a);
        // Move-assignment must close the old descriptor before taking the new one, or a would
        // leak.
        movido = std::move(escrita); // closes a, takes b
        EXPECT_FALSE(aberto(a));
        EXPECT_TRUE(aberto(b));
        const int solto = movido.release();
        EXPECT_EQ(solto, b);
        EXPECT_FALSE(movido.valid());
        // Handing the released descriptor back makes the scope end close b.
        movido.reset(solto);
    }
    EXPECT_FALSE(aberto(b));
    UniqueFd vazio;
    EXPECT_EQ(vazio.get(), -1);
    vazio.reset(); // nothing to close
}

TEST(Handles, HandleFreesWithItsFunctionAndStaysAPointerWide) {
    // The free function is a template argument, so no deleter is stored beside the pointer.
    static_assert(sizeof(Handle<int, libera>) == sizeof(int*));
    g_liberados = 0;
    {
        Handle<int, libera> h(new int(7));
        Handle<int, libera> nulo;
        Handle<int, libera> outro(std::move(h));
        EXPECT_EQ(*outro, 7);
    }
    EXPECT_EQ(g_liberados, 1); // the null and the moved-from handles free nothing
}
