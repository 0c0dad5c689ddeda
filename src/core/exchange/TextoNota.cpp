// The reader of an invoice request text: its sections and the walk through the text.
#include "exchange/TextoNota.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "exchange/TextoNotaAnalisador.h"

namespace kestrova {

namespace texto_nota {

using data::Pares;

// Records the header and chooses the section that the following key lines go to. Opening a
// repeatable group ([vol], [prod], [dup], [pag], references) first writes out the one still
// pending, so each occurrence becomes its own row. A header not matched here sends the lines that
// follow to Secao::Ignorada.
void Analisador::cabecalho(const std::string& h) {
    m_cabecalho = h;
    if (h == "[ide]") return void(m_secao = Secao::Ide);
    // The address sub-headers share their party's section, so their keys fill the same record.
    if (h == "[emit]" || h == "[enderemit]") return void(m_secao = Secao::Emit);
    if (h == "[dest]" || h == "[enderdest]") return void(m_secao = Secao::Dest);
    if (h == "[entrega]") return void(m_secao = Secao::Entrega);
    if (h == "[retira]") return void(m_secao = Secao::Retira);
    if (h == "[transporta]") return void(m_secao = Secao::Transporta);
    if (h == "[exporta]") return void(m_secao = Secao::Exporta);
    if (h == "[icmstot]") return void(m_secao = Secao::IcmsTot);
    if (h == "[issqntot]") return void(m_secao = Secao::IssqnTot);
    if (h == "[transp]" || h == "[veictransp]") return void(m_secao = Secao::Transp);
    // The previous [vol] is written before m_vol is replaced by a new notas_transp record.
    if (h == "[vol]") {
        gravaVolumePendente();
        m_vol = std::make_unique<Registro>(novoRegistro("notas_transp", "[vol]", 13));
        return void(m_secao = Secao::Vol);
    }
    // The count is tested before the increment, so the refusal falls on the [prod] that would
    // become item number kMaxItens + 1.
    if (h == "[prod]") {
        // nItem runs from 1 to 990 in the NF-e layout: a longer request is refused here, before any
        // row is staged or built.
        if (m_nItem >= kMaxItens)
            recusa(m_linha, "a nota passa de " + std::to_string(kMaxItens) +
                                " itens: uma NF-e tem no máximo 990 (nItem de 1 a 990)");
        // The previous item is written first. Items are then numbered 1, 2, 3… in the order their
        // [prod] headers appear.
        gravaProdutoPendente();
        m_item = std::make_unique<Item>();
        m_item->numero = ++m_nItem;
        m_item->prod = novoRegistro("notas_item", "[prod] do item " + std::to_string(m_nItem), 36 + 3);
        return void(m_secao = Secao::Prod);
    }
    // These headers open no record; their keys keep filling the current item's [prod] record.
    if (h == "[detexport]" || h == "[exportind]") {
        itemAtual();
        return void(m_secao = Secao::Prod);
    }
    if (h == "[imposto]") {
        itemAtual();
        return void(m_secao = Secao::Imposto);
    }
    // A repeated [di] reuses the item's single import record, and the [adi] and [ii] lines below
    // write into that same record.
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
    // Each tax header family maps to one section, and imposto is called with that tax's name and
    // label before the section changes.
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
    // Each [med] or [rastro] appends a new group. One counter serves both kinds and is not reset
    // here per item, so [med], [rastro], [med] get successive ctLin values.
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
    // An item gets at most one [comb] group, and its ctLin is the item number, not a running
    // counter.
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
    // [det] opens no item; it only adds one empty slot to m_slotsDet and one to m_slotsVItem.
    if (h == "[det]") {
        m_slotsDet.emplace_back();
        m_slotsVItem.emplace_back();
        return void(m_secao = Secao::Det);
    }
    // Each reference header writes the pending reference and starts a new one. [nfref] stores an
    // empty referencia, while the sub-headers keep their header text.
    if (h == "[nfref]" || h == "[refnf]" || h == "[refnfp]" || h == "[refecf]") {
        gravaReferenciaPendente();
        m_ref = std::make_unique<Grupo>();
        m_ref->referencia = h == "[nfref]" ? std::string() : h;
        m_ref->ctLin = ++m_contadorRef;
        m_ref->reg = novoRegistro(nullptr, h, 20);
        return void(m_secao = Secao::Ref);
    }
    if (h == "[fat]") return void(m_secao = Secao::Fat);
    // [fat] only switches the section. Each [dup] writes the pending one, opens a new notas_fat
    // record and advances m_nPar.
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
    // [detpag] opens a payment record only when none is open, so [pag] followed by [detpag] fills
    // a single record.
    if (h == "[detpag]") {
        if (!m_pag) m_pag = std::make_unique<Registro>(novoRegistro("notas_pag", "[pag]", 15));
        return void(m_secao = Secao::Pag);
    }
    if (h == "[infadic]") return void(m_secao = Secao::InfAdic);
    // Every item-level reform section shares one notas_item_ibscbs record per item, created on
    // first use and sized to that table's column count.
    if (secaoReforma(h)) {
        // The note's own groups; every other reform section belongs to the item of the last [prod].
        if (h != "[gcompragov]" && h != "[istot]" && h != "[ibscbstot]") {
            Item& item = itemAtual();
            if (!item.reforma)
                item.reforma = std::make_unique<Registro>(novoRegistro(
                    "notas_item_ibscbs", "IBS/CBS/IS do item " + std::to_string(item.numero),
                    tabelaNFE("notas_item_ibscbs").colunas.size()));
        }
        return void(m_secao = Secao::Reforma);
    }
    m_secao = Secao::Ignorada;
}

NotaLida Analisador::ler(std::string_view texto) {
    std::size_t inicio = 0;
    // The text is split on LF alone. The test `<=` also walks the piece after a final LF, which is
    // empty and goes to ignora as a line without a key.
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
        // Any key containing "[", "]" or "--" is treated as a header. An unknown one switches to
        // Secao::Ignorada, and the reason is kept for every line it causes to be ignored.
        if (contem(k, "[") || contem(k, "]") || contem(k, "--")) {
            cabecalho(k);
            if (m_secao == Secao::Ignorada)
                m_motivoIgnorada = "\"" + primeiros(k, 40) + "\" (linha " + std::to_string(m_linha) + ") " +
                                   (contem(k, "--") ? "contém \"--\"" : "não é seção conhecida") +
                                   " e faz ignorar as linhas até o próximo cabeçalho conhecido";
            // A value written on a header line is dropped and recorded as ignored.
            ignora(k, v, m_secao == Secao::Ignorada ? m_motivoIgnorada : "valor em linha de cabeçalho");
            continue;
        }
        chave(k, v);
    }
    m_linha = 0;
    if (!m_ignoradas.empty()) m_nota.avisos.push_back(textoIgnoradas());

    if (!m_data) recusa(0, "a nota não tem data de emissão: informe demi ou dhemi em [ide]");
    m_nota.dataNota = *m_data;
    confereReforma();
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
    // Series and model are ints and are widened to optional long long to reuse the same check.
    confere("serie", m_opcoes.serie ? std::optional<long long>(*m_opcoes.serie) : std::nullopt, "a série");
    confere("mod", m_opcoes.modelo ? std::optional<long long>(*m_opcoes.modelo) : std::nullopt, "o modelo");

    // The last [vol], [prod], [dup], [pag] and reference have no header after them to write them,
    // so they are written here.
    gravaVolumePendente();
    gravaProdutoPendente();
    gravaFaturaPendente();
    gravaPagamentoPendente();
    gravaReferenciaPendente();
    // Each header record is written with its rotulo_cab label. m_cab.at throws std::out_of_range
    // when one of these names is missing.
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
    // m_nota is moved out, leaving the analyzer's note moved-from.
    return std::move(m_nota);
}

} // namespace texto_nota

// A fresh Analisador is built for each text, so line counts and pending groups never carry over
// from one request to the next.
NotaLida LerTextoNota(std::string_view texto, const OpcoesTextoNota& opcoes) {
    texto_nota::Analisador leitor(opcoes);
    return leitor.ler(texto);
}

} // namespace kestrova
