// The DANFE and correction-letter PDFs checked from outside, as a reader of the paper would: poppler's
// pdftotext/pdfinfo/pdffonts read the text, pages and fonts, and zbarimg decodes the barcode of every
// sheet from a rendering of it. Skipped when those tools are not installed.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>

#include "NotasDanfe.h"
#include "TempDir.h"
#include "nfe/danfe/DanfeDados.h"
#include "nfe/danfe/TNFeDANFeRelatorio.h"

using namespace kestrova;
using namespace kestrova::nfe;
using kestrova::teste::ConsumidorNFCe;
using kestrova::teste::NFCeDanfe;
using kestrova::teste::nfceDanfe;
using kestrova::teste::OpcoesNotaDanfe;

namespace {

struct Saida {
    int codigo = -1;
    std::string texto;
};

// Runs the command through popen with stderr sent to /dev/null, so tool warnings never mix into
// the text the tests parse. It reads stdout in 4096-byte chunks until fread returns 0, then takes
// the exit code from pclose through WEXITSTATUS.
Saida rodar(const std::string& comando) {
    Saida s;
    FILE* p = ::popen((comando + " 2>/dev/null").c_str(), "r");
    // When popen cannot start the shell, the result keeps codigo -1 and empty text, which callers
    // see as a failed check or an empty reading.
    if (!p) return s;
    std::array<char, 4096> buf{};
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0)
        s.texto.append(buf.data(), n);
    // The whole output is read before pclose, which waits for the command to end and hands back
    // its status.
    s.codigo = WEXITSTATUS(::pclose(p));
    return s;
}

// All five lookups are chained with &&, so the shell exits 0 only when every command -v succeeds;
// one missing tool is enough to skip.
bool temFerramentas() {
    return rodar(
               "command -v pdftotext && command -v pdfinfo && command -v pdffonts && command -v pdftoppm && "
               "command -v zbarimg")
               .codigo == 0;
}

// This is a macro because GTEST_SKIP returns from the function it is written in, and here that
// must be the test body itself. The tests that check only names, bytes, formats or thrown errors
// do not use it and always run.
#define EXIGE_FERRAMENTAS()                                                                                  \
    if (!temFerramentas()) GTEST_SKIP() << "poppler-utils / zbar-tools não instalados"

/// A PDF written to a test folder and read back by the outside tools.
class Pdf {
public:
    // Writes the bytes to danfe.pdf in the object's own temporary folder. Members are built before
    // the body, m_pasta first and then m_arquivo, so the path exists here. The temporary ofstream
    // closes at the end of the statement, so the tools read a complete file.
    explicit Pdf(const std::string& bytes) { std::ofstream(m_arquivo, std::ios::binary) << bytes; }
    // Wraps a PDF that already exists elsewhere. The temporary folder is still made, but here it
    // only holds the barcode renderings.
    explicit Pdf(const std::filesystem::path& arquivo) : m_arquivo(arquivo) {}
    const std::filesystem::path& arquivo() const { return m_arquivo; }

    std::string texto(int pagina = 0) const {
        // pagina 0 reads the whole document, and a positive number limits pdftotext to that one
        // page. For example, pagina 3 gives " -f 3 -l 3".
        const std::string faixa =
            pagina > 0 ? " -f " + std::to_string(pagina) + " -l " + std::to_string(pagina) : "";
        // One blank for every run of blanks and line ends: a phrase wrapped over two lines still reads whole.
        const std::string t = rodar("pdftotext -layout" + faixa + " '" + m_arquivo.string() + "' -").texto;
        return std::regex_replace(t, std::regex("\\s+"), " ");
    }
    std::string info() const { return rodar("pdfinfo '" + m_arquivo.string() + "'").texto; }
    // Takes the number from pdfinfo's "Pages:" line, or -1 when that line is absent.
    int paginas() const {
        std::smatch m;
        const std::string i = info();
        return std::regex_search(i, m, std::regex("Pages:\\s+(\\d+)")) ? std::stoi(m[1]) : -1;
    }
    /// Lines of pdffonts after its header: one per font.
    std::vector<std::string> fontes() const {
        std::istringstream in(rodar("pdffonts '" + m_arquivo.string() + "'").texto);
        std::vector<std::string> out;
        std::string l;
        for (int i = 0; std::getline(in, l); ++i)
            if (i >= 2 && !l.empty()) out.push_back(l);
        return out;
    }
    /// What zbarimg reads as CODE-128 on the page rendered at `dpi`.
    std::string barras(int pagina, int dpi = 150) const { return simbolo(pagina, dpi, "code128"); }
    /// What zbarimg reads as QR code on the page rendered at `dpi`.
    std::string qrCode(int pagina, int dpi = 200) const { return simbolo(pagina, dpi, "qrcode"); }
    /// Every word of the page with its box (points), as pdftotext -bbox gives them.
    struct Palavra {
        // Box corners in points, with y measured from the top of the page as pdftotext -bbox
        // writes it.
        double xMin, yMin, xMax, yMax;
        std::string texto;
    };
    // Runs pdftotext -bbox on one page and pulls each word element out of the HTML it prints. The
    // five regex groups are the four coordinates and the word text, kept exactly as written
    // because [^<]* stops only at the next tag.
    std::vector<Palavra> palavras(int pagina) const {
        const std::string html = rodar("pdftotext -bbox -f " + std::to_string(pagina) + " -l " +
                                       std::to_string(pagina) + " '" + m_arquivo.string() + "' -")
                                     .texto;
        std::vector<Palavra> out;
        // The attributes must come in pdftotext's order, xMin, yMin, xMax, yMax. A word element
        // that does not fit this pattern is left out of the result without notice.
        const std::regex r("<word xMin=\"([\\d.]+)\" yMin=\"([\\d.]+)\" xMax=\"([\\d.]+)\" "
                           "yMax=\"([\\d.]+)\">([^<]*)</word>");
        for (auto it = std::sregex_iterator(html.begin(), html.end(), r); it != std::sregex_iterator(); ++it)
            out.push_back({std::stod((*it)[1]), std::stod((*it)[2]), std::stod((*it)[3]), std::stod((*it)[4]),
                           (*it)[5]});
        return out;
    }
    /// Width and height (points) of a page.
    std::pair<double, double> tamanho(int pagina) const {
        const std::string i = rodar("pdfinfo -f " + std::to_string(pagina) + " -l " + std::to_string(pagina) +
                                    " '" + m_arquivo.string() + "'")
                                  .texto;
        std::smatch m;
        if (!std::regex_search(i, m, std::regex("Page\\s+\\d+ size:\\s+([\\d.]+) x ([\\d.]+)")))
            return {0, 0};
        return {std::stod(m[1]), std::stod(m[2])};
    }

    /// Top (in points from the top of the page) of the first word `palavra` on the page; -1 when absent.
    double topo(int pagina, const std::string& palavra) const {
        const std::string html = rodar("pdftotext -bbox -f " + std::to_string(pagina) + " -l " +
                                       std::to_string(pagina) + " '" + m_arquivo.string() + "' -")
                                     .texto;
        std::smatch m;
        const std::regex r("<word xMin=\"[\\d.]+\" yMin=\"([\\d.]+)\"[^>]*>" + palavra + "</word>");
        return std::regex_search(html, m, r) ? std::stod(m[1]) : -1;
    }

private:
    // Renders one page to PNG at the given dpi, then reads it with one symbology only. -Sdisable
    // turns every decoder off and -S<name>.enable turns one back on, so a QR code cannot answer a
    // CODE-128 query. --raw prints just the decoded data, with no type prefix.
    std::string simbolo(int pagina, int dpi, const std::string& simbologia) const {
        // -singlefile makes pdftoppm write exactly "<prefix>.png" with no page suffix, which is
        // why ".png" is added when reading it back. The prefix holds both the symbology and the
        // page.
        const std::string png = m_pasta.path() / (simbologia + std::to_string(pagina));
        rodar("pdftoppm -r " + std::to_string(dpi) + " -png -singlefile -f " + std::to_string(pagina) +
              " -l " + std::to_string(pagina) + " '" + m_arquivo.string() + "' '" + png + "'");
        std::string lido =
            rodar("zbarimg -q --raw -Sdisable -S" + simbologia + ".enable '" + png + ".png'").texto;
        // Trailing line ends are stripped so the result compares equal to the bare key or QR text.
        // When nothing is decoded the result is empty, which the QR search at the end of the file
        // relies on.
        while (!lido.empty() && (lido.back() == '\n' || lido.back() == '\r'))
            lido.pop_back();
        return lido;
    }

    // Declared before m_arquivo on purpose: members start in declaration order, and m_arquivo is
    // built from m_pasta.path().
    test::TempDir m_pasta{"kestrova-danfe"};
    std::filesystem::path m_arquivo = m_pasta.path() / "danfe.pdf";
};

// Counts non-overlapping matches, because each search restarts just past the previous match. For
// example, "abab" is found once in "ababab".
std::size_t ocorrencias(const std::string& texto, const std::string& busca) {
    std::size_t n = 0;
    for (auto p = texto.find(busca); p != std::string::npos; p = texto.find(busca, p + busca.size()))
        ++n;
    return n;
}

/// Items whose code ("PROD<n>" of the model) shows, each counted once per occurrence.
std::vector<int> itensVistos(const std::string& texto) {
    std::vector<int> vistos;
    const std::regex r("PROD(\\d+)\\b");
    for (auto it = std::sregex_iterator(texto.begin(), texto.end(), r); it != std::sregex_iterator(); ++it)
        vistos.push_back(std::stoi((*it)[1]));
    return vistos;
}

// Sorting the codes found and comparing them with 1..itens catches a missing item, a repeated one
// and a stray number in a single check. For example, 3 items with PROD2 drawn on two sheets give
// {1,2,2,3} against {1,2,3}.
void esperaTodosOsItensUmaVez(const std::string& texto, int itens) {
    std::vector<int> vistos = itensVistos(texto);
    std::sort(vistos.begin(), vistos.end());
    std::vector<int> esperado(static_cast<std::size_t>(itens));
    for (int i = 0; i < itens; ++i)
        esperado[static_cast<std::size_t>(i)] = i + 1;
    EXPECT_EQ(vistos, esperado) << "cada item uma vez, nenhum perdido entre folhas";
}

} // namespace

// Uses 1 and 10 items, which must fit on one sheet, and 300, which must spill over. Each sheet is
// checked on its own for its header, key, protocol and barcode, and the whole text for items and
// fonts.
TEST(DanfeRetrato, ItensEmUmaOuVariasFolhasComCabecalhoChaveEBarrasEmCadaFolha) {
    EXIGE_FERRAMENTAS();
    struct Caso {
        int itens;
        bool variasFolhas;
    };
    for (const Caso c : {Caso{1, false}, Caso{10, false}, Caso{300, true}}) {
        SCOPED_TRACE(std::to_string(c.itens) + " itens");
        std::string chave;
        // The fixture also returns the note's access key through chave, so the printed key and the
        // decoded barcode can be compared with it.
        const std::string xml = teste::nfeProcDanfe(OpcoesNotaDanfe().comItens(c.itens), &chave);
        const Pdf pdf(TNFeDANFeRelatorio{}.PDF(xml));
        const int folhas = pdf.paginas();
        ASSERT_GE(folhas, 1);
        EXPECT_EQ(folhas > 1, c.variasFolhas);
        const std::string tudo = pdf.texto();
        esperaTodosOsItensUmaVez(tudo, c.itens);
        for (const auto& f : pdf.fontes())
            EXPECT_NE(f.find(" yes yes "), std::string::npos) << "fonte não embutida: " << f;
        for (int p = 1; p <= folhas; ++p) {
            SCOPED_TRACE("folha " + std::to_string(p));
            const std::string t = pdf.texto(p);
            EXPECT_NE(t.find("FOLHA " + std::to_string(p) + "/" + std::to_string(folhas)), std::string::npos);
            // formatarChave splits the key into groups of four joined by blanks. The first 39
            // characters are eight groups (32 digits) plus their 7 blanks.
            EXPECT_NE(t.find(danfe::formatarChave(chave).substr(0, 39)), std::string::npos)
                << "chave em grupos de 4";
            EXPECT_NE(t.find("Nº 000.001.001"), std::string::npos);
            EXPECT_NE(t.find("SÉRIE 001"), std::string::npos);
            EXPECT_NE(t.find("EMPRESA EMITENTE DE TESTES LTDA"), std::string::npos);
            EXPECT_NE(t.find("VENDA DE MERCADORIA"), std::string::npos);
            EXPECT_NE(t.find("135240000012345"), std::string::npos) << "protocolo";
            // Every sheet but a pure continuation of the additional information carries items.
            EXPECT_FALSE(itensVistos(t).empty());
            // Renders at the default 150 dpi; each sheet's barcode must decode to the same key.
            EXPECT_EQ(pdf.barras(p), chave);
        }
        const std::string primeira = pdf.texto(1);
        EXPECT_NE(primeira.find("CLIENTE DESTINATARIO DE TESTES"), std::string::npos);
        EXPECT_NE(primeira.find("11.444.777/0001-61"), std::string::npos);
        // The expected total is 20.00 per item. For example, 10 items give "200.00", shown as
        // "200,00", and 300 items give "6.000,00".
        const std::string vNF = danfe::formatarNumero(std::to_string(c.itens * 20) + ".00");
        EXPECT_NE(primeira.find(vNF), std::string::npos) << "total " << vNF;
        // The protocol time is written in UTC; the paper shows it in the note's own -03:00.
        EXPECT_NE(primeira.find("10/05/2024 14:03:15"), std::string::npos);
        EXPECT_NE(primeira.find("10/05/2024"), std::string::npos);
    }
}

TEST(DanfeRetrato, MarcasDeHomologacaoECancelamento) {
    EXIGE_FERRAMENTAS();
    struct Caso {
        int tpAmb, cStat;
        bool homologacao, cancelada;
    };
    // In this table, tpAmb 2 expects the homologation marks, and cStat 101, 135, 151 and 155
    // expect CANCELADA while 100 does not. Each flag is compared both ways, so a mark that shows
    // up where it should not also fails.
    const Caso casos[] = {{1, 100, false, false}, {2, 100, true, false}, {1, 101, false, true},
                          {1, 135, false, true},  {2, 151, true, true},  {1, 155, false, true}};
    for (const auto& c : casos) {
        SCOPED_TRACE("tpAmb " + std::to_string(c.tpAmb) + " cStat " + std::to_string(c.cStat));
        const Pdf pdf(TNFeDANFeRelatorio{}.PDF(
            teste::nfeProcDanfe(OpcoesNotaDanfe().comAmbiente(c.tpAmb).comSituacao(c.cStat))));
        const std::string t = pdf.texto();
        EXPECT_EQ(t.find("SEM VALOR FISCAL") != std::string::npos, c.homologacao);
        EXPECT_EQ(t.find("AMBIENTE DE HOMOLOGAÇÃO") != std::string::npos, c.homologacao);
        EXPECT_EQ(t.find("CANCELADA") != std::string::npos, c.cancelada);
    }
}

TEST(DanfeRetrato, ItensQueEnchemAsFolhasExatamenteNaoPerdemNemSobram) {
    EXIGE_FERRAMENTAS();
    // The first count that needs a third sheet: one item less fills two sheets to the last row.
    const TNFeDANFeRelatorio r;
    // Starts at 2 items and adds one at a time until a third sheet appears, so n is the smallest
    // count that needs three sheets. For example, if 59 items give three sheets and 58 give two, n
    // ends at 59.
    int n = 2;
    while (Pdf(r.PDF(teste::nfeProcDanfe(OpcoesNotaDanfe().comItens(n)))).paginas() < 3)
        ++n;
    const Pdf cheio(r.PDF(teste::nfeProcDanfe(OpcoesNotaDanfe().comItens(n - 1))));
    ASSERT_EQ(cheio.paginas(), 2);
    esperaTodosOsItensUmaVez(cheio.texto(), n - 1);
    // The second sheet of the full two-sheet case must still hold items, so no empty trailing
    // sheet is made for an exact fit.
    EXPECT_FALSE(itensVistos(cheio.texto(2)).empty());
    const Pdf mais(r.PDF(teste::nfeProcDanfe(OpcoesNotaDanfe().comItens(n))));
    esperaTodosOsItensUmaVez(mais.texto(), n);
    // Only item n, the last one, may appear on the third sheet.
    EXPECT_EQ(itensVistos(mais.texto(3)), std::vector<int>{n})
        << "o item que não coube vai sozinho à terceira folha";
    EXPECT_NE(mais.texto(3).find("FOLHA 3/3"), std::string::npos);
}

TEST(DanfeRetrato, InformacoesComplementaresLongasContinuamNaFolhaSeguinte) {
    EXIGE_FERRAMENTAS();
    // A hundred and twenty numbered phrases sit between two markers. Together they are long enough
    // to force the continuation sheet asserted below.
    std::string longo = "INICIO-DO-TEXTO ";
    for (int i = 1; i <= 120; ++i)
        longo += "linha " + std::to_string(i) + " das observações do pedido; ";
    longo += "FIM-DO-TEXTO";
    const Pdf pdf(TNFeDANFeRelatorio{}.PDF(
        // In production: letters of the homologation watermark would mingle with the extracted lines.
        teste::nfeProcDanfe(
            OpcoesNotaDanfe().comItens(3).comAmbiente(1).comInfCpl(longo).comInfAdFisco("FISCO-PRIMEIRO"))));
    ASSERT_GE(pdf.paginas(), 2);
    const std::string primeira = pdf.texto(1), ultima = pdf.texto(pdf.paginas());
    EXPECT_NE(primeira.find("FISCO-PRIMEIRO"), std::string::npos) << "infAdFisco em Inf. Complementares";
    // infAdFisco must come before infCpl inside the box.
    EXPECT_LT(primeira.find("FISCO-PRIMEIRO"), primeira.find("INICIO-DO-TEXTO"));
    EXPECT_NE(primeira.find("CONTINUA NA PRÓXIMA FOLHA"), std::string::npos);
    // The end marker must not be on sheet 1, so the text really was split rather than squeezed in.
    EXPECT_EQ(primeira.find("FIM-DO-TEXTO"), std::string::npos);
    EXPECT_NE(ultima.find("DADOS ADICIONAIS (CONTINUAÇÃO)"), std::string::npos);
    EXPECT_NE(ultima.find("FIM-DO-TEXTO"), std::string::npos);
    const std::string tudo = pdf.texto();
    for (int i = 1; i <= 120; ++i)
        EXPECT_EQ(ocorrencias(tudo, "linha " + std::to_string(i) + " "), 1u) << "linha " << i;
    for (int p = 1; p <= pdf.paginas(); ++p)
        EXPECT_NE(pdf.texto(p).find("FOLHA " + std::to_string(p) + "/"), std::string::npos);
}

TEST(DanfeRetrato, TextosComEntidadesEForaDoLatin1EDescricaoLongaInteira) {
    EXIGE_FERRAMENTAS();
    // Mixes an ampersand that is escaped in the XML, curly quotes, a check mark and CJK characters
    // outside Latin-1. It is also long enough to wrap, and ATE-O-FIM marks its end so a cut tail
    // would show.
    const std::string descricao =
        "CAFÉ & LEITE “ESPECIAL” ✓ 漢字 — PRODUTO COM DESCRIÇÃO MUITO LONGA QUE NÃO CABE EM UMA "
        "LINHA DA COLUNA E DEVE QUEBRAR SEM SER CORTADA ATE-O-FIM";
    const Pdf pdf(TNFeDANFeRelatorio{}.PDF(teste::nfeProcDanfe(
        OpcoesNotaDanfe().comItens(2).comDescricao(descricao).comInfAdProd("LOTE 42 VALIDADE 12/2025"))));
    const std::string t = pdf.texto();
    EXPECT_NE(t.find("CAFÉ & LEITE"), std::string::npos);
    // No "&amp;" in the text: the entity was decoded once and not printed raw.
    EXPECT_EQ(t.find("&amp;"), std::string::npos);
    // Both items carry this description, so its end appears twice, once for each item.
    EXPECT_EQ(ocorrencias(t, "ATE-O-FIM"), 2u);
    // infAdProd right under its own item, before the next item's code.
    const auto p1 = t.find("PROD1"), l1 = t.find("LOTE 42"), p2 = t.find("PROD2");
    ASSERT_NE(l1, std::string::npos);
    EXPECT_LT(p1, l1);
    EXPECT_LT(l1, p2);
    for (const auto& f : pdf.fontes())
        EXPECT_NE(f.find(" yes yes "), std::string::npos) << f;
}

TEST(DanfeRetrato, ChaveComLetrasDoCnpjAlfanumericoTemBarrasLegiveis) {
    EXIGE_FERRAMENTAS();
    std::string chave;
    const std::string xml =
        teste::nfeProcDanfe(OpcoesNotaDanfe().comItens(2).comEmitente("0X0J92JY000196"), &chave);
    ASSERT_NE(chave.find('X'), std::string::npos);
    for (const TipoDanfe tipo : {TipoDanfe::tiRetrato, TipoDanfe::tiPaisagem, TipoDanfe::tiSimplificado}) {
        TNFeDANFeRelatorio r;
        r.TipoDANFE = tipo;
        const Pdf pdf(r.PDF(xml));
        EXPECT_EQ(pdf.barras(1, 300), chave) << static_cast<int>(tipo);
        // Twenty-four characters are the first five groups of four plus their four blanks.
        EXPECT_NE(pdf.texto().find(danfe::formatarChave(chave).substr(0, 24)), std::string::npos);
    }
}

TEST(DanfeRetrato, ConfiguracoesAgemNoDesenho) {
    EXIGE_FERRAMENTAS();
    // Sixty items with an invoice set the baseline sheet count that each setting below must raise.
    const std::string xml60 = teste::nfeProcDanfe(OpcoesNotaDanfe().comItens(60).comFatura(true));
    const TNFeDANFeRelatorio padrao;
    const int folhasPadrao = Pdf(padrao.PDF(xml60)).paginas();

    TNFeDANFeRelatorio fonteMaior;
    fonteMaior.TamanhoFonteDemaisCampos = 9;
    // A strictly higher count than the default shows that the setting reached the layout.
    EXPECT_GT(Pdf(fonteMaior.PDF(xml60)).paginas(), folhasPadrao) << "itens maiores ocupam mais folhas";

    TNFeDANFeRelatorio margens;
    margens.MargemSuperior = 4;
    margens.MargemInferior = 4;
    EXPECT_GT(Pdf(margens.PDF(xml60)).paginas(), folhasPadrao);

    TNFeDANFeRelatorio linhas;
    linhas.AltLinhaComun = 40;
    EXPECT_GT(Pdf(linhas.PDF(xml60)).paginas(), folhasPadrao)
        << "campos mais altos deixam menos espaço aos itens";

    TNFeDANFeRelatorio semFatura;
    semFatura.ExibeCampoFatura = false;
    // The default object is rendered again here; the invoice block title must appear only while
    // ExibeCampoFatura is left on.
    EXPECT_NE(Pdf(padrao.PDF(xml60)).texto(1).find("FATURA / DUPLICATAS"), std::string::npos);
    EXPECT_EQ(Pdf(semFatura.PDF(xml60)).texto(1).find("FATURA / DUPLICATAS"), std::string::npos);

    TNFeDANFeRelatorio resumo;
    resumo.ExibeResumoCanhoto = true;
    resumo.TextoResumoCanhoto = "Destinatário: RESUMO-DO-CANHOTO";
    EXPECT_NE(Pdf(resumo.PDF(xml60)).texto(1).find("RESUMO-DO-CANHOTO"), std::string::npos);
    // Changes ModeloImpressao on the same object after the summary text was set; sheet 1 must then
    // show "Duplicatas: 001".
    resumo.ModeloImpressao = 1;
    EXPECT_NE(Pdf(resumo.PDF(xml60)).texto(1).find("Duplicatas: 001"), std::string::npos);
}

TEST(DanfeRetrato, LogotipoLegivelEntraIlegivelRecusa) {
    EXIGE_FERRAMENTAS();
    test::TempDir pasta("kestrova-logo");
    const auto png = pasta / "logo.png";
    // ImageMagick's convert makes a solid 120x60 PNG. EXIGE_FERRAMENTAS does not look for convert,
    // so this ASSERT fails instead of skipping when it is absent.
    ASSERT_EQ(rodar("convert -size 120x60 xc:navy '" + png.string() + "'").codigo, 0);
    const std::string xml = teste::nfeProcDanfe();
    for (const bool expande : {false, true}) {
        TNFeDANFeRelatorio r;
        r.Logo = png;
        r.ExpandeLogoMarca = expande;
        const Pdf pdf(r.PDF(xml));
        // The check looks for "image" in the output of pdfimages -list, both with and without
        // ExpandeLogoMarca, as a sign that the logo was placed in the PDF.
        EXPECT_NE(rodar("pdfimages -list '" + pdf.arquivo().string() + "'").texto.find("image"),
                  std::string::npos);
    }
    const auto falso = pasta / "falso.png";
    std::ofstream(falso) << "não é PNG";
    // A file that is not a PNG and a path that does not exist must both make PDF throw ErroDanfe.
    for (const auto& logo : {falso, pasta / "ausente.png"}) {
        TNFeDANFeRelatorio r;
        r.Logo = logo;
        EXPECT_THROW(r.PDF(xml), ErroDanfe) << logo;
    }
}

// Needs no outside tools: only the file's path and its first bytes are checked. The "pdf"
// subfolder is not created by the test.
TEST(DanfeRetrato, GerarPDFGravaPelaChaveNaPasta) {
    test::TempDir pasta("kestrova-danfe-pdf");
    std::string chave;
    const std::string xml = teste::nfeProcDanfe({}, &chave);
    TNFeDANFeRelatorio r;
    r.PathPDF = pasta / "pdf";
    const auto arquivo = r.GerarPDF(xml);
    // The file is named after the access key with the "-nfe.pdf" suffix, inside PathPDF.
    EXPECT_EQ(arquivo, pasta / "pdf" / (chave + "-nfe.pdf"));
    std::ifstream in(arquivo, std::ios::binary);
    std::string inicio(5, '\0');
    in.read(inicio.data(), 5);
    // Every PDF file begins with these five bytes.
    EXPECT_EQ(inicio, "%PDF-");
    // A note without protocol (not yet authorized) still draws.
    EXPECT_NO_THROW(r.PDF(teste::nfeProcDanfe(OpcoesNotaDanfe().comSituacao(0))));
}

TEST(DanfeRetrato, TextoQueNaoENotaRecusadoComMensagem) {
    const TNFeDANFeRelatorio r;
    struct Caso {
        const char* xml;
        const char* mensagem;
    };
    // The cases are cut-off XML, another root element in the NF-e namespace, an NFe with no
    // infNFe, and empty input. Each must throw ErroDanfe with a message that holds the given
    // fragment.
    const Caso casos[] = {{"<nfeProc><semNota/>", "ilegível"},
                          {"<outra xmlns=\"http://www.portalfiscal.inf.br/nfe\"/>", "não é uma NF-e"},
                          {"<NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\"/>", "infNFe"},
                          {"", "ilegível"}};
    for (const auto& c : casos) {
        SCOPED_TRACE(c.xml);
        // try/catch is used instead of EXPECT_THROW so the message can be inspected; ADD_FAILURE
        // reports input that was accepted.
        try {
            r.PDF(c.xml);
            ADD_FAILURE() << "aceitou";
        } catch (const ErroDanfe& e) {
            EXPECT_NE(std::string(e.what()).find(c.mensagem), std::string::npos) << e.what();
        }
    }
    // A note given to PDFEvento is refused.
    EXPECT_THROW(r.PDFEvento(teste::nfeProcDanfe()), ErroDanfe);
}

TEST(DanfeFormatos, ValoresChavesDocumentosEDatas) {
    struct Caso {
        std::string obtido, esperado;
    };
    // Worked cases: numbers get "." thousands and "," decimals, two decimals by default and
    // padded. "12.3456789" with 2 and 10 keeps all seven decimals, "10.0000" with 4 keeps four,
    // and empty stays empty. A 14-character id becomes a CNPJ mask even with letters, and 11
    // characters a CPF mask.
    const Caso casos[] = {
        {danfe::formatarNumero("1234.56"), "1.234,56"},
        {danfe::formatarNumero("1234567.5"), "1.234.567,50"},
        {danfe::formatarNumero("0"), "0,00"},
        {danfe::formatarNumero("-1000"), "-1.000,00"},
        {danfe::formatarNumero("12.3456789", 2, 10), "12,3456789"},
        {danfe::formatarNumero("10.0000", 4), "10,0000"},
        {danfe::formatarNumero(""), ""},
        {danfe::formatarChave("35240311222333000181550010000001231000123454"),
         "3524 0311 2223 3300 0181 5500 1000 0001 2310 0012 3454"},
        {danfe::formatarCnpjCpf("11222333000181"), "11.222.333/0001-81"},
        {danfe::formatarCnpjCpf("0X0J92JY000196"), "0X.0J9.2JY/0001-96"},
        {danfe::formatarCnpjCpf("12345678909"), "123.456.789-09"},
        {danfe::dataHoraLocal("2024-05-10T17:03:15Z", -180), "10/05/2024 14:03:15"},
        {danfe::dataHoraLocal("2024-05-11T01:30:00-03:00", -240), "11/05/2024 00:30:00"},
        {danfe::dataHoraLocal("2024-05-11T01:30:00-03:00", -180), "11/05/2024 01:30:00"},
        {danfe::caracteresDoId("ID1101103524050X0J92JY00019655001000000604144867901102"),
         "1101103524050X0J92JY00019655001000000604144867901102"},
    };
    for (const auto& c : casos)
        EXPECT_EQ(c.obtido, c.esperado);
}

TEST(DanfeCartaCorrecao, ProcEventoERespostaSemTextoDaCorrecao) {
    EXIGE_FERRAMENTAS();
    std::string chave;
    const std::string nota = teste::nfeProcDanfe({}, &chave);
    const std::string correcao = "Onde se lê peso bruto 10 kg, leia-se 12 kg & volumes 3. FIM-DA-CORRECAO";
    struct Caso {
        std::string evento, nota;
        bool temTexto;
    };
    // Three inputs: the full event with the note XML, the same event without the note, and a bare
    // reply that has no correction text.
    const Caso casos[] = {{teste::procEventoCCe(chave, correcao, 2), nota, true},
                          {teste::procEventoCCe(chave, correcao, 2), "", true},
                          {teste::retInfEventoCCe(chave, 2), nota, false}};
    for (const auto& c : casos) {
        SCOPED_TRACE(c.evento.substr(0, 40) + (c.nota.empty() ? " sem nota" : " com nota"));
        test::TempDir pasta("kestrova-cce");
        TNFeDANFeRelatorio r;
        r.PathPDF = pasta.path();
        const auto arquivo = r.GerarPDFEvento(c.evento, c.nota);
        // All three inputs give the same name: 110110, the key, "02" and the procEventoNFe suffix.
        EXPECT_EQ(arquivo.filename().string(), "110110" + chave + "02-procEventoNFe.pdf");
        const Pdf pdf(arquivo);
        const std::string t = pdf.texto();
        EXPECT_NE(t.find("CARTA DE CORREÇÃO ELETRÔNICA"), std::string::npos);
        EXPECT_NE(t.find(danfe::formatarChave(chave).substr(0, 39)), std::string::npos);
        // This is expected even without the note, so the number comes from the key, as the failure
        // message says.
        EXPECT_NE(t.find("000.001.001"), std::string::npos) << "número da chave";
        EXPECT_NE(t.find("135240000099999"), std::string::npos) << "protocolo do evento";
        EXPECT_NE(t.find("11/05/2024 12:00:00"), std::string::npos) << "registro";
        EXPECT_NE(t.find("SEM VALOR FISCAL"), std::string::npos) << "homologação";
        EXPECT_EQ(pdf.barras(1), chave);
        for (const auto& f : pdf.fontes())
            EXPECT_NE(f.find(" yes yes "), std::string::npos) << f;
        if (c.temTexto) {
            EXPECT_NE(t.find("FIM-DA-CORRECAO"), std::string::npos);
            EXPECT_NE(t.find("& volumes"), std::string::npos);
            // xCondUso exactly as the event has it (a few words of the fixed text, whatever the wrapping).
            EXPECT_NE(t.find("A Carta de Correcao e disciplinada"), std::string::npos);
        } else {
            // When the event carries no correction text, this fixed notice is printed in its
            // place.
            EXPECT_NE(t.find("Texto da correção não disponível no arquivo do evento"), std::string::npos);
        }
        if (!c.nota.empty()) {
            EXPECT_NE(t.find("EMPRESA EMITENTE DE TESTES LTDA"), std::string::npos);
        }
    }
    // Production: no mark.
    EXPECT_EQ(Pdf(TNFeDANFeRelatorio{}.PDFEvento(teste::procEventoCCe(chave, correcao, 1)))
                  .texto()
                  .find("SEM VALOR FISCAL"),
              std::string::npos);
}

TEST(DanfeCartaCorrecao, OutroEventoRecusado) {
    // Well formed, but its tpEvento is 110111, not the 110110 of the correction letters above, so
    // it must be refused.
    const std::string cancelamento =
        "<infEvento xmlns=\"http://www.portalfiscal.inf.br/nfe\"><tpAmb>2</tpAmb><cStat>135</cStat>"
        "<chNFe>35240311222333000181550010000001231000123454</chNFe><tpEvento>110111</tpEvento></infEvento>";
    EXPECT_THROW(TNFeDANFeRelatorio{}.PDFEvento(cancelamento), ErroDanfe);
    EXPECT_THROW(TNFeDANFeRelatorio{}.PDFEvento("<qualquer/>"), ErroDanfe);
}

TEST(DanfeSimplificado, RoloDe80mmComOsDadosExigidos) {
    EXIGE_FERRAMENTAS();
    std::string chave;
    TNFeDANFeRelatorio r;
    r.TipoDANFE = TipoDanfe::tiSimplificado;
    const Pdf curto(r.PDF(teste::nfeProcDanfe(OpcoesNotaDanfe().comItens(2), &chave)));
    const Pdf longo(r.PDF(teste::nfeProcDanfe(OpcoesNotaDanfe().comItens(80))));
    std::smatch m;
    const std::string info = curto.info(), infoLongo = longo.info();
    ASSERT_TRUE(std::regex_search(info, m, std::regex("Page size:\\s+([\\d.]+) x ([\\d.]+)")));
    // Eighty millimetres is 80*72/25.4, about 226.77 points, with a 0.5 tolerance.
    EXPECT_NEAR(std::stod(m[1]), 80 * 72 / 25.4, 0.5) << "80 mm de largura";
    const double alturaCurto = std::stod(m[2]);
    ASSERT_TRUE(std::regex_search(infoLongo, m, std::regex("Page size:\\s+([\\d.]+) x ([\\d.]+)")));
    // The roll grows in height: 80 items make a taller single page than 2 items.
    EXPECT_GT(std::stod(m[2]), alturaCurto) << "tão longo quanto os itens pedem";
    EXPECT_EQ(longo.paginas(), 1);
    esperaTodosOsItensUmaVez(longo.texto(), 80);
    const std::string t = curto.texto();
    for (const char* campo : {"DANFE SIMPLIFICADO", "EMPRESA EMITENTE DE TESTES LTDA", "11.222.333/0001-81",
                              "SÉRIE 001", "Nº 000.001.001", "10/05/2024", "CLIENTE DESTINATARIO DE TESTES",
                              "135240000012345", "2,0000 UN x 10,00 = 20,00", "40,00", "SEM VALOR FISCAL"})
        EXPECT_NE(t.find(campo), std::string::npos) << campo;
    EXPECT_EQ(curto.barras(1, 300), chave);
}

TEST(DanfePaisagem, A4DeitadoComTodosOsItensEBarrasEmCadaFolha) {
    EXIGE_FERRAMENTAS();
    std::string chave;
    TNFeDANFeRelatorio r;
    r.TipoDANFE = TipoDanfe::tiPaisagem;
    const Pdf pdf(r.PDF(teste::nfeProcDanfe(OpcoesNotaDanfe().comItens(40), &chave)));
    // pdfinfo's size for A4 landscape, in points.
    EXPECT_NE(pdf.info().find("841.89 x 595.276"), std::string::npos);
    esperaTodosOsItensUmaVez(pdf.texto(), 40);
    for (int p = 1; p <= pdf.paginas(); ++p) {
        EXPECT_EQ(pdf.barras(p), chave) << "folha " << p;
        EXPECT_NE(pdf.texto(p).find("FOLHA " + std::to_string(p) + "/" + std::to_string(pdf.paginas())),
                  std::string::npos);
    }
    EXPECT_NE(pdf.texto(1).find("RECEBEMOS DE"), std::string::npos);
}

TEST(DanfeBlocos, NaPrimeiraFolhaOsBlocosSeguemEmOrdemSemSobreporMesmoSemEspacoParaItens) {
    EXIGE_FERRAMENTAS();
    struct Caso {
        TipoDanfe tipo;
        bool fatura;
    };
    const Caso casos[] = {{TipoDanfe::tiRetrato, false},
                          {TipoDanfe::tiRetrato, true},
                          {TipoDanfe::tiPaisagem, false},
                          {TipoDanfe::tiPaisagem, true}};
    // 8.5 mm is about 24.09 points.
    const double umaLinha = 8.5 * 72 / 25.4; // the one-line field row, in points
    for (const auto& c : casos) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.tipo)) + (c.fatura ? " com fatura" : " sem fatura"));
        TNFeDANFeRelatorio r;
        r.TipoDANFE = c.tipo;
        const Pdf pdf(r.PDF(teste::nfeProcDanfe(OpcoesNotaDanfe().comItens(10).comFatura(c.fatura))));
        // Finds the top of each block's label on sheet 1; topo gives -1 for a label that is
        // absent.
        const double dest = pdf.topo(1, "DESTINATÁRIO"), transp = pdf.topo(1, "TRANSPORTADOR"),
                     volumes = pdf.topo(1, "QUANTIDADE"), produtos = pdf.topo(1, "CFOP"),
                     adicionais = pdf.topo(1, "ADICIONAIS");
        ASSERT_GT(dest, 0);
        EXPECT_LT(dest, transp);
        EXPECT_LT(transp, volumes);
        EXPECT_GE(adicionais - volumes, umaLinha) << "Dados adicionais abaixo da última linha do transporte";
        // CFOP may be missing from sheet 1 when no room for items is left, so its position is
        // checked only when it is found.
        if (produtos > 0) {
            EXPECT_GE(produtos - volumes, umaLinha);
            EXPECT_LT(produtos, adicionais);
        }
        esperaTodosOsItensUmaVez(pdf.texto(), 10);
    }
}

TEST(DanfeNFCe, RoloDe80mmComAsDivisoesEQrCodeLegivel) {
    EXIGE_FERRAMENTAS();
    const NFCeDanfe nota = nfceDanfe(3);
    // The NFC-e is drawn as its receipt whatever A4 layout the company prints its NF-e with.
    for (const TipoDanfe tipo : {TipoDanfe::tiRetrato, TipoDanfe::tiPaisagem, TipoDanfe::tiSimplificado}) {
        SCOPED_TRACE(static_cast<int>(tipo));
        TNFeDANFeRelatorio r;
        r.TipoDANFE = tipo;
        const Pdf pdf(r.PDF(nota.xml));
        EXPECT_EQ(pdf.paginas(), 1);
        // 226.77 points, an 80 mm roll, whatever TipoDANFE asks for.
        EXPECT_NEAR(pdf.tamanho(1).first, 80 * 72 / 25.4, 0.5);
        const std::string t = pdf.texto();
        for (const std::string& campo : std::vector<std::string>{
                 "EMPRESA EMITENTE DE TESTES LTDA",
                 "CNPJ: 11.222.333/0001-81",
                 "DANFE NFC-e - Documento Auxiliar da Nota Fiscal de Consumidor Eletrônica",
                 "Código Descrição",
                 "Qtde Un x Valor unit. Valor total",
                 "PROD1",
                 "2,0000 UN x 10,00 20,00",
                 "Qtde. total de itens 3",
                 "Valor total R$ 60,00",
                 "FORMA PAGAMENTO VALOR PAGO R$",
                 "Dinheiro 65,00",
                 "Troco R$ 5,00",
                 "Consulte pela Chave de Acesso em",
                 "https://www.homologacao.nfce.fazenda.sp.gov.br/NFCeConsultaPublica",
                 danfe::formatarChave(nota.chave),
                 "CONSUMIDOR CPF: 123.456.789-09",
                 "NFC-e nº 000.001.001",
                 "Série 001",
                 "10/05/2024 14:03:09",
                 "Protocolo de autorização: 135240000012345",
                 "EMITIDA EM AMBIENTE DE HOMOLOGAÇÃO – SEM VALOR FISCAL",
                 "PEDIDO 77 - VOLTE SEMPRE"})
            EXPECT_NE(t.find(campo), std::string::npos) << campo << "\n" << t;
        // With no discount in the note, no discount line is printed at all.
        EXPECT_EQ(t.find("Desconto"), std::string::npos) << "sem desconto, sem a linha";
        EXPECT_EQ(t.find("CONTINGÊNCIA"), std::string::npos);
        // Read at the default 200 dpi, the QR code must hold exactly the text the fixture put in
        // the note.
        EXPECT_EQ(pdf.qrCode(1), nota.qrCode);
    }
}

TEST(DanfeNFCe, ConsumidorEContingencia) {
    EXIGE_FERRAMENTAS();
    struct Caso {
        const char* nome;
        ConsumidorNFCe consumidor;
        int tpEmis;
        int cStat;
        std::vector<std::string> presentes, ausentes;
    };
    // tpEmis 9 marks the off-line cases. With cStat 0 the contingency notice replaces the
    // protocol, and with cStat 100 the protocol returns and the notice goes away.
    const Caso casos[] = {
        {"not identified",
         ConsumidorNFCe::Nenhum,
         1,
         100,
         {"CONSUMIDOR NÃO IDENTIFICADO"},
         {"CONSUMIDOR CPF"}},
        {"company",
         ConsumidorNFCe::Cnpj,
         1,
         100,
         {"CONSUMIDOR CNPJ: 11.444.777/0001-61", "AVENIDA BRASIL, 2000 - SAO PAULO/SP"},
         {}},
        {"foreigner", ConsumidorNFCe::Estrangeiro, 1, 100, {"CONSUMIDOR Id. Estrangeiro: AB123456"}, {}},
        {"off line, not yet sent",
         ConsumidorNFCe::Nenhum,
         9,
         0,
         {"EMITIDA EM CONTINGÊNCIA Pendente de autorização"},
         {"Protocolo de autorização"}},
        {"off line, authorized later",
         ConsumidorNFCe::Nenhum,
         9,
         100,
         {"Protocolo de autorização"},
         {"CONTINGÊNCIA"}},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        const NFCeDanfe nota = nfceDanfe(1, c.tpEmis, c.cStat, c.consumidor);
        const Pdf pdf(TNFeDANFeRelatorio().PDF(nota.xml));
        const std::string t = pdf.texto();
        for (const auto& p : c.presentes)
            EXPECT_NE(t.find(p), std::string::npos) << p << "\n" << t;
        for (const auto& a : c.ausentes)
            EXPECT_EQ(t.find(a), std::string::npos) << a;
        if (c.tpEmis == 9 && c.cStat == 0) {
            // A pending contingency note shows the notice twice, as the failure message says.
            EXPECT_EQ(ocorrencias(t, "EMITIDA EM CONTINGÊNCIA"), 2u)
                << "sob o emitente e sob a identificação";
        }
        EXPECT_EQ(pdf.qrCode(1), nota.qrCode);
    }
}

TEST(DanfeNFCe, CupomLongoContinuaEmOutrasPaginasSemCortarNada) {
    EXIGE_FERRAMENTAS();
    const int itens = 300;
    // Three hundred items plus an info text of 3000 X's ending in FIM, so the receipt must run
    // over several pages.
    const NFCeDanfe nota = nfceDanfe(itens, 1, 100, ConsumidorNFCe::Cpf, std::string(3000, 'X') + " FIM");
    TNFeDANFeRelatorio r;
    r.PathPDF = test::TempDir("kestrova-nfce").path();
    const std::filesystem::path arquivo = r.GerarPDF(nota.xml);
    EXPECT_EQ(arquivo.filename(), nota.chave + "-nfe.pdf") << "named like the NF-e's";
    const Pdf pdf(arquivo);
    const int paginas = pdf.paginas();
    EXPECT_GT(paginas, 1);
    esperaTodosOsItensUmaVez(pdf.texto(), itens);
    for (int p = 1; p <= paginas; ++p) {
        SCOPED_TRACE("página " + std::to_string(p));
        const auto [largura, altura] = pdf.tamanho(p);
        EXPECT_NEAR(largura, 80 * 72 / 25.4, 0.5);
        // Each page stays at most 500 mm tall, about 1417.32 points, plus a 0.5 tolerance.
        EXPECT_LE(altura, 500 * 72 / 25.4 + 0.5);
        const auto palavras = pdf.palavras(p);
        EXPECT_FALSE(palavras.empty());
        // Every word box lies inside its page, so no text is drawn past an edge.
        for (const auto& w : palavras) {
            EXPECT_GE(w.xMin, 0) << w.texto;
            EXPECT_GE(w.yMin, 0) << w.texto;
            EXPECT_LE(w.xMax, largura + 0.5) << w.texto;
            EXPECT_LE(w.yMax, altura + 0.5) << w.texto;
        }
    }
    // The text's closing FIM must be on the last page.
    EXPECT_NE(pdf.texto(paginas).find("FIM"), std::string::npos);
    // The QR code is whole on one of the pages.
    std::string lido;
    // Stops at the first page where a QR code decodes; an empty lido means none has been found
    // yet.
    for (int p = 1; p <= paginas && lido.empty(); ++p)
        lido = pdf.qrCode(p);
    EXPECT_EQ(lido, nota.qrCode);
}
