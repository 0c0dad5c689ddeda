#include <cstring>
#include <iostream>

#include "util/Versao.h"

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
        std::cout << "kestrova " << kestrova::versaoPrograma() << "\n";
        return 0;
    }
    std::cout << "usage: kestrova --version\n";
    return 0;
}
