#include "update/InstaladorArquivos.h"

#include "infra/log/Log.h"

namespace kestrova::update {

// Placeholder until the downloads are built: every file line fails, so its block reports failure.
InstaladorArquivos::InstaladorArquivos(ConfigDownloads config, log::Log& log)
    : m_config(std::move(config)), m_log(log) {}

bool InstaladorArquivos::copia_file_download(std::string_view linha, std::string_view) {
    m_log.warning("atualizacao", "downloads not available: " + std::string(linha));
    return false;
}

void InstaladorArquivos::iniciaLote(std::chrono::system_clock::time_point) {
    m_lote.clear();
    listaVerificacao.clear();
}

void InstaladorArquivos::executaLoteEEncerra() {}

bool InstaladorArquivos::confereListaVerificacao(std::string_view) {
    return false;
}

} // namespace kestrova::update
