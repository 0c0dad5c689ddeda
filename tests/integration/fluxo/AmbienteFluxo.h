#pragma once
// The world of an invoice's whole road: a real installation (Firebird), one company with the test
// certificate, the SEFAZ simulator as a child process and the whole application in the invoice role.
// The helpers play the ERP (queue rows, request files, reading answers) and look at what the issuer left
// behind (staging row, stored files, send logs).
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "data/InstalacaoTeste.h"
#include "infra/fb/Connection.h"
#include "platform/Tempos.h"
#include "TokenSoftHsm.h"
#include "sefaz/AmbienteSefaz.h"
#include "shell/Aplicacao.h"

namespace kestrova::teste {

inline const std::string kCnpjFluxo = "11222333000181";

std::string le(const std::filesystem::path& p);
/// A request text of tests/data/requests as stored.
std::string pedidoComoGravado(const std::string& nome);
/// A request text of tests/data/requests with its dates moved so that it is emitted yesterday.
std::string pedido(const std::string& nome);
/// The request text with its [ide] nnf changed, so one text can be issued under several numbers.
std::string comNumero(const std::string& texto, long long numero);
/// The text without the lines whose key (before "=") is one of these.
std::string semChaves(const std::string& texto, const std::vector<std::string>& chaves);

/// The text between the first "abre" and the next "fecha", or empty.
std::string entre(const std::string& texto, const std::string& abre, const std::string& fecha);

/// The seven lines of an invoice answer, as the ERP reads them: joined with CR LF, and for a file also
/// ended with one (the file's bytes are WIN1252).
std::string respostaNota(const std::vector<std::string>& valores, bool arquivo);

/// The staging row of an invoice.
struct LinhaNota {
    long long idNota = 0;
    long long status = -1;
    std::string chave, protocolo, recibo, mensagem, retorno;
};

class AmbienteFluxo : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // --- The ERP's side.
    void enfileira(int idTimer, long long nNota, int nSerie, const std::string& texto);
    /// Drops "Nota<serie 3><numero 9>#<cnpj>.txt" into the company's -fil folder.
    std::filesystem::path deixaArquivo(long long nNota, int nSerie, const std::string& texto);
    /// One polling tick of the issuer.
    void ciclo();
    /// The unread answers of the invoice in NOTAS_TXT_RET.
    std::vector<std::string> respostas(long long nNota, int nSerie = 1);
    std::filesystem::path arquivoResposta(long long nNota, int nSerie) const;
    /// The answer file's bytes, or nullopt when there is none.
    std::optional<std::string> respostaArquivo(long long nNota, int nSerie);

    // --- What the issuer left behind.
    std::optional<LinhaNota> linhaNota(long long nNota, int nSerie = 1);
    /// Rows of a staging child table for the invoice.
    long long linhasFilhas(const std::string& tabela, long long idNota);
    /// Stored files under the company tree whose name ends with this.
    std::vector<std::filesystem::path> arquivos(const std::string& fim) const;
    /// The send logs of a key, oldest first.
    std::vector<std::filesystem::path> logsEnvio(const std::string& chave) const;
    /// A line of the last send log of the key that starts with this prefix (the rest of it).
    std::string doLogEnvio(const std::string& chave, const std::string& prefixo) const;
    /// The receipt number in SEFAZ's answer to the last send of the key (empty for a synchronous lot).
    std::string reciboDoEnvio(const std::string& chave) const;
    /// Everything the test saw: folder listing and log lines, for failure messages.
    std::string vistos() const;

    fb::Connection& conexaoErp();
    /// Adds `n` enabled branches of the company (same CNPJ root, so the same certificate signs for them),
    /// each with its own exchange folder and a copy of the company's settings; returns their CNPJs.
    std::vector<std::string> adicionaFiliais(int n);
    /// The request text with its emitter changed to the branch.
    static std::string comEmitente(std::string texto, const std::string& cnpj);

    /// True: the company's certificate is the same one with its key on a SoftHSM2 token (no PFX is
    /// configured or in the store), named by serial number with the PIN as its password.
    virtual bool comToken() const { return false; }
    /// The company's certificate settings rewritten: Caminho, NumSerie, Senha.
    void configuraCertificado(const std::string& caminho, const std::string& numSerie, const std::string& senha);

    /// The company's certificate as a PFX is made from (the test emitter's unless a test has its own).
    virtual const crypto::IssuedCertificate& emitidoEmpresa() const {
        return Certificados::get().emitente.emitido;
    }

    /// The company and the simulator's options; a test that needs others sets them in its constructor.
    std::string m_cnpj = kCnpjFluxo;
    std::vector<std::string> m_argumentosSimulador;
    platform::Tempos m_tempos = platform::Tempos::zerados();
    std::unique_ptr<test::InstalacaoTeste> m_inst;
    std::unique_ptr<Simulador> m_sim;
    std::unique_ptr<Aplicacao> app;
    std::unique_ptr<fb::Connection> erp;
    std::filesystem::path m_pfx, m_com;
    std::unique_ptr<TokenSoftHsm> m_token;
};

} // namespace kestrova::teste
