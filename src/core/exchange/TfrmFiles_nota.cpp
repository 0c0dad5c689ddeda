// The invoice request reader and its response: staging of the request text, the engine's build, sign
// and send, the GTIN repair loop, and the answer the ERP reads back (a file or a NOTAS_TXT_RET row).
#include <fstream>
#include <sstream>

#include "data/ApoioBanco.h"
#include "data/BancoIndisponivel.h"
#include "data/TdtmNFE_grd.h"
#include "exchange/ArquivosTroca.h"
#include "exchange/GravaNota.h"
#include "exchange/LeituraPedido.h"
#include "exchange/MarcaNaResposta.h"
#include "exchange/RespostaNota.h"
#include "exchange/TextoNota.h"
#include "exchange/TfrmFiles.h"
#include "infra/fb/Win1252.h"
#include "infra/log/Log.h"
#include "nfe/ws/Processamento.h"
#include "util/Cnpj.h"
#include "util/frmfunczvk.h"

namespace kestrova {

namespace fs = std::filesystem;

namespace {
constexpr const char* kFonte = "TfrmFiles";
constexpr int kTentativas = 51;

// WIN1252 for the ERP's file; a character it lacks becomes "?" and the log says so, since losing the
// whole answer would be worse.
std::string paraArquivo(const std::string& texto, log::Log& log) {
    try {
        return fb::utf8ToWin1252(texto);
    } catch (const std::exception&) {
    }
    std::string r;
    for (std::size_t i = 0; i < texto.size();) {
        std::size_t n = 1;
        const auto c = static_cast<unsigned char>(texto[i]);
        if (c >= 0xF0)
            n = 4;
        else if (c >= 0xE0)
            n = 3;
        else if (c >= 0xC0)
            n = 2;
        try {
            r += fb::utf8ToWin1252(texto.substr(i, n));
        } catch (const std::exception&) {
            r += '?';
        }
        i += n;
    }
    log.warning(kFonte, "resposta com caracteres fora de WIN1252 gravada com \"?\" no lugar deles");
    return r;
}

} // namespace

void TfrmFiles::Registrar_Ler_File_Nota() {
    leitores.registrar(Leitor::Ler_File_Nota, [this](const Pedido& p) {
        Ler_File_Nota(p.arquivo, p.texto, p.cnpj, p.numero, p.serie, p.modelo ? p.modelo : 55);
    });
}

void TfrmFiles::gravaRespostaNoBanco(const std::vector<std::string>& linhas, long long idNota) {
    auto& db = *nota.dtmNFE;
    const auto linha = db.Seleciona("notas", data::Condicao::Igual("id_Nota", idNota));
    if (linha.Fim()) throw std::runtime_error("a nota de id " + std::to_string(idNota) + " não existe mais");
    const std::string cnpj = linha.Texto("CNPJ");
    const long long nNota = linha.Inteiro("nNota");
    const long long nSerie = linha.Inteiro("nSerie");
    // The answer carries the invoice's own model: an NFC-e's answer is not one of the NF-e of that number.
    const int modelo = linha.Texto("mod") == "65" ? 65 : 55;
    // One unread answer per invoice: the newer replaces the older.
    db.DeleteRegistro("notas_txt_ret",
                      data::Condicao("CNPJ = ? and nNota = ? and nSerie = ? and nModelo = ? and status = ?",
                                     {cnpj, nNota, nSerie, modelo, 0}));
    db.INSERTFILE("notas_txt_ret",
                  {"CNPJ", cnpj, "idTimer", std::to_string(SegundosDoDia()), "status", "0", "nNota",
                   std::to_string(nNota), "nSerie", std::to_string(nSerie), "nModelo", std::to_string(modelo),
                   "TXT_nota", TextoRespostaNota(linhas, false)});
}

void TfrmFiles::gravaRespostaEmArquivo(const std::vector<std::string>& linhas, const std::string& nome,
                                       bool entregar) {
    if (!NomeSeguro(nome)) throw std::runtime_error("nome de resposta inválido: " + nome);
    const fs::path pasta = FilhoSemCaixa(PastaBaseModelo, "resp");
    const fs::path destino = pasta / nome; // the folder is made by the writer
    if (!GravaArquivoInteiro(destino, paraArquivo(TextoRespostaNota(linhas, true), m_log)))
        throw std::runtime_error("não foi possível gravar a resposta " + destino.string());
    if (entregar) Nome_dos_arquivos("COPIAR_RETORNO", "", nome, "", 0, 0);
}

void TfrmFiles::desfazOuAdia(const std::exception& erro) {
    if (!nota.dtmNFE) return;
    try {
        nota.dtmNFE->dtmNFERollback();
    } catch (const std::exception&) {
    }
    // With the server gone, an answer now would be written before the staging records it, or instead of
    // SEFAZ's verdict: the request waits for the database and is answered then, once.
    if (!nota.dtmNFE->ConexaoViva()) throw data::BancoIndisponivel(erro.what());
}

void TfrmFiles::Tratar_retorno_da_NFE(const std::string& resultado, const std::string& cnpj, long long numero,
                                      int serie, long long idNota) {
    RespondeNota(RespostaDoTexto(resultado), cnpj, numero, serie, idNota);
}

void TfrmFiles::RespondeNota(const RespostaNota& resposta, const std::string& cnpj, long long numero, int serie,
                             long long idNota) {
    const std::string nome = NomeResposta("resp-nota", cnpj, serie, numero);
    const auto linhas = resposta.Linhas();
    // The staging columns and the queue's answer row are written in one commit, before an answer file:
    // whatever fails in between, the ERP never reads an answer the staging does not hold.
    bool respondidaNoBanco = false;
    if (nota.dtmNFE && (resposta.autorizada || idNota > 0)) {
        auto& db = *nota.dtmNFE;
        try {
            const auto porId = data::Condicao::Igual("id_Nota", idNota);
            const long long codigo = CodigoNumerico(data::PrimeirosCaracteres(resposta.resultado, 9));
            const std::string mensagem = data::PrimeirosCaracteres(resposta.mensagem, 200);
            if (resposta.autorizada)
                db.UPDATEFILE("notas",
                              data::Atribuicoes::Valor("Status", 2)
                                  .E("nRetorno_nota", codigo)
                                  .E("nProtocolo", data::PrimeirosCaracteres(resposta.protocolo, 15))
                                  .E("nRecibo", data::PrimeirosCaracteres(resposta.recibo, 15))
                                  .E("hambiente", ambienteMotor())
                                  .E("Mensagem_nota", mensagem),
                              porId);
            else
                db.UPDATEFILE("notas",
                              data::Atribuicoes::Valor("nRetorno_nota", codigo)
                                  .E("hambiente", ambienteMotor())
                                  .E("Mensagem_nota", mensagem),
                              porId);
            if (DoBanco && idNota > 0) {
                gravaRespostaNoBanco(linhas, idNota);
                respondidaNoBanco = true;
            }
            // The queue row's mark as read goes in the answer's commit: a stop before it leaves the row
            // unread and unanswered (read again on restart), never answered and unread.
            bool levaMarca = false;
            if (respondidaNoBanco) {
                try {
                    levaMarca = MarcaNaResposta::Marca();
                } catch (const std::exception& e) {
                    // A failed statement undoes only itself: the answer is recorded all the same, and the
                    // cycle marks the row on its own afterwards.
                    m_log.warning(kFonte, "pedido da fila não marcado com a resposta da nota " +
                                              std::to_string(numero) + ": " + e.what());
                }
            }
            if (!db.dtmNFECommit()) throw std::runtime_error("o retorno da nota não foi gravado no banco");
            if (levaMarca) MarcaNaResposta::Confirmada();
        } catch (const std::exception& e) {
            respondidaNoBanco = false;
            desfazOuAdia(e);
            // The database is there but refused the record: the ERP still gets SEFAZ's answer.
            m_log.error(kFonte, "retorno da nota " + std::to_string(numero) + " não gravado no banco (" +
                                    e.what() + "); resposta gravada como arquivo " + nome);
        }
    }
    if (!respondidaNoBanco) gravaRespostaEmArquivo(linhas, nome);
    m_log.info(kFonte, "nota " + std::to_string(numero) + " série " + std::to_string(serie) + ": " +
                           (resposta.autorizada ? "OK" : "NAO_OK") + " " + resposta.resultado + " " +
                           data::PrimeirosCaracteres(resposta.mensagem, 200));
    // An NFC-e issued off line has no protocol yet: SEFAZ does not know it.
    if (resposta.autorizada && !resposta.contingencia && nota.motor.GravarComProtocolo) {
        const ResultadoNota gravado = nota.motor.GravarComProtocolo(resposta.chave);
        if (gravado.Falhou())
            m_log.error(kFonte, "XML autorizado da chave " + resposta.chave +
                                    " não regravado com o protocolo: " + gravado.falha);
    }
}

namespace {

// The answer-by-query step: the invoice as SEFAZ holds it. With soFinal, only a verdict SEFAZ will not
// change (authorized, denied, cancelled) is answered; otherwise nothing is written and the invoice is
// issued, so that the ERP never reads a passing "not found" before the real answer.
enum class Veredito { Autorizada, Final, Pendente };

Veredito respondePorConsulta(TfrmFiles& files, const NotaStaging& n, const std::string& cnpj,
                             long long numero, int serie, int modelo, bool soFinal) {
    const PastasEmpresa pastas = files.Pasta_dos_arquivos(cnpj, modelo, n.dataNota.value_or(pedido::hojeDe(files.nota)));
    if (files.nota.motor.LerConfiguracao) files.nota.motor.LerConfiguracao(cnpj, files.PastaComunicacao, pastas);
    if (n.chaveNFe.empty()) return Veredito::Pendente;
    if (!files.nota.motor.Consultar)
        throw std::runtime_error("consulta por chave indisponível: o motor fiscal não está ligado");
    const ResultadoNota consulta = files.nota.motor.Consultar(n.chaveNFe);
    if (consulta.Falhou())
        // Issuing again could send a second note for a number SEFAZ may already hold.
        throw std::runtime_error("a nota já foi enviada com a chave " + n.chaveNFe +
                                 " e a consulta da sua situação na SEFAZ falhou; peça de novo para "
                                 "consultar (" +
                                 consulta.falha + ")");
    const int codigo = consulta.cStat.value_or(0);
    if (soFinal && codigo != 100 && !nfe::ws::sefazTemANota(codigo)) return Veredito::Pendente;
    files.RespondeNota(RespostaDoResultado(consulta), cnpj, numero, serie, n.idNota);
    return codigo == 100 ? Veredito::Autorizada : Veredito::Final;
}

// The company's layout setting as the engine keeps it ("Geral"/"Leiaute"); empty when unset.
std::string LeiauteConfigurado(TdtmNFE_grd& db, const std::string& cnpj) {
    return db.Busca_Valor_Referencia_Sessao(ChaveCnpj(cnpj), "Geral", "Leiaute", "CAMPO_VALOR");
}

} // namespace

NotaLida TfrmFiles::leTextoPedido(const std::string& arquivo, const std::string& texto, const std::string& cnpj,
                                  long long numero, int serie, int modelo, const std::string& rotulo) {
    std::string conteudo = texto;
    if (!arquivo.empty()) {
        if (!NomeSeguro(arquivo)) throw std::runtime_error("nome de pedido inválido: " + arquivo);
        conteudo = pedido::leArquivoPedido(FilhoSemCaixa(PastaBaseModelo, "req") / arquivo);
    }
    OpcoesTextoNota opcoes;
    opcoes.contadorGrupos =
        SegundosDoDia(DataHora::de(nota.Relogio ? nota.Relogio() : std::chrono::system_clock::now()));
    opcoes.numero = numero;
    opcoes.serie = serie;
    opcoes.modelo = modelo;
    if (nota.dtmNFE) opcoes.leiaute = LeiauteConfigurado(*nota.dtmNFE, cnpj);
    const NotaLida lida = LerTextoNota(TextoPedidoUtf8(std::move(conteudo)), opcoes);
    for (const auto& aviso : lida.avisos)
        m_log.info(kFonte, rotulo + " " + std::to_string(numero) + ": " + aviso);
    return lida;
}

void TfrmFiles::Ler_File_Nota(const std::string& arquivo, const std::string& texto,
                              const std::string& cnpjDado, long long numero, int serie, int modelo) {
    const std::string cnpj = ChaveCnpj(cnpjDado);
    emiteEResponde(arquivo, texto, cnpj, numero, serie, modelo);
    // The request file is archived only once its answer is out: a file still in the base folder's req
    // after a restart is one that was never answered, and goes back to the exchange folder.
    if (!arquivo.empty() && !Nome_dos_arquivos("COPIAR_REQ", "", arquivo, cnpj, serie, numero))
        m_log.warning(kFonte, "pedido " + arquivo + " respondido mas não arquivado; fica em " +
                                  FilhoSemCaixa(PastaBaseModelo, "req").string());
}

void TfrmFiles::emiteEResponde(const std::string& arquivo, const std::string& texto, const std::string& cnpj,
                               long long numero, int serie, int modelo) {
    if (modelo == 65) return emiteNFCe(arquivo, texto, cnpj, numero, serie);
    // One transaction per request: the staging, the build and the answer (with the queue row's mark) are
    // committed together. The one commit before that is the key's, before the note leaves for SEFAZ: a
    // stop after it makes the next reading ask SEFAZ for that key before anything is sent again.
    long long idNota = 0;
    try {
        if (!nota.dtmNFE) throw std::runtime_error("banco de dados da NFE não ligado ao leitor de notas");
        auto& db = *nota.dtmNFE;

        // Already transmitted: SEFAZ's answer is the ERP's answer; nothing is staged or sent again.
        if (auto transmitida = BuscaNotaStaging(db, cnpj, numero, serie, modelo, true)) {
            idNota = transmitida->idNota;
            if (transmitida->chaveNFe.empty()) {
                RespostaNota r;
                r.resultado = "4013";
                r.mensagem = "A nota " + std::to_string(numero) + " série " + std::to_string(serie) +
                             " já foi tratada (situação " + std::to_string(transmitida->status) +
                             ") e não tem chave de acesso; não será emitida";
                r.recibo = r.lote = r.protocolo = "0";
                RespondeNota(r, cnpj, numero, serie, idNota);
                return;
            }
            respondePorConsulta(*this, *transmitida, cnpj, numero, serie, modelo, false);
            return;
        }
        if (auto existente = BuscaNotaStaging(db, cnpj, numero, serie, modelo, false)) {
            idNota = existente->idNota;
            // A note sent before (status 1) that SEFAZ authorized, denied or cancelled is answered with
            // that; one SEFAZ does not have is issued again.
            if (respondePorConsulta(*this, *existente, cnpj, numero, serie, modelo, true) != Veredito::Pendente)
                return;
        } else {
            idNota = CriaNotaStaging(db, cnpj, numero, serie, modelo, ConfirmaStaging::PeloChamador);
        }

        // The whole text is checked before anything is staged: a refused request leaves the staging as it
        // was.
        const NotaLida lida = leTextoPedido(arquivo, texto, cnpj, numero, serie, modelo, "nota");
        GravaNotaStaging(db, idNota, lida, ConfirmaStaging::PeloChamador);

        const PastasEmpresa pastas = Pasta_dos_arquivos(cnpj, modelo, lida.dataNota);
        if (!nota.motor.GerarEAssinar || !nota.motor.Enviar)
            throw std::runtime_error("o motor fiscal não está ligado ao leitor de notas");
        if (nota.motor.LerConfiguracao) nota.motor.LerConfiguracao(cnpj, PastaComunicacao, pastas);
        Enviar_aviso_certificado_vencendo(cnpj, numero, serie);

        RespostaNota envio;
        for (int tentativa = 1; tentativa <= kTentativas; ++tentativa) {
            const ResultadoNota gerada = nota.motor.GerarEAssinar(cnpj, numero, serie, modelo);
            if (gerada.Falhou()) throw std::runtime_error(gerada.falha);
            if (!gerada.autorizada) {
                RespondeNota(RespostaDoResultado(gerada), cnpj, numero, serie, idNota);
                return;
            }
            db.UPDATEFILE("notas",
                          data::Atribuicoes::Valor("Status", 1)
                              .E("hambiente", ambienteMotor())
                              .E("chaveNFE", gerada.chave)
                              .E("Memo_NFE", XmlAssinadoGerado(gerada.arquivos)),
                          data::Condicao::Igual("id_Nota", idNota));
            if (!db.dtmNFECommit()) throw std::runtime_error("a chave da nota não foi gravada no banco");

            const ResultadoNota enviada = nota.motor.Enviar(gerada.chave, modelo);
            if (enviada.Falhou()) throw std::runtime_error(enviada.falha);
            envio = RespostaDoResultado(enviada);
            if (TrataRejeicaoGtin(envio, idNota) == 900) {
                RespondeNota(envio, cnpj, numero, serie, idNota);
                return;
            }
        }
        // Every attempt ended in another GTIN repair: the ERP still gets the last rejection.
        m_log.warning(kFonte, "nota " + std::to_string(numero) + ": " + std::to_string(kTentativas) +
                                  " tentativas com rejeição de GTIN; respondida com a última rejeição");
        RespondeNota(envio, cnpj, numero, serie, idNota);
    } catch (const data::BancoIndisponivel&) {
        throw;
    } catch (const std::exception& e) {
        m_log.error(kFonte,
                    "nota " + std::to_string(numero) + " série " + std::to_string(serie) + ": " + e.what());
        desfazOuAdia(e);
        RefazNotaStaging(nota.dtmNFE, idNota, cnpj, numero, serie, modelo, m_log);
        RespondeNota(RespostaErroNota(e.what()), cnpj, numero, serie, idNota);
    }
}

} // namespace kestrova
