// Build + sign + validate of notes of 1, 10, 100 and 500 items per second on one core, beside raw
// RSA-2048 (SHA-1) signatures per second measured in the same run with the same key.
// Each note benchmark reports vs_raw_rsa = its rate / the raw signing rate (target for 10 items: 0.5).
// BM_Verificar: signature checks of a signed note per second, the step that follows every signing.
// BM_AssinarCom: the same 10-item note signed with the PFX key and with the same key on a PKCS#11 token
// (SoftHSM2, in this process), side by side.
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "TokenSoftHsm.h"
#include "infra/crypto/Pkcs11.h"
#include "infra/crypto/Pkcs12Bundle.h"
#include "infra/crypto/TestCertificates.h"
#include "infra/xml/Document.h"
#include "nfe/AssinadorNFe.h"
#include "nfe/GeradorXml.h"
#include "nfe/ValidadorNFe.h"

using namespace kestrova;
using namespace kestrova::nfe;

namespace {

// CPU time of this thread: the rates are "per second on one core" even on a busy machine.
double cpuSegundos() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The project's copy of the official schemas (this file lives in the repository's bench/ folder).
std::filesystem::path pastaSchemas() {
    return std::filesystem::path(__FILE__).parent_path().parent_path() / "data" / "schemas" / kPacoteSchemas;
}

struct Contexto {
    crypto::TestCertificateAuthority ca{"Bench CA"};
    crypto::IssuedCertificate emitido = ca.issueCompany("EMPRESA BENCH LTDA", "12345678000195");
    crypto::Pkcs12Bundle certificado = crypto::Pkcs12Bundle::load(emitido.pfx("b"), "b");
    AssinadorNFe assinador{certificado};
    ValidadorNFe validador{pastaSchemas()};
    double rsaPorSegundo = 0;

    Contexto() { validador.schemas().get("nfe_v4.00.xsd"); } // compiled once, outside the timing
    static Contexto& get() {
        static Contexto c;
        return c;
    }
};

Decimal D(const char* s) {
    return Decimal::parse(s);
}

TNFe montarNota(int itens) {
    TNFe n;
    n.Ide.cUF = 35;
    n.Ide.cNF = 12345678;
    n.Ide.natOp = "VENDA DE MERCADORIA";
    n.Ide.serie = 1;
    n.Ide.nNF = 1001;
    n.Ide.dhEmi = DataHora::parse("2024-05-10T14:03:09-03:00");
    n.Ide.cMunFG = 3550308;
    n.Emit.CNPJCPF = "12345678000195";
    n.Emit.xNome = "EMPRESA BENCH LTDA";
    n.Emit.EnderEmit = {"RUA DAS FLORES", "100", "",       "CENTRO", 3550308, "SAO PAULO", "SP",
                        1001000,          1058,  "BRASIL", ""};
    n.Emit.IE = "111111111111";
    n.Emit.CRT = 3;
    n.Dest.CNPJCPF = "98765432000198";
    n.Dest.xNome = "CLIENTE";
    n.Dest.EnderDest = {"AVENIDA BRASIL", "2000", "",       "JARDIM", 3550308, "SAO PAULO", "SP",
                        4567000,          1058,   "BRASIL", ""};
    n.Dest.indIEDest = 1;
    n.Dest.IE = "123456789";
    Decimal total;
    for (int k = 1; k <= itens; ++k) {
        TDet d;
        d.nItem = k;
        d.Prod.cProd = "P" + std::to_string(k);
        d.Prod.cEAN = "7891234567895";
        d.Prod.xProd = "PRODUTO DE TESTE NUMERO " + std::to_string(k);
        d.Prod.NCM = "61091000";
        d.Prod.CFOP = "5102";
        d.Prod.uCom = d.Prod.uTrib = "UN";
        d.Prod.qCom = d.Prod.qTrib = D("2");
        d.Prod.vUnCom = d.Prod.vUnTrib = D("10.5");
        d.Prod.vProd = D("21");
        d.Prod.cEANTrib = d.Prod.cEAN;
        d.Imposto.vTotTrib = D("3.15");
        d.Imposto.ICMS.CST = "00";
        d.Imposto.ICMS.vBC = D("21");
        d.Imposto.ICMS.pICMS = D("18");
        d.Imposto.ICMS.vICMS = D("3.78");
        d.Imposto.PIS = {"01", D("21"), D("1.65"), {}, {}, D("0.35")};
        d.Imposto.COFINS = {"01", D("21"), D("7.6"), {}, {}, D("1.60")};
        total += d.Prod.vProd;
        n.Det.push_back(std::move(d));
    }
    n.Total.ICMSTot.vProd = n.Total.ICMSTot.vNF = n.Total.ICMSTot.vBC = total;
    n.Transp.modFrete = 9;
    TDetPag p;
    p.tPag = "01";
    p.vPag = total;
    n.pag.detPag.push_back(p);
    return n;
}

// The company's key on a software token, made once; nullptr when SoftHSM2 is not installed.
struct ContextoToken {
    std::unique_ptr<teste::TokenSoftHsm> token;
    std::unique_ptr<AssinadorNFe> assinador;
    static ContextoToken& get() {
        static ContextoToken t = [] {
            ContextoToken r;
            const auto modulo = teste::TokenSoftHsm::modulo();
            if (!modulo) return r;
            r.token = std::make_unique<teste::TokenSoftHsm>("BENCH A3");
            r.token->importa(Contexto::get().emitido);
            const auto p11 = crypto::Pkcs11::load(*modulo);
            const auto slot = p11->tokens().at(0);
            const auto certificado = p11->certificates(slot).at(0);
            r.assinador = std::make_unique<AssinadorNFe>(p11->login(slot, certificado, r.token->pin()));
            return r;
        }();
        return t;
    }
};

void BM_AssinarCom(benchmark::State& state) {
    Contexto& c = Contexto::get();
    const AssinadorNFe* assinador = &c.assinador;
    if (state.range(0) == 1) {
        assinador = ContextoToken::get().assinador.get();
        if (!assinador) {
            state.SkipWithError("SoftHSM2 não instalado");
            return;
        }
    }
    TNFe nota = montarNota(10);
    const std::string xmlTexto = GeradorXml().gerar(nota);
    const double inicio = cpuSegundos();
    for (auto _ : state) {
        xml::Document d = xml::Document::parse(xmlTexto);
        assinador->assinar(d, "infNFe");
    }
    state.counters["per_s"] = static_cast<double>(state.iterations()) / (cpuSegundos() - inicio);
    state.counters["wall_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_RsaSha1Raw(benchmark::State& state) {
    Contexto& c = Contexto::get();
    const std::string dados(64, 'x');
    const double inicio = cpuSegundos();
    for (auto _ : state)
        benchmark::DoNotOptimize(c.certificado.signSha1(dados));
    const double s = cpuSegundos() - inicio;
    c.rsaPorSegundo = static_cast<double>(state.iterations()) / s;
    state.counters["per_s"] = c.rsaPorSegundo;
}

// The production path: model -> XML text -> parse -> sign -> validate the signed tree -> text (the text
// generated with the Signature written in).
void BM_NotaConstruirAssinarValidar(benchmark::State& state) {
    Contexto& c = Contexto::get();
    const int itens = static_cast<int>(state.range(0));
    const GeradorXml gerador;
    std::size_t bytes = 0;
    const double inicio = cpuSegundos();
    for (auto _ : state) {
        TNFe nota = montarNota(itens);
        const xml::SignedText assinada = c.assinador.assinarNFeDocumento(gerador.gerar(nota));
        const auto r = c.validador.validarNFe(assinada.document);
        if (!r.valido) state.SkipWithError(r.mensagem().c_str());
        bytes = assinada.xml.size();
        benchmark::DoNotOptimize(assinada.xml);
    }
    const double s = cpuSegundos() - inicio;
    const double porSegundo = static_cast<double>(state.iterations()) / s;
    state.counters["per_s"] = porSegundo;
    state.counters["xml_bytes"] = static_cast<double>(bytes);
    if (c.rsaPorSegundo > 0) state.counters["vs_raw_rsa"] = porSegundo / c.rsaPorSegundo;
}

// Each stage alone, for the 10-item note, to see where the time goes.
void BM_Etapa(benchmark::State& state) {
    Contexto& c = Contexto::get();
    const GeradorXml gerador;
    TNFe base = montarNota(10);
    const std::string xmlTexto = gerador.gerar(base);
    const std::string assinado = c.assinador.assinarNFe(xmlTexto);
    const xml::Document assinadoDoc = xml::Document::parse(assinado);
    for (auto _ : state) {
        switch (state.range(0)) {
        case 0: {
            TNFe n = montarNota(10);
            benchmark::DoNotOptimize(gerador.gerar(n));
            break;
        }
        case 1:
            benchmark::DoNotOptimize(xml::Document::parse(xmlTexto));
            break;
        case 2: {
            xml::Document d = xml::Document::parse(xmlTexto);
            c.assinador.assinar(d, "infNFe");
            break;
        }
        case 3:
            benchmark::DoNotOptimize(c.validador.validarNFe(assinadoDoc));
            break;
        case 4:
            benchmark::DoNotOptimize(assinadoDoc.serialize(false));
            break;
        }
    }
}

// Verification of a signed 10-item note as the engine does it after signing, without and with a
// trusted CA: what each invoice pays once it has been signed.
void BM_Verificar(benchmark::State& state) {
    Contexto& c = Contexto::get();
    TNFe nota = montarNota(10);
    const std::string assinado = c.assinador.assinarNFe(GeradorXml().gerar(nota));
    const std::string ca = state.range(0) ? c.ca.certificatePem() : std::string();
    const double inicio = cpuSegundos();
    for (auto _ : state) {
        const auto r = verificarAssinatura(assinado, ca);
        if (!r.valid) state.SkipWithError(r.message.c_str());
    }
    const double porSegundo = static_cast<double>(state.iterations()) / (cpuSegundos() - inicio);
    state.counters["per_s"] = porSegundo;
    if (c.rsaPorSegundo > 0) state.counters["vs_raw_rsa"] = porSegundo / c.rsaPorSegundo;
}

} // namespace

BENCHMARK(BM_RsaSha1Raw)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_NotaConstruirAssinarValidar)
    ->Arg(1)
    ->Arg(10)
    ->Arg(100)
    ->Arg(500)
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(2.0);
// 0 build+write, 1 parse, 2 parse+sign, 3 validate, 4 serialize
BENCHMARK(BM_Etapa)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
// 0 the PFX key, 1 the same key on the token
BENCHMARK(BM_AssinarCom)->DenseRange(0, 1)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();
// 0 without a trusted CA, 1 trusting the company's CA
BENCHMARK(BM_Verificar)->DenseRange(0, 1)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
