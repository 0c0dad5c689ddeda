// Event requests issued end to end as request files, the way the ERP drops them: two correction letters in
// sequence and their print, a manifestation on a note received, a voiding and the cancellation, each read
// by the polling cycle, sent by the engine to the SEFAZ simulator over mutual TLS and answered with its
// response file. The simulator's state must hold each event once.
#include <gtest/gtest.h>

#include "fluxo/AmbienteServicos.h"
#include "infra/log/Log.h"
#include "nfe/NotaArmazenada.h"
#include "nfe/ws/ServicosSefaz.h"

using namespace kestrova;
using namespace kestrova::teste;
namespace fs = std::filesystem;

namespace {

class DbEventosPedidos : public AmbienteServicos {
protected:
    std::vector<std::string> pede(const std::string& tipo, const std::string& nomeTipo,
                                  const std::string& texto, const std::string& palavra,
                                  const std::string& numeroResposta) {
        fs::create_directories(m_com / "-fil");
        std::ofstream(m_com / "-fil" / (tipo + nomeTipo + "#" + kCnpjFluxo + ".txt"), std::ios::binary)
            << fb::utf8ToWin1252(texto);
        ciclo();
        const fs::path p = m_com / "-Resp" / (palavra + numeroResposta + "#" + kCnpjFluxo + ".txt");
        if (!fs::exists(p)) return {"(sem resposta " + p.filename().string() + ")"};
        std::string t = fb::win1252ToUtf8(le(p));
        fs::remove(p);
        std::vector<std::string> linhas;
        for (std::size_t i = 0; i < t.size();) {
            const auto f = t.find("\r\n", i);
            if (f == std::string::npos) break;
            linhas.push_back(t.substr(i, f - i));
            i = f + 2;
        }
        return linhas;
    }
    std::string protocolo() { return nfe::carregarNota(le(arquivos(m_chave + "-procNfe.xml").at(0))).nProt; }
};

TEST_F(DbEventosPedidos, LettersManifestationVoidingAndCancellationThroughRequestFiles) {
    auto carta = [&](int peso) {
        return "chavenfe=" + m_chave +
               "\r\n[campo]\r\nnomecampo=pesoB\r\nnomepaicampo=vol\r\nvalornovo=" + std::to_string(peso) +
               ",000\r\nordem=1\r\n[campo]\r\nnomecampo=qVol\r\nvalornovo=3\r\n";
    };
    for (int sequencia = 1; sequencia <= 2; ++sequencia) {
        SCOPED_TRACE("letter " + std::to_string(sequencia));
        const auto r = pede("Carta", "001000000123", carta(10 + sequencia), "resp-carta", "001000123");
        ASSERT_EQ(r.size(), 3u) << (r.empty() ? "" : r[0]) << vistos();
        EXPECT_EQ(r[0], "ChaveNFE=" + m_chave);
        EXPECT_EQ(r[1], "Resultado=135");
        EXPECT_EQ(r[2], "Mensagem=Evento registrado e vinculado a NF-e");
        EXPECT_EQ(arquivos("110110" + m_chave + std::to_string(sequencia) + "-procEventoNFe.xml").size(), 1u)
            << vistos();
    }
    // The second letter asked again unchanged (a run killed after SEFAZ registered it, before its answer went
    // out): answered as registered, nothing sent.
    EXPECT_EQ(pede("Carta", "001000000123", carta(12), "resp-carta", "001000123"),
              (std::vector<std::string>{"ChaveNFE=" + m_chave, "Resultado=135",
                                        "Mensagem=Evento registrado e vinculado a NF-e"}));
    EXPECT_TRUE(arquivos("110110" + m_chave + "3-procEventoNFe.xml").empty());
    EXPECT_EQ(pede("ImpCarta", "001000000123", "chavenfe=" + m_chave + "\r\n", "resp-impCarta", "001000123"),
              (std::vector<std::string>{"Resultado=100", "Mensagem=Carta impressa"}));
    EXPECT_EQ(arquivos("-procEventoNFe.pdf").size(), 1u);

    // A manifestation on a note another company issued to this one.
    const auto& cert = Certificados::get();
    log::Log log;
    nfe::ws::ServicosSefaz fornecedor(tabelaPara(*m_sim), configuracao(cert.destinatario), log);
    const auto a = fornecedor.Autorizar({notaAssinada(cert.destinatario, 4321, kCnpjFluxo)}, "1");
    ASSERT_EQ(a.cStat, 100) << a.xMotivo;
    const std::string recebida = a.notas.at(0).chave;
    const auto m = pede("Evento", "", "chave=" + recebida + "\r\nevento=1\r\nqual_evento=MANIFESTO\r\n",
                        "resp-evento", recebida.substr(22, 3) + recebida.substr(25, 9));
    EXPECT_EQ(m, (std::vector<std::string>{"Resultado=135", "Mensagem=Evento registrado e vinculado a NF-e"}))
        << vistos();

    const std::string ano = m_chave.substr(2, 2);
    const auto v = pede("Inutiliza", "",
                        "ano=" + ano +
                            "\r\nmodelo=55\r\nserie=1\r\nnfeini=500\r\nnfefim=502\r\n"
                            "justificativa=Numeracao pulada por falha no ERP\r\n",
                        "resp-inutiliza", "500-502");
    ASSERT_EQ(v.size(), 2u) << (v.empty() ? "" : v[0]) << vistos();
    EXPECT_EQ(v[0], "Resultado=102");
    for (long long n : {500, 501, 502})
        EXPECT_EQ(linhaNota(n, 1).value_or(LinhaNota{}).status, 7) << n;
    EXPECT_EQ(arquivos("-procInutNFe.xml").size(), 1u);

    const std::string nProt = protocolo();
    const auto c = pede("Cancela", "001000000123",
                        "chavenfe=" + m_chave + "\r\nnprotocolo=" + nProt +
                            "\r\njustificativa=Pedido digitado em duplicidade\r\n",
                        "resp-cancel", "001000000123");
    EXPECT_EQ(c, (std::vector<std::string>{"Resultado=101", "Mensagem=Cancelamento de NF-e homologado"}))
        << vistos();
    EXPECT_EQ(linhaNota(kNumero, kSerie)->status, 6);
    EXPECT_EQ(nfe::carregarNota(le(arquivos(m_chave + "-procNfe.xml").at(0))).cStat, 101);
    EXPECT_EQ(arquivos(m_chave + "-CancNfe.xml").size(), 1u);

    // Asked again, the cancellation is answered from SEFAZ's state (cancelled) and registers nothing new.
    const auto c2 = pede("Cancela", "001000000123",
                         "chavenfe=" + m_chave + "\r\nnprotocolo=" + nProt +
                             "\r\njustificativa=Pedido digitado em duplicidade\r\n",
                         "resp-cancel", "001000000123");
    EXPECT_EQ(c2, (std::vector<std::string>{"Resultado=101", "Mensagem=Cancelamento de NF-e homologado"}));
    EXPECT_EQ(linhaNota(kNumero, kSerie)->status, 6);
    EXPECT_EQ(arquivos("110111" + m_chave + "1-procEventoNFe.xml").size(), 1u);
    EXPECT_TRUE(fs::is_empty(m_com / "-fil"));
}

} // namespace
