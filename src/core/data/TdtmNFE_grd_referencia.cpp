// The reference-value store of the NF-e database (table CONFIG_GERAL): plain keys per company, and the
// sectioned keys of the engine settings. Keys and sections are kept in upper case; values as given.
#include "data/ApoioBanco.h"
#include "data/TdtmNFE_grd.h"
#include "util/frmfunczvk.h"

namespace kestrova {

namespace {
const char* const kTabela = "Config_Geral";

// A CNPJ, key or section longer than its column can never be stored, so the read finds nothing.
bool cabe(const std::string& cnpj, const std::string& chave, const std::string& sessao) {
    using data::CabeNaColuna;
    const auto nfe = data::Banco::NFE;
    return CabeNaColuna(nfe, kTabela, "CNPJ", cnpj) && CabeNaColuna(nfe, kTabela, "CAMPO_REF", chave) &&
           CabeNaColuna(nfe, kTabela, "sessao_referencia", sessao);
}
} // namespace

// An empty CNPJ, key or section is stored null by INSERTFILE; the condition matches it as null too, so
// such a value can be read back and is updated instead of being inserted again on every write.
data::Condicao TdtmNFE_grd::condicaoReferencia(const std::string& cnpj, const std::string& chave,
                                               const std::optional<std::string>& sessao) {
    data::Condicao c = data::IgualOuVazio("cnpj", cnpj);
    c.E(data::IgualOuVazio("campo_Ref", chave));
    if (sessao) c.E(data::IgualOuVazio("sessao_referencia", *sessao));
    return c;
}

void TdtmNFE_grd::Grava_Valor_Referencia(const std::string& cnpj, const std::string& chave,
                                         const std::string& valor) {
    const std::string campo = Maiusculas(chave);
    auto condicao = condicaoReferencia(cnpj, campo, std::nullopt);
    if (SelectFile("1", kTabela, condicao))
        UPDATEFILE(kTabela, data::Atribuicoes::Valor("Campo_Valor", valor), condicao);
    else
        INSERTFILE(kTabela, {"Campo_Ref", campo, "cnpj", cnpj, "Campo_Valor", valor});
}

std::optional<std::string> TdtmNFE_grd::ValorReferencia(const std::string& cnpj, const std::string& chave) {
    if (!cabe(cnpj, chave, {})) return std::nullopt;
    const auto linhas = Seleciona(kTabela, condicaoReferencia(cnpj, Maiusculas(chave), std::nullopt));
    if (linhas.Fim()) return std::nullopt;
    return linhas.Texto("Campo_Valor");
}

std::string TdtmNFE_grd::Busca_Valor_Referencia(const std::string& cnpj, const std::string& chave) {
    if (!cabe(cnpj, chave, {})) return {};
    if (!SelectFile("1", kTabela, condicaoReferencia(cnpj, Maiusculas(chave), std::nullopt))) return {};
    return qrySelect1.Texto("Campo_Valor");
}

void TdtmNFE_grd::Grava_Valor_Referencia_Sessao(const std::string& cnpj, const std::string& sessao,
                                                const std::string& chave, const std::string& valor,
                                                const std::string& coluna) {
    const std::string campo = Maiusculas(chave);
    const std::string secao = Maiusculas(sessao);
    auto condicao = condicaoReferencia(cnpj, campo, secao);
    if (SelectFile("1", kTabela, condicao))
        UPDATEFILE(kTabela, data::Atribuicoes::Valor(coluna, valor), condicao);
    else
        INSERTFILE(kTabela, {"Campo_Ref", campo, "sessao_referencia", secao, "cnpj", cnpj, coluna, valor});
}

std::string TdtmNFE_grd::Busca_Valor_Referencia_Sessao(const std::string& cnpj, const std::string& sessao,
                                                       const std::string& chave, const std::string& coluna) {
    data::ConfereColunas(data::TabelaDoEsquema(data::Banco::NFE, kTabela), {{coluna, {}}});
    if (!cabe(cnpj, chave, sessao)) return {};
    if (!SelectFile("1", kTabela, condicaoReferencia(cnpj, Maiusculas(chave), Maiusculas(sessao)))) return {};
    return qrySelect1.Texto(coluna);
}

void TdtmNFE_grd::Apaga_Valor_Referencia_Sessao(const std::string& cnpj, const std::string& sessao,
                                                const std::string& chave) {
    if (!cabe(cnpj, chave, sessao)) return;
    DeleteRegistro(kTabela, condicaoReferencia(cnpj, Maiusculas(chave), Maiusculas(sessao)));
}

} // namespace kestrova
