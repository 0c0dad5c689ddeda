// Filling the in-memory records of a request and writing them out as staged rows.
#include <algorithm>
#include <array>
#include <cstdlib>

#include "exchange/TextoNotaAnalisador.h"

namespace kestrova::texto_nota {

using data::Pares;

// Stores one value in the record under the schema's name for its column. Steps: an empty value is
// skipped, characters are checked, a CNPJ is normalised, the column is resolved (colunaNome
// overrides the key), a reform column gets its format check, and the value is fitted to the
// column. A repeated column, compared case-insensitively, replaces the earlier value in place and
// does not count against the capacity.
void Analisador::poe(Registro& r, const std::string& chave, std::string valor,
                     const std::string& colunaNome) {
    // An empty value never overwrites one already set for the same column.
    if (valor.empty()) return;
    confereCaracteres(chave, valor, m_linha);
    valor = cnpjDoPedido(r.secao, chave, valor, m_linha, m_nota.avisos);
    const std::string nomeColuna = colunaNome.empty() ? chave : colunaNome;
    // An unknown column is refused with the request line rather than passed on to the staging
    // insert.
    const data::Coluna* coluna = r.tabela->coluna(nomeColuna);
    if (!coluna)
        recusa(m_linha, "chave \"" + chave + "\" desconhecida em " + r.secao + ": não é campo da tabela " +
                            r.tabela->nome);
    // A reform column is checked as its own section checks it, whichever section names it.
    if (const CampoReforma* c = campoReformaDaColuna(r.tabela->nome, coluna->nome)) {
        valor = valorReforma(*c, r.secao, valor, m_linha);
        // Only the first request line that carried a reform value is kept, because the field is
        // set only while it is still 0.
        if (m_linhaReforma == 0) m_linhaReforma = m_linha;
    }
    // Runs after valorReforma, so the width check sees the normalised decimal rather than the text
    // as typed.
    valor = valorParaColuna(*r.tabela, *coluna, r.secao, chave, std::move(valor), m_linha, m_nota.avisos);
    for (auto& par : r.pares)
        if (minusculasAscii(par.first) == minusculasAscii(coluna->nome)) {
            par.second = std::move(valor);
            return;
        }
    // Capacity is checked only when a new column is appended.
    if (r.pares.size() >= r.capacidade)
        recusa(m_linha, r.secao + " passa do limite de " + std::to_string(r.capacidade) +
                            " campos (chave \"" + chave + "\")");
    // Stored under coluna->nome, the schema's spelling, not the key as typed.
    r.pares.emplace_back(coluna->nome, std::move(valor));
}

// Groups stored one row per key: the key is the row's label (notas rotulo, 50 wide) and the value
// its text (200 wide).
void Analisador::poeGrupo(Registro& r, const std::string& chave, const std::string& dado) {
    // Unlike poe, there is no column lookup: the key itself becomes the label. A repeated key is
    // matched case-sensitively. Both limits count characters, so "ção" counts as 3.
    if (dado.empty()) return;
    confereCaracteres(chave, dado, m_linha);
    const std::string valor = cnpjDoPedido(r.secao, chave, dado, m_linha, m_nota.avisos);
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

// Item-level sections need a current item, which the code here only reads through m_item. When
// none is set, the request is refused and the message names the section header.
Item& Analisador::itemAtual() {
    if (!m_item)
        recusa(m_linha, "a seção " + m_cabecalho + " vem antes do primeiro [prod]: não há item para ela");
    return *m_item;
}

// Keeps one notas_item_imp record per label on the current item, created on first use. Its display
// name is the section plus the item number, for example "[icms] 3". The capacity only takes effect
// at creation; later calls with the same label return the existing record as it is.
Registro& Analisador::imposto(const char* rotulo, const char* secao, std::size_t capacidade) {
    Item& item = itemAtual();
    for (auto& [r, reg] : item.impostos)
        if (r == rotulo) return reg;
    item.impostos.emplace_back(
        rotulo,
        novoRegistro("notas_item_imp", std::string(secao) + " " + std::to_string(item.numero), capacidade));
    return item.impostos.back().second;
}

// An empty record writes no row. Identification pairs come first, followed by the record's own
// pairs in the order they were set.
void Analisador::gravaRegistro(const Registro& r, Pares identificacao) {
    if (r.vazio()) return;
    LinhaStaging l;
    l.tabela = r.tabela->nome;
    l.pares = std::move(identificacao);
    l.pares.insert(l.pares.end(), r.pares.begin(), r.pares.end());
    m_nota.linhas.push_back(std::move(l));
}

void Analisador::gravaVolumePendente() {
    // The record is written under the label VOLUME, and the reset means a second call writes
    // nothing.
    if (m_vol) gravaRegistro(*m_vol, {{"rotulo_cab", "VOLUME"}});
    m_vol.reset();
}

// Writes one notas_Item_Ref row per key, each with the same item number, ct_lin and referencia.
// nItem 0 is used for note-level references. An empty group writes nothing, not even its marker
// row.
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
    // The marker row comes before the keys. "[med]" gets its own label and any other referencia
    // gets SIM_RASTRO_SIM.
    if (g.marcador) linha(g.referencia == "[med]" ? "SIM_MED_SIM" : "SIM_RASTRO_SIM", "SIM");
    for (const auto& [k, v] : g.reg.pares)
        linha(k, v);
}

// Free text split at every "|" into lines and each line into rows of 200 characters. An empty line
// ("A||B") makes no row, for invoice and item texts alike.
void Analisador::gravaObs(int nItem, const char* rotulo, const std::string& texto) {
    // ct numbers rows across the whole text, starting at 1. Example: a 450-character line followed
    // by "B" gives rows 1, 2 and 3 (200, 200 and 50 characters), then row 4 for "B".
    int ct = 0;
    std::size_t inicio = 0;
    // The `<=` lets a text ending in "|" check the empty piece after it, which writes nothing. An
    // empty text runs once and writes no row.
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

// Writes the pending item and everything that hangs from it in a fixed order. The order is the
// notas_item row, DI, tax rows, reform row, groups, fuel group, vehicle rows and item text. It
// then clears the per-item state. Works on a copy of [prod], so the additions do not change the
// stored item.
void Analisador::gravaProdutoPendente() {
    if (!m_item) return;
    Item& item = *m_item;
    const std::string n = std::to_string(item.numero);
    Registro prod = item.prod;
    if (!item.vtottrib.empty()) prod.pares.emplace_back("vtotTrib", item.vtottrib);
    // For the nfe4g writer, vItem and the item text are read by item position from their slots,
    // with item 1 using slot 0 and a missing slot giving empty text. Any other writer uses the
    // single pending value.
    const bool porPosicao = m_nota.versaoEscritor == "nfe4g";
    const std::size_t posicao = static_cast<std::size_t>(item.numero - 1);
    const std::string vItem =
        porPosicao ? (posicao < m_slotsVItem.size() ? m_slotsVItem[posicao] : std::string()) : m_vItem;
    if (!vItem.empty()) {
        // Any vItem already present, in any case, is removed, so the chosen value is the only one
        // and comes last.
        std::erase_if(prod.pares, [](const auto& par) { return minusculasAscii(par.first) == "vitem"; });
        prod.pares.emplace_back("vItem", vItem);
    }
    // Cleared for every writer, so the value cannot carry over to the next item.
    m_vItem.clear();
    // The item row is written even when [prod] carried no key, so that its children have an item.
    LinhaStaging l{"notas_item", {{"id_item", "0"}, {"n_item", n}}};
    l.pares.insert(l.pares.end(), prod.pares.begin(), prod.pares.end());
    m_nota.linhas.push_back(std::move(l));
    if (item.di) gravaRegistro(*item.di, {{"id_item", "0"}, {"n_item", n}});
    for (const auto& [rotulo, reg] : item.impostos)
        gravaRegistro(reg, {{"id_item", "0"}, {"n_item", n}, {"rotulo", rotulo}});
    if (item.reforma) {
        // The groups hang from their CST: without it the builder would leave them out without a word.
        const auto tem = [&](const char* coluna) {
            for (const auto& par : item.reforma->pares)
                if (minusculasAscii(par.first) == coluna) return true;
            return false;
        };
        // The refusal points at the line recorded for the group, not at the current line.
        if (item.linhaIbsCbs > 0 && !tem("cst"))
            recusa(item.linhaIbsCbs, "o item " + n + " traz grupos do IBS/CBS sem o CST: informe cst em [ibscbs]");
        if (item.linhaIs > 0 && !tem("cstis"))
            recusa(item.linhaIs, "o item " + n + " traz valores do IS sem o CST: informe cstis em [is]");
        gravaRegistro(*item.reforma, {{"id_item", "0"}, {"n_item", n}});
    }
    for (const auto& g : item.grupos)
        gravaGrupo(item.numero, g);
    if (item.comb) gravaGrupo(item.numero, *item.comb);
    // Each vehicle key becomes one notas_obs row with the same fixed ct_lin.
    if (item.veic)
        for (const auto& [k, v] : item.veic->pares)
            m_nota.linhas.push_back(
                {"notas_obs", {{"n_item", n}, {"rotulo", k}, {"texto", v}, {"ct_lin", "-115"}}});
    std::string infAd;
    if (m_nota.versaoEscritor == "nfe4g") {
        // The lower bound keeps numero - 1 from wrapping when converted to size_t.
        if (item.numero >= 1 && static_cast<std::size_t>(item.numero) <= m_slotsDet.size())
            infAd = m_slotsDet[static_cast<std::size_t>(item.numero - 1)];
    } else {
        infAd = m_infAdProd;
    }
    // Called even when infAd is empty; gravaObs then writes no row.
    gravaObs(item.numero, "ITEM_NOTA", infAd);
    m_infAdProd.clear();
    m_item.reset();
}

void Analisador::gravaFaturaPendente() {
    // nFat and vfat go in front of the installments only when they were given.
    if (m_dup && !m_dup->vazio()) {
        Pares id;
        if (!m_nFat.empty()) id.emplace_back("nFat", m_nFat);
        if (!m_vLiq.empty()) id.emplace_back("vfat", m_vLiq);
        gravaRegistro(*m_dup, std::move(id));
    }
    m_dup.reset();
}

void Analisador::gravaPagamentoPendente() {
    // A payment row is written even with no pairs when a change amount is known. Its position in
    // m_nota.linhas is recorded in m_linhasPag before the row is added.
    if (m_pag && (!m_pag->vazio() || !m_vTroco.empty())) {
        LinhaStaging l{"notas_pag", {}};
        l.pares = m_pag->pares;
        m_linhasPag.push_back(m_nota.linhas.size());
        m_nota.linhas.push_back(std::move(l));
    }
    m_pag.reset();
}

void Analisador::gravaReferenciaPendente() {
    // Note-level references are written with item number 0.
    if (m_ref) gravaGrupo(0, *m_ref);
    m_ref.reset();
}

void Analisador::ignora(const std::string& chave, const std::string& valor, std::string motivo) {
    // Only lines that actually carried a value are counted as ignored.
    if (valor.empty()) return;
    m_ignoradas.push_back({m_linha, chave, std::move(motivo)});
}

// One text for the whole request, grouped by reason in order of first appearance; long lists are cut.
std::string Analisador::textoIgnoradas() const {
    // Builds one message from the ignored lines. Example: 12 lines sharing one reason give "12
    // linhas com valor ignoradas; motivo: 3 (a), 5 (b), ..." with ten entries, then "e mais 2".
    // Keys are cut to 40 characters. With nothing ignored, only the zero count is returned.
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
            // The post-increment makes n equal 1 for the first entry shown, which gets a leading
            // space instead of a comma.
            if (n++ < kMostradas)
                r += (n == 1 ? " " : ", ") + std::to_string(l.linha) + " (" +
                     (l.chave.empty() ? std::string("sem chave") : primeiros(l.chave, 40)) + ")";
        }
        if (n > kMostradas) r += " e mais " + std::to_string(n - kMostradas);
    }
    return r;
}

} // namespace kestrova::texto_nota
