// Secrets in memory: every holder leaves zeros behind, wherever the bytes were.
#include "infra/crypto/SecretString.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <new>
#include <string>

#include "infra/http/Client.h"

using kestrova::crypto::SecretString;
using kestrova::crypto::wipe;

namespace {

bool zeros(const char* p, std::size_t n) {
    return std::all_of(p, p + n, [](char c) { return c == 0; });
}

bool contem(const unsigned char* p, std::size_t n, const std::string& parte) {
    return std::search(p, p + n, parte.begin(), parte.end(),
                       [](unsigned char a, char b) { return a == static_cast<unsigned char>(b); }) != p + n;
}

// Short texts live inside the string object, long ones on the heap: both are covered.
const std::string kCurta = "s3nh@";
const std::string kLonga(100, 'k');

} // namespace

TEST(SecretString, WipeZeroesTheWholeBuffer) {
    for (const std::string& valor : {kCurta, kLonga}) {
        SCOPED_TRACE(valor.size());
        std::string s = valor;
        s.resize(2); // shortened: the rest of the secret is still in the buffer
        const char* p = s.data();
        const std::size_t capacidade = s.capacity();
        wipe(s);
        EXPECT_TRUE(s.empty());
        EXPECT_EQ(s.data(), p); // the buffer is kept (cleared, not freed), so it can be looked at
        EXPECT_TRUE(zeros(p, capacidade));
    }
}

TEST(SecretString, TakingATextWipesItsSource) {
    for (const std::string& valor : {kCurta, kLonga}) {
        SCOPED_TRACE(valor.size());
        std::string fonte = valor;
        const char* p = fonte.data();
        SecretString segredo(std::move(fonte));
        EXPECT_EQ(segredo, valor);
        if (p == fonte.data()) { // copied out of the object rather than stolen: wiped
            EXPECT_TRUE(zeros(p, valor.size()));
        }
        SecretString outro(std::move(segredo));
        EXPECT_TRUE(segredo.empty());
        EXPECT_EQ(outro, valor);
        outro.clear();
        EXPECT_TRUE(outro.empty());
    }
}

// The bytes of a destroyed holder: what a core file or the next user of the memory would see. Only the
// object's own storage can be read after its end, so short secrets (kept inside it) show it.
TEST(SecretString, HoldersLeaveNoCopyWhenDestroyed) {
    {
        alignas(SecretString) unsigned char bruto[sizeof(SecretString)];
        auto* s = new (bruto) SecretString(kCurta);
        ASSERT_TRUE(contem(bruto, sizeof bruto, kCurta));
        s->~SecretString();
        EXPECT_FALSE(contem(bruto, sizeof bruto, kCurta));
    }
    {
        SecretString origem(kCurta);
        alignas(SecretString) unsigned char bruto[sizeof(SecretString)];
        auto* s = new (bruto) SecretString(kLonga);
        *s = origem; // replaced: the old value is wiped, the new one is a copy of its own
        EXPECT_EQ(*s, kCurta);
        s->~SecretString();
        EXPECT_FALSE(contem(bruto, sizeof bruto, kCurta));
    }
    {
        // The TLS identity of a SEFAZ connection holds the certificate's password the same way.
        alignas(kestrova::http::ClientIdentity) unsigned char bruto[sizeof(kestrova::http::ClientIdentity)];
        auto* id = new (bruto) kestrova::http::ClientIdentity;
        id->password = kCurta;
        kestrova::http::ClientIdentity copia = *id;
        EXPECT_EQ(copia.password, kCurta);
        id->~ClientIdentity();
        EXPECT_FALSE(contem(bruto, sizeof bruto, kCurta));
    }
}

TEST(SecretString, FingerprintTellsSecretsApartWithoutHoldingThem) {
    const std::string a = kestrova::crypto::fingerprint(SecretString(kCurta));
    EXPECT_EQ(a, kestrova::crypto::fingerprint(SecretString(kCurta)));
    EXPECT_NE(a, kestrova::crypto::fingerprint(SecretString(kLonga)));
    EXPECT_EQ(a.find(kCurta), std::string::npos);
    EXPECT_EQ(a.size(), 32u);
}
