#pragma once
// A real installation (embedded Firebird) beside a real update database (mariadbd on loopback) with
// the maker's key pair: the starting point of the web update tests. Records are published as the
// maker's tool does (signed with the same functions), and the check runs with a fixed clock.
#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "HoraLocal.h"
#include "data/BancoNFETeste.h"
#include "infra/crypto/Ed25519.h"
#include "pares/MariaDbTeste.h"
#include "update/AssinaturaRegistro.h"
#include "update/InstaladorArquivos.h"
#include "update/TextoOperacao.h"
#include "update/TfrmAtualizacaoWeb.h"

namespace kestrova::teste {

class AtualizacaoTeste : public test::BancoNFETeste {
protected:
    static constexpr const char* kCnpj = "11222333000181";
    static constexpr const char* kCnpjMascara = "11.222.333/0001-81";

    void SetUp() override {
        BancoNFETeste::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        std::string porQue;
        auto alvo = alvoMariaDb(porQue);
        if (!alvo) GTEST_SKIP() << porQue;
        m_banco = std::make_unique<BancoAtualizacaoTeste>(*alvo);
        m_maker = crypto::geraParEd25519();
        m_instalador = std::make_unique<update::InstaladorArquivos>(
            update::ConfigDownloads{m_inst->home(), m_maker.publica, {}, std::chrono::seconds(5)},
            m_inst->log());
        m_banco->conexao().execute(
            "INSERT INTO cliente (Id, cnpjcpf, nome) VALUES (?, ?, ?), (?, ?, ?)",
            {7, "99.888.777/0001-66", "Outra", kIdCliente, kCnpjMascara, "Empresa teste"});
    }
    void TearDown() override {
        m_instalador.reset();
        m_banco.reset();
        BancoNFETeste::TearDown();
    }

    static constexpr int kIdCliente = 314;

    struct Publicacao {
        Publicacao(std::string op, std::string destinatarios = "TODOS")
            : operacao(std::move(op)), quem(std::move(destinatarios)) {}
        std::string operacao;
        std::string quem;
        int atAtiva = 1;
        std::string versao = "4.0.1";
        std::string release = "17";
        enum class Assinatura { Maker, Nenhuma, OutraChave } assinatura = Assinatura::Maker;
        /// Applied to the row after it was signed (a record changed on its way).
        std::function<void(update::RegistroAtualizacao&)> depois;
    };

    /// Inserts the record into atualiza_nfe as the maker publishes it; its Id.
    long long publica(const Publicacao& p) {
        update::RegistroAtualizacao r;
        r.id = m_proximoId++;
        r.atAtiva = p.atAtiva;
        r.versao = p.versao;
        r.release = p.release;
        r.memoQuem = p.quem;
        r.memoOperacao = p.operacao;
        r.descricao = "registro " + std::to_string(r.id);
        r.dataAt = "2026-02-27";
        if (p.assinatura == Publicacao::Assinatura::Maker)
            r.assinatura = update::AssinaRegistro(r, m_maker.secreta);
        if (p.assinatura == Publicacao::Assinatura::OutraChave)
            r.assinatura = update::AssinaRegistro(r, crypto::geraParEd25519().secreta);
        if (p.depois) p.depois(r);
        m_banco->conexao().execute("INSERT INTO atualiza_nfe (Id, data_at, descricao, memo_operacao, "
                                   "memo_quem, at_ativa, versao_at, "
                                   "release_at, assinatura) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                                   {r.id, r.dataAt, r.descricao, r.memoOperacao, r.memoQuem, r.atAtiva,
                                    r.versao, r.release,
                                    r.assinatura.empty() ? mysql::Param() : mysql::Param(r.assinatura)});
        return r.id;
    }

    update::ConfigAtualizacao config() const { return m_banco->config(m_maker.publica); }

    /// The same settings in the installation's [AtualizacaoWeb], as the program reads them.
    void configuraInstalacao() {
        const auto c = config();
        auto& ini = m_inst->inst().settings;
        ini.set("AtualizacaoWeb", "Servidor", c.servidor);
        ini.set("AtualizacaoWeb", "Porta", std::to_string(c.porta));
        ini.set("AtualizacaoWeb", "Usuario", c.usuario);
        ini.set("AtualizacaoWeb", "Senha", std::string(c.senha.view()));
        ini.set("AtualizacaoWeb", "Banco", c.banco);
        ini.set("AtualizacaoWeb", "ChavePublica", c.chavePublica);
        ini.set("AtualizacaoWeb", "ArquivoCa", c.arquivoCa.string());
    }

    std::unique_ptr<update::TfrmAtualizacaoWeb> janela(update::ConfigAtualizacao c) {
        auto w = std::make_unique<update::TfrmAtualizacaoWeb>(
            m_inst->log(), *m_nfe, m_inst->inst(), std::move(c), *m_instalador, [this] { return m_agora; });
        w->nomePrograma = "kestrova-teste";
        return w;
    }
    void verifica() { janela(config())->Procura_atualizacao_do_emissor(kCnpj); }
    void verificaCodigos() { janela(config())->Procura_atualizacao_codigo_erro(kCnpj); }

    /// CAMPO_VALOR of the record's local row; "-" when it has none.
    std::string local(long long id, const char* secao = "ATUALIZA_WEB") {
        auto c = data::Condicao::Igual("sessao_referencia", secao);
        c.E("cnpj", update::IdRegistro(id));
        auto l = m_nfe->Seleciona("Config_Geral", c);
        return l.Fim() ? "-" : l.Texto("campo_valor");
    }

    /// The result rows reported for the record: "code text".
    std::vector<std::string> remotos(long long id) {
        std::vector<std::string> r;
        for (const auto& l : m_banco->conexao().query(
                 "SELECT log_ok_at, at_ok FROM atualiza_nfe_cnpj WHERE id_at = ? ORDER BY Id", {id}))
            r.push_back(l.text("log_ok_at") + " " + l.text("at_ok"));
        return r;
    }
    long long tickets() {
        return m_banco->conexao().query("SELECT COUNT(*) AS n FROM atendimento").at(0).integer("n");
    }
    /// Rows of notas_codigo_erro with that code (the scripts of the tests write there).
    std::int64_t codigos(long long codigo) {
        return conta("notas_codigo_erro", data::Condicao::Igual("cod_erro", codigo));
    }

    static std::string script(const std::string& sql) {
        return "<script>\r\n<inicio>\r\n" + sql + "\r\n<fim>\r\n";
    }

    std::unique_ptr<BancoAtualizacaoTeste> m_banco;
    crypto::ParEd25519 m_maker;
    std::unique_ptr<update::InstaladorArquivos> m_instalador;
    std::chrono::system_clock::time_point m_agora = horaLocal(2026, 3, 1, 10, 20, 30);
    long long m_proximoId = 1;
};

} // namespace kestrova::teste
