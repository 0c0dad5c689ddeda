/*
 * Loads one company's fiscal engine settings into the plain ValoresConfig40 value and four sealed
 * secret slots, lets the window edit them, and writes them all back. Carregar resets everything,
 * then reads section by section through the engine's Ini_Read accessors. Salvar writes the same
 * settings through the Ini_Write accessors and returns the data module's commit result. Small key
 * tables shared by both methods keep the Arquivos and Emitente keys and their order in step.
 * Aplica and MargensDefault overwrite groups of fields in v, while SSLTypeUsavel and
 * MascaraProtocolos only derive window state from v and never touch the store.
 */
#include "shell/ModeloConfigGeral40.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "data/TdtmNFE_grd.h"
#include "engine/TFrmNfe_Nfce_Motor40.h"
#include "platform/Installation.h"
#include "shell/ModeloConfigGeral.h"
#include "util/frmfunczvk.h"

namespace kestrova {

namespace {

// Switch keys in the order of v.Protocolos and of the bit table in MascaraProtocolos: SSL 2.0, SSL
// 3.0, TLS 1.0, TLS 1.1, TLS 1.2. Carregar and Salvar index this array with the same i, so all
// three must keep the same order.
const char* const kProtocolos[] = {"chkProtNfeSsl20", "chkProtNfeSsl30", "chkProtNfeTls10", "chkProtNfeTls11",
                                   "chkProtNfeTls12"};

// One preset row. Each int is a position in the matching Lista vector, so the Capicom row {2, 2,
// 1, 3, 1} means libCapicom, cryCapicom, httpWinINet, xsMsXmlCapicom and LT_SSLv2. Aplica picks a
// row by the enum's value, so the row order must follow Predefinicao.
struct LinhaPredefinicao {
    int ssl, crypt, http, xmlSign, sslType;
    // Same order as kProtocolos; the OpenSSL row, for example, turns on SSL 3.0, TLS 1.1 and TLS
    // 1.2.
    std::array<bool, 5> protocolos;
};
// By Predefinicao: Capicom, OpenSSL, WinCrypt.
constexpr LinhaPredefinicao kPredefinicoes[] = {
    {2, 2, 1, 3, 1, {true, false, true, false, false}},
    {1, 1, 3, 4, 5, {false, true, false, true, true}},
    {4, 3, 2, 4, 5, {true, false, true, false, false}},
};

// Hundredths of a margin as stored. Rounded, not cut: 0.29 is 28.999... in binary and must stay 29.
int centesimos(double margem) { return ParteInteira(std::round(margem * 100.0)); }

// The settings of these sections that load and save the same way, in the save order.
std::array<std::pair<const char*, bool*>, 7> switchesArquivos(ValoresConfig40& v) {
    // The pairs point into the caller's v, so the table is only usable while that value lives.
    // Carregar and Salvar both walk it, which keeps the keys and their order identical on both
    // sides. "Salvar" here is the Arquivos switch ArqSalvar, distinct from the Geral setting of
    // the same name.
    return {{{"Salvar", &v.ArqSalvar},
             {"PastaMensal", &v.PastaMensal},
             {"AddLiteral", &v.AddLiteral},
             {"EmissaoPathNFe", &v.EmissaoPathNFe},
             {"SalvarPathEvento", &v.SalvarPathEvento},
             {"SepararPorCNPJ", &v.SepararPorCNPJ},
             {"SepararPorModelo", &v.SepararPorModelo}}};
}
// Same pattern for the Arquivos folder paths; Carregar reads each with an empty default.
std::array<std::pair<const char*, std::string*>, 6> pastasArquivos(ValoresConfig40& v) {
    return {{{"PathNFe", &v.PathNFe},
             {"PathCan", &v.PathCan},
             {"PathInu", &v.PathInu},
             {"PathDPEC", &v.PathDPEC},
             {"PathCCe", &v.PathCCe},
             {"PathEvento", &v.PathEvento}}};
}
// The 14 Emitente keys, pointing into one EmitenteConfigurado; both reading and writing walk this
// table.
std::array<std::pair<const char*, std::string*>, 14> camposEmitente(EmitenteConfigurado& e) {
    return {{{"CNPJ", &e.CNPJ},
             {"IE", &e.IE},
             {"IM", &e.IM},
             {"RazaoSocial", &e.RazaoSocial},
             {"Fantasia", &e.Fantasia},
             {"Fone", &e.Fone},
             {"CEP", &e.CEP},
             {"Logradouro", &e.Logradouro},
             {"Numero", &e.Numero},
             {"Complemento", &e.Complemento},
             {"Bairro", &e.Bairro},
             {"CodCidade", &e.CodCidade},
             {"Cidade", &e.Cidade},
             {"UF", &e.UF}}};
}

// Zero-based position of item in lista, or -1 when absent. Salvar stores it as UF_Index, so a UF
// outside UFs() is written as -1.
int posicao(const std::vector<std::string>& lista, const std::string& item) {
    const auto i = std::find(lista.begin(), lista.end(), item);
    return i == lista.end() ? -1 : static_cast<int>(i - lista.begin());
}

} // namespace

// Function-local statics are built once, on the first call. Stored settings hold positions in
// these lists, so reordering or inserting an entry changes the meaning of every stored value.
const std::vector<std::string>& ModeloConfigGeral40::ListaSSLLib() {
    static const std::vector<std::string> l = {"libNone",    "libOpenSSL", "libCapicom", "libCapicomDelphiSoap",
                                               "libWinCrypt", "libCustom"};
    return l;
}
const std::vector<std::string>& ModeloConfigGeral40::ListaCryptLib() {
    static const std::vector<std::string> l = {"cryNone", "cryOpenSSL", "cryCapicom", "cryWinCrypt"};
    return l;
}
const std::vector<std::string>& ModeloConfigGeral40::ListaHttpLib() {
    static const std::vector<std::string> l = {"httpNone", "httpWinINet", "httpWinHttp", "httpOpenSSL", "httpIndy"};
    return l;
}
const std::vector<std::string>& ModeloConfigGeral40::ListaXmlSignLib() {
    static const std::vector<std::string> l = {"xsNone", "xsXmlSec", "xsMsXml", "xsMsXmlCapicom", "xsLibXml2"};
    return l;
}
const std::vector<std::string>& ModeloConfigGeral40::ListaSSLType() {
    static const std::vector<std::string> l = {"LT_all",    "LT_SSLv2",  "LT_SSLv3",  "LT_TLSv1",
                                               "LT_TLSv1_1", "LT_TLSv1_2", "LT_TLSv1_3", "LT_SSHv2"};
    return l;
}
const std::vector<std::string>& ModeloConfigGeral40::ListaFormaEmissao() {
    static const std::vector<std::string> l = {"teNormal", "teContingencia", "teSCAN",  "teDPEC",  "teFSDA",
                                               "teSVCAN",  "teSVCRS",        "teSVCSP", "teOffLine"};
    return l;
}
const std::vector<std::string>& ModeloConfigGeral40::ListaModeloDF() {
    static const std::vector<std::string> l = {"moNFe", "moNFCe"};
    return l;
}
const std::vector<std::string>& ModeloConfigGeral40::ListaVersaoDF() {
    static const std::vector<std::string> l = {"ve200", "ve300", "ve310", "ve400"};
    return l;
}
// The same state code list as the earlier configuration window, so UF_Index positions agree
// between the two.
const std::vector<std::string>& ModeloConfigGeral40::UFs() { return ModeloConfigGeral::UFs(); }

ModeloConfigGeral40::ModeloConfigGeral40(TFrmNfe_Nfce_Motor40& motor, TdtmNFE_grd& nfe,
                                         const platform::Installation& inst)
    : m_motor(motor), m_nfe(nfe), m_inst(inst) {
    // Set here so a model that was never loaded still shows the program's folders; Carregar sets
    // both again.
    v.PathSchemas = PastaSchemas40();
    v.PathSalvar = PastaDoPrograma(m_inst) + "Logs";
}

std::string ModeloConfigGeral40::PastaSchemas40() const { return PastaDoPrograma(m_inst) + "Schemas40/"; }

void ModeloConfigGeral40::Carregar() {
    TFrmNfe_Nfce_Motor40& m = m_motor;
    // Resetting v and clearing every secret first means nothing from a previously loaded company
    // survives. If a read throws partway through, the fields before it come from the store and the
    // rest keep their defaults.
    v = ValoresConfig40{};
    for (auto& s : m_segredos)
        s.clear();

    // 1. Certificado.
    v.SSLLib = m.Ini_ReadInteger("Certificado", "SSLLib", 0);
    v.CryptLib = m.Ini_ReadInteger("Certificado", "CryptLib", 0);
    v.HttpLib = m.Ini_ReadInteger("Certificado", "HttpLib", 0);
    v.XmlSignLib = m.Ini_ReadInteger("Certificado", "XmlSignLib", 0);
    m.Ini_ReadString("Certificado", "Caminho", v.Caminho, "");
    // The secret goes straight into its sealed slot; the window can only ask whether the slot is
    // empty.
    m_segredos[kSenhaCertificado] = m.Ini_ReadSecret("Certificado", "Senha");
    m.Ini_ReadString("Certificado", "NumSerie", v.NumSerie, "");

    // 2. Geral: the layout version is always 4.00 and the schemas are the program's.
    v.AtualizarXML = m.Ini_ReadBool("Geral", "AtualizarXML", true);
    v.ExibirErroSchema = m.Ini_ReadBool("Geral", "ExibirErroSchema", true);
    m.Ini_ReadString("Geral", "FormatoAlerta", v.FormatoAlerta, "TAG:%TAGNIVEL% ID:%ID%/%TAG%(%DESCRICAO%) - %MSG%.");
    v.FormaEmissao = m.Ini_ReadInteger("Geral", "FormaEmissao", 0);
    v.FormaEmissaoNFCE = m.Ini_ReadInteger("Geral", "FormaEmissaoNFCE", 0);
    v.ModeloDF = m.Ini_ReadInteger("Geral", "ModeloDF", 0);
    // 3 is the position of "ve400" in ListaVersaoDF. The stored VersaoDF is never read back, so
    // the layout always loads as 4.00.
    v.VersaoDF = 3;
    m.Ini_ReadString("Geral", "IdToken", v.IdToken, "");
    m_segredos[kToken] = m.Ini_ReadSecret("Geral", "Token");
    v.Salvar = m.Ini_ReadBool("Geral", "Salvar", true);
    v.RetirarAcentos = m.Ini_ReadBool("Geral", "RetirarAcentos", true);
    m.Ini_ReadString("Geral", "PathSalvar", v.PathSalvar, PastaDoPrograma(m_inst) + "Logs");
    // Not read from the store: the schema folder is always the program's own, even though Salvar
    // writes PathSchemas.
    v.PathSchemas = PastaSchemas40();
    v.OpenDanfe = m.Ini_ReadBool("Geral", "OpenDanfe", true);
    v.OpenEmail = m.Ini_ReadBool("Geral", "OpenEmail", true);
    v.ValidarXml = m.Ini_ReadBool("Geral", "ValidarXml", true);
    v.VerTestes = m.Ini_ReadBool("Geral", "VerTestes", true);
    v.OcultaPreview = m.Ini_ReadBool("Geral", "OcultaPreview", true);
    v.digestValue = m.Ini_ReadBool("Geral", "DigestValue", true);

    // 5. WebService and Proxy.
    m.Ini_ReadString("WebService", "UF", v.UF, "SP");
    v.Ambiente = m.Ini_ReadInteger("WebService", "Ambiente", 0);
    v.Visualizar = m.Ini_ReadBool("WebService", "Visualizar", false);
    v.SalvarSOAP = m.Ini_ReadBool("WebService", "SalvarSOAP", false);
    v.AjustarAut = m.Ini_ReadBool("WebService", "AjustarAut", false);
    // Aguardar, Tentativas and Intervalo stay text as typed, so a non-numeric entry cannot throw
    // here.
    m.Ini_ReadString("WebService", "Aguardar", v.Aguardar, "0");
    m.Ini_ReadString("WebService", "Tentativas", v.Tentativas, "5");
    m.Ini_ReadString("WebService", "Intervalo", v.Intervalo, "0");
    v.TimeOut = m.Ini_ReadInteger("WebService", "TimeOut", 5000);
    v.SSLType = m.Ini_ReadInteger("WebService", "SSLType", 0);
    // The switch defaults come from a fresh ConfiguracaoMotor, not from ValoresConfig40's
    // initializers.
    const ConfiguracaoMotor padrao;
    for (std::size_t i = 0; i < v.Protocolos.size(); ++i)
        v.Protocolos[i] = m.Ini_ReadBool("WebService", kProtocolos[i], padrao.Protocolos[i]);
    m.Ini_ReadString("Proxy", "Host", v.ProxyHost, "");
    m.Ini_ReadString("Proxy", "Porta", v.ProxyPorta, "");
    m.Ini_ReadString("Proxy", "User", v.ProxyUser, "");
    m_segredos[kSenhaProxy] = m.Ini_ReadSecret("Proxy", "Pass");

    // 6. Arquivos.
    for (const auto& [chave, valor] : switchesArquivos(v))
        *valor = m.Ini_ReadBool("Arquivos", chave, false);
    for (const auto& [chave, valor] : pastasArquivos(v))
        m.Ini_ReadString("Arquivos", chave, *valor, "");

    // 7. Responsavel, AutXmlXCtb, Emitente, Email.
    m.Ini_ReadString("Responsavel", "rtCNPJ", v.rtCNPJ, "");
    m.Ini_ReadString("Responsavel", "rtNome", v.rtNome, "");
    m.Ini_ReadString("Responsavel", "rtEmail", v.rtEmail, "");
    m.Ini_ReadString("Responsavel", "rtFone", v.rtFone, "");
    m.Ini_ReadString("Responsavel", "rtIdCSRT", v.rtIdCSRT, "");
    v.rtEnviarDados = m.Ini_ReadBool("Responsavel", "rtEnviarDados", false);
    v.rtEnviarCSRT = m.Ini_ReadBool("Responsavel", "rtEnviarCSRT", false);
    m.Ini_ReadString("AutXmlXCtb", "cpfCnpjAutCtb", v.cpfCnpjAutCtb, "");
    for (const auto& [chave, valor] : camposEmitente(v.Emitente))
        m.Ini_ReadString("Emitente", chave, *valor, "");
    m.Ini_ReadString("Email", "Host", v.EmailHost, "");
    m.Ini_ReadString("Email", "Port", v.EmailPort, "");
    m.Ini_ReadString("Email", "User", v.EmailUser, "");
    m_segredos[kSenhaEmail] = m.Ini_ReadSecret("Email", "Pass");
    m.Ini_ReadString("Email", "Assunto", v.EmailAssunto, "");
    v.EmailSSL = m.Ini_ReadBool("Email", "SSL", false);
    m.Ini_ReadStringMemo("Email", "Mensagem", v.EmailMensagem, "");
    m.Ini_ReadString("Email", "EmailContabilidade", v.EmailContabilidade, "");

    // 8. DANFE.
    v.Mod_Imp_Danfe = m.Ini_ReadInteger("DANFE", "Mod_Imp_Danfe", 0);
    v.ComponenteDanfe = m.Ini_ReadInteger("DANFE", "ComponenteDanfe", 0);
    const int fonte = m.Ini_ReadInteger("DANFE", "tamanhoDafonte", 6);
    // A stored size from 6 to 13 maps to index 0 to 7, so a stored 9 gives index 3. Any other size
    // leaves EscolhaFonte at 0 from the reset, which means size 6.
    if (fonte > 0 && fonte - 6 >= 0 && fonte - 6 < static_cast<int>(std::size(kFontes))) v.EscolhaFonte = fonte - 6;
    const int altura = m.Ini_ReadInteger("DANFE", "alturaDaLinha", 20);
    // An alturaDaLinha that matches no entry of kAlturas, say 22, leaves index 0, so the window
    // shows 20.
    for (std::size_t i = 0; i < std::size(kAlturas); ++i)
        if (altura == kAlturas[i]) v.EscolhaAltura = static_cast<int>(i);
    // Margins start from the engine defaults. A stored hundredths value replaces one only when it
    // is positive, so 0 or a missing key keeps the default; a stored 75 gives 0.75.
    MargensDefault();
    auto margem = [&](const char* chave, double& destino) {
        const int n = m.Ini_ReadInteger("DANFE", chave, 0);
        if (n > 0) destino = n / 100.0;
    };
    margem("margemEsq", v.MargemEsq);
    margem("margemDir", v.MargemDir);
    margem("margemSup", v.MargemSup);
    margem("margemInf", v.MargemInf);
    v.TipodanfeNFCE = m.Ini_ReadInteger("DANFE", "TipodanfeNFCE", 1);
    v.Tipo = m.Ini_ReadInteger("DANFE", "Tipo", 0);
    m.Ini_ReadString("DANFE", "LogoMarca", v.LogoMarca, "");
}

bool ModeloConfigGeral40::Salvar() {
    TFrmNfe_Nfce_Motor40& m = m_motor;
    m.Ini_WriteInteger("Certificado", "SSLLib", v.SSLLib);
    m.Ini_WriteInteger("Certificado", "CryptLib", v.CryptLib);
    m.Ini_WriteInteger("Certificado", "HttpLib", v.HttpLib);
    m.Ini_WriteInteger("Certificado", "XmlSignLib", v.XmlSignLib);
    m.Ini_WriteString("Certificado", "Caminho", v.Caminho);
    // The slot's current text is passed to the engine's secret writer, whether empty or not. The
    // view is copied into a std::string for that call.
    m.Ini_WriteSecret("Certificado", "Senha", std::string(m_segredos[kSenhaCertificado].view()));
    m.Ini_WriteString("Certificado", "NumSerie", v.NumSerie);

    m.Ini_WriteBool("Geral", "AtualizarXML", v.AtualizarXML);
    m.Ini_WriteBool("Geral", "ExibirErroSchema", v.ExibirErroSchema);
    m.Ini_WriteString("Geral", "FormatoAlerta", v.FormatoAlerta);
    m.Ini_WriteInteger("Geral", "FormaEmissao", v.FormaEmissao);
    m.Ini_WriteInteger("Geral", "ModeloDF", v.ModeloDF);
    m.Ini_WriteInteger("Geral", "VersaoDF", v.VersaoDF);
    m.Ini_WriteString("Geral", "IdToken", v.IdToken);
    m.Ini_WriteSecret("Geral", "Token", std::string(m_segredos[kToken].view()));
    m.Ini_WriteInteger("Geral", "FormaEmissaoNFCE", v.FormaEmissaoNFCE);
    m.Ini_WriteBool("Geral", "RetirarAcentos", v.RetirarAcentos);
    m.Ini_WriteBool("Geral", "Salvar", v.Salvar);
    m.Ini_WriteString("Geral", "PathSalvar", v.PathSalvar);
    m.Ini_WriteString("Geral", "PathSchemas", v.PathSchemas);
    m.Ini_WriteBool("Geral", "OpenDanfe", v.OpenDanfe);
    m.Ini_WriteBool("Geral", "OpenEmail", v.OpenEmail);
    m.Ini_WriteBool("Geral", "ValidarXml", v.ValidarXml);
    m.Ini_WriteBool("Geral", "VerTestes", v.VerTestes);
    m.Ini_WriteBool("Geral", "OcultaPreview", v.OcultaPreview);
    m.Ini_WriteBool("Geral", "digestValue", v.digestValue);

    m.Ini_WriteString("WebService", "UF", v.UF);
    // UF_Index is derived from UF and is never read back by Carregar. For example, a UF not in
    // UFs() stores -1.
    m.Ini_WriteInteger("WebService", "UF_Index", posicao(UFs(), v.UF));
    m.Ini_WriteInteger("WebService", "Ambiente", v.Ambiente);
    m.Ini_WriteBool("WebService", "Visualizar", v.Visualizar);
    m.Ini_WriteBool("WebService", "SalvarSOAP", v.SalvarSOAP);
    m.Ini_WriteBool("WebService", "AjustarAut", v.AjustarAut);
    m.Ini_WriteString("WebService", "Aguardar", v.Aguardar);
    m.Ini_WriteString("WebService", "Tentativas", v.Tentativas);
    m.Ini_WriteString("WebService", "Intervalo", v.Intervalo);
    m.Ini_WriteInteger("WebService", "TimeOut", v.TimeOut);
    m.Ini_WriteInteger("WebService", "SSLType", v.SSLType);
    // Same kProtocolos order as the read loop, so switch i always lands on the same key.
    for (std::size_t i = 0; i < v.Protocolos.size(); ++i)
        m.Ini_WriteBool("WebService", kProtocolos[i], v.Protocolos[i]);

    m.Ini_WriteString("Proxy", "Host", v.ProxyHost);
    m.Ini_WriteString("Proxy", "Porta", v.ProxyPorta);
    m.Ini_WriteString("Proxy", "User", v.ProxyUser);
    m.Ini_WriteSecret("Proxy", "Pass", std::string(m_segredos[kSenhaProxy].view()));

    for (const auto& [chave, valor] : switchesArquivos(v))
        m.Ini_WriteBool("Arquivos", chave, *valor);
    for (const auto& [chave, valor] : pastasArquivos(v))
        m.Ini_WriteString("Arquivos", chave, *valor);

    m.Ini_WriteString("Responsavel", "rtCNPJ", v.rtCNPJ);
    m.Ini_WriteString("Responsavel", "rtNome", v.rtNome);
    m.Ini_WriteString("Responsavel", "rtEmail", v.rtEmail);
    m.Ini_WriteString("Responsavel", "rtFone", v.rtFone);
    m.Ini_WriteString("Responsavel", "rtIdCSRT", v.rtIdCSRT);
    m.Ini_WriteBool("Responsavel", "rtEnviarDados", v.rtEnviarDados);
    m.Ini_WriteBool("Responsavel", "rtEnviarCSRT", v.rtEnviarCSRT);
    m.Ini_WriteString("AutXmlXCtb", "cpfCnpjAutCtb", v.cpfCnpjAutCtb);

    for (const auto& [chave, valor] : camposEmitente(v.Emitente))
        m.Ini_WriteString("Emitente", chave, *valor);

    m.Ini_WriteString("Email", "Host", v.EmailHost);
    m.Ini_WriteString("Email", "Port", v.EmailPort);
    m.Ini_WriteString("Email", "User", v.EmailUser);
    m.Ini_WriteSecret("Email", "Pass", std::string(m_segredos[kSenhaEmail].view()));
    m.Ini_WriteString("Email", "Assunto", v.EmailAssunto);
    m.Ini_WriteBool("Email", "SSL", v.EmailSSL);
    m.Ini_WriteStringMemo("Email", "Mensagem", v.EmailMensagem);
    m.Ini_WriteString("Email", "EmailContabilidade", v.EmailContabilidade);

    m.Ini_WriteInteger("DANFE", "Mod_Imp_Danfe", v.Mod_Imp_Danfe);
    m.Ini_WriteInteger("DANFE", "Tipo", v.Tipo);
    m.Ini_WriteInteger("DANFE", "TipodanfeNFCE", v.TipodanfeNFCE);
    m.Ini_WriteString("DANFE", "LogoMarca", v.LogoMarca);
    m.Ini_WriteInteger("DANFE", "ComponenteDanfe", v.ComponenteDanfe);
    // Margins are stored as hundredths through centesimos, so 0.8 is written as 80; Carregar
    // divides by 100 again.
    m.Ini_WriteInteger("DANFE", "margemEsq", centesimos(v.MargemEsq));
    m.Ini_WriteInteger("DANFE", "margemDir", centesimos(v.MargemDir));
    m.Ini_WriteInteger("DANFE", "margemSup", centesimos(v.MargemSup));
    m.Ini_WriteInteger("DANFE", "margemInf", centesimos(v.MargemInf));
    // The inverse of the read mapping: index 2 writes size 8.
    m.Ini_WriteInteger("DANFE", "tamanhoDafonte", v.EscolhaFonte + 6);
    // Index 3 falls through to 35, which equals kAlturas[3], so all four choices write their own
    // height. Any index outside 0 to 3 also writes 35.
    const int altura = v.EscolhaAltura >= 0 && v.EscolhaAltura < 3 ? kAlturas[v.EscolhaAltura] : 35;
    m.Ini_WriteInteger("DANFE", "alturaDaLinha", altura);
    // Only the commit result is returned. An exception thrown by any writer above propagates
    // before the commit is reached.
    return m_nfe.dtmNFECommit();
}

// Indexes kPredefinicoes by the enum's value, so Capicom uses row 0 and WinCrypt uses row 2. Only
// the four library positions, the SSL type and the protocol switches change; the certificate path,
// serial number and secrets stay as they are.
void ModeloConfigGeral40::Aplica(Predefinicao p) {
    const LinhaPredefinicao& l = kPredefinicoes[static_cast<int>(p)];
    v.SSLLib = l.ssl;
    v.CryptLib = l.crypt;
    v.HttpLib = l.http;
    v.XmlSignLib = l.xmlSign;
    v.SSLType = l.sslType;
    v.Protocolos = l.protocolos;
}

// Copies the engine's default margins. Carregar calls this before reading stored margins, so a
// margin with no stored value falls back to these.
void ModeloConfigGeral40::MargensDefault() {
    const ConfiguracaoMotor padrao;
    v.MargemEsq = padrao.MargemEsquerda;
    v.MargemDir = padrao.MargemDireita;
    v.MargemSup = padrao.MargemSuperior;
    v.MargemInf = padrao.MargemInferior;
}

// Positions 2 and 3 of ListaHttpLib are httpWinHttp and httpOpenSSL; every other HttpLib position
// returns false.
bool ModeloConfigGeral40::SSLTypeUsavel() const { return v.HttpLib == 2 || v.HttpLib == 3; }

// Each switch adds its own power of two, so the sum equals a bitwise OR of the flags. The default
// switches, SSL 2.0 and TLS 1.0, give 8 + 128 = 136, and all five switches give 2728.
int ModeloConfigGeral40::MascaraProtocolos() const {
    static constexpr int kBits[] = {8, 32, 128, 512, 2048};
    int mascara = 0;
    for (std::size_t i = 0; i < v.Protocolos.size(); ++i)
        if (v.Protocolos[i]) mascara += kBits[i];
    return mascara;
}

} // namespace kestrova
