// Converters of staged texts, the labelled-value lookups and the NCM end-date table of the builders.
#include <climits>
#include <sstream>
#include <stdexcept>

#include "engine/TFrmNfe_Nfce_Motor40.h"
#include "engine/TextoMotor.h"
#include "platform/Installation.h"
#include "util/frmfunczvk.h"

namespace kestrova {

namespace {

// Reads n digits starting at pos as one number, so (0, 4) on "YYYY-MM-DD" gives the year. A
// non-digit, or a position past the end, throws with the original text in the message.
int doisDigitos(const std::string& t, std::size_t pos, std::size_t n, const std::string& original) {
    int v = 0;
    for (std::size_t i = pos; i < pos + n; ++i) {
        if (i >= t.size() || t[i] < '0' || t[i] > '9')
            throw std::invalid_argument("'" + original + "' não é uma data válida");
        v = v * 10 + (t[i] - '0');
    }
    return v;
}

std::string busca(const data::Consulta& linhas, const std::string& rotulo, const char* coluna) {
    // The label is lowercased before comparing, while ROTULO is compared as stored, so only rows
    // with lowercase labels match. The first match wins, and "" is returned when none matches.
    const std::string procurado = Minusculas(rotulo);
    data::Consulta c = linhas;
    for (c.Primeiro(); !c.Fim(); c.Proximo())
        if (c.Texto("ROTULO") == procurado) return c.Texto(coluna);
    return {};
}

} // namespace

nfe::Decimal TFrmNfe_Nfce_Motor40::FltDec(const std::string& texto) {
    std::string t = motor::Apara(texto);
    if (t.empty()) return {};
    // Dots become commas before parsing, so "1.5" and "1,5" both reach tryParse as "1,5".
    for (char& ch : t)
        if (ch == '.') ch = ',';
    auto v = nfe::Decimal::tryParse(t);
    if (!v) throw std::invalid_argument("'" + texto + "' não é um valor numérico válido");
    return *v;
}

double TFrmNfe_Nfce_Motor40::Flt(const std::string& texto) {
    const nfe::Decimal d = FltDec(texto);
    // Goes through the exact value's text; an empty text is read as 0.
    return std::stod(d.toString().empty() ? "0" : d.toString());
}

nfe::Data TFrmNfe_Nfce_Motor40::converteData(const std::string& texto) {
    // Uses fixed positions: year at 0–3, month at 5–6 and day at 8–9. The characters at 4 and 7
    // are not checked, and text shorter than 10 throws. Any invalid_argument raised inside the try
    // is re-thrown with the same wording.
    if (texto.size() < 10) throw std::invalid_argument("'" + texto + "' não é uma data válida");
    try {
        return nfe::Data(doisDigitos(texto, 0, 4, texto), doisDigitos(texto, 5, 2, texto),
                         doisDigitos(texto, 8, 2, texto));
    } catch (const std::invalid_argument&) {
        throw std::invalid_argument("'" + texto + "' não é uma data válida");
    }
}

int TFrmNfe_Nfce_Motor40::DigitosParaInteiro(const std::string& texto) {
    // Non-digits are dropped, and the leading "0" makes text with no digits give 0, while "12-34"
    // gives 1234. The bound is checked after each digit, so a value above INT_MAX throws before it
    // can overflow.
    const std::string d = "0" + SomenteDigitos(texto);
    long long v = 0;
    for (char ch : d) {
        v = v * 10 + (ch - '0');
        if (v > INT_MAX) throw std::invalid_argument("'" + texto + "' não é um número inteiro válido");
    }
    return static_cast<int>(v);
}

void TFrmNfe_Nfce_Motor40::Create_table_ncm_fim() {
    m_ncmFim.Carrega(PastaDoPrograma(m_inst));
}

std::string TFrmNfe_Nfce_Motor40::testa_ncm_valido(const std::string& ncm) const {
    // The NCM is checked against today's local date.
    const DataHora agora = DataHora::de(Agora());
    return m_ncmFim.testa_ncm_valido(ncm, nfe::Data(agora.ano, agora.mes, agora.dia));
}

std::string TFrmNfe_Nfce_Motor40::LoadReferencias(const data::Consulta& linhas, const std::string& rotulo) {
    return busca(linhas, rotulo, "TEXTO");
}

std::string TFrmNfe_Nfce_Motor40::LoadObs(const data::Consulta& linhas, const std::string& rotulo) {
    return busca(linhas, rotulo, "TEXTO");
}

} // namespace kestrova
