#pragma once
// What the simulated authorizer remembers: notes (authorized, denied, cancelled) with their events,
// voided number ranges and lots waiting for their receipt query. Optionally kept in a file, rewritten
// after each change, so a restarted simulator still knows what it authorized. Not locked: the
// simulator serializes access.
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::sefazsim {

struct EventoRegistrado {
    std::string tpEvento;
    int nSeqEvento = 1;
    std::string nProt, dhRegEvento, autor;
    std::string procEventoNFe;
};

struct NotaRegistrada {
    std::string chave, cnpjEmitente, documentoDestinatario;
    int tpAmb = 2;
    int cStat = 100; // 100 authorized, or the denial status
    bool cancelada = false;
    std::string nProt, dhRecbto, digVal;
    long long autorizadaEm = 0; // seconds since the epoch; the cancellation deadline counts from it
    std::string protNFe; // the protocol as answered
    std::vector<EventoRegistrado> eventos;
};

struct FaixaInutilizada {
    int tpAmb = 2, cUF = 0, mod = 0, serie = 0, ano = 0;
    std::string cnpj;
    long long nNFIni = 0, nNFFin = 0;
    std::string nProt, dhRecbto;
};

struct Lote {
    std::string nRec;
    int tpAmb = 2, cUF = 0;
    std::chrono::steady_clock::time_point pronto;
    std::string dhRecbto;
    std::vector<std::string> protNFe;
};

class Estado {
public:
    /// Loads the file when it exists; an unreadable file throws (it is never overwritten blindly).
    explicit Estado(std::optional<std::filesystem::path> arquivo = std::nullopt);

    NotaRegistrada* nota(const std::string& chave);
    /// The note with the same state, CNPJ, model, series and number (positions 1-2, 7-25, 26-34 of the key).
    NotaRegistrada* notaComMesmoNumero(const std::string& chave);
    /// A note of that issuer, model and series whose number lies in the range.
    NotaRegistrada* notaNaFaixa(int tpAmb, int cUF, const std::string& cnpj, int mod, int serie,
                                long long nNFIni, long long nNFFin);
    void registrar(NotaRegistrada nota);
    std::vector<FaixaInutilizada>& inutilizadas() { return m_inutilizadas; }
    void registrar(FaixaInutilizada faixa);
    std::map<std::string, Lote>& lotes() { return m_lotes; }

    /// 15-digit protocol or receipt numbers: kind digit, cUF, year, sequence.
    std::string proximoNumero(int tipo, int cUF);

    /// Writes the file (when there is one): temporary file, then rename.
    void gravar() const;
    void limpar();
    /// Human-readable summary for the control endpoint.
    std::string resumo() const;

private:
    void carregar();

    std::optional<std::filesystem::path> m_arquivo;
    std::map<std::string, NotaRegistrada> m_notas;
    std::vector<FaixaInutilizada> m_inutilizadas;
    std::map<std::string, Lote> m_lotes;
    long long m_sequencia = 0;
};

} // namespace kestrova::sefazsim
