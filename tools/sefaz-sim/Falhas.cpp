/*
 * Parses fault rules from their text form, prints them back, and keeps the active rules in a list
 * guarded by a mutex that request handling draws from. lerRegra splits the text into key=value
 * pairs, checks each pair, and then fills in defaults that depend on the action. descrever writes
 * only the fields that were set. Falhas::adicionar appends a rule, tomar hands out the first
 * matching rule and counts down its uses, limpar drops all rules, and regras returns a copy. Each
 * of these takes the same lock, so control and service threads can interleave.
 */
#include "Falhas.h"

#include <stdexcept>

namespace kestrova::sefazsim {

namespace {

// Strips spaces, tabs, CR and LF from both ends; an empty or all-blank string gives empty, e.g. "
// cStat \n" gives "cStat".
std::string aparado(const std::string& s) {
    const auto i = s.find_first_not_of(" \t\r\n");
    if (i == std::string::npos) return {};
    return s.substr(i, s.find_last_not_of(" \t\r\n") - i + 1);
}

// Accepts only text that stoi consumes whole, so "12" passes but "12ms" or "" throws
// invalid_argument naming the pair; an out-of-range value is caught and rethrown the same way.
int inteiro(const std::string& chave, const std::string& valor) {
    try {
        std::size_t usado = 0;
        const int v = std::stoi(valor, &usado);
        if (usado == valor.size()) return v;
    } catch (const std::exception&) {
    }
    throw std::invalid_argument("valor não numérico em " + chave + "=" + valor);
}

// Gives back the same words lerRegra accepts for acao=, so descrever's output uses the input
// vocabulary.
const char* nomeAcao(Acao a) {
    switch (a) {
    case Acao::Atraso:
        return "atraso";
    case Acao::TempoEsgotado:
        return "tempo";
    case Acao::Http500:
        return "http500";
    case Acao::XmlQuebrado:
        return "xml";
    case Acao::Reset:
        return "reset";
    case Acao::CStat:
        return "cstat";
    case Acao::Denegar:
        return "denegar";
    case Acao::Rejeitar:
        return "rejeitar";
    }
    return "?";
}

} // namespace

Regra lerRegra(const std::string& texto) {
    Regra r;
    bool temAcao = false, temProcessar = false;
    std::string pedaco;
    std::string resto = texto;
    // Newlines become separators, so a rule can be written one pair per line or all on one line.
    for (char& c : resto)
        if (c == '\n') c = ';';
    std::size_t inicio = 0;
    // The <= lets the last piece after the final ';' (or the whole text when there is no ';') be
    // read; inicio then jumps past the end to stop. Empty pieces, from ";;" or a trailing ';', are
    // skipped.
    while (inicio <= resto.size()) {
        const auto fim = resto.find(';', inicio);
        pedaco = aparado(resto.substr(inicio, fim == std::string::npos ? std::string::npos : fim - inicio));
        inicio = fim == std::string::npos ? resto.size() + 1 : fim + 1;
        if (pedaco.empty()) continue;
        const auto igual = pedaco.find('=');
        if (igual == std::string::npos) throw std::invalid_argument("par sem '=': " + pedaco);
        const std::string chave = aparado(pedaco.substr(0, igual)), valor = aparado(pedaco.substr(igual + 1));
        // A key given twice keeps its last value.
        if (chave == "servico")
            r.servico = valor;
        else if (chave == "chave")
            r.chave = valor;
        else if (chave == "cStat" || chave == "cstat")
            r.cStat = inteiro(chave, valor);
        else if (chave == "xMotivo" || chave == "xmotivo")
            r.xMotivo = valor;
        else if (chave == "atraso_ms")
            r.atrasoMs = inteiro(chave, valor);
        else if (chave == "vezes")
            r.vezes = inteiro(chave, valor);
        else if (chave == "processar") {
            if (valor != "sim" && valor != "nao")
                throw std::invalid_argument("processar deve ser sim ou nao");
            r.processar = valor == "sim";
            temProcessar = true;
        } else if (chave == "acao") {
            temAcao = true;
            if (valor == "atraso")
                r.acao = Acao::Atraso;
            else if (valor == "tempo")
                r.acao = Acao::TempoEsgotado;
            else if (valor == "http500")
                r.acao = Acao::Http500;
            else if (valor == "xml")
                r.acao = Acao::XmlQuebrado;
            else if (valor == "reset")
                r.acao = Acao::Reset;
            else if (valor == "cstat")
                r.acao = Acao::CStat;
            else if (valor == "denegar")
                r.acao = Acao::Denegar;
            else if (valor == "rejeitar")
                r.acao = Acao::Rejeitar;
            else
                throw std::invalid_argument("ação desconhecida: " + valor);
        } else {
            throw std::invalid_argument("chave desconhecida: " + chave);
        }
    }
    // Defaults are applied after all pairs are read, so pair order does not matter. Example:
    // "acao=atraso" alone yields processar=sim and atraso_ms=2000; "acao=tempo" alone waits 600000
    // ms.
    if (!temAcao) throw std::invalid_argument("regra sem acao=");
    if (!temProcessar) r.processar = r.acao == Acao::Atraso || r.acao == Acao::TempoEsgotado;
    if (r.acao == Acao::CStat && r.cStat <= 0) throw std::invalid_argument("acao=cstat pede cStat=");
    if (r.acao == Acao::Rejeitar && r.cStat <= 0) throw std::invalid_argument("acao=rejeitar pede cStat=");
    if (r.acao == Acao::Denegar && r.cStat <= 0) r.cStat = 301;
    if (r.acao == Acao::Atraso && r.atrasoMs < 0) r.atrasoMs = 2000;
    if (r.acao == Acao::TempoEsgotado && r.atrasoMs < 0) r.atrasoMs = 10 * 60 * 1000;
    // Zero is refused; any negative count means unlimited, because tomar only counts down positive
    // ones.
    if (r.vezes == 0) throw std::invalid_argument("vezes=0 não faria nada");
    return r;
}

// Emits acao first, then only the optional fields that were set (cStat above 0, atraso_ms from 0,
// vezes above 0); processar always appears. Example: "servico=X;acao=cstat;cStat=656;vezes=1"
// prints as "acao=cstat;servico=X;cStat=656;vezes=1;processar=nao".
std::string descrever(const Regra& r) {
    std::string t = std::string("acao=") + nomeAcao(r.acao);
    if (!r.servico.empty()) t += ";servico=" + r.servico;
    if (!r.chave.empty()) t += ";chave=" + r.chave;
    if (r.cStat > 0) t += ";cStat=" + std::to_string(r.cStat);
    if (!r.xMotivo.empty()) t += ";xMotivo=" + r.xMotivo;
    if (r.atrasoMs >= 0) t += ";atraso_ms=" + std::to_string(r.atrasoMs);
    if (r.vezes > 0) t += ";vezes=" + std::to_string(r.vezes);
    t += r.processar ? ";processar=sim" : ";processar=nao";
    return t;
}

void Falhas::adicionar(Regra regra) {
    std::lock_guard trava(m_mutex);
    m_regras.push_back(std::move(regra));
}

void Falhas::limpar() {
    std::lock_guard trava(m_mutex);
    m_regras.clear();
}

// Scans in insertion order, so an earlier rule shadows a later one that matches the same call. The
// key filter is a plain substring search over the whole message.
std::optional<Regra> Falhas::tomar(const std::string& servico, const std::string& mensagem) {
    std::lock_guard trava(m_mutex);
    for (auto i = m_regras.begin(); i != m_regras.end(); ++i) {
        if (!i->servico.empty() && i->servico != servico) continue;
        if (!i->chave.empty() && mensagem.find(i->chave) == std::string::npos) continue;
        // The rule is copied before the count-down, so the caller sees its count as it was. With
        // vezes 2 the rule stays with 1 left; with 1 it is erased; a negative count never changes.
        // The function returns right after the erase, so the invalidated iterator is not used
        // again.
        Regra r = *i;
        if (i->vezes > 0 && --i->vezes == 0) m_regras.erase(i);
        return r;
    }
    return std::nullopt;
}

std::vector<Regra> Falhas::regras() const {
    std::lock_guard trava(m_mutex);
    return m_regras;
}

} // namespace kestrova::sefazsim
