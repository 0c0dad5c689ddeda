// The test panel's operations against the SEFAZ simulator over mutual TLS, on a maintenance session of
// their own: service status, the sample note built and sent, queried by key, corrected, cancelled, a
// range voided; the file checks on a good and a tampered note; the certificate's SHA-256 signature. None
// of it may leave a trace in the staging tables, the response records or the stored-document folders.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <ctime>
#include <fstream>

#include "data/TdtmNFE_grd.h"
#include "engine/PainelTestesMotor.h"
#include "fluxo/AmbienteFluxo.h"
#include "infra/crypto/Digest.h"
#include "infra/fb/Transaction.h"
#include "platform/Texto.h"
#include "shell/AberturaPainel.h"
#include "shell/SessaoManutencao.h"

using namespace kestrova;
using namespace kestrova::teste;
namespace fs = std::filesystem;

namespace {

/// The value of a "rotulo: valor" line of the data view (empty when absent).
std::string valor(const std::string& dados, const std::string& rotulo) {
    // Prepending a newline lets the first line match the same "\n" + rotulo + ": " pattern as
    // every other line. For dados "cStat: 107\nxMotivo: ok" and rotulo "cStat", the match is at 0
    // and ini is 0 + 5 + 3 = 8, which yields "107". On the last line find returns npos, so substr
    // takes the rest of the text.
    const std::string texto = "\n" + dados;
    const auto i = texto.find("\n" + rotulo + ": ");
    if (i == std::string::npos) return {};
    const auto ini = i + rotulo.size() + 3;
    return texto.substr(ini, texto.find('\n', ini) - ini);
}

// Returns the remainder of the first line that starts with prefixo (rfind at position 0 is a
// starts-with test). An empty result means either that no line matched or that the line held
// nothing after the prefix.
std::string depoisDe(const std::vector<std::string>& linhas, const std::string& prefixo) {
    for (const auto& l : linhas)
        if (l.rfind(prefixo, 0) == 0) return l.substr(prefixo.size());
    return {};
}

// Reads the first certificate in certPem and checks the signature over dados with SHA-256 and the
// certificate's public key. It returns false when the PEM cannot be parsed or when either OpenSSL
// call does not return 1. Each object it allocates is freed before returning.
bool verificaSha256(const std::string& certPem, const std::string& dados, const std::string& assinatura) {
    BIO* bio = BIO_new_mem_buf(certPem.data(), static_cast<int>(certPem.size()));
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    // The certificate is parsed by this point, so the memory BIO is no longer needed.
    BIO_free(bio);
    if (!cert) return false;
    EVP_PKEY* chave = X509_get_pubkey(cert);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // The && short-circuits, so verification only runs after a successful init.
    const bool ok = EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, chave) == 1 &&
                    EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(assinatura.data()), assinatura.size(),
                                     reinterpret_cast<const unsigned char*>(dados.data()), dados.size()) == 1;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(chave);
    X509_free(cert);
    return ok;
}

class DbPainelTestes : public AmbienteFluxo {
protected:
    // The base SetUp may skip or fail, and then nothing here runs. The emitter's settings are
    // written and committed before the maintenance session and the panel are created, which then
    // open on that data.
    void SetUp() override {
        AmbienteFluxo::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        {
            auto& nfe = app->nfe();
            // A failed connect or commit stops the test before any session or panel exists.
            ASSERT_TRUE(nfe.dtmConectBanco(true));
            nfe.CnpjCorrente = kCnpjFluxo;
            auto& m = app->motor();
            for (const auto& [chave, v] : std::vector<std::pair<std::string, std::string>>{
                     {"CNPJ", kCnpjFluxo},
                     {"IE", "111111111111"},
                     {"RazaoSocial", "PADARIA E CONFEITARIA KESTROVA LTDA"},
                     {"Logradouro", "RUA DAS FLORES"},
                     {"Numero", "100"},
                     {"Bairro", "CENTRO"},
                     {"CodCidade", "3550308"},
                     {"Cidade", "SAO PAULO"},
                     {"UF", "SP"},
                     {"CEP", "01001000"}})
                m.Ini_WriteString("Emitente", chave, v);
            ASSERT_TRUE(nfe.dtmNFECommit());
        }
        // The session, its preparation for the company's CNPJ and the panel on the session's motor
        // are built in that order. Pointing BaseWebServices at the simulator sends every web
        // service call of the panel to m_sim.
        m_sessao = std::make_unique<SessaoManutencao>(m_inst->log(), m_inst->inst(), "Kestrova de Nota - NFE 4.0");
        PreparaPainelTestes(*m_sessao, kCnpjFluxo);
        m_painel = std::make_unique<PainelTestesMotor>(m_sessao->motor(), m_inst->inst(), m_inst->log());
        m_painel->BaseWebServices = m_sim->base();
    }

    // The panel is built on the session's motor, so it goes first, then the session, and both go
    // before the base environment is torn down.
    void TearDown() override {
        m_painel.reset();
        m_sessao.reset();
        AmbienteFluxo::TearDown();
    }

    // Stores the message and data in the test report under nome and hands back the response
    // unchanged, so calls can be wrapped inline.
    RespostaPainel registra(const std::string& nome, RespostaPainel r) {
        RecordProperty(nome, r.mensagem + " | " + r.dados);
        return r;
    }

    /// Files of the issuing flow's folders (authorized, non-authorized, events and voiding) under the tree.
    std::vector<fs::path> arquivosDoFluxo() const {
        std::vector<fs::path> r;
        for (const auto& e : fs::recursive_directory_iterator(m_inst->inst().home)) {
            if (!e.is_regular_file()) continue;
            // Lowercasing the path makes the folder match ignore case. The "/-resp/" entry covers
            // the response records.
            const std::string p = platform::Minusculas(e.path().string());
            for (const char* pasta : {"/xml_proc/", "/xml_n_aut/", "/xml_outros/", "/-resp/"})
                if (p.find(pasta) != std::string::npos) r.push_back(e.path());
        }
        return r;
    }

    // Counts rows on a fresh transaction over the ERP connection. The table name is concatenated
    // into the SQL, so only the fixed names below are passed.
    long long linhas(const std::string& tabela) {
        fb::Transaction tx(conexaoErp());
        return tx.queryOne("SELECT COUNT(*) FROM " + tabela).at(0).asInt();
    }

    std::unique_ptr<SessaoManutencao> m_sessao;
    std::unique_ptr<PainelTestesMotor> m_painel;
};

// The steps depend on each other: the send supplies the key and protocol that the query,
// correction and cancellation use, and a query after the cancellation must report 101.
TEST_F(DbPainelTestes, OperacoesContraOSimuladorSemTocarNoFluxo) {
    auto& p = *m_painel;
    const RespostaPainel status = registra("statusServico", p.StatusServicoNFe());
    EXPECT_EQ(valor(status.dados, "cStat"), "107") << status.mensagem;
    EXPECT_EQ(status.dados.rfind("Status Serviço\n", 0), 0u);
    EXPECT_FALSE(status.soap.empty());
    EXPECT_FALSE(status.arvore.empty());

    // An empty or broken lot number stops before anything is built or sent.
    const std::string antes = m_sim->estado();
    // The lot numbers are empty, blank, non-numeric and 16 digits long. An empty soap shows
    // nothing was sent, and the unchanged simulator state afterwards confirms it.
    for (const char* lote : {"", "  ", "12a", "1234567890123456"}) {
        SCOPED_TRACE(lote);
        const RespostaPainel r = p.CriarEnviarNFe("901", lote);
        EXPECT_EQ(r.mensagem, "Número do Lote inválido.");
        EXPECT_TRUE(r.soap.empty());
    }
    EXPECT_EQ(p.CriarEnviarNFCe("901", "1", "2").mensagem, "Valor Inválido.");
    EXPECT_EQ(m_sim->estado(), antes);

    const RespostaPainel envio = registra("envio", p.CriarEnviarNFe("901", "7"));
    ASSERT_EQ(valor(envio.dados, "cStat"), "100") << envio.mensagem << "\n" << envio.xml;
    const std::string chave = depoisDe(envio.log, "Chave: ");
    // The access key is 44 characters long and is taken from the send's log line.
    ASSERT_EQ(chave.size(), 44u);
    const std::string nProt = valor(envio.dados, "Protocolo");
    EXPECT_EQ(nProt.size(), 15u);
    // The only file is written to the component's PathSalvar, not to the flow's folders checked at
    // the end.
    ASSERT_EQ(envio.arquivos.size(), 1u); // the DANFE, in the component's folder
    EXPECT_EQ(envio.arquivos[0].parent_path(), m_sessao->motor().Configuracao().PathSalvar);

    const RespostaPainel consulta = registra("consulta", p.ConsultarChave(chave));
    EXPECT_EQ(valor(consulta.dados, "cStat"), "100");
    EXPECT_EQ(valor(consulta.dados, "Protocolo"), nProt);
    EXPECT_EQ(valor(consulta.dados, "chNFe"), chave);

    const RespostaPainel carta = registra(
        "carta", p.CartaCorrecao(chave, "1", kCnpjFluxo, "1", "Correcao do endereco de entrega do destinatario"));
    EXPECT_EQ(valor(carta.dados, "cStat"), "135") << carta.mensagem;
    EXPECT_EQ(valor(carta.dados, "tpEvento"), "110110");

    const RespostaPainel cancela =
        registra("cancelamento", p.CancelarPelaChave(chave, "1", kCnpjFluxo, nProt, "Cancelamento de teste do painel"));
    EXPECT_EQ(valor(cancela.dados, "cStat"), "135") << cancela.mensagem;
    EXPECT_EQ(valor(cancela.dados, "chNFe"), chave);
    EXPECT_EQ(valor(p.ConsultarChave(chave).dados, "cStat"), "101");

    // tm_year counts years since 1900, so 1900 is added to get the year the voiding request
    // carries.
    const std::time_t agora = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&agora, &local);
    const RespostaPainel inut = registra(
        "inutilizacao",
        p.Inutilizar(std::to_string(1900 + local.tm_year), "55", "1", "950", "951", "Numeracao pulada no teste do painel"));
    EXPECT_EQ(valor(inut.dados, "cStat"), "102") << inut.mensagem;
    EXPECT_EQ(valor(inut.dados, "NumeroInicial"), "950");
    EXPECT_EQ(valor(inut.dados, "CNPJ"), kCnpjFluxo);

    // The panel's operations must leave no file in the flow folders and no row in any of the five
    // staging tables.
    EXPECT_EQ(arquivosDoFluxo(), std::vector<fs::path>{}) << vistos();
    for (const char* t : {"NOTAS", "NOTAS_ITEM", "NOTAS_TXT", "NOTAS_TXT_RET", "NOTAS_CCE"})
        EXPECT_EQ(linhas(t), 0) << t;
}

// The file checks on the note "Gerar NFe" writes and on copies of it spoilt in two ways.
TEST_F(DbPainelTestes, ValidacoesDeArquivoBomEAdulterado) {
    auto& p = *m_painel;
    // GerarNFe only writes the note to a file. The message must name that file.
    const RespostaPainel gerada = p.GerarNFe("902");
    ASSERT_EQ(gerada.arquivos.size(), 1u) << gerada.mensagem;
    const fs::path boa = gerada.arquivos[0];
    EXPECT_EQ(gerada.mensagem, "Arquivo gerado em: " + boa.string());
    EXPECT_EQ(boa.parent_path(), m_sessao->motor().Configuracao().PathSalvar);
    const std::string xml = le(boa);

    // Replaces the first occurrence of de and writes the copy to the test folder. If de is absent,
    // the expectation fails and the copy is left unaltered.
    auto copia = [&](const std::string& nome, const std::string& de, const std::string& para) {
        const auto i = xml.find(de);
        EXPECT_NE(i, std::string::npos) << de;
        std::string t = xml;
        if (i != std::string::npos) t.replace(i, de.size(), para);
        const fs::path f = m_inst->pasta().path() / nome;
        std::ofstream(f, std::ios::binary) << t;
        return f;
    };
    // Changing the product text keeps the schema valid but no longer matches the signature.
    // Changing cUF breaks both.
    const fs::path texto = copia("texto-nfe.xml", "PRODUTO DE TESTE DO PAINEL", "PRODUTO TROCADO DO PAINEL");
    const fs::path schema = copia("schema-nfe.xml", "<cUF>35</cUF>", "<cUF>3X</cUF>");

    struct Caso {
        fs::path arquivo;
        std::string xml, assinatura; // the start of each message
    } casos[] = {
        {boa, "Nota Fiscal Eletrônica Valida", "OK: Assinatura Válida\nAssinado por: EMPRESA EMITENTE DE TESTES LTDA\nCNPJ: 11222333000181"},
        {texto, "Nota Fiscal Eletrônica Valida", "Erro: "},
        {schema, "Campo:NFe/infNFe/ide/cUF - ", "Erro: "},
    };
    // Only the start of each message is compared, so for instance any text after "Erro: " is
    // accepted.
    for (const auto& c : casos) {
        SCOPED_TRACE(c.arquivo.filename().string());
        const std::string v = p.ValidarXml(c.arquivo).mensagem;
        EXPECT_EQ(v.substr(0, c.xml.size()), c.xml) << v;
        const std::string a = p.ValidarAssinatura(c.arquivo).mensagem;
        EXPECT_EQ(a.substr(0, c.assinatura.size()), c.assinatura) << a;
    }
    const std::string regras = p.ValidarRegrasNegocio(boa).mensagem;
    EXPECT_EQ(regras.substr(0, 8), "Tudo OK\n") << regras;
    // "Tudo OK\nTempo: 00:00:00:000" is 8 + 7 + 12 = 27 characters, so any elapsed time of that
    // width passes, while any extra line of errors fails.
    EXPECT_EQ(regras.size(), std::string("Tudo OK\nTempo: 00:00:00:000").size()) << regras;
    // Raising vProd from 10.00 to 11.00 makes the totals disagree, which the business rules must
    // report.
    const std::string errada = p.ValidarRegrasNegocio(copia("total-nfe.xml", "<vProd>10.00</vProd><vFrete>", "<vProd>11.00</vProd><vFrete>")).mensagem;
    EXPECT_EQ(errada.rfind("Erros encontrados\n", 0), 0u) << errada;

    // The tree is rooted at NFe, and no node anywhere in it may be the signature.
    const RespostaPainel arvore = p.ImportarTxtXml(boa);
    ASSERT_FALSE(arvore.arvore.empty());
    EXPECT_EQ(arvore.arvore[0].nome, "NFe");
    for (const auto& no : arvore.arvore)
        EXPECT_NE(no.nome, "Signature");
}

// The digest must equal both the library's SHA-256 and a fixed value. The base64 signature must
// verify against the emitter certificate, must fail for text with one character added, and must be
// absent when signing is off.
TEST_F(DbPainelTestes, Sha256ComAssinaturaDoCertificado) {
    const std::string texto = "Texto a ser assinado pelo painel";
    const RespostaPainel r = m_painel->Sha256Rsa(texto, true);
    EXPECT_EQ(valor(r.dados, "SHA256"), crypto::hex(crypto::sha256(texto)));
    EXPECT_EQ(valor(r.dados, "SHA256"), "4efd760ca5cb24c8f6fa5a50e39656d0cb6ec7a3ddeaaa0dd9dc7d2b97bcf96e");
    const std::string assinatura = crypto::base64Decode(valor(r.dados, "Assinatura"));
    const std::string pem = Certificados::get().emitente.certificado.certificatePem();
    EXPECT_TRUE(verificaSha256(pem, texto, assinatura));
    EXPECT_FALSE(verificaSha256(pem, texto + ".", assinatura));
    EXPECT_EQ(valor(m_painel->Sha256Rsa(texto, false).dados, "Assinatura"), "");
}

} // namespace
