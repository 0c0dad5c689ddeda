/*
 * Validates the IBS, CBS and IS content of an NF-e. It checks the purpose indicators in ide, and
 * checks each item's tax groups against a CST indicator table loaded from a CSV file. It also
 * compares each item's vItem with a recomputed value, and compares the IBSCBSTot, ISTot and vNFTot
 * totals with the item sums. Money is handled as whole cents so that sums compare exactly.
 * confereReforma runs the checks in a fixed order and returns the first refusal, so a note with
 * several faults reports only the earliest one. The table must already be loaded by
 * TabelaCst::carregar, and it is only read afterwards.
 */
#include "RegrasReforma.h"

#include <fstream>
#include <stdexcept>
#include <vector>

#include "Codigos.h"
#include "platform/Installation.h"

namespace kestrova::sefazsim {

namespace {

// Splits on every ';' with no quoting and drops CR wherever it appears: "a;;b;" gives "a", "",
// "b", "", so there is always one more field than there are separators.
std::vector<std::string> campos(const std::string& linha) {
    std::vector<std::string> c;
    std::string atual;
    for (char ch : linha) {
        if (ch == ';') {
            c.push_back(atual);
            atual.clear();
        } else if (ch != '\r') {
            atual += ch;
        }
    }
    c.push_back(atual);
    return c;
}

/// The element at a child path ("gIBSCBS/gCBS/vCBS"); a null node when a step is missing.
xml::Node no(xml::Node n, std::string_view caminho) {
    // Walks one child per step; once a step is missing, n is null and the loop stops. An empty
    // path returns n itself.
    while (n && !caminho.empty()) {
        const auto barra = caminho.find('/');
        n = n.child(caminho.substr(0, barra));
        caminho = barra == std::string_view::npos ? std::string_view() : caminho.substr(barra + 1);
    }
    return n;
}

/// Money of the layout (at most two decimals) in cents, so sums compare exactly; 0 when absent.
long long centavos(const std::string& valor) {
    if (valor.empty()) return 0;
    long long inteiro = 0, fracao = 0;
    int casas = 0;
    bool depois = false, negativo = false;
    // Every '-' or '.' seen anywhere takes effect, and other characters are ignored; decimals past
    // the second are cut off. Example: "12.5" gives 1250, "1.239" gives 123, "-0.05" gives -5.
    for (char c : valor) {
        if (c == '-') {
            negativo = true;
        } else if (c == '.') {
            depois = true;
        } else if (c >= '0' && c <= '9') {
            if (!depois)
                inteiro = inteiro * 10 + (c - '0');
            else if (casas < 2) {
                fracao = fracao * 10 + (c - '0');
                ++casas;
            }
        }
    }
    // Pads the fraction to two digits, so "3.4" reads as 340 and "3" as 300.
    for (; casas < 2; ++casas)
        fracao *= 10;
    const long long v = inteiro * 100 + fracao;
    return negativo ? -v : v;
}

long long centavos(const xml::Node& n, std::string_view caminho) {
    const xml::Node alvo = no(n, caminho);
    return alvo ? centavos(alvo.text()) : 0;
}

// Formats cents back for messages, working on the magnitude so the division and remainder stay
// non-negative: -5 gives "-0.05" and 123456 gives "1234.56".
std::string reais(long long c) {
    const long long a = c < 0 ? -c : c;
    std::string centos = std::to_string(a % 100);
    if (centos.size() < 2) centos = "0" + centos;
    return (c < 0 ? "-" : "") + std::to_string(a / 100) + "." + centos;
}

Recusa recusa(int cStat, const std::string& detalhe = {}) {
    // Appends the detail in brackets to the standard reason only when a detail is given.
    return Recusa{cStat, detalhe.empty() ? motivoPadrao(cStat) : motivoPadrao(cStat) + " [" + detalhe + "]"};
}

Recusa recusaItem(int cStat, const xml::Node& det) {
    return recusa(cStat, "nItem: " + det.attribute("nItem"));
}

/// Year of a layout date-time or of a key's AAMM ("26" -> 2026); 0 when unreadable.
int anoDaData(const std::string& dhEmi) {
    if (dhEmi.size() < 4) return 0;
    try {
        return std::stoi(dhEmi.substr(0, 4));
    } catch (const std::exception&) {
        return 0;
    }
}
int anoDaChave(const std::string& chave) {
    if (chave.size() < 4) return 0;
    // Characters 3-4 of an access key are read as a two-digit year, e.g. a key starting "3526"
    // gives 2026; anything other than two digits gives 0.
    const std::string aa = chave.substr(2, 2);
    if (aa[0] < '0' || aa[0] > '9' || aa[1] < '0' || aa[1] > '9') return 0;
    return 2000 + std::stoi(aa);
}

/// A complementary note (finNFe 2) of notes issued before the reform's legal effect keeps their
/// taxation: every reference it carries must be dated before 2026.
bool complementaDeAntesDaReforma(const xml::Node& ide) {
    // At least one dated reference is needed, so a note with no references, or one with only ECF
    // references, gets false and is not exempted.
    bool algum = false;
    for (const xml::Node& ref : ide.children("NFref")) {
        for (const char* chave : {"refNFe", "refNFeSig", "refCTe"})
            if (xml::Node k = ref.child(chave)) {
                algum = true;
                // An unreadable key year counts as not provably older.
                if (anoDaChave(k.text()) >= 2026 || anoDaChave(k.text()) == 0) return false;
            }
        for (const char* modelo : {"refNF", "refNFP"})
            if (xml::Node r = ref.child(modelo)) {
                algum = true;
                const std::string aamm = r.childText("AAMM");
                // The first two digits of AAMM give the year, so "2512" passes and "2601" fails.
                if (aamm.size() != 4 || 2000 + std::stoi(aamm.substr(0, 2)) >= 2026) return false;
            }
        if (ref.child("refECF")) return false; // a coupon carries no date here: not provably older
    }
    return algum;
}

/// The item's taxes a credit or debit note may not carry: anything but the "not taxed" forms.
bool temTributoVedado(const xml::Node& det, const std::string& tpNFCredito) {
    const xml::Node imposto = det.child("imposto");
    if (const xml::Node icms = imposto.child("ICMS")) {
        for (const xml::Node& g : icms.children()) {
            const std::string cst = g.childText("CST");
            // Only ICMS40 with CST 40, 41 or 50, or ICMSSN102, counts as not taxed; any other ICMS
            // group refuses the item.
            const bool naoTributado = (g.name() == "ICMS40" && (cst == "40" || cst == "41" || cst == "50")) ||
                                      (g.name() == "ICMSSN102");
            if (!naoTributado) return true;
        }
    }
    // For IPI, PIS and COFINS only the not-taxed subgroup is allowed; II, PISST, COFINSST and
    // ICMSUFDest are refused whenever they are present.
    if (const xml::Node ipi = imposto.child("IPI"); ipi && !ipi.child("IPINT")) return true;
    if (const xml::Node pis = imposto.child("PIS"); pis && !pis.child("PISNT")) return true;
    if (const xml::Node cofins = imposto.child("COFINS"); cofins && !cofins.child("COFINSNT")) return true;
    for (const char* vedado : {"II", "PISST", "COFINSST", "ICMSUFDest"})
        if (imposto.child(vedado)) return true;
    // impostoDevol is allowed only when tpNFCredito is "03".
    return det.child("impostoDevol") && tpNFCredito != "03";
}

/// The item's value under the vItem formula; the reform's own taxes count only from 2027 on.
long long vItemCalculado(const xml::Node& det, int anoEmissao) {
    const xml::Node prod = det.child("prod");
    const xml::Node imposto = det.child("imposto");
    // Missing fields count as 0. Example: vProd 100.00, vDesc 10.00 and vFrete 5.00 give 9500
    // cents, and a vICMSST of 2.00 raises that to 9700.
    long long v = centavos(prod, "vProd") - centavos(prod, "vDesc") + centavos(prod, "vFrete") +
                  centavos(prod, "vSeg") + centavos(prod, "vOutro");
    if (const xml::Node icms = imposto.child("ICMS")) {
        for (const xml::Node& g : icms.children()) {
            // Each ICMS group subtracts its vICMSDeson only when indDeduzDeson is 1, and always
            // adds its vICMSST, vICMSMonoReten and vFCPST.
            if (g.childText("indDeduzDeson") == "1") v -= centavos(g, "vICMSDeson");
            v += centavos(g, "vICMSST") + centavos(g, "vICMSMonoReten") + centavos(g, "vFCPST");
        }
    }
    v += centavos(imposto, "II/vII") + centavos(imposto, "IPI/IPITrib/vIPI") +
         centavos(det, "impostoDevol/IPI/vIPIDevol");
    // PIS-ST and COFINS-ST are added only when their own sum indicator is 1.
    if (imposto.childText("PISST/indSomaPISST") == "1") v += centavos(imposto, "PISST/vPIS");
    if (imposto.childText("COFINSST/indSomaCOFINSST") == "1") v += centavos(imposto, "COFINSST/vCOFINS");
    // A note dated 2026, or with an unreadable date (year 0), leaves IBS, CBS and IS out of vItem.
    if (anoEmissao >= 2027)
        v += centavos(imposto, "IBSCBS/gIBSCBS/vIBS") + centavos(imposto, "IBSCBS/gIBSCBS/gCBS/vCBS") +
             centavos(imposto, "IS/vIS") + centavos(imposto, "IBSCBS/gIBSCBSMono/vTotIBSMonoItem") +
             centavos(imposto, "IBSCBS/gIBSCBSMono/vTotCBSMonoItem");
    return v;
}

/// Each field of IBSCBSTot and the item field it totals (paths below IBSCBSTot and below IBSCBS).
struct TotalDoItem {
    const char* total;
    const char* item;
};
// confereReforma sums each item path over all items and compares the sum with the matching total
// path, so adding a pair here adds a check.
constexpr TotalDoItem kTotaisIbsCbs[] = {
    {"vBCIBSCBS", "gIBSCBS/vBC"},
    {"gIBS/gIBSUF/vDif", "gIBSCBS/gIBSUF/gDif/vDif"},
    {"gIBS/gIBSUF/vDevTrib", "gIBSCBS/gIBSUF/gDevTrib/vDevTrib"},
    {"gIBS/gIBSUF/vIBSUF", "gIBSCBS/gIBSUF/vIBSUF"},
    {"gIBS/gIBSMun/vDif", "gIBSCBS/gIBSMun/gDif/vDif"},
    {"gIBS/gIBSMun/vDevTrib", "gIBSCBS/gIBSMun/gDevTrib/vDevTrib"},
    {"gIBS/gIBSMun/vIBSMun", "gIBSCBS/gIBSMun/vIBSMun"},
    {"gIBS/vIBS", "gIBSCBS/vIBS"},
    {"gIBS/vCredPres", "gCredPresOper/gIBSCredPres/vCredPres"},
    {"gIBS/vCredPresCondSus", "gCredPresOper/gIBSCredPres/vCredPresCondSus"},
    {"gCBS/vDif", "gIBSCBS/gCBS/gDif/vDif"},
    {"gCBS/vDevTrib", "gIBSCBS/gCBS/gDevTrib/vDevTrib"},
    {"gCBS/vCBS", "gIBSCBS/gCBS/vCBS"},
    {"gCBS/vCredPres", "gCredPresOper/gCBSCredPres/vCredPres"},
    {"gCBS/vCredPresCondSus", "gCredPresOper/gCBSCredPres/vCredPresCondSus"},
    {"gMono/vIBSMono", "gIBSCBSMono/gMonoPadrao/vIBSMono"},
    {"gMono/vCBSMono", "gIBSCBSMono/gMonoPadrao/vCBSMono"},
    {"gMono/vIBSMonoReten", "gIBSCBSMono/gMonoReten/vIBSMonoReten"},
    {"gMono/vCBSMonoReten", "gIBSCBSMono/gMonoReten/vCBSMonoReten"},
    {"gMono/vIBSMonoRet", "gIBSCBSMono/gMonoRet/vIBSMonoRet"},
    {"gMono/vCBSMonoRet", "gIBSCBSMono/gMonoRet/vCBSMonoRet"},
    {"gEstornoCred/vIBSEstCred", "gEstornoCred/vIBSEstCred"},
    {"gEstornoCred/vCBSEstCred", "gEstornoCred/vCBSEstCred"},
};

std::optional<Recusa> confereIde(const xml::Node& ide) {
    const std::string finNFe = ide.childText("finNFe"), tpNF = ide.childText("tpNF");
    // finNFe 6 and tpNFDebito must appear together, as must finNFe 5 and tpNFCredito; a credit
    // note needs tpNF 0 and a debit note tpNF 1.
    const bool debito = finNFe == "6", credito = finNFe == "5";
    const bool temDebito = static_cast<bool>(ide.child("tpNFDebito"));
    const bool temCredito = static_cast<bool>(ide.child("tpNFCredito"));
    if (debito && !temDebito) return recusa(1009);
    if (!debito && temDebito) return recusa(1139);
    if (credito && !temCredito) return recusa(1164);
    if (!credito && temCredito) return recusa(1163);
    if (credito && tpNF != "0") return recusa(1161);
    if (debito && tpNF != "1") return recusa(1162);
    return std::nullopt;
}

/// The IBSCBS group of an item against its CST's line of the indicator table.
std::optional<Recusa> confereGruposDoCst(const xml::Node& det, const xml::Node& ibscbs, const TabelaCst& tabela,
                                         const std::string& tpNFDebito) {
    const std::string cst = ibscbs.childText("CST");
    // A CST missing from the table refuses the item before any group is checked.
    const IndicadoresCst* ind = tabela.busca(cst);
    if (!ind) return recusaItem(1020, det);
    // The first three characters of cClassTrib must equal the CST.
    if (ibscbs.childText("cClassTrib").substr(0, 3) != cst) return recusaItem(1024, det);
    // Each group present must be allowed by the CST's indicator, and each indicated group must be
    // present; the pairs are checked in the order gIBSCBS, gIBSCBSMono, gTransfCred.
    const bool gIBSCBS = static_cast<bool>(ibscbs.child("gIBSCBS"));
    if (gIBSCBS && !ind->gIBSCBS) return recusaItem(1021, det);
    // A debit note for stock loss (07) settles the credit, not the operation: it carries no gIBSCBS.
    if (!gIBSCBS && ind->gIBSCBS && tpNFDebito != "07") return recusaItem(1022, det);
    const bool mono = static_cast<bool>(ibscbs.child("gIBSCBSMono"));
    if (mono && !ind->gIBSCBSMono) return recusaItem(1151, det);
    if (!mono && ind->gIBSCBSMono) return recusaItem(1116, det);
    const bool transf = static_cast<bool>(ibscbs.child("gTransfCred"));
    if (transf && !ind->gTransfCred) return recusaItem(1131, det);
    if (!transf && ind->gTransfCred) return recusaItem(1132, det);
    return std::nullopt;
}

} // namespace

TabelaCst TabelaCst::carregar(const std::filesystem::path& arquivo) {
    std::ifstream in(arquivo, std::ios::binary);
    if (!in) throw std::runtime_error("tabela de CST do IBS/CBS não encontrada: " + arquivo.string());
    TabelaCst t;
    std::vector<std::string> colunas;
    std::string linha;
    int numeroLinha = 0;
    auto erro = [&](const std::string& o) {
        return std::runtime_error(arquivo.string() + ", linha " + std::to_string(numeroLinha) + ": " + o);
    };
    // The first line that is neither blank nor starts with '#' is the header; columns are matched
    // by name, so their order in the file is free.
    while (std::getline(in, linha)) {
        ++numeroLinha;
        if (!linha.empty() && linha.back() == '\r') linha.pop_back();
        if (linha.empty() || linha[0] == '#') continue;
        const auto c = campos(linha);
        if (colunas.empty()) {
            colunas = c;
            continue;
        }
        // Every data row must have as many fields as the header; errors give the file name and the
        // 1-based line number.
        if (c.size() != colunas.size()) throw erro("esperadas " + std::to_string(colunas.size()) + " colunas");
        IndicadoresCst ind;
        bool temCst = false;
        for (std::size_t i = 0; i < c.size(); ++i) {
            const std::string& nome = colunas[i];
            if (nome == "CST") {
                ind.cst = c[i];
                temCst = true;
                continue;
            }
            if (nome == "descricao") {
                ind.descricao = c[i];
                continue;
            }
            // Every column other than CST and descricao must hold 0 or 1, including the columns
            // that are then ignored.
            if (c[i] != "0" && c[i] != "1") throw erro("indicador " + nome + " deve ser 0 ou 1");
            const bool v = c[i] == "1";
            if (nome == "ind_gIBSCBS")
                ind.gIBSCBS = v;
            else if (nome == "ind_gIBSCBSMono")
                ind.gIBSCBSMono = v;
            else if (nome == "ind_gRed")
                ind.gRed = v;
            else if (nome == "ind_gDif")
                ind.gDif = v;
            else if (nome == "ind_gTransfCred")
                ind.gTransfCred = v;
            else if (nome == "ind_gAjusteCompet")
                ind.gAjusteCompet = v;
            else if (nome == "ind_gCredPresIBSZFM")
                ind.gCredPresIBSZFM = v;
            // Indicators of groups no rule here looks at are read past, so the official table's
            // further columns can be copied in whole.
        }
        if (!temCst || ind.cst.size() != 3) throw erro("CST de 3 dígitos esperado");
        // When a CST appears more than once, its last row is kept.
        t.m_linhas[ind.cst] = std::move(ind);
    }
    // A file that holds only a header or comments is refused.
    if (t.m_linhas.empty()) throw std::runtime_error("tabela de CST do IBS/CBS vazia: " + arquivo.string());
    return t;
}

std::optional<std::filesystem::path> TabelaCst::localizarArquivo() {
    return platform::findDataFile(std::filesystem::path("reforma") / "cst-ibscbs.csv");
}

const IndicadoresCst* TabelaCst::busca(const std::string& cst) const {
    const auto i = m_linhas.find(cst);
    // Returns a pointer into the table, which stays valid as long as the table does.
    return i == m_linhas.end() ? nullptr : &i->second;
}

std::optional<Recusa> confereReforma(const xml::Node& infNFe, const TabelaCst& tabela,
                                     CodigoGrupoAusente grupoAusente) {
    const xml::Node ide = infNFe.child("ide");
    if (auto r = confereIde(ide)) return r;
    const std::string finNFe = ide.childText("finNFe");
    const std::string tpNFDebito = ide.childText("tpNFDebito"), tpNFCredito = ide.childText("tpNFCredito");
    // Credit and debit notes, and government purchases with tpOperGov 2, are held to the
    // forbidden-tax rule instead of having to carry ICMS or ISSQN.
    const bool creditoOuDebito =
        finNFe == "5" || finNFe == "6" || ide.childText("gCompraGov/tpOperGov") == "2";
    // Notes with finNFe 4, and complementary notes whose references all predate the reform, may
    // leave out the IBSCBS group.
    const bool dispensaGrupo = finNFe == "4" || (finNFe == "2" && complementaDeAntesDaReforma(ide));
    const int ano = anoDaData(ide.childText("dhEmi"));

    const auto itens = infNFe.children("det");
    bool algumIbsCbs = false, algumIs = false;
    long long somaVItem = 0;
    for (const xml::Node& det : itens) {
        const xml::Node imposto = det.child("imposto");
        if (creditoOuDebito && temTributoVedado(det, tpNFCredito)) return recusaItem(1001, det);
        if (!creditoOuDebito && !imposto.child("ICMS") && !imposto.child("ISSQN")) return recusaItem(1002, det);
        const xml::Node ibscbs = imposto.child("IBSCBS");
        if (!ibscbs) {
            // The status for a missing group is chosen by the caller through grupoAusente.
            if (!dispensaGrupo) return recusaItem(static_cast<int>(grupoAusente), det);
        } else {
            algumIbsCbs = true;
            if (auto r = confereGruposDoCst(det, ibscbs, tabela, tpNFDebito)) return r;
        }
        algumIs = algumIs || imposto.child("IS");
        const xml::Node vItem = det.child("vItem");
        // vItem is required only for items that carry a gIBSCBS group.
        if (!vItem && ibscbs && ibscbs.child("gIBSCBS")) return recusaItem(1137, det);
        const long long calculado = vItemCalculado(det, ano);
        // Compared exactly in cents, and the message shows the recomputed value, e.g. "calculado
        // 97.00".
        if (vItem && centavos(vItem.text()) != calculado)
            return recusa(1105, "nItem: " + det.attribute("nItem") + "; calculado " + reais(calculado));
        // Whenever vItem is present it has just been found equal to the computed value, so
        // somaVItem is in effect the sum of the computed values.
        somaVItem += vItem ? centavos(vItem.text()) : calculado;
    }

    const xml::Node total = infNFe.child("total");
    const xml::Node isTot = total.child("ISTot");
    // Each total group must match the items: ISTot is present exactly when some item has IS, and
    // IBSCBSTot exactly when some item has IBSCBS.
    if (isTot && !algumIs) return recusa(1073);
    if (!isTot && algumIs) return recusa(1117);
    const xml::Node ibscbsTot = total.child("IBSCBSTot");
    if (ibscbsTot && !algumIbsCbs) return recusa(1118);
    if (!ibscbsTot && algumIbsCbs) return recusa(1119);
    if (ibscbsTot) {
        for (const auto& [campoTotal, campoItem] : kTotaisIbsCbs) {
            long long soma = 0;
            for (const xml::Node& det : itens)
                soma += centavos(det.child("imposto").child("IBSCBS"), campoItem);
            const long long informado = centavos(ibscbsTot, campoTotal);
            if (informado != soma)
                return recusa(1076, std::string("IBSCBSTot/") + campoTotal + ": informado " + reais(informado) +
                                        ", soma dos itens " + reais(soma));
        }
        // vNFTot becomes required once IBSCBSTot is present; otherwise it is checked only when
        // given.
        if (!total.child("vNFTot")) return recusa(1004);
    }
    if (const xml::Node vNFTot = total.child("vNFTot"); vNFTot && centavos(vNFTot.text()) != somaVItem)
        return recusa(1094, "soma dos itens " + reais(somaVItem));
    return std::nullopt;
}

} // namespace kestrova::sefazsim
