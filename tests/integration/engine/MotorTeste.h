#pragma once
// A fiscal engine on a real installation (embedded Firebird, or the test server) for the engine tests.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "data/InstalacaoTeste.h"
#include "data/TdtmGerencia.h"
#include "data/TdtmNFE_grd.h"
#include "engine/TFrmNfe_Nfce_Motor40.h"
#include "platform/Tempos.h"

namespace kestrova::test {

class MotorTeste : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        auto t = fbTarget(why);
        if (!t) GTEST_SKIP() << why;
        m_inst = std::make_unique<InstalacaoTeste>(*t);
        m_gerencia = std::make_unique<TdtmGerencia>(m_inst->log(), m_inst->inst());
        m_nfe = std::make_unique<TdtmNFE_grd>(m_inst->log(), m_inst->inst(), *m_gerencia);
        ASSERT_TRUE(m_nfe->dtmConectBanco(true));
        m_motor = std::make_unique<TFrmNfe_Nfce_Motor40>(m_inst->log(), m_inst->inst(), *m_nfe, m_tempos,
                                                         "Kestrova de Nota - NFE 4.0");
    }
    void TearDown() override {
        m_motor.reset();
        m_nfe.reset();
        m_gerencia.reset();
    }

    platform::Tempos m_tempos = platform::Tempos::zerados();
    std::unique_ptr<InstalacaoTeste> m_inst;
    std::unique_ptr<TdtmGerencia> m_gerencia;
    std::unique_ptr<TdtmNFE_grd> m_nfe;
    std::unique_ptr<TFrmNfe_Nfce_Motor40> m_motor;
};

} // namespace kestrova::test
