#pragma once
// A fiscal engine on a real installation (embedded Firebird, or the test server) for the engine tests.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "data/BancoNFETeste.h"
#include "engine/TFrmNfe_Nfce_Motor40.h"
#include "platform/Tempos.h"

namespace kestrova::test {

class MotorTeste : public BancoNFETeste {
protected:
    void SetUp() override {
        BancoNFETeste::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        m_motor = std::make_unique<TFrmNfe_Nfce_Motor40>(m_inst->log(), m_inst->inst(), *m_nfe, m_tempos,
                                                         "Kestrova de Nota - NFE 4.0");
    }
    void TearDown() override {
        m_motor.reset();
        BancoNFETeste::TearDown();
    }

    platform::Tempos m_tempos = platform::Tempos::zerados();
    std::unique_ptr<TFrmNfe_Nfce_Motor40> m_motor;
};

} // namespace kestrova::test
