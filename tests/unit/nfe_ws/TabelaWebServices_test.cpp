/*
 * Checks the web-service address table that carregar builds from a folder of CSV files
 * (autorizadores.csv and enderecos.csv). Lookups go by service, UF, environment, model and
 * emission type, or straight to a named authorizer. UF name and code lookups, messages for each
 * missing entry or bad line, and a replaceable URL base for local servers are also covered. Each
 * lookup is a call on the loaded table, which substituirBase changes in place.
 */
#include "nfe/ws/TabelaWebServices.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "nfe/ws/Soap.h"

using namespace kestrova::nfe::ws;

namespace {

// Points at the data/webservices folder two levels above the test data folder, so the tests read
// the table files the program uses.
const std::filesystem::path kPasta =
    std::filesystem::path(KESTROVA_TEST_DATA) / ".." / ".." / "data" / "webservices";

TEST(TabelaWebServices, EnderecoPorUfAmbienteModeloEFormaDeEmissao) {
    const auto t = TabelaWebServices::carregar(kPasta);
    // Some UFs resolve to another authorizer's host (RO, MA). The UF is matched without regard to
    // case ("ma"), and model 65 picks an NFC-e host. Emission types 6 and 7 lead to contingency
    // hosts, while 9 keeps the UF's own.
    const struct {
        std::string_view servico;
        const char* uf;
        int tpAmb, modelo, tpEmis;
        const char* url;
    } casos[] = {
        {servico::StatusServico, "SP", 2, 55, 1,
         "https://homologacao.nfe.fazenda.sp.gov.br/ws/nfestatusservico4.asmx"},
        {servico::Autorizacao, "RO", 1, 55, 1,
         "https://nfe.svrs.rs.gov.br/ws/NfeAutorizacao/NFeAutorizacao4.asmx"},
        {servico::Autorizacao, "MA", 1, 55, 1,
         "https://www.sefazvirtual.fazenda.gov.br/NFeAutorizacao4/NFeAutorizacao4.asmx"},
        {servico::Autorizacao, "ma", 1, 65, 1,
         "https://nfce.svrs.rs.gov.br/ws/NfeAutorizacao/NFeAutorizacao4.asmx"},
        {servico::Autorizacao, "SP", 2, 55, 6,
         "https://hom.sefazvirtual.fazenda.gov.br/NFeAutorizacao4/NFeAutorizacao4.asmx"},
        {servico::Autorizacao, "AM", 1, 55, 7,
         "https://nfe.svrs.rs.gov.br/ws/NfeAutorizacao/NFeAutorizacao4.asmx"},
        {servico::ConsultaProtocolo, "AM", 1, 55, 1,
         "https://nfe.sefaz.am.gov.br/services2/services/NfeConsulta4"},
        {servico::RetAutorizacao, "PR", 2, 55, 9,
         "https://homologacao.nfe.sefa.pr.gov.br/nfe/NFeRetAutorizacao4"}, // offline contingency: own
                                                                           // authorizer
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(std::string(c.servico) + " " + c.uf + " tpEmis " + std::to_string(c.tpEmis));
        EXPECT_EQ(t.localizar(c.servico, c.uf, c.tpAmb, c.modelo, c.tpEmis).url, c.url);
    }
    // Takes the authorizer itself rather than the emitter's UF, as for the national environment or
    // a UF's QR-code address.
    const auto an = t.localizarNoAutorizador(servico::RecepcaoEvento, kAmbienteNacional, 2, 65);
    EXPECT_EQ(an.url, "https://hom1.nfe.fazenda.gov.br/NFeRecepcaoEvento4/NFeRecepcaoEvento4.asmx");
    EXPECT_EQ(t.localizarNoAutorizador(servico::ConsultaQR, "AC", 2, 65).url,
              "http://www.hml.sefaznet.ac.gov.br/nfce/qrcode");
    // Both lookups return pointer-like results: code 35 maps to SP, and the UF name is matched
    // regardless of case.
    EXPECT_EQ(t.ufDoCodigo(35)->uf, "SP");
    EXPECT_EQ(t.uf("rs")->cUF, 43);
}

// Every failure must be an ErroTabelaWebServices whose message names its cause: NFC-e sent to the
// SVC contingency, an unknown UF, a service without an address, or a folder that does not exist.
TEST(TabelaWebServices, FaltasDizemOQueFalta) {
    const auto t = TabelaWebServices::carregar(kPasta);
    const struct {
        const char* caso;
        std::function<void()> chamada;
        const char* texto;
    } casos[] = {
        {"NFC-e em SVC", [&] { t.localizar(servico::Autorizacao, "SP", 1, 65, 6); }, "SVC"},
        {"UF desconhecida", [&] { t.localizar(servico::Autorizacao, "XX", 1, 55, 1); }, "UF desconhecida"},
        {"serviço sem endereço", [&] { t.localizar(servico::ConsultaCadastro, "MA", 1, 55, 1); },
         "sem endereço"},
        {"pasta vazia", [] { TabelaWebServices::carregar("/nao/existe"); }, "não encontrada"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.caso);
        try {
            c.chamada();
            ADD_FAILURE() << "devia falhar";
        } catch (const ErroTabelaWebServices& e) {
            EXPECT_NE(std::string(e.what()).find(c.texto), std::string::npos) << e.what();
        }
    }
}

TEST(TabelaWebServices, LinhaMalFormadaNomeiaArquivoELinha) {
    // The folder name includes the process id, so concurrent runs do not share it. The real
    // authorizer file is copied, and the address file's third physical line has five fields where
    // the header lists eight. The comment line counts in that numbering.
    const auto pasta = std::filesystem::temp_directory_path() / ("tabela-ws-" + std::to_string(::getpid()));
    std::filesystem::create_directories(pasta);
    std::filesystem::copy_file(kPasta / "autorizadores.csv", pasta / "autorizadores.csv",
                               std::filesystem::copy_options::overwrite_existing);
    std::ofstream(pasta / "enderecos.csv")
        << "# comentário\nmodelo,autorizador,tpAmb,servico,wsdl,metodo,versao,url\n"
           "55,SP,1,NfeStatusServico,NFeStatusServico4\n";
    try {
        TabelaWebServices::carregar(pasta);
        ADD_FAILURE() << "devia falhar";
    } catch (const ErroTabelaWebServices& e) {
        EXPECT_NE(std::string(e.what()).find("enderecos.csv linha 3"), std::string::npos) << e.what();
    }
    std::filesystem::remove_all(pasta);
}

TEST(TabelaWebServices, BaseSubstitutaMantemOCaminhoEAcaoSoap) {
    auto t = TabelaWebServices::carregar(kPasta);
    // The replacement keeps each address's path and changes only scheme, host and port. The SOAP
    // header still takes its action from wsdl and method, not from the URL.
    t.substituirBase("https://127.0.0.1:8443/");
    const auto e = t.localizar(servico::StatusServico, "MG", 2, 55, 1);
    EXPECT_EQ(e.url, "https://127.0.0.1:8443/nfe2/services/NFeStatusServico4");
    const auto h = cabecalhosSoap(e.wsdl, e.metodo);
    ASSERT_EQ(h.size(), 1u);
    EXPECT_EQ(h[0],
              "Content-Type: application/soap+xml; charset=utf-8; "
              "action=\"http://www.portalfiscal.inf.br/nfe/wsdl/NFeStatusServico4/nfeStatusServicoNF\"");
    // An empty base restores the addresses loaded from the files.
    t.substituirBase({});
    EXPECT_EQ(t.localizar(servico::StatusServico, "MG", 2, 55, 1).url,
              "https://hnfe.fazenda.mg.gov.br/nfe2/services/NFeStatusServico4");
}

} // namespace
