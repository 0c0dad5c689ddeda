#include "shell/TfrmPrincipal.h"

#include "data/BancoIndisponivel.h"
#include "data/Condicao.h"
#include "data/TdtmNFE_grd.h"
#include "exchange/MarcaNaResposta.h"
#include "exchange/TfrmFiles.h"
#include "infra/fb/FirebirdError.h"
#include "infra/log/Log.h"
#include "platform/Tempos.h"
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
constexpr int kTicksAteLiberarMemoria = 200;

std::string descreveNumero(long long nNota, int nSerie) {
    if (nNota == 0 && nSerie == 0) return {};
    return " (nota " + std::to_string(nNota) + ", série " + std::to_string(nSerie) + ")";
}
} // namespace

TfrmPrincipal::TfrmPrincipal(log::Log& log, TdtmNFE_grd& nfe, TfrmFiles& files,
                             const platform::Tempos& tempos, Papel papel)
    : TimerLerFile(tempos.PrimeiroTick, false), timerMemory(tempos.PrimeiraMemoria, true), m_log(log),
      m_nfe(nfe), m_files(files), m_tempos(tempos), m_papel(papel), m_condicoes(log, kFonte) {
    Relogio = [] { return std::chrono::system_clock::now(); };
    OpenFile();
    ContadorTicks = 1;
}

void TfrmPrincipal::Iniciar() {
    TimerLerFile.setEnabled(false);
    m_files.StringPapel = descricao(m_papel).stringPapel;
    Titulo = descricao(m_papel).titulo;
    TimerLerFile.setEnabled(true);
    m_log.info(kFonte, Titulo + " iniciado; papel \"" + m_files.StringPapel + "\", pasta do programa " +
                           m_files.PastaPrograma.string());
}

void TfrmPrincipal::OpenFile() {
    tblNotas.recriar();
    Reinicializar = true;
}

void TfrmPrincipal::incluirStatus(const std::string& origem, const std::string& situacao, long long nNota,
                                  int nSerie) {
    if (tblNotas.tamanho() > ListaAtividades::kLimite) OpenFile();
    tblNotas.incluir(origem, situacao, nNota, nSerie, Relogio());
    m_log.info("atividade", origem + ": " + situacao + descreveNumero(nNota, nSerie));
}

std::chrono::year_month_day TfrmPrincipal::hoje() const {
    return DataHora::de(Relogio()).data();
}

namespace {
// Key of a file condition: kind, company and folder, then the name (the sweep goes by the prefix).
std::string chaveArquivo(const std::string& tipo, const std::string& cnpj, const std::string& path) {
    return tipo + "|" + ChaveCnpj(cnpj) + "|" + path + "|";
}
constexpr const char* kTiposCondicaoArquivo[] = {"rejeitado", "leitor", "req"};
} // namespace

void TfrmPrincipal::condicaoArquivo(const std::string& tipo, const std::string& cnpj, const std::string& path,
                                    const std::string& entrada, const std::string& texto) {
    const std::string chave = chaveArquivo(tipo, cnpj, path) + entrada;
    m_vistasNaPassada.insert(chave);
    m_condicoes.start(chave, log::Level::Warning, texto);
}

void TfrmPrincipal::encerraCondicoesArquivos(const std::string& cnpj, const std::string& path) {
    for (const char* tipo : kTiposCondicaoArquivo) {
        const std::string prefixo = chaveArquivo(tipo, cnpj, path);
        for (const auto& chave : m_condicoes.activeWith(prefixo)) {
            if (m_vistasNaPassada.count(chave)) continue;
            const std::string entrada = chave.substr(prefixo.size());
            m_condicoes.end(chave, "arquivo " + entrada + ": " +
                                       (std::string(tipo) == "rejeitado" ? "não está mais rejeitado"
                                                                         : "não está mais parado") +
                                       " (tomado ou retirado da pasta de troca)");
        }
    }
}

void TfrmPrincipal::TimerLerFileTimer() {
    if (!m_files.Pronto) return;
    try {
        if (HabilitaBotaoTestes) HabilitaBotaoTestes();
    } catch (const std::exception& e) {
        m_log.warning(kFonte, std::string("botão do painel de testes: ") + e.what());
    }
    TimerLerFile.setEnabled(false);
    try {
        if (Reinicializar) reinicializa();
        if (!Reinicializar) trabalha();
        if (++ContadorTicks >= kTicksAteLiberarMemoria) {
            LiberaMemoria();
            ContadorTicks = 1;
        }
    } catch (const std::exception& e) {
        m_log.error(kFonte, std::string("tick interrompido: ") + e.what());
    } catch (...) {
        m_log.error(kFonte, "tick interrompido por um erro desconhecido");
    }
    TimerLerFile.setInterval(m_tempos.IntervaloTick);
    TimerLerFile.setEnabled(true);
}

std::vector<EmpresaGrade> LeGradeEmpresas(TdtmNFE_grd& nfe) {
    std::vector<EmpresaGrade> grade;
    for (auto q = nfe.Seleciona("CONFIGNFE", data::Condicao::Igual("cnpj_ativo", "T"), "nom_emi"); !q.Fim();
         q.Proximo()) {
        EmpresaGrade linha{q.Texto("NOM_EMI"), q.Texto("FAN_EMI"), q.Texto("CNPJ_EMI"), std::nullopt};
        if (!q.Nulo("NRO_COPIAS2")) linha.NRO_COPIAS2 = q.Inteiro("NRO_COPIAS2");
        grade.push_back(std::move(linha));
    }
    return grade;
}

void TfrmPrincipal::carregaEmpresas() {
    std::vector<EmpresaCiclo> empresas;
    for (auto q = m_nfe.Seleciona("CONFIGNFE", data::Condicao::Igual("cnpj_ativo", "T")); !q.Fim(); q.Proximo())
        empresas.push_back({q.Texto("CNPJ_EMI"), q.Texto("PATH_COMUNICACAO")});
    auto grade = LeGradeEmpresas(m_nfe);
    m_empresas = std::move(empresas);
    m_grade = std::move(grade);
    if (AoAtualizarEmpresas) AoAtualizarEmpresas();
}

void TfrmPrincipal::reinicializa() {
    m_nfe.dtmConectBanco(false);
    if (!m_nfe.dtmConectBanco(true)) {
        // The module has said why; without a database there is nothing to do until the next tick.
        m_condicoes.start("banco", log::Level::Warning,
                          "banco NF-e indisponível; nova tentativa a cada tick até conectar");
        return;
    }
    m_condicoes.end("banco", "banco NF-e disponível de novo");
    carregaEmpresas();
    const auto data = hoje();
    for (const auto& empresa : m_empresas) {
        try {
            m_files.Pasta_dos_arquivos(empresa.cnpj_emi, kModeloNFCe, data);
            m_files.Pasta_dos_arquivos(empresa.cnpj_emi, kModeloNFe, data);
        } catch (const std::exception& e) {
            m_log.error(kFonte, "pastas da empresa " + empresa.cnpj_emi + " não preparadas: " + e.what());
        }
    }
    Reinicializar = false;
    m_log.info(kFonte,
               "banco NF-e conectado; " + std::to_string(m_empresas.size()) + " empresa(s) habilitada(s)");
    if (m_empresas.empty() || !motor.LerConfiguracao) return;
    try {
        // The engine is configured for the first company, with that company's own folders.
        const auto& primeira = m_empresas.front();
        m_files.Pasta_dos_arquivos(primeira.cnpj_emi, kModeloNFe, data);
        motor.LerConfiguracao(ChaveCnpj(primeira.cnpj_emi), m_files.PastaComunicacao, m_files.PastaBaseModelo,
                              m_files.PastaMes);
        std::string situacao = "não consultado";
        if (motor.StatusdoServico) {
            const bool emOperacao = motor.StatusdoServico("NFE");
            const std::string mensagem = motor.MensagemStatus ? motor.MensagemStatus() : std::string();
            situacao = emOperacao ? "em operação" : "fora de operação";
            if (!mensagem.empty()) situacao += " (" + mensagem + ")";
        }
        m_log.info(kFonte, "motor fiscal configurado para a empresa " + primeira.cnpj_emi +
                               "; status do serviço NFE: " + situacao);
    } catch (const std::exception& e) {
        m_log.error(kFonte, std::string("configuração do motor fiscal: ") + e.what());
    }
}

void TfrmPrincipal::trabalha() {
    // Each role reads the queue rows of its own model only, so no row is taken by two roles.
    const bool leFila = ContemTexto("Nota", m_files.StringPapel);
    const bool leFilaNFCe = ContemTexto("Nfce", m_files.StringPapel);
    for (const auto& empresa : m_empresas) {
        if (encerrando()) return;
        // A failure that comes back on every tick is logged when it starts and when it is over.
        const std::string fila = "fila:" + empresa.cnpj_emi, arquivos = "arquivos:" + empresa.cnpj_emi;
        try {
            if (leFila) lerFila(empresa, kModeloNFe);
            if (leFilaNFCe) lerFila(empresa, kModeloNFCe);
            m_condicoes.end(fila, "fila da empresa " + empresa.cnpj_emi + " lida de novo");
        } catch (const data::BancoIndisponivel& e) {
            perdeuBanco(e.what());
            return;
        } catch (const fb::FirebirdError& e) {
            m_condicoes.start(fila, log::Level::Error, "fila da empresa " + empresa.cnpj_emi + ": " + e.what());
            if (e.reconnect()) {
                perdeuBanco(e.what());
                return;
            }
        } catch (const std::exception& e) {
            m_condicoes.start(fila, log::Level::Error, "fila da empresa " + empresa.cnpj_emi + ": " + e.what());
        }
        try {
            lerArquivos(empresa);
            m_condicoes.end(arquivos, "arquivos da empresa " + empresa.cnpj_emi + " lidos de novo");
        } catch (const data::BancoIndisponivel& e) {
            perdeuBanco(e.what());
            return;
        } catch (const std::exception& e) {
            m_condicoes.start(arquivos, log::Level::Error,
                              "arquivos da empresa " + empresa.cnpj_emi + ": " + e.what());
        }
        if (!leFilaNFCe) continue;
        const std::string contingencia = "contingencia:" + empresa.cnpj_emi;
        try {
            transmiteContingencia(empresa);
            m_condicoes.end(contingencia, "NFC-e em contingência da empresa " + empresa.cnpj_emi + " tratadas");
        } catch (const data::BancoIndisponivel& e) {
            perdeuBanco(e.what());
            return;
        } catch (const std::exception& e) {
            m_condicoes.start(contingencia, log::Level::Error,
                              "NFC-e em contingência da empresa " + empresa.cnpj_emi + ": " + e.what());
        }
    }
}

void TfrmPrincipal::transmiteContingencia(const EmpresaCiclo& empresa) {
    // SEFAZ away means a time-out per attempt: the backlog is tried again only after a pause.
    const auto agora = Relogio();
    auto& ultima = m_ultimaContingencia[ChaveCnpj(empresa.cnpj_emi)];
    if (ultima.time_since_epoch().count() != 0 && agora - ultima < IntervaloContingencia) return;
    ultima = agora;
    const int respondidas = m_files.Transmite_contingencia_NFCE(empresa.path_comunicacao, empresa.cnpj_emi);
    if (respondidas > 0)
        incluirStatus("Contingência NFC-e", "Transmitidas " + std::to_string(respondidas), 0, 0);
}

void TfrmPrincipal::perdeuBanco(const std::string& motivo) {
    // The next tick reconnects; nothing more can be read now. A request file taken before the loss is
    // still in the base folder's req and goes back to the exchange folder after the reconnection.
    m_log.error(kFonte, "conexão com o banco NF-e perdida (" + motivo +
                            "); o pedido em curso fica pendente e é lido de novo depois da reconexão");
    Reinicializar = true;
    m_retomadas.clear();
}

void TfrmPrincipal::lerFila(const EmpresaCiclo& empresa, int modelo) {
    if (!m_files.leitores.existe(Leitor::Ler_File_Nota)) {
        m_condicoes.start("fila", log::Level::Warning,
                          "leitor Ler_File_Nota ainda não disponível: a fila Notas_txt não é lida e os pedidos "
                          "ficam com status 0");
        return;
    }
    m_condicoes.end("fila", "leitor Ler_File_Nota disponível: a fila Notas_txt é lida");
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
                m_log.warning(kFonte, std::string("fila não envelhecida: ") + e.what());
            }
        };
        // The invoice reader marks the row in the commit of its answer row.
        const MarcaNaResposta marcaNaResposta(marca);
        m_files.DefinePastaComunicacao(empresa.path_comunicacao);
        m_files.Pasta_dos_arquivos(empresa.cnpj_emi, modelo, hoje());
        incluirStatus("Banco de dados", modelo == kModeloNFCe ? "Processar NFC-e" : "Processar NFE", pedido.nNota,
                      pedido.nSerie);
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
            m_log.error(kFonte, "Ler_File_Nota (fila, nota " + std::to_string(pedido.nNota) + ", série " +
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

void TfrmPrincipal::lerArquivos(const EmpresaCiclo& empresa) {
    // Once per run and company, before anything new is taken: whatever the previous run left
    // half-way goes back where it is picked up again.
    if (m_retomadas.insert(ChaveCnpj(empresa.cnpj_emi)).second)
        m_files.RetomaInterrompidos(empresa.path_comunicacao, empresa.cnpj_emi);
    std::string lista = m_files.Loadfiles(empresa.path_comunicacao, empresa.cnpj_emi);
    m_vistasNaPassada.clear();
    while (!lista.empty()) {
        // The files not taken yet stay in the exchange folder; their conditions are not closed either.
        if (encerrando()) return;
        try {
            // The request files of the NFC-e role go to the NFC-E base folder's req.
            m_files.Pasta_dos_arquivos(empresa.cnpj_emi,
                                       ContemTexto("Nfce", m_files.StringPapel) ? kModeloNFCe : kModeloNFe, hoje());
        } catch (const std::exception& e) {
            m_log.error(kFonte, "pastas da empresa " + empresa.cnpj_emi + ": " + e.what());
            return; // the files stay in the exchange folder for the next tick
        }
        lista = MontaLista_de_processo(empresa.path_comunicacao, lista, empresa.cnpj_emi);
    }
    // A whole pass: what was not seen again has ended.
    encerraCondicoesArquivos(empresa.cnpj_emi, empresa.path_comunicacao);
}

std::string TfrmPrincipal::MontaLista_de_processo(const std::string& path, const std::string& lista,
                                                  const std::string& cnpj) {
    LiberaMemoria();
    const std::string entrada = TextoAntes(lista, '^');
    const std::string resto = TextoDepois(lista, '^');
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
            if (!m_condicoes.active(chaveRejeitado)) incluirStatus(entrada, "Arquivo rejeitado", sn.numero, sn.serie);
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
        if (linha.situacao && !m_condicoes.active(chaveReq))
            incluirStatus(entrada, linha.situacao, linha.numeroNaAtividade ? sn.numero : 0,
                          linha.numeroNaAtividade ? sn.serie : 0);
        if (linha.movida && !m_files.Nome_dos_arquivos("Copiar", "", entrada, "", 0, 0)) {
            condicaoArquivo("req", cnpj, path, entrada,
                            "arquivo " + entrada + " não foi levado para req; fica na pasta de troca e é "
                                                   "tentado de novo a cada tick");
            return resto;
        }
        // The invoice request files (the NF-e's, and the NFC-e's of its own row) are answered as files: a
        // queue row read earlier in the tick must not send their answers to the queue's table.
        if (linha.ordem == 1 || linha.ordem == kOrdemNFCe) m_files.DoBanco = false;
        Pedido pedido{entrada, "", chave, sn.numero, sn.serie, linha.modelo, path};
        try {
            m_files.leitores.chamar(*linha.leitor, pedido);
        } catch (const data::BancoIndisponivel&) {
            throw; // the file stays in req and is handed back after the reconnection
        } catch (const std::exception& e) {
            m_log.error(kFonte,
                        std::string(Leitores::nome(*linha.leitor)) + " (" + entrada + "): " + e.what() +
                            (linha.movida ? "; o pedido fica em " + (m_files.PastaBaseModelo / "req").string()
                                          : std::string()));
            m_nfe.dtmNFERollback();
        }
    } catch (const data::BancoIndisponivel&) {
        throw;
    } catch (const std::exception& e) {
        m_log.error(kFonte, "arquivo " + entrada + ": " + e.what());
    } catch (...) {
        m_log.error(kFonte, "arquivo " + entrada + ": erro desconhecido");
    }
    return resto;
}

void TfrmPrincipal::timerMemoryTimer() {
    timerMemory.setInterval(m_tempos.IntervaloMemoria);
    LiberaMemoria();
    timerMemory.setEnabled(false);
    try {
        if (ehSupervisor(Titulo)) {
            const bool fez = Xml_Contabilidade ? Xml_Contabilidade() : false;
            if (!fez && Atualizacao_web) Atualizacao_web();
        }
    } catch (const std::exception& e) {
        m_log.error(kFonte, std::string("verificação periódica do supervisor: ") + e.what());
    } catch (...) {
        m_log.error(kFonte, "verificação periódica do supervisor: erro desconhecido");
    }
    timerMemory.setEnabled(true);
}

void TfrmPrincipal::Encerrar() {
    for (const auto& executavel : executaveisIrmaos(m_papel)) {
        try {
            if (EncerraProcesso(executavel)) m_log.info(kFonte, "programa " + executavel + " encerrado");
        } catch (const std::exception& e) {
            m_log.warning(kFonte, "ao encerrar " + executavel + ": " + e.what());
        }
    }
}

} // namespace kestrova
