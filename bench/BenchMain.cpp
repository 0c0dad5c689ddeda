// The main of every benchmark: the C libraries are owned for the whole run, as in the programs.
#include <benchmark/benchmark.h>

#include "infra/CLibraries.h"

int main(int argc, char** argv) {
    kestrova::CLibraries bibliotecas;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
