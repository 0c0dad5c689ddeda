#include "infra/CLibraries.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace kestrova;

// The test binaries own the C libraries as the programs do; a second owner is a programming error.
TEST(CLibraries, OneOwnerPerProcess) {
    EXPECT_TRUE(CLibraries::owned());
    EXPECT_THROW(CLibraries{}, std::logic_error);
    EXPECT_TRUE(CLibraries::owned());
    EXPECT_NO_THROW(ensureCLibraries());
}
