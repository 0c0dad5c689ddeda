// One signed update record end to end, as an installation meets it: registered from the update database
// (mariadbd on loopback), its script run, its text file, executable and RAR archive fetched over HTTPS
// (a loopback server with a test CA), each block reported into atualiza_nfe_cnpj with a service ticket.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <thread>

#include "RarArmazenado.h"
#include "pares/ServidorArquivosTeste.h"
#include "update/AtualizacaoTeste.h"

namespace kestrova::teste {
namespace {

namespace fs = std::filesystem;

std::string leArquivo(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class DbAtualizacaoPonta : public AtualizacaoTeste {};

TEST_F(DbAtualizacaoPonta, SignedRecordWithScriptTextExecutableAndArchiveIsCarriedOutAndReported) {
    ServidorArquivosTeste https;
    const std::string sufixo = std::to_string(::getpid());
    // The family of this run: names no other test or program uses, so the restart script of the executable
    // block ends nothing else; the "supervisor" it starts writes a mark.
    update::ConfigDownloads c{m_inst->home(), m_maker.publica, https.cadeiaConfiavel(),
                              std::chrono::seconds(5)};
    c.familia = {"ktp-principal" + sufixo, "ktp-nota" + sufixo};
    const fs::path marca = m_inst->home() / "supervisor-iniciado";
    c.comandoSupervisor = {"/bin/sh", "-c", "echo \"$@\" > '" + marca.string() + "'", "supervisor"};
    c.tempos = platform::Tempos::zerados();
    m_instalador = std::make_unique<update::InstaladorArquivos>(c, m_inst->log());
    bool encerrou = false;
    m_instalador->encerraPrograma = [&] { encerrou = true; };

    const auto linha = [&](const std::string& caminho, const std::string& conteudo, const std::string& pasta,
                           const std::string& arquivo) {
        return "arq=" + https.publica(caminho, conteudo) + "^pasta=" + pasta + "=" + arquivo + "=" +
               crypto::assinaEd25519(conteudo, m_maker.secreta);
    };
    const std::string programa = "#!/bin/sh\n[ \"$1\" = --version ] && echo ferramenta 2.0\nexit 0\n";
    const std::string rar = rarArmazenado({{"Tabela.txt", "tabela nova"}});
    const std::string texto =
        script("INSERT INTO notas_codigo_erro (cod_erro, desc_erro) VALUES (9301, 'ponta')") +
        "<copiatxt>\r\n<inicio>\r\n" + linha("txt/leiame.txt", "versão 2\n", "docs", "leiame.txt") + "\r\n" +
        linha("rar/TABELA.RAR", rar, "raiz", "codigos.txt") + "\r\n<fim>\r\n" + "<copiaexe>\r\n<inicio>\r\n" +
        linha("exe/ferramenta", programa, "bin", "ferramenta" + sufixo) + "\r\n<fim>\r\n";
    const long long id = publica({texto});
    verifica();

    // Script, text file and archive member, executable: each where it belongs.
    EXPECT_EQ(codigos(9301), 1);
    EXPECT_EQ(leArquivo(m_inst->home() / "docs" / "leiame.txt"), "versão 2\n");
    EXPECT_EQ(leArquivo(m_inst->home() / "codigos.txt"), "tabela nova");
    EXPECT_EQ(leArquivo(m_inst->home() / ("ferramenta" + sufixo)), programa);
    EXPECT_EQ(remotos(id),
              (std::vector<std::string>{"11 EXECUTOU-OK-SCRIPT", "12 EXECUTOU-OK-TXT",
                                        "12 ferramenta" + sufixo + "-OK-EXE", "12 EXECUTOU-OK-EXE"}));
    EXPECT_EQ(tickets(), 4);
    EXPECT_EQ(local(id), "EXECUTOU-OK-EXE");
    // The executable block ends the program through the restart script, which starts the supervisor again.
    EXPECT_TRUE(encerrou);
    for (int i = 0; i < 250 && !fs::exists(marca); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(fs::exists(marca)) << "the restart script did not start the supervisor";
}

// The same record with a file line signed by another key: its block fails and reports, nothing of the
// line is written into place, the other blocks go on.
TEST_F(DbAtualizacaoPonta, ALineSignedByAnotherKeyFailsItsBlockAndWritesNothing) {
    ServidorArquivosTeste https;
    update::ConfigDownloads c{m_inst->home(), m_maker.publica, https.cadeiaConfiavel(),
                              std::chrono::seconds(5)};
    c.tempos = platform::Tempos::zerados();
    m_instalador = std::make_unique<update::InstaladorArquivos>(c, m_inst->log());
    const std::string conteudo = "alterado\n";
    const std::string texto =
        script("INSERT INTO notas_codigo_erro (cod_erro, desc_erro) VALUES (9302, 'ponta')") +
        "<copiatxt>\r\n<inicio>\r\narq=" + https.publica("txt/outro.txt", conteudo) +
        "^pasta=raiz=outro.txt=" + crypto::assinaEd25519(conteudo, crypto::geraParEd25519().secreta) +
        "\r\n<fim>\r\n";
    const long long id = publica({texto});
    verifica();
    EXPECT_EQ(codigos(9302), 1);
    EXPECT_FALSE(fs::exists(m_inst->home() / "outro.txt"));
    EXPECT_EQ(remotos(id),
              (std::vector<std::string>{"11 EXECUTOU-OK-SCRIPT", "22 EXECUTOU-ERRO-DOWNLOAD-TXT"}));
    EXPECT_EQ(local(id), "EXECUTOU-ERRO-DOWNLOAD-TXT");
}

} // namespace
} // namespace kestrova::teste
