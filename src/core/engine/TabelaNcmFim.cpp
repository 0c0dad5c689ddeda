/*
 * Keeps a table from integer NCM code to the code's last valid date. The table is loaded either
 * from tabelaNcmFim.txt found in the program folder without regard to case, or from the built-in
 * list. Each line is split at "=", trimmed, checked, and its dd/mm/yyyy date parsed.
 * testa_ncm_valido then uses the table to blank codes whose date has been reached, so loading must
 * come before testing.
 */
#include "engine/TabelaNcmFim.h"

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <tuple>

#include "engine/TFrmNfe_Nfce_Motor40.h"
#include "engine/TextoMotor.h"
#include "util/frmfunczvk.h"

namespace kestrova {

namespace {

// NCM codes whose validity has ended, with their last day. <program folder>/tabelaNcmFim.txt replaces
// this list entirely.
const char* const kNcmFimPadrao = "02109900=30/06/2018\n"
                                  "03028911=31/03/2017\n"
                                  "03028912=31/03/2017\n"
                                  "90029000=31/03/2024\n"
                                  "fim=fim\n";

// Compares year, then month, then day, strictly; equal dates are not "before".
bool antesDe(const nfe::Data& a, const nfe::Data& b) {
    return std::make_tuple(a.ano(), a.mes(), a.dia()) < std::make_tuple(b.ano(), b.mes(), b.dia());
}

// Reads no bounds itself: callers pass positions inside a text already checked to be 10 characters
// long.
int digitos(const std::string& t, std::size_t pos, std::size_t n) {
    int v = 0;
    for (std::size_t i = pos; i < pos + n; ++i) {
        if (t[i] < '0' || t[i] > '9')
            throw std::invalid_argument("tabelaNcmFim: '" + t + "' não é uma data dd/mm/aaaa");
        v = v * 10 + (t[i] - '0');
    }
    return v;
}

nfe::Data dataDDMMAAAA(const std::string& t) {
    if (t.size() != 10 || t[2] != '/' || t[5] != '/')
        throw std::invalid_argument("'" + t + "' não é uma data dd/mm/aaaa");
    // "31/03/2017" is read as year 2017 (characters 6–9), month 3 (3–4) and day 31 (0–1).
    return nfe::Data(digitos(t, 6, 4), digitos(t, 3, 2), digitos(t, 0, 2));
}

} // namespace

void TabelaNcmFim::CarregaTexto(const std::string& lista) {
    // The table is cleared first; a throw on a later line leaves only the lines read before it.
    m_fim.clear();
    std::istringstream linhas(lista);
    std::string linha;
    while (std::getline(linhas, linha)) {
        const std::string codigo = motor::Apara(TextoAntes(linha, '='));
        // Lines whose code has no digits, such as "fim=fim" or a blank line, are skipped.
        if (SomenteDigitos(codigo).empty()) continue;
        const std::string data = motor::Apara(TextoDepois(linha, '='));
        // A code that mixes digits with other characters, such as "0210.99.00", throws instead of
        // being skipped.
        if (codigo.find_first_not_of("0123456789") != std::string::npos)
            throw std::invalid_argument("tabelaNcmFim: código NCM '" + codigo + "' inválido");
        // A code listed twice keeps the date of its last line.
        m_fim[TFrmNfe_Nfce_Motor40::DigitosParaInteiro(codigo)] = dataDDMMAAAA(data);
    }
}

void TabelaNcmFim::Carrega(const std::filesystem::path& pastaPrograma) {
    const auto arquivo = motor::FilhoSemCaixa(pastaPrograma, "tabelaNcmFim.txt");
    std::error_code ec;
    // A missing or non-regular file falls back to the built-in list.
    if (!std::filesystem::is_regular_file(arquivo, ec)) {
        CarregaTexto(kNcmFimPadrao);
        return;
    }
    std::ifstream in(arquivo, std::ios::binary);
    std::ostringstream os;
    os << in.rdbuf();
    CarregaTexto(os.str());
}

std::string TabelaNcmFim::testa_ncm_valido(const std::string& ncm, const nfe::Data& hoje) const {
    const int n = TFrmNfe_Nfce_Motor40::DigitosParaInteiro(ncm);
    // A code that converts to zero or less is always blanked.
    if (n <= 0) return "00000000";
    const auto it = m_fim.find(n);
    // On the end date itself the code is blanked. For 03028911, ending 31/03/2017, the code comes
    // back unchanged on 30/03/2017 and as "00000000" on 31/03/2017. Codes absent from the table
    // come back as given.
    if (it != m_fim.end() && !antesDe(hoje, it->second)) return "00000000";
    return ncm;
}

} // namespace kestrova
