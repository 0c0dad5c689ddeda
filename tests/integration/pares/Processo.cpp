#include "pares/Processo.h"

#include <cstdio>
#include <stdexcept>

#include <sys/wait.h>
#include <unistd.h>

#include "ProcessoSimulador.h"

namespace kestrova::teste {

std::pair<int, std::string> executa(std::vector<std::string> argumentos) {
    // The output goes to a file, not a pipe: the script leaves servers running in the background that
    // keep their inherited descriptors, and a pipe would then never reach its end.
    std::FILE* saida = std::tmpfile();
    if (!saida) throw std::runtime_error("tmpfile falhou");
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork falhou");
    if (pid == 0) {
        ::dup2(::fileno(saida), STDOUT_FILENO);
        ::dup2(::fileno(saida), STDERR_FILENO);
        trocaPorPrograma(argumentos);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::string texto;
    std::rewind(saida);
    char bloco[4096];
    for (std::size_t n; (n = std::fread(bloco, 1, sizeof bloco, saida)) > 0;)
        texto.append(bloco, n);
    std::fclose(saida);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, texto};
}

} // namespace kestrova::teste
