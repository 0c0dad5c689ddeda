/*
 * Works out the reform totals from a note's items and reconciles them with what the ERP staged.
 * CompletaReforma sums the items with TotalISDosItens and TotalIBSCBSDosItens and hands each
 * result to confereGrupo with a field list (CamposDe). That list pairs a message name with a
 * pointer into the group, so the given and computed copies are walked in the same order. Each
 * item's vItem then comes from ValorItemReforma, and vNFTot from the vItem sum. Values are
 * compared at two decimals, every mismatch becomes a message, and CompletaReformaOuRecusa turns
 * the messages into one ErroGeracao.
 */
#include "nfe/TotaisReforma.h"

#include "nfe/GeradorXml.h"

#include <functional>
#include <utility>

namespace kestrova::nfe {

namespace {

// Every message renders both the given and the computed value through this same format(2, 2) call,
// so the two read alike.
std::string texto(const Decimal& v) {
    return v.format(2, 2);
}

// Values match when they agree after round(2); a difference only past the second decimal is never
// reported.
bool mesmoValor(const Decimal& a, const Decimal& b) {
    return a.round(2) == b.round(2);
}

// An empty item list, or items that all yield Decimal(), gives the default-constructed Decimal.
template <typename T>
Decimal soma(const std::vector<TDet>& itens, T valor) {
    Decimal s;
    for (const TDet& d : itens)
        s += valor(d);
    return s;
}

// The fields of a total group with the names its messages use; the same field order for the value
// the ERP gave and the one worked out from the items.
template <typename G>
using CamposDe = std::function<std::vector<std::pair<const char*, Decimal*>>(G&)>;

// An empty field list also counts as all zero.
bool tudoZero(const std::vector<std::pair<const char*, Decimal*>>& campos) {
    for (const auto& c : campos)
        if (!c.second->isZero()) return false;
    return true;
}

// One total group: filled from the items when the ERP left it out, compared field by field when it
// gave it; a group the ERP gave that no item supports is dropped when empty and reported otherwise.
template <typename G>
void confereGrupo(std::optional<G>& dado, std::optional<G> calculado, const std::string& nome,
                  const std::string& semItens, const CamposDe<G>& campos, std::vector<std::string>& erros) {
    // No item supports the group. A given group whose fields are all zero is dropped so nothing is
    // written for it; one with any non-zero field is kept and reported.
    if (!calculado) {
        if (!dado) return;
        if (tudoZero(campos(*dado)))
            dado.reset();
        else
            erros.push_back(nome + " informado, mas " + semItens);
        return;
    }
    // Absent from the ERP: the computed group is taken as it stands, without any check.
    if (!dado) {
        dado = std::move(calculado);
        return;
    }
    // Both present: the same field function runs on both sides, so index i names the same field in
    // d and c. This holds because each list below has a fixed length and order.
    const auto d = campos(*dado);
    const auto c = campos(*calculado);
    for (std::size_t i = 0; i < d.size(); ++i)
        if (!mesmoValor(*d[i].second, *c[i].second))
            erros.push_back(std::string(d[i].first) + " do total (" + texto(*d[i].second) +
                            ") difere da soma dos itens (" + texto(*c[i].second) + ")");
}

// The pointers aim into the group passed in, so each list is valid only while that group lives.
const CamposDe<TIBSCBSTot::GIBS> camposGIBS = [](TIBSCBSTot::GIBS& g) {
    return std::vector<std::pair<const char*, Decimal*>>{
        {"gIBSUF/vDif", &g.vDifUF},         {"gIBSUF/vDevTrib", &g.vDevTribUF}, {"vIBSUF", &g.vIBSUF},
        {"gIBSMun/vDif", &g.vDifMun},       {"gIBSMun/vDevTrib", &g.vDevTribMun}, {"vIBSMun", &g.vIBSMun},
        {"vIBS", &g.vIBS},                  {"gIBS/vCredPres", &g.vCredPres},
        {"gIBS/vCredPresCondSus", &g.vCredPresCondSus}};
};
const CamposDe<TIBSCBSTot::GCBS> camposGCBS = [](TIBSCBSTot::GCBS& g) {
    return std::vector<std::pair<const char*, Decimal*>>{{"gCBS/vDif", &g.vDif},
                                                         {"gCBS/vDevTrib", &g.vDevTrib},
                                                         {"vCBS", &g.vCBS},
                                                         {"gCBS/vCredPres", &g.vCredPres},
                                                         {"gCBS/vCredPresCondSus", &g.vCredPresCondSus}};
};
const CamposDe<TIBSCBSTot::GMono> camposGMono = [](TIBSCBSTot::GMono& g) {
    return std::vector<std::pair<const char*, Decimal*>>{
        {"vIBSMono", &g.vIBSMono},       {"vCBSMono", &g.vCBSMono}, {"vIBSMonoReten", &g.vIBSMonoReten},
        {"vCBSMonoReten", &g.vCBSMonoReten}, {"vIBSMonoRet", &g.vIBSMonoRet}, {"vCBSMonoRet", &g.vCBSMonoRet}};
};
const CamposDe<TEstornoCred> camposEstorno = [](TEstornoCred& g) {
    return std::vector<std::pair<const char*, Decimal*>>{{"vIBSEstCred", &g.vIBSEstCred},
                                                         {"vCBSEstCred", &g.vCBSEstCred}};
};
// Used only where one side is absent (the tudoZero check on a given group or a move of the
// computed one). Subgroups that are not present add no fields, so the list's length depends on
// which subgroups exist.
const CamposDe<TIBSCBSTot> camposTodoIBSCBSTot = [](TIBSCBSTot& t) {
    std::vector<std::pair<const char*, Decimal*>> r{{"vBCIBSCBS", &t.vBCIBSCBS}};
    const auto junta = [&](auto& grupo, const auto& campos) {
        if (!grupo) return;
        for (const auto& c : campos(*grupo))
            r.push_back(c);
    };
    junta(t.gIBS, camposGIBS);
    junta(t.gCBS, camposGCBS);
    junta(t.gMono, camposGMono);
    junta(t.gEstornoCred, camposEstorno);
    return r;
};
const CamposDe<TISTot> camposISTot = [](TISTot& t) {
    return std::vector<std::pair<const char*, Decimal*>>{{"vIS", &t.vIS}};
};

// Points into the item's own optional, or is null when the item has no IBSCBS or no gIBSCBS.
const TGIBSCBS* gIBSCBS(const TDet& d) {
    const auto& t = d.Imposto.IBSCBS;
    return t && t->gIBSCBS ? &*t->gIBSCBS : nullptr;
}

const TMonofasiaRTC* mono(const TDet& d) {
    const auto& t = d.Imposto.IBSCBS;
    return t && t->gIBSCBSMono ? &*t->gIBSCBSMono : nullptr;
}

// The presumed credit of one tax (IBS or CBS) of an item: (vCredPres, vCredPresCondSus).
std::pair<Decimal, Decimal> credPres(const TDet& d, bool ibs) {
    const auto& t = d.Imposto.IBSCBS;
    if (!t || !t->gCredPresOper) return {};
    const auto& g = ibs ? t->gCredPresOper->gIBSCredPres : t->gCredPresOper->gCBSCredPres;
    if (!g) return {};
    // A missing value counts as zero, so an item with only vCredPres adds nothing to
    // vCredPresCondSus.
    return {g->vCredPres.value_or(Decimal()), g->vCredPresCondSus.value_or(Decimal())};
}

// Items without gIBSCBSMono add nothing; the campo lambdas also return zero when their subgroup is
// absent.
template <typename Campo>
Decimal somaMono(const std::vector<TDet>& itens, Campo campo) {
    return soma(itens, [&](const TDet& d) {
        const TMonofasiaRTC* m = mono(d);
        return m ? campo(*m) : Decimal();
    });
}

} // namespace

// Example: vProd 100, vDesc 10, vFrete 5 gives 95. With indDeduzDeson 1 and vICMSDeson 3 that
// becomes 92, and vICMSST 7 brings it to 99. PIS-ST and COFINS-ST are added only when their flag
// is exactly 1.
Decimal ValorItemReforma(const TDet& det, const Data& emissao) {
    const TProd& p = det.Prod;
    const TImposto& im = det.Imposto;
    const TICMS& icms = im.ICMS;
    Decimal v = p.vProd - p.vDesc + p.vFrete + p.vSeg + p.vOutro;
    if (icms.indDeduzDeson && *icms.indDeduzDeson == 1) v -= icms.vICMSDeson;
    v += icms.vICMSST + icms.vICMSMonoReten + icms.vFCPST;
    v += im.II.vII + im.IPI.vIPI + det.impostoDevol.vIPIDevol;
    if (im.PISST.indSomaPISST && *im.PISST.indSomaPISST == 1) v += im.PISST.vPIS;
    if (im.COFINSST.indSomaCOFINSST && *im.COFINSST.indSomaCOFINSST == 1) v += im.COFINSST.vCOFINS;
    // The reform taxes enter the item's value only once they are charged in full (2027 onwards).
    if (emissao.ano() >= 2027) {
        if (const TGIBSCBS* g = gIBSCBS(det)) v += g->vIBS + g->gCBS.v;
        if (im.IS) v += im.IS->vIS;
        if (const TMonofasiaRTC* m = mono(det)) v += m->vTotIBSMonoItem + m->vTotCBSMonoItem;
    }
    return v;
}

std::optional<TIBSCBSTot> TotalIBSCBSDosItens(const std::vector<TDet>& itens) {
    // One pass decides which subgroups the total will carry; a single item with a subgroup is
    // enough.
    bool algum = false, comGIBSCBS = false, comMono = false, comEstorno = false;
    for (const TDet& d : itens) {
        const auto& t = d.Imposto.IBSCBS;
        if (!t) continue;
        algum = true;
        comGIBSCBS = comGIBSCBS || t->gIBSCBS;
        comMono = comMono || t->gIBSCBSMono;
        comEstorno = comEstorno || t->gEstornoCred;
    }
    // No item has IBSCBS at all: there is no total, which tells CompletaReforma to leave vItem and
    // vNFTot alone.
    if (!algum) return std::nullopt;

    // Each sum reads one field of gIBSCBS; items without the group add nothing.
    const auto doGrupo = [&](auto campo) {
        return soma(itens, [&](const TDet& d) {
            const TGIBSCBS* g = gIBSCBS(d);
            return g ? campo(*g) : Decimal();
        });
    };
    const auto vDif = [](const TTributoRTC& t) { return t.gDif ? t.gDif->vDif : Decimal(); };
    const auto vDevTrib = [](const TTributoRTC& t) { return t.gDevTrib ? t.gDevTrib->vDevTrib : Decimal(); };

    // vBCIBSCBS is always present; it is zero when no item has gIBSCBS (for example, only
    // single-phase items).
    TIBSCBSTot tot;
    tot.vBCIBSCBS = doGrupo([](const TGIBSCBS& g) { return g.vBC; });
    // gIBS and gCBS hang on the same flag, so they are created or left out together.
    if (comGIBSCBS) {
        TIBSCBSTot::GIBS i;
        i.vDifUF = doGrupo([&](const TGIBSCBS& g) { return vDif(g.gIBSUF); });
        i.vDevTribUF = doGrupo([&](const TGIBSCBS& g) { return vDevTrib(g.gIBSUF); });
        i.vIBSUF = doGrupo([](const TGIBSCBS& g) { return g.gIBSUF.v; });
        i.vDifMun = doGrupo([&](const TGIBSCBS& g) { return vDif(g.gIBSMun); });
        i.vDevTribMun = doGrupo([&](const TGIBSCBS& g) { return vDevTrib(g.gIBSMun); });
        i.vIBSMun = doGrupo([](const TGIBSCBS& g) { return g.gIBSMun.v; });
        i.vIBS = doGrupo([](const TGIBSCBS& g) { return g.vIBS; });
        // The presumed credit is read from gCredPresOper, not from gIBSCBS, so it is summed from
        // every item that carries that group.
        i.vCredPres = soma(itens, [](const TDet& d) { return credPres(d, true).first; });
        i.vCredPresCondSus = soma(itens, [](const TDet& d) { return credPres(d, true).second; });
        tot.gIBS = i;

        TIBSCBSTot::GCBS c;
        c.vDif = doGrupo([&](const TGIBSCBS& g) { return vDif(g.gCBS); });
        c.vDevTrib = doGrupo([&](const TGIBSCBS& g) { return vDevTrib(g.gCBS); });
        c.vCBS = doGrupo([](const TGIBSCBS& g) { return g.gCBS.v; });
        c.vCredPres = soma(itens, [](const TDet& d) { return credPres(d, false).first; });
        c.vCredPresCondSus = soma(itens, [](const TDet& d) { return credPres(d, false).second; });
        tot.gCBS = c;
    }
    if (comMono) {
        TIBSCBSTot::GMono m;
        using P = TMonofasiaRTC;
        m.vIBSMono = somaMono(itens, [](const P& x) { return x.gMonoPadrao ? x.gMonoPadrao->vIBSMono : Decimal(); });
        m.vCBSMono = somaMono(itens, [](const P& x) { return x.gMonoPadrao ? x.gMonoPadrao->vCBSMono : Decimal(); });
        m.vIBSMonoReten =
            somaMono(itens, [](const P& x) { return x.gMonoReten ? x.gMonoReten->vIBSMonoReten : Decimal(); });
        m.vCBSMonoReten =
            somaMono(itens, [](const P& x) { return x.gMonoReten ? x.gMonoReten->vCBSMonoReten : Decimal(); });
        m.vIBSMonoRet = somaMono(itens, [](const P& x) { return x.gMonoRet ? x.gMonoRet->vIBSMonoRet : Decimal(); });
        m.vCBSMonoRet = somaMono(itens, [](const P& x) { return x.gMonoRet ? x.gMonoRet->vCBSMonoRet : Decimal(); });
        tot.gMono = m;
    }
    if (comEstorno) {
        // An item without gEstornoCred contributes a default TEstornoCred.
        const auto estorno = [](const TDet& d) {
            const auto& t = d.Imposto.IBSCBS;
            return t && t->gEstornoCred ? *t->gEstornoCred : TEstornoCred{};
        };
        tot.gEstornoCred = TEstornoCred{soma(itens, [&](const TDet& d) { return estorno(d).vIBSEstCred; }),
                                        soma(itens, [&](const TDet& d) { return estorno(d).vCBSEstCred; })};
    }
    return tot;
}

std::optional<TISTot> TotalISDosItens(const std::vector<TDet>& itens) {
    bool algum = false;
    for (const TDet& d : itens)
        algum = algum || d.Imposto.IS;
    if (!algum) return std::nullopt;
    // Items without IS add nothing to vIS.
    return TISTot{soma(itens, [](const TDet& d) { return d.Imposto.IS ? d.Imposto.IS->vIS : Decimal(); })};
}

std::vector<std::string> CompletaReforma(TNFe& nota) {
    std::vector<std::string> erros;
    TTotal& total = nota.Total;
    // IS is reconciled independently of IBSCBS; its errors come first in the list.
    confereGrupo(total.ISTot, TotalISDosItens(nota.Det), "ISTot", "nenhum item tem o grupo IS", camposISTot,
                 erros);

    auto calculado = TotalIBSCBSDosItens(nota.Det);
    const bool comIBSCBS = calculado.has_value();
    // When either side is missing, confereGrupo either drops or reports the given group, or adopts
    // the computed one. When both exist, each subgroup is reconciled on its own so a missing
    // subgroup is filled or judged separately.
    if (!comIBSCBS || !total.IBSCBSTot) {
        confereGrupo(total.IBSCBSTot, std::move(calculado), "IBSCBSTot", "nenhum item tem o grupo IBSCBS",
                     camposTodoIBSCBSTot, erros);
    } else {
        TIBSCBSTot& dado = *total.IBSCBSTot;
        // vBCIBSCBS lives outside the subgroups, so it needs its own comparison.
        if (!mesmoValor(dado.vBCIBSCBS, calculado->vBCIBSCBS))
            erros.push_back("vBCIBSCBS do total (" + texto(dado.vBCIBSCBS) + ") difere da soma dos itens (" +
                            texto(calculado->vBCIBSCBS) + ")");
        confereGrupo(dado.gIBS, calculado->gIBS, "gIBS do total", "nenhum item tem o grupo gIBSCBS",
                     camposGIBS, erros);
        confereGrupo(dado.gCBS, calculado->gCBS, "gCBS do total", "nenhum item tem o grupo gIBSCBS",
                     camposGCBS, erros);
        confereGrupo(dado.gMono, calculado->gMono, "gMono do total", "nenhum item tem o grupo gIBSCBSMono",
                     camposGMono, erros);
        confereGrupo(dado.gEstornoCred, calculado->gEstornoCred, "gEstornoCred do total",
                     "nenhum item tem o grupo gEstornoCred", camposEstorno, erros);
    }

    // vItem and vNFTot belong to the notes that carry IBS/CBS; on the others only what the ERP gave stays.
    const Data emissao = nota.Ide.dhEmi.data();
    bool todosComVItem = true;
    Decimal somaVItem;
    for (TDet& d : nota.Det) {
        // Only notes with IBSCBS items get vItem filled or checked; otherwise a given vItem stays
        // untouched.
        if (comIBSCBS) {
            const Decimal calc = ValorItemReforma(d, emissao);
            if (!d.vItem)
                d.vItem = calc;
            else if (!mesmoValor(*d.vItem, calc))
                erros.push_back("vItem do item " + std::to_string(d.nItem) + " (" + texto(*d.vItem) +
                                ") difere do valor calculado (" + texto(calc) + ")");
        }
        todosComVItem = todosComVItem && d.vItem;
        if (d.vItem) somaVItem += *d.vItem;
    }
    // vNFTot is filled only for IBSCBS notes. A given vNFTot is checked only when every item has
    // vItem. Example: vItem 100 and 50 against a given vNFTot 150 match. If one item lacks vItem,
    // the partial sum is not compared at all.
    if (comIBSCBS && !total.vNFTot)
        total.vNFTot = somaVItem;
    else if (total.vNFTot && todosComVItem && !mesmoValor(*total.vNFTot, somaVItem))
        erros.push_back("vNFTot (" + texto(*total.vNFTot) + ") difere da soma dos vItem dos itens (" +
                        texto(somaVItem) + ")");
    return erros;
}

// A note with no errors is left as completed; otherwise nothing is written and the caller gets
// every message joined by "; ".
void CompletaReformaOuRecusa(TNFe& nota) {
    const auto erros = CompletaReforma(nota);
    if (erros.empty()) return;
    std::string mensagem;
    for (const auto& e : erros)
        mensagem += (mensagem.empty() ? "" : "; ") + e;
    throw ErroGeracao(mensagem);
}

} // namespace kestrova::nfe
