#include "platform/RepositorioCertificados.h"

#include <algorithm>

#include "platform/Installation.h"

namespace kestrova::platform {

namespace fs = std::filesystem;

fs::path PastaCertificados(const Installation& inst) { return inst.home / "Certificados"; }

std::vector<CertificadoRepositorio> ListaCertificados(const Installation& inst, std::string_view senhaArquivos,
                                                      std::vector<std::string>* avisos) {
    std::vector<fs::path> arquivos;
    std::error_code ec;
    for (fs::directory_iterator it(PastaCertificados(inst), ec), fim; !ec && it != fim; it.increment(ec)) {
        std::string ext = it->path().extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
        if (it->is_regular_file() && (ext == ".pfx" || ext == ".p12")) arquivos.push_back(it->path());
    }
    std::sort(arquivos.begin(), arquivos.end());
    std::vector<CertificadoRepositorio> lista;
    for (const auto& a : arquivos) {
        try {
            auto bundle = crypto::Pkcs12Bundle::loadFile(a, senhaArquivos);
            lista.push_back({CertificadoRepositorio::Origem::Arquivo, a, {}, bundle.info()});
        } catch (const std::exception& e) {
            if (avisos) avisos->push_back(a.filename().string() + ": " + e.what());
        }
    }
    return lista;
}

} // namespace kestrova::platform
