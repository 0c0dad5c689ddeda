// The service requests on notes already handled: print the DANFE again, e-mail the documents, query
// SEFAZ for the note's situation, and the "are you running" check. Each is a request file answered
// with a response file.
#include "data/ApoioBanco.h"
#include "data/BancoIndisponivel.h"
#include "data/TdtmNFE_grd.h"
#include "exchange/ArquivosTroca.h"
#include "exchange/GravaNota.h"
#include "exchange/LeituraPedido.h"
#include "exchange/TextoNota.h"
#include "exchange/TfrmFiles.h"
#include "infra/log/Log.h"
#include "infra/mail/Smtp.h"
#include "util/Cnpj.h"
#include "util/frmfunczvk.h"

namespace kestrova {

namespace fs = std::filesystem;

namespace {

// Source name that every log call in this file passes to m_log.
constexpr const char* kFonte = "TfrmFiles";

using pedido::ChavesPedido;
using pedido::hojeDe;
using pedido::leChaves;
using pedido::modeloDaChave;
using pedido::motivoChaveDeOutraNota;
using pedido::motivoChaveInvalida;
using pedido::todos;
using pedido::ultimo;
using pedido::umaLinha;

// Today's date formatted DD/MM/AAAA. It is read from the service's Relogio when one is set, and
// from the system clock otherwise. It fills DataAutCanc in a refused consulta answer.
std::string hojeCurto(const ServicosNota& s) {
    const auto d = DataHora::de(s.Relogio ? s.Relogio() : std::chrono::system_clock::now());
    return FormataDataHora("DD/MM/AAAA", d);
}

} // namespace

// Ties each Leitor key to the member that handles it by unpacking the Pedido fields. The lambdas
// capture this, so the registrations are only valid while this TfrmFiles exists. The status reader
// is the only one that takes no model.
void TfrmFiles::Registrar_Leitores_Servicos() {
    leitores.registrar(Leitor::Ler_File_Danfe, [this](const Pedido& p) {
        Ler_File_Danfe(p.arquivo, p.cnpj, p.numero, p.serie, p.modelo);
    });
    leitores.registrar(Leitor::Ler_File_Email, [this](const Pedido& p) {
        Ler_File_Email(p.arquivo, p.cnpj, p.numero, p.serie, p.modelo);
    });
    leitores.registrar(Leitor::Ler_File_Consulta, [this](const Pedido& p) {
        Ler_File_Consulta(p.arquivo, p.cnpj, p.numero, p.serie, p.modelo);
    });
    leitores.registrar(Leitor::Ler_File_Status,
                       [this](const Pedido& p) { Ler_File_Status(p.arquivo, p.cnpj, p.numero, p.serie); });
}

// The name is checked with NomeSeguro before any path is built, so a rejected name throws without
// touching the req folder. caminho is where the request is read from. arquivoMes is the month's
// req folder that encerraPedido moves it into.
TfrmFiles::PedidoServico TfrmFiles::iniciaPedido(const std::string& arquivo) {
    PedidoServico p;
    p.arquivo = arquivo;
    if (!NomeSeguro(arquivo)) throw std::runtime_error("nome de pedido inválido: " + arquivo);
    p.caminho = FilhoSemCaixa(PastaBaseModelo, "req") / arquivo;
    p.arquivoMes = FilhoSemCaixa(PastaMes, "req");
    return p;
}

void TfrmFiles::encerraPedido(const PedidoServico& p) {
    // Archived once answered: a request still in req after a restart is one that was never answered and
    // goes back to the exchange folder.
    std::error_code ec;
    // Nothing to archive when there is no path or nothing is there. symlink_status does not follow
    // links, so a link whose target is gone still counts as present and is moved.
    if (p.caminho.empty() || !fs::exists(fs::symlink_status(p.caminho, ec))) return;
    // A failed move only logs a warning. The request stays in req and is found again on the next
    // run.
    if (!move(p.caminho, p.arquivoMes / p.arquivo))
        m_log.warning(kFonte, "pedido " + p.arquivo + " respondido mas não arquivado; fica em " +
                                  p.caminho.parent_path().string());
}

// Writes through gravaRespostaEmArquivo with its default third argument, unlike respondeEEncerra,
// which passes false.
void TfrmFiles::respondeServico(const std::vector<std::string>& linhas, const std::string& nome) {
    std::vector<std::string> limpas;
    for (const auto& l : linhas)
        limpas.push_back(umaLinha(l));
    gravaRespostaEmArquivo(limpas, nome);
}

void TfrmFiles::respondeEEncerra(const std::vector<std::string>& linhas, const std::string& nome,
                                 const PedidoServico& p) {
    // The mark records the answer name and the month folder. Order matters: mark, then answer,
    // then archive, then remove the mark, so an interruption at any step leaves enough on disk for
    // the next run to decide.
    const fs::path marca = MarcaRespondido(p.caminho);
    // Found by the next run with the staged answer beside it, the mark says: archive, do not read again.
    // Without the staged answer, the answer was never written and the request is read again.
    if (!GravaArquivoInteiro(marca, nome + "\n" + p.arquivoMes.string() + "\n"))
        m_log.warning(kFonte, "marca de pedido respondido não gravada: " + marca.string());
    std::vector<std::string> limpas;
    for (const auto& l : linhas)
        limpas.push_back(umaLinha(l));
    // If the answer cannot be written, the mark is removed and the error propagates, so the
    // request is neither archived nor marked and is read again.
    try {
        gravaRespostaEmArquivo(limpas, nome, false);
    } catch (...) {
        std::error_code ec;
        fs::remove(marca, ec);
        throw;
    }
    encerraPedido(p);
    std::error_code ec;
    fs::remove(marca, ec);
    // The answer is copied out only after the request is archived and its mark removed.
    Nome_dos_arquivos("COPIAR_RETORNO", "", nome, "", 0, 0);
}

std::string TfrmFiles::processaNoMotor(const std::string& comando, const std::string& argumento,
                                       long long numero, int serie, int modelo) {
    // An unbound Processar throws instead of calling an empty function. The readers catch this and
    // answer it as an error.
    if (!nota.motor.Processar)
        throw std::runtime_error("o motor fiscal não está ligado aos leitores de pedidos");
    return nota.motor.Processar(comando, argumento, numero, serie, modelo);
}

void TfrmFiles::configuraMotor(const std::string& cnpj, int modelo,
                               const std::optional<std::chrono::year_month_day>& dataNota) {
    // Folders come from the CNPJ, the model and the note's date. When the note has no date,
    // today's date is used.
    const PastasEmpresa pastas = Pasta_dos_arquivos(cnpj, modelo, dataNota.value_or(hojeDe(nota)));
    // Unlike Processar, a missing LerConfiguracao is skipped silently. Each reader calls this just
    // before it calls the motor.
    if (nota.motor.LerConfiguracao) nota.motor.LerConfiguracao(cnpj, PastaComunicacao, pastas);
}

void TfrmFiles::Ler_File_Danfe(const std::string& arquivo, const std::string& cnpjDado, long long numero,
                               int serie, int modelo) {
    // The normalized CNPJ is used for the answer name, the lookup and the key checks alike.
    const std::string cnpj = ChaveCnpj(cnpjDado);
    const std::string nome = NomeResposta("resp-danfe", cnpj, serie, numero);
    const PedidoServico pedido = iniciaPedido(arquivo);
    auto responde = [&](const std::string& resultado, const std::string& mensagem) {
        respondeServico({"Resultado=" + resultado, "Mensagem=" + mensagem}, nome);
        m_log.info(kFonte, "danfe " + std::to_string(numero) + " série " + std::to_string(serie) + ": " +
                               resultado + " " + mensagem);
    };
    // Thrown before anything is answered or archived, so the request stays in req.
    if (!nota.dtmNFE) throw std::runtime_error("banco de dados da NFE não ligado ao leitor de DANFE");
    auto& db = *nota.dtmNFE;
    // The name numbers the note and the cycle takes it for an NF-e; its key, when the request has one,
    // says whether it is an NFC-e.
    if (modelo == 0) modelo = 55;
    // The key can override even a model the request gave. For example, modelo 55 with a key whose
    // model is 65 becomes 65. Any read failure is ignored here, because the same read at the start
    // of the try below throws again and is answered there.
    try {
        if (modeloDaChave(ultimo(leChaves(pedido.caminho), "chavenfe")) == 65) modelo = 65;
    } catch (const std::exception&) {
        // unreadable here; read again below, where the failure is answered
    }
    const auto n = BuscaNotaStaging(db, cnpj, numero, serie, modelo, true);
    // An unknown note is answered 999 asking for a consulta, and the request is archived.
    if (!n) {
        responde("999",
                 "Rejeição:Nota Fiscal com Status nao autorizada, faça uma consulta de NFE para atualizar "
                 "seu STATUS.");
        encerraPedido(pedido);
        return;
    }
    try {
        const ChavesPedido chaves = leChaves(pedido.caminho);
        std::string chave = ultimo(chaves, "chavenfe");
        // A request without chavenfe uses the key stored for the note.
        if (chave.empty()) chave = n->chaveNFe;
        // The key must first be valid for this CNPJ and then belong to this number and series. The
        // first non-empty reason is the rejection.
        std::string motivo = motivoChaveInvalida(chave, cnpj);
        if (motivo.empty()) motivo = motivoChaveDeOutraNota(chave, numero, serie);
        if (!motivo.empty()) {
            responde("999", "Rejeição:" + motivo);
            encerraPedido(pedido);
            return;
        }
        // The argument is the key followed by every printer, each ended by '^'. Key K with
        // printers A and B gives "K^A^B^".
        std::string argumento = chave + "^";
        for (const auto& impressora : todos(chaves, "impressora"))
            argumento += impressora + "^";
        configuraMotor(cnpj, modelo, n->dataNota);
        const std::string r = processaNoMotor("IMPRIMIR", argumento);
        // The motor answers "OK^..." on success. Anything else is a rejection whose text follows
        // the first '^'.
        if (TextoAntes(r, '^') == "OK") {
            // Both updates are committed together. A failed commit throws and is answered as an
            // error below.
            db.UPDATEFILE("notas", data::Atribuicoes::Valor("Mensagem_danfe", "Danfe Gerado com Sucesso"),
                          data::Condicao::Igual("id_Nota", n->idNota));
            // Printing again does not undo a cancellation or a voiding: those keep their own status.
            db.UPDATEFILE("notas", data::Atribuicoes::Valor("Status", 5),
                          data::Condicao("id_Nota = ? and status < ?", {n->idNota, 5}));
            if (!db.dtmNFECommit()) throw std::runtime_error("a impressão do DANFE não foi gravada no banco");
            responde("4012", "Danfe Gerado com Sucesso");
        } else {
            responde("999", "Rejeição:" + TextoDepois(r, '^'));
        }
    } catch (const data::BancoIndisponivel&) {
        throw;
    } catch (const std::exception& e) {
        m_log.error(kFonte, "danfe " + std::to_string(numero) + ": " + e.what());
        desfazOuAdia(e);
        responde("999", std::string("Erro: Danfe - ") + e.what());
    }
    // Reached after success, a motor rejection or an error answered in the catch. In each case the
    // request is archived.
    encerraPedido(pedido);
}

void TfrmFiles::Ler_File_Email(const std::string& arquivo, const std::string& cnpjDado, long long numero,
                               int serie, int modeloDado) {
    const std::string cnpj = ChaveCnpj(cnpjDado);
    const std::string nome = NomeResposta("resp-email", cnpj, serie, numero);
    const PedidoServico pedido = iniciaPedido(arquivo);
    auto responde = [&](const std::string& resultado, const std::string& mensagem) {
        respondeServico({"Resultado=" + resultado, "Mensagem=" + mensagem}, nome);
        m_log.info(kFonte, "email " + std::to_string(numero) + " série " + std::to_string(serie) + ": " +
                               resultado + " " + mensagem);
    };
    if (!nota.dtmNFE) throw std::runtime_error("banco de dados da NFE não ligado ao leitor de e-mail");
    auto& db = *nota.dtmNFE;
    int modelo = modeloDado;
    ChavesPedido chaves;
    try {
        // Unlike the DANFE reader, an unreadable request is answered 4013 and archived at once.
        chaves = leChaves(pedido.caminho);
    } catch (const std::exception& e) {
        responde("4013", std::string(" Email ") + e.what());
        encerraPedido(pedido);
        return;
    }
    const auto listaChaves = todos(chaves, "chavenfe");
    // The model comes from the last chavenfe only when the request gave none. Keys of fewer than
    // 22 characters are rejected with motivoChaveInvalida's reason. A request without a key gives
    // 55.
    if (modelo == 0) {
        const std::string chave = ultimo(chaves, "chavenfe");
        if (!chave.empty() && chave.size() < 22) {
            responde("4013", "Rejeição:" + motivoChaveInvalida(chave, cnpj));
            encerraPedido(pedido);
            return;
        }
        // Without a key the note is the one the file name numbers, of the model this role serves.
        modelo = chave.empty() ? 55 : modeloDaChave(chave);
    }
    // Looked up before the keys are checked, so an unknown note is rejected even when the
    // request's keys are valid.
    const auto n = BuscaNotaStaging(db, cnpj, numero, serie, modelo, true);
    if (!n) {
        responde("4013", "Rejeição:Nota fiscal com status não autorizada.");
        encerraPedido(pedido);
        return;
    }
    try {
        std::vector<std::string> lista = listaChaves;
        // All of the request's keys are sent. Only when there are none does the note's stored key
        // stand in.
        if (lista.empty() && !n->chaveNFe.empty()) lista.push_back(n->chaveNFe);
        if (lista.empty()) {
            responde("4013", "Rejeição:o pedido não traz chave de acesso e a nota " + std::to_string(numero) +
                                 " não tem uma gravada");
            encerraPedido(pedido);
            return;
        }
        std::string argumento;
        // One invalid key rejects the whole request, and the motor is not called.
        for (const auto& chave : lista) {
            if (const std::string motivo = motivoChaveInvalida(chave, cnpj); !motivo.empty()) {
                responde("4013", "Rejeição:" + motivo);
                encerraPedido(pedido);
                return;
            }
            argumento += chave + "^";
        }
        argumento += "#";
        for (const auto& destino : todos(chaves, "destinatario")) {
            // Only a recipient containing '@' has its address checked. Other values pass through
            // unchanged.
            if (destino.find('@') != std::string::npos && !mail::EnderecoValido(destino)) {
                responde("4013", "Rejeição:endereço de e-mail inválido: \"" + destino + "\"");
                encerraPedido(pedido);
                return;
            }
            argumento += destino + "^";
        }
        argumento += "#";
        // A flag is included only when its last value, lowercased, is "sim". A missing flag or any
        // other value leaves the attachment out.
        for (const char* anexo : {"anexopdf", "anexoxml", "anexoprotocolo"})
            if (Minusculas(ultimo(chaves, anexo)) == "sim") argumento += std::string(anexo) + "^";
        argumento += "#" + ultimo(chaves, "assunto");

        configuraMotor(cnpj, modelo, n->dataNota);
        const std::string r = processaNoMotor("ENVIAR_EMAIL", argumento);
        if (TextoAntes(r, '^') == "OK") {
            db.UPDATEFILE("notas", data::Atribuicoes::Valor("Mensagem_email", "email envaido"),
                          data::Condicao::Igual("id_Nota", n->idNota));
            if (!db.dtmNFECommit()) throw std::runtime_error("o envio do e-mail não foi gravado no banco");
            responde("4014", "Email Enviado");
        } else {
            std::string motivo = TextoDepois(r, '^');
            // An empty motor reason is replaced by a fixed message, so the answer never carries a
            // blank Mensagem.
            if (motivo.empty()) motivo = "nenhum destinatário de e-mail nem pasta de cópia no pedido";
            responde("4013", motivo);
        }
    } catch (const data::BancoIndisponivel&) {
        throw;
    } catch (const std::exception& e) {
        m_log.error(kFonte, "email " + std::to_string(numero) + ": " + e.what());
        desfazOuAdia(e);
        responde("4013", std::string(" Email ") + e.what());
    }
    encerraPedido(pedido);
}

void TfrmFiles::Ler_File_Consulta(const std::string& arquivo, const std::string& cnpjDado, long long numero,
                                  int serie, int modeloDado) {
    const std::string cnpj = ChaveCnpj(cnpjDado);
    const std::string nome = NomeResposta("resp-consulta", cnpj, serie, numero);
    const PedidoServico pedido = iniciaPedido(arquivo);
    // Declared before recusa, which captures it by reference. A refusal therefore reports the key
    // known at that moment: empty before the read, the request's key after it, and the note's key
    // once that is filled in.
    std::string chave;
    auto recusa = [&](const std::string& mensagem) {
        // A refusal carries the same eight fields as an answered consulta, with zeros in place of
        // the SEFAZ data.
        respondeServico({"Resultado=999", "Mensagem=" + mensagem, "Recibo=0", "ChaveNFe=" + chave,
                         "NumeroLote=0", "nProtocolo=0", "DataAutCanc=" + hojeCurto(nota), "HoraAutCanc=0"},
                        nome);
        m_log.info(kFonte, "consulta " + std::to_string(numero) + " série " + std::to_string(serie) +
                               ": 999 " + mensagem);
    };
    if (!nota.dtmNFE) throw std::runtime_error("banco de dados da NFE não ligado ao leitor de consultas");
    auto& db = *nota.dtmNFE;
    ChavesPedido chaves;
    try {
        chaves = leChaves(pedido.caminho);
    } catch (const std::exception& e) {
        recusa(std::string("Erro: Consulta - ") + e.what());
        encerraPedido(pedido);
        return;
    }
    chave = ultimo(chaves, "chavenfe");
    int modelo = modeloDado;
    // Resolution order: the given model; then the key's model, rejecting keys under 22 characters;
    // then modelo_nfe when positive; then 55. For example, no key and modelo_nfe "65" gives 65.
    if (modelo == 0) {
        if (!chave.empty()) {
            if (chave.size() < 22) {
                recusa("Erro:" + motivoChaveInvalida(chave, cnpj));
                encerraPedido(pedido);
                return;
            }
            modelo = modeloDaChave(chave);
        } else {
            // Neither key nor model: the note the file name numbers, of the NF-e model.
            const long long m = CodigoNumerico(ultimo(chaves, "modelo_nfe"));
            modelo = m > 0 ? static_cast<int>(m) : 55;
        }
    }
    const auto n = BuscaNotaStaging(db, cnpj, numero, serie, modelo, false);
    if (!n) {
        recusa("Erro:Nota fiscal nao localizada no banco de dados.");
        encerraPedido(pedido);
        return;
    }
    // With no key in either the request or the note, the throw below is answered as an error and
    // the note is not queried.
    if (chave.empty()) chave = n->chaveNFe;
    try {
        if (chave.empty())
            throw std::runtime_error("a nota " + std::to_string(numero) +
                                     " ainda não tem chave de acesso (não foi assinada)");
        // The row the answer is stored into must be the note queried.
        std::string motivo = motivoChaveInvalida(chave, cnpj);
        // The result is stored in the note's row, so a key for another number or series is refused
        // before the query.
        if (motivo.empty()) motivo = motivoChaveDeOutraNota(chave, numero, serie);
        if (!motivo.empty()) {
            recusa("Erro:" + motivo);
            encerraPedido(pedido);
            return;
        }
        configuraMotor(cnpj, modelo, n->dataNota);
        if (!nota.motor.Consultar)
            throw std::runtime_error("consulta por chave indisponível: o motor fiscal não está ligado");
        const ResultadoNota r = nota.motor.Consultar(chave);
        // A failed query is refused with the motor's reason, and the note is left unchanged.
        if (r.Falhou()) {
            recusa("Erro:" + r.falha);
        } else {
            // A result without cStat counts as 0, which also becomes the answer's Resultado.
            const int codigo = r.cStat.value_or(0);
            // Only notes below status 2 take the queried situation, so later statuses are not
            // overwritten. cStat 100 sets Status 2 and any other code sets 1. Recibo and protocolo
            // are cut to 15 characters and the message to 200. The result's key is stored, or the
            // queried key when the result has none.
            if (n->status < 2) {
                db.UPDATEFILE("notas",
                              data::Atribuicoes::Valor("nRetorno_nota", codigo)
                                  .E("nRecibo", data::PrimeirosCaracteres(r.recibo, 15))
                                  .E("ChaveNFe", r.chave.empty() ? chave : r.chave)
                                  .E("Status", codigo == 100 ? 2 : 1)
                                  .E("nProtocolo", data::PrimeirosCaracteres(r.protocolo, 15))
                                  .E("Mensagem_nota", data::PrimeirosCaracteres(r.mensagem, 200))
                                  .E("hambiente", ambienteMotor()),
                              data::Condicao::Igual("id_Nota", n->idNota));
                // A failed commit throws. The catch then answers with an error instead of the
                // queried situation.
                if (!db.dtmNFECommit())
                    throw std::runtime_error("a situação consultada não foi gravada no banco");
            }
            respondeServico({"Resultado=" + std::to_string(codigo), "Mensagem=" + r.mensagem,
                             "Recibo=" + r.recibo, "ChaveNFe=" + r.chave, "NumeroLote=" + r.lote,
                             "nProtocolo=" + r.protocolo, "DataAutCanc=" + r.memo, "HoraAutCanc=" + r.cUF},
                            nome);
            m_log.info(kFonte, "consulta " + std::to_string(numero) + " série " + std::to_string(serie) +
                                   ": " + std::to_string(codigo) + " " + r.mensagem);
        }
    } catch (const data::BancoIndisponivel&) {
        throw;
    } catch (const std::exception& e) {
        m_log.error(kFonte, "consulta " + std::to_string(numero) + ": " + e.what());
        desfazOuAdia(e);
        recusa(std::string("Erro: Consulta - ") + e.what());
    }
    encerraPedido(pedido);
}

void TfrmFiles::Ler_File_Status(const std::string& arquivo, const std::string& cnpjDado, long long numero,
                                int serie) {
    const std::string cnpj = ChaveCnpj(cnpjDado);
    // The request file is deleted through Nome_dos_arquivos rather than archived with
    // encerraPedido. No database or motor is touched, and the answer is the single line "Status
    // Ok".
    Nome_dos_arquivos("DELETAR", "", arquivo, cnpj, serie, numero);
    const std::string nome = NomeResposta("resp-Status", cnpj, serie, numero);
    respondeServico({"Status Ok"}, nome);
    m_log.info(kFonte, "status: " + arquivo + " respondido com " + nome);
}

} // namespace kestrova
