// The refresh of the rejection-code explanations (notas_codigo_erro) from the error-code records.
#include "data/TdtmNFE_grd.h"
#include "infra/log/Log.h"
#include "update/TextoOperacao.h"
#include "update/TfrmAtualizacaoWeb.h"

namespace kestrova::update {

void TfrmAtualizacaoWeb::Procura_atualizacao_codigo_erro(const std::string& cnpj) {
    try {
        iniciaCheck(cnpj);
        buscaRegistros(true);
        aplicaCodigosErro();
    } catch (const std::exception& e) {
        // A row that cannot be applied whole (a text longer than the column) is given back and stays
        // pending; the rows after it wait for the next check.
        m_db.dtmNFERollback();
        m_log.error(kOrigem, std::string("tabela de códigos de erro: ") + e.what());
    }
    DisConectBanco();
}

void TfrmAtualizacaoWeb::aplicaCodigosErro() {
    data::Condicao pendentes = data::Condicao::Igual("sessao_referencia", kSecao);
    pendentes.E("campo_valor", kCodErroPendente);
    auto linhas = m_db.Seleciona("Config_Geral", pendentes, "cnpj");
    for (; !linhas.Fim(); linhas.Proximo()) {
        m_idAtual = linhas.Texto("cnpj");
        m_chaveAtual = linhas.Texto("campo_ref");
        for (const auto& linha : Linhas(linhas.Texto("campo_memo"))) {
            const auto par = LeParCodigoErro(linha);
            if (!par) continue;
            const long long codigo = par->codigo.empty() ? 0 : std::stoll(par->codigo);
            const auto existente = data::Condicao::Igual("cod_erro", codigo);
            if (!m_db.Seleciona("notas_codigo_erro", existente).Fim())
                // The pair update turns commas into points and quotes into blanks in the new text.
                m_db.UPDATEFILE_Matriz("notas_codigo_erro", existente, {"desc_erro", par->texto});
            else
                m_db.INSERTFILE("notas_codigo_erro", {"cod_erro", par->codigo, "desc_erro", par->texto});
        }
        reporta(12, "EXECUTOU-OK-COD-ERROS");
    }
}

} // namespace kestrova::update
