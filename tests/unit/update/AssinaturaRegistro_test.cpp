/*
 * Tests the signing of update records. TextoCanonicoRegistro turns the fields that decide a
 * record's effect into one byte string. AssinaRegistro signs that string with an Ed25519 secret
 * key, and ConfereAssinaturaRegistro checks the stored signature against a public key.
 */
#include "update/AssinaturaRegistro.h"

#include <gtest/gtest.h>

#include <functional>

#include "infra/crypto/Ed25519.h"

using namespace kestrova;
using namespace kestrova::update;

namespace {
// A record whose operation text uses CRLF, so the byte lengths in the canonical text count the CR
// bytes.
RegistroAtualizacao exemplo() {
    RegistroAtualizacao r;
    r.id = 12;
    r.atAtiva = 1;
    r.versao = "4.0.1";
    r.release = "17";
    r.memoQuem = "todos";
    r.memoOperacao = "<script>\r\n<inicio>\r\nUPDATE X SET A = 1\r\n<fim>\r\n";
    r.descricao = "ajuste";
    r.dataAt = "2026-03-01";
    return r;
}
} // namespace

TEST(AssinaturaRegistro, CanonicalTextKeepsTheFieldsApart) {
    RegistroAtualizacao r = exemplo();
    // A header line is followed by each signed field as "<byte length>:<value>\n". id 12 becomes
    // "2:12", and the operation text is 10+10+20+7 = 47 bytes. Description and date are absent.
    EXPECT_EQ(TextoCanonicoRegistro(r), "kestrova-atualizacao-v1\n2:12\n1:1\n5:4.0.1\n2:17\n5:todos\n"
                                        "47:<script>\r\n<inicio>\r\nUPDATE X SET A = 1\r\n<fim>\r\n\n");
    // A line moved from the addressees into the operation text is another byte string.
    RegistroAtualizacao a = exemplo(), b = exemplo();
    a.memoQuem = "todos\n<script>";
    a.memoOperacao = "X";
    b.memoQuem = "todos";
    b.memoOperacao = "<script>\nX";
    EXPECT_NE(TextoCanonicoRegistro(a), TextoCanonicoRegistro(b));
}

// Every field that decides what a record does, and for whom, is covered; the description and date are not.
TEST(AssinaturaRegistro, AChangedFieldOrAnotherKeyFails) {
    // Two independent key pairs: one signs, the other serves as the wrong key.
    const auto maker = crypto::geraParEd25519();
    const auto outro = crypto::geraParEd25519();
    RegistroAtualizacao assinado = exemplo();
    assinado.assinatura = AssinaRegistro(assinado, maker.secreta);
    ASSERT_TRUE(ConfereAssinaturaRegistro(assinado, maker.publica));

    struct Caso {
        const char* nome;
        std::function<void(RegistroAtualizacao&)> muda;
        bool valido;
    } casos[] = {
        {"unchanged", [](RegistroAtualizacao&) {}, true},
        {"description and date are not signed",
         [](RegistroAtualizacao& r) {
             r.descricao = "outra";
             r.dataAt = "2030-01-01";
         },
         true},
        {"id", [](RegistroAtualizacao& r) { r.id = 13; }, false},
        {"at_ativa (turned into an error-code record)", [](RegistroAtualizacao& r) { r.atAtiva = 99; },
         false},
        {"versao", [](RegistroAtualizacao& r) { r.versao = "4.0.2"; }, false},
        {"release", [](RegistroAtualizacao& r) { r.release = "18"; }, false},
        {"addressees", [](RegistroAtualizacao& r) { r.memoQuem = "11.222.333/0001-81"; }, false},
        {"one byte of the operation", [](RegistroAtualizacao& r) { r.memoOperacao[30] ^= 1; }, false},
        {"no signature", [](RegistroAtualizacao& r) { r.assinatura.clear(); }, false},
        {"garbage signature", [](RegistroAtualizacao& r) { r.assinatura = "not base64!"; }, false},
        {"another key's signature",
         [&](RegistroAtualizacao& r) { r.assinatura = AssinaRegistro(r, outro.secreta); }, false},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        // Each case changes its own copy of the signed record, so one change never carries into
        // the next case.
        RegistroAtualizacao r = assinado;
        c.muda(r);
        EXPECT_EQ(ConfereAssinaturaRegistro(r, maker.publica), c.valido);
    }
    // An empty public key and another pair's public key both refuse a correct signature.
    EXPECT_FALSE(ConfereAssinaturaRegistro(assinado, ""));
    EXPECT_FALSE(ConfereAssinaturaRegistro(assinado, outro.publica));
}
