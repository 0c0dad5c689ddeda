// The consumption-tax reform's sections of a request text (IBS, CBS, IS): each key staged into its
// column, the formats the layout demands checked when the text is read, and the layout setting that
// has to allow them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "exchange/TextoNota.h"
#include "nfe/ChaveAcesso.h"

using namespace kestrova;

namespace {

// The text is lower-cased byte by byte, with each char cast to unsigned char first so bytes above
// 127 are valid input to std::tolower.
std::string minusculas(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Columns match without case because expectations spell them as the schema does (cClassTrib) while
// text keys arrive lower-case. The first match wins, and "<ausente>" makes a missing column show
// in the failure instead of matching an empty expectation.
std::string valor(const data::Pares& pares, const std::string& coluna) {
    for (const auto& [k, v] : pares)
        if (minusculas(k) == minusculas(coluna)) return v;
    return "<ausente>";
}

// The value of a column in the first staged row of a table (notas: the [ide] pairs).
std::string staged(const NotaLida& n, const std::string& tabela, const std::string& coluna) {
    // "notas" is answered from the [ide] pairs, which are not a staged row. For other tables only
    // the first matching row is searched, so with several items only item 1 is seen here.
    if (tabela == "notas") return valor(n.ide, coluna);
    for (const auto& l : n.linhas)
        if (l.tabela == tabela) return valor(l.pares, coluna);
    return "<sem linha>";
}

// An empty leiaute leaves the choice to the emission date: the layout test accepts reform groups
// on 2026-01-01 and refuses them on 2025-12-31.
NotaLida ler(const std::string& texto, const std::string& leiaute = {}) {
    OpcoesTextoNota o;
    o.contadorGrupos = 1000;
    o.leiaute = leiaute;
    return LerTextoNota(texto, o);
}

// Why the text was refused ("aceito" when it was not).
std::string recusa(const std::string& texto, const std::string& leiaute = {}) {
    // Returning the message, or "aceito" when nothing was thrown, lets each refusal case check its
    // text with one find, and "aceito" shows in the failure when a text got through.
    try {
        ler(texto, leiaute);
        return "aceito";
    } catch (const ErroTextoNota& e) {
        return e.what();
    }
}

// A demi of 2026-03-05 falls after the 2026-01-01 boundary, so the default layout takes reform
// groups. kItem gives item 1 the cst and cclasstrib that its other IBS/CBS groups need, since
// groups without the CST are refused.
const std::string kIde = "[ide]\nnatop=VENDA\ndemi=2026-03-05\nfinnfe=1\n";
const std::string kItem = "[prod]\ncprod=1\nvprod=125.00\n[ibscbs]\ncst=000\ncclasstrib=000001\n";

// This builds a key whose check digit the reader accepts; the refusal test derives the wrong-digit
// key from it by changing only its last character.
std::string chaveValida() {
    return nfe::ChaveAcesso::montar(35, 2026, 2, "11222333000181", 55, 1, 77, 1, 12345678);
}

// Decimals are staged with a point and trimmed to the column: "125,00" gives "125.00", "1,50000"
// gives "1.5000" and "00126.250" gives "126.25". The same key lands in different columns by
// section: pdif is pDifUF under [gibsuf] and pDifMun under [gibsmun], and vcbs is vCBSTransf under
// [gtransfcred] and vCBSAjuste under [gajustecompet]. A second [ibscbs] continues the item's row.
TEST(TextoNotaReforma, EachKeyIsStagedInItsColumn) {
    struct Caso {
        std::string secoes; // after the item's [ibscbs]
        std::string tabela, coluna, esperado;
    } casos[] = {
        {"", "notas_item_ibscbs", "cst", "000"},
        {"", "notas_item_ibscbs", "cClassTrib", "000001"},
        {"", "notas_item_ibscbs", "n_item", "1"},
        {"[ibscbs]\ninddoacao=1\n", "notas_item_ibscbs", "indDoacao", "1"},
        {"[gibscbs]\nvbc=125,00\nvibs=0.13\n", "notas_item_ibscbs", "vBC", "125.00"},
        {"[gibscbs]\nvibs=0.13\n", "notas_item_ibscbs", "vIBS", "0.13"},
        {"[gibsuf]\npibsuf=0.1000\nvibsuf=0.13\n", "notas_item_ibscbs", "pIBSUF", "0.1000"},
        {"[gibsuf]\npdif=10,5\n", "notas_item_ibscbs", "pDifUF", "10.5"},
        {"[gibsuf]\nvdevtrib=1.00\n", "notas_item_ibscbs", "vDevTribUF", "1.00"},
        {"[gibsuf]\npaliqefet=0.0500\n", "notas_item_ibscbs", "pAliqEfetUF", "0.0500"},
        {"[gibsmun]\npdif=20\n", "notas_item_ibscbs", "pDifMun", "20"},
        {"[gibsmun]\npredaliq=60\n", "notas_item_ibscbs", "pRedAliqMun", "60"},
        {"[gibsmun]\nvibsmun=0.00\n", "notas_item_ibscbs", "vIBSMun", "0.00"},
        {"[gcbs]\npcbs=0.9000\n", "notas_item_ibscbs", "pCBS", "0.9000"},
        {"[gcbs]\nvdif=1.10\n", "notas_item_ibscbs", "vDifCBS", "1.10"},
        {"[gcbs]\ntpalczfmcbs=2\nnprocsuframa=12345678\n", "notas_item_ibscbs", "tpALCZFMCBS", "2"},
        {"[gcbs]\nnprocsuframa=12345678\n", "notas_item_ibscbs", "nProcSuframa", "12345678"},
        {"[gcbs]\npaliqefetregcbs=0.9\n", "notas_item_ibscbs", "pAliqEfetRegCBSZFM", "0.9"},
        {"[gcbs]\nvtribregcbs=1.13\n", "notas_item_ibscbs", "vTribRegCBSZFM", "1.13"},
        {"[gtribregular]\ncstreg=000\ncclasstribreg=000001\n", "notas_item_ibscbs", "CSTReg", "000"},
        {"[gtribregular]\npaliqefetregcbs=0.9\n", "notas_item_ibscbs", "pAliqEfetRegCBS", "0.9"},
        {"[gtribcompragov]\npaliqcbs=0.9\n", "notas_item_ibscbs", "pAliqCBSGov", "0.9"},
        {"[gtribcompragov]\nvtribibsmun=0.01\n", "notas_item_ibscbs", "vTribIBSMunGov", "0.01"},
        {"[gibscbsmono]\nqbcmono=10.1234\n", "notas_item_ibscbs", "qBCMono", "10.1234"},
        {"[gibscbsmono]\npdifibs=5\n", "notas_item_ibscbs", "pDifIBSMono", "5"},
        {"[gibscbsmono]\npdifcbs=5\n", "notas_item_ibscbs", "pDifCBSMono", "5"},
        {"[gibscbsmono]\nvtotcbsmonoitem=3.00\n", "notas_item_ibscbs", "vTotCBSMonoItem", "3.00"},
        {"[gtransfcred]\nvibs=1.00\n", "notas_item_ibscbs", "vIBSTransf", "1.00"},
        {"[gtransfcred]\nvcbs=2.00\n", "notas_item_ibscbs", "vCBSTransf", "2.00"},
        {"[gajustecompet]\ncompetapur=2026-02\n", "notas_item_ibscbs", "competApur", "2026-02"},
        {"[gajustecompet]\nvcbs=2.00\n", "notas_item_ibscbs", "vCBSAjuste", "2.00"},
        {"[gestornocred]\nvcbsestcred=0.50\n", "notas_item_ibscbs", "vCBSEstCred", "0.50"},
        {"[gcredpresoper]\nccredpres=01\n", "notas_item_ibscbs", "cCredPres", "01"},
        {"[gibscredpres]\nvcredpres=1.00\n", "notas_item_ibscbs", "vCredPresIBS", "1.00"},
        {"[gcbscredpres]\nvcredprescondsus=1.00\n", "notas_item_ibscbs", "vCredPresCondSusCBS", "1.00"},
        {"[gcredpresibszfm]\ncompetapur=2026-01\n", "notas_item_ibscbs", "competApurZFM", "2026-01"},
        {"[gcredpresibszfm]\ntpcredpresibszfm=0\n", "notas_item_ibscbs", "tpCredPresIBSZFM", "0"},
        {"[is]\ncstis=000\ncclasstribis=000001\nutrib=UN\n", "notas_item_ibscbs", "uTribIS", "UN"},
        {"[is]\ncstis=000\nqtrib=1,50000\n", "notas_item_ibscbs", "qTribIS", "1.5000"},
        {"[det]\nvitem=00126.250\n", "notas_item", "vItem", "126.25"},
        {"[dfereferenciado]\nchaveacesso=" + chaveValida() + "\n", "notas_item", "chaveAcessoRef",
         chaveValida()},
        {"[dfereferenciado]\nnitem=2\n", "notas_item", "nItemRef", "2"},
        {"[gcompragov]\ntpentegov=1\n", "notas", "tpEnteGov", "1"},
        {"[gcompragov]\npredutor=10.5\n", "notas", "pRedutor", "10.5"},
        {"[gcompragov]\ntpopergov=4\n", "notas", "tpOperGov", "4"},
        {"[istot]\nvis=3.00\n", "notas_totais", "vISTot", "3.00"},
        {"[ibscbstot]\nvbcibscbs=125.00\n", "notas_totais", "vBCIBSCBS", "125.00"},
        {"[ibscbstot]\nvdifuf=0.01\n", "notas_totais", "vDifUFTot", "0.01"},
        {"[ibscbstot]\nvibs=0.13\n", "notas_totais", "vIBSTot", "0.13"},
        {"[ibscbstot]\nvcredprescondsuscbs=0.02\n", "notas_totais", "vCredPresCondSusCBSTot", "0.02"},
        {"[ibscbstot]\nvcbsestcred=0.02\n", "notas_totais", "vCBSEstCredTot", "0.02"},
        {"[icmstot]\nvnftot=126.25\n", "notas_totais", "vNFTot", "126.25"},
        {"[icmstot]\nvnf=125.00\n[ibscbstot]\nvcbs=1.13\n", "notas_totais", "vNF", "125.00"}, // one row
    };
    // Each case is read from scratch on the same one-item sale, so only the appended sections
    // differ.
    for (const auto& c : casos) {
        SCOPED_TRACE(c.secoes);
        const NotaLida n = ler(kIde + kItem + c.secoes);
        EXPECT_EQ(staged(n, c.tabela, c.coluna), c.esperado);
    }
    // The note keys of [ide] are checked like the others.
    const NotaLida n =
        ler("[ide]\nnatop=DEBITO\ndemi=2026-03-05\nfinnfe=6\ntpnfdebito=01\ncmunfgibs=3550308\n"
            "dpreventrega=2026-04-01\n" +
            kItem);
    // finnfe=6 marks a debit note that carries tpnfdebito; the refusal test enforces the pairing
    // both ways, rejecting tpnfdebito without finnfe=6 and finnfe=6 without tpnfdebito.
    EXPECT_EQ(staged(n, "notas", "tpNFDebito"), "01");
    EXPECT_EQ(staged(n, "notas", "cMunFGIBS"), "3550308");
    EXPECT_EQ(staged(n, "notas", "dPrevEntrega"), "2026-04-01");
    // finnfe=5 marks a credit note that takes tpnfcredito under the same pairing rule.
    const NotaLida credito = ler("[ide]\nnatop=CREDITO\ndemi=2026-03-05\nfinnfe=5\ntpnfcredito=06\n" + kItem);
    EXPECT_EQ(staged(credito, "notas", "tpNFCredito"), "06");
}

// The sample request of the documentation: a sale at the 2026 test rates, staged as documented.
TEST(TextoNotaReforma, DocumentedSampleIsStaged) {
    // The sample sits two levels above KESTROVA_TEST_DATA, and binary mode keeps its line ends as
    // written.
    std::ifstream f(std::string(KESTROVA_TEST_DATA) + "/../../docs/exemplos/nfe_reforma_tributada.txt",
                    std::ios::binary);
    // This stops the test before an empty text is read when the file is missing.
    ASSERT_TRUE(f) << "docs/exemplos/nfe_reforma_tributada.txt";
    std::stringstream texto;
    texto << f.rdbuf();
    const NotaLida n = ler(texto.str());
    EXPECT_EQ(staged(n, "notas_item_ibscbs", "cst"), "000");
    EXPECT_EQ(staged(n, "notas_item_ibscbs", "pIBSUF"), "0.1000");
    EXPECT_EQ(staged(n, "notas_item_ibscbs", "pIBSMun"), "0.0000");
    EXPECT_EQ(staged(n, "notas_item_ibscbs", "pCBS"), "0.9000");
    EXPECT_EQ(staged(n, "notas_item_ibscbs", "vCBS"), "0.82");
    EXPECT_EQ(staged(n, "notas_item", "vItem"), "125.00");
    EXPECT_EQ(staged(n, "notas_totais", "vNFTot"), "125.00");
    EXPECT_EQ(staged(n, "notas_totais", "vCBSTot"), "0.82");
    // Under the older layout the same request is refused, not sent to fail on the schema.
    EXPECT_THROW(ler(texto.str(), "PL_009"), ErroTextoNota);
}

// The reform's request samples of the test data use only keys the reader takes, under the reform's
// layout; under the older one each is refused before anything is staged.
TEST(TextoNotaReforma, ReformSamplesAreStagedUnderTheReformLayout) {
    // Counting the files read makes an empty directory, or one without .txt files, fail at the end
    // instead of passing with no case checked.
    int lidos = 0;
    for (const auto& e :
         std::filesystem::directory_iterator(std::string(KESTROVA_TEST_DATA) + "/requests/reforma")) {
        if (e.path().extension() != ".txt") continue;
        SCOPED_TRACE(e.path().filename().string());
        std::ifstream f(e.path(), std::ios::binary);
        std::stringstream texto;
        texto << f.rdbuf();
        ++lidos;
        try {
            // TextoPedidoUtf8 first turns WIN1252 bytes into UTF-8, so samples saved in either
            // code page read alike. A refusal is reported with its message, and the loop goes on
            // to the next file.
            const NotaLida n = ler(TextoPedidoUtf8(texto.str()), "PL_010");
            EXPECT_NE(staged(n, "notas_item_ibscbs", "cst"), "<sem linha>");
        } catch (const ErroTextoNota& erro) {
            ADD_FAILURE() << erro.what();
        }
        EXPECT_THROW(ler(TextoPedidoUtf8(texto.str()), "PL_009"), ErroTextoNota);
    }
    EXPECT_GT(lidos, 0);
}

// vitem of [det] goes with its item as infadprod does: by position for the nfe4g writer, else with the
// item being read.
TEST(TextoNotaReforma, VItemOfDetGoesWithItsItem) {
    // This collects vItem from every item row in item order, with "<ausente>" for an item that got
    // none.
    const auto vItens = [](const NotaLida& n) {
        std::vector<std::string> r;
        for (const auto& l : n.linhas)
            if (l.tabela == "notas_item") r.push_back(valor(l.pares, "vItem"));
        return r;
    };
    // With verproc=NFE4G, the two [det] slots written before any item fill items 1 and 2 by
    // position.
    EXPECT_EQ(vItens(ler(kIde + "verproc=NFE4G\n[det]\nvitem=1.00\n[det]\nvitem=2.00\n[prod]\ncprod=1\n"
                                "[prod]\ncprod=2\n")),
              (std::vector<std::string>{"1.00", "2.00"}));
    // Without it, a [det] goes to the item being read, so item 1 takes 1.00 and item 2 takes
    // nothing.
    EXPECT_EQ(vItens(ler(kIde + "[prod]\ncprod=1\n[det]\nvitem=1.00\n[prod]\ncprod=2\n")),
              (std::vector<std::string>{"1.00", "<ausente>"}));
    // A [det] vitem that comes after the item's own vitem replaces it, giving 3.00 rather than
    // 1.00.
    EXPECT_EQ(vItens(ler(kIde + "[prod]\ncprod=1\nvitem=1.00\n[det]\nvitem=3.00\n")),
              (std::vector<std::string>{"3.00"}));
}

TEST(TextoNotaReforma, EveryItemHasItsOwnRowAndTheTotalsOneRow) {
    // Item 1 has IBS/CBS groups, item 2 has none and item 3 has its own CST. Only items 1 and 3
    // get a notas_item_ibscbs row, and n_item keeps the item's position (3, not 2). [icmstot] and
    // [ibscbstot] share the single totals row.
    const NotaLida n =
        ler(kIde + kItem + "[gibsuf]\nvibsuf=0.13\n[prod]\ncprod=2\n[prod]\ncprod=3\n" +
            "[ibscbs]\ncst=410\ncclasstrib=410001\n[icmstot]\nvnf=1.00\n[ibscbstot]\nvibs=0.13\n");
    std::vector<std::pair<std::string, std::string>> itens;
    for (const auto& l : n.linhas)
        if (l.tabela == "notas_item_ibscbs")
            itens.emplace_back(valor(l.pares, "n_item"), valor(l.pares, "cst"));
    EXPECT_EQ(itens, (std::vector<std::pair<std::string, std::string>>{{"1", "000"}, {"3", "410"}}));
    int totais = 0;
    for (const auto& l : n.linhas)
        if (l.tabela == "notas_totais") ++totais;
    EXPECT_EQ(totais, 1);
}

// With no layout set, the emission date decides, and 2026-01-01 is the first day accepted. PL_010
// takes reform groups even on 2025-12-31, while PL_009 refuses them even in 2026.
TEST(TextoNotaReforma, LayoutSettingDecidesWhetherTheReformGroupsMayCome) {
    struct Caso {
        std::string leiaute, demi;
        bool aceita;
    } casos[] = {
        {"", "2026-01-01", true},        {"", "2025-12-31", false},      {"PL_010", "2025-12-31", true},
        {"PL_009", "2026-03-05", false}, {"PL_010", "2026-03-05", true},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.leiaute + " " + c.demi);
        const std::string texto = "[ide]\nnatop=VENDA\ndemi=" + c.demi + "\n" + kItem;
        if (c.aceita) {
            EXPECT_NO_THROW(ler(texto, c.leiaute));
            continue;
        }
        const std::string m = recusa(texto, c.leiaute);
        EXPECT_NE(m.find("linha 8: a nota traz campos da reforma"), std::string::npos) << m;
        EXPECT_NE(m.find("\"Leiaute\" da seção \"Geral\""), std::string::npos) << m;
    }
    // A request without the reform's fields is issued under either layout.
    EXPECT_NO_THROW(ler("[ide]\nnatop=VENDA\ndemi=2026-03-05\n[prod]\ncprod=1\n", "PL_009"));
    // Credit and debit notes exist only in the reform's layout.
    EXPECT_THROW(ler("[ide]\nnatop=D\ndemi=2026-03-05\nfinnfe=6\ntpnfdebito=01\n", "PL_009"), ErroTextoNota);
}

TEST(TextoNotaReforma, ValuesTheLayoutRefusesAreRefusedWithTheirLine) {
    const std::string chave = chaveValida();
    // Switching the last character between '9' and '0' always gives a digit other than the valid
    // one.
    const std::string chaveErrada = chave.substr(0, 43) + (chave[43] == '9' ? "0" : "9");
    struct Caso {
        std::string texto;
        std::string trecho;
    } casos[] = {
        {kIde + "[prod]\n[ibscbs]\ncst=00\n",
         "linha 7: o valor \"00\" de \"cst\" em [ibscbs] do item 1 é inválido: são 3 dígitos"},
        {kIde + "[prod]\n[ibscbs]\ncst=0A0\n", "são 3 dígitos"},
        {kIde + "[prod]\n[ibscbs]\ncclasstrib=12345\n", "são 6 dígitos"},
        {kIde + kItem + "[gtribregular]\ncstreg=1\n", "são 3 dígitos"},
        {kIde + kItem + "[is]\ncstis=0000\n", "são 3 dígitos"},
        {kIde + kItem + "[gajustecompet]\ncompetapur=2026-13\n", "AAAA-MM"},
        {kIde + kItem + "[gcredpresibszfm]\ncompetapur=202601\n", "AAAA-MM"},
        {kIde + kItem + "[gcredpresibszfm]\ntpcredpresibszfm=5\n", "use de 0 a 4"},
        {kIde + kItem + "[gcbs]\ntpalczfmcbs=3\n", "use de 1 a 2"},
        {kIde + kItem + "[ibscbs]\ninddoacao=0\n", "o único valor aceito é 1"},
        {kIde + "tpnfdebito=01\n" + kItem, "linha 5: tpnfdebito só vai em nota de débito (finnfe=6)"},
        {"[ide]\nnatop=D\ndemi=2026-03-05\nfinnfe=6\n" + kItem,
         "linha 4: a nota de débito (finnfe=6) exige tpnfdebito"},
        {"[ide]\nnatop=D\ndemi=2026-03-05\nfinnfe=6\ntpnfdebito=09\n", "use de 01 a 08"},
        {"[ide]\nnatop=D\ndemi=2026-03-05\nfinnfe=6\ntpnfdebito=1\n", "use de 01 a 08"},
        {kIde + "tpnfcredito=02\n" + kItem, "tpnfcredito só vai em nota de crédito (finnfe=5)"},
        {"[ide]\nnatop=C\ndemi=2026-03-05\nfinnfe=5\n", "a nota de crédito (finnfe=5) exige tpnfcredito"},
        {"[ide]\nnatop=C\ndemi=2026-03-05\nfinnfe=5\ntpnfcredito=07\n", "use de 01 a 06"},
        {kIde + "cmunfgibs=355030\n", "são 7 dígitos"},
        {kIde + "dpreventrega=2026-02-30\n", "AAAA-MM-DD"},
        {kIde + "[gcompragov]\ntpentegov=7\n", "use de 1 a 6"},
        {kIde + "[gcompragov]\ntpopergov=0\n", "use de 1 a 4"},
        {kIde + "tpentegov=9\n", "use de 1 a 6"}, // the same checks when written in [ide]
        {kIde + kItem + "[dfereferenciado]\nchaveacesso=" + chaveErrada + "\n", "dígito verificador válido"},
        {kIde + kItem + "[dfereferenciado]\nchaveacesso=" + chave.substr(1) + "\n", "44 caracteres"},
        {kIde + kItem + "[dfereferenciado]\nnitem=991\n", "use de 1 a 990"},
        {kIde + kItem + "[gibsuf]\npfoo=1\n",
         "linha 12: chave \"pfoo\" desconhecida em [gibsuf]: a seção aceita pibsuf"},
        {kIde + kItem + "[ibscbstot]\nvifoo=1\n", "chave \"vifoo\" desconhecida em [ibscbstot]"},
        {kIde + "[gibsuf]\npibsuf=0.1\n", "antes do primeiro [prod]"},
        {kIde + kItem + "[gibsuf]\nvibsuf=0.125\n", "tem 3 casas decimais; o campo aceita 2"},
        {kIde + kItem + "[gibsuf]\npibsuf=0.12345\n", "tem 5 casas decimais; o campo aceita 4"},
        {kIde + kItem + "[gibscbs]\nvbc=-1.00\n", "não é um número decimal sem sinal"},
        {kIde + kItem + "[gibscbs]\nvbc=1.0.0\n", "não é um número decimal sem sinal"},
        {kIde + kItem + "[gibsuf]\npibsuf=1000\n", "passa de 3 dígitos inteiros"},
        {kIde + kItem + "[det]\nvitem=12a\n", "não é um número decimal"},
        {kIde + kItem + "[icmstot]\nvnftot=1,234\n", "tem 3 casas decimais"},
        {kIde + "[prod]\ncprod=1\n[gibsuf]\npibsuf=0.10\n[prod]\n",
         "linha 8: o item 1 traz grupos do IBS/CBS sem o CST: informe cst em [ibscbs]"},
        {kIde + "[prod]\ncprod=1\n[is]\nvis=1.00\n",
         "o item 1 traz valores do IS sem o CST: informe cstis em [is]"},
        {kIde + kItem + "[gcbs]\nnprocsuframa=1234567890123\n", "aceita 12"},
        // The reform's columns named by the older sections are checked the same way.
        {kIde + "[prod]\nvitem=1.234\n", "tem 3 casas decimais"},
        {kIde + "[prod]\nchaveacessoref=123\n", "44 caracteres"},
        {kIde + kItem + "[icmstot]\nvcbstot=x\n", "não é um número decimal"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.texto);
        const std::string m = recusa(c.texto);
        EXPECT_NE(m.find(c.trecho), std::string::npos) << m;
    }
}

} // namespace
