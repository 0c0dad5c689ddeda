/*
 * Checks the mail header helpers. encodeHeaderText keeps plain ASCII as it is and turns other text
 * into folded UTF-8 base64 encoded-words. formatMailbox quotes or encodes display names,
 * formatDate writes a dated line with its offset, and makeMessageId makes distinct ids under the
 * sender's domain. toCrlf normalizes line breaks, and EnderecoValido accepts only a bare address.
 * In every header case, a CR or LF in the input comes out as a blank.
 */
#include "infra/mail/Headers.h"

#include <gtest/gtest.h>

#include "infra/crypto/Digest.h"
#include "infra/mail/Smtp.h"

using namespace kestrova;
using namespace kestrova::mail;

namespace {

// Decodes what encodeHeaderText wrote, word by word, as a reader would (RFC 2047 section 6.2: the
// folding between two encoded-words is dropped).
std::string decodifica(const std::string& cabecalho) {
    std::string texto;
    std::size_t i = 0;
    // Each word opens with "=?UTF-8?B?" (10 characters) and closes with "?="; only the base64
    // between them is decoded and appended, and text outside words is dropped.
    while ((i = cabecalho.find("=?UTF-8?B?", i)) != std::string::npos) {
        const auto fim = cabecalho.find("?=", i + 10);
        texto += crypto::base64Decode(cabecalho.substr(i + 10, fim - i - 10));
        i = fim + 2;
    }
    return texto;
}

bool utf8Valido(const std::string& s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        // Length from the lead byte: 0xxxxxxx is 1, 110xxxxx 2, 1110xxxx 3, 11110xxx 4, anything
        // else 0 (invalid); e.g. 0xC3 >> 5 is 6, so two bytes.
        const std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (std::size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

} // namespace

TEST(MailHeaders, TextoDeCabecalhoCodificadoQuandoPrecisa) {
    struct Caso {
        std::string entrada;
        bool codificado;
        std::string lido; // what a reader gets back
    };
    // Forty NUL bytes inside plain ASCII are expected to come out as forty blanks, with no
    // encoding.
    const std::string longo = std::string(30, 'a') + std::string(40, '\0') + "fim";
    std::string acentos;
    // Each "ção€" is 8 bytes (2+2+1+3); 60 of them make 480 bytes, far more than one 75-character
    // word holds, so the output must fold.
    for (int i = 0; i < 60; ++i)
        acentos += "ção€";
    // CR LF turns into two blanks; text that already looks like an encoded-word is itself encoded,
    // so a reader gets the literal text back.
    const std::vector<Caso> casos{
        {"Nota fiscal 123", false, "Nota fiscal 123"},
        {"", false, ""},
        {"Emissão de NF-e nº 5", true, "Emissão de NF-e nº 5"},
        {"Aviso\r\nBcc: x@y.test", false, "Aviso  Bcc: x@y.test"},
        {"Ação\r\nBcc: x@y.test", true, "Ação  Bcc: x@y.test"},
        {"parece =?UTF-8?B?YQ==?= codificado", true, "parece =?UTF-8?B?YQ==?= codificado"},
        {acentos, true, acentos},
        {longo, false, std::string(30, 'a') + std::string(40, ' ') + "fim"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.entrada);
        const std::string saida = encodeHeaderText(c.entrada);
        // The only line breaks left are the foldings between encoded-words.
        std::string semDobras = saida;
        // Removes each fold "\r\n " before checking that no other CR or LF is left.
        for (auto i = semDobras.find("\r\n "); i != std::string::npos; i = semDobras.find("\r\n "))
            semDobras.erase(i, 3);
        EXPECT_EQ(semDobras.find_first_of("\r\n"), std::string::npos);
        if (!c.codificado) {
            EXPECT_EQ(saida, c.lido);
            continue;
        }
        EXPECT_EQ(decodifica(saida), c.lido);
        std::size_t inicio = 0;
        // Each folded line holds one encoded-word of at most 75 characters, each a whole UTF-8 text.
        while (inicio < saida.size()) {
            // Splits at folds; each piece decoded alone must be valid UTF-8, so no character is
            // split across two words.
            auto fim = saida.find("\r\n ", inicio);
            const std::string palavra =
                saida.substr(inicio, fim == std::string::npos ? std::string::npos : fim - inicio);
            EXPECT_LE(palavra.size(), 75u) << palavra;
            EXPECT_TRUE(utf8Valido(decodifica(palavra))) << palavra;
            for (const unsigned char ch : palavra)
                EXPECT_TRUE(ch > ' ' && ch < 127);
            inicio = fim == std::string::npos ? saida.size() : fim + 3;
        }
    }
}

TEST(MailHeaders, CaixaComNome) {
    struct Caso {
        const char* nome;
        const char* esperado;
    };
    // A blank name gives the bare address; commas or ampersands force quoting, quotes and
    // backslashes get a backslash, and non-ASCII is encoded.
    const Caso casos[] = {
        {"", "a@b.test"},
        {"   ", "a@b.test"},
        {"Empresa Teste", "Empresa Teste <a@b.test>"},
        {"Silva, Souza & Cia.", "\"Silva, Souza & Cia.\" <a@b.test>"},
        {"Diz \"oi\" \\ tchau", "\"Diz \\\"oi\\\" \\\\ tchau\" <a@b.test>"},
        {"Empresa\r\nBcc: x@y.test", "\"Empresa  Bcc: x@y.test\" <a@b.test>"},
        {"Ação Ltda", "=?UTF-8?B?QcOnw6NvIEx0ZGE=?= <a@b.test>"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        EXPECT_EQ(formatMailbox(c.nome, "a@b.test"), c.esperado);
    }
}

TEST(MailHeaders, DataEmIngles) {
    using namespace std::chrono;
    // 2026-12-15 22:19:05 UTC
    const system_clock::time_point t = system_clock::from_time_t(1797373145);
    EXPECT_EQ(formatDate(t, minutes(0)), "Tue, 15 Dec 2026 22:19:05 +0000");
    EXPECT_EQ(formatDate(t, minutes(-180)), "Tue, 15 Dec 2026 19:19:05 -0300");
    // An offset of 330 minutes moves 22:19 to 03:49 and the date on to Wednesday the 16th; -180
    // prints as -0300.
    EXPECT_EQ(formatDate(t, minutes(330)), "Wed, 16 Dec 2026 03:49:05 +0530");
}

TEST(MailHeaders, MessageIdUnicoNoDominioDoRemetente) {
    const std::string a = makeMessageId("nfe@empresa.test"), b = makeMessageId("nfe@empresa.test");
    EXPECT_NE(a, b);
    EXPECT_EQ(a.front(), '<');
    // "@empresa.test>" is 14 characters: the id must end with the sender's domain and the closing
    // bracket.
    EXPECT_EQ(a.substr(a.size() - 14), "@empresa.test>");
}

TEST(MailHeaders, QuebrasDeLinhaViramCrlf) {
    const std::pair<const char*, const char*> casos[] = {{"a\nb", "a\r\nb"},
                                                         {"a\r\nb", "a\r\nb"},
                                                         {"a\rb", "a\r\nb"},
                                                         {"a\n\nb\r\n", "a\r\n\r\nb\r\n"},
                                                         {"", ""}};
    // A lone LF or lone CR becomes CRLF, while an existing CRLF is kept as one break and not
    // doubled.
    for (const auto& [entrada, esperado] : casos)
        EXPECT_EQ(toCrlf(entrada), esperado) << entrada;
}

// Refused: missing or repeated @, domains without a dot or with a leading, trailing or double dot,
// local parts starting with or doubling a dot, blanks, brackets, CRLF, lists, quotes and
// non-ASCII.
TEST(MailHeaders, EnderecoValido) {
    const std::pair<const char*, bool> casos[] = {
        {"nfe@empresa.com.br", true},
        {"a.b+c_d-e@sub.dominio.test", true},
        {"", false},
        {"@dominio.test", false},
        {"semarroba.test", false},
        {"dois@@dominio.test", false},
        {"a@b@c.test", false},
        {"a@semponto", false},
        {"a@.dominio.test", false},
        {"a@dominio.test.", false},
        {"a@dominio..test", false},
        {".a@dominio.test", false},
        {"a..b@dominio.test", false},
        {"com espaco@dominio.test", false},
        {"<a@dominio.test>", false},
        {"a@dominio.test\r\nBcc: x@y.test", false},
        {"a@dominio.test,b@dominio.test", false},
        {"\"a\"@dominio.test", false},
        {"joão@dominio.test", false},
    };
    for (const auto& [endereco, valido] : casos)
        EXPECT_EQ(mail::EnderecoValido(endereco), valido) << endereco;
}
