// Configuration load of the fiscal engine: the sectioned settings of the current company, their
// defaults and their effect on the engine's configuration, the secrets, the schema-folder check and
// the access-key fields.
#include <algorithm>
#include <charconv>
#include <stdexcept>

#include "data/TdtmNFE_grd.h"
#include "engine/TFrmNfe_Nfce_Motor40.h"
#include "engine/TextoMotor.h"
#include "infra/crypto/SecretBox.h"
#include "infra/log/Log.h"
#include "nfe/ValidadorNFe.h"
#include "platform/Installation.h"
#include "platform/Tempos.h"
#include "util/Cnpj.h"
#include "util/frmfunczvk.h"

namespace kestrova {

namespace fs = std::filesystem;

namespace {

// Column names passed to the settings lookup and write. kValor is for ordinary values. kMemo is
// the long-text column, used by the Memo accessors and by sealed secrets too long for CAMPO_VALOR.
const char* const kValor = "CAMPO_VALOR";
const char* const kMemo = "Campo_memo";
// CONFIG_GERAL.CAMPO_VALOR is 100 characters wide; a longer sealed secret goes to the long-text column.
constexpr std::size_t kLarguraValor = 100;

// The state codes lerSecoes accepts for WebService/UF. The configured text must equal one of them
// exactly, so "sp" or "XX" leaves c.UF empty.
const char* const kUFs[] = {"AC", "AL", "AP", "AM", "BA", "CE", "DF", "ES", "GO",
                            "MA", "MT", "MS", "MG", "PA", "PB", "PR", "PE", "PI",
                            "RJ", "RN", "RS", "RO", "RR", "SC", "SP", "SE", "TO"};

// Trims the text, skips one leading '+', then requires std::from_chars to consume every remaining
// character. For example, " +42 " gives 42. "12a", an empty string and a value that overflows int
// all throw a runtime_error that names the section, the key and the raw text.
int paraInteiro(const std::string& secao, const std::string& chave, const std::string& texto) {
    const std::string t = motor::Apara(texto);
    int valor = 0;
    const char* inicio = t.data();
    if (!t.empty() && t[0] == '+') ++inicio;
    auto [fim, erro] = std::from_chars(inicio, t.data() + t.size(), valor);
    if (t.empty() || erro != std::errc() || fim != t.data() + t.size())
        throw std::runtime_error("configuração [" + secao + "] " + chave + ": '" + texto +
                                 "' não é um número inteiro válido");
    return valor;
}

// A value below 1000 counts as seconds, any other as milliseconds.
int segundosOuMilissegundos(int valor) {
    // For example, 30 becomes 30000 and 2500 stays 2500. Zero stays 0.
    return valor < 1000 ? valor * 1000 : valor;
}

} // namespace

// --- Settings accessors --------------------------------------------------------------------------------

int TFrmNfe_Nfce_Motor40::Ini_ReadInteger(const std::string& secao, const std::string& chave, int padrao) {
    // Every accessor looks up m_nfe.CnpjCorrente, so LerConfiguracao must set the company before
    // any read. A stored non-number throws rather than falling back to the default.
    const std::string v = m_nfe.Busca_Valor_Referencia_Sessao(m_nfe.CnpjCorrente, secao, chave, kValor);
    if (v.empty()) return padrao;
    return paraInteiro(secao, chave, v);
}

// A stored empty value cannot be told apart from a missing one; both give padrao.
void TFrmNfe_Nfce_Motor40::Ini_ReadString(const std::string& secao, const std::string& chave,
                                          std::string& valor, const std::string& padrao) {
    valor = m_nfe.Busca_Valor_Referencia_Sessao(m_nfe.CnpjCorrente, secao, chave, kValor);
    if (valor.empty()) valor = padrao;
}

// Same rule as Ini_ReadString, but reads the long-text column.
void TFrmNfe_Nfce_Motor40::Ini_ReadStringMemo(const std::string& secao, const std::string& chave,
                                              std::string& valor, const std::string& padrao) {
    valor = m_nfe.Busca_Valor_Referencia_Sessao(m_nfe.CnpjCorrente, secao, chave, kMemo);
    if (valor.empty()) valor = padrao;
}

// Only the exact text "TRUE" counts as true, so "true" or "1" read as false. Ini_WriteBool writes
// the matching "TRUE"/"FALSE".
bool TFrmNfe_Nfce_Motor40::Ini_ReadBool(const std::string& secao, const std::string& chave, bool padrao) {
    const std::string v = m_nfe.Busca_Valor_Referencia_Sessao(m_nfe.CnpjCorrente, secao, chave, kValor);
    if (v.empty()) return padrao;
    return v == "TRUE";
}

void TFrmNfe_Nfce_Motor40::Ini_WriteInteger(const std::string& secao, const std::string& chave, int valor) {
    // std::to_string writes plain decimal, which paraInteiro reads back.
    m_nfe.Grava_Valor_Referencia_Sessao(m_nfe.CnpjCorrente, secao, chave, std::to_string(valor), kValor);
}

void TFrmNfe_Nfce_Motor40::Ini_WriteString(const std::string& secao, const std::string& chave,
                                           const std::string& valor) {
    m_nfe.Grava_Valor_Referencia_Sessao(m_nfe.CnpjCorrente, secao, chave, valor, kValor);
}

void TFrmNfe_Nfce_Motor40::Ini_WriteStringMemo(const std::string& secao, const std::string& chave,
                                               const std::string& valor) {
    m_nfe.Grava_Valor_Referencia_Sessao(m_nfe.CnpjCorrente, secao, chave, valor, kMemo);
}

void TFrmNfe_Nfce_Motor40::Ini_WriteBool(const std::string& secao, const std::string& chave, bool valor) {
    m_nfe.Grava_Valor_Referencia_Sessao(m_nfe.CnpjCorrente, secao, chave, valor ? "TRUE" : "FALSE", kValor);
}

// A secret lives in CAMPO_VALOR (sealed, or in the clear as older settings have it); a sealed value too
// long for that column is kept in the long-text column with CAMPO_VALOR emptied.
crypto::SecretString TFrmNfe_Nfce_Motor40::Ini_ReadSecret(const std::string& secao,
                                                          const std::string& chave) {
    // CAMPO_VALOR is tried first, and the long-text column only when it is empty. Ini_WriteSecret
    // keeps the other column empty, so at most one of them holds the value.
    std::string guardado = m_nfe.Busca_Valor_Referencia_Sessao(m_nfe.CnpjCorrente, secao, chave, kValor);
    if (guardado.empty())
        guardado = m_nfe.Busca_Valor_Referencia_Sessao(m_nfe.CnpjCorrente, secao, chave, kMemo);
    // Text that is not sealed, empty included, is returned unchanged.
    if (!crypto::SecretBox::isSealed(guardado)) return guardado;
    try {
        // load, unlike the loadOrCreate used for writing, never creates a key file. A missing key
        // or a failed open becomes an error naming the section and key, and that error ends the
        // configuration load.
        return crypto::SecretBox::load(crypto::SecretBox::defaultKeyFile(m_inst.home)).open(guardado);
    } catch (const std::exception& e) {
        throw std::runtime_error("configuração [" + secao + "] " + chave + ": segredo não pôde ser aberto (" +
                                 e.what() + ")");
    }
}

void TFrmNfe_Nfce_Motor40::Ini_WriteSecret(const std::string& secao, const std::string& chave,
                                           const std::string& valor) {
    // An empty secret clears both columns, so the next read returns empty.
    if (valor.empty()) {
        Ini_WriteString(secao, chave, "");
        Ini_WriteStringMemo(secao, chave, "");
        return;
    }
    // The first secret written creates the key file under the installation home.
    const std::string selado =
        crypto::SecretBox::loadOrCreate(crypto::SecretBox::defaultKeyFile(m_inst.home)).seal(valor);
    // Whichever column is not used is emptied. Because the read prefers CAMPO_VALOR, a stale short
    // value left there would otherwise hide a new long one in the memo column.
    if (selado.size() <= kLarguraValor) {
        Ini_WriteString(secao, chave, selado);
        Ini_WriteStringMemo(secao, chave, "");
    } else {
        Ini_WriteString(secao, chave, "");
        Ini_WriteStringMemo(secao, chave, selado);
    }
}

// --- Configuration load --------------------------------------------------------------------------------

void TFrmNfe_Nfce_Motor40::LerConfiguracao(const std::string& cnpj, const std::string& pastaComunicacao,
                                           const fs::path& pastaModelo, const fs::path& pastaMes) {
    platform::pausa(m_tempos.PausaAntesConfiguracao);
    // The company key keeps the letters of an alphanumeric CNPJ (a numeric one gives its digits).
    m_cnpjAtual = ChaveCnpj(cnpj);
    // Must precede lerSecoes, because every Ini_ accessor reads under CnpjCorrente.
    m_nfe.CnpjCorrente = m_cnpjAtual;
    m_rotuloCnpj = "CNPJ: " + cnpj;
    // An empty model folder keeps the previous communication, model and month folders.
    // aplicarPastas then rebuilds the output paths from the kept m_pastaMes.
    if (!pastaModelo.empty()) {
        m_pastaComunicacao = pastaComunicacao;
        m_pastaModelo = pastaModelo;
        m_pastaMes = pastaMes;
    }
    m_config.Contingencia = false;
    // Read before lerSecoes, because its last step chooses c.Forma from Contingencia. Only "SIM"
    // or "MISTA" turn contingency on.
    const std::string contingencia = m_nfe.Busca_Valor_Referencia(m_cnpjAtual, "contigencia_NFCE");
    if (contingencia == "SIM" || contingencia == "MISTA") m_config.Contingencia = true;

    lerSecoes();
}

void TFrmNfe_Nfce_Motor40::lerSecoes() {
    ConfiguracaoMotor& c = m_config;
    // Base of the default Logs and Schemas folders below.
    const std::string programa = PastaDoPrograma(m_inst);

    // Certificado: the four libraries are kept as read; nothing here depends on them.
    c.SSLLib = Ini_ReadInteger("Certificado", "SSLLib", 0);
    c.SSLCryptLib = Ini_ReadInteger("Certificado", "CryptLib", 0);
    c.SSLHttpLib = Ini_ReadInteger("Certificado", "HttpLib", 0);
    c.SSLXmlSignLib = Ini_ReadInteger("Certificado", "XmlSignLib", 0);
    Ini_ReadString("Certificado", "Caminho", c.ArquivoPFX, "");
    // Cleared first so that a path on an unmapped drive leaves it empty instead of the previous
    // company's file.
    c.ArquivoPFXLocal.clear();
    if (!c.ArquivoPFX.empty()) {
        if (auto local = platform::localPath(c.ArquivoPFX, m_inst.drives)) c.ArquivoPFXLocal = *local;
    }
    // A sealed password that cannot be opened throws here, and none of the later sections are
    // read.
    c.Senha = Ini_ReadSecret("Certificado", "Senha");
    Ini_ReadString("Certificado", "NumSerie", c.NumeroSerie, "");

    // Geral.
    c.AtualizarXMLCancelado = Ini_ReadBool("Geral", "AtualizarXML", true);
    c.ExibirErroSchema = Ini_ReadBool("Geral", "ExibirErroSchema", true);
    Ini_ReadString("Geral", "FormatoAlerta", c.FormatoAlerta,
                   "TAG:%TAGNIVEL% ID:%ID%/%TAG%(%DESCRICAO%) - %MSG%.");
    c.FormaEmissaoGravada = Ini_ReadInteger("Geral", "FormaEmissao", 0);
    c.FormaEmissaoNFCE = Ini_ReadInteger("Geral", "FormaEmissaoNFCE", 0);
    c.ModeloDFGravado = Ini_ReadInteger("Geral", "ModeloDF", 0);
    c.VersaoDFGravada = Ini_ReadInteger("Geral", "VersaoDF", 0);
    Ini_ReadString("Geral", "IdToken", c.IdCSC, "");
    c.CSC = Ini_ReadSecret("Geral", "Token");
    // The NFC-e QR code layout: 3 (no CSC; off line signed with the certificate) unless set to 2.
    c.VersaoQRCodeNFCe = Ini_ReadInteger("Geral", "VersaoQRCode", 3) == 2 ? 2 : 3;
    c.Salvar = Ini_ReadBool("Geral", "Salvar", true);
    c.RetirarAcentos = Ini_ReadBool("Geral", "RetirarAcentos", true);
    Ini_ReadString("Geral", "PathSalvar", c.PathSalvarGravado, programa + "Logs");
    static const char* const kVersoes[] = {"ve200", "ve300", "ve310", "ve400"};
    // Clamped so the index stays within kVersoes. For example, 3 or 7 give Schemas/ve400 and -1
    // gives Schemas/ve200. The result is only the default, used when PathSchemas is not set.
    const int versao = std::clamp(c.VersaoDFGravada, 0, 3);
    Ini_ReadString("Geral", "PathSchemas", c.PathSchemasGravado, programa + "Schemas/" + kVersoes[versao]);
    Ini_ReadString("Geral", "Leiaute", c.Leiaute, "");
    c.OpenDanfe = Ini_ReadBool("Geral", "OpenDanfe", true);
    c.OpenEmail = Ini_ReadBool("Geral", "OpenEmail", true);
    c.ValidarXml = Ini_ReadBool("Geral", "ValidarXml", true);
    c.VerTestes = Ini_ReadBool("Geral", "VerTestes", true);
    // Inverted: the setting stores whether to hide, and the default of true leaves Preview off.
    c.Preview = !Ini_ReadBool("Geral", "OcultaPreview", true);
    c.ValidarDigest = Ini_ReadBool("Geral", "digestValue", true);

    // WebService.
    std::string uf;
    Ini_ReadString("WebService", "UF", uf, "SP");
    c.UF.clear();
    for (const char* u : kUFs)
        if (uf == u) c.UF = u;
    // Used as stored, with no check of its range.
    c.Ambiente = Ini_ReadInteger("WebService", "Ambiente", 0);
    c.Visualizar = Ini_ReadBool("WebService", "Visualizar", false);
    c.SalvarSOAP = Ini_ReadBool("WebService", "SalvarSOAP", false);
    c.AjustaAguardaConsultaRet = Ini_ReadBool("WebService", "AjustarAut", false);
    std::string texto;
    // An empty value keeps the current one.
    Ini_ReadString("WebService", "Aguardar", texto, "0");
    if (!texto.empty())
        c.AguardarConsultaRet = segundosOuMilissegundos(paraInteiro("WebService", "Aguardar", texto));
    Ini_ReadString("WebService", "Tentativas", texto, "5");
    // Tentativas is a count, so it is not scaled like Aguardar and Intervalo.
    if (!texto.empty()) c.Tentativas = paraInteiro("WebService", "Tentativas", texto);
    Ini_ReadString("WebService", "Intervalo", texto, "0");
    if (!texto.empty())
        c.IntervaloTentativas = segundosOuMilissegundos(paraInteiro("WebService", "Intervalo", texto));
    // TimeOut is taken as given, with no seconds-to-milliseconds rule.
    c.TimeOut = Ini_ReadInteger("WebService", "TimeOut", 5000);
    c.SSLType = Ini_ReadInteger("WebService", "SSLType", 0);
    // These five flags feed Ajusta_protocolos_windows, which must run after them to rebuild
    // MascaraProtocolos.
    c.Protocolos[kSsl20] = Ini_ReadBool("WebService", "chkProtNfeSsl20", true);
    c.Protocolos[kSsl30] = Ini_ReadBool("WebService", "chkProtNfeSsl30", false);
    c.Protocolos[kTls10] = Ini_ReadBool("WebService", "chkProtNfeTls10", true);
    c.Protocolos[kTls11] = Ini_ReadBool("WebService", "chkProtNfeTls11", false);
    c.Protocolos[kTls12] = Ini_ReadBool("WebService", "chkProtNfeTls12", false);
    Ini_ReadString("WebService", "PastaWebServices", c.PastaWebServices, "");
    Ini_ReadString("WebService", "CadeiaSefaz", c.CadeiaSefaz, "");
    Ajusta_protocolos_windows();

    // Proxy.
    Ini_ReadString("Proxy", "Host", c.ProxyHost, "");
    Ini_ReadString("Proxy", "Porta", c.ProxyPort, "");
    Ini_ReadString("Proxy", "User", c.ProxyUser, "");
    c.ProxyPass = Ini_ReadSecret("Proxy", "Pass");

    // Responsavel, AutXmlXCtb.
    Ini_ReadString("Responsavel", "rtCNPJ", c.rtCNPJ, "");
    Ini_ReadString("Responsavel", "rtNome", c.rtNome, "");
    Ini_ReadString("Responsavel", "rtEmail", c.rtEmail, "");
    Ini_ReadString("Responsavel", "rtFone", c.rtFone, "");
    Ini_ReadString("Responsavel", "rtIdCSRT", texto, "");
    // Keeps only the digits and puts "0" in front: "12" gives "012", and empty gives "0".
    c.rtIdCSRT = "0" + SomenteDigitos(texto);
    c.rtEnviarDados = Ini_ReadBool("Responsavel", "rtEnviarDados", false);
    c.rtEnviarCSRT = Ini_ReadBool("Responsavel", "rtEnviarCSRT", false);
    Ini_ReadString("AutXmlXCtb", "cpfCnpjAutCtb", texto, "");
    // Normalized with the same ChaveCnpj as the company key.
    c.cpfCnpjAutCtb = ChaveCnpj(texto);

    // Emitente.
    EmitenteConfigurado& e = c.Emitente;
    Ini_ReadString("Emitente", "CNPJ", e.CNPJ, "");
    Ini_ReadString("Emitente", "IE", e.IE, "");
    Ini_ReadString("Emitente", "IM", e.IM, "");
    Ini_ReadString("Emitente", "RazaoSocial", e.RazaoSocial, "");
    Ini_ReadString("Emitente", "Fantasia", e.Fantasia, "");
    Ini_ReadString("Emitente", "Fone", e.Fone, "");
    Ini_ReadString("Emitente", "CEP", e.CEP, "");
    Ini_ReadString("Emitente", "Logradouro", e.Logradouro, "");
    Ini_ReadString("Emitente", "Numero", e.Numero, "");
    Ini_ReadString("Emitente", "Complemento", e.Complemento, "");
    Ini_ReadString("Emitente", "Bairro", e.Bairro, "");
    Ini_ReadString("Emitente", "CodCidade", e.CodCidade, "");
    Ini_ReadString("Emitente", "Cidade", e.Cidade, "");
    Ini_ReadString("Emitente", "UF", e.UF, "");

    // Email.
    Ini_ReadString("Email", "Host", c.EmailHost, "");
    Ini_ReadString("Email", "Port", c.EmailPort, "");
    Ini_ReadString("Email", "User", c.EmailUser, "");
    // The sender follows the login user, and TLS mirrors the SSL flag.
    c.EmailFrom = c.EmailUser;
    c.EmailPass = Ini_ReadSecret("Email", "Pass");
    Ini_ReadString("Email", "Assunto", c.EmailAssunto, "");
    c.EmailSSL = Ini_ReadBool("Email", "SSL", false);
    c.EmailTLS = c.EmailSSL;
    Ini_ReadString("Email", "CadeiaSmtp", c.EmailCadeia, "");
    // The message body is read from the long-text column.
    Ini_ReadStringMemo("Email", "Mensagem", c.EmailMensagem, "");
    // These three are reset on every load, whatever the settings hold.
    c.EmailFromName.clear();
    c.EmailReadingConfirmation = false;
    c.EmailUseThread = false;

    // DANFE: font size and line height keep the previous company's values when not above 0; the margins
    // are reset by every load.
    const int fonte = Ini_ReadInteger("DANFE", "tamanhoDafonte", 6);
    if (fonte > 0) c.TamanhoFonte = fonte;
    const int linha = Ini_ReadInteger("DANFE", "alturaDaLinha", 20);
    if (linha > 0) c.AltLinhaComun = linha;
    c.TipodanfeNFCE = Ini_ReadInteger("DANFE", "TipodanfeNFCE", 1);
    c.TipoDANFE = Ini_ReadInteger("DANFE", "Tipo", 0);
    c.ExpandeLogoMarca = Ini_ReadInteger("DANFE", "ComponenteDanfe", 0) != 0;
    c.Logo.clear();
    Ini_ReadString("DANFE", "LogoMarca", c.Logo, "");
    // Only 1 is kept; any other value prints with model 0.
    c.Mod_Imp_Danfe = Ini_ReadInteger("DANFE", "Mod_Imp_Danfe", 0) == 1 ? 1 : 0;
    const int esq = Ini_ReadInteger("DANFE", "margemEsq", 0);
    // Margins are stored in hundredths: 125 gives 1.25. Zero or a negative value gives the default
    // shown (0.6 here).
    c.MargemEsquerda = esq > 0 ? esq / 100.0 : 0.6;
    const int dir = Ini_ReadInteger("DANFE", "margemDir", 0);
    c.MargemDireita = dir > 0 ? dir / 100.0 : 0.75;
    const int sup = Ini_ReadInteger("DANFE", "margemSup", 0);
    c.MargemSuperior = sup > 0 ? sup / 100.0 : 0.8;
    const int inf = Ini_ReadInteger("DANFE", "margemInf", 0);
    c.MargemInferior = inf > 0 ? inf / 100.0 : 2.0;

    // Fixed settings.
    c.Forma = c.Contingencia ? FormaEmissao::teOffLine : FormaEmissao::teNormal;
    c.Modelo = ModeloDF::moNFe;
    c.Versao = VersaoDF::ve400;
    c.VersaoLayout = 400;
    c.VersaoQRCode = "veqr200";
    // The chained assignment sets all seven flags to false.
    c.ArquivosSalvar = c.SepararPorMes = c.AdicionarLiteral = c.EmissaoPathNFe = c.SalvarEvento =
        c.SepararPorCNPJ = c.SepararPorModelo = false;
    // Runs last, because the paths depend on m_pastaMes and the installation.
    aplicarPastas();
}

void TFrmNfe_Nfce_Motor40::aplicarPastas() {
    ConfiguracaoMotor& c = m_config;
    // Both schema folders are resolved again on every load, so a folder installed later is picked
    // up.
    c.PathSchemas = PastaSchemasEmUso();
    c.PathSchemasReforma = PastaSchemasEmUso(nfe::Leiaute::PL_010);
    const fs::path mes = m_pastaMes;
    // Builds mes/a, or mes/a/b, with each step resolved through motor::FilhoSemCaixa.
    auto sub = [&](const char* a, const char* b = nullptr) {
        fs::path p = motor::FilhoSemCaixa(mes, a);
        if (b) p = motor::FilhoSemCaixa(p, b);
        return p;
    };
    // Without a month folder all eight output paths are cleared, so none keeps pointing into
    // another company's month.
    if (mes.empty()) {
        for (fs::path* p : {&c.PathSalvar, &c.PathNFe, &c.PathInu, &c.PathEvento, &c.PathPDF, &c.PathCanc,
                            &c.PathCCe, &c.PathDPEC})
            p->clear();
        return;
    }
    c.PathSalvar = sub("tmp_log");
    c.PathNFe = sub("xml_proc");
    // For example, mes/xml_Outros/Inutil.
    c.PathInu = sub("xml_Outros", "Inutil");
    c.PathEvento = sub("xml_Outros", "Evento");
    c.PathPDF = sub("pdf");
    c.PathCanc = sub("xml_proc", "Canc");
    c.PathCCe = sub("xml_Outros", "Cce");
    c.PathDPEC = sub("xml_Outros", "DPEC");
}

// Changes only m_config. The company's stored contingency value is untouched, so the next
// LerConfiguracao turns contingency back on.
void TFrmNfe_Nfce_Motor40::AtivaEnviocontigenciaMista() {
    m_config.Contingencia = false;
    m_config.Forma = FormaEmissao::teNormal;
}

void TFrmNfe_Nfce_Motor40::Ajusta_protocolos_windows() {
    // Flag i of Protocolos adds kBits[i], so Protocolos must not have more than five entries. With
    // only the first and third set (the defaults), the mask is 8 + 128 = 136.
    static constexpr int kBits[] = {8, 32, 128, 512, 2048};
    int mascara = 0;
    for (std::size_t i = 0; i < m_config.Protocolos.size(); ++i)
        if (m_config.Protocolos[i]) mascara += kBits[i];
    m_config.MascaraProtocolos = mascara;
}

fs::path TFrmNfe_Nfce_Motor40::PastaSchemasEmUso(nfe::Leiaute leiaute) const {
    // A schema folder the installation keeps itself (brought up to date by hand, as its marker files
    // say) wins; without one the documents are validated against the package shipped with the program.
    // That folder holds the PL_009 package: the reform's layout always comes from the program.
    const fs::path propria = fs::path(PastaDoPrograma(m_inst)) / "Schemas40";
    if (leiaute == nfe::Leiaute::PL_010) {
        // With no reform package in the data folders, the path next to the program is returned
        // without checking that it exists.
        if (auto doPrograma = nfe::PastaSchemasDoPrograma(platform::dataFolders(m_inst.home),
                                                         nfe::kPacoteSchemasReforma))
            return *doPrograma;
        return propria.parent_path() / nfe::kPacoteSchemasReforma;
    }
    // The error_code overload makes a missing or unreadable folder count as absent instead of
    // throwing.
    std::error_code ec;
    if (fs::is_directory(propria, ec)) return propria;
    if (auto doPrograma = nfe::PastaSchemasDoPrograma(platform::dataFolders(m_inst.home))) return *doPrograma;
    // With neither folder found, the Schemas40 path is returned although it is not a directory.
    return propria;
}

// m_mensagemSchemas restarts from "testee" on each call. Schema_40_2.txt is checked only when
// Schema_40_1.txt exists, so at most one message is added, and a failure ends the message with
// "^".
bool TFrmNfe_Nfce_Motor40::testar_schemas_atualizado() {
    m_mensagemSchemas = "testee";
    const fs::path pasta = fs::path(PastaDoPrograma(m_inst)) / "Schemas40";
    // The package shipped with the program is current by construction: the marker files vouch only
    // for a folder the installation keeps itself.
    if (PastaSchemasEmUso() != pasta) return true;
    std::error_code ec;
    bool ok = true;
    if (!fs::exists(motor::FilhoSemCaixa(pasta, "Schema_40_1.txt"), ec)) {
        m_mensagemSchemas += "\\Precisa realizar a atualizacao da pasta ..\\Schemas40\\ ";
        ok = false;
    } else if (!fs::exists(motor::FilhoSemCaixa(pasta, "Schema_40_2.txt"), ec)) {
        m_mensagemSchemas += "\\Enviar Schema_40_2.txt e leiauteNFe_v4.00.xsd em ..\\Schemas40\\";
        ok = false;
    }
    if (!ok) m_mensagemSchemas += "^";
    return ok;
}

void TFrmNfe_Nfce_Motor40::Ajusta_Modelo_NFE_NFCE(int modelo) {
    m_config.Versao = VersaoDF::ve400;
    // Any model other than 65 is treated as NF-e, and the version is always 4.00.
    m_config.Modelo = modelo == 65 ? ModeloDF::moNFCe : ModeloDF::moNFe;
}

// Fixed positions in the access key: uf 0–1, ano 2–3, mes 4–5, cnpj 6–19, modelo 20–21, serie
// 22–24, numero 25–33. For example, a key with "65" at 20–21 gives "65" for "modelo".
std::string TFrmNfe_Nfce_Motor40::load_dados_chave(const std::string& chave, const std::string& campo) {
    struct Campo {
        const char* nome;
        std::size_t inicio, tamanho;
    };
    static constexpr Campo kCampos[] = {{"uf", 0, 2},     {"ano", 2, 2},     {"mes", 4, 2},
                                        {"cnpj", 6, 14},  {"modelo", 20, 2}, {"serie", 22, 3},
                                        {"numero", 25, 9}};
    for (const Campo& c : kCampos)
        if (MesmoTexto(campo, c.nome))
            return c.inicio < chave.size() ? chave.substr(c.inicio, c.tamanho) : "";
    return {};
}

void TFrmNfe_Nfce_Motor40::ConfigurarComponente() {
    // Takes a full copy of the current configuration.
    m_configTeste = m_config;
}

} // namespace kestrova
