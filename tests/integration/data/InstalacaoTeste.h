#pragma once
// A complete installation for one test: created by the program's own installation code in a temporary
// folder, with databases embedded or on the test server, and the log lines written while it is used.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "data/Instalacao.h"
#include "fb/FbTestEnv.h"
#include "infra/fb/Connection.h"
#include "infra/log/Log.h"
#include "platform/Installation.h"

namespace kestrova::test {

class InstalacaoTeste {
public:
    explicit InstalacaoTeste(const FbTarget& target) : m_target(target), m_dir("kestrova-inst") {
        std::filesystem::create_directories(dados());
        ::chmod(dados().c_str(), 0777);
        data::OpcoesInstalacao o;
        o.home = home();
        o.dados = dados();
        o.forcedWrites = false;
        if (target.server) o.servidor = target.host;
        data::CriaInstalacao(o, m_log);
        m_inst = platform::Installation::open(home());
        // The cycle serves the companies on the tick's own thread, so that a test that fires the tick
        // finds its work done when the tick returns; the tests of the workers ask for them.
        m_inst.settings.set("Ciclo", "Trabalhadores", "1");
    }

    std::filesystem::path home() const { return m_dir.path() / "inst"; }
    std::filesystem::path dados() const { return m_dir.path() / "dados"; }
    std::filesystem::path arquivoNFE() const { return dados() / "DanfeNFE.zvk"; }
    std::filesystem::path arquivoGerencia() const { return dados() / "GERENCIA.ZVK"; }
    const TempDir& pasta() const { return m_dir; }
    platform::Installation& inst() { return m_inst; }
    log::Log& log() { return m_log; }
    const FbTarget& target() const { return m_target; }

    /// A connection of another program (the ERP) to one of the databases.
    fb::Connection conectaErp(const std::filesystem::path& arquivo) const {
        return fb::Connection::attach(m_target.params(arquivo));
    }

    /// Texts of the log entries of one source.
    std::vector<std::string> mensagens(const std::string& origem) const {
        std::vector<std::string> r;
        for (const auto& e : m_log.since(0))
            if (e.source == origem) r.push_back(e.text);
        return r;
    }
    bool registrou(const std::string& origem, const std::string& texto) const {
        for (const auto& m : mensagens(origem))
            if (m == texto) return true;
        return false;
    }

private:
    FbTarget m_target;
    TempDir m_dir;
    log::Log m_log;
    platform::Installation m_inst;
};

} // namespace kestrova::test
