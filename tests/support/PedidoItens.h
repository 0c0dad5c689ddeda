#pragma once
// A request text with as many items as a test or benchmark needs: the header, parties and transport of
// a model request, then n items of one kilo at 1.00, exempt from ICMS, PIS and COFINS, with totals and
// one payment that add up. Header-only, for the tests and the benchmarks alike.
#include <string>

namespace kestrova::teste {

/// `base` is a request text (tests/data/requests); everything from its first [prod] on is replaced.
inline std::string pedidoComItens(const std::string& base, int n) {
    std::string r = base.substr(0, base.find("[prod]"));
    for (int i = 1; i <= n; ++i)
        r += "[prod]\ncprod=" + std::to_string(1000 + i) +
             "\ncean=SEM GTIN\nxprod=PAO FRANCES KG\nncm=19059090\ncfop=5102\nucom=KG\nqcom=1.0000\n"
             "vuncom=1.00\nvprod=1.00\nceantrib=SEM GTIN\nutrib=KG\nqtrib=1.0000\nvuntrib=1.00\nindtot=1\n"
             "[icms40]\norig=0\ncst=40\n[pis]\ncst=07\n[cofins]\ncst=07\n";
    const std::string total = std::to_string(n) + ".00";
    r += "[icmstot]\nvbc=0.00\nvicms=0.00\nvbcst=0.00\nvst=0.00\nvprod=" + total +
         "\nvfrete=0.00\nvseg=0.00\nvdesc=0.00\nvii=0.00\nvipi=0.00\nvpis=0.00\nvcofins=0.00\nvoutro=0.00\n"
         "vnf=" +
         total + "\n[transp]\nmodfrete=9\n[pag]\ntpag=01\nvpag=" + total + "\n";
    return r;
}

} // namespace kestrova::teste
