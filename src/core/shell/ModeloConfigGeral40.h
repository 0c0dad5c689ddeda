#pragma once
// The fiscal engine's settings of one company as the component configuration window edits them: read
// through the engine's accessors for the company in CnpjCorrente, shown, and written back all at once.
// The window's state without the widgets; the desktop window shows it and tests drive it without a
// display. Secrets are sealed at rest by the engine's writers and never handed back in clear.
#include <array>
#include <string>
#include <vector>

#include "engine/ConfiguracaoMotor.h"
#include "infra/crypto/SecretString.h"

namespace kestrova {

class TFrmNfe_Nfce_Motor40;
class TdtmNFE_grd;
namespace platform {
struct Installation;
}

struct ValoresConfig40 {
    // Certificado (list positions).
    int SSLLib = 0, CryptLib = 0, HttpLib = 0, XmlSignLib = 0;
    std::string Caminho, NumSerie;
    // Geral.
    bool AtualizarXML = true, ExibirErroSchema = true, ValidarXml = true, OcultaPreview = true,
         digestValue = true, OpenDanfe = true, OpenEmail = true, VerTestes = true, RetirarAcentos = true,
         Salvar = true;
    std::string FormatoAlerta = "TAG:%TAGNIVEL% ID:%ID%/%TAG%(%DESCRICAO%) - %MSG%.";
    int FormaEmissao = 0, ModeloDF = 0, VersaoDF = 3, FormaEmissaoNFCE = 0;
    std::string IdToken, PathSalvar, PathSchemas;
    // WebService.
    std::string UF = "SP";
    int Ambiente = 0;
    bool Visualizar = false, SalvarSOAP = false, AjustarAut = false;
    std::string Aguardar = "0", Tentativas = "5", Intervalo = "0"; // as typed
    int TimeOut = 5000;
    int SSLType = 0;
    std::array<bool, 5> Protocolos{true, false, true, false, false}; // SSL 2.0 ... TLS 1.2
    // Proxy.
    std::string ProxyHost, ProxyPorta, ProxyUser;
    // Arquivos.
    bool ArqSalvar = false, PastaMensal = false, AddLiteral = false, EmissaoPathNFe = false,
         SalvarPathEvento = false, SepararPorCNPJ = false, SepararPorModelo = false;
    std::string PathNFe, PathCan, PathCCe, PathInu, PathDPEC, PathEvento;
    // Responsavel, AutXmlXCtb.
    bool rtEnviarDados = false, rtEnviarCSRT = false;
    std::string rtCNPJ, rtNome, rtEmail, rtFone, rtIdCSRT, cpfCnpjAutCtb;
    EmitenteConfigurado Emitente;
    // DANFE.
    std::string LogoMarca;
    int Tipo = 0, ComponenteDanfe = 0, Mod_Imp_Danfe = 0, TipodanfeNFCE = 1;
    int EscolhaFonte = 0;  // sizes 6 to 13
    int EscolhaAltura = 0; // 20, 25, 30, 35
    double MargemEsq = 0.6, MargemDir = 0.75, MargemSup = 0.8, MargemInf = 2.0;
    // Email.
    std::string EmailHost, EmailPort, EmailUser, EmailAssunto, EmailMensagem, EmailContabilidade;
    bool EmailSSL = false;
};

class ModeloConfigGeral40 {
public:
    /// The option lists, in the order of the component's enumerations.
    static const std::vector<std::string>& ListaSSLLib();
    static const std::vector<std::string>& ListaCryptLib();
    static const std::vector<std::string>& ListaHttpLib();
    static const std::vector<std::string>& ListaXmlSignLib();
    static const std::vector<std::string>& ListaSSLType();
    static const std::vector<std::string>& ListaFormaEmissao();
    static const std::vector<std::string>& ListaModeloDF();
    static const std::vector<std::string>& ListaVersaoDF();
    static const std::vector<std::string>& UFs();
    static constexpr int kFontes[] = {6, 7, 8, 9, 10, 11, 12, 13};
    static constexpr int kAlturas[] = {20, 25, 30, 35};

    /// The library presets of the certificate page; they change the lists and switches only.
    enum class Predefinicao { Capicom, OpenSSL, WinCrypt };
    /// Secrets of the window, by section and key.
    enum Segredo { kSenhaCertificado, kToken, kSenhaProxy, kSenhaEmail };

    ModeloConfigGeral40(TFrmNfe_Nfce_Motor40& motor, TdtmNFE_grd& nfe, const platform::Installation& inst);

    /// Activation: the company's settings (company of CnpjCorrente), with the defaults where none is
    /// stored. A stored integer that is not a number throws; what was read before it stays.
    void Carregar();
    /// Writes every setting in the fixed order, then commits. False when the commit failed.
    bool Salvar();

    void Aplica(Predefinicao p);
    void MargensDefault();
    /// The SSL type list is usable with the HTTP libraries that negotiate TLS themselves.
    bool SSLTypeUsavel() const;
    /// The "SecureProtocols" mask of the five switches (8, 32, 128, 512, 2048 added up).
    int MascaraProtocolos() const;
    /// Where the schemas are: the program folder + "Schemas40/".
    std::string PastaSchemas40() const;

    ValoresConfig40 v;
    bool temSegredo(Segredo s) const { return !m_segredos[s].empty(); }
    void segredo(Segredo s, const std::string& valor) { m_segredos[s] = valor; }

private:
    TFrmNfe_Nfce_Motor40& m_motor;
    TdtmNFE_grd& m_nfe;
    const platform::Installation& m_inst;
    std::array<crypto::SecretString, 4> m_segredos;
};

} // namespace kestrova
