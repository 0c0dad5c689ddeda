// Printing through a real CUPS server (a private cupsd started by the test) to queues whose printers
// keep what they receive: the PDF must arrive byte for byte, once per print, on the queue asked for.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "TempDir.h"
#include "infra/print/Impressao.h"
#include "pares/CupsPrivado.h"

namespace kestrova {
namespace {

using impressao::ErroImpressao;
using teste::CupsPrivado;

// A small but real PDF whose stream holds binary bytes (every value, beyond one read block), so that
// any conversion, filtering or truncation on the way shows.
std::string pdfDeTeste() {
    // Each byte takes the low 8 bits of the generator's output, so any of the 256 values can
    // appear. The fixed seed makes the same bytes on every run, so a failure can be reproduced.
    std::string fluxo(150 * 1024, '\0');
    std::mt19937 gerador(42);
    for (auto& c : fluxo)
        c = static_cast<char>(gerador() & 0xFF);
    // The /Length entry is built from fluxo.size(), so the declared stream length always matches
    // the bytes appended next, 150 × 1024 = 153600.
    std::string pdf = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n"
                      "1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
                      "2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n"
                      "3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] >> endobj\n"
                      "4 0 obj << /Length " +
                      std::to_string(fluxo.size()) + " >>\nstream\n";
    pdf += fluxo;
    pdf += "\nendstream endobj\ntrailer << /Root 1 0 R >>\n%%EOF\n";
    return pdf;
}

// One private CUPS server, one folder and one PDF are shared by every test of the suite.
// SetUpTestSuite runs once before the first test and TearDownTestSuite once after the last.
class Impressao : public ::testing::Test {
protected:
    // The server starts first. The PDF is then written in binary mode, so the file on disk holds
    // exactly s_pdfBytes, the copy that jobs are compared against.
    static void SetUpTestSuite() {
        s_cups = std::make_unique<CupsPrivado>();
        s_pasta = std::make_unique<test::TempDir>("impressao");
        s_pdfBytes = pdfDeTeste();
        std::ofstream(s_pasta->path() / "danfe.pdf", std::ios::binary) << s_pdfBytes;
    }
    static void TearDownTestSuite() {
        s_cups.reset();
        s_pasta.reset();
    }
    static std::filesystem::path pdf() { return s_pasta->path() / "danfe.pdf"; }

    // Jobs left by one test stay on the queues for the next, because this state is not reset
    // between tests. Each test therefore counts jobs against a baseline taken at its own start.
    static inline std::unique_ptr<CupsPrivado> s_cups;
    static inline std::unique_ptr<test::TempDir> s_pasta;
    static inline std::string s_pdfBytes;
};

TEST_F(Impressao, DuasFilasEAMesmaFilaDuasVezesRecebemOPdfIntacto) {
    // These baselines come before printing, so the expected counts are the baseline plus this
    // test's jobs, whatever earlier tests left.
    const auto antesA = s_cups->trabalhos("KESTROVA_A").size();
    const auto antesB = s_cups->trabalhos("KESTROVA_B").size();

    const int j1 = impressao::ImprimePdf("KESTROVA_A", pdf(), "DANFE 1");
    const int j2 = impressao::ImprimePdf("KESTROVA_B", pdf(), "DANFE 1");
    const int j3 = impressao::ImprimePdf("KESTROVA_A", pdf(), "DANFE 1");
    // Ids must be positive and differ between consecutive prints, both across queues (j1, j2) and
    // on the same queue after another (j2, j3).
    EXPECT_GT(j1, 0);
    EXPECT_NE(j1, j2);
    EXPECT_NE(j2, j3);

    // Indexing from the baselines checks only this test's jobs: a[antesA] and a[antesA + 1] are
    // the two prints to A, and b[antesB] is the print to B.
    const auto a = s_cups->esperaTrabalhos("KESTROVA_A", antesA + 2);
    const auto b = s_cups->esperaTrabalhos("KESTROVA_B", antesB + 1);
    ASSERT_EQ(a.size(), antesA + 2);
    ASSERT_EQ(b.size(), antesB + 1);
    for (const auto& job : {a[antesA], a[antesA + 1], b[antesB]}) {
        SCOPED_TRACE(job.string());
        // Using == inside EXPECT_TRUE keeps a mismatch's report to the short message. EXPECT_EQ
        // would print both byte strings of over 150 KiB.
        EXPECT_TRUE(CupsPrivado::conteudo(job) == s_pdfBytes) << "bytes diferentes do PDF";
    }
}

TEST_F(Impressao, NomeVazioVaiParaAImpressoraPadrao) {
    // The suite's server must have exactly two queues, with KESTROVA_A as the default.
    EXPECT_EQ(impressao::ImpressoraPadrao(), "KESTROVA_A");
    const auto lista = impressao::Impressoras();
    EXPECT_EQ(lista.size(), 2u);
    EXPECT_NE(std::find(lista.begin(), lista.end(), "KESTROVA_B"), lista.end());

    const auto antesA = s_cups->trabalhos("KESTROVA_A").size();
    const auto antesB = s_cups->trabalhos("KESTROVA_B").size();
    // An empty name must land on A, the default. A grows by one while B stays at its baseline.
    EXPECT_GT(impressao::ImprimePdf("", pdf(), "padrão"), 0);
    const auto a = s_cups->esperaTrabalhos("KESTROVA_A", antesA + 1);
    EXPECT_TRUE(CupsPrivado::conteudo(a.back()) == s_pdfBytes);
    EXPECT_EQ(s_cups->trabalhos("KESTROVA_B").size(), antesB);
}

TEST_F(Impressao, FalhasDizemQualImpressoraEPorque) {
    struct Caso {
        const char* impressora;
        std::filesystem::path arquivo;
        std::vector<std::string> esperado; // pieces the message must have
    };
    // Each case must throw ErroImpressao whose message holds every piece in esperado. CR and LF in
    // a name come back as '?'. A missing file and a directory are both reported as unreadable,
    // naming the queue.
    const std::vector<Caso> casos{
        {"NAO_EXISTE", pdf(), {"impressora \"NAO_EXISTE\" não existe", s_cups->servidor()}},
        // Names CUPS itself refuses never reach the server as part of a resource path.
        {"../admin", pdf(), {"\"../admin\"", "nome inválido"}},
        {"KESTROVA_A\r\nX", pdf(), {"KESTROVA_A??X", "nome inválido"}},
        {"KESTROVA_A", s_pasta->path() / "falta.pdf", {"falta.pdf", "KESTROVA_A", "ilegível"}},
        {"KESTROVA_A", s_pasta->path(), {"ilegível", "KESTROVA_A"}},
    };
    const auto antesA = s_cups->trabalhos("KESTROVA_A").size();
    for (const auto& c : casos) {
        SCOPED_TRACE(c.impressora);
        try {
            impressao::ImprimePdf(c.impressora, c.arquivo, "falha");
            // If no exception is thrown, the failure is recorded and the loop goes on to the next
            // case.
            ADD_FAILURE() << "não falhou";
        } catch (const ErroImpressao& e) {
            for (const auto& pedaco : c.esperado)
                EXPECT_NE(std::string(e.what()).find(pedaco), std::string::npos) << e.what();
            // The message must stay on one line even when the name carried CR/LF.
            EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos) << e.what();
        }
    }
    // Nothing of those reached a printer.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // After a short wait, A's count is unchanged, so none of the failed calls created a job.
    EXPECT_EQ(s_cups->trabalhos("KESTROVA_A").size(), antesA);
}

TEST(ImpressaoSemPadrao, NomeVazioFalhaSemImpressoraPadrao) {
    // A separate server with a single queue and std::nullopt as its second option. The checks
    // below expect it to have no default printer.
    CupsPrivado cups(CupsPrivado::Opcoes{{"KESTROVA_UNICA"}, std::nullopt});
    test::TempDir pasta("impressao");
    std::ofstream(pasta.path() / "a.pdf") << "%PDF-1.4\n%%EOF\n";
    EXPECT_EQ(impressao::ImpressoraPadrao(), "");
    try {
        // With no default, an empty name must fail, naming the server the client talked to.
        impressao::ImprimePdf("", pasta.path() / "a.pdf", "sem padrão");
        ADD_FAILURE() << "não falhou";
    } catch (const ErroImpressao& e) {
        EXPECT_NE(std::string(e.what()).find("nenhuma impressora padrão"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find(cups.servidor()), std::string::npos) << e.what();
    }
    // The named queue still prints.
    EXPECT_GT(impressao::ImprimePdf("KESTROVA_UNICA", pasta.path() / "a.pdf", "nomeada"), 0);
    // The fresh server had no jobs, so waiting for one confirms the named print arrived.
    cups.esperaTrabalhos("KESTROVA_UNICA", 1);
}

TEST(ImpressaoServidorParado, ServidorInacessivelEhErroComONomeDaImpressora) {
    CupsPrivado cups(CupsPrivado::Opcoes{{"KESTROVA_A"}, std::string()});
    const std::string servidor = cups.servidor();
    test::TempDir pasta("impressao");
    std::ofstream(pasta.path() / "a.pdf") << "%PDF-1.4\n%%EOF\n";
    // The server is stopped after its address was captured, so the client still targets a dead
    // address.
    cups.para();
    // Still pointed at the stopped server, as a machine whose CUPS went down would be.
    ::setenv("CUPS_SERVER", servidor.c_str(), 1);
    try {
        impressao::ImprimePdf("KESTROVA_A", pasta.path() / "a.pdf", "parado");
        ADD_FAILURE() << "não falhou";
    } catch (const ErroImpressao& e) {
        EXPECT_NE(std::string(e.what()).find("servidor de impressão " + servidor + " inacessível"),
                  std::string::npos)
            << e.what();
        EXPECT_NE(std::string(e.what()).find("KESTROVA_A"), std::string::npos) << e.what();
    }
    // With the server down, listing queues and asking for the default must also throw. An empty
    // default is a valid answer only when the server is up and has none.
    EXPECT_THROW(impressao::Impressoras(), ErroImpressao);
    EXPECT_THROW(impressao::ImpressoraPadrao(), ErroImpressao);
    ::unsetenv("CUPS_SERVER");
}

} // namespace
} // namespace kestrova
