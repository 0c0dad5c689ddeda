/*
 * Text helpers for update records: splitting on any line break, collecting the blocks of one kind,
 * matching the addressee list against a CNPJ, and building a record's key, local id and error-code
 * pairs. BlocosDoTipo rides on Linhas and tracks two things while it walks: the last kind tag seen
 * and whether it is between <inicio> and <fim>. The other functions stand alone and lean on the
 * util helpers for case, digits and CNPJ keys.
 */
#include "update/TextoOperacao.h"

#include "util/Cnpj.h"
#include "util/frmfunczvk.h"

namespace kestrova::update {

namespace {

std::string_view apara(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

const char* marcaDoTipo(TipoBloco tipo) {
    switch (tipo) {
    case TipoBloco::Script:
        return "<script>";
    case TipoBloco::CopiaTxt:
        return "<copiatxt>";
    case TipoBloco::CopiaExe:
        return "<copiaexe>";
    }
    return "";
}

bool ehMarcaDeTipo(const std::string& minuscula) {
    return minuscula == "<script>" || minuscula == "<copiatxt>" || minuscula == "<copiaexe>";
}

} // namespace

std::vector<std::string> Linhas(std::string_view texto) {
    std::vector<std::string> linhas;
    std::size_t inicio = 0;
    for (std::size_t i = 0; i < texto.size(); ++i) {
        if (texto[i] != '\r' && texto[i] != '\n') continue;
        linhas.emplace_back(texto.substr(inicio, i - inicio));
        // CR followed by LF is one break: the LF is skipped, so "a\r\nb" gives "a" and "b" with no
        // empty line between them.
        if (texto[i] == '\r' && i + 1 < texto.size() && texto[i + 1] == '\n') ++i;
        inicio = i + 1;
    }
    // A text ending in a break leaves inicio at its size, so "a\n" gives just "a"; a lone "\n"
    // still gives one empty line.
    if (inicio < texto.size()) linhas.emplace_back(texto.substr(inicio));
    return linhas;
}

std::vector<std::vector<std::string>> BlocosDoTipo(std::string_view texto, TipoBloco tipo) {
    const std::string marca = marcaDoTipo(tipo);
    std::vector<std::vector<std::string>> blocos;
    std::vector<std::string> atual;
    std::string ultimoTipo;
    bool dentro = false;
    for (auto& linha : Linhas(texto)) {
        const std::string minuscula = Minusculas(linha);
        if (ehMarcaDeTipo(minuscula)) {
            ultimoTipo = minuscula;
            // A tag of the wanted kind starts the block's lines afresh; a tag of another kind only
            // changes ultimoTipo, so gathering stops until the wanted kind comes back.
            if (minuscula == marca) atual.clear();
        } else if (minuscula == "<inicio>") {
            dentro = true;
        } else if (minuscula == "<fim>") {
            if (dentro && ultimoTipo == marca) {
                // Only a <fim> reached after <inicio> under the wanted kind closes a block; the
                // clear after the move leaves atual empty for the next block.
                blocos.push_back(std::move(atual));
                atual.clear();
            }
            dentro = false;
        } else if (dentro && ultimoTipo == marca) {
            atual.push_back(std::move(linha));
        }
    }
    return blocos;
}

bool ContemMarca(std::string_view texto, std::string_view marca) {
    // Both sides are lower-cased before the substring search; an empty mark is refused up front,
    // since find of an empty string would match at 0.
    return !marca.empty() && Minusculas(texto).find(Minusculas(marca)) != std::string::npos;
}

bool EhDestinatario(std::string_view memoQuem, std::string_view cnpj) {
    const std::string chave = ChaveCnpj(cnpj);
    // A numeric CNPJ is matched by the line's digits whatever else the line holds; an alphanumeric one
    // needs its letters too.
    const bool numerico = SomenteDigitos(chave) == chave;
    for (const auto& linha : Linhas(memoQuem)) {
        if (Minusculas(apara(linha)) == "todos") return true;
        // Numeric key "12345678000190" matches the line "CNPJ 12.345.678/0001-90", because only
        // the line's digits are compared.
        if (!chave.empty() && (numerico ? SomenteDigitos(linha) : ChaveCnpj(linha)) == chave) return true;
    }
    return false;
}

std::string ChaveRegistro(long long id, std::string_view versao, std::string_view release) {
    return "(id=" + std::to_string(id) + ")Versao=" + std::string(versao) + "/" + std::string(release);
}

std::string IdRegistro(long long id) {
    const std::string texto = std::to_string(id);
    // Id 42 gives "000042"; Id 1234567 is kept whole as "1234567".
    return texto.size() >= 6 ? texto : ZeroEsquerda(id, 6);
}

std::optional<ParCodigoErro> LeParCodigoErro(std::string_view linha) {
    if (linha.empty()) return std::nullopt;
    // The code keeps only the digits of what precedes the first "=", so "12a=texto" gives the code
    // "12".
    return ParCodigoErro{SomenteDigitos(TextoAntes(linha, '=')), TextoDepois(linha, '=')};
}

} // namespace kestrova::update
