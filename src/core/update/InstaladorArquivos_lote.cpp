// The restart script of an executable block, the downloads over HTTPS and the check of the replaced
// executables after a restart.
#include <charconv>
#include <cstdio>
#include <ctime>
#include <stdexcept>

#include "infra/http/Client.h"
#include "infra/log/Log.h"
#include "update/ArquivosLocais.h"
#include "update/InstaladorArquivos.h"

namespace kestrova::update {

namespace fs = std::filesystem;

namespace {

constexpr const char* kFonte = "atualizacao";

// What every restart script starts with. `encerra` ends the processes that carry a name, as the program
// itself does (the name a process was started under, case ignored; never the script): asked first, then
// killed after two seconds. `instala` keeps the installed file, puts the new one in its place and, when
// the new one does not answer --version, puts the kept one back.
std::string cabecalho(std::chrono::seconds limiteVersao) {
    // The script text: shell functions first, then the block's stop and install lines are appended
    // after it. encerra skips its own perl process and its parent shell. It compares only the
    // lowercased last path part of argv[0], sends TERM, then polls 20 times at 0.1 s (two seconds)
    // before KILL. instala copies with -p so file dates survive, which the verification list
    // relies on. It writes "$instalado.novo" and moves it over, so the installed name is replaced
    // in one rename. With limiteVersao of 10 the test reads "timeout 10".
    return R"(#!/bin/sh
# Written by the web update for one executable block; replaced each time.
PATH=/usr/local/bin:/usr/bin:/bin
encerra() {
    perl -e '
        my $nome = lc shift;
        opendir(my $d, "/proc") or exit 0;
        my @alvos;
        for my $pid (grep { /^\d+$/ } readdir $d) {
            next if $pid == $$ || $pid == getppid();
            open(my $f, "<", "/proc/$pid/cmdline") or next;
            local $/ = "\0";
            my $argv0 = <$f>;
            next unless defined $argv0;
            chomp $argv0;
            $argv0 =~ s{.*/}{}s;
            push @alvos, $pid if lc($argv0) eq $nome;
        }
        exit 0 unless @alvos;
        kill "TERM", @alvos;
        for (1 .. 20) {
            @alvos = grep { kill 0, $_ } @alvos;
            last unless @alvos;
            select(undef, undef, undef, 0.1);
        }
        kill "KILL", @alvos if @alvos;
    ' -- "$1"
}
instala() {
    novo=$1 instalado=$2 anterior=$3
    if [ -e "$instalado" ]; then
        cp -p -- "$instalado" "$anterior" || return 1
    fi
    if ! { cp -p -- "$novo" "$instalado.novo" && chmod 0755 "$instalado.novo" &&
           mv -f -- "$instalado.novo" "$instalado"; }; then
        rm -f -- "$instalado.novo"
        return 1
    fi
    if timeout )" +
           std::to_string(limiteVersao.count()) + R"( "$instalado" --version >/dev/null 2>&1; then
        return 0
    fi
    echo "o novo $instalado não inicia; volta o anterior" >&2
    if [ -e "$anterior" ]; then
        cp -p -- "$anterior" "$instalado.novo" && chmod 0755 "$instalado.novo" &&
            mv -f -- "$instalado.novo" "$instalado"
    else
        rm -f -- "$instalado"
    fi
    return 1
}
)";
}

} // namespace

void InstaladorArquivos::iniciaLote(std::chrono::system_clock::time_point agora) {
    const std::time_t t = std::chrono::system_clock::to_time_t(agora);
    std::tm local{};
    ::localtime_r(&t, &local);
    // "-%Y%m%d_%H%M" yields 14 characters, well within the buffer; the time is local to the
    // machine.
    char sufixo[32];
    std::strftime(sufixo, sizeof sufixo, "-%Y%m%d_%H%M", &local);
    sufixoBackup = sufixo;
    // Lines of an earlier block must not be checked after this block's restart.
    listaVerificacao.clear();
    m_instalaSupervisor = false;
    // The family is stopped one program at a time with a pause after each, then a longer pause lets
    // the files go before any is replaced.
    m_lote = "\n";
    // m_lote now starts with "\n", so it is never empty after this call; agendaSupervisor and
    // executaLoteEEncerra use that to see a block already begun. With the default family this
    // writes five encerra/sleep pairs, from kestrova-nfce to kestrova-email.
    for (const auto& nome : m_config.familia)
        m_lote += "encerra " + aspasShell(nome) + "\nsleep " +
                  segundosShell(m_config.tempos.PausaLoteEntreParadas) + "\n";
    m_lote += "sleep " + segundosShell(m_config.tempos.PausaLoteAntesCopia) + "\n";
}

void InstaladorArquivos::agendaSupervisor(const fs::path& novo, const fs::path& instalado,
                                          const fs::path& backup) {
    if (m_lote.empty()) iniciaLote(std::chrono::system_clock::now());
    // Only an exact path match sets the flag, so the supervisor is started from that file even
    // when it does not exist until the script installs it.
    if (instalado == m_config.pastaPrograma / "kestrova-principal") m_instalaSupervisor = true;
    // Install lines run after all the stops and pauses, in the order they were scheduled.
    m_lote += "\ninstala " + aspasShell(novo.string()) + " " + aspasShell(instalado.string()) + " " +
              aspasShell(backup.string()) + "\n";
    m_log.info(kFonte, "executável do supervisor agendado para o reinício: " + instalado.string());
}

std::vector<std::string> InstaladorArquivos::comandoDoSupervisor() const {
    // A configured command always wins over the two defaults.
    if (!m_config.comandoSupervisor.empty()) return m_config.comandoSupervisor;
    const fs::path proprio = m_config.pastaPrograma / "kestrova-principal";
    if (m_instalaSupervisor || fs::exists(proprio)) return {proprio.string()};
    // Falls back to this process's own binary; a failing read_symlink throws, which
    // executaLoteEEncerra catches.
    return {fs::read_symlink("/proc/self/exe").string(), "--role", "principal"};
}

void InstaladorArquivos::executaLoteEEncerra() {
    try {
        // With no block begun, the script only stops the family and starts the supervisor again.
        if (m_lote.empty()) iniciaLote(std::chrono::system_clock::now());
        const fs::path& home = m_config.pastaPrograma;
        const fs::path pastaLog = home / "log";
        fs::create_directories(pastaLog);
        std::string partida;
        for (const auto& arg : comandoDoSupervisor())
            partida += aspasShell(arg) + " ";
        // --home always goes last, after the supervisor's own arguments.
        partida += "--home " + aspasShell(home.string());
        // setsid and the trailing "&" detach the supervisor from the script, with output appended
        // to log/kestrova-saida.log and stdin from /dev/null.
        const std::string texto = cabecalho(m_config.limiteVersao) + m_lote + "\ncd " +
                                  aspasShell(home.string()) + " || exit 1\nsetsid nohup " + partida + " >>" +
                                  aspasShell((pastaLog / "kestrova-saida.log").string()) +
                                  " 2>&1 </dev/null &\n";
        {
            // The text is written to a temporary file and reaches restExe.sh only after the whole
            // write succeeded.
            ArquivoTemporario temporario(home, "restExe.sh");
            {
                std::FILE* f = std::fopen(temporario.caminho().c_str(), "wb");
                if (!f) throw std::runtime_error("não gravou " + temporario.caminho().string());
                const bool ok = std::fwrite(texto.data(), 1, texto.size(), f) == texto.size();
                // fclose is checked too, since buffered bytes may only fail to reach the disk when
                // the file is closed.
                if (std::fclose(f) != 0 || !ok)
                    throw std::runtime_error("não gravou " + temporario.caminho().string());
            }
            // owner_all is 0700: only the owner can read or run the script.
            fs::permissions(temporario.caminho(), fs::perms::owner_all);
            temporario.colocaEm(caminhoLote());
        }
        platform::pausa(m_config.tempos.PausaAntesLote);
        if (!iniciaDesligado({"/bin/sh", caminhoLote().string()}, pastaLog / "restExe.log"))
            throw std::runtime_error("não iniciou " + caminhoLote().string());
        m_log.info(kFonte, "reinício da atualização iniciado: " + caminhoLote().string());
        platform::pausa(m_config.tempos.PausaAposLote);
    } catch (const std::exception& e) {
        m_log.error(kFonte, std::string("reinício da atualização não iniciado: ") + e.what());
        // Without encerraPrograma the program keeps running on the old executables.
        return;
    }
    if (encerraPrograma) encerraPrograma();
}

bool InstaladorArquivos::DownloadArquivo(const std::string& url, const fs::path& alvo) {
    if (url.size() <= 8 || !iguaisSemCaixa(url.substr(0, 8), "https://")) {
        m_log.error(kFonte, "download recusado, só https: " + url);
        return false;
    }
    try {
        http::ClientOptions opcoes;
        opcoes.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(m_config.limiteDownload);
        opcoes.caFile = m_config.arquivoCa.string();
        opcoes.maxResponseBytes = static_cast<std::size_t>(m_config.tamanhoMaximo);
        http::Client cliente(std::move(opcoes));
        const auto resposta = cliente.getToFile(url, alvo);
        // Only 200 counts; any other status, even another 2xx, fails the download.
        if (resposta.status != 200) {
            m_log.error(kFonte, "download de " + url + ": HTTP " + std::to_string(resposta.status));
            return false;
        }
        return true;
    } catch (const std::exception& e) {
        m_log.error(kFonte, "download de " + url + " falhou: " + e.what());
        return false;
    }
}

// Each line reads "<date>=<path>". A line without '=', a number that does not parse, or a file
// whose date cannot be read or differs fails the whole list. An empty list passes.
bool InstaladorArquivos::confereListaVerificacao(std::string_view lista) {
    while (!lista.empty()) {
        const auto fim = lista.find('\n');
        std::string_view linha = lista.substr(0, fim);
        lista = fim == std::string_view::npos ? std::string_view() : lista.substr(fim + 1);
        // Strips the "\r" of the "\r\n" endings instanciaExecutavel writes, along with trailing
        // spaces.
        while (!linha.empty() && (linha.back() == '\r' || linha.back() == ' '))
            linha.remove_suffix(1);
        if (linha.empty()) continue;
        const auto igual = linha.find('=');
        if (igual == std::string_view::npos) return false;
        std::string_view numero = linha.substr(0, igual);
        while (!numero.empty() && numero.front() == ' ')
            numero.remove_prefix(1);
        while (!numero.empty() && numero.back() == ' ')
            numero.remove_suffix(1);
        long long esperado = 0;
        // An empty number leaves esperado at 0.
        if (!numero.empty()) {
            const auto [p, erro] = std::from_chars(numero.data(), numero.data() + numero.size(), esperado);
            if (erro != std::errc() || p != numero.data() + numero.size()) return false;
        }
        // Everything after the first '=' is the path, spaces kept.
        const auto data = dataArquivo(fs::path(std::string(linha.substr(igual + 1))));
        if (!data || *data != esperado) return false;
    }
    return true;
}

} // namespace kestrova::update
