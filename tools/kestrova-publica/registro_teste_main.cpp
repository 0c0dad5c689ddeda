// Test-only driver of the "registro" subcommand until the tool's own main takes it.
#include <iostream>

#include "ComandoRegistro.h"

int main(int argc, char** argv) {
    return kestrova::publica::ComandoRegistro({argv + 1, argv + argc}, std::cout, std::cerr);
}
