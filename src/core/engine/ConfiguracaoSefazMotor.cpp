#include "engine/ConfiguracaoSefazMotor.h"

#include <charconv>

#include "platform/Installation.h"
#include "util/frmfunczvk.h"

namespace kestrova {

namespace fs = std::filesystem;

nfe::ws::ConfiguracaoSefaz ConfiguracaoSefazDoMotor(const ConfiguracaoMotor& c, int modelo,
                                                    const crypto::Pkcs12Bundle& certificado,
                                                    const platform::Installation& inst) {
    nfe::ws::ConfiguracaoSefaz s;
    s.UF = c.UF;
    s.tpAmb = c.tpAmb();
    s.modelo = modelo;
    s.tpEmis = c.Forma == FormaEmissao::teOffLine ? 9 : 1;
    s.TimeOut = std::chrono::milliseconds(c.TimeOut);
    s.AguardarConsultaRet = std::chrono::milliseconds(c.AguardarConsultaRet);
    s.Tentativas = c.Tentativas;
    s.IntervaloTentativas = std::chrono::milliseconds(c.IntervaloTentativas);
    s.AjustaAguardaConsultaRet = c.AjustaAguardaConsultaRet;
    s.transporte.timeout = s.TimeOut;
    // The stored protocol choices (SSL 2.0, SSL 3.0, TLS 1.0 by default) are Windows settings; SEFAZ
    // requires TLS 1.2, and nothing older is ever offered.
    s.transporte.minimumTls = http::TlsMinimum::Tls12;
    if (!c.CadeiaSefaz.empty()) {
        if (auto local = platform::localPath(c.CadeiaSefaz, inst.drives))
            s.transporte.caFile = local->string();
    }
    s.transporte.proxyHost = c.ProxyHost;
    int porta = 0;
    std::from_chars(c.ProxyPort.data(), c.ProxyPort.data() + c.ProxyPort.size(), porta);
    s.transporte.proxyPort = porta;
    s.transporte.proxyUser = c.ProxyUser;
    s.transporte.proxyPassword = c.ProxyPass;
    s.transporte.identity.format = http::ClientIdentity::Format::Pkcs12;
    s.transporte.identity.certificate = certificado.pfx();
    s.transporte.identity.password = c.Senha;
    s.SalvarMensagens = c.Salvar;
    s.SalvarSOAP = c.SalvarSOAP;
    s.PathSalvar = c.PathSalvar;
    s.SalvarProcessados = c.SalvarEvento;
    s.PathEvento = c.PathEvento;
    s.PathInu = c.PathInu;
    return s;
}

crypto::Pkcs12Bundle CertificadoDoMotor(const ConfiguracaoMotor& c, const platform::Installation& inst) {
    if (!c.ArquivoPFX.empty()) {
        if (c.ArquivoPFXLocal.empty())
            throw ErroCertificado("certificado \"" + c.ArquivoPFX +
                                  "\": unidade não mapeada nesta instalação");
        std::error_code ec;
        if (!fs::is_regular_file(c.ArquivoPFXLocal, ec))
            throw ErroCertificado("certificado \"" + c.ArquivoPFXLocal.string() + "\" não encontrado");
        try {
            return crypto::Pkcs12Bundle::loadFile(c.ArquivoPFXLocal, c.Senha.view());
        } catch (const std::exception& e) {
            throw ErroCertificado("certificado \"" + c.ArquivoPFXLocal.string() +
                                  "\" não pôde ser lido: " + e.what());
        }
    }
    if (c.NumeroSerie.empty()) throw ErroCertificado("nenhum certificado configurado para a empresa");
    const fs::path pasta = inst.home / "Certificados";
    std::error_code ec;
    for (fs::directory_iterator it(pasta, ec), fim; !ec && it != fim; it.increment(ec)) {
        if (!it->is_regular_file() || Extensao(it->path().filename().string()) != ".PFX") continue;
        try {
            auto bundle = crypto::Pkcs12Bundle::loadFile(it->path(), c.Senha.view());
            if (MesmoTexto(bundle.info().serialNumber, c.NumeroSerie)) return bundle;
        } catch (const std::exception&) {
            // Another company's file (other password) or a damaged one: not the certificate sought.
        }
    }
    throw ErroCertificado("certificado de número de série " + c.NumeroSerie + " não encontrado em " +
                          pasta.string());
}

} // namespace kestrova
