/*
 * Declares, as data, the tables, columns, indexes, generators and triggers of the databases, plus
 * a schema level. There is one static list for Banco::NFE and one for every other Banco value,
 * each built on first use. Private helpers build each Tabela from compact lists of name and type
 * pairs. The public lookups go through procurar and mesmoNome, so names match regardless of letter
 * case. Tabela turns its own declaration into CREATE TABLE and CREATE INDEX text, and the code
 * that applies the schema runs that text.
 */
#include "data/Esquema.h"
#include "data/Gatilhos.h"

#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <utility>

namespace kestrova::data {

namespace {

// Compares the lengths first, so "nota" against "notas" is false without reading characters, and
// "notas" against "NOTAS" is true. Case is folded with std::toupper in the current C locale. The
// casts to unsigned char keep toupper defined for bytes above 127.
bool mesmoNome(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) ==
                      std::toupper(static_cast<unsigned char>(y));
           });
}

// Type strings shared by many columns. MEMO begins with BLOB, which is the prefix Coluna::blob
// tests for.
const char* const INT = "INTEGER";
const char* const INT0 = "INTEGER DEFAULT 0";
const char* const DATA = "DATE";
const char* const MEMO = "BLOB SUB_TYPE 0 SEGMENT SIZE 80";

// vc(14) gives "VARCHAR(14)". Every text column below is built this way, so its width is the
// number passed in.
std::string vc(int tamanho) {
    return "VARCHAR(" + std::to_string(tamanho) + ")";
}

using Colunas = std::initializer_list<std::pair<const char*, std::string>>;
using Indices = std::initializer_list<std::pair<const char*, std::initializer_list<const char*>>>;

// Copies the literal names into owned strings. Columns and indexes keep their declaration order,
// and that order is what sqlCriar and sqlIndices emit. With no index list the table gets none, and
// each index keeps the default value of unico.
Tabela tabela(const char* nome, Colunas colunas, Indices indices = {}) {
    Tabela t;
    t.nome = nome;
    for (const auto& [n, tipo] : colunas)
        t.colunas.push_back(Coluna{n, tipo});
    for (const auto& [n, cols] : indices) {
        Indice i;
        i.nome = n;
        for (const char* c : cols)
            i.colunas.emplace_back(c);
        t.indices.push_back(std::move(i));
    }
    return t;
}

// Column lists of the tables that hold NF-e fields, all of them texts of the given length.
std::vector<Tabela> tabelasNFE() {
    // Tables are pushed in the order they are listed here, which is the order tabelas(Banco::NFE)
    // hands them out.
    std::vector<Tabela> t;

    // A table of the same name, with fewer columns, is also declared for the other bank. Lookups
    // are per bank, so each bank sees only its own declaration.
    t.push_back(tabela("CONFIG_GERAL", {{"CNPJ", vc(14)},
                                        {"CAMPO_REF", vc(50)},
                                        {"CAMPO_VALOR", vc(100)},
                                        {"sessao_referencia", vc(50)},
                                        {"Campo_memo", MEMO}}));

    // Index column names are written in lower case ("cnpj", "id_nota") while the columns are
    // "CNPJ" and "id_Nota". Neither is quoted in the generated SQL, so the engine folds both to
    // upper case and they match.
    t.push_back(tabela("notas",
                       {{"id_Nota", INT},
                        {"CNPJ", vc(14)},
                        {"nNota", INT},
                        {"dataNota", DATA},
                        {"nSerie", INT},
                        {"status", INT},
                        {"nretorno_nota", INT},
                        {"nretorno_danfe", INT},
                        {"nretorno_email", INT},
                        {"chaveNFE", vc(44)},
                        {"nProtocolo", vc(15)},
                        {"nRecibo", vc(15)},
                        {"Mensagem_nota", vc(200)},
                        {"Mensagem_danfe", vc(200)},
                        {"Mensagem_email", vc(200)},
                        {"email_1", vc(100)},
                        {"email_2", vc(100)},
                        {"email_3", vc(100)},
                        {"cuf", vc(2)},
                        {"natop", vc(60)},
                        {"indpag", vc(1)},
                        {"mod", vc(2)},
                        {"serie", vc(3)},
                        {"nnf", vc(9)},
                        {"demi", vc(10)},
                        {"dsaient", vc(10)},
                        {"hsaient", vc(8)},
                        {"tpnf", vc(1)},
                        {"tpimp", vc(1)},
                        {"cmunfg", vc(7)},
                        {"finnfe", vc(1)},
                        {"procemi", vc(1)},
                        {"verproc", vc(20)},
                        {"cnf", vc(10)},
                        {"dhEmi", vc(20)},
                        {"dhSaiEnt", vc(20)},
                        {"iddest", vc(3)},
                        {"indFinal", vc(3)},
                        {"indPres", vc(3)},
                        {"Memo_NFE", MEMO},
                        {"em_contigencia", vc(1)},
                        {"serie_nfse", vc(10)},
                        {"nProtocolo_nfse", vc(50)},
                        {"Hambiente", vc(15)},
                        {"indIntermed", vc(1)},
                        {"cMunFGIBS", vc(7)},
                        {"tpNFDebito", vc(2)},
                        {"tpNFCredito", vc(2)},
                        {"dPrevEntrega", vc(10)},
                        {"tpEnteGov", vc(1)},
                        {"pRedutor", vc(10)},
                        {"tpOperGov", vc(1)}},
                       {{"notas_a", {"cnpj", "nNota", "nSerie"}}, {"notas_b", {"id_nota"}}}));

    // Header rows are found by note and rotulo_cab. Every column except id_Nota is text, including
    // numbers such as cep and cmun.
    t.push_back(
        tabela("notas_cab",
               {{"id_Nota", INT}, {"rotulo_cab", vc(10)}, {"CNPJ", vc(14)},          {"cpf", vc(11)},
                {"tipo", vc(1)},  {"xnome", vc(60)},      {"xfant", vc(60)},         {"ie", vc(14)},
                {"iest", vc(14)}, {"im", vc(15)},         {"isuf", vc(9)},           {"email", vc(100)},
                {"cnae", vc(7)},  {"crt", vc(1)},         {"xlgr", vc(60)},          {"nro", vc(20)},
                {"xcpl", vc(60)}, {"xbairro", vc(60)},    {"cmun", vc(7)},           {"xmun", vc(60)},
                {"uf", vc(2)},    {"cep", vc(10)},        {"cpais", vc(5)},          {"xpais", vc(60)},
                {"fone", vc(20)}, {"xender", vc(60)},     {"idEstrangeiro", vc(25)}, {"indIeDest", vc(3)}},
               {{"notas_cab_a", {"id_nota", "rotulo_cab"}}}));

    // Every amount here is a VARCHAR(15) text, not a numeric column, so anything that sums or
    // compares these values has to convert them first.
    t.push_back(tabela("notas_totais",
                       {{"id_Nota", INT},
                        {"rotulo_cab", vc(10)},
                        {"vbc", vc(15)},
                        {"vicms", vc(15)},
                        {"vbcst", vc(15)},
                        {"vst", vc(15)},
                        {"vprod", vc(15)},
                        {"vfrete", vc(15)},
                        {"vseg", vc(15)},
                        {"vdesc", vc(15)},
                        {"vii", vc(15)},
                        {"vipi", vc(15)},
                        {"vpis", vc(15)},
                        {"vcofins", vc(15)},
                        {"voutro", vc(15)},
                        {"vnf", vc(15)},
                        {"vserv", vc(15)},
                        {"viss", vc(15)},
                        {"vtotTrib", vc(15)},
                        {"vIcmsDeson", vc(15)},
                        {"dCompet", vc(10)},
                        {"vICMSUFDest", vc(15)},
                        {"vICMSUFRemet", vc(15)},
                        {"vFcpUFDest", vc(15)},
                        {"vFcp", vc(15)},
                        {"vFcpStRet", vc(15)},
                        {"vIpiDevol", vc(15)},
                        {"vFcpst", vc(15)},
                        {"vIcmsMono", vc(15)},
                        {"vIcmsMonoRet", vc(15)},
                        {"vIcmsMonoReten", vc(15)},
                        {"qbcMono", vc(15)},
                        {"qbcMonoRet", vc(15)},
                        {"qbcMonoReten", vc(15)},
                        // The reform's totals (IBSCBSTot, ISTot) and the note's total with them.
                        {"vBCIBSCBS", vc(15)},
                        {"vDifUFTot", vc(15)},
                        {"vDevTribUFTot", vc(15)},
                        {"vIBSUFTot", vc(15)},
                        {"vDifMunTot", vc(15)},
                        {"vDevTribMunTot", vc(15)},
                        {"vIBSMunTot", vc(15)},
                        {"vIBSTot", vc(15)},
                        {"vCredPresIBSTot", vc(15)},
                        {"vCredPresCondSusIBSTot", vc(15)},
                        {"vDifCBSTot", vc(15)},
                        {"vDevTribCBSTot", vc(15)},
                        {"vCBSTot", vc(15)},
                        {"vCredPresCBSTot", vc(15)},
                        {"vCredPresCondSusCBSTot", vc(15)},
                        {"vIBSMonoTot", vc(15)},
                        {"vCBSMonoTot", vc(15)},
                        {"vIBSMonoRetenTot", vc(15)},
                        {"vCBSMonoRetenTot", vc(15)},
                        {"vIBSMonoRetTot", vc(15)},
                        {"vCBSMonoRetTot", vc(15)},
                        {"vIBSEstCredTot", vc(15)},
                        {"vCBSEstCredTot", vc(15)},
                        {"vISTot", vc(15)},
                        {"vNFTot", vc(15)}},
                       {{"notas_totais_a", {"id_nota", "rotulo_cab"}}}));

    // Indexed like notas_cab and notas_totais, on id_nota and rotulo_cab.
    t.push_back(tabela("notas_transp",
                       {{"id_Nota", INT},
                        {"rotulo_cab", vc(10)},
                        {"modfrete", vc(1)},
                        {"placa", vc(10)},
                        {"uf", vc(2)},
                        {"rntc", vc(20)},
                        {"qvol", vc(15)},
                        {"esp", vc(60)},
                        {"marca", vc(60)},
                        {"nvol", vc(60)},
                        {"pesol", vc(15)},
                        {"pesob", vc(15)},
                        {"nlacre", vc(60)}},
                       {{"notas_transp_a", {"id_nota", "rotulo_cab"}}}));

    // Holds both id_item and n_item. The index uses the note and n_item, so items of one note are
    // read by their number within the note.
    t.push_back(tabela("notas_item",
                       {{"id_Nota", INT},     {"id_item", INT},     {"n_item", INT},   {"cprod", vc(60)},
                        {"xprod", vc(120)},   {"cean", vc(14)},     {"ncm", vc(8)},    {"extipi", vc(3)},
                        {"cfop", vc(4)},      {"ucom", vc(6)},      {"qcom", vc(18)},  {"vuncom", vc(21)},
                        {"vprod", vc(18)},    {"ceantrib", vc(14)}, {"utrib", vc(6)},  {"qtrib", vc(18)},
                        {"vuntrib", vc(21)},  {"vfrete", vc(15)},   {"vseg", vc(15)},  {"vdesc", vc(15)},
                        {"voutro", vc(15)},   {"indtot", vc(1)},    {"xped", vc(15)},  {"nitemped", vc(6)},
                        {"vtotTrib", vc(15)}, {"nDraw", vc(15)},    {"NRE", vc(15)},   {"chnfe", vc(44)},
                        {"qexport", vc(18)},  {"cEst", vc(10)},     {"cBenef", vc(10)},
                        {"vItem", vc(15)},    {"chaveAcessoRef", vc(44)}, {"nItemRef", vc(3)}},
                       {{"notas_item_a", {"id_nota", "n_item"}}}));

    // Two indexes: one on note and item number, and one on id_item alone for reaching these rows
    // from an item's id.
    t.push_back(tabela(
        "notas_item_ii",
        {{"id_Nota", INT},        {"id_item", INT},       {"n_item", INT},         {"ndi", vc(12)},
         {"ddi", vc(10)},         {"xlocdesemb", vc(60)}, {"ufdesemb", vc(2)},     {"ddesemb", vc(10)},
         {"cexportador", vc(60)}, {"nadicao", vc(3)},     {"nseqadic", vc(2)},     {"cfabricante", vc(60)},
         {"vdescdi", vc(15)},     {"vbc", vc(15)},        {"vdespadu", vc(15)},    {"vii", vc(15)},
         {"viof", vc(15)},        {"tpViaTransp", vc(3)}, {"tpIntermedio", vc(3)}, {"cnpj", vc(20)},
         {"ufTerceiro", vc(3)},   {"vafrmm", vc(15)}},
        {{"notas_item_ii_a", {"id_nota", "n_item"}}, {"notas_item_ii_b", {"id_item"}}}));

    // rotulo is part of both indexes, so the several rows one item can have here are told apart by
    // it. Nearly every rate and amount is text, while ncst is the only numeric tax column.
    t.push_back(tabela("notas_item_imp",
                       {{"id_Nota", INT},
                        {"id_item", INT},
                        {"n_item", INT},
                        {"rotulo", vc(6)},
                        {"ncst", INT},
                        {"orig", vc(1)},
                        {"cst", vc(2)},
                        {"modbc", vc(1)},
                        {"vbc", vc(15)},
                        {"picms", vc(6)},
                        {"vicms", vc(15)},
                        {"modbcst", vc(1)},
                        {"pmvast", vc(6)},
                        {"predbcst", vc(6)},
                        {"vbcst", vc(15)},
                        {"picmsst", vc(6)},
                        {"vicmsst", vc(15)},
                        {"predbc", vc(6)},
                        {"motdesicms", vc(1)},
                        {"vbcstret", vc(15)},
                        {"vicmsstret", vc(15)},
                        {"pbcop", vc(5)},
                        {"ufst", vc(2)},
                        {"vbcstdest", vc(15)},
                        {"vicmsstdest", vc(15)},
                        {"csosn", vc(3)},
                        {"pcredsn", vc(6)},
                        {"vcredicmssn", vc(15)},
                        {"clenq", vc(5)},
                        {"cnpjprod", vc(14)},
                        {"cselo", vc(12)},
                        {"qselo", vc(1)},
                        {"cenq", vc(3)},
                        {"pipi", vc(6)},
                        {"qunid", vc(16)},
                        {"vunid", vc(15)},
                        {"vipi", vc(15)},
                        {"ppis", vc(6)},
                        {"vpis", vc(15)},
                        {"qbcprod", vc(16)},
                        {"valiqprod", vc(15)},
                        {"pcofins", vc(6)},
                        {"vcofins", vc(15)},
                        {"vtotTrib", vc(15)},
                        {"vbcUfDest", vc(15)},
                        {"pIcmsUfDest", vc(15)},
                        {"pIcmsInter", vc(15)},
                        {"pIcmsInterPart", vc(15)},
                        {"vIcmsUfDest", vc(15)},
                        {"vIcmsUfRemet", vc(15)},
                        {"pFcpUfDest", vc(15)},
                        {"vFcpUfDest", vc(15)},
                        {"pSt", vc(10)},
                        {"pFcp", vc(10)},
                        {"vBcFcp", vc(15)},
                        {"vFcp", vc(15)},
                        {"pFcpSt", vc(10)},
                        {"vBcFcpSt", vc(15)},
                        {"vFcpSt", vc(15)},
                        {"pFcpStRet", vc(10)},
                        {"vBcFcpStRet", vc(15)},
                        {"vFcpStRet", vc(15)},
                        {"VBCFCPUFDEST", vc(15)},
                        {"vicmsop", vc(15)},
                        {"pDif", vc(10)},
                        {"vicmsDif", vc(15)},
                        {"pDevol", vc(10)},
                        {"vipiDevol", vc(15)},
                        {"qbcMonoDif", vc(15)},
                        {"adRemIcmsDif", vc(10)},
                        {"vIcmsMonoDif", vc(15)},
                        {"qbcMonoRet", vc(15)},
                        {"adRemIcmsRet", vc(10)},
                        {"vIcmsMonoRet", vc(15)},
                        {"qbcMono", vc(15)},
                        {"adRemIcms", vc(10)},
                        {"vIcmsMono", vc(15)},
                        {"qbcMonoReten", vc(15)},
                        {"adRemIcmsReten", vc(10)},
                        {"vIcmsMonoReten", vc(15)},
                        {"predAdRem", vc(10)},
                        {"motRedadRem", vc(2)}},
                       {{"notas_item_imp_a", {"id_nota", "n_item", "rotulo"}},
                        {"notas_item_impi_b", {"id_item", "rotulo"}}}));

    // The reform's item taxes (IBSCBS and IS), one row per item that has them. A group is written
    // when any of its columns is filled.
    {
        // v, p and q are VARCHAR(15), VARCHAR(10) and VARCHAR(16). They are built once for this
        // block and copied into each column that uses them, so changing one width here changes
        // every column of that kind.
        const std::string v = vc(15), p = vc(10), q = vc(16);
        t.push_back(tabela(
            "notas_item_ibscbs",
            {{"id_Nota", INT},
             {"id_item", INT},
             {"n_item", INT},
             {"cst", vc(3)},
             {"cClassTrib", vc(6)},
             {"indDoacao", vc(1)},
             // gIBSCBS
             {"vBC", v},
             {"pIBSUF", p},
             {"pDifUF", p},
             {"vDifUF", v},
             {"pDevTribUF", p},
             {"vDevTribUF", v},
             {"pRedAliqUF", p},
             {"pAliqEfetUF", p},
             {"vIBSUF", v},
             {"pIBSMun", p},
             {"pDifMun", p},
             {"vDifMun", v},
             {"pDevTribMun", p},
             {"vDevTribMun", v},
             {"pRedAliqMun", p},
             {"pAliqEfetMun", p},
             {"vIBSMun", v},
             {"vIBS", v},
             {"pCBS", p},
             {"pDifCBS", p},
             {"vDifCBS", v},
             {"pDevTribCBS", p},
             {"vDevTribCBS", v},
             {"pRedAliqCBS", p},
             {"pAliqEfetCBS", p},
             {"tpALCZFMCBS", vc(1)},
             {"nProcSuframa", vc(12)},
             {"pAliqEfetRegCBSZFM", p},
             {"vTribRegCBSZFM", v},
             {"vCBS", v},
             {"CSTReg", vc(3)},
             {"cClassTribReg", vc(6)},
             {"pAliqEfetRegIBSUF", p},
             {"vTribRegIBSUF", v},
             {"pAliqEfetRegIBSMun", p},
             {"vTribRegIBSMun", v},
             {"pAliqEfetRegCBS", p},
             {"vTribRegCBS", v},
             {"pAliqIBSUFGov", p},
             {"vTribIBSUFGov", v},
             {"pAliqIBSMunGov", p},
             {"vTribIBSMunGov", v},
             {"pAliqCBSGov", p},
             {"vTribCBSGov", v},
             // gIBSCBSMono
             {"qBCMono", q},
             {"adRemIBS", p},
             {"adRemCBS", p},
             {"vIBSMono", v},
             {"vCBSMono", v},
             {"qBCMonoReten", q},
             {"adRemIBSReten", p},
             {"vIBSMonoReten", v},
             {"adRemCBSReten", p},
             {"vCBSMonoReten", v},
             {"qBCMonoRet", q},
             {"adRemIBSRet", p},
             {"vIBSMonoRet", v},
             {"adRemCBSRet", p},
             {"vCBSMonoRet", v},
             {"pDifIBSMono", p},
             {"vIBSMonoDif", v},
             {"pDifCBSMono", p},
             {"vCBSMonoDif", v},
             {"vTotIBSMonoItem", v},
             {"vTotCBSMonoItem", v},
             // gTransfCred, gAjusteCompet, gEstornoCred
             {"vIBSTransf", v},
             {"vCBSTransf", v},
             {"competApur", vc(7)},
             {"vIBSAjuste", v},
             {"vCBSAjuste", v},
             {"vIBSEstCred", v},
             {"vCBSEstCred", v},
             // gCredPresOper, gCredPresIBSZFM
             {"vBCCredPres", v},
             {"cCredPres", vc(2)},
             {"pCredPresIBS", p},
             {"vCredPresIBS", v},
             {"vCredPresCondSusIBS", v},
             {"pCredPresCBS", p},
             {"vCredPresCBS", v},
             {"vCredPresCondSusCBS", v},
             {"competApurZFM", vc(7)},
             {"tpCredPresIBSZFM", vc(1)},
             {"vCredPresIBSZFM", v},
             // IS
             {"CSTIS", vc(3)},
             {"cClassTribIS", vc(6)},
             {"vBCIS", v},
             {"pIS", p},
             {"adRemIS", p},
             {"uTribIS", vc(6)},
             {"qTribIS", q},
             {"vIS", v}},
            {{"notas_item_ibscbs_a", {"id_nota", "n_item"}}, {"notas_item_ibscbs_b", {"id_item"}}}));
    }

    // Instalments of a note are reached by id_nota and n_par.
    t.push_back(tabela("notas_fat",
                       {{"id_Nota", INT},
                        {"n_par", INT},
                        {"ndup", vc(20)},
                        {"dvenc", vc(10)},
                        {"vdup", vc(15)},
                        {"nFat", vc(20)},
                        {"vfat", vc(15)}},
                       {{"notas_fat_a", {"id_nota", "n_par"}}}));

    // Only id_nota is indexed; the rows of one note's payments are not ordered by any column here.
    t.push_back(tabela("notas_pag",
                       {{"id_Nota", INT},
                        {"vTroco", vc(15)},
                        {"tPag", vc(3)},
                        {"tPagNfce", vc(20)},
                        {"tIntegra", vc(2)},
                        {"vPag", vc(15)},
                        {"indPag", vc(1)},
                        {"xpag", vc(40)}},
                       {{"notas_pag_a", {"id_nota"}}}));

    // Both indexes begin with id_nota and n_item. One then adds rotulo and the other ct_lin, so a
    // note's lines can be read by label or by line counter.
    t.push_back(
        tabela("notas_obs",
               {{"id_Nota", INT}, {"n_item", INT}, {"rotulo", vc(50)}, {"texto", vc(200)}, {"ct_lin", INT}},
               {{"notas_obs_a", {"id_nota", "n_item", "rotulo"}},
                {"notas_obs_b", {"id_nota", "n_item", "ct_lin"}}}));

    // Reached by note and item only; ct_lin is not indexed here.
    t.push_back(tabela("notas_Item_Ref",
                       {{"id_Nota", INT},
                        {"n_item", INT},
                        {"ct_lin", INT},
                        {"referencia", vc(20)},
                        {"rotulo", vc(50)},
                        {"texto", vc(200)}},
                       {{"notas_Item_Ref_a", {"id_nota", "n_item"}}}));

    // Stores chaveNFE again beside id_Nota; only id_nota and n_item are indexed.
    t.push_back(tabela("notas_CCE",
                       {{"id_Nota", INT},
                        {"n_item", INT},
                        {"chaveNFE", vc(44)},
                        {"nomecampo", vc(50)},
                        {"nomepaicampo", vc(50)},
                        {"ordem", INT},
                        {"valornovo", vc(200)},
                        {"n_timer", INT},
                        {"Status", INT},
                        {"Mensagem", vc(100)},
                        {"vlr_new_memo", MEMO}},
                       {{"notas_CCE_a", {"id_nota", "n_item"}}}));

    // The request queue is searched by status (the pending rows, status 0, are few among the handled
    // ones kept for a while); the answers' table is the ERP's to search.
    for (const char* fila : {"notas_txt", "notas_txt_ret"})
        t.push_back(tabela(fila,
                           {{"CNPJ", vc(14)},
                            {"idTimer", INT},
                            {"status", INT},
                            {"nNota", INT},
                            {"nSerie", INT},
                            {"nModelo", INT},
                            {"TXT_nota", MEMO},
                            {"nro_flag", INT0}},
                           std::string_view(fila) == "notas_txt" ? Indices{{"notas_txt_a", {"status"}}} : Indices{}));

    // A plain code-to-description table with no index.
    t.push_back(tabela("notas_codigo_erro", {{"cod_erro", INT}, {"desc_erro", vc(250)}}));

    // Which issuer process serves a company in a role, and until when (see ArrendamentoEmpresas).
    t.push_back(tabela("empresa_processo",
                       {{"CNPJ", vc(18)},
                        {"PAPEL", vc(20)},
                        {"DONO", vc(120)},
                        {"VENCE", "TIMESTAMP"},
                        {"ULTIMO_DONO", vc(120)}},
                       {{"empresa_processo_a", {"CNPJ", "PAPEL"}}}));
    // t.back() is empresa_processo, pushed just above, and indices.back() is its only index,
    // empresa_processo_a. This line must stay right after that push_back, or it would mark another
    // table's index.
    t.back().indices.back().unico = true; // one row per company and role

    // Raw type strings such as "NUMERIC(18,2)" pass through unchanged into the CREATE TABLE text.
    t.push_back(tabela("CONFIGNFE",
                       {{"NOM_EMI", vc(60)},
                        {"FAN_EMI", vc(60)},
                        {"END_EMI", vc(60)},
                        {"NRO_END_EMI", vc(10)},
                        {"BAI_EMI", vc(60)},
                        {"COD_MUN_EMI", INT},
                        {"MUN_EMI", vc(60)},
                        {"COD_UF_EMI", INT},
                        {"UF_EMI", vc(2)},
                        {"CEP_EMI", vc(10)},
                        {"COD_PAIS_EMI", INT},
                        {"PAIS_EMI", vc(30)},
                        {"FONE_EMI", vc(20)},
                        {"CNPJ_EMI", vc(18)},
                        {"CPF_EMI", vc(14)},
                        {"IE_EMI", vc(20)},
                        {"IE_SUBST_EMI", vc(20)},
                        {"IM_EMI", vc(20)},
                        {"CNAE_EMI", vc(7)},
                        {"ENVIA_EMAIL", vc(1)},
                        {"PATH_COMUNICACAO", vc(80)},
                        {"VERSAO_APL_NFE", vc(20)},
                        {"TIPO_IMP_DANF", vc(1)},
                        {"COMPL_EMI", vc(60)},
                        {"TIPO_EMI", vc(1)},
                        {"PATH_PRINT_1", vc(50)},
                        {"PATH_PRINT_2", vc(50)},
                        {"PATH_PRINT_3", vc(50)},
                        {"CONTINGENCIA", INT},
                        {"CST_VENDA", vc(3)},
                        {"CST_COMPRA", vc(3)},
                        {"TIPO_PC_COMPRA", vc(15)},
                        {"TIPO_PC_VENDA", vc(15)},
                        {"ALIQUOTA_PIS", "NUMERIC(18,2)"},
                        {"ALIQUOTA_COFINS", "NUMERIC(18,2)"},
                        {"TIPO_EMISSOR", vc(10)},
                        {"COD_REG_TRIB", INT},
                        {"NRO_COPIAS1", INT},
                        {"NRO_COPIAS2", INT},
                        {"LIST_PRINT", MEMO},
                        {"CNPJ_ATIVO", vc(1)}},
                       {{"CONFIGNFE_A", {"NOM_EMI"}}}));

    // sqlIndices yields two statements here: "CREATE INDEX DANFENFE_A ON DANFENFE (CHAVE_NFE)" and
    // "CREATE INDEX DANFENFE_B ON DANFENFE (NRO_NOTA, SERIE_NOTA)".
    t.push_back(tabela("DANFENFE",
                       {{"NRO_NOTA", INT},
                        {"SERIE_NOTA", vc(2)},
                        {"CHAVE_NFE", vc(60)},
                        {"STATUS_NFE", INT},
                        {"DES_STATUS_NFE", vc(30)},
                        {"EMAIL_ENVIO", vc(60)},
                        {"MENSAGEM", vc(30)},
                        {"RECIBO", vc(30)},
                        {"NROLOTE", vc(30)},
                        {"NPROTOCOLO", vc(30)},
                        {"DATA_ENVIO", DATA},
                        {"TIMER_ENVIO", INT},
                        {"NRO_ALEAT_ENVIO", INT},
                        {"MENSAGEM_2", vc(400)},
                        {"RESULTADO", INT},
                        {"MENSAGEM_3", vc(400)},
                        {"MENSAGEM_4", vc(400)},
                        {"EMAIL_TRANSP", vc(60)},
                        {"COD_FILIAL", INT}},
                       {{"DANFENFE_A", {"CHAVE_NFE"}}, {"DANFENFE_B", {"NRO_NOTA", "SERIE_NOTA"}}}));

    // sqlCriar gives "CREATE TABLE CEP (CEP_10 VARCHAR(10), CEP_6 VARCHAR(6), NOM_CID VARCHAR(30),
    // UF_CID VARCHAR(2))".
    t.push_back(
        tabela("CEP", {{"CEP_10", vc(10)}, {"CEP_6", vc(6)}, {"NOM_CID", vc(30)}, {"UF_CID", vc(2)}}));

    // Its rows are locked by the schema runner that has the database's turn (AtualizacaoEsquema).
    t.push_back(tabela("TRAVA_ATUALIZACAO", {{"VEZES", INT}}));

    // A single INTEGER column and no index.
    t.push_back(tabela("gerador", {{"codigo", INT}}));
    return t;
}

// The other bank's tables, in the order tabelas hands them out for any Banco other than NFE.
std::vector<Tabela> tabelasGerencia() {
    std::vector<Tabela> t;
    t.push_back(tabela(
        "PATHIB", {{"ALIAS_IB", vc(15)}, {"SERVIDOR_IB", vc(20)}, {"PATH_IB", vc(150)}, {"COD_EMP", INT}},
        {{"IPATHIB_A", {"ALIAS_IB"}}}));

    // The index list is emitted exactly as written, so the CREATE INDEX statements follow this
    // order.
    t.push_back(tabela("EMPRESA",
                       {{"CODIGO", INT},
                        {"NOME", vc(60)},
                        {"ENDERECO", vc(50)},
                        {"BAIRRO", vc(40)},
                        {"CIDADE", INT},
                        {"NOME_CID", vc(30)},
                        {"UF", vc(2)},
                        {"CEP", vc(10)},
                        {"FONE1", vc(16)},
                        {"FONE2", vc(16)},
                        {"FAX", vc(16)},
                        {"CNPJ", vc(18)},
                        {"IE", vc(15)},
                        {"RODAPE", vc(60)},
                        {"CIDADEUF", vc(33)},
                        {"EMAIEL", vc(40)}},
                       {{"EMPRESA_A", {"CODIGO"}},
                        {"EMPRESA_B", {"NOME"}},
                        {"IX_INDICE", {"CODIGO"}},
                        {"IX_INDICE2", {"CODIGO"}}}));

    // No index list, so sqlIndices returns an empty vector for this table.
    t.push_back(tabela("USUARIO", {{"USUARIO", vc(30)},
                                   {"USERNAME", vc(10)},
                                   {"SENHA", vc(30)},
                                   {"NIVEL", INT},
                                   {"SISTEMA", INT},
                                   {"CAMPO_AUX1", vc(30)},
                                   {"CAMPO_AUX2", vc(30)}}));

    t.push_back(tabela("CONFIG_GERAL", {{"CAMPO_REF", vc(30)}, {"CAMPO_VALOR", vc(100)}}));
    return t;
}

// A linear search. nomeDe maps each element to its name, and on duplicate names the first one in
// the list wins. The result points into lista, or is nullptr when nothing matches, so it stays
// valid only while lista does; the static lists passed below live for the whole program.
template <class Lista> auto procurar(const Lista& lista, std::string_view nome, auto nomeDe) {
    auto it =
        std::find_if(lista.begin(), lista.end(), [&](const auto& x) { return mesmoNome(nomeDe(x), nome); });
    return it == lista.end() ? nullptr : &*it;
}

} // namespace

bool Coluna::blob() const {
    // compare(0, 4, "BLOB") also works on a type shorter than four characters and simply returns
    // non-zero. MEMO gives true and "INTEGER" gives false.
    return tipo.compare(0, 4, "BLOB") == 0;
}

const Coluna* Tabela::coluna(std::string_view nomeColuna) const {
    // Case-insensitive, so coluna("ID_NOTA") finds "id_Nota". Returns nullptr when the table has
    // no such column.
    return procurar(colunas, nomeColuna, [](const Coluna& c) -> const std::string& { return c.nome; });
}

std::string Tabela::sqlCriar() const {
    // Names and types are written unquoted in declaration order, with no trailing comma because of
    // the i > 0 test.
    std::string sql = "CREATE TABLE " + nome + " (";
    for (std::size_t i = 0; i < colunas.size(); ++i) {
        if (i > 0) sql += ", ";
        sql += colunas[i].nome + " " + colunas[i].tipo;
    }
    return sql + ")";
}

std::vector<std::string> Tabela::sqlIndices() const {
    std::vector<std::string> sql;
    for (const auto& indice : indices) {
        // unico alone decides between the two statement forms. Column names are joined with ", "
        // in their listed order.
        std::string s = std::string(indice.unico ? "CREATE UNIQUE INDEX " : "CREATE INDEX ") + indice.nome + " ON " +
                        nome + " (";
        for (std::size_t i = 0; i < indice.colunas.size(); ++i) {
            if (i > 0) s += ", ";
            s += indice.colunas[i];
        }
        sql.push_back(s + ")");
    }
    return sql;
}

const std::vector<Tabela>& tabelas(Banco banco) {
    // Function-local statics are built once, on the first call, and C++ makes that initialization
    // thread-safe. The returned references stay valid for the rest of the program.
    static const std::vector<Tabela> nfe = tabelasNFE();
    static const std::vector<Tabela> gerencia = tabelasGerencia();
    // Any Banco value other than NFE gets the management list.
    return banco == Banco::NFE ? nfe : gerencia;
}

const std::vector<std::string>& geradores(Banco banco) {
    // Only the NFE bank declares generators; the other bank's list is empty.
    static const std::vector<std::string> nfe{"GERA_ID_NOTA", "GERA_ID_ITEM", "Controla_Atualizacao_NFE_40"};
    static const std::vector<std::string> gerencia;
    return banco == Banco::NFE ? nfe : gerencia;
}

const Tabela* procurarTabela(Banco banco, std::string_view nome) {
    // Returns a pointer into the static list, or nullptr when the bank has no such table; the name
    // is matched regardless of case.
    return procurar(tabelas(banco), nome, [](const Tabela& t) -> const std::string& { return t.nome; });
}

const std::string* procurarGerador(Banco banco, std::string_view nome) {
    // Same search over generator names, so "gera_id_nota" finds "GERA_ID_NOTA".
    return procurar(geradores(banco), nome, [](const std::string& g) -> const std::string& { return g; });
}

const std::vector<Gatilho>& gatilhos(Banco banco) {
    // A pending request row committed by the ERP (a new row, or a row put back to status 0) tells the
    // listeners at once.
    static const std::vector<Gatilho> nfe{
        {"NOTAS_TXT_AVISA", "NOTAS_TXT",
         std::string("CREATE TRIGGER NOTAS_TXT_AVISA FOR NOTAS_TXT ACTIVE AFTER INSERT OR UPDATE POSITION 0 AS "
                     "BEGIN IF (NEW.STATUS = 0 AND (INSERTING OR OLD.STATUS IS DISTINCT FROM 0)) THEN "
                     "POST_EVENT '") +
             kEventoFila + "'; END"}};
    static const std::vector<Gatilho> gerencia;
    return banco == Banco::NFE ? nfe : gerencia;
}

int nivelEsquemaAtual() {
    // A fixed value written here; nothing in this file derives it from the declared tables, so it
    // changes only when this line is edited.
    return 101;
}

} // namespace kestrova::data
