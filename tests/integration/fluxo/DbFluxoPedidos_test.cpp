// Realistic requests issued end to end, each through a Notas_txt row and through a request file: the
// authorized XML the issuer stores, the answer the ERP reads back and the staging row must all tell the
// same story, and the XML must carry what the request asked for.
#include <gtest/gtest.h>

#include "DatasRecentes.h"
#include "fluxo/AmbienteFluxo.h"
#include "nfe/NotaArmazenada.h"

using namespace kestrova;
using namespace kestrova::teste;
namespace fs = std::filesystem;

namespace {

class DbFluxoPedidos : public AmbienteFluxo {};

const std::string kLinhaLonga =
    "Reducao da base de calculo do ICMS conforme artigo 39 do Anexo II do RICMS/SP para os produtos da cesta "
    "basica; diferimento do imposto nas saidas de massa congelada destinadas a estabelecimento industrial, "
    "conforme artigo 351 do RICMS/SP.";

TEST_F(DbFluxoPedidos, EveryRequestIsIssuedThroughTheQueueAndThroughAFile) {
    struct Caso {
        const char* arquivo;
        long long numero;
        int serie;
        std::vector<std::string> trechos; // what the authorized XML must carry
    } casos[] = {
        {"nfe_venda_icms00.txt",
         123,
         1,
         {"<dhEmi>2024-03-05T10:20:30", "<dhSaiEnt>2024-03-05T18:00:00", "<natOp>VENDA DE MERCADORIA</natOp>",
          "<CNPJ>11222333000181</CNPJ>", "<CEP>01310100</CEP>", "<fone>1133334444</fone>", "<ICMS00>",
          "<pICMS>18.00</pICMS>", "<infAdProd>Produzido hoje ;Validade 1 dia</infAdProd>",
          "<fat><nFat>123</nFat><vOrig>125.00</vOrig>",
          "<dup><nDup>001</nDup><dVenc>2024-04-05</dVenc><vDup>62.50</vDup></dup>",
          "<dup><nDup>002</nDup><dVenc>2024-05-05</dVenc><vDup>62.50</vDup></dup>",
          "<detPag><tPag>15</tPag><vPag>125.00</vPag></detPag>",
          "<infCpl>Pedido 4711 ;Entrega pela manha</infCpl>"}},
        {"nfe_simples_csosn_ipi.txt",
         124,
         1,
         {"<dhEmi>2024-03-06T", "<CPF>12345678909</CPF>", "<ICMSSN102><orig>0</orig><CSOSN>102</CSOSN>",
          "<IPINT><CST>53</CST></IPINT>", "<infAdProd>Bolo de aniversario ;Sabor chocolate</infAdProd>",
          "<infAdProd>Vela</infAdProd>", "<detPag><tPag>01</tPag><vPag>100.00</vPag></detPag>",
          "<vTroco>15.00</vTroco>", "<infCpl>DOCUMENTO EMITIDO POR ME OU EPP OPTANTE PELO SIMPLES NACIONAL ;",
          "NAO GERA DIREITO A CREDITO FISCAL DE IPI</infCpl>"}},
        {"nfe_importacao_med_ref.txt",
         77,
         2,
         {"<dhEmi>2024-03-07T09:00:00",
          "<NFref><refNFe>35240311222333000181550010000001231000123458</refNFe>",
          "<DI><nDI>2403123456</nDI><dDI>2024-02-20</dDI><xLocDesemb>SANTOS</xLocDesemb>",
          "<adi><nAdicao>1</nAdicao><nSeqAdic>1</nSeqAdic><cFabricante>FAB001</cFabricante>",
          "<rastro><nLote>L2024A</nLote><qLote>2.000</qLote><dFab>2024-01-10</dFab><dVal>2026-01-10</dVal>",
          "<med><cProdANVISA>1234567890123</cProdANVISA>", "<comb><cProdANP>320102001</cProdANP>",
          "<UFCons>SP</UFCons>", "<ICMSST><orig>0</orig><CST>60</CST>",
          "<xNome>TRANSPORTADORA RAPIDA DE CARGAS E ENCOMENDAS DO ESTADO DE SA</xNome>",
          "<vol><qVol>2</qVol><esp>CAIXA</esp>", "<vol><qVol>1</qVol><esp>TAMBOR</esp>",
          "<infCpl>Importacao DI 2403123456</infCpl>"}},
        {"nfe_st_interestadual_difal.txt",
         300,
         1,
         {"<dhEmi>2024-03-08T11:30:00", "<idDest>2</idDest>", "<ICMS10>", "<vICMSST>14.40</vICMSST>",
          "<ICMSUFDest><vBCUFDest>90.00</vBCUFDest>", "<vICMSUFDest>7.20</vICMSUFDest>",
          "<IPITrib><CST>50</CST><vBC>90.00</vBC><pIPI>5.00</pIPI><vIPI>4.50</vIPI></IPITrib>",
          "<PISAliq><CST>01</CST><vBC>90.00</vBC><pPIS>1.65</pPIS><vPIS>1.49</vPIS></PISAliq>",
          "<COFINSAliq><CST>01</CST><vBC>90.00</vBC><pCOFINS>7.60</pCOFINS><vCOFINS>6.84</vCOFINS></"
          "COFINSAliq>",
          "<vNF>108.90</vNF>"}},
        {"nfe_devolucao_refnf.txt",
         400,
         1,
         {"<dhEmi>2024-03-09T08:15:00", "<finNFe>4</finNFe>",
          "<refNF><cUF>35</cUF><AAMM>2402</AAMM><CNPJ>11444777000161</CNPJ><mod>01</mod><serie>1</serie>"
          "<nNF>5512</nNF></refNF>",
          "<impostoDevol><pDevol>100.00</pDevol><IPI><vIPIDevol>5.00</vIPIDevol></IPI></impostoDevol>",
          "<infCpl>Devolucao parcial da NF 5512 de 15/02/2024 ;Motivo: embalagens danificadas</infCpl>"}},
        {"nfe_icms_reducao_diferimento.txt",
         500,
         1,
         {"<dhEmi>2024-04-02T", "<dhSaiEnt>2024-04-02T07:45:00", "<ICMS20>", "<pRedBC>33.33</pRedBC>",
          "<ICMS40><orig>0</orig><CST>40</CST></ICMS40>", "<ICMS51>", "<vICMSOp>36.00</vICMSOp>", "<pDif>100",
          "<vICMSDif>36.00</vICMSDif>", "<ICMS70>", "<pMVAST>40.00</pMVAST>", "<vICMSST>5.76</vICMSST>",
          "<ICMS90>", "<PISNT><CST>06</CST></PISNT>", "<fat><nFat>500</nFat>",
          "<dup><nDup>002</nDup><dVenc>2024-06-03</dVenc><vDup>242.88</vDup></dup>",
          "<infCpl>" + kLinhaLonga + " ;Pedido 88123 - entrega no deposito central</infCpl>"}},
        {"nfe_simples_csosn_st.txt",
         9001,
         3,
         {"<dhEmi>2024-04-10T16:05:09", "<dhSaiEnt>2024-04-11T06:30:00",
          "<ICMSSN101><orig>0</orig><CSOSN>101</CSOSN><pCredSN>2.56",
          "<ICMSSN201><orig>0</orig><CSOSN>201</CSOSN>", "<vICMSST>5.18</vICMSST>",
          "<ICMSSN500><orig>0</orig><CSOSN>500</CSOSN>", "<vICMSSTRet>4.32</vICMSSTRet>",
          "<ICMSSN900><orig>0</orig><CSOSN>900</CSOSN>", "<PISOutr><CST>99</CST><vBC>100.00</vBC><pPIS>0.65",
          "<detPag><tPag>01</tPag><vPag>200.00</vPag></detPag>",
          "<detPag><tPag>04</tPag><vPag>127.18</vPag></detPag>",
          "<infCpl>DOCUMENTO EMITIDO POR ME OU EPP OPTANTE PELO SIMPLES NACIONAL ;PERMITE O APROVEITAMENTO "
          "DO "
          "CREDITO DE ICMS NO VALOR DE R$ 6,70"}},
    };
    // File requests use another number, so both roads issue their own invoice in the same run.
    constexpr long long kOutroNumero = 1000;

    int idTimer = 1;
    for (const auto& c : casos) {
        const std::string texto = pedido(c.arquivo);
        ASSERT_FALSE(texto.empty()) << c.arquivo;
        enfileira(idTimer++, c.numero, c.serie, texto);
        deixaArquivo(c.numero + kOutroNumero, c.serie, comNumero(texto, c.numero + kOutroNumero));
    }
    ciclo();

    for (const auto& c : casos) {
        for (const bool porArquivo : {false, true}) {
            const long long numero = c.numero + (porArquivo ? kOutroNumero : 0);
            SCOPED_TRACE(std::string(c.arquivo) + (porArquivo ? " por arquivo " : " pela fila ") +
                         std::to_string(numero));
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
            // The request's dates were moved to the present; so are the expected ones.
            const int dias = diasParaOntem(pedidoComoGravado(c.arquivo));
            for (const auto& t : c.trechos)
                EXPECT_NE(xml.find(moveDatas(t, dias)), std::string::npos) << moveDatas(t, dias) << "\n" << xml;
        }
    }
    EXPECT_TRUE(fs::is_empty(m_com / "-fil"));
}

} // namespace
