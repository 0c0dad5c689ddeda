/*
 * Checks a received note against authorizer rules that its schema cannot express. Each check
 * returns the first refusal it finds as a status and reason, or nullopt to accept. The emission
 * date is compared with the receipt instant. Every item's GTINs are verified by check digit. An
 * NFC-e's QR code is parsed and compared field by field with the note, the state's addresses, the
 * issuer's CSC and the signer's certificate. The checks are independent of one another; the caller
 * decides which apply.
 */
#include "RegrasNota.h"

#include <algorithm>
#include <cctype>

#include "Codigos.h"
#include "infra/crypto/Digest.h"
#include "infra/crypto/Pkcs12Bundle.h"
#include "nfe/DataHora.h"

namespace kestrova::sefazsim {

namespace {
// The window of the national validation rules for the emission date of an NF-e.
constexpr auto kAtrasoMaximo = std::chrono::hours(24 * 30);
constexpr auto kToleranciaFutura = std::chrono::minutes(5);
} // namespace

std::optional<Recusa> confereDataEmissao(const std::string& dhEmi,
                                         std::chrono::system_clock::time_point recebimento) {
    std::chrono::system_clock::time_point emissao;
    try {
        emissao = nfe::DataHora::parse(dhEmi).instante();
    } catch (const std::exception&) {
        return std::nullopt; // the schema has already refused a malformed date
    }
    // Both bounds are strict, so a date exactly 30 days before or 5 minutes after the receipt
    // passes. Example: received at 12:00, a dhEmi of 12:06 the same day gives 703.
    if (emissao < recebimento - kAtrasoMaximo) return Recusa{228, motivoPadrao(228)};
    if (emissao > recebimento + kToleranciaFutura) return Recusa{703, motivoPadrao(703)};
    return std::nullopt;
}

bool gtinValido(const std::string& gtin) {
    const std::size_t n = gtin.size();
    if (n != 8 && n != 12 && n != 13 && n != 14) return false;
    if (!std::all_of(gtin.begin(), gtin.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
    // GS1 modulo 10: weights 3 and 1 alternating from the digit next to the check digit.
    int soma = 0;
    // i counts leftward from the digit next to the check digit, and even i get weight 3. Example
    // "96385074": 7·3+0+5·3+8+3·3+6+9·3 = 86, and (10-6)%10 = 4 equals the last digit. The outer
    // %10 turns a sum ending in 0 into check digit 0 rather than 10.
    for (std::size_t i = 0; i + 1 < n; ++i) {
        const int digito = gtin[n - 2 - i] - '0';
        soma += i % 2 == 0 ? digito * 3 : digito;
    }
    return (10 - soma % 10) % 10 == gtin[n - 1] - '0';
}

std::optional<Recusa> confereGtins(const xml::Node& infNFe) {
    // Empty text and the literal "SEM GTIN" are accepted without a check; any other text must pass
    // gtinValido.
    const auto aceito = [](const std::string& g) { return g.empty() || g == "SEM GTIN" || gtinValido(g); };
    // Stops at the first bad item in document order, checks cEAN before cEANTrib, and names the
    // item by its nItem attribute.
    for (const xml::Node& det : infNFe.children("det")) {
        const std::string item = "[nItem:" + det.attribute("nItem") + "]";
        if (!aceito(det.childText("prod/cEAN"))) return Recusa{611, motivoPadrao(611) + " " + item};
        if (!aceito(det.childText("prod/cEANTrib"))) return Recusa{612, motivoPadrao(612) + " " + item};
    }
    return std::nullopt;
}

} // namespace kestrova::sefazsim

namespace kestrova::sefazsim {

namespace {

std::string semZerosAEsquerda(const std::string& s) {
    const auto p = s.find_first_not_of('0');
    // Keeps one zero when all digits are zeros: "007" gives "7", "000" gives "0", and empty stays
    // empty.
    return p == std::string::npos ? std::string(s.empty() ? "" : "0") : s.substr(p);
}

std::string minusculas(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

/// Addresses compared as a person reads them: scheme, letter case and a final "/" do not count.
std::string enderecoComparavel(const std::string& url) {
    std::string u = minusculas(url);
    // After lowercasing, drops everything up to and including the first "://", then any trailing
    // slashes.
    if (const auto p = u.find("://"); p != std::string::npos) u = u.substr(p + 3);
    while (!u.empty() && u.back() == '/')
        u.pop_back();
    return u;
}

std::string hexMaiusculo(std::string_view bytes) {
    static const char d[] = "0123456789ABCDEF";
    std::string h;
    for (unsigned char c : bytes) {
        // High nibble first, so the byte 0xAB becomes "AB".
        h += d[c >> 4];
        h += d[c & 15];
    }
    return h;
}

Recusa recusa(int cStat, const std::string& detalhe) {
    return Recusa{cStat, motivoPadrao(cStat) + " [" + detalhe + "]"};
}

} // namespace

std::optional<Recusa> confereQrCodeNFCe(const xml::Node& nfe, const nfe::EnderecosNFCe& enderecos,
                                        const std::string& certificadoPem, const BuscaCsc& csc) {
    const xml::Node supl = nfe.child("infNFeSupl");
    const std::string texto = supl.childText("qrCode");
    // The order of the checks decides which status wins when several apply: group presence, a
    // readable text, the two addresses, the parameters, then the hash or signature.
    if (!supl || texto.empty()) return Recusa{394, motivoPadrao(394)};
    const auto q = nfe::LerQrCode(texto);
    if (!q) return Recusa{396, motivoPadrao(396)};
    if (enderecoComparavel(q->urlBase) != enderecoComparavel(enderecos.qrCode))
        return recusa(395, "esperado " + enderecos.qrCode);
    if (enderecoComparavel(supl.childText("urlChave")) != enderecoComparavel(enderecos.urlChave))
        return recusa(878, "esperado " + enderecos.urlChave);

    const xml::Node inf = nfe.child("infNFe");
    const xml::Node ide = inf.child("ide");
    const std::string id = inf.attribute("Id");
    // A 47-character Id is read as a 3-character prefix followed by the key; an Id of any other
    // length is compared whole.
    if (q->chave != (id.size() == 47 ? id.substr(3) : id)) return recusa(397, "chave de acesso");
    if (std::to_string(q->tpAmb) != ide.childText("tpAmb")) return recusa(397, "tpAmb");
    // The off-line parameters belong to a note issued in offline contingency, and only to it (NT
    // 2025.001 forbids the version-3 signature outside contingency).
    if (q->offline != (ide.childText("tpEmis") == "9")) return recusa(397, "forma de emissão");
    if (q->offline) {
        // Characters 8-9 of dhEmi are the day in the layout's YYYY-MM-DDThh:mm:ss form.
        if (q->dia != ide.childText("dhEmi").substr(8, 2)) return recusa(397, "dia");
        if (q->vNF != inf.childText("total/ICMSTot/vNF")) return recusa(397, "vNF");
    }
    const std::string emitente = [&] {
        const std::string cnpj = inf.childText("emit/CNPJ");
        return cnpj.empty() ? inf.childText("emit/CPF") : cnpj;
    }();

    // Version 2 checks the CSC hash. Every other version goes on to the certificate signature
    // check, which runs only for offline codes, so an online code of another version passes once
    // the common checks pass.
    if (q->versao == 2) {
        if (q->offline) {
            const std::string digest = nfe.childText("Signature/SignedInfo/Reference/DigestValue");
            std::string lido = q->digVal;
            for (char& c : lido)
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            // digVal is compared, ignoring case, with the uppercase hex of the characters of the
            // DigestValue text.
            if (lido != hexMaiusculo(digest)) return recusa(397, "digVal");
        }
        // The CSC is looked up by the issuer's CNPJ (or CPF when there is no CNPJ) and by the
        // identifier without leading zeros, e.g. "000001" becomes "1".
        const auto segredo = csc(emitente, semZerosAEsquerda(q->idCsc));
        if (!segredo) return recusa(462, "cIdToken " + q->idCsc);
        // SHA-1 over the signed text followed by the CSC secret, in uppercase hex, must equal the
        // code's hash, whatever the hash's letter case.
        const std::string calculado = hexMaiusculo(crypto::sha1(q->textoAssinado + *segredo));
        std::string hash = q->hash;
        for (char& c : hash)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (hash != calculado) return Recusa{464, motivoPadrao(464)};
        return std::nullopt;
    }

    if (q->offline) {
        const xml::Node dest = inf.child("dest");
        std::string tp, doc;
        // tp_idDest is 1 for a CNPJ, 2 for a CPF, 3 for a foreign id (with an empty document), and
        // empty when there is no recipient; both tp and doc must equal the code's fields.
        if (!dest.childText("CNPJ").empty()) {
            tp = "1";
            doc = dest.childText("CNPJ");
        } else if (!dest.childText("CPF").empty()) {
            tp = "2";
            doc = dest.childText("CPF");
        } else if (dest && dest.child("idEstrangeiro")) {
            tp = "3";
        }
        if (q->tpIdDest != tp) return recusa(397, "tp_idDest");
        if (q->cDest != doc) return recusa(397, "cDest");
        bool valida = false;
        try {
            valida =
                crypto::verifySha1(certificadoPem, q->textoAssinado, crypto::base64Decode(q->assinatura));
        } catch (const std::exception&) {
            valida = false; // an undecodable signature is a wrong one
        }
        if (!valida) return recusa(464, "assinatura do QR Code");
    }
    return std::nullopt;
}

} // namespace kestrova::sefazsim
