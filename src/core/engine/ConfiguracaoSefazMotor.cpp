/*
 * Turns a loaded engine configuration into the SEFAZ web-service settings and the company
 * credential, checks a certificate against the issuing company, and finds the configured
 * certificate without opening its key. The credential and the lookup both look first for the PFX
 * path and fall back to the store entry with the stored serial number only when no path is set.
 * ConfiguracaoSefazDoMotor takes a credential it does not load, so the one from CertificadoDoMotor
 * must exist first.
 */
#include "engine/ConfiguracaoSefazMotor.h"

#include <charconv>
#include <cstdio>

#include "platform/Installation.h"
#include "platform/RepositorioCertificados.h"
#include "util/frmfunczvk.h"

namespace kestrova {

namespace fs = std::filesystem;

nfe::ws::ConfiguracaoSefaz ConfiguracaoSefazDoMotor(const ConfiguracaoMotor& c, int modelo,
                                                    const crypto::Credential& certificado,
                                                    const platform::Installation& inst) {
    nfe::ws::ConfiguracaoSefaz s;
    s.UF = c.UF;
    s.tpAmb = c.tpAmb();
    s.modelo = modelo;
    // The offline form alone sends tpEmis 9; every other form, including the contingency ones, is
    // sent as 1.
    s.tpEmis = c.Forma == FormaEmissao::teOffLine ? 9 : 1;
    s.TimeOut = std::chrono::milliseconds(c.TimeOut);
    s.AguardarConsultaRet = std::chrono::milliseconds(c.AguardarConsultaRet);
    s.Tentativas = c.Tentativas;
    s.IntervaloTentativas = std::chrono::milliseconds(c.IntervaloTentativas);
    s.AjustaAguardaConsultaRet = c.AjustaAguardaConsultaRet;
    // The transport's own time-out takes the same TimeOut value as the service setting.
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
    // The result of from_chars is not checked: an empty or non-numeric ProxyPort leaves the port
    // at 0, and "8080x" gives 8080 from its leading digits.
    std::from_chars(c.ProxyPort.data(), c.ProxyPort.data() + c.ProxyPort.size(), porta);
    s.transporte.proxyPort = porta;
    s.transporte.proxyUser = c.ProxyUser;
    s.transporte.proxyPassword = c.ProxyPass;
    s.transporte.identity = nfe::ws::identidadeTls(certificado);
    s.SalvarMensagens = c.Salvar;
    s.SalvarSOAP = c.SalvarSOAP;
    s.PathSalvar = c.PathSalvar;
    s.SalvarProcessados = c.SalvarEvento;
    s.PathEvento = c.PathEvento;
    s.PathInu = c.PathInu;
    return s;
}

crypto::Credential CertificadoDoMotor(const ConfiguracaoMotor& c, const platform::Installation& inst) {
    if (!c.ArquivoPFX.empty()) {
        // When a path is set but cannot be mapped, loading stops with an error; the store is not
        // searched by serial number.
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
    // The store is searched only when no PFX path is set; the password serves as the file password
    // or the token's PIN.
    if (c.NumeroSerie.empty()) throw ErroCertificado("nenhum certificado configurado para a empresa");
    try {
        return platform::AbreCertificado(inst, c.NumeroSerie, c.Senha.view());
    } catch (const platform::ErroRepositorio& e) {
        throw ErroCertificado(e.what());
    }
}

void ConfereCertificado(const crypto::CertificateInfo& info, const std::string& cnpjEmpresa,
                        std::chrono::system_clock::time_point agora) {
    // The answer to the ERP keeps about 200 characters: the serial number names the certificate.
    const std::string nome = "o certificado " + info.serialNumber;
    // A certificate counts as expired only when its end date is strictly before the given instant,
    // which defaults to the current time.
    if (info.notAfter < agora) {
        const auto dia = std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(info.notAfter));
        char data[16];
        std::snprintf(data, sizeof data, "%02u/%02u/%04d", static_cast<unsigned>(dia.day()),
                      static_cast<unsigned>(dia.month()), static_cast<int>(dia.year()));
        throw ErroCertificado(nome + " venceu em " + data + "; nada foi assinado nem enviado");
    }
    if (info.cnpj.empty())
        throw ErroCertificado(nome + " não traz CNPJ e não serve para assinar documentos da empresa");
    // Only the first eight digits, the CNPJ root, are compared. "12345678000190" and
    // "12345678000271" match, so a branch can sign with the head office's certificate. A company
    // key shorter than eight characters skips this check.
    if (cnpjEmpresa.size() >= 8 && info.cnpj.compare(0, 8, cnpjEmpresa, 0, 8) != 0)
        throw ErroCertificado(nome + " é do CNPJ " + info.cnpj + ", de outra empresa que não a emitente " +
                              cnpjEmpresa + "; nada foi assinado nem enviado");
}

std::optional<CertificadoConfigurado> ProcuraCertificadoConfigurado(const ConfiguracaoMotor& c,
                                                                     const platform::Installation& inst) {
    if (!c.ArquivoPFX.empty()) {
        // Each failure here gives nullopt instead of throwing. A PFX that cannot be read is not
        // followed by a search of the store.
        if (c.ArquivoPFXLocal.empty()) return std::nullopt;
        try {
            return CertificadoConfigurado{crypto::Pkcs12Bundle::loadFile(c.ArquivoPFXLocal, c.Senha.view()).info(),
                                          true};
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    if (c.NumeroSerie.empty()) return std::nullopt;
    // The serial number is compared with MesmoTexto. a1 is true only when the matching store entry
    // comes from a file, not a token.
    for (const auto& r : platform::ListaCertificados(inst, c.Senha.view()))
        if (MesmoTexto(r.info.serialNumber, c.NumeroSerie))
            return CertificadoConfigurado{r.info, r.origem == platform::CertificadoRepositorio::Origem::Arquivo};
    return std::nullopt;
}

} // namespace kestrova
