/*
 * Reads a sending mailbox from the installation's settings, opening a sealed password with the
 * installation's key, and writes one back, sealing the password again. TfrmEnviarEmail holds the
 * fields of one mail: enviar_email_ctb fills them and pauses, then Enviar reads the attachment
 * once, checks that a host is set and hands one copy of the message per recipient to enviaPara.
 * enviaPara tries each recipient, retrying only on connection failures. Every problem is both
 * appended to Erros and logged, and Erros is cleared at the start of each sending.
 */
#include "shell/TfrmEnviarEmail.h"

#include <charconv>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "engine/TextoMotor.h"
#include "infra/crypto/SecretBox.h"
#include "infra/log/Log.h"
#include "platform/Installation.h"
#include "platform/Tempos.h"
#include "util/frmfunczvk.h"

namespace kestrova {

namespace fs = std::filesystem;

namespace {
constexpr const char* kFonte = "contabilidade";
constexpr const char* kSecao = "EmailContabilidade";
constexpr int kPortaPadrao = 587;

// Splits on ";" and trims each piece, keeping order: "a@x; ;b@y;" gives ["a@x", "b@y"]. An empty
// list gives no recipients, so Enviar then returns false.
std::vector<std::string> destinatarios(const std::string& lista) {
    std::vector<std::string> r;
    std::string resto = lista;
    for (;;) {
        const auto pv = resto.find(';');
        // A trailing ";" or a doubled one names nobody: no message goes to an empty address.
        if (auto d = motor::Apara(resto.substr(0, pv)); !d.empty()) r.push_back(std::move(d));
        if (pv == std::string::npos) return r;
        resto.erase(0, pv + 1);
    }
}

// The whole file is read into memory. Only a ".zip" extension changes the content type; every
// other file goes as a generic byte stream.
mail::Anexo anexoDe(const fs::path& arquivo) {
    std::ifstream in(arquivo, std::ios::binary);
    if (!in) throw mail::ErroEmail("anexo " + arquivo.string() + " não pôde ser aberto");
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const bool zip = MesmoTexto(arquivo.extension().string(), ".zip");
    return {arquivo.filename().string(), zip ? "application/zip" : "application/octet-stream", std::move(bytes)};
}
} // namespace

mail::ContaSmtp ContaContabilidade(const platform::Installation& inst) {
    return ContaSmtpInstalacao(inst, kSecao, "do e-mail da contabilidade");
}

mail::ContaSmtp ContaPadraoEmail(const platform::Installation& inst) {
    return ContaSmtpInstalacao(inst, "EmailPadrao", "do e-mail padrão");
}

// The port must parse completely as an integer from 1 to 65535: "587x" fails because parsing stops
// before the end, and "0" fails the range check. An empty port means 587. The password is the only
// value read untrimmed. A CadeiaSmtp that localPath cannot map leaves the default chain in place.
mail::ContaSmtp ContaSmtpInstalacao(const platform::Installation& inst, const std::string& secao,
                                    const std::string& deQue) {
    const auto& ini = inst.settings;
    mail::ContaSmtp c;
    c.host = motor::Apara(ini.get(secao, "Host"));
    c.porta = kPortaPadrao;
    const std::string porta = motor::Apara(ini.get(secao, "Porta"));
    if (!porta.empty()) {
        int p = 0;
        const auto [fim, erro] = std::from_chars(porta.data(), porta.data() + porta.size(), p);
        if (erro != std::errc() || fim != porta.data() + porta.size() || p < 1 || p > 65535)
            throw std::runtime_error("porta inválida em [" + std::string(secao) + "] Porta de " +
                                     inst.settingsPath().string() + ": \"" + porta + "\"");
        c.porta = p;
    }
    c.usuario = motor::Apara(ini.get(secao, "Usuario"));
    c.remetente = motor::Apara(ini.get(secao, "Remetente"));
    // Written empty by GravaContaContabilidade when it equals the user, so reading it back
    // restores the same sender.
    if (c.remetente.empty()) c.remetente = c.usuario;
    std::string senha = ini.get(secao, "Senha");
    if (crypto::SecretBox::isSealed(senha)) {
        try {
            senha = crypto::SecretBox::load(crypto::SecretBox::defaultKeyFile(inst.home)).open(senha);
        } catch (const std::exception& e) {
            throw std::runtime_error("a senha " + deQue + " em " + inst.settingsPath().string() +
                                     " ([" + secao + "] Senha) não pôde ser aberta: " + e.what());
        }
    }
    c.senha = std::move(senha);
    const std::string cadeia = motor::Apara(ini.get(secao, "CadeiaSmtp"));
    if (!cadeia.empty()) {
        const auto local = platform::localPath(cadeia, inst.drives);
        if (local) c.cadeiaConfiavel = local->is_relative() ? inst.home / *local : *local;
    }
    return c;
}

// A port of 0 is stored as 587. An empty password is stored empty rather than sealed. The key file
// is created if it is missing before anything is sealed, and the file is written only after every
// key is set.
void GravaContaContabilidade(platform::Installation& inst, const mail::ContaSmtp& conta) {
    auto& ini = inst.settings;
    ini.set(kSecao, "Host", conta.host);
    ini.set(kSecao, "Porta", std::to_string(conta.porta ? conta.porta : kPortaPadrao));
    ini.set(kSecao, "Usuario", conta.usuario);
    ini.set(kSecao, "Remetente", conta.remetente == conta.usuario ? std::string() : conta.remetente);
    ini.set(kSecao, "CadeiaSmtp", conta.cadeiaConfiavel.string());
    const auto caixa = crypto::SecretBox::loadOrCreate(crypto::SecretBox::defaultKeyFile(inst.home));
    ini.set(kSecao, "Senha", conta.senha.view().empty() ? std::string() : caixa.seal(conta.senha.view()));
    ini.save(inst.settingsPath());
}

TfrmEnviarEmail::TfrmEnviarEmail(log::Log& log, const platform::Tempos& tempos, mail::ContaSmtp conta)
    : Conta(std::move(conta)), m_log(log), m_tempos(tempos) {}

// Only the attachment's file name appears in the text, and lines are separated by CRLF.
std::string TfrmEnviarEmail::CorpoPadrao(const std::string& nome, const std::string& anexo) {
    return "Envio de XML empresa: " + nome + "\r\nArquivo: " + fs::path(anexo).filename().string() +
           "\r\n\r\n\r\nEmail de envio automático\r\nNão responder";
}

bool TfrmEnviarEmail::enviar_email_ctb(const std::string& anexo, const std::string& para, const std::string& corpo,
                                       const std::string& nome, const std::string& assunto) {
    edtPara = para;
    edtAnexo = anexo;
    edtAssunto = assunto;
    edtNome = nome;
    memoMensagem = corpo.empty() ? CorpoPadrao(nome, anexo) : corpo;
    // The pause comes after the fields are filled, so Enviar sees the new values.
    platform::pausa(m_tempos.PausaAntesEmail);
    return Enviar();
}

bool TfrmEnviarEmail::btnEnviarClick(const mail::ContaSmtp& contaInstalacao) {
    // The whole account is replaced; chkAutenticacao keeps whatever value it had.
    Conta = contaInstalacao;
    chkSSL = false;
    return Enviar();
}

bool TfrmEnviarEmail::Enviar() {
    Erros.clear();
    mail::Mensagem modelo;
    modelo.assunto = edtAssunto;
    modelo.corpo = memoMensagem;
    try {
        // A missing attachment stops the sending before any recipient is tried.
        if (!edtAnexo.empty()) modelo.anexos.push_back(anexoDe(edtAnexo));
    } catch (const std::exception& e) {
        Erros.push_back(e.what());
        m_log.error(kFonte, e.what());
        return false;
    }
    if (Conta.host.empty()) {
        const std::string texto = "servidor SMTP do envio à contabilidade não configurado ([" + std::string(kSecao) +
                                  "] Host em kestrova.ini)";
        Erros.push_back(texto);
        m_log.error(kFonte, texto);
        return false;
    }
    // resultado follows the last recipient whose outcome counts. For example, if a is sent and b
    // fails login, the result is false even though a received the mail; if a fails and b is sent,
    // the result is true.
    bool resultado = false, algumaAceita = false;
    for (const auto& destinatario : destinatarios(edtPara)) {
        bool enviada = false;
        // A recipient whose connection never succeeded with authentication off does not change
        // either flag.
        if (!enviaPara(destinatario, modelo, enviada)) continue;
        resultado = enviada;
        algumaAceita = algumaAceita || enviada;
    }
    // A list whose every recipient was out of reach sent nothing: that is no delivery.
    return resultado && algumaAceita;
}

// The message is copied per recipient, so each send sees only its own address. chkSSL and edtNome
// are read here at sending time.
bool TfrmEnviarEmail::enviaPara(const std::string& destinatario, const mail::Mensagem& modelo, bool& enviada) {
    mail::ContaSmtp conta = Conta;
    conta.seguro = chkSSL;
    conta.nomeRemetente = edtNome;
    mail::Mensagem m = modelo;
    m.para = destinatario;
    enviada = false;
    for (int tentativa = 1; tentativa <= kTentativasConexao; ++tentativa) {
        try {
            mail::Enviar(conta, m);
            enviada = true;
            m_log.info(kFonte, "e-mail \"" + m.assunto + "\" enviado para " + destinatario);
            return true;
        } catch (const mail::ErroEmail& e) {
            using Tipo = mail::ErroEmail::Tipo;
            // Only connection failures are retried, immediately and with no pause in this code, up
            // to 10 attempts. Every other error ends this recipient on the first attempt.
            if (e.tipo() == Tipo::SemConexao && tentativa < kTentativasConexao) continue;
            if (e.tipo() == Tipo::SemConexao) {
                Erros.push_back("Não foi possivel conexão com o servidor de email ");
                m_log.warning(kFonte, "e-mail para " + destinatario + " não enviado após " +
                                          std::to_string(kTentativasConexao) + " tentativas: " + e.what());
                // Logging in needs a connection: with the switch on, the failed login is an error.
                if (!chkAutenticacao) return false;
                Erros.push_back("Erro ao enviar a mensagem para o email " + destinatario);
                return true;
            }
            // An authentication failure gets its own text only when the authentication switch is
            // on; otherwise it reads as an ordinary sending error.
            if (e.tipo() == Tipo::Autenticacao && chkAutenticacao)
                Erros.push_back("Não foi possivel autenticação com o servidor de email");
            else
                Erros.push_back("Erro ao enviar a mensagem para o email " + destinatario);
            m_log.error(kFonte, "e-mail para " + destinatario + " não enviado: " + e.what());
            return true;
        } catch (const std::exception& e) {
            Erros.push_back("Erro ao enviar a mensagem para o email " + destinatario);
            m_log.error(kFonte, "e-mail para " + destinatario + " não enviado: " + e.what());
            return true;
        }
    }
    return false;
}

} // namespace kestrova
