#include "update/InstaladorArquivos.h"

#include <array>
#include <ctime>
#include <stdexcept>

#include "infra/archive/ArchiveReader.h"
#include "infra/crypto/Ed25519.h"
#include "infra/http/Client.h"
#include "infra/log/Log.h"
#include "platform/Processos.h"
#include "update/ArquivosLocais.h"

namespace kestrova::update {

namespace fs = std::filesystem;

namespace {

constexpr const char* kFonte = "atualizacao";

// The Windows names of the family, as the maker's records may still write them, and the executables
// that play those roles here.
constexpr std::array<std::pair<const char*, const char*>, 5> kNomesFamilia{{
    {"NFE_Kestrova.exe", "kestrova-principal"},
    {"NFE_Kestrova_Nota.exe", "kestrova-nota"},
    {"DANFE_Kestrova.exe", "kestrova-danfe"},
    {"EMAIL_Kestrova.exe", "kestrova-email"},
    {"NFCE_Kestrova.exe", "kestrova-nfce"},
}};

std::string nomeInstalado(const std::string& arquivo) {
    for (const auto& [windows, linux] : kNomesFamilia)
        if (iguaisSemCaixa(arquivo, windows)) return linux;
    return arquivo;
}

// The running supervisor cannot replace its own file: it goes through the restart script, which stops
// the family first. A name holding "NFE_Kestrova" counted as the supervisor's for the Windows family,
// and the roles may all be links to the shared binary.
bool ehDoSupervisor(const std::string& arquivo, const std::string& instalado) {
    return minusculas(arquivo).find("nfe_kestrova") != std::string::npos ||
           iguaisSemCaixa(instalado, "kestrova-principal") || iguaisSemCaixa(instalado, "kestrova");
}

// The extracted file's name: the archive's name with the extension of the line's file name (".exe" for
// an executable). A name without an extension takes none, so an extension-less executable is found.
std::string nomeExtraido(const std::string& nomeArquivoRar, const std::string& arquivo) {
    const auto ponto = nomeArquivoRar.find_last_of('.');
    std::string base = nomeArquivoRar.substr(0, ponto);
    if (terminaSemCaixa(arquivo, ".exe")) return base + ".exe";
    const auto pontoArquivo = arquivo.find_last_of('.');
    return pontoArquivo == std::string::npos ? base : base + arquivo.substr(pontoArquivo);
}

} // namespace

struct InstaladorArquivos::Baixado {
    fs::path pasta;   // the download folder
    fs::path arquivo; // the checked file in it
};

InstaladorArquivos::InstaladorArquivos(ConfigDownloads config, log::Log& log)
    : m_config(std::move(config)), m_log(log) {}

bool InstaladorArquivos::copia_file_download(std::string_view texto, std::string_view tipo) {
    try {
        const bool executavel = iguaisSemCaixa(tipo, "exe");
        if (!executavel && !iguaisSemCaixa(tipo, "txt")) throw std::runtime_error("tipo desconhecido");
        const auto linha = leLinhaArquivo(texto);
        if (!linha) throw std::runtime_error("linha de arquivo ilegível");
        const bool padrao = !executavel && ehPadrao(linha->arquivo);
        if (!padrao && !nomeSimples(linha->arquivo))
            throw std::runtime_error("nome de arquivo recusado: " + linha->arquivo);
        if (!pastaRelativa(linha->pasta)) throw std::runtime_error("pasta recusada: " + linha->pasta);

        fs::create_directories(m_config.pastaPrograma / "download");
        fs::create_directories(m_config.pastaPrograma / "exe_anterior");
        const Baixado baixado = baixa(*linha, padrao);
        if (!executavel) {
            instalaTexto(*linha, baixado, padrao);
            return true;
        }
        return instalaExecutavel(*linha, baixado);
    } catch (const std::exception& e) {
        m_log.error(kFonte, "arquivo da atualização não instalado (" + std::string(tipo) + "): " + e.what());
        return false;
    }
}

InstaladorArquivos::Baixado InstaladorArquivos::baixa(const LinhaArquivo& linha, bool padrao) {
    Baixado b;
    b.pasta = m_config.pastaPrograma / "download" / *pastaRelativa(linha.pasta);
    if (!tagDownload.empty()) {
        if (!nomeSimples(tagDownload)) throw std::runtime_error("tag de download recusada: " + tagDownload);
        b.pasta /= tagDownload;
    }
    fs::create_directories(b.pasta);
    if (linha.assinatura.empty()) throw std::runtime_error("linha sem assinatura: " + linha.url);

    // Downloaded into a temporary file and renamed into place only once its signature checks out.
    const auto baixaAssinado = [&](const std::string& nome) {
        const fs::path destino = b.pasta / nome;
        fs::remove(destino);
        ArquivoTemporario temporario(b.pasta, nome);
        if (!DownloadArquivo(linha.url, temporario.caminho()))
            throw std::runtime_error("download falhou: " + linha.url);
        const std::string conteudo = leArquivo(temporario.caminho(), m_config.tamanhoMaximo);
        if (!crypto::verificaEd25519(conteudo, linha.assinatura, m_config.chavePublica))
            throw std::runtime_error("assinatura não confere: " + linha.url);
        fs::permissions(temporario.caminho(), fs::perms(0644));
        temporario.colocaEm(destino);
        return destino;
    };

    if (!linha.ehRar()) {
        // A pattern names no file of its own: the download keeps the URL's name.
        const std::string nome = padrao ? nomeDaUrl(linha.url) : linha.arquivo;
        if (!nomeSimples(nome)) throw std::runtime_error("nome do download recusado: " + nome);
        b.arquivo = baixaAssinado(nome);
        return b;
    }

    const std::string nomeRar = minusculas(nomeDaUrl(linha.url));
    if (!nomeSimples(nomeRar)) throw std::runtime_error("nome do arquivo RAR recusado: " + nomeRar);
    const fs::path rar = baixaAssinado(nomeRar);
    const std::string esperado = nomeExtraido(nomeRar, linha.arquivo);
    b.arquivo = b.pasta / (padrao ? esperado : linha.arquivo);
    // Only the expected member is taken, under a name of ours: what the archive calls its members never
    // becomes a path.
    archive::ArchiveReader leitor(rar);
    while (const auto membro = leitor.next()) {
        if (!membro->regularFile || !iguaisSemCaixa(membro->name, esperado)) continue;
        if (membro->size > 0 && static_cast<std::uint64_t>(membro->size) > m_config.tamanhoMaximo)
            throw std::runtime_error(esperado + " passa do tamanho máximo");
        fs::remove(b.arquivo);
        ArquivoTemporario temporario(b.pasta, b.arquivo.filename().string());
        leitor.extractTo(temporario.caminho(), m_config.tamanhoMaximo);
        fs::permissions(temporario.caminho(), fs::perms(0644));
        temporario.colocaEm(b.arquivo);
        return b;
    }
    throw std::runtime_error(rar.filename().string() + " não contém " + esperado);
}

void InstaladorArquivos::instalaTexto(const LinhaArquivo& linha, const Baixado& baixado, bool padrao) {
    const bool raiz = iguaisSemCaixa(linha.pasta, "raiz");
    const fs::path destino =
        raiz ? m_config.pastaPrograma : m_config.pastaPrograma / *pastaRelativa(linha.pasta);
    fs::create_directories(destino);
    if (padrao)
        copia_lista_de_arquivos(baixado.pasta, destino, linha.arquivo);
    else
        copiaAtomica(baixado.arquivo, destino / linha.arquivo, 0644, false);
    m_log.info(kFonte, "arquivo da atualização instalado: " + (destino / linha.arquivo).string());
}

void InstaladorArquivos::copia_lista_de_arquivos(const fs::path& origem, const fs::path& destino,
                                                 std::string_view padrao) {
    if (!ehPadrao(padrao)) throw std::runtime_error("padrão recusado: " + std::string(padrao));
    fs::create_directories(destino);
    for (const auto& entrada : fs::directory_iterator(origem)) {
        const std::string nome = entrada.path().filename().string();
        // Temporary files of a download in progress start with a point and are never copied.
        if (nome.front() == '.' || !entrada.is_regular_file() || !casaPadrao(nome, padrao)) continue;
        copiaAtomica(entrada.path(), destino / nome, 0644, false);
    }
}

bool InstaladorArquivos::instalaExecutavel(const LinhaArquivo& linha, const Baixado& baixado) {
    if (sufixoBackup.empty()) iniciaLote(std::chrono::system_clock::now());
    if (!nomeSimples(sufixoBackup)) throw std::runtime_error("sufixo de backup recusado: " + sufixoBackup);
    const fs::path pastaBackup = m_config.pastaPrograma / "exe_anterior" / sufixoBackup;
    fs::create_directories(pastaBackup);
    const std::string nome = nomeInstalado(linha.arquivo);
    const fs::path instalado = m_config.pastaPrograma / nome;
    const auto data = dataArquivo(baixado.arquivo);
    if (!data) throw std::runtime_error("data de " + baixado.arquivo.string() + " ilegível");
    listaVerificacao += std::to_string(*data) + "=" + instalado.string() + "\r\n";

    if (ehDoSupervisor(linha.arquivo, nome)) {
        agendaSupervisor(baixado.arquivo, instalado, pastaBackup / nome);
        return true;
    }
    const bool ok = substituiIrmao(nome, baixado.arquivo, instalado, pastaBackup / nome);
    if (reportaExecutavel) reportaExecutavel(ok ? 12 : 22, linha.arquivo + (ok ? "-OK-EXE" : "-ERRO-EXE"));
    return ok;
}

bool InstaladorArquivos::substituiIrmao(const std::string& nome, const fs::path& novo,
                                        const fs::path& instalado, const fs::path& backup) {
    bool tinha = false;
    bool trocado = false;
    try {
        platform::EncerraProcesso(nome);
        platform::pausa(m_config.tempos.PausaAposEncerrar);
        tinha = fs::exists(instalado);
        if (tinha) copiaAtomica(instalado, backup, 0755, true);
        // The downloaded file's date travels with it: the verification list compares it after a restart.
        copiaAtomica(novo, instalado, 0755, true);
        trocado = true;
        const auto limite = std::chrono::duration_cast<std::chrono::milliseconds>(m_config.limiteVersao);
        if (executaComLimite({instalado.string(), "--version"}, limite) == 0) {
            m_log.info(kFonte, "executável substituído: " + instalado.string());
            return true;
        }
        m_log.error(kFonte, "o novo " + nome + " não inicia; volta o anterior");
    } catch (const std::exception& e) {
        m_log.error(kFonte, "substituição de " + nome + " falhou: " + e.what());
    }
    if (!trocado) return false;
    try {
        if (tinha)
            copiaAtomica(backup, instalado, 0755, true);
        else
            fs::remove(instalado);
    } catch (const std::exception& e) {
        m_log.error(kFonte, "o anterior de " + nome + " não voltou: " + e.what());
    }
    return false;
}

} // namespace kestrova::update
