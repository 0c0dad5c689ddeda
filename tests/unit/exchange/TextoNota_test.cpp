// The invoice request text turned into staging rows: derivations, record routing, capacities and the
// checks that refuse a request before anything is staged.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "exchange/TextoNota.h"

using namespace kestrova;

namespace {

// The request is read in binary mode so its bytes and line ends reach the reader untouched;
// code-page checks happen in the reader.
std::string arquivo(const std::string& nome) {
    std::ifstream f(std::string(KESTROVA_TEST_DATA) + "/requests/" + nome, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Keys of equal length are compared without case, so expectations may spell columns either way
// (vtotTrib, nFat).
std::string valor(const data::Pares& pares, const std::string& chave) {
    for (const auto& [k, v] : pares)
        if (k.size() == chave.size() && std::equal(k.begin(), k.end(), chave.begin(), [](char a, char b) {
                return std::tolower(a) == std::tolower(b);
            }))
            return v;
    return "<ausente>";
}

// The pointers refer into n.linhas and stay valid only while n lives. With no chave, every row of
// the table is kept; otherwise only rows whose chave column (name matched without case) holds
// exactly v are kept.
std::vector<const LinhaStaging*> linhas(const NotaLida& n, const std::string& tabela,
                                        const std::string& chave = {}, const std::string& v = {}) {
    std::vector<const LinhaStaging*> r;
    for (const auto& l : n.linhas)
        if (l.tabela == tabela && (chave.empty() || valor(l.pares, chave) == v)) r.push_back(&l);
    return r;
}

// Options are taken by value so a test's numero, serie or modelo reach the reader, and
// contadorGrupos is always 1000, the base that grouped references in the expectations count from.
NotaLida ler(const std::string& texto, OpcoesTextoNota o = {}) {
    o.contadorGrupos = 1000;
    return LerTextoNota(texto, o);
}

const std::string kIde = "[ide]\nnatop=VENDA\ndemi=2024-03-05\n";

std::string itens(int n) {
    std::string r;
    for (int i = 1; i <= n; ++i)
        r += "[prod]\ncprod=" + std::to_string(i) + "\n[icms40]\ncst=40\n";
    return r;
}

TEST(TextoNota, RealisticSaleIsStagedWithItsDerivations) {
    OpcoesTextoNota o;
    o.numero = 123;
    o.serie = 1;
    o.modelo = 55;
    const NotaLida n = ler(arquivo("nfe_venda_icms00.txt"), o);

    // The offset of dhemi does not fit the 20-wide column: the local date-time stays, as the builder reads
    // it.
    EXPECT_EQ(valor(n.ide, "dhEmi"), "2024-03-05T10:20:30");
    EXPECT_EQ(valor(n.ide, "demi"), "2024-03-05");
    EXPECT_EQ(valor(n.ide, "dsaient"), "2024-03-05");
    EXPECT_EQ(valor(n.ide, "hsaient"), "18:00:00");
    EXPECT_EQ(n.dataNota,
              std::chrono::year_month_day(std::chrono::year(2024), std::chrono::March, std::chrono::day(5)));
    EXPECT_EQ(n.versaoEscritor, "erp 4.2");

    auto emit = linhas(n, "notas_cab", "rotulo_cab", "EMIT");
    ASSERT_EQ(emit.size(), 1u);
    EXPECT_EQ(valor(emit[0]->pares, "cnpj"), "11222333000181"); // mask removed to fit 14
    EXPECT_EQ(valor(emit[0]->pares, "tipo"), "J");
    EXPECT_EQ(valor(emit[0]->pares, "xmun"), "SAO PAULO"); // [enderemit] continues [emit]
    EXPECT_EQ(valor(emit[0]->pares, "cep"), "01310-100");  // fits: kept as written

    auto item = linhas(n, "notas_item");
    ASSERT_EQ(item.size(), 1u);
    EXPECT_EQ(valor(item[0]->pares, "n_item"), "1");
    EXPECT_EQ(valor(item[0]->pares, "id_item"), "0");
    EXPECT_EQ(valor(item[0]->pares, "vtotTrib"), "15.00");

    auto icms = linhas(n, "notas_item_imp", "rotulo", "ICMS");
    ASSERT_EQ(icms.size(), 1u);
    EXPECT_EQ(valor(icms[0]->pares, "ncst"), "00");
    EXPECT_EQ(valor(icms[0]->pares, "picms"), "18"); // 18.0000 does not fit varchar(6); same value
    // The single item stages three tax rows, of which exactly one is ICMS.
    EXPECT_EQ(linhas(n, "notas_item_imp").size(), 3u);

    // Two installments stage two notas_fat rows, and n_par numbers them from 1, so the second
    // carries 2.
    auto dups = linhas(n, "notas_fat");
    ASSERT_EQ(dups.size(), 2u);
    EXPECT_EQ(valor(dups[1]->pares, "nFat"), "123");
    EXPECT_EQ(valor(dups[1]->pares, "vfat"), "125.00");
    EXPECT_EQ(valor(dups[1]->pares, "n_par"), "2");

    auto itemObs = linhas(n, "notas_obs", "rotulo", "ITEM_NOTA");
    ASSERT_EQ(itemObs.size(), 2u);
    EXPECT_EQ(valor(itemObs[1]->pares, "texto"), "Validade 1 dia");
    auto obs = linhas(n, "notas_obs", "rotulo", "OBSNOTA");
    ASSERT_EQ(obs.size(), 2u);
    EXPECT_EQ(valor(obs[1]->pares, "texto"), "Entrega pela manhã");
    EXPECT_EQ(valor(obs[1]->pares, "ct_lin"), "2");
    EXPECT_FALSE(n.avisos.empty());
}

// Under writer version nfe4g, [det] texts are matched to items by position, giving item 1 two
// observation rows and item 2 one.
TEST(TextoNota, WriterVersionNfe4gMatchesDetSlotsByPosition) {
    const NotaLida n = ler(arquivo("nfe_simples_csosn_ipi.txt"));
    EXPECT_EQ(n.versaoEscritor, "nfe4g");
    auto obs1 = linhas(n, "notas_obs", "n_item", "1");
    auto obs2 = linhas(n, "notas_obs", "n_item", "2");
    ASSERT_EQ(obs1.size(), 2u);
    EXPECT_EQ(valor(obs1[0]->pares, "texto"), "Bolo de aniversário");
    ASSERT_EQ(obs2.size(), 1u);
    EXPECT_EQ(valor(obs2[0]->pares, "texto"), "Vela");
    // [ipi] + [ipint] make one IPI row; CSOSN gives ncst.
    EXPECT_EQ(linhas(n, "notas_item_imp", "rotulo", "IPI").size(), 1u);
    // The CSOSN 102 is staged in ncst, the same column a CST uses.
    EXPECT_EQ(valor(linhas(n, "notas_item_imp", "rotulo", "ICMS")[0]->pares, "ncst"), "102");
    // The change of the second payment reaches every payment row (the builder reads the first).
    auto pags = linhas(n, "notas_pag");
    ASSERT_EQ(pags.size(), 2u);
    EXPECT_EQ(valor(pags[0]->pares, "vTroco"), "15.00");
    EXPECT_EQ(valor(pags[1]->pares, "vTroco"), "15.00");
    // "A||B": the empty line makes no row.
    auto obs = linhas(n, "notas_obs", "rotulo", "OBSNOTA");
    ASSERT_EQ(obs.size(), 2u);
    EXPECT_EQ(valor(obs[1]->pares, "ct_lin"), "2");
    // The comment line before [ide] selects nothing; derived demi date from demi.
    EXPECT_EQ(n.dataNota,
              std::chrono::year_month_day(std::chrono::year(2024), std::chrono::March, std::chrono::day(6)));
}

// The writer version comes only from the request being read. Without verproc, each [det] replaces
// the pending text, so item 1 gets the second one and item 2 gets none.
TEST(TextoNota, WriterVersionBelongsToItsOwnRequest) {
    const std::string dets =
        kIde + "[det]\ninfadprod=A\n[det]\ninfadprod=B\n[prod]\ncprod=1\n[prod]\ncprod=2\n";
    const auto textoDoItem = [](const NotaLida& n, const char* item) {
        auto obs = linhas(n, "notas_obs", "n_item", item);
        return obs.empty() ? std::string() : valor(obs[0]->pares, "texto");
    };
    const NotaLida g = ler(kIde + "verproc=NFE4G\n" + dets);
    EXPECT_EQ(textoDoItem(g, "1"), "A"); // slots by position
    EXPECT_EQ(textoDoItem(g, "2"), "B");
    // The same text without verproc after an nfe4g request: the last text read before each item is written.
    const NotaLida o = ler(kIde + dets);
    EXPECT_EQ(o.versaoEscritor, "");
    EXPECT_EQ(textoDoItem(o, "1"), "B");
    EXPECT_EQ(textoDoItem(o, "2"), "");
}

TEST(TextoNota, ImportMedicineFuelAndReferences) {
    const NotaLida n = ler(arquivo("nfe_importacao_med_ref.txt"));
    auto di = linhas(n, "notas_item_ii");
    ASSERT_EQ(di.size(), 1u);
    EXPECT_EQ(valor(di[0]->pares, "nadicao"), "1"); // [adi] continues [di]
    EXPECT_EQ(valor(di[0]->pares, "vii"), "0.00");  // [ii] too

    auto ref = linhas(n, "notas_Item_Ref", "referencia", "refnfe");
    ASSERT_EQ(ref.size(), 1u);
    // n_item 0 places the referenced note at note level, not on an item.
    EXPECT_EQ(valor(ref[0]->pares, "n_item"), "0");
    EXPECT_EQ(valor(ref[0]->pares, "ct_lin"), "1001");

    auto rastro = linhas(n, "notas_Item_Ref", "referencia", "[rastro]");
    auto med = linhas(n, "notas_Item_Ref", "referencia", "[med]");
    ASSERT_EQ(rastro.size(), 5u); // marker + 4 keys
    ASSERT_EQ(med.size(), 3u);
    EXPECT_EQ(valor(rastro[0]->pares, "rotulo"), "SIM_RASTRO_SIM");
    EXPECT_EQ(valor(med[0]->pares, "rotulo"), "SIM_MED_SIM");
    EXPECT_EQ(valor(rastro[0]->pares, "ct_lin"), "1001"); // shared counter: rastro then med
    EXPECT_EQ(valor(med[0]->pares, "ct_lin"), "1002");

    auto comb = linhas(n, "notas_Item_Ref", "referencia", "[comb]");
    ASSERT_EQ(comb.size(), 3u);
    EXPECT_EQ(valor(comb[0]->pares, "ct_lin"), "2");
    EXPECT_EQ(valor(comb[0]->pares, "n_item"), "2");

    auto transporta = linhas(n, "notas_cab", "rotulo_cab", "TRANSPORTA");
    ASSERT_EQ(transporta.size(), 1u);
    EXPECT_EQ(valor(transporta[0]->pares, "xnome").size(), 60u); // cut to 60 as for [dest]
    EXPECT_EQ(linhas(n, "notas_transp", "rotulo_cab", "VOLUME").size(), 2u);
    EXPECT_EQ(linhas(n, "notas_transp", "rotulo_cab", "VEIC").size(), 1u);
}

// The "--" line makes the reader skip to the next known header, so xprod never reaches the item,
// and the upper-case [ICMS00] header is still known. [icmsufdest] joins the ICMS row, and
// [impostodevol] joins [ipi] in one IPI row. A 70-character [dest] xnome is cut to 60, while a
// 61-character [emit] xnome is refused in the next test.
TEST(TextoNota, SectionRoutingEdgeCases) {
    const NotaLida n = ler(kIde +
                           "[prod]\ncprod=1\n-- comentário\nxprod=IGNORADO\n"
                           "[ICMS00]\ncst=00\n[icmsufdest]\nvbcufdest=10.00\n"
                           "[impostodevol]\npdevol=100.00\n[ipi]\nvipidevol=1.00\n"
                           "[dest]\nxnome=" +
                           std::string(70, 'N') +
                           "\n"
                           "[infadic]\ninfcpl=" +
                           std::string(450, 'x') + "\n");
    auto item = linhas(n, "notas_item");
    ASSERT_EQ(item.size(), 1u);
    EXPECT_EQ(valor(item[0]->pares, "xprod"), "<ausente>");
    auto icms = linhas(n, "notas_item_imp", "rotulo", "ICMS");
    ASSERT_EQ(icms.size(), 1u);
    EXPECT_EQ(valor(icms[0]->pares, "vbcUfDest"), "10.00");
    auto ipi = linhas(n, "notas_item_imp", "rotulo", "IPI");
    ASSERT_EQ(ipi.size(), 1u);
    EXPECT_EQ(valor(ipi[0]->pares, "pDevol"), "100.00");
    EXPECT_EQ(valor(ipi[0]->pares, "vipiDevol"), "1.00");
    EXPECT_EQ(valor(linhas(n, "notas_cab")[0]->pares, "xnome"), std::string(60, 'N'));
    auto obs = linhas(n, "notas_obs", "rotulo", "OBSNOTA");
    ASSERT_EQ(obs.size(), 3u);
    EXPECT_EQ(valor(obs[2]->pares, "texto").size(), 50u);
    EXPECT_EQ(valor(obs[2]->pares, "ct_lin"), "3");
}

TEST(TextoNota, RequestsThatCannotBeStagedAreRefusedWithTheReason) {
    std::string pis = "[pis]\n";
    for (const char* k : {"orig", "cst", "modbc", "vbc", "picms", "vicms", "modbcst", "pmvast", "predbcst",
                          "vbcst", "picmsst", "vicmsst", "predbc", "vbcstret", "vicmsstret"})
        pis += std::string(k) + "=1\n"; // 15 keys + derived ncst = 16: full
    // tpamb, cdv and status are refused as system fields, and n_item as filled by the system. Only
    // one vtroco may come, since staging copies it to every payment row. U+0081 and U+009D are
    // refused for having no WIN1252 byte, while U+0085, U+007F and U+0001 are refused as control
    // characters alone.
    struct Caso {
        std::string texto;
        std::string trecho; // part of the message
    } casos[] = {
        {kIde + "[dest]\nfoo=1\n", "chave \"foo\" desconhecida em [dest]"},
        {kIde + "tpamb=2\n", "tpAmb"},
        {kIde + "cdv=3\n", "cDV"},
        {kIde + "status=2\n", "campo do sistema"},
        {kIde + "[emit]\nxnome=" + std::string(61, 'E') + "\n", "tem 61 caracteres"},
        {kIde + "[prod]\n" + pis + "[pis]\npredbc=1\n", "ICMS"}, // placeholder replaced below
        {kIde + "[exporta]\nufembarq=SP\nnrodi=1\n", "[exporta]"},
        {kIde + "[prod]\n[issqn]\nvbc=1\ncodigo=1\n", "ISSQN do item"},
        {"[ide]\nnatop=VENDA\n", "data de emissão"},
        {"[ide]\ndemi=05/03/2024\n", "data de emissão inválida"},
        {kIde + "nnf=124\n", "número da nota"},
        {kIde + "[icms00]\ncst=00\n", "antes do primeiro [prod]"},
        {kIde + "[prod]\n[adi]\nnadicao=1\n", "sem [di]"},
        {kIde + "[prod]\n[di]\nndi=123456789012345\n", "aceita 12"},
        {kIde + "[prod]\nxprod=PÃO 🍞\n", "WIN1252"},
        {kIde + "[pag]\nvtroco=1.00\n[pag]\nvtroco=2.00\n", "vtroco"},
        {kIde + "[prod]\n[icms00]\ncst=4A\n", "não é um número inteiro"},
        {kIde + "[prod]\nn_item=7\n", "preenchida pelo sistema"},
        {kIde + "[prod]\nxprod=P\xC2\x81O\n",
         "caractere de controle (U+0081, byte sem caractere em WIN1252)"},
        {kIde + "[prod]\nxprod=P\xC2\x9DO\n", "(U+009D, byte sem caractere em WIN1252)"},
        {kIde + "[prod]\nxprod=P\xC2\x85O\n", "caractere de controle (U+0085)"},
        {kIde + "[dest]\nxnome=A\x7F"
                "B\n",
         "caractere de controle (U+007F)"},
        {kIde + "[infadic]\ninfcpl=A\x01"
                "B\n",
         "caractere de controle (U+0001)"},
        {kIde + itens(991), "linha 3964: a nota passa de 990 itens"},
    };
    // The sixth case is overwritten before the loop, so the check runs on the full [pis] plus
    // ppis, one key past the 16-column limit.
    casos[5] = {kIde + "[prod]\n" + pis + "ppis=1\n", "passa do limite de 16 campos"};
    for (const auto& c : casos) {
        SCOPED_TRACE(c.texto.substr(0, 120));
        OpcoesTextoNota o;
        // numero is set to 123 for every case, so "nnf=124" conflicts with the assigned number and
        // is refused.
        o.numero = 123;
        try {
            ler(c.texto, o);
            ADD_FAILURE() << "aceito";
        } catch (const ErroTextoNota& e) {
            EXPECT_NE(std::string(e.what()).find(c.trecho), std::string::npos) << e.what();
        }
    }
}

// dhemi after demi replaces demi with its date part, 2024-03-09. The second [emit] merges into the
// first row, with the later xnome winning and ie kept, and [fat] plus [dup] fill one notas_fat
// row.
TEST(TextoNota, DuplicatesAndRepeatedHeadersMergeByKey) {
    const NotaLida n = ler(kIde + "dhemi=2024-03-09T08:00:00-03:00\n[emit]\nxnome=A\nie=1\n[emit]\nxnome=B\n"
                                  "[fat]\nnfat=9\n[dup]\nvdup=1\n");
    EXPECT_EQ(valor(n.ide, "demi"), "2024-03-09"); // dhemi after demi: its derived date wins
    EXPECT_EQ(n.dataNota.day(), std::chrono::day(9));
    auto emit = linhas(n, "notas_cab");
    ASSERT_EQ(emit.size(), 1u);
    EXPECT_EQ(valor(emit[0]->pares, "xnome"), "B");
    EXPECT_EQ(valor(emit[0]->pares, "ie"), "1");
    auto dup = linhas(n, "notas_fat");
    ASSERT_EQ(dup.size(), 1u);
    EXPECT_EQ(valor(dup[0]->pares, "n_par"), "<ausente>"); // only ndup adds n_par
}

// Valid UTF-8 stays as it is; otherwise each byte is read as WIN1252. The encoded surrogate ED A0
// 80 is invalid UTF-8, so its three bytes become í, a no-break space and €.
TEST(TextoNota, CodePageOfTheRequest) {
    EXPECT_EQ(TextoPedidoUtf8("P\xC3\xA3o"), "P\xC3\xA3o");                     // UTF-8 kept
    EXPECT_EQ(TextoPedidoUtf8("P\xE3o"), "P\xC3\xA3o");                         // WIN1252 read
    EXPECT_EQ(TextoPedidoUtf8("\xED\xA0\x80"), "\xC3\xAD\xC2\xA0\xE2\x82\xAC"); // surrogate: not UTF-8
}

} // namespace

namespace {

// 990 items are taken and numbered 1 to 990, and the refusal test shows that one more is refused.
TEST(TextoNota, NineHundredNinetyItemsAreTheLimit) {
    const NotaLida n = ler(kIde + itens(990));
    EXPECT_EQ(linhas(n, "notas_item").size(), 990u);
    EXPECT_EQ(valor(linhas(n, "notas_item").back()->pares, "n_item"), "990");
}

// The rules that skip lines stay; every skipped line with a value is named in one text, by reason.
TEST(TextoNota, SkippedLinesWithValuesAreNamedOnce) {
    // Skipped lines are gathered in one warning with their count, grouped by reason, each given by
    // line and key. A key holding "--" acts like a comment line. "vazio=" is skipped but not
    // counted, which is why the second case counts 3 (obs--erp, xped, vtotx), and "=v" is named as
    // a line without a key.
    struct Caso {
        std::string texto;
        std::string aviso; // empty: nothing skipped
    } casos[] = {
        {kIde + "[prod]\ncprod=1\n-- comentário\nxprod=IGNORADO\n[icms00]\ncst=00\n",
         "1 linha com valor ignorada; \"-- comentário\" (linha 6) contém \"--\" e faz ignorar as linhas até "
         "o "
         "próximo cabeçalho conhecido: 7 (xprod)"},
        {kIde + "[prod]\ncprod=1\nobs--erp=1\nxped=7\nvazio=\n[imposto]\nvtottrib=1.00\nvtotx=2\n",
         "3 linhas com valor ignoradas; \"obs--erp\" (linha 6) contém \"--\" e faz ignorar as linhas até o "
         "próximo cabeçalho conhecido: 6 (obs--erp), 7 (xped); [imposto] só aceita vtottrib: 11 (vtotx)"},
        {"antes=1\n" + kIde + "[notas]\nx=1\n[fat]\nnfat=1\nvorig=2\n[det]\nfoo=1\n[infadic]\nbar=2\n=v\n",
         "6 linhas com valor ignoradas; antes do primeiro cabeçalho: 1 (antes); \"[notas]\" (linha 5) não é "
         "seção conhecida e faz ignorar as linhas até o próximo cabeçalho conhecido: 6 (x); [fat] só aceita "
         "nfat e vliq: 9 (vorig); [det] só aceita infadprod e vitem: 11 (foo); [infadic] só aceita infcpl: 13 (bar); "
         "linha sem chave: 14 (sem chave)"},
        {kIde + "[prod]\ncprod=1\n", ""},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.texto);
        const NotaLida n = ler(c.texto);
        std::vector<std::string> avisos;
        for (const auto& a : n.avisos)
            if (a.find("ignorada") != std::string::npos) avisos.push_back(a);
        if (c.aviso.empty()) {
            EXPECT_TRUE(avisos.empty());
        } else {
            ASSERT_EQ(avisos.size(), 1u);
            EXPECT_EQ(avisos[0], c.aviso);
        }
    }
    // A long run of skipped lines is cut, not copied whole into the log.
    std::string longo = kIde + "-- fim\n";
    for (int i = 0; i < 500; ++i)
        longo += "k" + std::to_string(i) + "=1\n";
    const NotaLida n = ler(longo);
    ASSERT_FALSE(n.avisos.empty());
    EXPECT_NE(n.avisos.back().find("14 (k9) e mais 490"), std::string::npos) << n.avisos.back();
    EXPECT_LT(n.avisos.back().size(), 400u);
}

} // namespace

// Every CNPJ of a request keeps its letters (upper-cased), loses its punctuation, and is refused, naming
// the key and the value, when its check digits are wrong: SEFAZ would refuse it only after the note had
// been numbered and sent.
TEST(TextoNota, CnpjKeepsItsLettersAndWrongCheckDigitsAreRefused) {
    const NotaLida n = ler(
        kIde + "[emit]\ncnpj=12.abc.345/01de-35\n[dest]\ncnpj=0X0J92JY000196\n"
               "[transporta]\ncnpj=AB.12C.D34/0001-84\n[prod]\ncprod=1\n[ipi]\ncnpjprod=11222333000181\n");
    // The row count is returned when there is not exactly one row, so a missing or doubled header
    // shows in the failure instead of an out-of-range read.
    const auto cnpjDe = [&](const char* rotulo) {
        const auto r = linhas(n, "notas_cab", "rotulo_cab", rotulo);
        return r.size() == 1 ? valor(r[0]->pares, "cnpj")
                             : std::string("<linhas: ") + std::to_string(r.size());
    };
    EXPECT_EQ(cnpjDe("EMIT"), "12ABC34501DE35");
    EXPECT_EQ(cnpjDe("DEST"), "0X0J92JY000196");
    EXPECT_EQ(cnpjDe("TRANSPORTA"), "AB12CD34000184");
    bool avisado = false;
    for (const auto& a : n.avisos)
        avisado = avisado || a.find("\"12ABC34501DE35\" (era \"12.abc.345/01de-35\")") != std::string::npos;
    EXPECT_TRUE(avisado) << "the ERP is told how its CNPJ was stored";

    // Each refusal quotes the CNPJ as written, mask and lower case included. Letters in the
    // check-digit places, or a 12-character value, are refused like a wrong digit, and cnpjprod
    // and the [refnf] cnpj are checked the same way.
    struct Caso {
        std::string texto, trecho;
    } casos[] = {
        {"[emit]\ncnpj=12ABC34501DE36\n", "o CNPJ \"12ABC34501DE36\" de \"cnpj\" em [emit] é inválido"},
        {"[dest]\ncnpj=11.222.333/0001-82\n", "o CNPJ \"11.222.333/0001-82\" de \"cnpj\" em [dest]"},
        {"[dest]\ncnpj=12abc34501de53\n", "\"12abc34501de53\""},
        {"[dest]\ncnpj=12ABC34501DEA5\n", "\"12ABC34501DEA5\""}, // check digits are numeric
        {"[dest]\ncnpj=12ABC3450135\n", "\"12ABC3450135\""},     // letters, but short
        {"[transporta]\ncnpj=AB12CD34000148\n", "em [transporta]"},
        {"[refnf]\ncuf=35\ncnpj=11444777000162\n", "\"11444777000162\""},
        {"[prod]\ncprod=1\n[ipi]\ncnpjprod=0X0J92JY000169\n", "de \"cnpjprod\""},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.texto);
        try {
            ler(kIde + c.texto);
            ADD_FAILURE() << "aceito";
        } catch (const ErroTextoNota& e) {
            EXPECT_NE(std::string(e.what()).find(c.trecho), std::string::npos) << e.what();
        }
    }
}
