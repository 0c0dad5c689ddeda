#include "exchange/TextoNota.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <map>
#include <memory>

#include "data/Esquema.h"
#include "exchange/TextoNotaValores.h"

namespace kestrova {

namespace {

using namespace texto_nota;
using data::Pares;

// --- Records ---------------------------------------------------------------------------------------

// An in-memory record: keys in order of first appearance. A key given again replaces its value in
// place, so a repeated header (or a repeated key) never mixes two keys into one column.
struct Registro {
    const data::Tabela* tabela = nullptr; // nullptr: label/value group (rows of notas_Item_Ref or notas_obs)
    std::string secao;                    // for messages
    std::size_t capacidade = 0;
    Pares pares;

    bool vazio() const { return pares.empty(); }
};

struct Grupo {
    std::string
        referencia; // "[med]", "[rastro]", "[comb]", "[refnf]", ... ("" for [nfref] until its first key)
    int ctLin = 0;
    bool marcador = false;
    Registro reg;
};

struct Item {
    int numero = 0;
    Registro prod;
    std::string vtottrib;
    std::unique_ptr<Registro> di;
    std::vector<std::pair<std::string, Registro>> impostos; // rotulo -> record, in order of creation
    std::vector<Grupo> grupos;                              // [med] and [rastro], in order
    std::unique_ptr<Grupo> comb;
    std::unique_ptr<Registro> veic;
};

enum class Secao {
    Ignorada,
    Ide,
    Emit,
    Dest,
    Entrega,
    Retira,
    Transporta,
    Exporta,
    IcmsTot,
    IssqnTot,
    Transp,
    Vol,
    Prod,
    Imposto,
    Di,
    Icms,
    Ipi,
    Pis,
    Cofins,
    Issqn,
    Med,
    Rastro,
    Comb,
    VeicProd,
    Det,
    Ref,
    Fat,
    Dup,
    Pag,
    InfAdic,
};

struct ChaveIssqn {
    const char* chave;
    const char* coluna;
};
constexpr ChaveIssqn kIssqn[] = {
    {"vbc", "vbc"},           {"valiq", "picms"},      {"vissqn", "vicms"},       {"cmunfg", "vbcst"},
    {"clistserv", "vicmsst"}, {"csittrib", "modbcst"}, {"indiss", "cst"},         {"cmun", "ncst"},
    {"cpais", "qunid"},       {"nprocesso", "cSelo"},  {"indincentivo", "qSelo"},
};

constexpr int kMaxItens = 990;

// A line with a value that the text's rules skip, for the log.
struct LinhaIgnorada {
    int linha;
    std::string chave;
    std::string motivo;
};

class Analisador {
public:
    explicit Analisador(const OpcoesTextoNota& opcoes)
        : m_opcoes(opcoes), m_contadorMedRastro(opcoes.contadorGrupos), m_contadorRef(opcoes.contadorGrupos) {
        m_ide = novoRegistro("notas", "[ide]", 32);
        m_cab["EMIT"] = novoRegistro("notas_cab", "[emit]", 32);
        m_cab["DEST"] = novoRegistro("notas_cab", "[dest]", 29);
        m_cab["ENTREGA"] = novoRegistro("notas_cab", "[entrega]", 20);
        m_cab["RETIRA"] = novoRegistro("notas_cab", "[retira]", 20);
        m_cab["TRANSPORTA"] = novoRegistro("notas_cab", "[transporta]", 18);
        m_cab["EXPORTA"] = novoRegistro("notas_cab", "[exporta]", 14);
        m_icmsTot = novoRegistro("notas_totais", "[icmstot]", 27);
        m_issqnTot = novoRegistro("notas_totais", "[issqntot]", 27);
        m_transp = novoRegistro("notas_transp", "[transp]", 23);
    }

    NotaLida ler(std::string_view texto);

private:
    static Registro novoRegistro(const char* tabela, const std::string& secao, std::size_t capacidade) {
        Registro r;
        r.tabela = tabela ? &tabelaNFE(tabela) : nullptr;
        r.secao = secao;
        r.capacidade = capacidade;
        return r;
    }

    void cabecalho(const std::string& h);
    void chave(const std::string& k, const std::string& v);

    void poe(Registro& r, const std::string& chave, std::string valor, const std::string& colunaNome = {});
    void poeGrupo(Registro& r, const std::string& chave, const std::string& valor);
    Item& itemAtual();
    Registro& imposto(const char* rotulo, const char* secao, std::size_t capacidade);

    void gravaVolumePendente();
    void gravaProdutoPendente();
    void gravaFaturaPendente();
    void gravaPagamentoPendente();
    void gravaReferenciaPendente();
    void gravaGrupo(int nItem, const Grupo& g);
    void gravaObs(int nItem, const char* rotulo, const std::string& texto);
    void gravaRegistro(const Registro& r, Pares identificacao);
    void ignora(const std::string& chave, const std::string& valor, std::string motivo);
    std::string textoIgnoradas() const;

    const OpcoesTextoNota& m_opcoes;
    NotaLida m_nota;
    int m_linha = 0;
    Secao m_secao = Secao::Ignorada;
    std::string m_cabecalho;
    std::string m_motivoIgnorada = "antes do primeiro cabeçalho"; // why the ignored section is skipped
    std::vector<LinhaIgnorada> m_ignoradas;

    Registro m_ide;
    std::map<std::string, Registro> m_cab;
    Registro m_icmsTot, m_issqnTot, m_transp;
    std::unique_ptr<Registro> m_vol;
    std::unique_ptr<Item> m_item;
    int m_nItem = 0;
    std::string m_infAdProd;
    std::vector<std::string> m_slotsDet;
    int m_contadorMedRastro, m_contadorRef;
    std::unique_ptr<Grupo> m_ref;
    std::string m_nFat, m_vLiq;
    std::unique_ptr<Registro> m_dup;
    int m_nPar = 0;
    std::unique_ptr<Registro> m_pag;
    std::string m_vTroco;
    int m_linhaVTroco = 0;
    std::vector<std::size_t> m_linhasPag;
    std::string m_infCpl;
    std::optional<std::chrono::year_month_day> m_data;
};

void Analisador::poe(Registro& r, const std::string& chave, std::string valor,
                     const std::string& colunaNome) {
    if (valor.empty()) return;
    confereCaracteres(chave, valor, m_linha);
    const std::string nomeColuna = colunaNome.empty() ? chave : colunaNome;
    const data::Coluna* coluna = r.tabela->coluna(nomeColuna);
    if (!coluna)
        recusa(m_linha, "chave \"" + chave + "\" desconhecida em " + r.secao + ": não é campo da tabela " +
                            r.tabela->nome);
    valor = valorParaColuna(*r.tabela, *coluna, r.secao, chave, std::move(valor), m_linha, m_nota.avisos);
    for (auto& par : r.pares)
        if (minusculasAscii(par.first) == minusculasAscii(coluna->nome)) {
            par.second = std::move(valor);
            return;
        }
    if (r.pares.size() >= r.capacidade)
        recusa(m_linha, r.secao + " passa do limite de " + std::to_string(r.capacidade) +
                            " campos (chave \"" + chave + "\")");
    r.pares.emplace_back(coluna->nome, std::move(valor));
}

// Groups stored one row per key: the key is the row's label (notas rotulo, 50 wide) and the value
// its text (200 wide).
void Analisador::poeGrupo(Registro& r, const std::string& chave, const std::string& valor) {
    if (valor.empty()) return;
    confereCaracteres(chave, valor, m_linha);
    if (caracteres(chave) > 50)
        recusa(m_linha, "a chave \"" + chave + "\" em " + r.secao + " passa de 50 caracteres");
    if (caracteres(valor) > 200)
        recusa(m_linha, "o valor de \"" + chave + "\" em " + r.secao + " tem " +
                            std::to_string(caracteres(valor)) + " caracteres; o campo aceita 200");
    for (auto& par : r.pares)
        if (par.first == chave) {
            par.second = valor;
            return;
        }
    if (r.pares.size() >= r.capacidade)
        recusa(m_linha, r.secao + " passa do limite de " + std::to_string(r.capacidade) +
                            " campos (chave \"" + chave + "\")");
    r.pares.emplace_back(chave, valor);
}

Item& Analisador::itemAtual() {
    if (!m_item)
        recusa(m_linha, "a seção " + m_cabecalho + " vem antes do primeiro [prod]: não há item para ela");
    return *m_item;
}

Registro& Analisador::imposto(const char* rotulo, const char* secao, std::size_t capacidade) {
    Item& item = itemAtual();
    for (auto& [r, reg] : item.impostos)
        if (r == rotulo) return reg;
    item.impostos.emplace_back(
        rotulo,
        novoRegistro("notas_item_imp", std::string(secao) + " " + std::to_string(item.numero), capacidade));
    return item.impostos.back().second;
}

void Analisador::gravaRegistro(const Registro& r, Pares identificacao) {
    if (r.vazio()) return;
    LinhaStaging l;
    l.tabela = r.tabela->nome;
    l.pares = std::move(identificacao);
    l.pares.insert(l.pares.end(), r.pares.begin(), r.pares.end());
    m_nota.linhas.push_back(std::move(l));
}

void Analisador::gravaVolumePendente() {
    if (m_vol) gravaRegistro(*m_vol, {{"rotulo_cab", "VOLUME"}});
    m_vol.reset();
}

void Analisador::gravaGrupo(int nItem, const Grupo& g) {
    if (g.reg.vazio()) return;
    auto linha = [&](const std::string& rotulo, const std::string& texto) {
        m_nota.linhas.push_back({"notas_Item_Ref",
                                 {{"n_item", std::to_string(nItem)},
                                  {"ct_lin", std::to_string(g.ctLin)},
                                  {"referencia", g.referencia},
                                  {"rotulo", rotulo},
                                  {"texto", texto}}});
    };
    if (g.marcador) linha(g.referencia == "[med]" ? "SIM_MED_SIM" : "SIM_RASTRO_SIM", "SIM");
    for (const auto& [k, v] : g.reg.pares)
        linha(k, v);
}

// Free text split at every "|" into lines and each line into rows of 200 characters. An empty line
// ("A||B") makes no row, for invoice and item texts alike.
void Analisador::gravaObs(int nItem, const char* rotulo, const std::string& texto) {
    int ct = 0;
    std::size_t inicio = 0;
    while (inicio <= texto.size()) {
        auto fim = texto.find('|', inicio);
        if (fim == std::string::npos) fim = texto.size();
        for (auto& p : pedacos(std::string_view(texto).substr(inicio, fim - inicio), 200))
            m_nota.linhas.push_back({"notas_obs",
                                     {{"n_item", std::to_string(nItem)},
                                      {"rotulo", rotulo},
                                      {"texto", std::move(p)},
                                      {"ct_lin", std::to_string(++ct)}}});
        inicio = fim + 1;
    }
}

void Analisador::gravaProdutoPendente() {
    if (!m_item) return;
    Item& item = *m_item;
    const std::string n = std::to_string(item.numero);
    Registro prod = item.prod;
    if (!item.vtottrib.empty()) prod.pares.emplace_back("vtotTrib", item.vtottrib);
    // The item row is written even when [prod] carried no key, so that its children have an item.
    LinhaStaging l{"notas_item", {{"id_item", "0"}, {"n_item", n}}};
    l.pares.insert(l.pares.end(), prod.pares.begin(), prod.pares.end());
    m_nota.linhas.push_back(std::move(l));
    if (item.di) gravaRegistro(*item.di, {{"id_item", "0"}, {"n_item", n}});
    for (const auto& [rotulo, reg] : item.impostos)
        gravaRegistro(reg, {{"id_item", "0"}, {"n_item", n}, {"rotulo", rotulo}});
    for (const auto& g : item.grupos)
        gravaGrupo(item.numero, g);
    if (item.comb) gravaGrupo(item.numero, *item.comb);
    if (item.veic)
        for (const auto& [k, v] : item.veic->pares)
            m_nota.linhas.push_back(
                {"notas_obs", {{"n_item", n}, {"rotulo", k}, {"texto", v}, {"ct_lin", "-115"}}});
    std::string infAd;
    if (m_nota.versaoEscritor == "nfe4g") {
        if (item.numero >= 1 && static_cast<std::size_t>(item.numero) <= m_slotsDet.size())
            infAd = m_slotsDet[static_cast<std::size_t>(item.numero - 1)];
    } else {
        infAd = m_infAdProd;
    }
    gravaObs(item.numero, "ITEM_NOTA", infAd);
    m_infAdProd.clear();
    m_item.reset();
}

void Analisador::gravaFaturaPendente() {
    if (m_dup && !m_dup->vazio()) {
        Pares id;
        if (!m_nFat.empty()) id.emplace_back("nFat", m_nFat);
        if (!m_vLiq.empty()) id.emplace_back("vfat", m_vLiq);
        gravaRegistro(*m_dup, std::move(id));
    }
    m_dup.reset();
}

void Analisador::gravaPagamentoPendente() {
    if (m_pag && (!m_pag->vazio() || !m_vTroco.empty())) {
        LinhaStaging l{"notas_pag", {}};
        l.pares = m_pag->pares;
        m_linhasPag.push_back(m_nota.linhas.size());
        m_nota.linhas.push_back(std::move(l));
    }
    m_pag.reset();
}

void Analisador::gravaReferenciaPendente() {
    if (m_ref) gravaGrupo(0, *m_ref);
    m_ref.reset();
}

void Analisador::ignora(const std::string& chave, const std::string& valor, std::string motivo) {
    if (valor.empty()) return;
    m_ignoradas.push_back({m_linha, chave, std::move(motivo)});
}

// One text for the whole request, grouped by reason in order of first appearance; long lists are cut.
std::string Analisador::textoIgnoradas() const {
    constexpr std::size_t kMostradas = 10;
    std::vector<std::string> motivos;
    for (const auto& l : m_ignoradas)
        if (std::find(motivos.begin(), motivos.end(), l.motivo) == motivos.end()) motivos.push_back(l.motivo);
    std::string r = std::to_string(m_ignoradas.size()) +
                    (m_ignoradas.size() == 1 ? " linha com valor ignorada" : " linhas com valor ignoradas");
    for (const auto& motivo : motivos) {
        r += "; " + motivo + ":";
        std::size_t n = 0;
        for (const auto& l : m_ignoradas) {
            if (l.motivo != motivo) continue;
            if (n++ < kMostradas)
                r += (n == 1 ? " " : ", ") + std::to_string(l.linha) + " (" +
                     (l.chave.empty() ? std::string("sem chave") : primeiros(l.chave, 40)) + ")";
        }
        if (n > kMostradas) r += " e mais " + std::to_string(n - kMostradas);
    }
    return r;
}

void Analisador::cabecalho(const std::string& h) {
    m_cabecalho = h;
    if (h == "[ide]") return void(m_secao = Secao::Ide);
    if (h == "[emit]" || h == "[enderemit]") return void(m_secao = Secao::Emit);
    if (h == "[dest]" || h == "[enderdest]") return void(m_secao = Secao::Dest);
    if (h == "[entrega]") return void(m_secao = Secao::Entrega);
    if (h == "[retira]") return void(m_secao = Secao::Retira);
    if (h == "[transporta]") return void(m_secao = Secao::Transporta);
    if (h == "[exporta]") return void(m_secao = Secao::Exporta);
    if (h == "[icmstot]") return void(m_secao = Secao::IcmsTot);
    if (h == "[issqntot]") return void(m_secao = Secao::IssqnTot);
    if (h == "[transp]" || h == "[veictransp]") return void(m_secao = Secao::Transp);
    if (h == "[vol]") {
        gravaVolumePendente();
        m_vol = std::make_unique<Registro>(novoRegistro("notas_transp", "[vol]", 13));
        return void(m_secao = Secao::Vol);
    }
    if (h == "[prod]") {
        // nItem runs from 1 to 990 in the NF-e layout: a longer request is refused here, before any
        // row is staged or built.
        if (m_nItem >= kMaxItens)
            recusa(m_linha, "a nota passa de " + std::to_string(kMaxItens) +
                                " itens: uma NF-e tem no máximo 990 (nItem de 1 a 990)");
        gravaProdutoPendente();
        m_item = std::make_unique<Item>();
        m_item->numero = ++m_nItem;
        m_item->prod = novoRegistro("notas_item", "[prod] do item " + std::to_string(m_nItem), 36);
        return void(m_secao = Secao::Prod);
    }
    if (h == "[detexport]" || h == "[exportind]") {
        itemAtual();
        return void(m_secao = Secao::Prod);
    }
    if (h == "[imposto]") {
        itemAtual();
        return void(m_secao = Secao::Imposto);
    }
    if (h == "[di]") {
        Item& item = itemAtual();
        if (!item.di)
            item.di = std::make_unique<Registro>(
                novoRegistro("notas_item_ii", "[di] do item " + std::to_string(item.numero), 27));
        return void(m_secao = Secao::Di);
    }
    if (h == "[adi]" || h == "[ii]") {
        Item& item = itemAtual();
        if (!item.di)
            recusa(m_linha, "a seção " + h + " do item " + std::to_string(item.numero) +
                                " vem sem [di]: não há declaração de importação para ela");
        return void(m_secao = Secao::Di);
    }
    if (contem(h, "[icmsufdest")) {
        imposto("ICMS", "ICMS do item", 32);
        return void(m_secao = Secao::Icms);
    }
    if (contem(h, "[icms")) {
        imposto("ICMS", "ICMS do item", 32);
        return void(m_secao = Secao::Icms);
    }
    if (h == "[ipi]" || h == "[impostodevol]" || h == "[ipitrib]" || h == "[ipint]") {
        imposto("IPI", "IPI do item", 21);
        return void(m_secao = Secao::Ipi);
    }
    if (contem(h, "[pis")) {
        imposto("PIS", "PIS do item", 16);
        return void(m_secao = Secao::Pis);
    }
    if (contem(h, "[cofins")) {
        imposto("COFINS", "COFINS do item", 16);
        return void(m_secao = Secao::Cofins);
    }
    if (contem(h, "[issqn")) {
        imposto("ISSQN", "ISSQN do item", 26);
        return void(m_secao = Secao::Issqn);
    }
    if (h == "[med]" || h == "[rastro]") {
        Item& item = itemAtual();
        Grupo g;
        g.referencia = h;
        g.ctLin = ++m_contadorMedRastro;
        g.marcador = true;
        g.reg = novoRegistro(nullptr, h + " do item " + std::to_string(item.numero), 18);
        item.grupos.push_back(std::move(g));
        return void(m_secao = h == "[med]" ? Secao::Med : Secao::Rastro);
    }
    if (h == "[comb]") {
        Item& item = itemAtual();
        if (!item.comb) {
            item.comb = std::make_unique<Grupo>();
            item.comb->referencia = "[comb]";
            item.comb->ctLin = item.numero;
            item.comb->reg = novoRegistro(nullptr, "[comb] do item " + std::to_string(item.numero), 18);
        }
        return void(m_secao = Secao::Comb);
    }
    if (h == "[veicprod]") {
        Item& item = itemAtual();
        if (!item.veic)
            item.veic = std::make_unique<Registro>(
                novoRegistro(nullptr, "[veicprod] do item " + std::to_string(item.numero), 38));
        return void(m_secao = Secao::VeicProd);
    }
    if (h == "[det]") {
        m_slotsDet.emplace_back();
        return void(m_secao = Secao::Det);
    }
    if (h == "[nfref]" || h == "[refnf]" || h == "[refnfp]" || h == "[refecf]") {
        gravaReferenciaPendente();
        m_ref = std::make_unique<Grupo>();
        m_ref->referencia = h == "[nfref]" ? std::string() : h;
        m_ref->ctLin = ++m_contadorRef;
        m_ref->reg = novoRegistro(nullptr, h, 20);
        return void(m_secao = Secao::Ref);
    }
    if (h == "[fat]") return void(m_secao = Secao::Fat);
    if (h == "[dup]") {
        gravaFaturaPendente();
        m_dup = std::make_unique<Registro>(novoRegistro("notas_fat", "[dup]", 15));
        ++m_nPar;
        return void(m_secao = Secao::Dup);
    }
    if (h == "[pag]") {
        gravaPagamentoPendente();
        m_pag = std::make_unique<Registro>(novoRegistro("notas_pag", "[pag]", 15));
        return void(m_secao = Secao::Pag);
    }
    if (h == "[detpag]") {
        if (!m_pag) m_pag = std::make_unique<Registro>(novoRegistro("notas_pag", "[pag]", 15));
        return void(m_secao = Secao::Pag);
    }
    if (h == "[infadic]") return void(m_secao = Secao::InfAdic);
    m_secao = Secao::Ignorada;
}

void Analisador::chave(const std::string& k, const std::string& v) {
    if (k == "verproc") m_nota.versaoEscritor = minusculasAscii(v);
    switch (m_secao) {
    case Secao::Ignorada:
        return ignora(k, v, m_motivoIgnorada);
    case Secao::Ide: {
        static const std::map<std::string, const char*> foraDoPedido{
            {"tpamb", "o ambiente (tpAmb) não vem no pedido: é o da configuração do emissor"},
            {"tpemis", "a forma de emissão (tpEmis) não vem no pedido: é a da configuração do emissor"},
            {"cdv", "o dígito verificador da chave (cDV) não vem no pedido: é calculado na geração da NF-e"},
            {"xjust",
             "a justificativa de contingência (xJust) não vem no pedido: é a da configuração do emissor"},
        };
        if (auto it = foraDoPedido.find(k); it != foraDoPedido.end()) recusa(m_linha, it->second);
        if (m_ide.tabela->coluna(k) && !ColunaDoPedido(k))
            recusa(m_linha, "a chave \"" + k + "\" de [ide] é um campo do sistema e não vem no pedido");
        std::string valor = v;
        if (k == "dhemi" || k == "dhsaient") {
            if (tiraFuso(valor))
                m_nota.avisos.push_back(emLinha(m_linha) + k + " gravado como \"" + valor + "\" (era \"" + v +
                                        "\"): o fuso horário é o da configuração do emissor");
        }
        poe(m_ide, k, valor);
        if (v.empty()) return;
        if (k == "demi" || k == "dhemi") {
            const std::string dia = primeiros(v, 10);
            auto data = dataIso(dia);
            if (!data)
                recusa(m_linha, "data de emissão inválida em \"" + k + "\": \"" + v + "\" (use AAAA-MM-DD)");
            m_data = data;
            if (k == "dhemi") poe(m_ide, "demi", dia);
        }
        if (k == "dhsaient") {
            if (v.size() < 19 || !dataIso(v.substr(0, 10)))
                recusa(m_linha, "data e hora de saída inválida em \"dhsaient\": \"" + v + "\"");
            poe(m_ide, "dsaient", v.substr(0, 10));
            poe(m_ide, "hsaient", v.substr(11, 8));
        }
        return;
    }
    case Secao::Emit:
    case Secao::Dest:
    case Secao::Entrega:
    case Secao::Retira:
    case Secao::Transporta: {
        static const std::map<Secao, const char*> rotulos{{Secao::Emit, "EMIT"},
                                                          {Secao::Dest, "DEST"},
                                                          {Secao::Entrega, "ENTREGA"},
                                                          {Secao::Retira, "RETIRA"},
                                                          {Secao::Transporta, "TRANSPORTA"}};
        Registro& r = m_cab.at(rotulos.at(m_secao));
        if (reservada("notas_cab", k)) recusa(m_linha, "a chave \"" + k + "\" é preenchida pelo sistema");
        std::string valor = v;
        if (k == "xnome" && (m_secao == Secao::Dest || m_secao == Secao::Transporta))
            valor = primeiros(valor, 60);
        poe(r, k, valor);
        if (!v.empty() && k == "cnpj") poe(r, "tipo", "J");
        if (!v.empty() && k == "cpf") poe(r, "tipo", "F");
        return;
    }
    case Secao::Exporta: {
        Registro& r = m_cab.at("EXPORTA");
        if (k == "ufembarq" || k == "ufsaidapais") return poe(r, k, v, "uf");
        if (k == "xlocembarq" || k == "xlocexporta") return poe(r, k, v, "xlgr");
        recusa(m_linha,
               "chave \"" + k +
                   "\" desconhecida em [exporta]: só ufembarq, ufsaidapais, xlocembarq e xlocexporta");
    }
    case Secao::IcmsTot:
    case Secao::IssqnTot: {
        Registro& r = m_secao == Secao::IcmsTot ? m_icmsTot : m_issqnTot;
        if (reservada("notas_totais", k)) recusa(m_linha, "a chave \"" + k + "\" é preenchida pelo sistema");
        return poe(r, k, v);
    }
    case Secao::Transp:
    case Secao::Vol: {
        if (reservada("notas_transp", k)) recusa(m_linha, "a chave \"" + k + "\" é preenchida pelo sistema");
        return poe(m_secao == Secao::Transp ? m_transp : *m_vol, k, v);
    }
    case Secao::Prod: {
        Item& item = itemAtual();
        if (k == "vtottrib") {
            if (!v.empty()) confereCaracteres(k, v, m_linha);
            if (!v.empty())
                item.vtottrib = valorParaColuna(*item.prod.tabela, *item.prod.tabela->coluna("vtotTrib"),
                                                item.prod.secao, k, v, m_linha, m_nota.avisos);
            return;
        }
        if (reservada("notas_item", k)) recusa(m_linha, "a chave \"" + k + "\" é preenchida pelo sistema");
        return poe(item.prod, k, v);
    }
    case Secao::Imposto: {
        Item& item = itemAtual();
        if (k != "vtottrib") return ignora(k, v, "[imposto] só aceita vtottrib");
        if (!v.empty()) {
            confereCaracteres(k, v, m_linha);
            item.vtottrib = valorParaColuna(*item.prod.tabela, *item.prod.tabela->coluna("vtotTrib"),
                                            "[imposto]", k, v, m_linha, m_nota.avisos);
        }
        return;
    }
    case Secao::Di: {
        Item& item = itemAtual();
        if (reservada("notas_item_ii", k)) recusa(m_linha, "a chave \"" + k + "\" é preenchida pelo sistema");
        return poe(*item.di, k, v);
    }
    case Secao::Icms:
    case Secao::Ipi:
    case Secao::Pis:
    case Secao::Cofins: {
        static const std::map<Secao, std::pair<const char*, std::size_t>> grupos{
            {Secao::Icms, {"ICMS", 32}},
            {Secao::Ipi, {"IPI", 21}},
            {Secao::Pis, {"PIS", 16}},
            {Secao::Cofins, {"COFINS", 16}}};
        const auto& [rotulo, cap] = grupos.at(m_secao);
        Registro& r = imposto(rotulo, "", cap);
        if (reservada("notas_item_imp", k))
            recusa(m_linha, "a chave \"" + k + "\" é preenchida pelo sistema");
        poe(r, k, v);
        if (!v.empty() && (k == "cst" || (m_secao == Secao::Icms && k == "csosn"))) poe(r, "ncst", v);
        return;
    }
    case Secao::Issqn: {
        Registro& r = imposto("ISSQN", "", 26);
        for (const auto& m : kIssqn)
            if (k == m.chave) return poe(r, k, v, m.coluna);
        recusa(m_linha, "chave \"" + k + "\" desconhecida em " + m_cabecalho +
                            ": o ISSQN do item aceita vbc, "
                            "valiq, vissqn, cmunfg, clistserv, "
                            "csittrib, indiss, cmun, cpais, "
                            "nprocesso e indincentivo");
    }
    case Secao::Med:
    case Secao::Rastro:
        return poeGrupo(itemAtual().grupos.back().reg, k, v);
    case Secao::Comb:
        return poeGrupo(itemAtual().comb->reg, k, v);
    case Secao::VeicProd:
        return poeGrupo(*itemAtual().veic, k, v);
    case Secao::Det:
        if (k != "infadprod") return ignora(k, v, "[det] só aceita infadprod");
        if (!v.empty()) confereCaracteres(k, v, m_linha);
        m_infAdProd = v;
        m_slotsDet.back() = v;
        return;
    case Secao::Ref:
        if (m_ref->referencia.empty() && !v.empty()) {
            if (caracteres(k) > 20)
                recusa(m_linha, "a chave \"" + k + "\" em [nfref] passa de 20 caracteres");
            m_ref->referencia = k;
        }
        return poeGrupo(m_ref->reg, k, v);
    case Secao::Fat:
        if (k != "nfat" && k != "vliq") return ignora(k, v, "[fat] só aceita nfat e vliq");
        confereCaracteres(k, v, m_linha);
        {
            const data::Tabela& t = tabelaNFE("notas_fat");
            (k == "nfat" ? m_nFat : m_vLiq) =
                v.empty() ? v
                          : valorParaColuna(t, *t.coluna(k == "nfat" ? "nFat" : "vfat"), "[fat]", k, v,
                                            m_linha, m_nota.avisos);
        }
        return;
    case Secao::Dup:
        if (reservada("notas_fat", k)) recusa(m_linha, "a chave \"" + k + "\" é preenchida pelo sistema");
        poe(*m_dup, k, v);
        if (k == "ndup" && !v.empty()) poe(*m_dup, "n_par", std::to_string(m_nPar));
        return;
    case Secao::Pag:
        if (k == "vtroco") {
            if (v.empty()) return;
            confereCaracteres(k, v, m_linha);
            const data::Tabela& t = tabelaNFE("notas_pag");
            std::string valor =
                valorParaColuna(t, *t.coluna("vTroco"), "[pag]", k, v, m_linha, m_nota.avisos);
            // The change belongs to the whole payment group: one value per invoice.
            if (!m_vTroco.empty() && m_vTroco != valor)
                recusa(m_linha, "vtroco informado duas vezes com valores diferentes (" + m_vTroco +
                                    " na linha " + std::to_string(m_linhaVTroco) + " e " + valor + ")");
            m_vTroco = valor;
            m_linhaVTroco = m_linha;
            return;
        }
        if (reservada("notas_pag", k)) recusa(m_linha, "a chave \"" + k + "\" é preenchida pelo sistema");
        return poe(*m_pag, k, v);
    case Secao::InfAdic:
        if (k != "infcpl") return ignora(k, v, "[infadic] só aceita infcpl");
        if (!v.empty()) confereCaracteres(k, v, m_linha);
        m_infCpl = v;
        return;
    }
}

NotaLida Analisador::ler(std::string_view texto) {
    std::size_t inicio = 0;
    while (inicio <= texto.size()) {
        auto fim = texto.find('\n', inicio);
        if (fim == std::string_view::npos) fim = texto.size();
        ++m_linha;
        std::string_view linha = texto.substr(inicio, fim - inicio);
        inicio = fim + 1;
        auto igual = linha.find('=');
        const std::string k = minusculasAscii(apara(linha.substr(0, igual)));
        const std::string v(igual == std::string_view::npos ? std::string_view()
                                                            : apara(linha.substr(igual + 1)));
        if (k.empty()) {
            ignora(k, v, "linha sem chave");
            continue;
        }
        if (contem(k, "[") || contem(k, "]") || contem(k, "--")) {
            cabecalho(k);
            if (m_secao == Secao::Ignorada)
                m_motivoIgnorada = "\"" + primeiros(k, 40) + "\" (linha " + std::to_string(m_linha) + ") " +
                                   (contem(k, "--") ? "contém \"--\"" : "não é seção conhecida") +
                                   " e faz ignorar as linhas até o próximo cabeçalho conhecido";
            ignora(k, v, m_secao == Secao::Ignorada ? m_motivoIgnorada : "valor em linha de cabeçalho");
            continue;
        }
        chave(k, v);
    }
    m_linha = 0;
    if (!m_ignoradas.empty()) m_nota.avisos.push_back(textoIgnoradas());

    if (!m_data) recusa(0, "a nota não tem data de emissão: informe demi ou dhemi em [ide]");
    m_nota.dataNota = *m_data;
    m_nota.ide = m_ide.pares;

    // A request must be issued under the number, series and model it was asked for.
    auto confere = [&](const char* chave, std::optional<long long> esperado, const char* nome) {
        if (!esperado) return;
        for (const auto& [k, v] : m_nota.ide) {
            if (minusculasAscii(k) != chave) continue;
            if (!soDigitos(v) || v.size() > 12 || std::stoll(v) != *esperado)
                recusa(0, std::string(nome) + " do texto (" + chave + "=" + v + ") difere do pedido (" +
                              std::to_string(*esperado) + ")");
        }
    };
    confere("nnf", m_opcoes.numero, "o número da nota");
    confere("serie", m_opcoes.serie ? std::optional<long long>(*m_opcoes.serie) : std::nullopt, "a série");
    confere("mod", m_opcoes.modelo ? std::optional<long long>(*m_opcoes.modelo) : std::nullopt, "o modelo");

    gravaVolumePendente();
    gravaProdutoPendente();
    gravaFaturaPendente();
    gravaPagamentoPendente();
    gravaReferenciaPendente();
    for (const char* r : {"EMIT", "DEST", "TRANSPORTA", "ENTREGA", "RETIRA", "EXPORTA"})
        gravaRegistro(m_cab.at(r), {{"rotulo_cab", r}});
    gravaRegistro(m_icmsTot, {{"rotulo_cab", "ICMSTOT"}});
    gravaRegistro(m_issqnTot, {{"rotulo_cab", "ISSQNTOT"}});
    gravaRegistro(m_transp, {{"rotulo_cab", "VEIC"}});
    gravaObs(0, "OBSNOTA", m_infCpl);

    // The builder reads the change from the first payment row: every payment row carries it.
    if (!m_vTroco.empty())
        for (std::size_t i : m_linhasPag)
            m_nota.linhas[i].pares.insert(m_nota.linhas[i].pares.begin(),
                                          std::pair<std::string, std::string>("vTroco", m_vTroco));
    return std::move(m_nota);
}

} // namespace

NotaLida LerTextoNota(std::string_view texto, const OpcoesTextoNota& opcoes) {
    Analisador leitor(opcoes);
    return leitor.ler(texto);
}

} // namespace kestrova
