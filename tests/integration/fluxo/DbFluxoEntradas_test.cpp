// Requests no ERP should send, issued end to end through the queue and through a request file: what
// cannot become a valid NF-e is refused with a clear 999 before anything is staged or sent, and what the
// text's rules skip is said once in the log.
#include <gtest/gtest.h>

#include "fluxo/AmbienteFluxo.h"
#include "infra/fb/Win1252.h"
#include "nfe/NotaArmazenada.h"
#include "PedidoItens.h"

using namespace kestrova;
using namespace kestrova::teste;

namespace {

class DbFluxoEntradas : public AmbienteFluxo {
protected:
    /// The answer of an invoice, from the queue's table or its file, as UTF-8.
    std::string resposta(long long numero, bool porArquivo) {
        if (porArquivo) return fb::win1252ToUtf8(respostaArquivo(numero, 1).value_or("(sem arquivo)"));
        const auto r = respostas(numero);
        return r.size() == 1 ? r[0] : "(" + std::to_string(r.size()) + " respostas)";
    }
    /// Issues the text under this number through the queue or a file.
    void emite(long long numero, bool porArquivo, const std::string& texto) {
        if (porArquivo)
            deixaArquivo(numero, 1, comNumero(texto, numero));
        else
            enfileira(static_cast<int>(numero), numero, 1, comNumero(texto, numero));
        ciclo();
    }
};

std::string comItens(int n) {
    return pedidoComItens(pedido("nfe_venda_icms00.txt"), n);
}

TEST_F(DbFluxoEntradas, WhatCannotBeIssuedIsRefusedBeforeStaging) {
    std::string c1 = pedido("nfe_venda_icms00.txt");
    // 81 is one of the bytes WIN1252 leaves undefined: the queue's driver and the file reader give it
    // back as U+0081.
    c1.replace(c1.find("xprod=PAO FRANCES KG"), 20, "xprod=PAO FRANCES \xC2\x81 KG");
    struct Caso {
        const char* nome;
        std::string texto;
        std::string mensagem; // part of the 999 answer
    } casos[] = {
        {"byte sem caractere em WIN1252", c1,
         "Mensagem=Erro:Erro na nota linha 56: o valor de \"xprod\" contém um caractere de controle (U+0081, "
         "byte sem caractere em WIN1252)"},
        {"991 itens", comItens(991), "passa de 990 itens: uma NF-e tem no máximo 990 (nItem de 1 a 990)"},
    };
    long long numero = 600;
    for (const auto& c : casos)
        for (const bool porArquivo : {false, true}) {
            ++numero;
            SCOPED_TRACE(std::string(c.nome) + (porArquivo ? " por arquivo" : " pela fila"));
            const std::string texto =
                porArquivo ? fb::utf8ToWin1252(c.texto) : c.texto; // the file holds the ERP's bytes
            emite(numero, porArquivo, texto);
            const std::string r = resposta(numero, porArquivo);
            EXPECT_EQ(r.rfind("Resultado=999\r\n", 0), 0u) << r;
            EXPECT_NE(r.find(c.mensagem), std::string::npos) << r;
            const auto linha = linhaNota(numero);
            ASSERT_TRUE(linha) << vistos();
            EXPECT_EQ(linha->status, 0);
            EXPECT_EQ(linhasFilhas("notas_item", linha->idNota), 0);
            EXPECT_TRUE(linha->chave.empty());
        }
    EXPECT_TRUE(arquivos("-procNfe.xml").empty());
}

TEST_F(DbFluxoEntradas, NoteOfNineHundredNinetyItemsIsAuthorized) {
    emite(700, false, comItens(990));
    const auto linha = linhaNota(700);
    ASSERT_TRUE(linha) << vistos();
    EXPECT_EQ(linha->status, 2) << linha->mensagem;
    const auto proc = arquivos(linha->chave + "-procNfe.xml");
    ASSERT_EQ(proc.size(), 1u);
    const std::string xml = le(proc[0]);
    EXPECT_EQ(errosDeSchema("procNFe_v4.00.xsd", xml), "");
    EXPECT_TRUE(assinaturaValida(xml, "NFe"));
    EXPECT_NE(xml.find("<det nItem=\"990\">"), std::string::npos);
    EXPECT_NE(xml.find("<vNF>990.00</vNF>"), std::string::npos);
}

// A key holding "--" opens an ignored section: the fields after it are left out of the note, as the
// text's rules say, and the log names every skipped line with a value once per request.
TEST_F(DbFluxoEntradas, SkippedLinesAreLoggedOncePerRequest) {
    std::string texto = pedido("nfe_venda_icms00.txt");
    texto.replace(texto.find("[imposto]"), 9, "obs--erp=1\nxped=PEDIDO 77\nnitemped=1\n[imposto]");
    texto.replace(texto.find("[infadic]"), 9, "[infadic]\nobs=nao vai\n=sem chave");
    long long numero = 800;
    for (const bool porArquivo : {false, true}) {
        ++numero;
        SCOPED_TRACE(porArquivo ? "por arquivo" : "pela fila");
        const auto antes = m_inst->log().lastId();
        emite(numero, porArquivo, porArquivo ? fb::utf8ToWin1252(texto) : texto);
        const auto linha = linhaNota(numero);
        ASSERT_TRUE(linha) << vistos();
        EXPECT_EQ(linha->status, 2) << linha->mensagem;
        const auto proc = arquivos(linha->chave + "-procNfe.xml");
        ASSERT_EQ(proc.size(), 1u);
        EXPECT_EQ(le(proc[0]).find("<xPed>"), std::string::npos);

        std::vector<std::string> avisos;
        for (const auto& e : m_inst->log().since(antes))
            if (e.text.find("ignorada") != std::string::npos) avisos.push_back(e.text);
        ASSERT_EQ(avisos.size(), 1u) << vistos();
        EXPECT_EQ(avisos[0],
                  "nota " + std::to_string(numero) +
                      ": 5 linhas com valor ignoradas; \"obs--erp\" (linha 68) contém \"--\" e faz "
                      "ignorar as linhas até o próximo cabeçalho conhecido: 68 (obs--erp), 69 "
                      "(xped), 70 (nitemped); [infadic] só aceita infcpl: 125 (obs); linha sem "
                      "chave: 126 (sem chave)");
    }
}

} // namespace
