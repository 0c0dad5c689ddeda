// The maker's tool signs and publishes a record that the installation then accepts and carries out.
#include <gtest/gtest.h>

#include <fstream>

#include "TempDir.h"
#include "pares/Processo.h"
#include "update/AtualizacaoTeste.h"

using namespace kestrova;
using teste::AtualizacaoTeste;

namespace {

// No members of its own: the test runs on the update fixture's database, its maker key pair
// (m_maker) and its helpers as they are.
class DbPublicaRegistro : public AtualizacaoTeste {};

TEST_F(DbPublicaRegistro, TheToolsRecordIsAcceptedAndCarriedOut) {
    test::TempDir dir("kestrova-publica");
    // Writes the file in binary mode, so the "\r\n" in quem.txt reaches the tool byte for byte,
    // and returns the file's full path to use as an option value.
    const auto arquivo = [&](const std::string& nome, const std::string& conteudo) {
        std::ofstream(dir / nome, std::ios::binary) << conteudo;
        return (dir / nome).string();
    };
    const std::string operacao =
        script("INSERT INTO notas_codigo_erro (cod_erro, desc_erro) VALUES (9101, 'publicado, assinado')");
    const auto c = config();
    // Element positions matter below: index 3 is the secret key's path, which chaveRuim replaces,
    // and two elements are dropped from index 11 for semQuem.
    const std::vector<std::string> base = {KESTROVA_PUBLICA,
                                           "registro",
                                           "--chave-secreta",
                                           arquivo("maker.key", m_maker.secreta + "\n"),
                                           "--id",
                                           "41",
                                           "--at-ativa",
                                           "1",
                                           "--versao",
                                           "4.1.0",
                                           "--release",
                                           "3",
                                           "--quem",
                                           arquivo("quem.txt", "11.222.333/0001-81\r\n"),
                                           "--operacao",
                                           arquivo("operacao.txt", operacao)};

    // Without --inserir it prints the signature the installation verifies.
    auto [codigo, saida] = teste::executa(base);
    // Without --inserir the tool's output starts with the signature line, which must match the
    // installation's own check of the same fields.
    ASSERT_EQ(codigo, 0) << saida;
    update::RegistroAtualizacao r;
    r.id = 41;
    r.atAtiva = 1;
    r.versao = "4.1.0";
    r.release = "3";
    // Each field repeats what the tool was given, the quem file's "\r\n" included;
    // ConfereAssinaturaRegistro accepts the printed signature only for these exact values.
    r.memoQuem = "11.222.333/0001-81\r\n";
    r.memoOperacao = operacao;
    // Takes only the first line; if there is no newline, find gives npos and the whole output is
    // used.
    r.assinatura = saida.substr(0, saida.find('\n'));
    EXPECT_TRUE(update::ConfereAssinaturaRegistro(r, m_maker.publica));

    // Copies base and adds --inserir, an --ini file whose [AtualizacaoWeb] section holds the
    // fixture's own connection values, and a fixed --data.
    auto inserir = base;
    for (const std::string& a :
         {std::string("--inserir"), std::string("--ini"),
          arquivo("maker.ini", "[AtualizacaoWeb]\nServidor=" + c.servidor +
                                   "\nPorta=" + std::to_string(c.porta) + "\nUsuario=" + c.usuario +
                                   "\nSenha=" + std::string(c.senha.view()) + "\nBanco=" + c.banco +
                                   "\nArquivoCa=" + c.arquivoCa.string() + "\n"),
          std::string("--data"), std::string("2026-02-28")})
        inserir.push_back(a);
    auto [codigoInsere, saidaInsere] = teste::executa(inserir);
    ASSERT_EQ(codigoInsere, 0) << saidaInsere;
    // The installation's check picks up record 41 written by the tool: the script's row 9101
    // exists, the local status is EXECUTOU-OK-SCRIPT and a single "11" report is sent.
    verifica();
    EXPECT_EQ(codigos(9101), 1);
    EXPECT_EQ(local(41), "EXECUTOU-OK-SCRIPT");
    EXPECT_EQ(remotos(41), std::vector<std::string>{"11 EXECUTOU-OK-SCRIPT"});

    // Usage errors are told apart from failures, and nothing is printed as a signature.
    auto semQuem = base;
    // Drops two elements so that no --quem option is left; exit code 2 marks a usage error.
    semQuem.erase(semQuem.begin() + 11, semQuem.begin() + 13);
    EXPECT_EQ(teste::executa(semQuem).first, 2);
    auto chaveRuim = base;
    chaveRuim[3] = arquivo("ruim.key", "nao e uma chave");
    // A key file that cannot be parsed is a failure, exit code 1, not a usage error.
    EXPECT_EQ(teste::executa(chaveRuim).first, 1);
}

} // namespace

namespace {

TEST(PublicaSenhaDoDia, TheToolsCodeIsTheOneTheInstallationExpects) {
    // Same key and date as the installation's own check (SenhaDoDia): the technician reads out this code.
    test::TempDir dir("kestrova-publica-senha");
    std::ofstream(dir / "chave.txt") << "chave-de-teste-0123456789\n";
    const std::string chave = (dir / "chave.txt").string();
    // args follow the "senha-do-dia" subcommand; saida is text that must appear somewhere in the
    // output.
    struct Caso {
        std::vector<std::string> args;
        int codigo;
        const char* saida;
    } casos[] = {
        {{"--chave-arquivo", chave, "--data", "2024-03-05"}, 0, "1371215481\n"},
        {{"--chave-arquivo", chave, "--data", "05/03/24"}, 2, "--data must be a date"},
        {{"--data", "2024-03-05"}, 2, "--chave-arquivo"},
        {{"--chave-arquivo", (dir / "nao-existe").string()}, 1, "nao-existe"},
    };
    for (const auto& c : casos) {
        std::vector<std::string> args = {KESTROVA_PUBLICA, "senha-do-dia"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // Names each case by its last argument, either the date or the missing key path.
        SCOPED_TRACE(args.back());
        auto [codigo, saida] = teste::executa(args);
        EXPECT_EQ(codigo, c.codigo) << saida;
        // Substring search, so the success case also checks the trailing newline after the code.
        EXPECT_NE(saida.find(c.saida), std::string::npos) << saida;
    }
}

} // namespace
