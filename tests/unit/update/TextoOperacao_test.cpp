/*
 * Tests the parsing of update operation texts. Linhas splits lines, BlocosDoTipo collects the
 * content of closed blocks of one kind, and ContemMarca finds a mark. EhDestinatario decides
 * whether a CNPJ is addressed, ChaveRegistro and IdRegistro format record keys, and
 * LeParCodigoErro splits "code=text" lines.
 */
#include "update/TextoOperacao.h"

#include <gtest/gtest.h>

using namespace kestrova::update;
using Blocos = std::vector<std::vector<std::string>>;

TEST(TextoOperacao, LinesSplitAtEveryKindOfLineBreak) {
    // CRLF, LF and a lone CR each count as one break.
    EXPECT_EQ(Linhas("a\r\nb\nc\rd"), (std::vector<std::string>{"a", "b", "c", "d"}));
    // A blank line between texts is kept, but a final break adds no empty line.
    EXPECT_EQ(Linhas("a\r\n\r\nb\r\n"), (std::vector<std::string>{"a", "", "b"}));
    EXPECT_TRUE(Linhas("").empty());
}

// The blocks each pass acts on: its own kind only, closed blocks only, content lines as they stand.
TEST(TextoOperacao, BlocksOfEachKind) {
    // The mixed text has two script blocks, one with upper-case tags. It also has a copiatxt block
    // whose content ends in a blank line.
    const std::string misto = "<script>\r\n<inicio>\r\nUPDATE X SET A = 1\r\n  WHERE B = 'c'\r\n<fim>\r\n"
                              "<copiatxt>\r\n<inicio>\r\nt=http://h/a.txt^p=raiz=a.txt\r\n\r\n<fim>\r\n"
                              "<SCRIPT>\r\n<INICIO>\r\ndelete from Y\r\n<FIM>\r\n";
    struct Caso {
        const char* nome;
        std::string texto;
        TipoBloco tipo;
        Blocos esperado;
    } casos[] = {
        {"scripts of a mixed text, tags in any case",
         misto,
         TipoBloco::Script,
         {{"UPDATE X SET A = 1", "  WHERE B = 'c'"}, {"delete from Y"}}},
        {"text files of the same text, blank line kept",
         misto,
         TipoBloco::CopiaTxt,
         {{"t=http://h/a.txt^p=raiz=a.txt", ""}}},
        {"no executable block", misto, TipoBloco::CopiaExe, {}},
        {"unclosed block acts not", "<script>\n<inicio>\nDROP TABLE X\n", TipoBloco::Script, {}},
        {"lines outside inicio/fim ignored",
         "<script>\nDROP TABLE X\n<inicio>\nA\n<fim>\nB\n",
         TipoBloco::Script,
         {{"A"}}},
        {"a kind line of its own kind starts afresh",
         "<script>\n<inicio>\nA\n<script>\nB\n<fim>\n",
         TipoBloco::Script,
         {{"B"}}},
        {"another kind inside a block takes its lines",
         "<script>\n<inicio>\nA\n<copiaexe>\nB\n<fim>\n",
         TipoBloco::CopiaExe,
         {{"B"}}},
        {"... and the script is left unclosed",
         "<script>\n<inicio>\nA\n<copiaexe>\nB\n<fim>\n",
         TipoBloco::Script,
         {}},
        {"two blocks under one kind line",
         "<copiaexe>\n<inicio>\nA\n<fim>\n<inicio>\nB\n<fim>\n",
         TipoBloco::CopiaExe,
         {{"A"}, {"B"}}},
        {"no kind before inicio", "<inicio>\nA\n<fim>\n", TipoBloco::Script, {}},
        {"a tag with blanks is content",
         "<script>\n<inicio>\n <fim>\nA\n<fim>\n",
         TipoBloco::Script,
         {{" <fim>", "A"}}},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        // A tag counts only when the whole line is the tag, in any case. In
        // "<script>\n<inicio>\nA\n<copiaexe>\nB\n<fim>", A belongs to an open script block.
        // <copiaexe> switches the kind, so the script block never gets its <fim>, and B closes
        // under copiaexe.
        EXPECT_EQ(BlocosDoTipo(c.texto, c.tipo), c.esperado);
    }
}

TEST(TextoOperacao, MarksAreFoundAnywhereInAnyCase) {
    EXPECT_TRUE(ContemMarca("x\n<EXECUTAR_AT_CREATE_FILE>", "<executar_at_create_file>"));
    EXPECT_TRUE(ContemMarca("a <Script> b", "<script>"));
    // "<scripts>" does not contain "<script>" with its closing ">", so it does not match.
    EXPECT_FALSE(ContemMarca("<scripts>", "<script>"));
    // An empty mark never matches.
    EXPECT_FALSE(ContemMarca("abc", ""));
}

TEST(TextoOperacao, Addressees) {
    struct Caso {
        const char* quem;
        const char* cnpj;
        bool destinatario;
    } casos[] = {
        {"TODOS", "11222333000181", true},
        {"todos", "11222333000181", true},
        {"ToDoS \r\n", "11222333000181", true},
        {"11.222.333/0001-81", "11222333000181", true},
        {"99.888.777/0001-66\r\n11.222.333/0001-81", "11222333000181", true},
        {"11222333000181 loja centro", "11222333000181", true},
        {"99.888.777/0001-66", "11222333000181", false},
        {"11.222.333/0001-8", "11222333000181", false},
        {"todos os clientes", "11222333000181", false},
        {"", "11222333000181", false},
        {"\r\n\r\n", "", false}, // an empty CNPJ matches no empty line
        {"12.ABC.345/01DE-35", "12ABC34501DE35", true},
        {"12.345/0135", "12ABC34501DE35", false}, // the digits alone name another company
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(std::string(c.quem) + " / " + c.cnpj);
        EXPECT_EQ(EhDestinatario(c.quem, c.cnpj), c.destinatario);
    }
}

TEST(TextoOperacao, RecordKeyAndLocalId) {
    // The key is "(id=<id>)Versao=<versao>/<release>", and empty parts leave the "/" in place.
    EXPECT_EQ(ChaveRegistro(42, "4.0.1", "17"), "(id=42)Versao=4.0.1/17");
    EXPECT_EQ(ChaveRegistro(7, "", ""), "(id=7)Versao=/");
    // The id is zero-padded to six digits, and longer ids are kept whole.
    EXPECT_EQ(IdRegistro(42), "000042");
    EXPECT_EQ(IdRegistro(123456), "123456");
    EXPECT_EQ(IdRegistro(1000042), "1000042"); // never cut into record 42's id
}

TEST(TextoOperacao, ErrorCodePairs) {
    struct Caso {
        const char* linha;
        bool par;
        const char* codigo;
        const char* texto;
    } casos[] = {
        {"539=Rejeicao: Duplicidade de NF-e, com diferenca na Chave", true, "539",
         "Rejeicao: Duplicidade de NF-e, com diferenca na Chave"},
        {" 2 04 =a=b", true, "204", "a=b"},
        {"778", true, "778", ""},
        {"=sem codigo", true, "", "sem codigo"},
        {"", false, "", ""},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.linha);
        // The line splits at its first "=". Blanks are removed from the code, so " 2 04 " becomes
        // "204", and later "=" stay in the text. A line without "=" is all code, and only an empty
        // line gives no pair.
        auto p = LeParCodigoErro(c.linha);
        ASSERT_EQ(p.has_value(), c.par);
        if (!p) continue;
        EXPECT_EQ(p->codigo, c.codigo);
        EXPECT_EQ(p->texto, c.texto);
    }
}
