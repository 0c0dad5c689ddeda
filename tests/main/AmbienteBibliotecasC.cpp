// Linked into every test binary (their main is gtest_main): the C libraries get their owner before the
// first test, as in the programs' main(). It is a static made in SetUp, so it goes after every static
// a test made later (a schema cache, say) that still holds library objects.
#include <gtest/gtest.h>

#include "infra/CLibraries.h"

namespace {

class AmbienteBibliotecasC : public ::testing::Environment {
public:
    void SetUp() override { static const kestrova::CLibraries bibliotecas; }
};

[[maybe_unused]] ::testing::Environment* const g_ambiente =
    ::testing::AddGlobalTestEnvironment(new AmbienteBibliotecasC);

} // namespace
