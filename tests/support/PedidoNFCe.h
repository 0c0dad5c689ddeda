#pragma once
// A consumer sale at the counter of a Rio Grande do Sul shop (model 65) as the ERP writes it, dated today:
// one item, the payments as [dup] rows (code, amount, processor, authorization). Header-only: the
// benchmarks use it too.
#include <chrono>
#include <cstdio>
#include <string>

namespace kestrova::teste {

inline std::string pedidoNFCe(long long numero, const std::string& pagamentos, const std::string& consumidor) {
    const std::string hoje = [] {
        const auto d =
            std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now()));
        char t[16];
        std::snprintf(t, sizeof t, "%04d-%02u-%02u", int(d.year()), unsigned(d.month()), unsigned(d.day()));
        return std::string(t);
    }();
    return "[ide]\ncuf=43\ncnf=00054321\nnatop=VENDA AO CONSUMIDOR\nmod=65\nserie=1\nnnf=" + std::to_string(numero) +
           "\ndemi=" + hoje +
           "\ntpnf=1\niddest=1\ncmunfg=4314902\ntpimp=4\nfinnfe=1\nindfinal=1\nindpres=1\nprocemi=0\n"
           "[emit]\ncnpj=11.222.333/0001-81\nxnome=PADARIA E CONFEITARIA KESTROVA LTDA\nie=0960000012\ncrt=3\n"
           "[enderemit]\nxlgr=RUA DOS ANDRADAS\nnro=100\nxbairro=CENTRO\ncmun=4314902\nxmun=PORTO ALEGRE\nuf=RS\n"
           "cep=90020-000\ncpais=1058\nxpais=BRASIL\n" +
           consumidor +
           "[prod]\ncprod=1001\ncean=SEM GTIN\nxprod=PAO FRANCES KG\nncm=19059090\ncfop=5102\nucom=KG\n"
           "qcom=2.0000\nvuncom=12.5000000000\nvprod=25.00\nceantrib=SEM GTIN\nutrib=KG\nqtrib=2.0000\n"
           "vuntrib=12.5000000000\nvdesc=5.00\nindtot=1\n[imposto]\nvtottrib=3.00\n[icms00]\norig=0\ncst=00\n"
           "modbc=3\nvbc=20.00\npicms=17.0000\nvicms=3.40\n[pis]\ncst=07\n[cofins]\ncst=07\n"
           "[icmstot]\nvbc=20.00\nvicms=3.40\nvbcst=0.00\nvst=0.00\nvprod=25.00\nvfrete=0.00\nvseg=0.00\n"
           "vdesc=5.00\nvii=0.00\nvipi=0.00\nvpis=0.00\nvcofins=0.00\nvoutro=0.00\nvnf=20.00\nvtottrib=3.00\n"
           "[transp]\nmodfrete=9\n" +
           pagamentos;
}

/// One payment row: the code, the amount, and for cards the processor and authorization lines.
inline std::string dup(const std::string& codigo, const std::string& valor, const std::string& extra = {}) {
    return "[dup]\nndup=" + codigo + "\nvdup=" + valor + "\n" + extra;
}

inline const std::string kComCpf = "[dest]\ncpf=123.456.789-09\nxnome=CONSUMIDOR DE TESTE\nindiedest=9\n";

} // namespace kestrova::teste
