#include "shell/AtendimentoEmpresa.h"

#include "data/BancoIndisponivel.h"
#include "data/Condicao.h"
#include "data/TdtmNFE_grd.h"
#include "exchange/MarcaNaResposta.h"
#include "exchange/TfrmFiles.h"
#include "infra/fb/FirebirdError.h"
#include "infra/log/Conditions.h"
#include "infra/log/Log.h"
#include "shell/Despacho.h"
#include "util/Cnpj.h"
#include "util/frmfunczvk.h"

namespace kestrova {

namespace {
constexpr const char* kFonte = "ciclo";
constexpr const char* kTabelaFila = "Notas_txt";
constexpr int kModeloNFe = 55;
constexpr int kModeloNFCe = 65;
constexpr int kStatusMaximo = 20;

// Key of a file condition: kind, company and folder, then the name (the sweep goes by the prefix).
std::string chaveArquivo(const std::string& tipo, const std::string& cnpj, const std::string& path) {
    return tipo + "|" + ChaveCnpj(cnpj) + "|" + path + "|";
}
constexpr const char* kTiposCondicaoArquivo[] = {"rejeitado", "leitor", "req"};
} // namespace

void AtendimentoEmpresa::condicaoArquivo(const std::string& tipo, const std::string& cnpj, const std::string& path,
                                         const std::string& entrada, const std::string& texto) {
    const std::string chave = chaveArquivo(tipo, cnpj, path) + entrada;
    m_vistasNaPassada.insert(chave);
    m_ciclo.condicoes.start(chave, log::Level::Warning, texto);
}

void AtendimentoEmpresa::encerraCondicoesArquivos(const std::string& cnpj, const std::string& path) {
    for (const char* tipo : kTiposCondicaoArquivo) {
        const std::string prefixo = chaveArquivo(tipo, cnpj, path);
        for (const auto& chave : m_ciclo.condicoes.activeWith(prefixo)) {
            if (m_vistasNaPassada.count(chave)) continue;
            const std::string entrada = chave.substr(prefixo.size());
            m_ciclo.condicoes.end(chave, "arquivo " + entrada + ": " +
                                             (std::string(tipo) == "rejeitado" ? "não está mais rejeitado"
                                                                               : "não está mais parado") +
                                             " (tomado ou retirado da pasta de troca)");
        }
    }
}

bool AtendimentoEmpresa::ArquivosParados(const log::Conditions& condicoes, const EmpresaCiclo& empresa) {
    for (const char* tipo : kTiposCondicaoArquivo)
        if (!condicoes.activeWith(chaveArquivo(tipo, empresa.cnpj_emi, empresa.path_comunicacao)).empty())
            return true;
    return false;
}

bool AtendimentoEmpresa::atende(const TrabalhoEmpresa& trabalho, std::string& motivo) {
    const auto& empresa = trabalho.empresa;
    // Each role reads the queue rows of its own model only, so no row is taken by two roles.
    const bool leFila = ContemTexto("Nota", m_files.StringPapel) && trabalho.filaNFe;
    const bool leFilaNFCe = ContemTexto("Nfce", m_files.StringPapel);
    auto& condicoes = m_ciclo.condicoes;
    // A failure that comes back on every tick is logged when it starts and when it is over.
    const std::string fila = "fila:" + empresa.cnpj_emi, arquivos = "arquivos:" + empresa.cnpj_emi;
    try {
        if (leFila) lerFila(empresa, kModeloNFe);
        if (leFilaNFCe && trabalho.filaNFCe) lerFila(empresa, kModeloNFCe);
        condicoes.end(fila, "fila da empresa " + empresa.cnpj_emi + " lida de novo");
    } catch (const data::BancoIndisponivel& e) {
        motivo = e.what();
        return false;
    } catch (const fb::FirebirdError& e) {
        condicoes.start(fila, log::Level::Error, "fila da empresa " + empresa.cnpj_emi + ": " + e.what());
        if (e.reconnect()) {
            motivo = e.what();
            return false;
        }
    } catch (const std::exception& e) {
        condicoes.start(fila, log::Level::Error, "fila da empresa " + empresa.cnpj_emi + ": " + e.what());
    }
    if (encerrando()) return true;
    // The hand-back of what an earlier run left lists the folder too.
    if (trabalho.arquivos || trabalho.retomar) {
        try {
            lerArquivos(trabalho);
            condicoes.end(arquivos, "arquivos da empresa " + empresa.cnpj_emi + " lidos de novo");
        } catch (const data::BancoIndisponivel& e) {
            motivo = e.what();
            return false;
        } catch (const std::exception& e) {
            condicoes.start(arquivos, log::Level::Error,
                            "arquivos da empresa " + empresa.cnpj_emi + ": " + e.what());
        }
    }
    if (!leFilaNFCe || !trabalho.contingencia || encerrando()) return true;
    const std::string contingencia = "contingencia:" + empresa.cnpj_emi;
    try {
        transmiteContingencia(empresa);
        condicoes.end(contingencia, "NFC-e em contingência da empresa " + empresa.cnpj_emi + " tratadas");
    } catch (const data::BancoIndisponivel& e) {
        motivo = e.what();
        return false;
    } catch (const std::exception& e) {
        condicoes.start(contingencia, log::Level::Error,
                        "NFC-e em contingência da empresa " + empresa.cnpj_emi + ": " + e.what());
    }
    return true;
}

void AtendimentoEmpresa::transmiteContingencia(const EmpresaCiclo& empresa) {
    const int respondidas = m_files.Transmite_contingencia_NFCE(empresa.path_comunicacao, empresa.cnpj_emi);
    if (respondidas > 0)
        m_ciclo.incluirStatus("Contingência NFC-e", "Transmitidas " + std::to_string(respondidas), 0, 0);
}

void AtendimentoEmpresa::lerFila(const EmpresaCiclo& empresa, int modelo) {
    if (!m_files.leitores.existe(Leitor::Ler_File_Nota)) {
        m_ciclo.condicoes.start("fila", log::Level::Warning,
                                "leitor Ler_File_Nota ainda não disponível: a fila Notas_txt não é lida e os "
                                "pedidos ficam com status 0");
        return;
    }
    m_ciclo.condicoes.end("fila", "leitor Ler_File_Nota disponível: a fila Notas_txt é lida");
    const std::string chave = ChaveCnpj(empresa.cnpj_emi);
    // Copied out before the reader runs: the reader uses the module's slots and transaction itself.
    const auto pedidos = m_nfe.PedidosPendentes(chave, modelo);
    if (pedidos.empty()) return;

    for (const auto& pedido : pedidos) {
        // The rows not taken yet stay unread, and the status of those read is advanced next time.
        if (encerrando()) return;
        // This row alone: a row of the same invoice queued while this one was at SEFAZ is another request
        // and gets its own answer. After the batch's last row, the company's read rows age by one (those
        // past the maximum are deleted).
        const auto marca = [&, ultimo = &pedido == &pedidos.back()] {
            m_nfe.MarcaPedidoLido(pedido, modelo);
            if (!ultimo) return;
            try {
                m_nfe.UPDATEFILE(kTabelaFila, data::Atribuicoes("Status = Status + 1"),
                                 data::Condicao("cnpj = ? and nModelo = ? and status > ?", {chave, modelo, 0}));
                m_nfe.DeleteRegistro(kTabelaFila, data::Condicao("cnpj = ? and nModelo = ? and Status > ?",
                                                                 {chave, modelo, kStatusMaximo}));
            } catch (const std::exception& e) {
                // A failed statement undoes only itself: the answer and the mark still go; the read rows
                // age with the next batch.
                m_ciclo.log.warning(kFonte, std::string("fila não envelhecida: ") + e.what());
            }
        };
        // The invoice reader marks the row in the commit of its answer row.
        const MarcaNaResposta marcaNaResposta(marca);
        m_files.DefinePastaComunicacao(empresa.path_comunicacao);
        m_files.Pasta_dos_arquivos(empresa.cnpj_emi, modelo, m_ciclo.hoje());
        m_ciclo.incluirStatus("Banco de dados", modelo == kModeloNFCe ? "Processar NFC-e" : "Processar NFE",
                              pedido.nNota, pedido.nSerie);
        m_files.DoBanco = true;
        try {
            m_files.leitores.chamar(Leitor::Ler_File_Nota,
                                    Pedido{"", pedido.txtNota, pedido.cnpj, pedido.nNota, pedido.nSerie,
                                           modelo, empresa.path_comunicacao});
        } catch (const data::BancoIndisponivel&) {
            throw; // the row stays pending for the reconnection
        } catch (const std::exception& e) {
            // The reader answers its own errors; one that escapes leaves its unfinished changes
            // undone, and the row is marked like any other so that it is not taken again.
            m_ciclo.log.error(kFonte, "Ler_File_Nota (fila, nota " + std::to_string(pedido.nNota) + ", série " +
                                          std::to_string(pedido.nSerie) + "): " + e.what());
            m_nfe.dtmNFERollback();
        }
        if (marcaNaResposta.levada()) continue;
        // No answer row carried it (an answer given as a file, an error that escaped the reader): marked
        // and made durable at once, so that a later reader's rollback cannot hand the row out again.
        marca();
        m_nfe.dtmNFECommit();
    }
}

void AtendimentoEmpresa::lerArquivos(const TrabalhoEmpresa& trabalho) {
    const auto& empresa = trabalho.empresa;
    if (trabalho.retomar) m_files.RetomaInterrompidos(empresa.path_comunicacao, empresa.cnpj_emi);
    std::string lista = m_files.Loadfiles(empresa.path_comunicacao, empresa.cnpj_emi);
    m_vistasNaPassada.clear();
    while (!lista.empty()) {
        // The files not taken yet stay in the exchange folder; their conditions are not closed either.
        if (encerrando()) return;
        try {
            // The request files of the NFC-e role go to the NFC-E base folder's req.
            m_files.Pasta_dos_arquivos(empresa.cnpj_emi,
                                       ContemTexto("Nfce", m_files.StringPapel) ? kModeloNFCe : kModeloNFe,
                                       m_ciclo.hoje());
        } catch (const std::exception& e) {
            m_ciclo.log.error(kFonte, "pastas da empresa " + empresa.cnpj_emi + ": " + e.what());
            return; // the files stay in the exchange folder for the next tick
        }
        lista = MontaLista_de_processo(empresa.path_comunicacao, lista, empresa.cnpj_emi);
    }
    // A whole pass: what was not seen again has ended.
    encerraCondicoesArquivos(empresa.cnpj_emi, empresa.path_comunicacao);
}

std::string AtendimentoEmpresa::MontaLista_de_processo(const std::string& path, const std::string& lista,
                                                       const std::string& cnpj) {
    LiberaMemoria();
    const std::string entrada = TextoAntes(lista, '^');
    const std::string resto = TextoDepois(lista, '^');
    auto& condicoes = m_ciclo.condicoes;
    try {
        const std::string chave = ChaveCnpj(cnpj);
        const std::string tipo = ParteTipo(entrada);
        const LinhaDespacho& linha = ClassificaTipo(tipo);
        const auto numeros = SerieNumeroDoTipo(tipo);
        const SerieNumero sn = numeros.value_or(SerieNumero{});

        if (!linha.leitor || (linha.usaNumero && !numeros)) {
            // Unknown kind, or a kind whose series and number cannot be read from the name: the file
            // stays in the exchange folder for somebody to look at. It is listed and logged when it is
            // first seen; listing it on every tick would flood the log and the activity list.
            const std::string chaveRejeitado = chaveArquivo("rejeitado", cnpj, path) + entrada;
            if (!condicoes.active(chaveRejeitado))
                m_ciclo.incluirStatus(entrada, "Arquivo rejeitado", sn.numero, sn.serie);
            condicaoArquivo("rejeitado", cnpj, path, entrada,
                            "arquivo " + entrada + " rejeitado (" +
                                (linha.leitor ? "série e número ilegíveis no nome"
                                              : "tipo de pedido desconhecido") +
                                "); fica na pasta de troca");
            return resto;
        }
        if (!m_files.leitores.existe(*linha.leitor)) {
            condicaoArquivo("leitor", cnpj, path, entrada,
                            "arquivo " + entrada + ": leitor " + Leitores::nome(*linha.leitor) +
                                " ainda não disponível; o arquivo fica na pasta de troca");
            return resto;
        }
        const std::string chaveReq = chaveArquivo("req", cnpj, path) + entrada;
        if (linha.situacao && !condicoes.active(chaveReq))
            m_ciclo.incluirStatus(entrada, linha.situacao, linha.numeroNaAtividade ? sn.numero : 0,
                                  linha.numeroNaAtividade ? sn.serie : 0);
        if (linha.movida && !m_files.Nome_dos_arquivos("Copiar", "", entrada, "", 0, 0)) {
            condicaoArquivo("req", cnpj, path, entrada,
                            "arquivo " + entrada + " não foi levado para req; fica na pasta de troca e é "
                                                   "tentado de novo a cada tick");
            return resto;
        }
        // The invoice request files (the NF-e's, and the NFC-e's of its own row) are answered as files: a
        // queue row read earlier in the turn must not send their answers to the queue's table.
        if (linha.ordem == 1 || linha.ordem == kOrdemNFCe) m_files.DoBanco = false;
        Pedido pedido{entrada, "", chave, sn.numero, sn.serie, linha.modelo, path};
        try {
            m_files.leitores.chamar(*linha.leitor, pedido);
        } catch (const data::BancoIndisponivel&) {
            throw; // the file stays in req and is handed back after the reconnection
        } catch (const std::exception& e) {
            m_ciclo.log.error(kFonte,
                              std::string(Leitores::nome(*linha.leitor)) + " (" + entrada + "): " + e.what() +
                                  (linha.movida ? "; o pedido fica em " + (m_files.PastaBaseModelo / "req").string()
                                                : std::string()));
            m_nfe.dtmNFERollback();
        }
    } catch (const data::BancoIndisponivel&) {
        throw;
    } catch (const std::exception& e) {
        m_ciclo.log.error(kFonte, "arquivo " + entrada + ": " + e.what());
    } catch (...) {
        m_ciclo.log.error(kFonte, "arquivo " + entrada + ": erro desconhecido");
    }
    return resto;
}

} // namespace kestrova
