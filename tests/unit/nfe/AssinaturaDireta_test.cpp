// The signer writes SignedInfo itself and digests one canonical pass of the signed element: the
// signed documents must come out byte for byte as xmlsec's own signing makes them, verify with xmlsec
// and stay schema-valid.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AmbienteNFe.h"
#include "infra/xml/Document.h"
#include "infra/xml/XmlError.h"
#include "infra/xml/XmlSigner.h"
#include "nfe/Evento.h"
#include "nfe/GeradorXml.h"
#include "nfe/Inutilizacao.h"

using namespace kestrova;
using namespace kestrova::nfe;
using namespace kestrova::nfe::teste;

namespace {

// The two serializations that each signing test compares byte for byte.
struct Assinaturas {
    std::string direta;  // the signer's
    std::string xmlsec;  // xmlsec's signing of the same text
};

// Parses the text twice so each signing starts from an untouched tree, and serializes both the
// same way so any difference comes from the signing alone.
Assinaturas assinarDosDoisJeitos(const std::string& texto, const std::string& elemento) {
    const xml::XmlSigner signer(Ambiente::get().certificado);
    xml::Document direta = xml::Document::parse(texto);
    signer.sign(direta, elemento);
    xml::Document referencia = xml::Document::parse(texto);
    signer.signWithXmlSec(referencia, elemento);
    return {direta.serialize(false), referencia.serialize(false)};
}

// The same text goes into the trade name, each item's infAdProd with its number (e.g. "LOJA
// CENTRAL 2") and infCpl, so escaping and accents appear across the signed element.
TNFe notaComTextos(int itens, const std::string& texto) {
    TNFe n = notaBase(itens);
    n.Emit.xFant = texto;
    for (auto& d : n.Det)
        d.infAdProd = texto + " " + std::to_string(d.nItem);
    n.InfAdic.infCpl = texto;
    return n;
}

struct CasoNota {
    const char* nome;
    int itens;
    std::string texto;
    bool retirarAcentos;
};

TEST(AssinaturaDireta, NotesAreSignedAsXmlsecSignsThem) {
    Ambiente& a = Ambiente::get();
    const CasoNota casos[] = {
        {"one item", 1, "LOJA CENTRAL", false},
        {"many items", 60, "LOJA CENTRAL", false},
        {"markup characters", 3, "A & B <C> \"D\" 'E' > F && G", false},
        {"accents kept", 2, "AÇÚCAR, CAFÉ E PÃO - SÃO JOÃO D'ÁGUA", false},
        {"accents removed", 2, "AÇÚCAR, CAFÉ E PÃO - SÃO JOÃO D'ÁGUA", true},
        {"everything at once", 25, "Ação & reação <teste> \"aspas\" 'apóstrofo' ç ü ñ", false},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.nome);
        OpcoesXml opcoes;
        opcoes.retirarAcentos = caso.retirarAcentos;
        TNFe nota = notaComTextos(caso.itens, caso.texto);
        // retirarAcentos reaches the generator through OpcoesXml, so one text is signed both with
        // and without accents.
        const std::string gerado = GeradorXml(opcoes).gerar(nota);
        const Assinaturas s = assinarDosDoisJeitos(gerado, "infNFe");
        EXPECT_EQ(s.direta, s.xmlsec);
        // Signing the text through AssinadorNFe must give the same string.
        EXPECT_EQ(a.assinador.assinarNFe(gerado), s.direta);
        const auto v = a.validador.validarNFe(s.direta);
        EXPECT_TRUE(v.valido) << v.mensagem();
        // The document variant returns text and tree together; both must equal the direct result,
        // and the tree must validate without being parsed again.
        const xml::SignedText comArvore = a.assinador.assinarNFeDocumento(gerado);
        EXPECT_EQ(comArvore.xml, s.direta);
        EXPECT_EQ(comArvore.document.serialize(false), s.direta);
        const auto va = a.validador.validarNFe(comArvore.document);
        EXPECT_TRUE(va.valido) << va.mensagem();
        // Verified against the test CA's certificate, the trust anchor of Ambiente.
        const auto r = verificarAssinatura(s.direta, a.ca.certificatePem());
        EXPECT_TRUE(r.valid) << r.message;
    }
}

TEST(AssinaturaDireta, EventsAndVoidingAreSignedAsXmlsecSignsThem) {
    Ambiente& a = Ambiente::get();
    const std::string chave = "35240512345678000195550010000010011123456780";
    const DataHora dh = DataHora::parse("2024-05-11T09:00:00-03:00");
    const TEvento eventos[] = {
        eventoCancelamento(chave, cnpjEmitente, "135240000012345", "Erro & <engano> \"no\" 'pedido' ação", dh, 2),
        eventoCartaCorrecao(chave, cnpjEmitente, "Correção do endereço: Rua \"B\" & 'C', nº 10 > 9", 2, dh, 2),
    };
    for (const auto& e : eventos) {
        SCOPED_TRACE(e.tpEvento);
        // Events sign infEvento; both signing paths must agree even with markup characters and
        // accents in the reason fields.
        const Assinaturas s = assinarDosDoisJeitos(gerarXmlEvento(e), "infEvento");
        EXPECT_EQ(s.direta, s.xmlsec);
        const auto v = a.validador.validarEvento(s.direta);
        EXPECT_TRUE(v.valido) << v.mensagem();
        EXPECT_TRUE(verificarAssinatura(s.direta, a.ca.certificatePem()).valid);
    }
    TInutNFe inut;
    inut.cUF = 35;
    inut.ano = 2024;
    inut.CNPJ = cnpjEmitente;
    inut.serie = 1;
    inut.nNFIni = 10;
    inut.nNFFin = 12;
    inut.xJust = "Numeração pulada & <falha> \"do\" 'sistema'";
    // Voiding signs infInut over the range 10 to 12 with markup in the justification.
    const Assinaturas s = assinarDosDoisJeitos(gerarXmlInutilizacao(inut), "infInut");
    EXPECT_EQ(s.direta, s.xmlsec);
    const auto v = a.validador.validarInutilizacao(s.direta);
    EXPECT_TRUE(v.valido) << v.mensagem();
    EXPECT_TRUE(verificarAssinatura(s.direta, a.ca.certificatePem()).valid);
    // Exit code 0 from xmlsec1 means the outside tool verified the signature.
    EXPECT_EQ(a.verificarComXmlsec1("inut-direta.xml", s.direta, "infInut"), 0);
}

// Text the generator never writes, where the canonical form differs from what was read: attributes
// out of order and escaped differently, an inherited xml:lang, namespaces declared above the element,
// empty-element shorthand, character references, blanks between elements, an XML declaration.
TEST(AssinaturaDireta, CanonicalFormIsTakenFromTheTreeNotTheText) {
    Ambiente& a = Ambiente::get();
    const std::string casos[] = {
        "<raiz xmlns=\"urn:a\" xmlns:b=\"urn:b\" xml:lang=\"pt\"><doc z=\"1\" Id=\"X1\" a='&gt;&apos;&#9;'>"
        "<b:t b:k=\"v\">x &amp; &lt; &gt; \" ' &#xD; &#65; ç</b:t><e/>\n  <f   >  </f></doc></raiz>",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<raiz><doc Id=\"s&amp;&quot;&lt;\"><![CDATA[a<b&c]]></doc>"
        "<outro/></raiz>",
        "<raiz xmlns=\"urn:a\"><doc xmlns:b=\"urn:b\" Id=\"X2\" xml:space=\"preserve\"><b:t/></doc></raiz>",
        "<raiz xmlns=\"urn:a\"><doc b=\"2\" Id=\"X3\" a=\"x&#9;y&#10;&quot;&lt;&gt;&amp;'\"><!-- c --><t xmlns=\"\">"
        "&#xD;&gt;<w xmlns=\"urn:a\"/></t><u xmlns=\"urn:c\"><v c=\"\" a=\"1\"/></u><![CDATA[<&>]]>\n \t</doc></raiz>",
        "<raiz><doc Id=\"X4\"><?pi dentro?><t>&#x1F600; \xC3\xA9</t></doc></raiz>",
    };
    for (const auto& texto : casos) {
        SCOPED_TRACE(texto);
        // Each case signs the element named "doc" through its Id attribute; the tree's canonical
        // form, not the raw text, must decide the digest.
        const Assinaturas s = assinarDosDoisJeitos(texto, "doc");
        EXPECT_EQ(s.direta, s.xmlsec);
        const auto doc = xml::Document::parse(s.direta);
        // Parses the signed text again and verifies it with the test CA, so what is written must
        // verify as read back.
        const auto r = xml::verifySignature(doc, "doc", a.ca.certificatePem());
        EXPECT_TRUE(r.valid) << r.message;
    }
    // And it is what the outside tool accepts.
    const std::string assinado = assinarDosDoisJeitos(casos[0], "doc").direta;
    // Only the first case, with inherited namespaces and xml:lang, also goes through xmlsec1.
    EXPECT_EQ(a.verificarComXmlsec1("canonico-direta.xml", assinado, "doc"), 0);
}

// Text signed as text reads back as the tree that was signed: what the generators write gets the
// Signature written into it, anything around the root (a declaration, a comment, blanks) is served by
// serializing the signed tree, without the declaration, as before.
TEST(AssinaturaDireta, SignedTextIsTheSignedTree) {
    Ambiente& a = Ambiente::get();
    const xml::XmlSigner signer(a.certificado);
    const std::string casos[] = {
        "<raiz xmlns=\"urn:a\"><doc Id=\"A1\"><t>x</t><e/></doc></raiz>",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><raiz><doc Id=\"A2\">x</doc></raiz>",
        "<!-- antes --><raiz><doc Id=\"A3\">x</doc></raiz>",
        "<raiz><doc Id=\"A4\">x</doc></raiz>\n",
        "<p:raiz xmlns:p=\"urn:p\"><p:lote><doc Id=\"A5\">x</doc></p:lote></p:raiz>",
    };
    for (const auto& texto : casos) {
        SCOPED_TRACE(texto);
        // signText returns the signed text and the signed tree together.
        const xml::SignedText r = signer.signText(texto, "doc");
        // No XML declaration may appear in the output, even when the input had one.
        EXPECT_EQ(r.xml.find("<?xml"), std::string::npos);
        const auto lido = xml::Document::parse(r.xml);
        // The written text, parsed again, must canonicalize exactly like the tree that was signed.
        EXPECT_EQ(lido.canonical(), r.document.canonical());
        const auto v = xml::verifySignature(lido, "doc", a.ca.certificatePem());
        EXPECT_TRUE(v.valid) << v.message;
    }
}

TEST(AssinaturaDireta, ARefusedSigningLeavesTheDocumentAsItWas) {
    const xml::XmlSigner signer(Ambiente::get().certificado);
    const std::string casos[] = {
        "<raiz><doc>sem Id</doc></raiz>",
        "<raiz><doc Id=\"a\"/><doc Id=\"b\"/></raiz>",
        "<raiz><outro Id=\"a\"/></raiz>",
        "<doc Id=\"raiz\">sem pai</doc>",
    };
    for (const auto& texto : casos) {
        SCOPED_TRACE(texto);
        xml::Document doc = xml::Document::parse(texto);
        const std::string antes = doc.serialize(false);
        // Cases: no Id, two doc elements, no doc element, doc as the root; each throws XmlError
        // before the tree is changed.
        EXPECT_THROW(signer.sign(doc, "doc"), xml::XmlError);
        EXPECT_EQ(doc.serialize(false), antes);
    }
    // Signed once: a second signature is refused and the first one stays alone.
    xml::Document doc = xml::Document::parse("<raiz><doc Id=\"a\">x</doc></raiz>");
    signer.sign(doc, "doc");
    const std::string assinado = doc.serialize(false);
    // A second signature on the same element is refused and the serialized document stays as after
    // the first.
    EXPECT_THROW(signer.sign(doc, "doc"), xml::XmlError);
    EXPECT_EQ(doc.serialize(false), assinado);
}

} // namespace
