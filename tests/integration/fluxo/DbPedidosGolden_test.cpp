// Every request text of tests/data/requests issued through the queue on a real installation and the
// SEFAZ simulator: the answer the ERP reads and the authorized note must be the golden files beside
// the request (see the README there). A new request text is a new case without any code.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <cctype>
#include <filesystem>

#include "DatasRecentes.h"
#include "fluxo/AmbienteGolden.h"
#include "nfe/NotaArmazenada.h"

using namespace kestrova;
using namespace kestrova::teste;

namespace {

class DbPedidosGolden : public AmbienteGolden, public ::testing::WithParamInterface<CasoGolden> {};

TEST_P(DbPedidosGolden, AnswerAndNoteAreTheGoldenFiles) {
    const CasoGolden& caso = GetParam();
    const std::string gravado = pedidoComoGravado(caso.nome);
    ASSERT_GT(caso.numero, 0) << caso.nome << ": [ide] nnf";
    ASSERT_GT(caso.serie, 0) << caso.nome << ": [ide] serie";
    enfileira(1, caso.numero, caso.serie, comDatasRecentes(gravado));
    ciclo();

    const auto linha = linhaNota(caso.numero, caso.serie);
    ASSERT_TRUE(linha) << vistos();
    EXPECT_EQ(linha->status, 2) << linha->mensagem;
    const auto proc = arquivos(linha->chave + "-procNfe.xml");
    ASSERT_EQ(proc.size(), 1u) << linha->mensagem << "\n" << vistos();
    EXPECT_EQ(proc[0].parent_path().filename(), "xml_proc");
    const std::string xml = le(proc[0]);
    EXPECT_EQ(errosDeSchema("procNFe_v4.00.xsd", xml), "");
    EXPECT_TRUE(assinaturaValida(xml, "NFe"));
    const auto nota = nfe::carregarNota(xml);
    EXPECT_THAT(nota.nProt, ::testing::MatchesRegex("[0-9]{15}"));

    // The staging row keeps what SEFAZ answered; the answer must carry the same values, which the
    // placeholders then stand for.
    const std::string recibo = reciboDoEnvio(linha->chave);
    const std::string lote = doLogEnvio(linha->chave, "Lote: ");
    EXPECT_EQ(linha->protocolo, nota.nProt);
    EXPECT_EQ(linha->recibo, recibo);
    EXPECT_FALSE(lote.empty());

    const auto r = respostas(caso.numero, caso.serie);
    ASSERT_EQ(r.size(), 1u) << vistos();
    EXPECT_FALSE(respostaArquivo(caso.numero, caso.serie));

    Normalizacao n{caso, diasParaOntem(gravado), caso.numero, {}};
    n.valores = {{"<nProt>" + nota.nProt + "</nProt>", "<nProt>{nProt}</nProt>"},
                 {"\r\nnProtocolo=" + nota.nProt + "\r\n", "\r\nnProtocolo={nProt}\r\n"},
                 {"\r\nNumeroLote=" + lote + "\r\n", "\r\nNumeroLote={lote}\r\n"}};
    if (!recibo.empty()) n.valores.push_back({"\r\nRecibo=" + recibo + "\r\n", "\r\nRecibo={nRec}\r\n"});
    if (const auto d = comparaGolden(caso.arquivoResposta(), n.resposta(r[0]), true); !d.empty())
        ADD_FAILURE() << d;
    if (const auto d = comparaGolden(caso.arquivoNota(), n.nota(xml), true); !d.empty()) ADD_FAILURE() << d;
}

// The prefix keeps the "Db" the server run selects its database tests by.
INSTANTIATE_TEST_SUITE_P(DbPedidos, DbPedidosGolden, ::testing::ValuesIn(casosGolden()),
                         [](const ::testing::TestParamInfo<CasoGolden>& i) {
                             std::string nome = std::filesystem::path(i.param.nome).stem().string();
                             for (char& c : nome)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return nome;
                         });

} // namespace
