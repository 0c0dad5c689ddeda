#pragma once
// Misbehaviour on request: rules that make the next calls of a service, or the calls that carry a
// given access key, answer late, never, with HTTP 500, with broken XML, with a reset connection, with
// a chosen status, or deny / reject a note. Written as "key=value" pairs separated by ';' or lines:
//   servico=NfeAutorizacao;acao=cstat;cStat=656;vezes=1
//   chave=3524...;acao=denegar;cStat=302
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::sefazsim {

enum class Acao {
    Atraso,        // answer after atraso_ms
    TempoEsgotado, // hold the answer (atraso_ms, default 10 min) or until the client leaves
    Http500,       // HTTP 500 with a SOAP Fault
    XmlQuebrado,   // HTTP 200 with a cut answer
    Reset,         // drop the connection with a TCP reset
    CStat,         // the message answered with that status, nothing processed
    Denegar,       // authorization: the note is denied (cStat 301 by default) and kept as denied
    Rejeitar,      // authorization: the note gets that rejection status, nothing kept
};

struct Regra {
    std::string servico; // service name of the table; empty: any
    std::string chave;   // access key the message must carry; empty: any
    Acao acao = Acao::CStat;
    int cStat = 0;
    std::string xMotivo;
    int atrasoMs = -1;
    int vezes = -1;         // -1: until cleared
    bool processar = false; // Atraso/TempoEsgotado process the message anyway (true by default for them)
};

/// Parses one rule; throws std::invalid_argument with the offending pair.
Regra lerRegra(const std::string& texto);
std::string descrever(const Regra& regra);

class Falhas {
public:
    void adicionar(Regra regra);
    void limpar();
    /// The first rule for this call, used up by one (removed when it reaches zero).
    std::optional<Regra> tomar(const std::string& servico, const std::string& mensagem);
    std::vector<Regra> regras() const;

private:
    mutable std::mutex m_mutex;
    std::vector<Regra> m_regras;
};

} // namespace kestrova::sefazsim
