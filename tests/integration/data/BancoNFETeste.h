#pragma once
// A real installation (embedded Firebird, or the test server) with both database modules connected:
// the starting point of the tests that work on the NF-e database.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "data/Condicao.h"
#include "data/InstalacaoTeste.h"
#include "data/TdtmGerencia.h"
#include "data/TdtmNFE_grd.h"

namespace kestrova::test {

class BancoNFETeste : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        auto t = fbTarget(why);
        if (!t) GTEST_SKIP() << why;
        m_inst = std::make_unique<InstalacaoTeste>(*t);
        m_gerencia = std::make_unique<TdtmGerencia>(m_inst->log(), m_inst->inst());
        m_nfe = std::make_unique<TdtmNFE_grd>(m_inst->log(), m_inst->inst(), *m_gerencia);
        ASSERT_TRUE(m_nfe->dtmConectBanco(true));
    }
    void TearDown() override {
        m_nfe.reset();
        m_gerencia.reset();
    }

    /// Rows of the table that meet the condition, through the module's third slot.
    std::int64_t conta(const std::string& tabela, const data::Condicao& c = {}) {
        m_nfe->SelectFile("3", tabela, c);
        return static_cast<std::int64_t>(m_nfe->qrySelect3.Quantidade());
    }

    std::unique_ptr<InstalacaoTeste> m_inst;
    std::unique_ptr<TdtmGerencia> m_gerencia;
    std::unique_ptr<TdtmNFE_grd> m_nfe;
};

} // namespace kestrova::test
