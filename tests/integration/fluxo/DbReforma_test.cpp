// The consumption-tax reform end to end: requests with the IBS/CBS/IS groups, written by the ERP into the
// queue and as files, issued for a company on the reform layout, against a SEFAZ that plays the reform's
// rules. Each is authorized; the same requests without the groups are refused by SEFAZ, and the ERP reads
// SEFAZ's own reason.
#include <gtest/gtest.h>

#include <regex>

#include "data/TdtmNFE_grd.h"
#include "engine/TFrmNfe_Nfce_Motor40.h"
#include "fluxo/AmbienteServico.h"
#include "nfe/AssinadorNFe.h"
#include "nfe/NotaArmazenada.h"
#include "nfe/ValidadorNFe.h"

using namespace kestrova;
using namespace kestrova::teste;
namespace fs = std::filesystem;

namespace {

const fs::path kPastaReforma = fs::path(KESTROVA_TEST_DATA) / "requests" / "reforma";
const fs::path kPacoteReforma = fs::path(KESTROVA_SCHEMAS_DIR) / "PL_010e_NT2025.002_v1.01";

/// A request of the reform folder with its dates moved to yesterday, like the other samples.
std::string pedidoReforma(const std::string& caso) {
    return pedido("reforma/" + caso + ".txt");
}

/// The request without the reform's sections (the item groups, the totals and the note's own fields).
std::string semReforma(const std::string& texto) {
    static const std::regex secaoReforma(
        R"(^\[(ibscbs|gibscbs|gibsuf|gibsmun|gcbs|gtribregular|gtribcompragov|gibscbsmono|gtransfcred|)"
        R"(gajustecompet|gestornocred|gcredpresoper|gibscredpres|gcbscredpres|gcredpresibszfm|is|istot|)"
        R"(ibscbstot|gcompragov|dfereferenciado)\]$)");
    std::istringstream in(texto);
    std::string r, linha;
    bool fora = false;
    while (std::getline(in, linha)) {
        if (!linha.empty() && linha[0] == '[') fora = std::regex_match(linha, secaoReforma);
        if (fora) continue;
        r += linha + "\n";
    }
    return semChaves(r, {"vitem", "vnftot"});
}

struct Caso {
    const char* nome;
    long long numero;
    std::vector<std::string> noXml; // pieces the authorized note carries
};

const std::vector<Caso>& casos() {
    static const std::vector<Caso> c = {
        {"reforma_tributada", 801, {"<CST>000</CST>", "<vIBS>0.09</vIBS>", "<vCBS>0.82</vCBS>", "<vItem>125.00</vItem>",
                                    "<vNFTot>125.00</vNFTot>"}},
        {"reforma_reducao_aliquota", 802, {"<CST>200</CST>", "<gRed><pRedAliq>60.00</pRedAliq>", "<vBCIBSCBS>90.94"}},
        {"reforma_diferimento", 803, {"<CST>510</CST>", "<gDif><pDif>100.00</pDif><vDif>0.82</vDif></gDif>"}},
        {"reforma_monofasica_combustivel", 804, {"<gIBSCBSMono>", "<gMonoPadrao>", "<gMono><vIBSMono>0.10</vIBSMono>"}},
        {"reforma_imposto_seletivo", 805, {"<IS><CSTIS>000</CSTIS>", "<ISTot><vIS>12.50</vIS></ISTot>"}},
        {"reforma_nota_credito", 806, {"<finNFe>5</finNFe><tpNFCredito>01</tpNFCredito>"}},
        {"reforma_nota_debito", 807, {"<finNFe>6</finNFe><tpNFDebito>04</tpNFDebito>"}},
        {"reforma_compra_governamental", 808, {"<gCompraGov><tpEnteGov>1</tpEnteGov>", "<gTribCompraGov>"}},
    };
    return c;
}

class DbReforma : public AmbienteFluxo {
protected:
    void SetUp() override {
        AmbienteFluxo::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        reiniciaSefaz({});
        auto& nfe = app->nfe();
        ASSERT_TRUE(nfe.dtmConectBanco(true));
        nfe.CnpjCorrente = kCnpjFluxo;
        app->motor().Ini_WriteString("Geral", "Leiaute", "PL_010");
        ASSERT_TRUE(nfe.dtmNFECommit());
    }

    /// SEFAZ in its reform mode, with these options besides.
    void reiniciaSefaz(std::vector<std::string> opcoes) {
        opcoes.insert(opcoes.begin(), {"--leiaute", "PL_010"});
        m_sim = std::make_unique<Simulador>(opcoes);
        app->motor().BaseWebServices = m_sim->base();
    }

    /// The answer of the request: the queue's unread row or the file.
    std::string resposta(long long numero, bool porArquivo) {
        if (porArquivo) return respostaArquivo(numero, 1).value_or("<sem resposta>");
        const auto r = respostas(numero);
        return r.empty() ? "<sem resposta>" : r.back();
    }

    /// The authorized note of the key: one file, signature verified, valid against the reform package.
    std::string confereNota(const std::string& chave) {
        const auto achados = arquivos(chave + "-procNfe.xml");
        if (achados.size() != 1u) {
            ADD_FAILURE() << "procNfe de " << chave << ": " << achados.size() << " arquivo(s)\n" << vistos();
            return {};
        }
        const auto nota = nfe::carregarNotaArquivo(achados.front());
        EXPECT_EQ(nota.cStat, 100);
        EXPECT_TRUE(nfe::verificarAssinatura(nota.xmlNFe).valid);
        nfe::ValidadorNFe validador(kPacoteReforma);
        const auto v = validador.validarNFe(nota.xmlNFe);
        EXPECT_TRUE(v.valido) << v.mensagem();
        return nota.xmlNFe;
    }
};

TEST_F(DbReforma, EachKindOfReformRequestIsAuthorizedThroughTheQueueAndAsAFile) {
    for (const auto& c : casos()) {
        enfileira(static_cast<int>(c.numero), c.numero, 1, comNumero(pedidoReforma(c.nome), c.numero));
        deixaArquivo(c.numero + 100, 1, comNumero(pedidoReforma(c.nome), c.numero + 100));
    }
    ciclo();
    for (const auto& c : casos()) {
        for (const bool porArquivo : {false, true}) {
            const long long numero = c.numero + (porArquivo ? 100 : 0);
            SCOPED_TRACE(std::string(c.nome) + (porArquivo ? " (arquivo)" : " (fila)"));
            const std::string r = resposta(numero, porArquivo);
            const std::string chave = valor(r, "ChaveNFE");
            ASSERT_EQ(chave.size(), 44u) << r << "\n" << vistos();
            const auto envios = logsEnvio(chave);
            EXPECT_EQ(valor(r, "Resultado"), "100") << r << "\n" << (envios.empty() ? vistos() : le(envios.back()));
            EXPECT_EQ(valor(r, "nProtocolo").size(), 15u) << r;
            const std::string xml = confereNota(chave);
            for (const auto& pedaco : c.noXml)
                EXPECT_NE(xml.find(pedaco), std::string::npos) << pedaco << "\n" << xml;
            // Every item of a reform note carries its value; the note carries the reform's totals.
            EXPECT_NE(xml.find("<IBSCBS>"), std::string::npos);
            EXPECT_NE(xml.find("<IBSCBSTot>"), std::string::npos);
            EXPECT_NE(xml.find("<vItem>"), std::string::npos);
        }
    }
}

TEST_F(DbReforma, WithoutTheGroupsSefazRefusesAndTheErpReadsItsReason) {
    // States differ in the code they answer a missing group with: 1115 here, 1022 as SEFAZ-SP did.
    for (const std::string codigo : {"1115", "1022"}) {
        SCOPED_TRACE(codigo);
        reiniciaSefaz({"--grupo-ausente", codigo});
        const long long base = codigo == "1115" ? 2000 : 3000;
        for (const auto& c : casos()) {
            const std::string texto = semReforma(pedidoReforma(c.nome));
            enfileira(static_cast<int>(c.numero + base), c.numero + base, 1, comNumero(texto, c.numero + base));
            deixaArquivo(c.numero + base + 100, 1, comNumero(texto, c.numero + base + 100));
        }
        ciclo();
        for (const auto& c : casos()) {
            for (const bool porArquivo : {false, true}) {
                const long long numero = c.numero + base + (porArquivo ? 100 : 0);
                SCOPED_TRACE(std::string(c.nome) + (porArquivo ? " (arquivo)" : " (fila)"));
                const std::string r =
                    resposta(numero, porArquivo);
                EXPECT_EQ(valor(r, "Resultado"), codigo) << r << "\n" << vistos();
                EXPECT_NE(r.find("IBS/CBS"), std::string::npos) << r;
                EXPECT_NE(r.find("nItem: 1"), std::string::npos) << r;
            }
        }
    }
}

} // namespace
