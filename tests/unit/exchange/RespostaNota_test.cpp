// Response records of invoice requests, the result texts that lead to them, the GTIN rejection
// reading and the certificate-expiry decisions.
#include <gtest/gtest.h>

#include "exchange/AvisoCertificado.h"
#include "exchange/GtinRejeicao.h"
#include "exchange/RespostaNota.h"

using namespace kestrova;
using namespace std::chrono;

namespace {

std::string registro(const std::string& resultado) {
    const auto f = DivideResultado(resultado);
    return TextoRespostaNota(LinhasRespostaNota(f[1], f[2], f[3], f[4], f[5], f[6], f[7]), false);
}

TEST(RespostaNota, RecordsFromResultTexts) {
    const std::string chave = "35240311222333000181550010000001231000123458";
    struct Caso {
        std::string resultado;
        std::string esperado;
    } casos[] = {
        {ResultadoErroNota("linha 3: chave \"foo\" desconhecida em [dest]"),
         "Resultado=999\r\nMensagem=Erro:Erro na nota linha 3: chave \"foo\" desconhecida em "
         "[dest]\r\nRecibo=0\r\n"
         "ChaveNFE=\r\nNumeroLote=0\r\nnProtocolo=0\r\nMemo="},
        {"OK^100^Autorizado o uso da NF-e^351000000012345^" + chave + "^4711^135240000001234^",
         "Resultado=100\r\nMensagem=Autorizado o uso da NF-e\r\nRecibo=351000000012345\r\nChaveNFE=" + chave +
             "\r\nNumeroLote=4711\r\nnProtocolo=135240000001234\r\nMemo="},
        // 999 clears receipt, key and protocol whatever the text carried; line breaks of the message become
        // blanks; the memo keeps its line feeds with "^" for each CR.
        {"NAO_OK^999^falha\r\nna rede^123^" + chave + "^9^456^linha 1\r\nlinha 2",
         "Resultado=999\r\nMensagem=falha  na "
         "rede\r\nRecibo=0\r\nChaveNFE=\r\nNumeroLote=9\r\nnProtocolo=0\r\n"
         "Memo=linha 1^\nlinha 2"},
        {"NAO_OK^225",
         "Resultado=225\r\nMensagem=\r\nRecibo=\r\nChaveNFE=\r\nNumeroLote=\r\nnProtocolo=\r\nMemo="},
        {"Nao_OK^999^O certificado digital para o CNPJ: 11.222.333/0001-81 Vence no dia: 04/04/2024^0^0^0^0^"
         "00/00/0000^00",
         "Resultado=999\r\nMensagem=O certificado digital para o CNPJ: 11.222.333/0001-81 Vence no dia: "
         "04/04/2024\r\nRecibo=0\r\nChaveNFE=\r\nNumeroLote=0\r\nnProtocolo=0\r\nMemo=00/00/0000"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.resultado);
        EXPECT_EQ(registro(c.resultado), c.esperado);
    }
    // The message line is cut to 200 characters; the file form ends every line with CR LF.
    const auto longo = LinhasRespostaNota("225", std::string(300, 'm'), "", "", "", "", "");
    EXPECT_EQ(longo[1].size(), std::string("Mensagem=").size() + 200);
    EXPECT_EQ(TextoRespostaNota({"A=1", "B=2"}, true), "A=1\r\nB=2\r\n");
    // An error text cannot move the fields of the answer.
    EXPECT_EQ(DivideResultado(ResultadoErroNota("a^b\nc"))[2], "Erro:Erro na nota a b c");
}

TEST(RespostaNota, FailedBuildKeepsTheEngineCodeOr999) {
    struct Caso {
        const char* motor;
        const char* esperado;
    } casos[] = {
        {"NAO_OK^Rejeicao: Erro na assinatura do arquivo XML",
         "NAO_OK^999^Rejeicao: Erro na assinatura do arquivo XML^0^^0^0"},
        {"NAO_OK^Rejeicao:cProd vazio^", "NAO_OK^999^Rejeicao:cProd vazio^0^^0^0"},
        {"NAO_OK^107^Servico em operacao^0^", "NAO_OK^107^Servico em operacao^0^0^^0^0"},
        {"NAO_OK", "NAO_OK^999^^0^^0^0"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.motor);
        EXPECT_EQ(ResultadoFalhaGeracao(c.motor), c.esperado);
    }
}

TEST(GtinRejeicao, ItemOfTheRejection) {
    struct Caso {
        const char* resposta;
        int item;
    } casos[] = {
        {"NAO_OK^611^Rejeicao: GTIN do produto invalido [nItem:12]^1^chave^", 12},
        {"NAO_OK^882^Rejeicao: GTIN invalido [nItem:3]", 3},
        {"NAO_OK^Rej 892^Rejeicao: GTIN [nItem: 7]", 7},
        {"NAO_OK^225^Rejeicao: Falha no Schema XML [nItem:3]", 0},
        {"NAO_OK^611^Rejeicao: GTIN invalido", 0},
        {"NAO_OK^611^Rejeicao: GTIN [nItem:0]", 0},
        {"NAO_OK^611^Rejeicao: GTIN [nItem 4", 0},
        {"OK^100^Autorizado", 0},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.resposta);
        EXPECT_EQ(ItemDaRejeicaoGtin(c.resposta), c.item);
    }
}

// The engine's typed results and the texts of its named entry points say the same: each text reads back
// into the result that formats it again, and the ERP's answer made from the typed result is the one the
// text gave.
TEST(RespostaNota, TypedResultsAnswerAsTheirTexts) {
    const std::string chave = "35240311222333000181550010000001231000123458";
    using E = ResultadoNota::Etapa;
    struct Caso {
        E etapa;
        std::string texto;
    } casos[] = {
        {E::Geracao, "OK^" + chave + "^"},
        {E::Geracao, "NAO_OK^Rejeicao: Erro na assinatura do arquivo XML^"},
        {E::Geracao, "NAO_OK^Erro:cProd vazio no item 2^"},
        {E::Geracao, "NAO_OK^539^Duplicidade^"},
        {E::Status, "NAO_OK^108^Servico Paralisado Momentaneamente^0^" + chave + "^0^0"},
        {E::Status, "NAO_OK^0^Nota não enviada: a consulta do status do serviço falhou: tempo esgotado^0^" + chave +
                        "^0^0"},
        {E::Envio, "OK^100^Autorizado o uso da NF-e^351000000012345^" + chave + "^4711^135240000001234^"},
        {E::Envio, "NAO_OK^539^Não confirmada: 123->539-Rejeicao: Duplicidade item 1 - Pão^0^" + chave + "^9^^"},
        {E::Envio, "NAO_OK^999^Emitida em contigencia Off Line^^" + chave + "^4711^^"},
        {E::Envio, "NAO_OK^0^Situação da nota na SEFAZ desconhecida\r\nlinha 2^7^" + chave + "^4711^^"},
        {E::Consulta, "OK^100^Autorizado o uso da NF-e^351000000012345^" + chave +
                          "^0^135240000001234^05/03/2024^35^^"},
        {E::Consulta, "Nao_OK^110^Uso Denegado^^" + chave + "^0^135240000001235^05/03/2024^35^^"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.texto);
        const ResultadoNota r = ResultadoDoTexto(c.texto, c.etapa);
        EXPECT_EQ(TextoResultado(r), c.texto);
        if (c.etapa == E::Geracao && r.autorizada) continue; // the key goes on to the send, not to the ERP
        const std::string esperado = c.etapa == E::Geracao && !r.autorizada
                                         ? registro(ResultadoFalhaGeracao(c.texto))
                                         : registro(c.texto);
        EXPECT_EQ(TextoRespostaNota(RespostaDoResultado(r).Linhas(), false), esperado);
    }

    // A "^" inside a reason cannot move the fields that follow it.
    ResultadoNota r;
    r.etapa = E::Envio;
    r.cStat = 539;
    r.mensagem = "Rejeicao: item 2 - Pão ^ queijo";
    r.chave = chave;
    r.lote = "9";
    EXPECT_EQ(TextoResultado(r), "NAO_OK^539^Rejeicao: item 2 - Pão   queijo^^" + chave + "^9^^");
    EXPECT_EQ(RespostaDoResultado(r).chave, chave);

    // A failure is answered as an error of the system with its reason.
    r.falha = "nenhuma nota gerada e assinada para enviar";
    EXPECT_EQ(TextoRespostaNota(RespostaDoResultado(r).Linhas(), false),
              registro(ResultadoErroNota("nenhuma nota gerada e assinada para enviar")));
}

TEST(AvisoCertificado, OncePerDayWithinThirtyDays) {
    const year_month_day hoje{year(2024), March, day(5)};
    const auto em = [&](int dias) { return year_month_day(sys_days(hoje) + days(dias)); };
    EXPECT_FALSE(AvisoCertificadoDevido(hoje, em(31), ""));
    EXPECT_FALSE(AvisoCertificadoDevido(hoje, em(30), ""));
    EXPECT_TRUE(AvisoCertificadoDevido(hoje, em(29), ""));
    EXPECT_TRUE(AvisoCertificadoDevido(hoje, em(-3), "04/03/2024"));
    EXPECT_FALSE(AvisoCertificadoDevido(hoje, em(29), "05/03/2024"));

    EXPECT_TRUE(RelatorioCertificadoDevido(hoje, ""));
    EXPECT_FALSE(RelatorioCertificadoDevido(hoje, "19/02/2024")); // 15 days
    EXPECT_TRUE(RelatorioCertificadoDevido(hoje, "18/02/2024"));
    EXPECT_THROW(RelatorioCertificadoDevido(hoje, "2024-02-18"), std::invalid_argument);

    EXPECT_EQ(TextoAvisoCertificado("11222333000181", em(29)),
              "O certificado digital para o CNPJ: 11.222.333/0001-81 Vence no dia: 03/04/2024");
}

} // namespace
