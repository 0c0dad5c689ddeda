#pragma once
// An invoice issued and authorized through the queue, and the ERP's service requests on it: request files
// of any kind dropped into the exchange folder, their response files read back as the ERP reads them.
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "data/TdtmNFE_grd.h"
#include "engine/TFrmNfe_Nfce_Motor40.h"
#include "exchange/TfrmFiles.h"
#include "fluxo/AmbienteFluxo.h"
#include "infra/fb/Transaction.h"
#include "infra/fb/Win1252.h"
#include "util/frmfunczvk.h"

namespace kestrova::teste {

inline constexpr long long kNumero = 123;
inline constexpr int kSerie = 1;

class AmbienteServicos : public AmbienteFluxo {
protected:
    void SetUp() override {
        AmbienteFluxo::SetUp();
        if (IsSkipped()) return;
        enfileira(1, kNumero, kSerie, comNumero(pedido("nfe_venda_icms00.txt"), kNumero));
        ciclo();
        const auto linha = linhaNota(kNumero, kSerie);
        ASSERT_TRUE(linha && linha->status == 2) << vistos();
        m_chave = linha->chave;
        // Every kind of request file, as the sibling roles take them.
        app->files().StringPapel = "";
    }

    /// Drops "<tipo><serie 3><numero 9>#<cnpj>.txt" (WIN1252, CR LF) into the exchange folder.
    std::filesystem::path deixaPedido(const std::string& tipo, long long numero, const std::string& texto,
                         const std::string& cnpj = kCnpjFluxo) {
        char nome[64];
        std::snprintf(nome, sizeof nome, "%03d%09lld#", kSerie, numero);
        std::filesystem::create_directories(m_com / "-fil");
        const std::filesystem::path p = m_com / "-fil" / (tipo + nome + cnpj + ".txt");
        std::ofstream(p, std::ios::binary) << fb::utf8ToWin1252(texto);
        return p;
    }

    /// The response lines of a reader, read as the ERP reads them (WIN1252, CR LF); nullopt without one.
    std::optional<std::vector<std::string>> resposta(const std::string& palavra, long long numero,
                                                     int serie = kSerie) {
        char nome[64];
        std::snprintf(nome, sizeof nome, "%03d%09lld#", serie, numero);
        const std::filesystem::path p = m_com / "-Resp" / (palavra + nome + kCnpjFluxo + ".txt");
        if (!std::filesystem::exists(p)) return std::nullopt;
        const std::string texto = fb::win1252ToUtf8(le(p));
        std::vector<std::string> linhas;
        std::size_t i = 0;
        while (i < texto.size()) {
            const auto f = texto.find("\r\n", i);
            EXPECT_NE(f, std::string::npos) << "line without CR LF in " << p;
            if (f == std::string::npos) break;
            linhas.push_back(texto.substr(i, f - i));
            i = f + 2;
        }
        std::filesystem::remove(p);
        return linhas;
    }

    void defineStatus(long long numero, int status) {
        fb::Transaction tx(conexaoErp());
        tx.execute("UPDATE notas SET status = ?, nProtocolo = NULL, nRecibo = NULL WHERE CNPJ = ? and nNota = ?",
                   {status, kCnpjFluxo, numero});
        tx.commit();
    }

    /// Today as the ERP's answers write it (dd/mm/yyyy, local time).
    static std::string hojeCurto() {
        const std::time_t agora = std::time(nullptr);
        std::tm local{};
        localtime_r(&agora, &local);
        char texto[16];
        std::strftime(texto, sizeof texto, "%d/%m/%Y", &local);
        return texto;
    }

    std::string m_chave;
};

} // namespace kestrova::teste
