#pragma once
// For benchmarks, without a test framework: an installation on embedded databases in a temporary
// folder with one enabled company issuing in homologation (generated CA and A1 certificate, the
// schema folder with its marker files), the SEFAZ simulator started as the real executable on
// loopback with mutual TLS, and the ERP's side of the queue (its own attachment to the NF-e database).
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "data/ConexaoFirebird.h"
#include "data/Instalacao.h"
#include "data/TdtmGerencia.h"
#include "data/TdtmNFE_grd.h"
#include "engine/TFrmNfe_Nfce_Motor40.h"
#include "infra/crypto/TestCertificates.h"
#include "infra/fb/Connection.h"
#include "infra/fb/Transaction.h"
#include "infra/log/Log.h"
#include "nfe/ValidadorNFe.h"
#include "platform/Installation.h"
#include "platform/Tempos.h"

#include "ProcessoSimulador.h"

namespace kestrova::bench {

namespace fs = std::filesystem;

inline std::string lerArquivo(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) throw std::runtime_error("não foi possível ler " + p.string());
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void gravarArquivo(const fs::path& p, const std::string& conteudo) {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << conteudo;
}

/// The repository (this file lives in its bench/ folder).
inline fs::path pastaFontes() {
    return fs::path(__FILE__).parent_path().parent_path();
}

/// The project's copy of the official schemas.
inline fs::path pastaSchemasOficiais() {
    return pastaFontes() / "data" / "schemas" / nfe::kPacoteSchemas;
}

/// Writes every pause and timer of the program into [Tempos] of the installation's settings.
inline void gravarTempos(platform::Installation& inst, const platform::Tempos& t) {
    t.gravar(inst.settings);
}

/// sefaz-sim as a child process on a free loopback port, trusting only the test CA; SIGTERM at the end.
class SimuladorSefaz {
public:
    SimuladorSefaz(const fs::path& pastaCertificados, const fs::path& binario) {
        std::vector<std::string> args = {binario.string(),
                                         "--porta",
                                         "0",
                                         "--cert",
                                         (pastaCertificados / "srv.pem").string(),
                                         "--chave",
                                         (pastaCertificados / "srv.key").string(),
                                         "--ca",
                                         (pastaCertificados / "ca.pem").string(),
                                         "--tabela",
                                         (pastaFontes() / "data" / "webservices").string(),
                                         "--schemas",
                                         pastaSchemasOficiais().string(),
                                         "--silencioso"};
        m_porta = teste::iniciaSimulador(std::move(args), m_pid);
    }
    ~SimuladorSefaz() { parar(); }
    SimuladorSefaz(const SimuladorSefaz&) = delete;
    SimuladorSefaz& operator=(const SimuladorSefaz&) = delete;

    std::string base() const { return "https://127.0.0.1:" + std::to_string(m_porta); }

private:
    void parar() { teste::paraSimulador(m_pid); }
    pid_t m_pid = -1;
    int m_porta = 0;
};

/// A fresh temporary folder named after the prefix.
inline fs::path pastaTemporaria(const std::string& prefixo) {
    std::string modelo = (fs::temp_directory_path() / (prefixo + "-XXXXXX")).string();
    if (!::mkdtemp(modelo.data())) throw std::runtime_error("mkdtemp");
    return modelo;
}

/// An installation on embedded databases in `pasta`/inst, active in this process, with the official
/// schemas in its Schemas40 folder and their marker files.
inline platform::Installation instalacaoEmbutida(const fs::path& pasta, log::Log& log) {
    data::OpcoesInstalacao o;
    o.home = pasta / "inst";
    data::CriaInstalacao(o, log);
    auto inst = platform::Installation::open(o.home);
    data::AtivaFirebirdEmbutido(inst);
    const fs::path schemas = inst.home / "Schemas40";
    fs::create_directories(schemas);
    for (const auto& e : fs::directory_iterator(pastaSchemasOficiais()))
        fs::copy(e.path(), schemas / e.path().filename(), fs::copy_options::recursive);
    gravarArquivo(schemas / "Schema_40_1.txt", "1");
    gravarArquivo(schemas / "Schema_40_2.txt", "2");
    return inst;
}

/// One installation per process (the embedded engine's root is fixed per process).
class AmbienteEmissao {
public:
    static constexpr const char* kCnpj = "11222333000181";

    AmbienteEmissao() {
        m_pasta = pastaTemporaria("kestrova-invoice-bench");
        m_inst = instalacaoEmbutida(m_pasta, m_log);

        const fs::path certs = m_pasta / "certs";
        fs::create_directories(certs);
        crypto::TestCertificateAuthority ca("Kestrova Bench CA");
        const auto servidor = ca.issueServer({"localhost"}, {"127.0.0.1"});
        gravarArquivo(certs / "ca.pem", ca.certificatePem());
        gravarArquivo(certs / "srv.pem", servidor.certificatePem);
        gravarArquivo(certs / "srv.key", servidor.privateKeyPem);
        const fs::path pfx = certs / "empresa.pfx";
        gravarArquivo(pfx, ca.issueCompany("PADARIA E CONFEITARIA KESTROVA LTDA", kCnpj).pfx("senha-do-pfx"));

        m_comunicacao = m_pasta / "com";
        fs::create_directories(m_comunicacao);
        {
            const platform::Tempos semPausas = platform::Tempos::zerados();
            TdtmGerencia gerencia(m_log, m_inst);
            TdtmNFE_grd nfe(m_log, m_inst, gerencia);
            if (!nfe.dtmConectBanco(true)) throw std::runtime_error("sem conexão com o banco NF-e");
            data::AdicionaEmpresa(
                nfe, {kCnpj, "PADARIA E CONFEITARIA KESTROVA LTDA", m_comunicacao.string(), true});
            nfe.Grava_Valor_Referencia(kCnpj, "rgTipoAmb", "1");
            TFrmNfe_Nfce_Motor40 motor(m_log, m_inst, nfe, semPausas, "Kestrova de Nota - NFE 4.0");
            nfe.CnpjCorrente = kCnpj;
            motor.Ini_WriteString("Certificado", "Caminho", pfx.string());
            motor.Ini_WriteSecret("Certificado", "Senha", "senha-do-pfx");
            motor.Ini_WriteString("WebService", "UF", "SP");
            motor.Ini_WriteInteger("WebService", "Ambiente", 1);
            motor.Ini_WriteString("WebService", "CadeiaSefaz", (certs / "ca.pem").string());
            motor.Ini_WriteString("WebService", "PastaWebServices",
                                  (pastaFontes() / "data" / "webservices").string());
            if (!nfe.dtmNFECommit()) throw std::runtime_error("configuração da empresa não gravada");
        }
        const fs::path binario = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "tools" /
                                 "sefaz-sim" / "sefaz-sim";
        m_simulador = std::make_unique<SimuladorSefaz>(certs, binario);

        fb::ConnectParams p;
        p.embedded = true;
        p.database = (m_inst.home / "dados" / "DanfeNFE.zvk").string();
        m_erp = std::make_unique<fb::Connection>(fb::Connection::attach(p));
    }

    ~AmbienteEmissao() {
        m_erp.reset();
        m_simulador.reset();
        std::error_code ec;
        fs::remove_all(m_pasta, ec);
    }
    AmbienteEmissao(const AmbienteEmissao&) = delete;
    AmbienteEmissao& operator=(const AmbienteEmissao&) = delete;

    platform::Installation& inst() { return m_inst; }
    log::Log& log() { return m_log; }
    std::string baseSimulador() const { return m_simulador->base(); }

    /// The ERP queues a request (series 1; model 55, or 65 for an NFC-e) and commits.
    void enfileirar(int idTimer, int nNota, const std::string& texto, int modelo = 55) {
        fb::Transaction tx(*m_erp);
        tx.execute("INSERT INTO notas_txt (cnpj, idTimer, status, nNota, nSerie, nModelo, txt_nota) "
                   "VALUES (?, ?, 0, ?, 1, ?, ?)",
                   {std::string(kCnpj), idTimer, nNota, modelo, texto});
        tx.commit();
    }

    /// The company moves to Rio Grande do Sul, where it issues NFC-e (QR code version 3, its CSC set).
    void configurarNFCe() {
        TdtmGerencia gerencia(m_log, m_inst);
        TdtmNFE_grd nfe(m_log, m_inst, gerencia);
        if (!nfe.dtmConectBanco(true)) throw std::runtime_error("sem conexão com o banco NF-e");
        TFrmNfe_Nfce_Motor40 motor(m_log, m_inst, nfe, platform::Tempos::zerados(), "Kestrova de Nota - NFE 4.0");
        nfe.CnpjCorrente = kCnpj;
        motor.Ini_WriteString("WebService", "UF", "RS");
        motor.Ini_WriteInteger("Geral", "VersaoQRCode", 3);
        motor.Ini_WriteString("Geral", "IdToken", "000001");
        motor.Ini_WriteSecret("Geral", "Token", "CSC-DO-BENCHMARK-0123456789");
        if (!nfe.dtmNFECommit()) throw std::runtime_error("configuração da NFC-e não gravada");
    }

    struct Resposta {
        int nNota = 0;
        std::string texto;
    };
    /// The answers in NOTAS_TXT_RET for invoices numbered from `desde` on, as the ERP reads them.
    std::vector<Resposta> respostas(int desde) {
        std::vector<Resposta> r;
        fb::Transaction tx(*m_erp);
        for (const auto& linha :
             tx.query("SELECT nNota, TXT_nota FROM notas_txt_ret WHERE cnpj = ? AND nNota >= ?",
                      {std::string(kCnpj), desde}))
            r.push_back({static_cast<int>(linha["NNOTA"].asInt()), linha["TXT_NOTA"].asText()});
        tx.commit();
        return r;
    }

private:
    log::Log m_log{2000};
    fs::path m_pasta;
    fs::path m_comunicacao;
    platform::Installation m_inst;
    std::unique_ptr<SimuladorSefaz> m_simulador;
    std::unique_ptr<fb::Connection> m_erp;
};

} // namespace kestrova::bench
