/*
 * Holds one invoice in memory as a list of table rows whose fields are all text, and writes the
 * whole list to the database under one new note id. The constructor seeds a complete invoice: the
 * notas row, an issuer and a recipient notas_cab row, one item with its ICMS, PIS and COFINS rows,
 * totals, transport and payment. Tests then find, add, remove or duplicate rows through reg, add,
 * remove and copiaItem, which all match rows with casa. grava reads registros as they stand when
 * it is called, so every change must come before it.
 */
#include "engine/NotaEstagiada.h"

#include <stdexcept>

namespace kestrova::test {

namespace {
// A row matches when its table is equal and each filter key is present with the same text; fields
// the filter doesn't name are ignored, so an empty filter matches the first row of the table. For
// example, the filter {n_item: "1"} on notas_item_imp matches all three tax rows of item 1 but
// none of an item copied as 2.
bool casa(const Registro& r, const std::string& tabela, const std::map<std::string, std::string>& filtro) {
    if (r.tabela != tabela) return false;
    for (const auto& [k, v] : filtro) {
        auto it = r.campos.find(k);
        if (it == r.campos.end() || it->second != v) return false;
    }
    return true;
}
} // namespace

NotaEstagiada::NotaEstagiada() {
    // The seeded values agree with one another: item vprod 20.00 is qcom 2 times vuncom 10, vicms
    // 3.60 is 18.00% of vbc 20.00, vpis 0.33 is 1.65% and vcofins 1.52 is 7.60% of it, and the
    // totals row repeats them, so a test that changes one must change the others if they are to
    // agree.
    add("notas", {{"cuf", "35"},
                  {"cnf", "12345678"},
                  {"natop", "VENDA DE MERCADORIA"},
                  {"indpag", "0"},
                  {"mod", "55"},
                  {"serie", "1"},
                  {"nnf", "1001"},
                  {"dhEmi", "2024-05-10T14:03:09"},
                  {"demi", "2024-05-10"},
                  {"tpnf", "1"},
                  {"cmunfg", "3550308"},
                  {"finnfe", "1"},
                  {"indFinal", "1"},
                  {"indPres", "1"}});
    // The issuer's CNPJ is kCnpj, the same value grava writes into the notas row.
    add("notas_cab", {{"rotulo_cab", "EMIT"},
                      {"CNPJ", kCnpj},
                      {"tipo", "J"},
                      {"xnome", "EMPRESA MODELO DE TESTES LTDA"},
                      {"xfant", "MODELO"},
                      {"ie", "111.111.111.11"},
                      {"crt", "3"},
                      {"xlgr", "RUA DAS FLORES"},
                      {"nro", "100"},
                      {"xbairro", "CENTRO"},
                      {"cmun", "3550308"},
                      {"xmun", "SAO PAULO"},
                      {"uf", "SP"},
                      {"cep", "01001-000"},
                      {"cpais", "1058"},
                      {"xpais", "BRASIL"},
                      {"fone", "(11) 3333-4444"}});
    add("notas_cab", {{"rotulo_cab", "DEST"},
                      {"cpf", "12345678909"},
                      {"tipo", "F"},
                      {"xnome", "CLIENTE DE TESTE"},
                      {"indIeDest", "9"},
                      {"xlgr", "AVENIDA BRASIL"},
                      {"nro", "2000"},
                      {"xbairro", "JARDIM"},
                      {"cmun", "3550308"},
                      {"xmun", "SAO PAULO"},
                      {"uf", "SP"},
                      {"cep", "04567000"},
                      {"cpais", "1058"},
                      {"xpais", "BRASIL"}});
    // Item and tax rows are tied by id_item and n_item; copiaItem keys on n_item being "1", so
    // these rows must keep that value for it to find them.
    add("notas_item", {{"id_item", "0"},
                       {"n_item", "1"},
                       {"cprod", "PROD1"},
                       {"xprod", "CAMISETA DE ALGODAO"},
                       {"cean", "7891234567895"},
                       {"ncm", "61091000"},
                       {"cfop", "5102"},
                       {"ucom", "UN"},
                       {"qcom", "2"},
                       {"vuncom", "10"},
                       {"vprod", "20.00"},
                       {"utrib", "UN"},
                       {"qtrib", "2"},
                       {"vuntrib", "10"},
                       {"indtot", "1"},
                       {"vtotTrib", "3.45"}});
    add("notas_item_imp", {{"id_item", "0"},
                           {"n_item", "1"},
                           {"rotulo", "ICMS"},
                           {"ncst", "00"},
                           {"cst", "00"},
                           {"orig", "0"},
                           {"modbc", "3"},
                           {"vbc", "20.00"},
                           {"picms", "18.00"},
                           {"vicms", "3.60"}});
    add("notas_item_imp", {{"id_item", "0"},
                           {"n_item", "1"},
                           {"rotulo", "PIS"},
                           {"ncst", "01"},
                           {"cst", "01"},
                           {"vbc", "20.00"},
                           {"ppis", "1.65"},
                           {"vpis", "0.33"}});
    add("notas_item_imp", {{"id_item", "0"},
                           {"n_item", "1"},
                           {"rotulo", "COFINS"},
                           {"ncst", "01"},
                           {"cst", "01"},
                           {"vbc", "20.00"},
                           {"pcofins", "7.60"},
                           {"vcofins", "1.52"}});
    add("notas_totais", {{"rotulo_cab", "ICMSTOT"},
                         {"vbc", "20.00"},
                         {"vicms", "3.60"},
                         {"vbcst", "0.00"},
                         {"vst", "0.00"},
                         {"vprod", "20.00"},
                         {"vfrete", "0.00"},
                         {"vseg", "0.00"},
                         {"vdesc", "0.00"},
                         {"vii", "0.00"},
                         {"vipi", "0.00"},
                         {"vpis", "0.33"},
                         {"vcofins", "1.52"},
                         {"voutro", "0.00"},
                         {"vnf", "20.00"},
                         {"vtotTrib", "3.45"}});
    add("notas_transp", {{"rotulo_cab", "VEIC"}, {"modfrete", "9"}});
    add("notas_pag", {{"tPag", "01"}, {"vPag", "20.00"}, {"indPag", "0"}});
}

// Returns a reference into registros, which a later add or copiaItem can invalidate when the
// vector grows; throws logic_error when no row of the table matches.
Registro& NotaEstagiada::reg(const std::string& tabela, const std::map<std::string, std::string>& filtro) {
    for (auto& r : registros)
        if (casa(r, tabela, filtro)) return r;
    throw std::logic_error("no staged row in " + tabela);
}

// Appends the row and returns a reference to it, which is valid only until the vector next grows.
Registro& NotaEstagiada::add(const std::string& tabela, std::map<std::string, std::string> campos) {
    registros.push_back({tabela, std::move(campos)});
    return registros.back();
}

// Erases every matching row, not just the first; an empty filter clears the whole table, and no
// match leaves registros unchanged.
void NotaEstagiada::remove(const std::string& tabela, const std::map<std::string, std::string>& filtro) {
    std::erase_if(registros, [&](const Registro& r) { return casa(r, tabela, filtro); });
}

// Copies go into a separate vector first, because appending to registros while looping over it
// would invalidate the loop. All notas_item and notas_item_imp rows of item 1 are copied, so
// copiaItem(2) adds four rows: the item and its three taxes. id_item stays "0", and at() throws if
// one of these rows has no n_item.
void NotaEstagiada::copiaItem(int n) {
    std::vector<Registro> novos;
    for (const auto& r : registros)
        if ((r.tabela == "notas_item" || r.tabela == "notas_item_imp") && r.campos.at("n_item") == "1") {
            Registro c = r;
            c.campos["n_item"] = std::to_string(n);
            novos.push_back(c);
        }
    registros.insert(registros.end(), novos.begin(), novos.end());
}

// Takes a fresh id from the gera_id_nota generator and inserts each row as a flat name/value list
// that starts with id_Nota, in registros order. A single commit covers all the inserts, and
// runtime_error is thrown if it fails.
long long NotaEstagiada::grava(TdtmNFE_grd& nfe) const {
    const long long id = nfe.BuscaGerador("gera_id_nota");
    const std::string ids = std::to_string(id);
    for (const auto& r : registros) {
        std::vector<std::string> pares{"id_Nota", ids};
        if (r.tabela == "notas")
            for (const char* k : {"CNPJ", kCnpj, "nNota", "1001", "nSerie", "1", "status", "0"})
                pares.emplace_back(k);
        for (const auto& [k, v] : r.campos) {
            pares.push_back(k);
            pares.push_back(v);
        }
        nfe.INSERTFILE(r.tabela, pares);
    }
    if (!nfe.dtmNFECommit()) throw std::runtime_error("commit failed");
    return id;
}

} // namespace kestrova::test
