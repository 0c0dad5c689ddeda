/*
 * Manages the program's folder trees and the file exchange with the ERP. The constructor creates
 * the NFE and NFC-E base folders, and Pasta_dos_arquivos builds a company's year and month tree
 * and makes it current. Loadfiles lists a CNPJ's pending requests in the communication folder's
 * "-fil", and Nome_dos_arquivos moves requests into the model base's "req", responses from its
 * "resp" to "-Resp", and finished requests into the month's "req". Every move goes through move,
 * which copies to CaminhoParcial(destino), renames, then removes the source; RetomaInterrompidos
 * clears partial copies and hands back requests and responses a killed run left behind. Warnings
 * are logged once per key through m_avisados, and lasting move failures through m_condicoes.
 */
#include "exchange/TfrmFiles.h"

#include <fstream>

#include "exchange/ArquivosTroca.h"
#include "infra/log/Log.h"
#include "platform/Installation.h"
#include "platform/Tempos.h"
#include "util/Cnpj.h"
#include "util/frmfunczvk.h"

namespace kestrova {

namespace fs = std::filesystem;

namespace {
constexpr const char* kFonte = "TfrmFiles";

// Subfolders of a month folder, parents before children.
constexpr const char* kSubpastasMes[] = {"xml_proc",
                                         "xml_proc/Canc",
                                         "xml_n_aut",
                                         "xml_outros",
                                         "xml_outros/Cce",
                                         "xml_outros/Inutil",
                                         "xml_outros/Evento",
                                         "xml_outros/DPEC",
                                         "req",
                                         "resp",
                                         "pdf"};
} // namespace

// Production and homologation of one company get separate trees: key K gives folder "K", or
// "K_Hom" in homologation.
std::string NomePastaEmpresa(const std::string& cnpj, bool homologacao) {
    return ChaveCnpj(cnpj) + (homologacao ? "_Hom" : "");
}

TfrmFiles::TfrmFiles(log::Log& log, const platform::Installation& inst, const platform::Tempos& tempos,
                     const std::string& tituloAplicacao)
    : m_log(log), m_inst(inst), m_tempos(tempos), m_condicoes(log, kFonte) {
    PastaPrograma = inst.home;
    criaPasta(PastaPrograma);
    PastaBaseNFCE = FilhoSemCaixa(PastaPrograma, "NFC-E");
    PastaBaseNFE = FilhoSemCaixa(PastaPrograma, "NFE");
    // The supervisor role is decided by ContemTexto on "PRINCIPAL" and the application title.
    const bool supervisor = ContemTexto("PRINCIPAL", tituloAplicacao);
    for (const auto& base : {PastaBaseNFCE, PastaBaseNFE}) {
        criaPasta(base);
        for (const char* sub : {"-fil", "-resp", "req", "resp", "Tmp_log", "XmlTmp"})
            criaPasta(FilhoSemCaixa(base, sub));
        if (!supervisor) continue;
        // Scratch XML of the fiscal engine left from an earlier run; only the supervisor clears it,
        // so that a sibling starting later never removes a file the engine is working with.
        auto scratch = FilhoSemCaixa(base, "XmlTmp");
        std::error_code ec;
        // With the error_code overloads, a folder that cannot be listed (for instance, one whose
        // creation failed) just ends the loop instead of throwing.
        for (fs::directory_iterator it(scratch, ec), fim; !ec && it != fim; it.increment(ec)) {
            std::error_code ecTipo;
            // is_regular_file follows links, so links to files are excluded by the second test and
            // only real XML files are removed.
            if (!it->is_regular_file(ecTipo) || it->is_symlink(ecTipo)) continue;
            if (!CasaMascara(it->path().filename().string(), "*.xml")) continue;
            std::error_code ecApaga;
            // remove returns false without an error when the file is already gone; only a real
            // failure is warned about.
            if (!fs::remove(it->path(), ecApaga) && ecApaga)
                m_log.warning(kFonte,
                              "não foi possível apagar " + it->path().string() + ": " + ecApaga.message());
        }
    }
    // NFE stays the current base until Pasta_dos_arquivos chooses one; an empty StringPapel
    // accepts every request.
    PastaBaseModelo = PastaBaseNFE;
    StringPapel.clear();
    Pronto = true;
}

void TfrmFiles::criaPasta(const fs::path& pasta) {
    std::error_code ec;
    // create_directory gives false with no error when the folder already exists; after an error, a
    // folder that exists anyway (made by a sibling meanwhile) is still accepted.
    if (fs::create_directory(pasta, ec) || !ec) return;
    if (fs::is_directory(pasta)) return;
    avisaUmaVez("pasta:" + pasta.string(),
                "não foi possível criar a pasta " + pasta.string() + ": " + ec.message());
}

void TfrmFiles::avisaUmaVez(const std::string& chave, const std::string& texto) {
    // insert reports true only the first time a key is seen, so each distinct folder or name is
    // warned about once for the life of the object.
    if (m_avisados.insert(chave).second) m_log.warning(kFonte, texto);
}

PastasEmpresa TfrmFiles::Pasta_dos_arquivos(const std::string& cnpj, int modelo,
                                            std::chrono::year_month_day data) {
    PastasEmpresa p;
    // The month number 1 to 12 goes to NomeMes; the year is padded to width 4 by ZeroEsquerda, so
    // 2024 gives "ano2024".
    p.nomeMes = NomeMes(static_cast<int>(static_cast<unsigned>(data.month())));
    p.nomeAno = "ano" + ZeroEsquerda(static_cast<int>(data.year()), 4);
    const std::string chave = ChaveCnpj(cnpj);
    // Refused before any folder is made, so no company folder named "" or "_Hom" can appear.
    if (chave.empty()) throw std::runtime_error("CNPJ vazio: a pasta da empresa não pode ser preparada");
    // With EmHomologacao unset, every company is treated as production.
    const bool homologacao = EmHomologacao && EmHomologacao(chave);
    // Model 65 uses the NFC-E base; any other model uses the NFE base.
    p.baseModelo = modelo == 65 ? PastaBaseNFCE : PastaBaseNFE;

    criaPasta(p.baseModelo);
    auto empresa = FilhoSemCaixa(p.baseModelo, NomePastaEmpresa(cnpj, homologacao));
    criaPasta(empresa);
    auto ano = FilhoSemCaixa(empresa, p.nomeAno);
    criaPasta(ano);
    auto mes = FilhoSemCaixa(ano, p.nomeMes);
    criaPasta(mes);
    // An entry with one "/" is split into two FilhoSemCaixa steps; the list puts parents first, so
    // "xml_proc" exists before "xml_proc/Canc" is created.
    for (const char* sub : kSubpastasMes) {
        std::string relativo(sub);
        auto barra = relativo.find('/');
        fs::path alvo =
            barra == std::string::npos
                ? FilhoSemCaixa(mes, relativo)
                : FilhoSemCaixa(FilhoSemCaixa(mes, relativo.substr(0, barra)), relativo.substr(barra + 1));
        criaPasta(alvo);
    }
    criaPasta(FilhoSemCaixa(mes, "tmp_log"));
    // The current folders change only after the tree is prepared; the empty-CNPJ throw leaves them
    // as they were.
    p.mes = mes;
    PastaBaseModelo = p.baseModelo;
    PastaMes = p.mes;
    NomePastaAno = p.nomeAno;
    NomePastaMes = p.nomeMes;
    return p;
}

fs::path TfrmFiles::PastaComunicacaoLocal() const {
    // Trailing separators are stripped: "X:\com\" becomes "X:\com", and "\" alone becomes empty.
    std::string texto = PastaComunicacao;
    while (!texto.empty() && (texto.back() == '\\' || texto.back() == '/'))
        texto.pop_back();
    // An empty exchange folder would otherwise turn into the root of the file system.
    if (texto.empty()) return {};
    // The configured path is mapped through the installation's drives; no mapping gives an empty
    // path, and a relative result is taken under the installation home.
    auto local = platform::localPath(texto, m_inst.drives);
    if (!local) return {};
    if (local->is_relative()) return m_inst.home / *local;
    return *local;
}

fs::path TfrmFiles::PastaEntrada() const {
    auto com = PastaComunicacaoLocal();
    // An unavailable communication folder yields an empty path, which callers test so that "-fil"
    // is never created relative to the working directory.
    return com.empty() ? fs::path() : FilhoSemCaixa(com, "-fil");
}

fs::path TfrmFiles::PastaRespostas() const {
    auto com = PastaComunicacaoLocal();
    return com.empty() ? fs::path() : FilhoSemCaixa(com, "-Resp");
}

void TfrmFiles::DefinePastaComunicacao(const std::string& pathComunicacao) {
    PastaComunicacao = pathComunicacao;
    // The stored path always ends in one separator; an empty setting becomes "\", which
    // PastaComunicacaoLocal reduces back to empty.
    if (PastaComunicacao.empty() || (PastaComunicacao.back() != '\\' && PastaComunicacao.back() != '/'))
        PastaComunicacao += '\\';
}

// The result is in listing order, for example "A#K.txt^B#K.txt^"; it is empty when nothing matches
// or the folder is unavailable.
std::string TfrmFiles::Loadfiles(const std::string& pathComunicacao, const std::string& cnpj) {
    DefinePastaComunicacao(pathComunicacao);
    auto local = PastaComunicacaoLocal();
    if (local.empty()) {
        avisaUmaVez("com:" + pathComunicacao, "pasta de comunicação \"" + pathComunicacao +
                                                  "\" vazia ou numa unidade não mapeada; arquivos do CNPJ " +
                                                  cnpj + " não serão lidos");
        return {};
    }
    auto entrada = PastaEntrada();
    criaPasta(entrada);
    criaPasta(PastaRespostas());

    std::string lista;
    // Only names ending in "#" plus the company key and ".txt" belong to this CNPJ.
    for (const auto& nome : GetFileList(entrada, "*#" + ChaveCnpj(cnpj) + ".txt", false)) {
        // "^" separates the entries of the pending list: such a name cannot travel in it.
        if (nome.find('^') != std::string::npos) {
            avisaUmaVez("nome:" + (entrada / nome).string(),
                        "arquivo " + (entrada / nome).string() + " ignorado: o nome contém \"^\"");
            continue;
        }
        // The role words in StringPapel filter which requests this process takes.
        if (Tem_nome_na_lista(nome, StringPapel)) lista += nome + "^";
    }
    return lista;
}

// Does nothing when the communication folder is unavailable, so stranded files stay in the base
// folders until it is reachable.
void TfrmFiles::RetomaInterrompidos(const std::string& pathComunicacao, const std::string& cnpj) {
    DefinePastaComunicacao(pathComunicacao);
    const fs::path entrada = PastaEntrada();
    const fs::path respostas = PastaRespostas();
    if (entrada.empty() || respostas.empty()) return;
    criaPasta(entrada);
    criaPasta(respostas);
    const std::string mascara = "*#" + ChaveCnpj(cnpj) + ".txt";
    // Copies a kill cut short: the file they were copied from is still in place.
    const auto apagaParciais = [&](const fs::path& pasta) {
        // Hidden partial copies match "." + mask + ".parcial"; removing them is harmless because
        // move keeps its source until the rename succeeds.
        for (const auto& nome : GetFileList(pasta, "." + mascara + ".parcial", false)) {
            std::error_code ec;
            fs::remove(pasta / nome, ec);
        }
    };
    apagaParciais(entrada);
    apagaParciais(respostas);
    // Both bases are checked because the interrupted run may have been working with either model.
    for (const auto& base : {PastaBaseNFE, PastaBaseNFCE}) {
        const fs::path req = FilhoSemCaixa(base, "req"), resp = FilhoSemCaixa(base, "resp");
        apagaParciais(req);
        apagaParciais(resp);
        // A request marked answered whose answer is staged was answered before the kill: it is archived,
        // not read again, and its answer is delivered below.
        const std::string sufixo = ".respondido";
        for (const auto& nomeMarca : GetFileList(req, "." + mascara + sufixo, false)) {
            // ".A#K.txt.respondido" loses its leading dot and the 11-character suffix, giving
            // "A#K.txt".
            const std::string nome = nomeMarca.substr(1, nomeMarca.size() - 1 - sufixo.size());
            if (!Tem_nome_na_lista(nome, StringPapel)) continue;
            std::string resposta, arquivo;
            {
                // The mark's first line is the answer's name and its second is the archive folder.
                std::ifstream in(req / nomeMarca);
                std::getline(in, resposta);
                std::getline(in, arquivo);
            }
            std::error_code ec;
            // A request is archived only when its answer is staged in resp and the request is
            // still in req. Otherwise only the mark is removed, and the request loop below sends
            // it back to "-fil". Marks are handled first so that an answered request is not sent
            // back.
            if (NomeSeguro(resposta) && !arquivo.empty() && fs::exists(resp / resposta, ec) &&
                fs::exists(req / nome, ec)) {
                if (move(req / nome, fs::path(arquivo) / nome))
                    m_log.warning(kFonte, "pedido " + nome + " já respondido (" + resposta +
                                              ") numa execução interrompida; arquivado sem ser lido de novo");
                else
                    continue; // the mark stays until the request is archived
            }
            fs::remove(req / nomeMarca, ec);
        }
        for (const auto& nome : GetFileList(req, mascara, false)) {
            if (!Tem_nome_na_lista(nome, StringPapel)) continue;
            std::error_code ec;
            // symlink_status makes even a dangling link in "-fil" count as occupying the name.
            if (fs::exists(fs::symlink_status(entrada / nome, ec))) {
                avisaUmaVez("retoma:" + (req / nome).string(),
                            "pedido " + nome + " interrompido fica em " + req.string() +
                                ": a pasta de troca já tem um pedido com esse nome");
                continue;
            }
            if (move(req / nome, entrada / nome))
                m_log.warning(kFonte, "pedido " + nome +
                                          " ficou sem resposta numa execução interrompida; volta para " +
                                          entrada.string());
        }
        // This also delivers the answers of requests archived by the mark loop above.
        for (const auto& nome : GetFileList(resp, mascara, false)) {
            if (!Tem_nome_na_lista(nome, StringPapel)) continue;
            if (move(resp / nome, respostas / nome))
                m_log.warning(kFonte, "resposta " + nome + " de uma execução interrompida entregue em " +
                                          respostas.string());
        }
    }
}

// ".../req/A#K.txt" gives ".../req/.A#K.txt.respondido", the form the mark loop in
// RetomaInterrompidos lists.
fs::path MarcaRespondido(const fs::path& pedido) {
    return pedido.parent_path() / ("." + pedido.filename().string() + ".respondido");
}

std::vector<std::string> TfrmFiles::GetFileList(const fs::path& pasta, const std::string& mascara,
                                                bool comCaminho) {
    std::vector<std::string> nomes;
    std::error_code ec;
    fs::directory_iterator it(pasta, ec);
    // The mask is checked before the status, so non-matching entries cost no extra call.
    for (fs::directory_iterator fim; !ec && it != fim; it.increment(ec)) {
        const std::string nome = it->path().filename().string();
        if (!CasaMascara(nome, mascara)) continue;
        std::error_code ecTipo;
        auto estado = it->symlink_status(ecTipo);
        // symlink_status does not follow links, so a link to a regular file is also left out.
        if (ecTipo || !fs::is_regular_file(estado)) continue; // folders, links and the like
        if (!NomeSeguro(nome)) {
            avisaUmaVez("nome:" + it->path().string(),
                        "arquivo ignorado, o nome não é um nome simples: " + nome);
            continue;
        }
        // A file is kept when its attributes cannot be read, when the archive bit is set, or when
        // they are exactly normal.
        if (auto atributos = AtributosDos(it->path());
            atributos && !(*atributos & kAtributoArquivo) && *atributos != kAtributoNormal)
            continue;
        nomes.push_back(comCaminho ? it->path().string() : nome);
    }
    return nomes;
}

// With papeis "NOTA^DANFE", the words "NOTA" and "DANFE" are each tried with ContemTexto against
// the name. An empty papeis accepts every name.
bool TfrmFiles::Tem_nome_na_lista(const std::string& nome, const std::string& papeis) {
    if (papeis.empty()) return true;
    std::string resto = papeis;
    while (true) {
        auto pos = resto.find('^');
        std::string palavra = resto.substr(0, pos);
        if (ContemTexto(palavra, nome)) return true;
        if (pos == std::string::npos) return false;
        resto.erase(0, pos + 1);
    }
}

bool TfrmFiles::move(const fs::path& origem, const fs::path& destino) {
    std::error_code ec;
    auto estado = fs::symlink_status(origem, ec);
    // A missing source returns false with nothing logged.
    if (!fs::exists(estado)) return false; // nothing to move
    if (!fs::is_regular_file(estado)) {
        avisaUmaVez("mover:" + origem.string(), origem.string() + " não é um arquivo comum; não foi movido");
        return false;
    }
    // The copy goes to a hidden name first and takes its real name only when complete, so the
    // reader of the destination folder (the ERP, for responses) never sees a partial file.
    // A file that cannot be moved is tried again on every tick: its failure is logged when it starts
    // and when it ends.
    const std::string condicao = "mover:" + origem.string();
    const fs::path temporario = CaminhoParcial(destino);
    // A failed copy leaves the source untouched; the remove clears whatever part of the temporary
    // file was written.
    if (!CopiaArquivo(origem, temporario)) {
        fs::remove(temporario, ec);
        m_condicoes.start(condicao, log::Level::Error,
                          "não foi possível copiar " + origem.string() + " para " + destino.string() +
                              "; o arquivo continua em " + origem.string());
        return false;
    }
    // rename replaces an existing non-directory destination, so the complete file appears under
    // its name in one step.
    fs::rename(temporario, destino, ec);
    if (ec) {
        m_condicoes.start(condicao, log::Level::Error,
                          "não foi possível gravar " + destino.string() + ": " + ec.message() +
                              "; o arquivo continua em " + origem.string());
        fs::remove(temporario, ec);
        return false;
    }
    platform::pausa(m_tempos.PausaAposCopia);
    // False with no error means the source has already disappeared; the move then counts as done.
    if (!fs::remove(origem, ec) && ec) {
        // Two copies would be served twice: keep the original only.
        m_condicoes.start(condicao, log::Level::Error,
                          "não foi possível apagar " + origem.string() + " depois da cópia: " + ec.message() +
                              "; a cópia em " + destino.string() + " foi desfeita");
        // Removing the copy leaves the source as the only file, to be moved again on a later tick.
        fs::remove(destino, ec);
        return false;
    }
    m_condicoes.end(condicao, origem.string() + " movido para " + destino.string());
    return true;
}

// operacao keeps its original case; only the comparison is upper-cased. With series 1 and number
// 25: RESP-INUTILIZA gives "1-25", carta kinds give "001000025", and any other kind gives
// "001000000025", each followed by "#" and the key.
std::string TfrmFiles::NomeResposta(const std::string& operacao, const std::string& cnpj, long long serie,
                                    long long numero) {
    const std::string op = Maiusculas(operacao);
    const std::string chave = ChaveCnpj(cnpj);
    if (op == "RESP-INUTILIZA")
        return operacao + std::to_string(serie) + "-" + std::to_string(numero) + "#" + chave + ".txt";
    if (op == "RESP-CARTA" || op == "RESP-IMPCARTA")
        return operacao + ZeroEsquerda(serie, 3) + ZeroEsquerda(numero, 6) + "#" + chave + ".txt";
    return operacao + ZeroEsquerda(serie, 3) + ZeroEsquerda(numero, 9) + "#" + chave + ".txt";
}

bool TfrmFiles::Nome_dos_arquivos(const std::string& operacao, const std::string& /*pasta*/,
                                  const std::string& arquivo, const std::string& cnpj, long long serie,
                                  long long numero) {
    // Operation words are matched regardless of case.
    const std::string op = Maiusculas(operacao);
    const bool operacaoDeArquivo =
        op == "COPIAR" || op == "DELETAR" || op == "COPIAR_RETORNO" || op == "COPIAR_REQ";
    if (!operacaoDeArquivo) {
        // Composing a name never touches a file and always succeeds.
        UltimoNomeArquivo = NomeResposta(operacao, cnpj, serie, numero);
        return true;
    }
    if (!NomeSeguro(arquivo)) {
        m_log.error(kFonte, operacao + " recusado: \"" + arquivo + "\" não é um nome de arquivo simples");
        return false;
    }
    if (op == "DELETAR") {
        auto entrada = PastaEntrada();
        if (entrada.empty()) return false;
        std::error_code ec;
        // A missing file returns false without logging.
        if (fs::remove(entrada / arquivo, ec)) return true;
        if (ec)
            m_log.error(kFonte,
                        "não foi possível apagar " + (entrada / arquivo).string() + ": " + ec.message());
        return false;
    }
    if (op == "COPIAR") {
        auto entrada = PastaEntrada();
        if (entrada.empty()) return false;
        // The request goes to the current model base's req, so Pasta_dos_arquivos must already
        // have chosen the model of this request.
        return move(entrada / arquivo, FilhoSemCaixa(PastaBaseModelo, "req") / arquivo);
    }
    if (op == "COPIAR_RETORNO") {
        auto respostas = PastaRespostas();
        if (respostas.empty()) {
            m_log.error(kFonte, "resposta " + arquivo +
                                    " não entregue: pasta de comunicação indisponível; fica em " +
                                    (FilhoSemCaixa(PastaBaseModelo, "resp") / arquivo).string());
            return false;
        }
        // "-Resp" is created again in case it was removed after Loadfiles.
        criaPasta(respostas);
        return move(FilhoSemCaixa(PastaBaseModelo, "resp") / arquivo, respostas / arquivo);
    }
    // COPIAR_REQ: archive a finished request in the month folder.
    if (PastaMes.empty()) {
        m_log.error(kFonte, "pedido " + arquivo + " não arquivado: pasta do mês ainda não preparada");
        return false;
    }
    return move(FilhoSemCaixa(PastaBaseModelo, "req") / arquivo, FilhoSemCaixa(PastaMes, "req") / arquivo);
}

} // namespace kestrova
