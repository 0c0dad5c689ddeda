/*
 * Finds a MariaDB server once per process and gives each BancoAtualizacaoTeste its own database on
 * it. The server comes from the KESTROVA_MYSQL_* environment variables or, when they are absent,
 * is started through scripts/mariadb-test.sh on a free loopback port. alvoMariaDb caches the
 * target and the reason behind a mutex. inicia keeps the started server in a static, so its stop
 * runs at process exit. The fixture creates a uniquely named database over an admin connection,
 * loads the schema statement by statement over its own connection, and drops the database in its
 * destructor.
 */
#include "pares/MariaDbTeste.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "pares/Processo.h"

namespace kestrova::teste {

namespace {

std::string ambiente(const char* nome) {
    const char* v = std::getenv(nome);
    // An unset variable becomes an empty string, which doAmbiente treats as absent.
    return v ? v : "";
}

// A port nobody listens on now: the kernel's pick for a socket bound to port 0.
unsigned portaLivre() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) != 0)
        throw std::runtime_error("no free loopback port");
    ::close(s);
    return ntohs(a.sin_port);
}

// The server this process started, stopped when the process ends.
struct ServidorProprio {
    std::string porta, estado;
    ~ServidorProprio() {
        // Runs stop with the same port and state path that start used, so the script finds the
        // same server. This runs when the static unique_ptr in inicia is destroyed at process
        // exit.
        executa({"/usr/bin/env", "KESTROVA_MYSQL_PORT=" + porta, "KESTROVA_MYSQL_STATE=" + estado, "bash",
                 std::string(KESTROVA_SOURCE_DIR) + "/scripts/mariadb-test.sh", "stop"});
    }
};

std::optional<AlvoMariaDb> doAmbiente(const std::map<std::string, std::string>& v) {
    auto valor = [&](const char* k) {
        auto it = v.find(k);
        return it == v.end() ? std::string() : it->second;
    };
    // An empty or missing host means there is no target. Otherwise the port must parse, because
    // std::stoul throws std::invalid_argument on "" or non-digits. "3307" gives 3307.
    if (valor("KESTROVA_MYSQL_HOST").empty()) return std::nullopt;
    AlvoMariaDb a;
    a.host = valor("KESTROVA_MYSQL_HOST");
    a.porta = static_cast<unsigned>(std::stoul(valor("KESTROVA_MYSQL_PORT")));
    a.usuario = valor("KESTROVA_MYSQL_USER");
    a.senha = valor("KESTROVA_MYSQL_PASSWORD");
    a.ca = valor("KESTROVA_MYSQL_CA");
    return a;
}

std::optional<AlvoMariaDb> inicia(std::string& porQue) {
    // A missing binary is a skip with a reason. A failed start below throws instead.
    if (!std::filesystem::exists("/usr/sbin/mariadbd")) {
        porQue = "mariadbd is not installed (scripts/install-deps.sh) and KESTROVA_MYSQL_HOST is not set";
        return std::nullopt;
    }
    static std::unique_ptr<ServidorProprio> proprio;
    const std::string porta = std::to_string(portaLivre());
    const std::string estado =
        (std::filesystem::temp_directory_path() / ("kestrova-mariadb-teste-" + std::to_string(::getpid())))
            .string();
    const std::string env = estado + ".env";
    auto [codigo, saida] =
        executa({"/usr/bin/env", "KESTROVA_MYSQL_PORT=" + porta, "KESTROVA_MYSQL_STATE=" + estado, "bash",
                 std::string(KESTROVA_SOURCE_DIR) + "/scripts/mariadb-test.sh", "start", env});
    if (codigo != 0) throw std::runtime_error("scripts/mariadb-test.sh start failed: " + saida);
    // Made in place: a temporary copy would stop the server when it goes.
    proprio = std::make_unique<ServidorProprio>();
    proprio->porta = porta;
    proprio->estado = estado;
    std::map<std::string, std::string> valores;
    std::ifstream in(env);
    // An optional "export " prefix is dropped and the value is kept verbatim, quotes included.
    for (std::string linha; std::getline(in, linha);) {
        if (linha.rfind("export ", 0) == 0) linha.erase(0, 7);
        const auto igual = linha.find('=');
        if (igual != std::string::npos) valores[linha.substr(0, igual)] = linha.substr(igual + 1);
    }
    std::filesystem::remove(env);
    // Returns nullopt if the script's env file held no KESTROVA_MYSQL_HOST.
    return doAmbiente(valores);
}

} // namespace

std::optional<AlvoMariaDb> alvoMariaDb(std::string& porQue) {
    static std::mutex trava;
    static std::optional<AlvoMariaDb> alvo;
    static std::string motivo;
    static bool visto = false;
    std::lock_guard<std::mutex> g(trava);
    // visto is set before the lookup, so the lookup runs only once even if inicia throws. Later
    // calls then get nullopt with an empty reason.
    if (!visto) {
        visto = true;
        std::map<std::string, std::string> v;
        for (const char* k : {"KESTROVA_MYSQL_HOST", "KESTROVA_MYSQL_PORT", "KESTROVA_MYSQL_USER",
                              "KESTROVA_MYSQL_PASSWORD", "KESTROVA_MYSQL_CA"})
            v[k] = ambiente(k);
        alvo = doAmbiente(v);
        // Environment variables take precedence, and a server is started only when they give no
        // host.
        if (!alvo) alvo = inicia(motivo);
    }
    porQue = motivo;
    return alvo;
}

BancoAtualizacaoTeste::BancoAtualizacaoTeste(const AlvoMariaDb& alvo) : m_alvo(alvo) {
    static std::atomic<int> contador{0};
    // pid plus an atomic counter makes the name unique across processes and threads. For example,
    // pid 4242 and the second fixture give kestrova_t4242_2.
    m_nome = "kestrova_t" + std::to_string(::getpid()) + "_" + std::to_string(++contador);
    {
        // The admin connection has no database, because the database does not exist yet. The block
        // closes it before the test's connection opens. DROP IF EXISTS clears a leftover from an
        // earlier process with the same pid.
        auto admin = mysql::Connection::open(parametros(false));
        admin.execute("DROP DATABASE IF EXISTS " + m_nome);
        admin.execute("CREATE DATABASE " + m_nome + " CHARACTER SET utf8mb4");
    }
    m_conexao = mysql::Connection::open(parametros());
    std::ifstream in(std::string(KESTROVA_TEST_DATA) + "/atualizacao/esquema.sql");
    std::string sql;
    for (std::string linha; std::getline(in, linha);) {
        const auto b = linha.find_first_not_of(" \t");
        // Blank lines and lines whose first non-blank characters are "--" are dropped. A comment
        // after code on the same line is kept.
        if (b == std::string::npos || linha.compare(b, 2, "--") == 0) continue;
        sql += linha + "\n";
    }
    std::size_t inicio = 0;
    // Splits at each ';' and executes each piece that holds more than whitespace. Text after the
    // last ';' is not executed, so "CREATE TABLE a(x INT);\n\n" runs one statement.
    for (std::size_t fim; (fim = sql.find(';', inicio)) != std::string::npos; inicio = fim + 1)
        if (sql.find_first_not_of(" \t\n", inicio) < fim)
            m_conexao->execute(sql.substr(inicio, fim - inicio));
}

BancoAtualizacaoTeste::~BancoAtualizacaoTeste() {
    try {
        // The test's own connection is closed first, then a fresh connection without a database
        // drops the database.
        m_conexao.reset();
        mysql::Connection::open(parametros(false)).execute("DROP DATABASE IF EXISTS " + m_nome);
    } catch (...) {
        // The server went away before the test's end: nothing left to drop.
    }
}

// With comBanco false no database is set, as server-level statements like CREATE DATABASE need.
mysql::ConnectParams BancoAtualizacaoTeste::parametros(bool comBanco) const {
    mysql::ConnectParams p;
    p.host = m_alvo.host;
    p.port = m_alvo.porta;
    p.user = m_alvo.usuario;
    p.password = m_alvo.senha;
    if (comBanco) p.database = m_nome;
    p.caFile = m_alvo.ca;
    return p;
}

// The same host, credentials and CA as the fixture's connections, with this test's database name.
update::ConfigAtualizacao BancoAtualizacaoTeste::config(const std::string& chavePublica) const {
    update::ConfigAtualizacao c;
    c.servidor = m_alvo.host;
    c.porta = m_alvo.porta;
    c.usuario = m_alvo.usuario;
    c.senha = m_alvo.senha;
    c.banco = m_nome;
    c.chavePublica = chavePublica;
    c.arquivoCa = m_alvo.ca;
    return c;
}

} // namespace kestrova::teste
