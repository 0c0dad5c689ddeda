#pragma once
// The supplementary group of an NFC-e (infNFeSupl): the QR-code text printed on the consumer receipt and
// the state's "consult by key" address. Version 2 carries a hash made with the company's CSC; version 3
// (the current layout) needs no CSC on line, and off line carries an RSA-SHA1 signature of its
// parameters made with the company's certificate. The group sits outside infNFe, so it is added after
// the note is signed and the signature stays valid.
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kestrova::nfe {

enum class VersaoQrCode { V2 = 2, V3 = 3 };

/// A QR code that cannot be built (state without NFC-e addresses, version 2 without CSC, note that is
/// not a signed NFC-e, ...). The message never carries the CSC.
class ErroQrCode : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// The state's addresses for NFC-e consultation in an environment (1 production, 2 homologation):
/// `qrCode` is the base of the QR text (before "?p="), `urlChave` the address printed for the
/// consultation by key.
struct EnderecosNFCe {
    std::string qrCode;
    std::string urlChave;
};

/// The published addresses of the state (two-letter UF) in the environment; nullopt when the state has
/// none.
std::optional<EnderecosNFCe> EnderecosConsultaNFCe(std::string_view uf, int tpAmb);

struct ParametrosQrCode {
    VersaoQrCode versao = VersaoQrCode::V3;
    std::string idCsc; // version 2: the CSC identifier (leading zeros are dropped in the text)
    std::string csc;   // version 2: the CSC itself (a secret: never logged, never in an error message)
    /// Version 3 off line: returns the base64 RSA-SHA1 signature of the text, made with the company's
    /// certificate (normally base64(Pkcs12Bundle::signSha1(text))).
    std::function<std::string(std::string_view texto)> assinaRsaSha1;
    /// Replaces the state's table (a state that moved its site before the table was updated, tests).
    std::optional<EnderecosNFCe> enderecos;
};

struct InfNFeSupl {
    std::string qrCode;
    std::string urlChave;
};

/// Builds the group for a signed NFC-e given as text (the NFe element, or nfeProc): key, environment,
/// emission form, day, total, DigestValue and recipient are read from the note. Throws ErroQrCode.
InfNFeSupl MontaInfNFeSupl(std::string_view xmlNFeAssinado, const ParametrosQrCode& parametros);

/// The signed note with the group placed between infNFe and Signature (an existing group is replaced).
/// Throws ErroQrCode when the text is not a signed NFe.
std::string InsereInfNFeSupl(std::string_view xmlNFeAssinado, const InfNFeSupl& grupo);

/// A QR-code text taken apart, for whoever checks one (SEFAZ's side, the tests).
struct QrCodeLido {
    std::string urlBase;     // before "?p="
    std::string parametros;  // after "?p=", whole
    int versao = 0;          // 2 or 3
    std::string chave;
    int tpAmb = 0;
    bool offline = false;
    std::string dia;         // off line: two-digit day of dhEmi
    std::string vNF;         // off line
    std::string digVal;      // version 2 off line: hexadecimal of the DigestValue's characters
    std::string tpIdDest;    // version 3 off line: 1 CNPJ, 2 CPF, 3 foreign, empty without recipient
    std::string cDest;       // version 3 off line
    std::string idCsc;       // version 2
    std::string hash;        // version 2: SHA-1 hex of the signed part + CSC
    std::string assinatura;  // version 3 off line: base64 RSA-SHA1
    std::string textoAssinado; // the part the hash or the signature covers
};

/// nullopt when the text is not a version 2 or 3 QR code of the layout.
std::optional<QrCodeLido> LerQrCode(std::string_view qrCode);

} // namespace kestrova::nfe
