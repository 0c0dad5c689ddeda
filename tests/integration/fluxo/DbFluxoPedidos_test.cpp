// Realistic requests issued end to end in one tick, each through a Notas_txt row and through a request
// file: the authorized XML the issuer stores, the answer the ERP reads back and the staging row must all
// tell the same story, and both roads must build the note of the request's golden file.
#include <gtest/gtest.h>

#include <set>
#include <utility>

#include "DatasRecentes.h"
#include "fluxo/AmbienteGolden.h"
#include "nfe/NotaArmazenada.h"

using namespace kestrova;
using namespace kestrova::teste;
namespace fs = std::filesystem;

namespace {

class DbFluxoPedidos : public AmbienteGolden {};

TEST_F(DbFluxoPedidos, EveryRequestIsIssuedThroughTheQueueAndThroughAFile) {
    const auto casos = casosGolden();
    ASSERT_FALSE(casos.empty());
    // File requests use another number, so both roads issue their own invoice in the same run.
    constexpr long long kOutroNumero = 1000;
    std::set<std::pair<long long, int>> numeros;
    for (const auto& c : casos)
        for (const long long n : {c.numero, c.numero + kOutroNumero})
            ASSERT_TRUE(numeros.insert({n, c.serie}).second) << c.nome << ": number " << n << " is taken";

    int idTimer = 1;
    for (const auto& c : casos) {
        const std::string texto = pedido(c.nome);
        ASSERT_FALSE(texto.empty()) << c.nome;
        enfileira(idTimer++, c.numero, c.serie, texto);
        deixaArquivo(c.numero + kOutroNumero, c.serie, comNumero(texto, c.numero + kOutroNumero));
    }
    ciclo();

    for (const auto& c : casos) {
        for (const bool porArquivo : {false, true}) {
            const long long numero = c.numero + (porArquivo ? kOutroNumero : 0);
            SCOPED_TRACE(c.nome + (porArquivo ? " por arquivo " : " pela fila ") + std::to_string(numero));
            const auto linha = linhaNota(numero, c.serie);
            ASSERT_TRUE(linha) << vistos();
            EXPECT_EQ(linha->status, 2) << linha->mensagem;
            const auto proc = arquivos(linha->chave + "-procNfe.xml");
            ASSERT_EQ(proc.size(), 1u) << linha->mensagem;
            EXPECT_EQ(proc[0].parent_path().filename(), "xml_proc");
            const std::string xml = le(proc[0]);
            const auto nota = nfe::carregarNota(xml);
            EXPECT_EQ(nota.cStat, 100);
            EXPECT_EQ(nota.nNF, numero);
            EXPECT_EQ(nota.serie, c.serie);
            EXPECT_EQ(errosDeSchema("procNFe_v4.00.xsd", xml), "");
            EXPECT_TRUE(assinaturaValida(xml, "NFe"));

            // The staging row keeps the protocol and the receipt SEFAZ answered.
            EXPECT_EQ(linha->protocolo, nota.nProt);
            EXPECT_EQ(linha->recibo, reciboDoEnvio(linha->chave));
            const std::string esperada = respostaNota({"100", nota.xMotivo, linha->recibo, linha->chave,
                                                       doLogEnvio(linha->chave, "Lote: "), nota.nProt, ""},
                                                      porArquivo);
            if (porArquivo) {
                EXPECT_EQ(respostaArquivo(numero, c.serie).value_or("(sem arquivo de resposta)"), esperada);
                EXPECT_TRUE(respostas(numero, c.serie).empty());
            } else {
                EXPECT_EQ(respostas(numero, c.serie), std::vector<std::string>{esperada});
                EXPECT_FALSE(respostaArquivo(numero, c.serie));
            }
            // Both roads build the note of the golden file, the file road under its own number.
            const Normalizacao n{c,
                                 diasParaOntem(pedidoComoGravado(c.nome)),
                                 numero,
                                 {{"<nProt>" + nota.nProt + "</nProt>", "<nProt>{nProt}</nProt>"}}};
            if (const auto d = comparaGolden(c.arquivoNota(), n.nota(xml), false); !d.empty())
                ADD_FAILURE() << d;
        }
    }
    EXPECT_TRUE(fs::is_empty(m_com / "-fil"));
}

} // namespace
