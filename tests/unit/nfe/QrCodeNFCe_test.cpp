// The NFC-e supplementary group: the QR-code text of each version and emission form, checked against
// the official schema's own patterns, placed in a signed note that stays schema-valid and verifiable.
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AmbienteNFe.h"
#include "infra/crypto/Digest.h"
#include "nfe/GeradorXml.h"
#include "nfe/QrCodeNFCe.h"

using namespace kestrova;
using namespace kestrova::nfe;
using namespace kestrova::nfe::teste;

namespace {

const std::string kCsc = "0123456789ABCDEF0123456789ABCDEF";

enum class Consumidor { Nenhum, Cpf, Cnpj, Estrangeiro };

/// An NFC-e that is schema-valid as it is (no infNFeSupl yet): the model note turned into a consumer
/// sale, on line (tpEmis 1) or in offline contingency (tpEmis 9).
TNFe notaNFCe(int tpEmis, Consumidor consumidor, int tpAmb = 2) {
    // The note starts from the shared model note and only its identification, consumer and freight
    // fields change, so every case keeps the key and totals that the model note already has.
    TNFe n = notaBase();
    n.Ide.mod = 65;
    n.Ide.tpImp = 4;
    n.Ide.indPres = 1;
    n.Ide.indFinal = 1;
    n.Ide.tpAmb = tpAmb;
    n.Ide.tpEmis = tpEmis;
    // The contingency form also gets a contingency time and a justification text; the offline
    // QR-code cases need these so the note stays schema-valid.
    if (tpEmis == 9) {
        n.Ide.dhCont = DataHora::parse("2024-05-10T00:00:00-03:00");
        n.Ide.xJust = "Servico de internet nao funcionando ou servico fora de operacao";
    }
    n.Dest.indIEDest = 9;
    n.Dest.IE.clear();
    switch (consumidor) {
    case Consumidor::Nenhum:
        // With no consumer, the whole Dest group is replaced by an empty one, which also drops the
        // indIEDest and IE set just above.
        n.Dest = TDest();
        break;
    case Consumidor::Cpf:
        // The document is given with punctuation; the v3 offline case expects cDest as digits
        // only, "12345678909", so the builder has to strip the mask.
        n.Dest.CNPJCPF = "123.456.789-09";
        break;
    case Consumidor::Cnpj:
        n.Dest.CNPJCPF = "11.444.777/0001-61";
        break;
    case Consumidor::Estrangeiro:
        n.Dest.CNPJCPF.clear();
        n.Dest.idEstrangeiro = "AB123456";
        break;
    }
    n.Transp.modFrete = 9;
    return n;
}

// Signs the generated XML with the environment's signer; every group-building case starts from
// this signed text, since an unsigned note is refused.
std::string assinada(TNFe n) {
    const std::string xml = GeradorXml().gerar(n);
    return Ambiente::get().assinador.assinarNFe(xml);
}

// Serves as the RSA-SHA1 signer callback: it signs the given text with the test certificate and
// returns the result in base64, as the v3 offline field carries it.
std::string assinaV3(std::string_view texto) {
    return crypto::base64(Ambiente::get().certificado.signSha1(texto));
}

std::string lerArquivo(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

/// The qrCode pattern the schema gives for one layout ("QRCODE V2 ONLINE", ...), taken from the
/// schema file itself and anchored as XSD patterns are.
std::regex padraoDoSchema(const std::string& nome) {
    // Static, so the schema file is read once and reused by every call across all tests.
    static const std::string xsd = lerArquivo(std::filesystem::path(KESTROVA_SCHEMAS_DIR) /
                                              "PL_009p_NT2024_003_v1.03" / "leiauteNFe_v4.00.xsd");
    // The pattern for each layout is located by the XML comment that names it; the first value
    // attribute after that comment is taken as the pattern.
    const auto c = xsd.find("<!--" + nome + "-->");
    EXPECT_NE(c, std::string::npos) << nome;
    const auto v = xsd.find("value=\"", c) + 7;
    std::string padrao = xsd.substr(v, xsd.find('"', v) - v);
    // The attribute text is still XML-escaped, so each "&amp;" becomes "&" before the pattern is
    // used as a regex.
    for (std::size_t i; (i = padrao.find("&amp;")) != std::string::npos;)
        padrao.replace(i, 5, "&");
    // XSD patterns match the whole value. Wrapping the pattern in a group keeps a top-level
    // alternation inside the anchors: "a|b" becomes "^(a|b)$" rather than "^a|b$".
    return std::regex("^(" + padrao + ")$");
}

// Five layout names. For each case, exactly one of these must match the generated text and the
// other four must not.
const char* const kPadroes[] = {"QRCODE V1", "QRCODE V2 ONLINE", "QRCODE V2 OFFLINE", "QRCODE V3 ONLINE",
                                "QRCODE V3 OFFLINE"};

} // namespace

TEST(QrCodeNFCe, EachVersionAndFormMatchesItsSchemaPatternAndStaysSignedAndValid) {
    struct Caso {
        const char* nome;
        VersaoQrCode versao;
        int tpEmis;
        Consumidor consumidor;
        int tpAmb;
        const char* padrao;
        const char* tpIdDest;
        const char* cDest;
    };
    // The tpIdDest and cDest columns are checked only for v3 offline; there, CPF maps to "2", CNPJ
    // to "1", a foreigner to "3" with no cDest, and no consumer leaves both empty.
    const Caso casos[] = {
        {"v2 on line", VersaoQrCode::V2, 1, Consumidor::Cpf, 2, "QRCODE V2 ONLINE", "", ""},
        {"v2 on line, production", VersaoQrCode::V2, 1, Consumidor::Nenhum, 1, "QRCODE V2 ONLINE", "", ""},
        {"v2 off line", VersaoQrCode::V2, 9, Consumidor::Nenhum, 2, "QRCODE V2 OFFLINE", "", ""},
        {"v3 on line", VersaoQrCode::V3, 1, Consumidor::Cnpj, 2, "QRCODE V3 ONLINE", "", ""},
        {"v3 off line, CPF", VersaoQrCode::V3, 9, Consumidor::Cpf, 2, "QRCODE V3 OFFLINE", "2",
         "12345678909"},
        {"v3 off line, CNPJ", VersaoQrCode::V3, 9, Consumidor::Cnpj, 2, "QRCODE V3 OFFLINE", "1",
         "11444777000161"},
        {"v3 off line, foreigner", VersaoQrCode::V3, 9, Consumidor::Estrangeiro, 2, "QRCODE V3 OFFLINE", "3",
         ""},
        {"v3 off line, no consumer", VersaoQrCode::V3, 9, Consumidor::Nenhum, 2, "QRCODE V3 OFFLINE", "", ""},
    };
    Ambiente& a = Ambiente::get();
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        TNFe n = notaNFCe(c.tpEmis, c.consumidor, c.tpAmb);
        const std::string xml = assinada(n);
        ParametrosQrCode p;
        p.versao = c.versao;
        // The CSC id is given with leading zeros so the v2 cases can check that the text drops
        // them.
        p.idCsc = "000001";
        p.csc = kCsc;
        // The signer is needed for v3 offline; the refusal case "v3 off line without signer" shows
        // the builder fails without it.
        p.assinaRsaSha1 = assinaV3;
        const InfNFeSupl g = MontaInfNFeSupl(xml, p);

        // The schema's own patterns: exactly the one of this layout matches.
        for (const char* nome : kPadroes)
            EXPECT_EQ(std::regex_match(g.qrCode, padraoDoSchema(nome)), std::string(nome) == c.padrao)
                << nome;
        // The model note is expected to belong to SP. The text before "?p=" must equal the table's
        // QR address for that state and environment, and urlChave must equal its lookup address.
        const auto enderecos = EnderecosConsultaNFCe("SP", c.tpAmb);
        ASSERT_TRUE(enderecos);
        EXPECT_EQ(g.qrCode.substr(0, g.qrCode.find("?p=")), enderecos->qrCode);
        EXPECT_EQ(g.urlChave, enderecos->urlChave);

        // Taken apart, every parameter agrees with the note.
        const auto q = LerQrCode(g.qrCode);
        ASSERT_TRUE(q);
        EXPECT_EQ(q->chave, n.chave);
        // The enum's integer value is compared with the version number that the reader parsed from
        // the text.
        EXPECT_EQ(q->versao, static_cast<int>(c.versao));
        EXPECT_EQ(q->tpAmb, c.tpAmb);
        EXPECT_EQ(q->offline, c.tpEmis == 9);
        if (c.tpEmis == 9) {
            EXPECT_EQ(q->dia, "10");
            // vNF is expected in the form that format(2, 2) produces from the note's total; the
            // reader refuses a comma as the decimal separator.
            EXPECT_EQ(q->vNF, n.Total.ICMSTot.vNF.format(2, 2));
        }
        if (c.versao == VersaoQrCode::V2) {
            EXPECT_EQ(q->idCsc, "1"); // leading zeros dropped
            EXPECT_EQ(q->hash, [&] {
                // The v2 hash is the uppercase hex SHA-1 of the signed part of the text followed
                // directly by the CSC, computed here on its own.
                std::string h = crypto::hex(crypto::sha1(q->textoAssinado + kCsc));
                for (char& ch : h)
                    ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
                return h;
            }());
            if (c.tpEmis == 9) {
                // A base64 SHA-1 digest is 28 characters long. The decode check confirms these 28
                // characters really are the 20-byte digest.
                const std::string digest = xml.substr(xml.find("<DigestValue>") + 13, 28);
                EXPECT_EQ(crypto::base64Decode(digest).size(), 20u);
                std::string hex;
                // digVal is the hex of the base64 characters themselves, not of the decoded bytes.
                // So 28 characters give 56 hex digits, the length the reader test uses.
                for (unsigned char ch : digest) {
                    static const char d[] = "0123456789ABCDEF";
                    hex += d[ch >> 4];
                    hex += d[ch & 15];
                }
                EXPECT_EQ(q->digVal, hex);
            }
        } else if (c.tpEmis == 9) {
            EXPECT_EQ(q->tpIdDest, c.tpIdDest);
            EXPECT_EQ(q->cDest, c.cDest);
            // The v3 offline signature has to verify against the test certificate's public key,
            // over the exact text the reader reports as signed.
            EXPECT_TRUE(crypto::verifySha1(a.certificado.certificatePem(), q->textoAssinado,
                                           crypto::base64Decode(q->assinatura)));
        }

        // The group placed after signing: the note is schema-valid and its signature still verifies.
        const std::string completa = InsereInfNFeSupl(xml, g);
        const auto v = a.validador.validarNFe(completa);
        EXPECT_TRUE(v.valido) << v.mensagem();
        // The signature is checked twice, by the library verifier against the CA and by the
        // external xmlsec1 tool with infNFe as the reference; the tool returns 0 on success.
        EXPECT_TRUE(verificarAssinatura(completa, a.ca.certificatePem()).valid);
        EXPECT_EQ(a.verificarComXmlsec1("nfce.xml", completa, "infNFe"), 0);
        // This checks the placement: the group follows infNFe directly and comes before Signature,
        // so adding it leaves the signed element untouched.
        EXPECT_LT(completa.find("</infNFe><infNFeSupl><qrCode>"), completa.find("<Signature"));
    }
}

TEST(QrCodeNFCe, KnownHashOfVersion2) {
    // A fixed note (key of the model note as an NFC-e on line) and a fixed CSC: the hash must be the
    // SHA-1 of "chave|2|2|1" followed by the CSC, computed apart from the program.
    TNFe n = notaNFCe(1, Consumidor::Nenhum);
    const std::string xml = assinada(n);
    ParametrosQrCode p;
    p.versao = VersaoQrCode::V2;
    p.idCsc = "1";
    p.csc = kCsc;
    const InfNFeSupl g = MontaInfNFeSupl(xml, p);
    // Asserted first because the expected text below embeds this key; a different key would make
    // the hash comparison meaningless.
    ASSERT_EQ(n.chave, "35240512345678000195650010000010011123456780");
    EXPECT_EQ(g.qrCode,
              "https://www.homologacao.nfce.fazenda.sp.gov.br/qrcode?p="
              "35240512345678000195650010000010011123456780|2|2|1|976BE78D4D83A01604C400D51CC898B6E1F2D8ED");
}

// Each refusal must throw ErroQrCode whose message contains the given fragment and never the CSC
// text itself.
TEST(QrCodeNFCe, RefusalsNameTheFaultAndNeverTheCsc) {
    TNFe nfe55 = notaBase();
    const std::string modelo55 = assinada(nfe55);
    TNFe semAssinatura = notaNFCe(1, Consumidor::Nenhum);
    const std::string naoAssinada = GeradorXml().gerar(semAssinatura);
    const std::string online = assinada(notaNFCe(1, Consumidor::Nenhum));
    const std::string offline = assinada(notaNFCe(9, Consumidor::Nenhum));
    TNFe outraUf = notaNFCe(1, Consumidor::Nenhum);
    // No state table entry exists for code 99, so the address lookup fails and the message names
    // that code.
    outraUf.Ide.cUF = 99;
    const std::string ufDesconhecida = assinada(outraUf);

    struct Caso {
        const char* nome;
        std::string xml;
        VersaoQrCode versao;
        std::string idCsc;
        std::string csc;
        bool assina;
        const char* trecho;
    };
    const Caso casos[] = {
        {"model 55", modelo55, VersaoQrCode::V3, "1", kCsc, true, "modelo 55"},
        {"unsigned", naoAssinada, VersaoQrCode::V3, "1", kCsc, true, "não está assinada"},
        {"not XML", "<NFe", VersaoQrCode::V2, "1", kCsc, true, "XML ilegível"},
        {"v2 without CSC", online, VersaoQrCode::V2, "1", "", true, "CSC"},
        {"v2 without CSC id", online, VersaoQrCode::V2, "", kCsc, true, "CSC"},
        {"v2 CSC id not digits", online, VersaoQrCode::V2, "A1", kCsc, true, "identificador do CSC"},
        {"v2 CSC id too long", online, VersaoQrCode::V2, "1234567", kCsc, true, "identificador do CSC"},
        {"v3 off line without signer", offline, VersaoQrCode::V3, "1", kCsc, false, "assinatura"},
        {"state without addresses", ufDesconhecida, VersaoQrCode::V2, "1", kCsc, true, "UF de código 99"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        ParametrosQrCode p;
        p.versao = c.versao;
        p.idCsc = c.idCsc;
        p.csc = c.csc;
        // Only the v3 offline case leaves the signer out, to provoke the "assinatura" refusal.
        if (c.assina) p.assinaRsaSha1 = assinaV3;
        try {
            MontaInfNFeSupl(c.xml, p);
            ADD_FAILURE() << "no error";
        } catch (const ErroQrCode& e) {
            const std::string m = e.what();
            EXPECT_NE(m.find(c.trecho), std::string::npos) << m;
            EXPECT_EQ(m.find(kCsc), std::string::npos) << m;
        }
    }
}

TEST(QrCodeNFCe, AddressesOverrideTheStateTable) {
    const std::string xml = assinada(notaNFCe(1, Consumidor::Nenhum));
    ParametrosQrCode p;
    // Explicit addresses replace the state table lookup. The text must begin with the given QR
    // address followed by "?p=".
    p.enderecos = EnderecosNFCe{"https://qr.example.test/nfce", "https://qr.example.test/consulta"};
    const InfNFeSupl g = MontaInfNFeSupl(xml, p);
    EXPECT_EQ(g.qrCode.rfind("https://qr.example.test/nfce?p=", 0), 0u) << g.qrCode;
    EXPECT_EQ(g.urlChave, "https://qr.example.test/consulta");
}

TEST(QrCodeNFCe, StateTableHasBothEnvironmentsOfEveryState) {
    // The 27 state codes. Each must resolve in both environments, 1 and 2, to an address that
    // starts with "http".
    const char* ufs[] = {"RO", "AC", "AM", "RR", "PA", "AP", "TO", "MA", "PI", "CE", "RN", "PB", "PE", "AL",
                         "SE", "BA", "MG", "ES", "RJ", "SP", "PR", "SC", "RS", "MS", "MT", "GO", "DF"};
    for (const char* uf : ufs)
        for (int tpAmb : {1, 2}) {
            SCOPED_TRACE(std::string(uf) + " " + std::to_string(tpAmb));
            const auto e = EnderecosConsultaNFCe(uf, tpAmb);
            ASSERT_TRUE(e);
            EXPECT_EQ(e->qrCode.rfind("http", 0), 0u);
            // The schema's limits of urlChave.
            EXPECT_GE(e->urlChave.size(), 21u);
            EXPECT_LE(e->urlChave.size(), 85u);
        }
    struct Caso {
        const char* uf;
        int tpAmb;
        const char* qrCode;
        const char* urlChave;
    };
    const Caso conhecidos[] = {
        {"SP", 2, "https://www.homologacao.nfce.fazenda.sp.gov.br/qrcode",
         "https://www.homologacao.nfce.fazenda.sp.gov.br/NFCeConsultaPublica"},
        {"sp", 1, "https://www.nfce.fazenda.sp.gov.br/qrcode",
         "https://www.nfce.fazenda.sp.gov.br/NFCeConsultaPublica"},
        {"RS", 1, "https://www.sefaz.rs.gov.br/NFCE/NFCE-COM.aspx", "www.sefaz.rs.gov.br/nfce/consulta"},
        {"MG", 2, "https://portalsped.fazenda.mg.gov.br/portalnfce/sistema/qrcode.xhtml",
         "https://hportalsped.fazenda.mg.gov.br/portalnfce"},
    };
    for (const Caso& c : conhecidos) {
        const auto e = EnderecosConsultaNFCe(c.uf, c.tpAmb);
        ASSERT_TRUE(e) << c.uf;
        EXPECT_EQ(e->qrCode, c.qrCode);
        EXPECT_EQ(e->urlChave, c.urlChave);
    }
    // An unknown state, environment 3 and an empty code each yield an empty result rather than
    // throwing.
    EXPECT_FALSE(EnderecosConsultaNFCe("XX", 2));
    EXPECT_FALSE(EnderecosConsultaNFCe("SP", 3));
    EXPECT_FALSE(EnderecosConsultaNFCe("", 1));
}

TEST(QrCodeNFCe, GroupIsPlacedInsideAnNfeProcAndReplacesAnEarlierOne) {
    Ambiente& a = Ambiente::get();
    TNFe n = notaNFCe(1, Consumidor::Nenhum);
    const std::string xml = assinada(n);
    const InfNFeSupl primeiro{"https://x.example/qr?p=" + n.chave + "|3|2", "https://x.example/consulta"};
    const InfNFeSupl segundo{"https://y.example/qr?p=" + n.chave + "|3|2&x<y", "https://y.example/consulta"};
    const std::string uma = InsereInfNFeSupl(xml, primeiro);
    // Inserting again replaces the earlier group instead of adding a second one, so no trace of
    // x.example may remain.
    const std::string outra = InsereInfNFeSupl(uma, segundo);
    EXPECT_EQ(outra.find("x.example"), std::string::npos);
    // The "&" and "<" in the new text must appear escaped inside qrCode.
    EXPECT_NE(outra.find("|3|2&amp;x&lt;y</qrCode>"), std::string::npos) << outra;
    EXPECT_TRUE(verificarAssinatura(outra, a.ca.certificatePem()).valid);

    // A minimal processed note: the signed NFe followed by a protocol. The group must go inside
    // NFe, before Signature closes NFe and protNFe follows.
    const std::string proc =
        "<nfeProc xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"4.00\">" + xml +
        "<protNFe versao=\"4.00\"><infProt><cStat>100</cStat></infProt></protNFe></nfeProc>";
    const std::string procCom = InsereInfNFeSupl(proc, primeiro);
    EXPECT_NE(procCom.find("</infNFe><infNFeSupl>"), std::string::npos);
    EXPECT_NE(procCom.find("</Signature></NFe><protNFe"), std::string::npos);
    // The group is read from an nfeProc as well.
    ParametrosQrCode p;
    // With default parameters, the group is built from the note inside nfeProc and comes out as a
    // v3 text with tpAmb 2 and the SP table address; the inserted group's address does not carry
    // over.
    EXPECT_EQ(MontaInfNFeSupl(procCom, p).qrCode,
              "https://www.homologacao.nfce.fazenda.sp.gov.br/qrcode?p=" + n.chave + "|3|2");

    // An unsigned note, an empty NFe and non-XML text all have no place for the group and must
    // throw.
    for (const std::string& ruim : {GeradorXml().gerar(n), std::string("<NFe/>"), std::string("x")})
        EXPECT_THROW(InsereInfNFeSupl(ruim, primeiro), ErroQrCode) << ruim;
}

TEST(QrCodeNFCe, ReaderRefusesTextsOutsideTheLayouts) {
    const std::string chave = "35240512345678000195650010000010011123456780";
    const std::string h = std::string(40, 'A');
    // The accepted shapes: v2 online (key, 2, tpAmb, CSC id, 40-character hash), v2 offline (adds
    // day, vNF and a 56-character digVal), v3 online (key, 3, tpAmb) and v3 offline (day, vNF,
    // tpIdDest, cDest, signature).
    const std::string bons[] = {
        "https://a/qr?p=" + chave + "|2|2|1|" + h,
        "https://a/qr?p=" + chave + "|2|1|10|15.00|" + std::string(56, 'B') + "|1|" + h,
        "https://a/qr?p=" + chave + "|3|2",
        "https://a/qr?p=" + chave + "|3|2|10|15.00|||QUJD",
    };
    for (const auto& t : bons)
        EXPECT_TRUE(LerQrCode(t)) << t;
    // Refused: no query, key only, a 43-character key, tpAmb 3, version 4, a 39-character hash, a
    // non-digit CSC id, a one-digit day, a comma decimal, an empty signature and a missing field.
    const std::string ruins[] = {
        "",
        "https://a/qr",
        "https://a/qr?p=" + chave,
        "https://a/qr?p=" + chave.substr(1) + "|3|2",
        "https://a/qr?p=" + chave + "|3|3",
        "https://a/qr?p=" + chave + "|4|2",
        "https://a/qr?p=" + chave + "|2|2|1|" + h.substr(1),
        "https://a/qr?p=" + chave + "|2|2|X|" + h,
        "https://a/qr?p=" + chave + "|3|2|1|15.00|||QUJD",
        "https://a/qr?p=" + chave + "|3|2|10|15,00|||QUJD",
        "https://a/qr?p=" + chave + "|3|2|10|15.00|||",
        "https://a/qr?p=" + chave + "|3|2|10|15.00||",
    };
    for (const auto& t : ruins)
        EXPECT_FALSE(LerQrCode(t)) << t;
}
