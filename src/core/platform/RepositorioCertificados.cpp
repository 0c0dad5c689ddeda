/*
 * Keeps the installation's signing certificates. They live as PFX/P12 files in the Certificados
 * folder, each optionally with a PEM copy of its certificate beside it, and on PKCS#11 tokens
 * reached through the configured module. ListaCertificados and AbreCertificado search files first
 * and tokens afterwards. ImportaCertificado copies a PFX in and writes its companion, so later
 * listings need no file password. Token logins pass through RecusaAntesDoLogin and a record of
 * refused PINs shared by every process, so a wrong configured PIN is tried only once.
 */
#include "platform/RepositorioCertificados.h"

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "infra/Handles.h"
#include "infra/crypto/Digest.h"
#include "infra/crypto/SecretBox.h"
#include "platform/Installation.h"
#include "platform/Texto.h"

namespace kestrova::platform {

namespace fs = std::filesystem;

namespace {

constexpr const char* kRecusas = ".pins-recusados";

// Collects regular files whose extension is .pfx or .p12 in any case. Iteration stops at the first
// error, and a missing folder gives an empty list.
std::vector<fs::path> arquivosPfx(const Installation& inst) {
    std::vector<fs::path> arquivos;
    std::error_code ec;
    for (fs::directory_iterator it(PastaCertificados(inst), ec), fim; !ec && it != fim; it.increment(ec)) {
        std::string ext = it->path().extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
        if (it->is_regular_file() && (ext == ".pfx" || ext == ".p12")) arquivos.push_back(it->path());
    }
    // Sorting fixes the visiting order, which decides which file AbreCertificado tries first.
    std::sort(arquivos.begin(), arquivos.end());
    return arquivos;
}

// Reads the whole file in binary, so PFX bytes reach the parser unchanged.
std::string leArquivo(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

/// The facts of the certificate kept beside the PFX, when there is one that can be read.
std::optional<crypto::CertificateInfo> infoAoLado(const fs::path& pfx) {
    std::error_code ec;
    const fs::path crt = CertificadoAoLado(pfx);
    // A missing or unparsable companion gives nullopt. Callers read that as "open the PFX to learn
    // what it holds".
    if (!fs::is_regular_file(crt, ec)) return std::nullopt;
    try {
        return crypto::readCertificateInfo(leArquivo(crt));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

/// Written whole through a temporary file (mode 0600) and renamed over the target.
void gravaInteiro(const fs::path& alvo, const std::string& conteudo) {
    // The temporary file sits beside the target, so the rename stays within one folder. O_NOFOLLOW
    // refuses a symbolic link at that name. Mode 0600 applies only when the file is created.
    const fs::path tmp = alvo.string() + ".tmp";
    {
        UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
        // A short write or failed fsync throws before the rename, so the target keeps its previous
        // content.
        if (!fd.valid() || ::write(fd.get(), conteudo.data(), conteudo.size()) != static_cast<ssize_t>(conteudo.size()) ||
            ::fsync(fd.get()) != 0)
            throw ErroRepositorio("não foi possível gravar " + alvo.string());
    }
    std::error_code ec;
    fs::rename(tmp, alvo, ec);
    if (ec) throw ErroRepositorio("não foi possível gravar " + alvo.string() + ": " + ec.message());
}

std::string descricaoToken(const crypto::TokenSlot& t) {
    return "token \"" + t.label + "\" (série " + t.serial + ")";
}

// A token that holds a person's or a company's key asks for a PIN; the ones that do not are lists of
// trusted authorities (p11-kit's own "System Trust", with every root of the system), never a signer.
std::vector<crypto::TokenSlot> tokensDeUsuario(const crypto::Pkcs11& p11) {
    auto tokens = p11.tokens();
    // Only tokens that require login are kept as possible signers.
    std::erase_if(tokens, [](const crypto::TokenSlot& t) { return !t.loginRequired; });
    return tokens;
}

std::string bloqueado(const crypto::TokenSlot& t) {
    return "o " + descricaoToken(t) +
           " está bloqueado: o PIN foi recusado vezes demais; desbloqueie-o com o PUK na ferramenta do fabricante";
}

// The PINs each token refused, kept as keyed digests (the installation's sealing key), one line a
// refusal: digest of the token, digest of token and PIN. Shared by every process of the installation.
class RecusasPin {
public:
    // The record lives in the certificate folder. Its lines are keyed with the installation's
    // sealing key, kept under home.
    explicit RecusasPin(const Installation& inst)
        : m_arquivo(PastaCertificados(inst) / kRecusas),
          m_box(crypto::SecretBox::loadOrCreate(crypto::SecretBox::defaultKeyFile(inst.home))) {}

    // The file is reread on every check, so a refusal another process just recorded is seen at
    // once.
    bool recusado(const crypto::TokenSlot& t, std::string_view pin) const {
        const std::string linha = linhaDe(t, pin);
        for (const auto& l : linhas())
            if (l == linha) return true;
        return false;
    }
    void recusa(const crypto::TokenSlot& t, std::string_view pin) {
        // Appends one line under the file lock. A duplicate line is harmless because recusado only
        // tests presence.
        altera([&](std::vector<std::string>& ls) { ls.push_back(linhaDe(t, pin)); });
    }
    /// The token took a PIN: its old refusals no longer say anything.
    void esquece(const crypto::TokenSlot& t) {
        // The prefix is the token digest plus a space, which is the first field of that token's
        // lines, so other tokens' refusals stay.
        const std::string prefixo = crypto::hex(m_box.mac("token\n" + idToken(t))) + " ";
        // With nothing recorded, the lock and rewrite are skipped.
        if (linhas().empty()) return;
        altera([&](std::vector<std::string>& ls) {
            std::erase_if(ls, [&](const std::string& l) { return l.rfind(prefixo, 0) == 0; });
        });
    }

private:
    // The token is identified by manufacturer, model and serial, not its label, so relabelling
    // does not clear its refusals.
    static std::string idToken(const crypto::TokenSlot& t) { return t.manufacturer + "\n" + t.model + "\n" + t.serial; }
    std::string linhaDe(const crypto::TokenSlot& t, std::string_view pin) const {
        // Lines hold only keyed digests, never the PIN text. The "token" and "pin" prefixes keep
        // the two fields distinct.
        return crypto::hex(m_box.mac("token\n" + idToken(t))) + " " +
               crypto::hex(m_box.mac("pin\n" + idToken(t) + "\n" + std::string(pin)));
    }
    std::vector<std::string> linhas() const {
        std::vector<std::string> r;
        std::ifstream in(m_arquivo);
        // Blank lines are skipped. A missing file reads as no refusals.
        for (std::string l; std::getline(in, l);)
            if (!l.empty()) r.push_back(l);
        return r;
    }
    // Under an exclusive lock of the file, rewritten whole through a temporary file, so that two
    // processes never lose each other's refusal.
    template <class F> void altera(F&& mudanca) {
        std::error_code ec;
        // A failure to create the folder is not reported here. gravaInteiro throws if the write
        // then fails.
        fs::create_directories(m_arquivo.parent_path(), ec);
        UniqueFd trava(::open((m_arquivo.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
        if (trava.valid()) ::flock(trava.get(), LOCK_EX);
        // The read, change and rewrite all happen while the lock is held. It is released when
        // trava closes on return.
        auto ls = linhas();
        mudanca(ls);
        std::string texto;
        for (const auto& l : ls) texto += l + "\n";
        gravaInteiro(m_arquivo, texto);
    }

    fs::path m_arquivo;
    crypto::SecretBox m_box;
};

crypto::Credential entraNoToken(const Installation& inst, const crypto::Pkcs11& p11, const crypto::TokenSlot& slot,
                                const crypto::TokenCertificate& certificado, std::string_view pin) {
    // Refreshing first gives current PIN flags, such as locked or final try, to the checks below.
    const crypto::TokenSlot t = p11.refresh(slot);
    const std::string nome = descricaoToken(t);
    RecusasPin recusas(inst);
    // An empty PIN is never looked up, so RecusaAntesDoLogin reports it as not configured.
    if (auto motivo = RecusaAntesDoLogin(t, pin, !pin.empty() && recusas.recusado(t, pin))) throw ErroRepositorio(*motivo);
    try {
        crypto::Credential c = p11.login(t, certificado, pin);
        // A successful login clears the token's old refusals, so they cannot block a PIN that
        // works later.
        recusas.esquece(t);
        return c;
    } catch (const crypto::TokenError& e) {
        if (e.kind() == crypto::TokenError::Kind::PinIncorrect) {
            // The refusal is recorded before the refresh, so it survives even if the refresh
            // throws.
            recusas.recusa(t, pin);
            std::string aviso;
            // A failed refresh only loses the extra warning. The refusal error is still thrown.
            try {
                const auto depois = p11.refresh(t);
                if (depois.pin.locked)
                    aviso = "; o token ficou bloqueado";
                else if (depois.pin.finalTry)
                    aviso = "; resta uma só tentativa antes de o token bloquear";
                else if (depois.pin.countLow)
                    aviso = "; restam poucas tentativas antes de o token bloquear";
            } catch (const std::exception&) {
            }
            throw ErroRepositorio("o " + nome + " recusou o PIN configurado (Certificado/Senha)" + aviso +
                                  "; não será tentado de novo até a senha mudar");
        }
        if (e.kind() == crypto::TokenError::Kind::PinLocked) throw ErroRepositorio(bloqueado(t));
        // Other token errors keep the token's description and the library's message.
        throw ErroRepositorio("o " + nome + ": " + e.what());
    }
}

} // namespace

std::optional<std::string> RecusaAntesDoLogin(const crypto::TokenSlot& t, std::string_view pin, bool pinJaRecusado) {
    const std::string nome = descricaoToken(t);
    // Order matters. A locked token is reported even with no PIN set, and a PIN already refused is
    // reported before the final-try case.
    if (t.pin.locked) return bloqueado(t);
    if (pin.empty()) return "o PIN do " + nome + " não está configurado (Certificado/Senha)";
    if (pinJaRecusado)
        return "o " + nome +
               " já recusou o PIN configurado, que não é tentado de novo para não bloquear o token; corrija a "
               "senha do certificado";
    if (t.pin.finalTry)
        return "o " + nome +
               " está na última tentativa de PIN e não é tentado automaticamente; entre com o PIN na ferramenta "
               "do fabricante";
    return std::nullopt;
}

fs::path PastaCertificados(const Installation& inst) { return inst.home / "Certificados"; }

std::string ModuloPkcs11(const Installation& inst) { return inst.settings.get("Certificados", "ModuloPkcs11"); }

// "a.pfx" gives "a.pfx.crt".
fs::path CertificadoAoLado(const fs::path& pfx) { return fs::path(pfx.string() + ".crt"); }

std::vector<CertificadoRepositorio> ListaCertificados(const Installation& inst, std::string_view senhaArquivos,
                                                      std::vector<std::string>* avisos) {
    std::vector<CertificadoRepositorio> lista;
    for (const auto& a : arquivosPfx(inst)) {
        // A file with a readable companion is listed without being opened. Others are opened with
        // senhaArquivos.
        if (auto info = infoAoLado(a)) {
            lista.push_back({CertificadoRepositorio::Origem::Arquivo, a, {}, *info});
            continue;
        }
        try {
            auto bundle = crypto::Pkcs12Bundle::loadFile(a, senhaArquivos);
            lista.push_back({CertificadoRepositorio::Origem::Arquivo, a, {}, bundle.info()});
        } catch (const std::exception& e) {
            // A file that does not open is reported only when avisos is given; otherwise it is
            // left out silently.
            if (avisos)
                avisos->push_back(a.filename().string() + ": " + e.what() +
                                  " (importe-o com \"kestrova certificados importa\" para listá-lo sem a senha)");
        }
    }
    // A module that fails to load adds one warning, and the file certificates are still returned.
    // One failing token does not stop the others.
    try {
        const auto p11 = crypto::Pkcs11::load(ModuloPkcs11(inst));
        for (const auto& t : tokensDeUsuario(*p11)) {
            try {
                for (const auto& c : p11->certificates(t))
                    lista.push_back({CertificadoRepositorio::Origem::Token, {}, t.label, c.info});
            } catch (const std::exception& e) {
                if (avisos) avisos->push_back(descricaoToken(t) + ": " + e.what());
            }
        }
    } catch (const std::exception& e) {
        if (avisos) avisos->push_back(e.what());
    }
    return lista;
}

crypto::Credential AbreCertificado(const Installation& inst, std::string_view numeroSerie, std::string_view senha) {
    if (numeroSerie.empty()) throw ErroRepositorio("nenhum número de série de certificado configurado");
    for (const auto& a : arquivosPfx(inst)) {
        const auto info = infoAoLado(a);
        // A file whose companion names another serial is skipped unopened. A file without a
        // companion is opened with the password to learn its serial.
        if (info && !MesmoTexto(info->serialNumber, numeroSerie)) continue;
        try {
            auto bundle = crypto::Pkcs12Bundle::loadFile(a, senha);
            if (MesmoTexto(bundle.info().serialNumber, numeroSerie)) return bundle;
        } catch (const std::exception& e) {
            // Without the certificate beside it, a file that does not open is another company's.
            if (info) throw ErroRepositorio("certificado \"" + a.string() + "\": " + e.what());
        }
    }
    // Tokens are searched only when no file matched.
    std::vector<std::string> avisos;
    try {
        const auto p11 = crypto::Pkcs11::load(ModuloPkcs11(inst));
        for (const auto& t : tokensDeUsuario(*p11)) {
            std::vector<crypto::TokenCertificate> certificados;
            try {
                certificados = p11->certificates(t);
            } catch (const std::exception& e) {
                avisos.push_back(descricaoToken(t) + ": " + e.what());
                continue;
            }
            // The first token certificate with the serial is used. Login failures from
            // entraNoToken are ErroRepositorio and pass through the handler below rather than
            // becoming warnings.
            for (const auto& c : certificados)
                if (MesmoTexto(c.info.serialNumber, numeroSerie)) return entraNoToken(inst, *p11, t, c, senha);
        }
    } catch (const ErroRepositorio&) {
        throw;
    } catch (const std::exception& e) {
        avisos.push_back(e.what());
    }
    std::string texto = "certificado de número de série " + std::string(numeroSerie) + " não encontrado em " +
                        PastaCertificados(inst).string() + " nem nos tokens presentes";
    // Every warning gathered while searching tokens is appended, so the message explains why a
    // token could not be checked.
    for (const auto& a : avisos) texto += "; " + a;
    throw ErroRepositorio(texto);
}

crypto::CertificateInfo ImportaCertificado(const Installation& inst, const fs::path& pfx, std::string_view senha) {
    std::error_code ec;
    if (!fs::is_regular_file(pfx, ec)) throw ErroRepositorio("arquivo " + pfx.string() + " não encontrado");
    const std::string bytes = leArquivo(pfx);
    // The bundle is opened from the bytes already read, which are also the bytes written at the
    // destination. Load errors are reported with the file name.
    crypto::Pkcs12Bundle bundle = [&] {
        try {
            return crypto::Pkcs12Bundle::load(bytes, senha);
        } catch (const std::exception& e) {
            throw ErroRepositorio(pfx.filename().string() + ": " + e.what());
        }
    }();
    const fs::path pasta = PastaCertificados(inst);
    // A creation failure is left to gravaInteiro to report.
    fs::create_directories(pasta, ec);
    std::string nome = pfx.filename().string();
    std::string ext = pfx.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    // "cert.bin" becomes "cert.bin.pfx" so arquivosPfx finds it. "A.P12" keeps its name.
    if (ext != ".pfx" && ext != ".p12") nome += ".pfx";
    const fs::path destino = pasta / nome;
    // Re-importing the file already at the destination is allowed. A different file there is
    // replaced only when its companion carries exactly the same serial.
    if (fs::exists(destino, ec) && !fs::equivalent(destino, pfx, ec)) {
        const auto existente = infoAoLado(destino);
        if (!existente || existente->serialNumber != bundle.info().serialNumber)
            throw ErroRepositorio("já existe outro certificado " + destino.string() + "; renomeie o arquivo");
    }
    // The PFX is copied only when it is not already the destination. The companion is always
    // rewritten from the bundle.
    if (!fs::equivalent(destino, pfx, ec)) gravaInteiro(destino, bytes);
    gravaInteiro(CertificadoAoLado(destino), bundle.certificatePem());
    return bundle.info();
}

} // namespace kestrova::platform
