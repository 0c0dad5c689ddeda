/*
 * Keeps the simulator's memory of registered notes with their events, FaixaInutilizada ranges and
 * Lote batches, and saves it as a tab-separated text file with one record per line. The
 * constructor loads the file when a path is given and the file exists. Callers look up and
 * register entries, then call gravar, which replaces the file through a temporary copy. Binary
 * payloads (protNFe, procEventoNFe) are written in Base64 so their tabs and newlines cannot break
 * the line format. limpar empties the collections in memory only and keeps the sequence counter.
 */
#include "Estado.h"

#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <openssl/evp.h>

namespace kestrova::sefazsim {

namespace {

// EVP_EncodeBlock writes 4 characters per 3-byte group plus a terminating NUL, hence the +1. For 5
// bytes that is 4*((5+2)/3)+1 = 9, and resizing to the returned 8 drops the NUL. The output has no
// line breaks.
std::string base64(const std::string& dados) {
    std::string saida(4 * ((dados.size() + 2) / 3) + 1, '\0');
    const int n =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(saida.data()),
                        reinterpret_cast<const unsigned char*>(dados.data()), static_cast<int>(dados.size()));
    saida.resize(static_cast<std::size_t>(n));
    return saida;
}

// Empty text decodes to empty data without calling OpenSSL.
std::string deBase64(const std::string& texto) {
    if (texto.empty()) return {};
    // EVP_DecodeBlock writes 3 bytes per 4 characters; the +3 is slack for the rounding.
    std::string saida(3 * texto.size() / 4 + 3, '\0');
    const int n =
        EVP_DecodeBlock(reinterpret_cast<unsigned char*>(saida.data()),
                        reinterpret_cast<const unsigned char*>(texto.data()), static_cast<int>(texto.size()));
    // A negative count means OpenSSL rejected the text, which carregar reports together with the
    // line number.
    if (n < 0) throw std::runtime_error("estado: base64 inválido");
    std::size_t tamanho = static_cast<std::size_t>(n);
    // EVP_DecodeBlock counts the padding bytes as data.
    if (texto.size() >= 1 && texto.back() == '=') --tamanho;
    // For a 4-character text ending in "==", n is 3 and the length drops to 1. With one "=", 3
    // drops to 2.
    if (texto.size() >= 2 && texto[texto.size() - 2] == '=') --tamanho;
    saida.resize(tamanho);
    return saida;
}

// getline drops an empty last field, so a line ending in a tab gets it back: "a\tb\t" gives
// {"a","b",""}. Empty fields in the middle are kept, and an empty line gives no fields.
std::vector<std::string> campos(const std::string& linha) {
    std::vector<std::string> c;
    std::stringstream ss(linha);
    std::string campo;
    while (std::getline(ss, campo, '\t'))
        c.push_back(campo);
    if (!linha.empty() && linha.back() == '\t') c.emplace_back();
    return c;
}

} // namespace

// A path that does not exist yet starts an empty state, to be created by the first gravar. A file
// that cannot be read or parsed makes the constructor throw.
Estado::Estado(std::optional<std::filesystem::path> arquivo) : m_arquivo(std::move(arquivo)) {
    if (m_arquivo && std::filesystem::exists(*m_arquivo)) carregar();
}

// The pointer refers to the map's own entry, so changes through it are what gravar writes.
// std::map keeps the entry in place across later inserts; limpar removes it.
NotaRegistrada* Estado::nota(const std::string& chave) {
    auto i = m_notas.find(chave);
    return i == m_notas.end() ? nullptr : &i->second;
}

// Two 44-character keys match when they agree on characters 0–1 and 6–33 (the issuer, model,
// series and number, as notaNaFaixa reads them), whatever characters 2–5 and 34–43 hold. The
// search returns the first match in key order, which may be the key itself.
NotaRegistrada* Estado::notaComMesmoNumero(const std::string& chave) {
    for (auto& [k, n] : m_notas)
        if (k.size() == 44 && chave.size() == 44 && k.compare(0, 2, chave, 0, 2) == 0 &&
            k.compare(6, 28, chave, 6, 28) == 0)
            return &n;
    return nullptr;
}

NotaRegistrada* Estado::notaNaFaixa(int tpAmb, int cUF, const std::string& cnpj, int mod, int serie,
                                    long long nNFIni, long long nNFFin) {
    char uf[8], meio[32];
    std::snprintf(uf, sizeof uf, "%02d", cUF % 100);
    // cUF 35, mod 55 and serie 1 give uf "35" and meio "55001", compared with key characters 0–1
    // and 20–24.
    std::snprintf(meio, sizeof meio, "%02d%03d", mod % 100, serie % 1000);
    for (auto& [k, n] : m_notas) {
        if (n.tpAmb != tpAmb || k.size() != 44 || k.compare(0, 2, uf) != 0 || k.compare(20, 5, meio) != 0)
            continue;
        // Positions 7-20 carry the issuer padded to 14.
        std::string doc = cnpj;
        // A shorter document is left-padded with zeros: an 11-digit number becomes "000" followed
        // by those digits, filling the 14 positions.
        if (doc.size() < 14) doc.insert(0, 14 - doc.size(), '0');
        if (k.compare(6, 14, doc) != 0) continue;
        // Characters 25–33 are the note number; the range check includes both nNFIni and nNFFin.
        const long long nNF = std::stoll(k.substr(25, 9));
        if (nNF >= nNFIni && nNF <= nNFFin) return &n;
    }
    return nullptr;
}

// The key is copied before the move, because n.chave is left moved-from. A note with the same key
// is replaced whole, events included.
void Estado::registrar(NotaRegistrada n) {
    const std::string chave = n.chave;
    m_notas[chave] = std::move(n);
}

// Ranges are appended without any check for duplicates or overlaps.
void Estado::registrar(FaixaInutilizada faixa) {
    m_inutilizadas.push_back(std::move(faixa));
}

// Builds the last digit of tipo, two digits of cUF, the two-digit UTC year and the incremented
// sequence padded to 10 digits. For tipo 1, cUF 35 and a counter at 41 the result is "135" + YY +
// "0000000042", 15 characters. The counter is persisted only when gravar runs.
std::string Estado::proximoNumero(int tipo, int cUF) {
    const std::time_t agora = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&agora, &utc);
    char b[32];
    std::snprintf(b, sizeof b, "%d%02d%02d%010lld", tipo % 10, cUF % 100, (utc.tm_year + 1900) % 100,
                  ++m_sequencia % 10000000000LL);
    return b;
}

// m_sequencia is kept, so numbers issued after a clear do not repeat earlier ones. The file is
// untouched until gravar.
void Estado::limpar() {
    m_notas.clear();
    m_inutilizadas.clear();
    m_lotes.clear();
}

void Estado::gravar() const {
    if (!m_arquivo) return;
    const auto temporario = std::filesystem::path(m_arquivo->string() + ".tmp");
    {
        std::ofstream out(temporario, std::ios::binary | std::ios::trunc);
        out << "sefaz-sim-estado\t1\n";
        out << "seq\t" << m_sequencia << "\n";
        // Each note is followed directly by its events, which carregar needs: an evento line must
        // come after its note.
        for (const auto& [chave, n] : m_notas) {
            out << "nota\t" << n.chave << '\t' << n.cnpjEmitente << '\t' << n.documentoDestinatario << '\t'
                << n.tpAmb << '\t' << n.cStat << '\t' << (n.cancelada ? 1 : 0) << '\t' << n.nProt << '\t'
                << n.dhRecbto << '\t' << n.digVal << '\t' << base64(n.protNFe) << '\t' << n.autorizadaEm << "\n";
            for (const auto& e : n.eventos)
                out << "evento\t" << n.chave << '\t' << e.tpEvento << '\t' << e.nSeqEvento << '\t' << e.nProt
                    << '\t' << e.dhRegEvento << '\t' << e.autor << '\t' << base64(e.procEventoNFe) << "\n";
        }
        for (const auto& f : m_inutilizadas)
            out << "inut\t" << f.tpAmb << '\t' << f.cUF << '\t' << f.mod << '\t' << f.serie << '\t' << f.ano
                << '\t' << f.cnpj << '\t' << f.nNFIni << '\t' << f.nNFFin << '\t' << f.nProt << '\t'
                << f.dhRecbto << "\n";
        // A Lote's pronto instant is not written; carregar sets it again on loading.
        for (const auto& [nRec, l] : m_lotes) {
            out << "lote\t" << l.nRec << '\t' << l.tpAmb << '\t' << l.cUF << '\t' << l.dhRecbto;
            for (const auto& p : l.protNFe)
                out << '\t' << base64(p);
            out << "\n";
        }
        out.flush();
        // On failure the rename is skipped, so the existing state file stays as it was.
        if (!out) throw std::runtime_error("não foi possível gravar o estado em " + temporario.string());
    }
    std::filesystem::rename(temporario, *m_arquivo);
}

// Empty lines and the header are skipped without checking the version field. Any unknown record,
// wrong field count, bad number or bad Base64 becomes one runtime_error naming the file and line.
void Estado::carregar() {
    std::ifstream in(*m_arquivo, std::ios::binary);
    if (!in) throw std::runtime_error("não foi possível ler o estado de " + m_arquivo->string());
    std::string linha;
    int numero = 0;
    try {
        while (std::getline(in, linha)) {
            ++numero;
            const auto c = campos(linha);
            if (c.empty()) continue;
            if (c[0] == "sefaz-sim-estado") continue;
            if (c[0] == "seq" && c.size() == 2) {
                m_sequencia = std::stoll(c[1]);
            } else if (c[0] == "nota" && (c.size() == 11 || c.size() == 12)) {
                NotaRegistrada n;
                n.chave = c[1];
                n.cnpjEmitente = c[2];
                n.documentoDestinatario = c[3];
                n.tpAmb = std::stoi(c[4]);
                n.cStat = std::stoi(c[5]);
                n.cancelada = c[6] == "1";
                n.nProt = c[7];
                n.dhRecbto = c[8];
                n.digVal = c[9];
                n.protNFe = deBase64(c[10]);
                // Files of older versions: their notes count as authorized now.
                n.autorizadaEm = c.size() == 12 ? std::stoll(c[11]) : static_cast<long long>(std::time(nullptr));
                m_notas[n.chave] = std::move(n);
            } else if (c[0] == "evento" && c.size() == 8) {
                auto* n = nota(c[1]);
                if (!n) throw std::runtime_error("evento de nota desconhecida");
                // The values follow gravar's field order: tpEvento, nSeqEvento, nProt,
                // dhRegEvento, autor and the decoded procEventoNFe.
                n->eventos.push_back({c[2], std::stoi(c[3]), c[4], c[5], c[6], deBase64(c[7])});
            } else if (c[0] == "inut" && c.size() == 11) {
                FaixaInutilizada f;
                f.tpAmb = std::stoi(c[1]);
                f.cUF = std::stoi(c[2]);
                f.mod = std::stoi(c[3]);
                f.serie = std::stoi(c[4]);
                f.ano = std::stoi(c[5]);
                f.cnpj = c[6];
                f.nNFIni = std::stoll(c[7]);
                f.nNFFin = std::stoll(c[8]);
                f.nProt = c[9];
                f.dhRecbto = c[10];
                m_inutilizadas.push_back(std::move(f));
            } else if (c[0] == "lote" && c.size() >= 5) {
                Lote l;
                l.nRec = c[1];
                l.tpAmb = std::stoi(c[2]);
                l.cUF = std::stoi(c[3]);
                l.dhRecbto = c[4];
                // steady_clock instants are not saved, so a loaded batch takes the load time as
                // pronto.
                l.pronto = std::chrono::steady_clock::now();
                for (std::size_t i = 5; i < c.size(); ++i)
                    l.protNFe.push_back(deBase64(c[i]));
                m_lotes[l.nRec] = std::move(l);
            } else {
                throw std::runtime_error("registro desconhecido");
            }
        }
    } catch (const std::exception& e) {
        throw std::runtime_error("estado ilegível em " + m_arquivo->string() + " linha " +
                                 std::to_string(numero) + ": " + e.what());
    }
}

// A readable listing, not the file format: one line per note with its events, then per range and
// per batch.
std::string Estado::resumo() const {
    std::string t;
    for (const auto& [chave, n] : m_notas) {
        t += "nota " + chave + " cStat=" + std::to_string(n.cStat) + (n.cancelada ? " cancelada" : "") +
             " nProt=" + n.nProt;
        for (const auto& e : n.eventos)
            t += " evento=" + e.tpEvento + "/" + std::to_string(e.nSeqEvento);
        t += "\n";
    }
    for (const auto& f : m_inutilizadas)
        t += "inutilizada cUF=" + std::to_string(f.cUF) + " CNPJ=" + f.cnpj +
             " mod=" + std::to_string(f.mod) + " serie=" + std::to_string(f.serie) + " " +
             std::to_string(f.nNFIni) + "-" + std::to_string(f.nNFFin) + " nProt=" + f.nProt + "\n";
    for (const auto& [nRec, l] : m_lotes)
        t += "lote " + nRec + " notas=" + std::to_string(l.protNFe.size()) + "\n";
    return t;
}

} // namespace kestrova::sefazsim
