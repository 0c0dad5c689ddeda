#include "exchange/RespostaNota.h"

#include "data/ApoioBanco.h"
#include "util/frmfunczvk.h"

namespace kestrova {

namespace {
std::array<std::string, 8> divide(std::string_view texto) {
    std::array<std::string, 8> f;
    for (auto& campo : f) {
        auto p = texto.find('^');
        campo = std::string(texto.substr(0, p));
        if (p == std::string_view::npos) return f;
        texto.remove_prefix(p + 1);
    }
    return f;
}

// The rules of an answer, whichever way it was made: the message is one line, and an error of the
// system (999) carries no receipt, key or protocol.
RespostaNota& aplicaRegras(RespostaNota& a) {
    for (auto& c : a.mensagem)
        if (c == '\r' || c == '\n') c = ' ';
    if (a.resultado == "999") {
        a.recibo = "0";
        a.chave.clear();
        a.protocolo = "0";
    }
    return a;
}
} // namespace

std::array<std::string, 8> DivideResultado(std::string_view texto) {
    const auto f = divide(texto);
    const RespostaNota a = RespostaDoTexto(texto);
    return {f[0], a.resultado, a.mensagem, a.recibo, a.chave, a.lote, a.protocolo, a.memo};
}

std::vector<std::string> LinhasRespostaNota(const std::string& resultado, const std::string& mensagem,
                                            const std::string& recibo, const std::string& chave,
                                            const std::string& lote, const std::string& protocolo,
                                            const std::string& memo) {
    std::string m = mensagem;
    for (auto& c : m)
        if (c == '\r' || c == '\n') c = ' ';
    std::string me = memo;
    for (auto& c : me)
        if (c == '\r') c = '^';
    return {"Resultado=" + resultado,
            "Mensagem=" + data::PrimeirosCaracteres(m, 200),
            "Recibo=" + recibo,
            "ChaveNFE=" + chave,
            "NumeroLote=" + lote,
            "nProtocolo=" + protocolo,
            "Memo=" + me};
}

std::string TextoRespostaNota(const std::vector<std::string>& linhas, bool crlfFinal) {
    std::string r;
    for (std::size_t i = 0; i < linhas.size(); ++i) {
        r += linhas[i];
        if (crlfFinal || i + 1 < linhas.size()) r += "\r\n";
    }
    return r;
}

std::string ResultadoErroNota(std::string_view mensagem) {
    // The message is one field: a "^" or a line break in it would move the fields that follow.
    std::string m(mensagem);
    for (auto& c : m)
        if (c == '^' || c == '\r' || c == '\n') c = ' ';
    return "NAO_OK^999^Erro:Erro na nota " + m + "^0^^0^0";
}

std::string ResultadoFalhaGeracao(std::string_view respostaMotor) {
    auto p = respostaMotor.find('^');
    const std::string_view resto =
        p == std::string_view::npos ? std::string_view() : respostaMotor.substr(p + 1);
    const std::string_view segundo = resto.substr(0, resto.find('^'));
    const long long codigo = CodigoNumerico(segundo.substr(0, 4));
    // The tail fields follow the message only when the message field is closed.
    const std::string cauda = std::string(resto.empty() || resto.back() != '^' ? "^" : "") + "0^^0^0";
    if (codigo > 0) return "NAO_OK^" + std::string(resto) + cauda;
    return "NAO_OK^999^" + std::string(resto) + cauda;
}

std::vector<std::string> RespostaNota::Linhas() const {
    return LinhasRespostaNota(resultado, mensagem, recibo, chave, lote, protocolo, memo);
}

RespostaNota RespostaDoTexto(std::string_view resultado) {
    const auto f = divide(resultado);
    RespostaNota a{f[0] == "OK", false, f[1], f[2], f[3], f[4], f[5], f[6], f[7]};
    return aplicaRegras(a);
}

RespostaNota RespostaErroNota(std::string_view mensagem) {
    return RespostaDoTexto(ResultadoErroNota(mensagem));
}

RespostaNota RespostaDoResultado(const ResultadoNota& r) {
    if (r.Falhou()) return RespostaErroNota(r.falha);
    RespostaNota a;
    a.autorizada = r.autorizada;
    a.contingencia = r.contingencia;
    a.mensagem = CampoResultado(r.mensagem);
    if (r.etapa == ResultadoNota::Etapa::Geracao) {
        // The build and signature answer with a message; the answer carries the code of an error of the
        // system unless they gave one.
        a.autorizada = false;
        a.resultado = r.cStat && *r.cStat > 0 ? std::to_string(*r.cStat) : "999";
        a.recibo = a.lote = a.protocolo = "0";
    } else {
        a.resultado = std::to_string(r.cStat.value_or(0));
        a.recibo = r.recibo;
        a.chave = r.chave;
        a.lote = r.lote;
        a.protocolo = r.protocolo;
        a.memo = r.memo;
    }
    return aplicaRegras(a);
}

} // namespace kestrova
