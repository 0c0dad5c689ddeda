/*
 * Builds and reads the NFC-e QR code. MontaInfNFeSupl reads a signed model 65 note through lerNota
 * and takes the consultation addresses from the parameters or from kEstados by cUF and tpAmb. It
 * then composes the "?p=" parameter text: version 2 adds a hash with the CSC, and version 3
 * carries the key alone on line or, off line, a certificate signature. InsereInfNFeSupl splices
 * the resulting group into the text between infNFe and Signature and reparses it to confirm the
 * result. LerQrCode parses a QR code back into its fields and checks their shape for each version.
 */
#include "nfe/QrCodeNFCe.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <regex>
#include <vector>

#include "infra/crypto/Digest.h"
#include "infra/xml/Document.h"
#include "infra/xml/XmlError.h"
#include "nfe/Decimal.h"
#include "nfe/ws/XmlSefaz.h"

namespace kestrova::nfe {

namespace {

// One row per state: its two-letter abbreviation, its numeric code, and address pairs indexed by
// tpAmb - 1.
struct EstadoNFCe {
    const char* uf;
    int cUF;
    // Index 0 production (tpAmb 1), 1 homologation (tpAmb 2).
    std::array<const char*, 2> qrCode;
    std::array<const char*, 2> urlChave;
};

// The states' published NFC-e addresses: the QR-code consultation base (NfeConsultaQR) and the
// "consulta por chave" address (urlChave) of each environment, as the states list them for layout
// 4.00 (the same data as the urlChave/NfeConsultaQR rows of the service address table). urlChave is
// kept as the states publish it, with or without the scheme: SEFAZ compares the text (rejection 878).
constexpr std::array<EstadoNFCe, 27> kEstados{{
    {"RO",
     11,
     {"http://www.nfce.sefin.ro.gov.br/consultanfce/consulta.jsp",
      "http://www.nfce.sefin.ro.gov.br/consultanfce/consulta.jsp"},
     {"www.sefin.ro.gov.br/nfce/consulta", "www.sefin.ro.gov.br/nfce/consulta"}},
    {"AC",
     12,
     {"http://www.sefaznet.ac.gov.br/nfce/qrcode", "http://www.hml.sefaznet.ac.gov.br/nfce/qrcode"},
     {"www.sefaznet.ac.gov.br/nfce/consulta", "www.sefaznet.ac.gov.br/nfce/consulta"}},
    {"AM",
     13,
     {"https://sistemas.sefaz.am.gov.br/nfceweb/consultarNFCe.jsp",
      "https://sistemas.sefaz.am.gov.br/nfceweb-hom/consultarNFCe.jsp"},
     {"www.sefaz.am.gov.br/nfce/consulta", "www.sefaz.am.gov.br/nfce/consulta"}},
    {"RR",
     14,
     {"https://www.sefaz.rr.gov.br/servlet/qrcode", "http://200.174.88.103:8080/nfce/servlet/qrcode"},
     {"www.sefaz.rr.gov.br/nfce/consulta", "www.sefaz.rr.gov.br/nfce/consulta"}},
    {"PA",
     15,
     {"https://appnfc.sefa.pa.gov.br/portal/view/consultas/nfce/nfceForm.seam",
      "https://appnfc.sefa.pa.gov.br/portal-homologacao/view/consultas/nfce/nfceForm.seam"},
     {"www.sefa.pa.gov.br/nfce/consulta", "www.sefa.pa.gov.br/nfce/consulta"}},
    {"AP",
     16,
     {"https://www.sefaz.ap.gov.br/nfce/nfcep.php", "https://www.sefaz.ap.gov.br/nfcehml/nfce.php"},
     {"www.sefaz.ap.gov.br/nfce/consulta", "www.sefaz.ap.gov.br/nfce/consulta"}},
    {"TO",
     17,
     {"http://www.sefaz.to.gov.br/nfce/qrcode", "http://homologacao.sefaz.to.gov.br/nfce/qrcode"},
     {"www.sefaz.to.gov.br/nfce/consulta", "http://homologacao.sefaz.to.gov.br/nfce/consulta.jsf"}},
    {"MA",
     21,
     {"http://www.nfce.sefaz.ma.gov.br/portal/consultarNFCe.jsp",
      "http://www.hom.nfce.sefaz.ma.gov.br/portal/consultarNFCe.jsp"},
     {"www.sefaz.ma.gov.br/nfce/consulta", "www.sefaz.ma.gov.br/nfce/consulta"}},
    {"PI",
     22,
     {"http://www.sefaz.pi.gov.br/nfce/qrcode", "http://www.sefaz.pi.gov.br/nfce/qrcode"},
     {"www.sefaz.pi.gov.br/nfce/consulta", "www.sefaz.pi.gov.br/nfce/consulta"}},
    {"CE",
     23,
     {"http://nfce.sefaz.ce.gov.br/pages/ShowNFCe.html", "http://nfceh.sefaz.ce.gov.br/pages/ShowNFCe.html"},
     {"www.sefaz.ce.gov.br/nfce/consulta", "www.sefaz.ce.gov.br/nfce/consulta"}},
    {"RN",
     24,
     {"http://nfce.set.rn.gov.br/consultarNFCe.aspx", "http://hom.nfce.set.rn.gov.br/consultarNFCe.aspx"},
     {"www.set.rn.gov.br/nfce/consulta", "www.set.rn.gov.br/nfce/consulta"}},
    {"PB",
     25,
     {"http://www.sefaz.pb.gov.br/nfce", "http://www.sefaz.pb.gov.br/nfcehom"},
     {"www.sefaz.pb.gov.br/nfce/consulta", "www.sefaz.pb.gov.br/nfcehom"}},
    {"PE",
     26,
     {"http://nfce.sefaz.pe.gov.br/nfce/consulta", "http://nfcehomolog.sefaz.pe.gov.br/nfce/consulta"},
     {"nfce.sefaz.pe.gov.br/nfce/consulta", "nfce.sefaz.pe.gov.br/nfce/consulta"}},
    {"AL",
     27,
     {"http://nfce.sefaz.al.gov.br/QRCode/consultarNFCe.jsp",
      "http://nfce.sefaz.al.gov.br/QRCode/consultarNFCe.jsp"},
     {"www.sefaz.al.gov.br/nfce/consulta", "www.sefaz.al.gov.br/nfce/consulta"}},
    {"SE",
     28,
     {"http://www.nfce.se.gov.br/nfce/qrcode", "http://www.hom.nfe.se.gov.br/nfce/qrcode"},
     {"http://www.nfce.se.gov.br/nfce/consulta", "http://www.hom.nfe.se.gov.br/nfce/consulta"}},
    {"BA",
     29,
     {"http://nfe.sefaz.ba.gov.br/servicos/nfce/qrcode.aspx",
      "http://hnfe.sefaz.ba.gov.br/servicos/nfce/qrcode.aspx"},
     {"http://www.sefaz.ba.gov.br/nfce/consulta", "http://hinternet.sefaz.ba.gov.br/nfce/consulta"}},
    {"MG",
     31,
     {"https://portalsped.fazenda.mg.gov.br/portalnfce/sistema/qrcode.xhtml",
      "https://portalsped.fazenda.mg.gov.br/portalnfce/sistema/qrcode.xhtml"},
     {"https://portalsped.fazenda.mg.gov.br/portalnfce", "https://hportalsped.fazenda.mg.gov.br/portalnfce"}},
    {"ES",
     32,
     {"http://app.sefaz.es.gov.br/ConsultaNFCe/qrcode.aspx",
      "http://homologacao.sefaz.es.gov.br/ConsultaNFCe/qrcode.aspx"},
     {"www.sefaz.es.gov.br/nfce/consulta", "www.sefaz.es.gov.br/nfce/consulta"}},
    {"RJ",
     33,
     {"https://consultadfe.fazenda.rj.gov.br/consultaNFCe/QRCode",
      "http://www4.fazenda.rj.gov.br/consultaNFCe/QRCode"},
     {"www.fazenda.rj.gov.br/nfce/consulta", "www.fazenda.rj.gov.br/nfce/consulta"}},
    {"SP",
     35,
     {"https://www.nfce.fazenda.sp.gov.br/qrcode", "https://www.homologacao.nfce.fazenda.sp.gov.br/qrcode"},
     {"https://www.nfce.fazenda.sp.gov.br/NFCeConsultaPublica",
      "https://www.homologacao.nfce.fazenda.sp.gov.br/NFCeConsultaPublica"}},
    {"PR",
     41,
     {"http://www.fazenda.pr.gov.br/nfce/qrcode", "http://www.fazenda.pr.gov.br/nfce/qrcode"},
     {"http://www.fazenda.pr.gov.br/nfce/consulta", "http://www.fazenda.pr.gov.br/nfce/consulta"}},
    {"SC",
     42,
     {"https://sat.sef.sc.gov.br/nfce/consulta", "https://hom.sat.sef.sc.gov.br/nfce/consulta"},
     {"https://sat.sef.sc.gov.br/nfce/consulta", "https://hom.sat.sef.sc.gov.br/nfce/consulta"}},
    {"RS",
     43,
     {"https://www.sefaz.rs.gov.br/NFCE/NFCE-COM.aspx", "https://www.sefaz.rs.gov.br/NFCE/NFCE-COM.aspx"},
     {"www.sefaz.rs.gov.br/nfce/consulta", "www.sefaz.rs.gov.br/nfce/consulta"}},
    {"MS",
     50,
     {"http://www.dfe.ms.gov.br/nfce/qrcode", "http://www.dfe.ms.gov.br/nfce/qrcode"},
     {"http://www.dfe.ms.gov.br/nfce/consulta", "http://www.dfe.ms.gov.br/nfce/consulta"}},
    {"MT",
     51,
     {"http://www.sefaz.mt.gov.br/nfce/consultanfce", "http://homologacao.sefaz.mt.gov.br/nfce/consultanfce"},
     {"http://www.sefaz.mt.gov.br/nfce/consultanfce",
      "http://homologacao.sefaz.mt.gov.br/nfce/consultanfce"}},
    {"GO",
     52,
     {"https://nfeweb.sefaz.go.gov.br/nfeweb/sites/nfce/danfeNFCe",
      "https://nfewebhomolog.sefaz.go.gov.br/nfeweb/sites/nfce/danfeNFCe"},
     {"www.sefaz.go.gov.br/nfce/consulta", "www.nfce.go.gov.br/post/ver/214413/consulta-nfc-e-homologacao"}},
    {"DF",
     53,
     {"http://www.fazenda.df.gov.br/nfce/qrcode", "http://dec.fazenda.df.gov.br/ConsultarNFCe.aspx"},
     {"www.fazenda.df.gov.br/nfce/consulta", "www.fazenda.df.gov.br/nfce/consulta"}},
}};

// Case-insensitive match on exactly two characters: "sp" finds SP; any other length returns
// nullptr.
const EstadoNFCe* estadoDaSigla(std::string_view uf) {
    for (const auto& e : kEstados)
        if (uf.size() == 2 && std::toupper(static_cast<unsigned char>(uf[0])) == e.uf[0] &&
            std::toupper(static_cast<unsigned char>(uf[1])) == e.uf[1])
            return &e;
    return nullptr;
}

// Exact numeric match; an unknown code, or 0 from an unreadable cUF, returns nullptr.
const EstadoNFCe* estadoDoCodigo(int cUF) {
    for (const auto& e : kEstados)
        if (e.cUF == cUF) return &e;
    return nullptr;
}

// Empty text is not digits, so callers also reject empty identifiers and days with it; only ASCII
// '0'..'9' pass.
bool soDigitos(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Takes a copy and upper-cases it byte by byte; used for the hex texts of the hash and digest.
std::string maiusculas(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

/// The parts of a signed NFC-e the QR code is made of.
struct DadosNota {
    std::string chave;
    int cUF = 0;
    // Kept as the note's text, "1" or "2" once lerNota has checked it.
    std::string tpAmb;
    bool offline = false;
    // The two day characters of dhEmi.
    std::string dia;
    // vNF as Decimal formats it, not as the XML wrote it.
    std::string vNF;
    // The DigestValue text exactly as in the Signature.
    std::string digestValue;
    // "1" CNPJ, "2" CPF, "3" foreign id; empty when the note has no dest or dest has none of
    // these.
    std::string tpIdDest;
    // The CNPJ or CPF text; empty for a foreign recipient or none.
    std::string cDest;
};

// The NFe element of an NFe or nfeProc document; any other root, or an nfeProc without NFe, gives
// an empty node.
xml::Node elementoNFe(const xml::Document& doc) {
    const xml::Node raiz = doc.root();
    if (raiz.name() == "NFe") return raiz;
    if (raiz.name() == "nfeProc") return raiz.child("NFe");
    return xml::Node();
}

DadosNota lerNota(std::string_view xmlNFe) {
    std::optional<xml::Document> doc;
    try {
        // Parse errors become ErroQrCode, so callers handle a single exception type for every
        // failure of the QR code path.
        doc.emplace(xml::Document::parse(xmlNFe));
    } catch (const xml::XmlError& e) {
        throw ErroQrCode(std::string("QR Code da NFC-e: XML ilegível: ") + e.what());
    }
    const xml::Node nfe = elementoNFe(*doc);
    const xml::Node inf = nfe ? nfe.child("infNFe") : xml::Node();
    if (!inf) throw ErroQrCode("QR Code da NFC-e: o documento não é uma NF-e (NFe/infNFe)");
    const xml::Node ide = inf.child("ide");
    // The model must be exactly "65": an NF-e of model 55 is rejected with its model named.
    if (ide.childText("mod") != "65")
        throw ErroQrCode("QR Code da NFC-e: a nota é do modelo " + ide.childText("mod") + ", não 65");

    DadosNota d;
    // Read from the NFe element's own Signature; an unsigned note is rejected because the digest
    // enters the version 2 offline parameters.
    d.digestValue = nfe.childText("Signature/SignedInfo/Reference/DigestValue");
    if (d.digestValue.empty()) throw ErroQrCode("QR Code da NFC-e: a nota não está assinada");
    const std::string id = inf.attribute("Id");
    // The Id must be 47 characters, "NFe" plus the 44-character key; anything else leaves the key
    // empty and throws.
    d.chave = id.size() == 47 && id.rfind("NFe", 0) == 0 ? id.substr(3) : std::string();
    if (d.chave.empty()) throw ErroQrCode("QR Code da NFC-e: Id da nota inválido: " + id);
    // stoi runs only on digits, so text such as "SP" gives 0, which fails the address lookup
    // unless the caller supplies addresses.
    d.cUF = soDigitos(ide.childText("cUF")) ? std::stoi(ide.childText("cUF")) : 0;
    d.tpAmb = ide.childText("tpAmb");
    if (d.tpAmb != "1" && d.tpAmb != "2") throw ErroQrCode("QR Code da NFC-e: tpAmb inválido: " + d.tpAmb);
    // Offline contingency (tpEmis 9) is the only form whose QR code carries the note's own data: the
    // consumer reads it before the authorizer has the note.
    d.offline = ide.childText("tpEmis") == "9";
    // dhEmi has the form YYYY-MM-DD...; characters 8 and 9 are the day, so anything shorter than
    // 10 characters is rejected.
    const std::string dhEmi = ide.childText("dhEmi");
    if (dhEmi.size() < 10) throw ErroQrCode("QR Code da NFC-e: dhEmi inválido: " + dhEmi);
    d.dia = dhEmi.substr(8, 2);
    const auto vNF = Decimal::tryParse(inf.childText("total/ICMSTot/vNF"));
    if (!vNF) throw ErroQrCode("QR Code da NFC-e: vNF inválido: " + inf.childText("total/ICMSTot/vNF"));
    // vNF is required even on line, where neither version writes it; unparsable text throws.
    d.vNF = vNF->format(2, 2);
    // CNPJ is tried first, then CPF; an empty CNPJ element falls through to CPF, and idEstrangeiro
    // sets only the type, leaving cDest empty.
    if (const xml::Node dest = inf.child("dest")) {
        if (const std::string cnpj = dest.childText("CNPJ"); !cnpj.empty()) {
            d.tpIdDest = "1";
            d.cDest = cnpj;
        } else if (const std::string cpf = dest.childText("CPF"); !cpf.empty()) {
            d.tpIdDest = "2";
            d.cDest = cpf;
        } else if (dest.child("idEstrangeiro")) {
            d.tpIdDest = "3";
        }
    }
    return d;
}

/// cIdToken as the layout writes it: the identifier's digits without leading zeros ("0" for zero).
std::string idTokenSemZeros(const std::string& idCsc) {
    // Example: "000123" gives "123", "000" gives "0"; empty text, non-digits or more than six
    // digits throw.
    if (!soDigitos(idCsc) || idCsc.size() > 6)
        throw ErroQrCode("QR Code da NFC-e: identificador do CSC inválido (até 6 dígitos)");
    const auto p = idCsc.find_first_not_of('0');
    return p == std::string::npos ? std::string("0") : idCsc.substr(p);
}

std::string hashV2(const std::string& parametros, const std::string& csc) {
    // SHA-1 of the parameters followed by the CSC, as upper-case hex: always 40 characters, the
    // length LerQrCode requires of the hash.
    return maiusculas(crypto::hex(crypto::sha1(parametros + csc)));
}

// Keeps empty pieces: "a||b" gives "a", "", "b"; an empty text gives one empty piece, and a
// trailing separator gives a trailing empty piece.
std::vector<std::string> separar(std::string_view texto, char sep) {
    std::vector<std::string> partes;
    std::size_t i = 0;
    while (true) {
        const auto f = texto.find(sep, i);
        partes.emplace_back(texto.substr(i, f == std::string_view::npos ? texto.size() - i : f - i));
        if (f == std::string_view::npos) break;
        i = f + 1;
    }
    return partes;
}

// Joins the first n pieces with "|"; n must not exceed partes.size().
std::string juntar(const std::vector<std::string>& partes, std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i)
        s += (i ? "|" : "") + partes[i];
    return s;
}

} // namespace

// tpAmb 1 selects index 0 (production) and 2 selects index 1 (homologation); an unknown state or
// any other tpAmb gives nullopt.
std::optional<EnderecosNFCe> EnderecosConsultaNFCe(std::string_view uf, int tpAmb) {
    const EstadoNFCe* e = estadoDaSigla(uf);
    if (!e || (tpAmb != 1 && tpAmb != 2)) return std::nullopt;
    return EnderecosNFCe{e->qrCode[tpAmb - 1], e->urlChave[tpAmb - 1]};
}

InfNFeSupl MontaInfNFeSupl(std::string_view xmlNFeAssinado, const ParametrosQrCode& p) {
    const DadosNota d = lerNota(xmlNFeAssinado);
    // Addresses given by the caller take precedence; the table is consulted only when none are
    // supplied.
    std::optional<EnderecosNFCe> enderecos = p.enderecos;
    if (!enderecos) {
        const EstadoNFCe* e = estadoDoCodigo(d.cUF);
        // tpAmb is already "1" or "2" here, so the mapping to 1 or 2 is exact.
        if (e) enderecos = EnderecosConsultaNFCe(e->uf, d.tpAmb == "1" ? 1 : 2);
        if (!enderecos)
            throw ErroQrCode("QR Code da NFC-e: sem endereços de consulta para a UF de código " +
                             std::to_string(d.cUF));
    }

    std::string parametros;
    // Any version other than V2 is built as version 3.
    if (p.versao == VersaoQrCode::V2) {
        // Version 2 (QR-code manual 5.0): the hash binds the parameters to the company's CSC, which only
        // the company and SEFAZ know.
        if (p.csc.empty() || p.idCsc.empty())
            throw ErroQrCode("QR Code da NFC-e versão 2: CSC e identificador do CSC não configurados");
        // Validated before anything is composed, so a bad identifier throws even when the CSC is
        // present.
        const std::string idToken = idTokenSemZeros(p.idCsc);
        // On line the text is key|2|tpAmb|idToken|hash; off line, day, vNF and the digest are
        // inserted before idToken, giving eight pieces.
        parametros = d.chave + "|2|" + d.tpAmb;
        // The digest is hex-encoded as the characters read from the XML, not decoded first, then
        // upper-cased.
        if (d.offline) parametros += "|" + d.dia + "|" + d.vNF + "|" + maiusculas(crypto::hex(d.digestValue));
        parametros += "|" + idToken;
        // The hash covers everything written so far, idToken included, and is appended last;
        // LerQrCode rebuilds the same text from all pieces but the last.
        parametros += "|" + hashV2(parametros, p.csc);
    } else {
        // Version 3 (NT 2025.001): on line the key alone; off line the parameters signed with the
        // company's certificate, since no CSC proves who printed the receipt.
        parametros = d.chave + "|3|" + d.tpAmb;
        // Off line the text is key|3|tpAmb|day|vNF|tpIdDest|cDest|signature; empty recipient
        // fields stay as empty pieces, so a note without dest gives "||".
        if (d.offline) {
            parametros += "|" + d.dia + "|" + d.vNF + "|" + d.tpIdDest + "|" + d.cDest;
            if (!p.assinaRsaSha1)
                throw ErroQrCode(
                    "QR Code da NFC-e versão 3 em contingência: falta a assinatura do certificado");
            // The callback signs exactly the seven joined pieces, the same text LerQrCode returns
            // as textoAssinado.
            const std::string assinatura = p.assinaRsaSha1(parametros);
            if (assinatura.empty()) throw ErroQrCode("QR Code da NFC-e versão 3: assinatura vazia");
            parametros += "|" + assinatura;
        }
    }
    // The parameters follow the first "?p=", which is where LerQrCode splits them from the base
    // address.
    return InfNFeSupl{enderecos->qrCode + "?p=" + parametros, enderecos->urlChave};
}

// Requires a signed NFe (directly or inside nfeProc); the returned text differs from the input
// only between the end of infNFe and the start of Signature.
std::string InsereInfNFeSupl(std::string_view xml, const InfNFeSupl& grupo) {
    // The group is spliced into the text rather than rebuilt from a tree, so the signed bytes of infNFe
    // and the Signature stay exactly as they were signed.
    std::optional<xml::Document> doc;
    try {
        doc.emplace(xml::Document::parse(xml));
    } catch (const xml::XmlError& e) {
        throw ErroQrCode(std::string("infNFeSupl: XML ilegível: ") + e.what());
    }
    const xml::Node nfe = elementoNFe(*doc);
    if (!nfe || !nfe.child("infNFe") || !nfe.child("Signature"))
        throw ErroQrCode("infNFeSupl: o documento não é uma NF-e assinada");

    // Matches the closing infNFe tag with any namespace prefix; regex_search takes the first
    // occurrence.
    static const std::regex fimInfNFe(R"(</([A-Za-z_][\w.-]*:)?infNFe\s*>)");
    // The name must be followed by a blank, '>' or '/', so longer names that start with Signature
    // do not match.
    static const std::regex inicioSignature(R"(<([A-Za-z_][\w.-]*:)?Signature[\s>/])");
    const std::string texto(xml);
    std::smatch fim, assinatura;
    if (!std::regex_search(texto, fim, fimInfNFe))
        throw ErroQrCode("infNFeSupl: fim de infNFe não encontrado");
    const std::size_t de = static_cast<std::size_t>(fim.position(0) + fim.length(0));
    // The search starts right after infNFe closes, so only a Signature that follows infNFe is
    // found.
    if (!std::regex_search(texto.begin() + static_cast<std::ptrdiff_t>(de), texto.end(), assinatura,
                           inicioSignature))
        throw ErroQrCode("infNFeSupl: Signature não encontrada depois de infNFe");
    // Everything from the end of infNFe up to Signature is replaced, so a group inserted earlier
    // is dropped rather than duplicated.
    const std::size_t ate = de + static_cast<std::size_t>(assinatura.position(0));
    // Between infNFe and Signature only an earlier infNFeSupl (or blanks) can be: it is replaced.
    const std::string novo = "<infNFeSupl><qrCode>" + ws::escaparXml(grupo.qrCode) + "</qrCode><urlChave>" +
                             ws::escaparXml(grupo.urlChave) + "</urlChave></infNFeSupl>";
    // qrCode and urlChave are escaped because the parameters can contain characters that are
    // special in XML.
    std::string resultado = texto.substr(0, de) + novo + texto.substr(ate);
    try {
        // Reparsing checks that the spliced text is well-formed and that NFe now holds exactly
        // infNFe, infNFeSupl and Signature; any other child is rejected.
        const xml::Document conferido = xml::Document::parse(resultado);
        const xml::Node n = elementoNFe(conferido);
        const auto filhos = n.children();
        if (filhos.size() != 3 || filhos[1].name() != "infNFeSupl")
            throw ErroQrCode("infNFeSupl: a nota tem elementos inesperados entre infNFe e Signature");
    } catch (const xml::XmlError& e) {
        throw ErroQrCode(std::string("infNFeSupl: ") + e.what());
    }
    return resultado;
}

std::optional<QrCodeLido> LerQrCode(std::string_view qrCode) {
    // Only the first "?p=" separates base and parameters; without it the text is not read as a QR
    // code.
    const auto p = qrCode.find("?p=");
    if (p == std::string_view::npos) return std::nullopt;
    QrCodeLido q;
    q.urlBase = std::string(qrCode.substr(0, p));
    q.parametros = std::string(qrCode.substr(p + 3));
    const auto partes = separar(q.parametros, '|');
    // Key, version and tpAmb are the least any version carries.
    if (partes.size() < 3) return std::nullopt;
    q.chave = partes[0];
    // The key must be 44 characters of digits or upper-case letters, so keys whose CNPJ holds
    // letters pass.
    if (q.chave.size() != 44 || !std::all_of(q.chave.begin(), q.chave.end(), [](char c) {
            return std::isdigit(static_cast<unsigned char>(c)) || (c >= 'A' && c <= 'Z');
        }))
        return std::nullopt;
    // tpAmb must be exactly "1" or "2"; its digit is then stored as a number.
    if (partes[2] != "1" && partes[2] != "2") return std::nullopt;
    q.tpAmb = partes[2][0] - '0';
    const auto dia = [](const std::string& s) { return s.size() == 2 && soDigitos(s); };
    // vNF must parse as a Decimal and use a point: "10.50" passes, "10,50" does not.
    const auto valor = [](const std::string& s) {
        return Decimal::tryParse(s).has_value() && s.find(',') == std::string::npos;
    };
    if (partes[1] == "2") {
        q.versao = 2;
        // Five pieces are key|2|tpAmb|idCsc|hash on line; eight are
        // key|2|tpAmb|day|vNF|digVal|idCsc|hash off line; any other count is rejected.
        if (partes.size() == 5) {
            q.idCsc = partes[3];
        } else if (partes.size() == 8) {
            q.offline = true;
            q.dia = partes[3];
            q.vNF = partes[4];
            q.digVal = partes[5];
            q.idCsc = partes[6];
            if (!dia(q.dia) || !valor(q.vNF) || q.digVal.empty()) return std::nullopt;
        } else {
            return std::nullopt;
        }
        q.hash = partes.back();
        // The hash must be 40 characters, the length hashV2 produces; the identifier must be
        // digits.
        if (!soDigitos(q.idCsc) || q.hash.size() != 40) return std::nullopt;
        // All pieces but the hash: the text that had the CSC appended before hashing.
        q.textoAssinado = juntar(partes, partes.size() - 1);
        return q;
    }
    if (partes[1] == "3") {
        q.versao = 3;
        // On line version 3 has exactly three pieces and nothing signed.
        if (partes.size() == 3) {
            q.textoAssinado.clear();
            return q;
        }
        // Off line it needs exactly eight pieces; tpIdDest and cDest may be empty, but day, vNF
        // and the signature are checked.
        if (partes.size() != 8) return std::nullopt;
        q.offline = true;
        q.dia = partes[3];
        q.vNF = partes[4];
        q.tpIdDest = partes[5];
        q.cDest = partes[6];
        q.assinatura = partes[7];
        if (!dia(q.dia) || !valor(q.vNF) || q.assinatura.empty()) return std::nullopt;
        // The first seven pieces joined again: the text passed to the signing callback when the
        // code was built.
        q.textoAssinado = juntar(partes, 7);
        return q;
    }
    // Any version other than "2" or "3" is not read.
    return std::nullopt;
}

} // namespace kestrova::nfe
