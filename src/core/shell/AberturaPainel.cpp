/*
 * Gates the test panel behind the day's code and, once past, readies the chosen company on the
 * maintenance session. The company's row in CONFIGNFE gives the exchange folder, and a TfrmFiles
 * built for the session derives the company's folders from it. The session's engine then loads the
 * configuration.
 */
#include "shell/AberturaPainel.h"

#include <stdexcept>

#include "data/Condicao.h"
#include "data/TdtmNFE_grd.h"
#include "engine/TFrmNfe_Nfce_Motor40.h"
#include "exchange/TfrmFiles.h"
#include "platform/Installation.h"
#include "shell/SessaoManutencao.h"
#include "util/Cnpj.h"
#include "util/frmfunczvk.h"

namespace kestrova {

std::string PerguntaSenhaDoDia(const DataHora& hoje) {
    return "Informe a senha do dia: " + FormataDataHora("DD/MM/AA", hoje);
}

bool SenhaDoDiaConfere(const platform::Installation& inst, const std::string& resposta, const DataHora& hoje) {
    const std::string esperada = SenhaDoDia(hoje, inst);
    // An empty expected code means none is configured, so nothing matches, not even an empty
    // answer.
    return !esperada.empty() && resposta == esperada;
}

void PreparaPainelTestes(SessaoManutencao& sessao, const std::string& cnpj) {
    if (!sessao.conecta()) throw std::runtime_error("banco de dados NF-e indisponível (detalhes no log)");
    auto& nfe = sessao.nfe();
    const std::string chave = ChaveCnpj(cnpj);
    std::string pathComunicacao;
    bool achou = false;
    const auto empresas = nfe.Seleciona("CONFIGNFE", data::Condicao("cnpj_ativo = ?", {std::string("T")}));
    // Both sides pass through ChaveCnpj before comparing; the first matching row among those with
    // cnpj_ativo 'T' wins.
    for (auto q = empresas; !q.Fim(); q.Proximo()) {
        if (ChaveCnpj(q.Texto("CNPJ_EMI")) != chave) continue;
        pathComunicacao = q.Texto("PATH_COMUNICACAO");
        achou = true;
        break;
    }
    if (!achou) throw std::runtime_error("empresa " + cnpj + " não está habilitada (CONFIGNFE)");

    TfrmFiles files(sessao.log(), sessao.instalacao(), sessao.tempos(), "Kestrova de Nota - NFE 4.0");
    files.EmHomologacao = [&nfe](const std::string& c) { return nfe.ValorReferencia(c, "RGTIPOAMB") == "1"; };
    files.DefinePastaComunicacao(pathComunicacao);
    // The folders are prepared for model 65 and today's date.
    const PastasEmpresa pastas = files.Pasta_dos_arquivos(cnpj, 65, DataHora::agora().data());
    sessao.empresa(cnpj);
    sessao.motor().LerConfiguracao(cnpj, files.PastaComunicacao, pastas.baseModelo, pastas.mes);
}

} // namespace kestrova
