#pragma once
// The fiscal engine's configuration of one company as loaded by LerConfiguracao: every stored setting
// (as read, for the settings windows) and the effective values handed to the fiscal component, the
// SEFAZ services, the DANFE and the mail. A plain value: the authorization flow copies what it needs
// into the web-service layer. Secrets are held in wiping holders and must never be logged.
#include <array>
#include <filesystem>
#include <string>

#include "infra/crypto/SecretString.h"

namespace kestrova {

/// Emission forms of the fiscal component, in the order of its option list.
enum class FormaEmissao {
    teNormal,
    teContingencia,
    teSCAN,
    teDPEC,
    teFSDA,
    teSVCAN,
    teSVCRS,
    teSVCSP,
    teOffLine
};
enum class ModeloDF { moNFe, moNFCe };
enum class VersaoDF { ve200, ve300, ve310, ve400 };

/// TLS protocol choices, in the order of the option boxes.
enum ProtocoloTls { kSsl20, kSsl30, kTls10, kTls11, kTls12 };

struct EmitenteConfigurado {
    std::string CNPJ, IE, IM, RazaoSocial, Fantasia, Fone, CEP, Logradouro, Numero, Complemento, Bairro,
        CodCidade, Cidade, UF;
};

struct ConfiguracaoMotor {
    // Certificate ("Certificado").
    int SSLLib = 0, SSLCryptLib = 0, SSLHttpLib = 0, SSLXmlSignLib = 0;
    std::string ArquivoPFX;                // as stored (may be a Windows-form path)
    std::filesystem::path ArquivoPFXLocal; // the same through the drive table; empty when unmapped
    crypto::SecretString Senha;            // secret
    std::string NumeroSerie;

    // General ("Geral").
    bool AtualizarXMLCancelado = true;
    bool ExibirErroSchema = true;
    std::string FormatoAlerta = "TAG:%TAGNIVEL% ID:%ID%/%TAG%(%DESCRICAO%) - %MSG%.";
    int FormaEmissaoGravada = 0, FormaEmissaoNFCE = 0, ModeloDFGravado = 0, VersaoDFGravada = 0; // shown only
    std::string IdCSC;
    crypto::SecretString CSC; // secret
    bool Salvar = true;
    bool RetirarAcentos = true;
    std::string PathSalvarGravado, PathSchemasGravado; // shown only; no effect
    std::string Leiaute; // "PL_009", "PL_010"; empty: by the issue date (nfe::LeiauteDoDocumento)
    bool OpenDanfe = true, OpenEmail = true, VerTestes = true;
    bool ValidarXml = true; // verify the signature of the written file after signing
    bool Preview = false;   // not OcultaPreview
    bool ValidarDigest = true;

    // Effective emission settings (fixed by every load).
    bool Contingencia = false;
    FormaEmissao Forma = FormaEmissao::teNormal;
    ModeloDF Modelo = ModeloDF::moNFe;
    VersaoDF Versao = VersaoDF::ve400;
    int VersaoLayout = 400;
    std::string VersaoQRCode = "veqr200";
    /// Layout of the NFC-e QR code actually built: 2 (hash with the CSC) or 3 ([Geral] VersaoQRCode).
    int VersaoQRCodeNFCe = 3;

    // Web services ("WebService").
    std::string UF = "SP"; // empty when the stored code is not one of the 27 states
    int Ambiente = 0;      // 0 production, 1 homologation
    bool Visualizar = false;
    bool SalvarSOAP = false;
    bool AjustaAguardaConsultaRet = false;
    int AguardarConsultaRet = 0; // milliseconds
    int Tentativas = 5;
    int IntervaloTentativas = 0; // milliseconds
    int TimeOut = 5000;          // milliseconds
    int SSLType = 0;             // LT_all, LT_SSLv2, ..., LT_TLSv1_3, LT_SSHv2
    std::array<bool, 5> Protocolos{true, false, true, false, false};
    /// The Windows "SecureProtocols" mask of the choices (8, 32, 128, 512, 2048); kept for display.
    int MascaraProtocolos = 0;
    /// Service address table and SEFAZ trust chain of this installation; empty: the built-in ones.
    std::string PastaWebServices;
    std::string CadeiaSefaz;

    // Proxy.
    std::string ProxyHost, ProxyPort, ProxyUser;
    crypto::SecretString ProxyPass; // secret

    // Technical responsible ("Responsavel") and the accountant allowed to fetch the XML ("AutXmlXCtb").
    std::string rtCNPJ, rtNome, rtEmail, rtFone;
    std::string rtIdCSRT = "0"; // "0" followed by the stored digits
    bool rtEnviarDados = false, rtEnviarCSRT = false;
    std::string cpfCnpjAutCtb; // digits, and the letters of an alphanumeric CNPJ

    EmitenteConfigurado Emitente;

    // Mail ("Email").
    std::string EmailHost, EmailPort, EmailUser, EmailFrom;
    crypto::SecretString EmailPass; // secret
    std::string EmailAssunto, EmailMensagem, EmailFromName;
    bool EmailSSL = false, EmailTLS = false, EmailReadingConfirmation = false, EmailUseThread = false;
    std::string EmailCadeia; // CA file that signs the SMTP server's certificate; empty: the system's

    // DANFE.
    int TamanhoFonte = 6; // address, complementary information and other fields
    int AltLinhaComun = 20;
    int TipodanfeNFCE = 1;
    int TipoDANFE = 0; // 0 portrait, 1 landscape
    bool ExpandeLogoMarca = false;
    std::string Logo;
    int Mod_Imp_Danfe = 0;
    double MargemEsquerda = 0.6, MargemDireita = 0.75, MargemSuperior = 0.8, MargemInferior = 2.0;

    // Files: every kind of automatic saving off; the folders of the current month.
    bool ArquivosSalvar = false, SepararPorMes = false, AdicionarLiteral = false, EmissaoPathNFe = false,
         SalvarEvento = false, SepararPorCNPJ = false, SepararPorModelo = false;
    std::filesystem::path PathSalvar, PathSchemas, PathNFe, PathInu, PathEvento, PathPDF;
    std::filesystem::path PathSchemasReforma; // the PL_010 package
    std::filesystem::path PathCanc, PathCCe, PathDPEC; // shown only

    /// tpAmb of the documents: 1 production, 2 homologation.
    int tpAmb() const { return Ambiente == 1 ? 2 : 1; }
    /// tpImp of the documents: 1 portrait, 2 landscape.
    int tpImp() const { return TipoDANFE == 1 ? 2 : 1; }
};

} // namespace kestrova
