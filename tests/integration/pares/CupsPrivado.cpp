/*
 * Starts a private CUPS server through a bash script and points CUPS_SERVER at it for the object's
 * life. The constructor runs the script's "start" with a fresh temporary env file, then reads back
 * the server address, jobs folder, default queue and queue names that the script wrote there.
 * para, which the destructor also calls, restores the earlier CUPS_SERVER and runs "stop" with the
 * same file. trabalhos lists the .job files in a queue's folder under the jobs folder, and
 * esperaTrabalhos polls that list until enough jobs arrive or time runs out.
 */
#include "pares/CupsPrivado.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <unistd.h>

#include "pares/Processo.h"

namespace kestrova::teste {

namespace {

const std::filesystem::path kScript = std::filesystem::path(KESTROVA_SOURCE_DIR) / "scripts/cups-privado.sh";

// The script's env file: "export NAME=value" or "export NAME=\"value\"" lines.
std::map<std::string, std::string> leAmbiente(const std::filesystem::path& arquivo) {
    // Skips lines that lack the "export " prefix or an '='. The key is the text between the
    // 7-character prefix and the first '=', and only one outer pair of double quotes is stripped.
    // For example, export CUPS_PRIVADO_FILAS="A B" gives the key CUPS_PRIVADO_FILAS and the value
    // A B. A later line with the same key overwrites the earlier one, and an unreadable file gives
    // an empty map.
    std::map<std::string, std::string> valores;
    std::ifstream in(arquivo);
    std::string linha;
    while (std::getline(in, linha)) {
        if (linha.rfind("export ", 0) != 0) continue;
        const auto igual = linha.find('=');
        if (igual == std::string::npos) continue;
        std::string valor = linha.substr(igual + 1);
        if (valor.size() >= 2 && valor.front() == '"' && valor.back() == '"')
            valor = valor.substr(1, valor.size() - 2);
        valores[linha.substr(7, igual - 7)] = valor;
    }
    return valores;
}

} // namespace

CupsPrivado::CupsPrivado() : CupsPrivado(Opcoes{}) {}

CupsPrivado::CupsPrivado(Opcoes opcoes) {
    const auto pasta = std::filesystem::temp_directory_path();
    std::string modelo = (pasta / "cups-privado-env-XXXXXX").string();
    // mkstemp creates a uniquely named empty file, so concurrent runs never share an env file. The
    // descriptor is closed because only the path is handed to the script.
    const int fd = ::mkstemp(modelo.data());
    if (fd < 0) throw std::runtime_error("mkstemp falhou");
    ::close(fd);
    m_env = modelo;

    std::vector<std::string> argumentos{"/bin/bash", kScript.string(), "start", m_env.string()};
    // nullopt passes --sem-padrao, an empty string passes no flag, and a name passes --padrao
    // name. Queue names always go last.
    if (!opcoes.padrao)
        argumentos.emplace_back("--sem-padrao");
    else if (!opcoes.padrao->empty())
        argumentos.insert(argumentos.end(), {"--padrao", *opcoes.padrao});
    argumentos.insert(argumentos.end(), opcoes.filas.begin(), opcoes.filas.end());
    const auto [codigo, saida] = executa(argumentos);
    if (codigo != 0) {
        // A constructor that throws never reaches the destructor, so the env file is removed here.
        std::filesystem::remove(m_env);
        throw std::runtime_error("cups-privado.sh start falhou (" + std::to_string(codigo) + "): " + saida);
    }
    m_ativo = true;
    // operator[] on a missing key yields an empty string, so an absent variable leaves its member
    // empty instead of throwing.
    auto valores = leAmbiente(m_env);
    m_servidor = valores["CUPS_SERVER"];
    m_trabalhos = valores["CUPS_PRIVADO_TRABALHOS"];
    m_padrao = valores["CUPS_PRIVADO_PADRAO"];
    // The queue list is whitespace-separated, so "A B" becomes two queues.
    std::istringstream filas(valores["CUPS_PRIVADO_FILAS"]);
    for (std::string f; filas >> f;)
        m_filas.push_back(f);
    // The earlier value, or its absence, is kept so that para can put it back or unset the
    // variable.
    if (const char* anterior = std::getenv("CUPS_SERVER")) m_cupsServerAnterior = anterior;
    ::setenv("CUPS_SERVER", m_servidor.c_str(), 1);
}

CupsPrivado::~CupsPrivado() {
    try {
        para();
    } catch (...) {
        // A destructor has no one to tell; the temporary folder is all that may be left.
    }
}

void CupsPrivado::para() {
    if (!m_ativo) return;
    // Cleared before stopping, so a second call to para, or the destructor after a throwing
    // executa, does nothing.
    m_ativo = false;
    if (m_cupsServerAnterior)
        ::setenv("CUPS_SERVER", m_cupsServerAnterior->c_str(), 1);
    else
        ::unsetenv("CUPS_SERVER");
    executa({"/bin/bash", kScript.string(), "stop", m_env.string()});
}

std::vector<std::filesystem::path> CupsPrivado::trabalhos(const std::string& fila) const {
    std::vector<std::filesystem::path> lista;
    std::error_code ec;
    // The error_code overload makes a missing queue folder give an empty list instead of an
    // exception.
    for (const auto& e : std::filesystem::directory_iterator(m_trabalhos / fila, ec))
        if (e.path().extension() == ".job") lista.push_back(e.path());
    // Sorted by path name, so repeated calls return the same order.
    std::sort(lista.begin(), lista.end());
    return lista;
}

std::vector<std::filesystem::path> CupsPrivado::esperaTrabalhos(const std::string& fila, std::size_t quantos,
                                                                std::chrono::milliseconds limite) const {
    // Polls every 20 ms and returns once at least quantos jobs exist, so more than asked may come
    // back. With quantos 0 it returns at once. The deadline is checked after each listing.
    const auto fim = std::chrono::steady_clock::now() + limite;
    for (;;) {
        auto lista = trabalhos(fila);
        if (lista.size() >= quantos) return lista;
        if (std::chrono::steady_clock::now() > fim)
            throw std::runtime_error("a impressora da fila " + fila + " recebeu " +
                                     std::to_string(lista.size()) + " trabalho(s), esperados " +
                                     std::to_string(quantos));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::string CupsPrivado::conteudo(const std::filesystem::path& arquivo) {
    std::ifstream in(arquivo, std::ios::binary);
    // Binary mode keeps the bytes unchanged. A file that cannot be opened gives an empty string.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace kestrova::teste
