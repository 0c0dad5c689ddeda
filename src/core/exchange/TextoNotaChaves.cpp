// What each key of a request text does in the section it is read in.
#include <algorithm>
#include <array>
#include <cstdlib>

#include "exchange/TextoNotaAnalisador.h"

namespace kestrova::texto_nota {

using data::Pares;

// Sends one key=value line to the record of the current section, m_secao, which is set when a
// header is read. verproc is noted before the switch, so it counts in any section, including an
// ignored one.
void Analisador::chave(const std::string& k, const std::string& v) {
    if (k == "verproc") m_nota.versaoEscritor = minusculasAscii(v);
    switch (m_secao) {
    case Secao::Ignorada:
        return ignora(k, v, m_motivoIgnorada);
    case Secao::Ide: {
        // These [ide] keys are refused outright, with a message that says where the value comes
        // from instead.
        static const std::map<std::string, const char*> foraDoPedido{
            {"tpamb", "o ambiente (tpAmb) não vem no pedido: é o da configuração do emissor"},
            {"tpemis", "a forma de emissão (tpEmis) não vem no pedido: é a da configuração do emissor"},
            {"cdv", "o dígito verificador da chave (cDV) não vem no pedido: é calculado na geração da NF-e"},
            {"xjust",
             "a justificativa de contingência (xJust) não vem no pedido: é a da configuração do emissor"},
        };
        if (auto it = foraDoPedido.find(k); it != foraDoPedido.end()) recusa(m_linha, it->second);
        // A key that names a column of notas but is not one of the invoice's own fields is
        // refused. Keys that are not columns of notas go on to the reform lookups and poe, which
        // judges them.
        if (m_ide.tabela->coluna(k) && !ColunaDoPedido(k))
            recusa(m_linha, "a chave \"" + k + "\" de [ide] é um campo do sistema e não vem no pedido");
        // Keeps the line of each non-empty [ide] key so that confereReforma can point its refusals
        // at the line that set tpnfdebito, tpnfcredito or finnfe.
        if (!v.empty()) m_linhasIde[k] = m_linha;
        // Both the [ide] reform keys and the [gcompragov] keys are read inside [ide], and
        // chaveReforma formats and routes them.
        if (campoReforma("[ide]", k)) return chaveReforma("[ide]", k, v);
        if (campoReforma("[gcompragov]", k)) return chaveReforma("[gcompragov]", k, v);
        std::string valor = v;
        // tiraFuso strips the time zone in place. When it changes the value, the stored text
        // differs from the request, and a warning records both.
        if (k == "dhemi" || k == "dhsaient") {
            if (tiraFuso(valor))
                m_nota.avisos.push_back(emLinha(m_linha) + k + " gravado como \"" + valor + "\" (era \"" + v +
                                        "\"): o fuso horário é o da configuração do emissor");
        }
        // Stored before the empty check, so an empty value still takes its place and replaces an
        // earlier one.
        poe(m_ide, k, valor);
        if (v.empty()) return;
        // The emission date is the first 10 characters. For example, dhemi
        // "2026-03-05T10:00:00-03:00" gives "2026-03-05", which becomes m_data and is also written
        // as demi.
        if (k == "demi" || k == "dhemi") {
            const std::string dia = primeiros(v, 10);
            auto data = dataIso(dia);
            if (!data)
                recusa(m_linha, "data de emissão inválida em \"" + k + "\": \"" + v + "\" (use AAAA-MM-DD)");
            m_data = data;
            if (k == "dhemi") poe(m_ide, "demi", dia);
        }
        // dhsaient needs at least 19 characters and a valid date at the start. For example,
        // "2026-03-05T14:30:00" splits into dsaient "2026-03-05" and hsaient "14:30:00".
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
        // All five labels have a record created in the constructor, so at() finds the record of
        // the open header.
        static const std::map<Secao, const char*> rotulos{{Secao::Emit, "EMIT"},
                                                          {Secao::Dest, "DEST"},
                                                          {Secao::Entrega, "ENTREGA"},
                                                          {Secao::Retira, "RETIRA"},
                                                          {Secao::Transporta, "TRANSPORTA"}};
        Registro& r = m_cab.at(rotulos.at(m_secao));
        if (reservada("notas_cab", k)) recusa(m_linha, "a chave \"" + k + "\" é preenchida pelo sistema");
        std::string valor = v;
        // xnome of [dest] and [transporta] is cut to 60 characters, while [emit], [entrega] and
        // [retira] keep theirs whole.
        if (k == "xnome" && (m_secao == Secao::Dest || m_secao == Secao::Transporta))
            valor = primeiros(valor, 60);
        poe(r, k, valor);
        // A non-empty cnpj or cpf also sets tipo to J or F. When both come, the later line's tipo
        // stays, because poe replaces a key in place.
        if (!v.empty() && k == "cnpj") poe(r, "tipo", "J");
        if (!v.empty() && k == "cpf") poe(r, "tipo", "F");
        return;
    }
    case Secao::Exporta: {
        Registro& r = m_cab.at("EXPORTA");
        // The four keys of [exporta] share two columns of notas_cab, uf and xlgr. The key is kept
        // for messages and the column is given explicitly.
        if (k == "ufembarq" || k == "ufsaidapais") return poe(r, k, v, "uf");
        if (k == "xlocembarq" || k == "xlocexporta") return poe(r, k, v, "xlgr");
        recusa(m_linha,
               "chave \"" + k +
                   "\" desconhecida em [exporta]: só ufembarq, ufsaidapais, xlocembarq e xlocexporta");
    }
    case Secao::IcmsTot:
    case Secao::IssqnTot: {
        // Both totals sections use notas_totais but fill separate records. Reform keys are taken
        // only in [icmstot], whose capacity has the 25 extra slots.
        Registro& r = m_secao == Secao::IcmsTot ? m_icmsTot : m_issqnTot;
        if (reservada("notas_totais", k)) recusa(m_linha, "a chave \"" + k + "\" é preenchida pelo sistema");
        if (m_secao == Secao::IcmsTot && campoReforma("[icmstot]", k)) return chaveReforma("[icmstot]", k, v);
        return poe(r, k, v);
    }
    case Secao::Transp:
    case Secao::Vol: {
        // [transp] and [vol] are checked against the reserved columns of the same table,
        // notas_transp.
        if (reservada("notas_transp", k)) recusa(m_linha, "a chave \"" + k + "\" é preenchida pelo sistema");
        return poe(m_secao == Secao::Transp ? m_transp : *m_vol, k, v);
    }
    case Secao::Prod: {
        Item& item = itemAtual();
        // vtottrib does not go into the product record. It is kept in item.vtottrib, converted
        // against the vtotTrib column of notas_item. An empty value leaves an earlier one in
        // place.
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
        // Keys other than vtottrib in [imposto] are logged as ignored rather than refused.
        // vtottrib gets the same conversion as in [prod], with [imposto] named in messages.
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
        // The capacity of each tax group's record. imposto() gives the current item's record under
        // that label.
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
        // A non-empty cst, or csosn in [icms], is also copied into ncst.
        if (!v.empty() && (k == "cst" || (m_secao == Secao::Icms && k == "csosn"))) poe(r, "ncst", v);
        return;
    }
    case Secao::Issqn: {
        Registro& r = imposto("ISSQN", "", 26);
        // ISSQN keys are stored in notas_item_imp columns with other names, for example valiq in
        // picms and cmunfg in vbcst. Any other key is refused, and the message lists all eleven.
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
        // [med] and [rastro] keys go to the item's last group, the one opened by the most recent
        // of these headers.
        return poeGrupo(itemAtual().grupos.back().reg, k, v);
    case Secao::Comb:
        return poeGrupo(itemAtual().comb->reg, k, v);
    case Secao::VeicProd:
        return poeGrupo(*itemAtual().veic, k, v);
    case Secao::Det:
        // The only reform key of [det] is converted by valorReforma and kept both as the pending
        // value and in the slot of the current [det] position. An empty value is skipped.
        if (campoReforma("[det]", k)) {
            // [det] may come before its item's [prod]: vitem goes with the item as infadprod does.
            if (v.empty()) return;
            confereCaracteres(k, v, m_linha);
            m_vItem = valorReforma(*campoReforma("[det]", k), "[det]", v, m_linha);
            m_slotsVItem.back() = m_vItem;
            if (m_linhaReforma == 0) m_linhaReforma = m_linha;
            return;
        }
        // Any key other than infadprod is logged as ignored. infadprod is kept even when empty,
        // replacing an earlier value.
        if (k != "infadprod") return ignora(k, v, "[det] só aceita infadprod e vitem");
        if (!v.empty()) confereCaracteres(k, v, m_linha);
        m_infAdProd = v;
        m_slotsDet.back() = v;
        return;
    case Secao::Ref:
        // The first key with a value in [nfref] becomes the group's reference and must be at most
        // 20 characters. Later keys do not change it.
        if (m_ref->referencia.empty() && !v.empty()) {
            if (caracteres(k) > 20)
                recusa(m_linha, "a chave \"" + k + "\" em [nfref] passa de 20 caracteres");
            m_ref->referencia = k;
        }
        return poeGrupo(m_ref->reg, k, v);
    case Secao::Fat:
        // nfat and vliq are kept aside, converted against the nFat and vfat columns of notas_fat.
        // An empty value clears what an earlier line set.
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
        // A non-empty ndup also writes n_par from m_nPar.
        if (k == "ndup" && !v.empty()) poe(*m_dup, "n_par", std::to_string(m_nPar));
        return;
    case Secao::Pag:
        // vtroco is one value for the whole invoice. A repeat with the same value is accepted, and
        // a different one is refused with both values and the first line.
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
        // Only infcpl is taken here. Its value, even empty, replaces an earlier one.
        if (k != "infcpl") return ignora(k, v, "[infadic] só aceita infcpl");
        if (!v.empty()) confereCaracteres(k, v, m_linha);
        m_infCpl = v;
        return;
    case Secao::Reforma:
        // In a section the reform added, the header itself is the section looked up.
        return chaveReforma(m_cabecalho, k, v);
    }
}

// Looks the key up in the reform table of the section and refuses an unknown key with the list of
// accepted ones. A non-empty value is checked and formatted, then routed by destino to [ide], the
// totals, the item's product record or the item's notas_item_ibscbs row.
void Analisador::chaveReforma(const std::string& secao, const std::string& k, const std::string& v) {
    const CampoReforma* c = campoReforma(secao, k);
    if (!c)
        recusa(m_linha, "chave \"" + k + "\" desconhecida em " + secao + ": a seção aceita " + chavesDaSecao(secao));
    if (v.empty()) return;
    confereCaracteres(k, v, m_linha);
    const bool doItem = c->destino == DestinoReforma::Item || c->destino == DestinoReforma::Produto;
    // Item fields name their item in messages, for example "[gibsuf] do item 3".
    const std::string onde = doItem ? secao + " do item " + std::to_string(itemAtual().numero) : secao;
    const std::string valor = valorReforma(*c, onde, v, m_linha);
    // The first reform line is the one confereReforma refuses at when the layout is PL_009.
    if (m_linhaReforma == 0) m_linhaReforma = m_linha;
    switch (c->destino) {
    case DestinoReforma::Nota:
        return poe(m_ide, k, valor, c->coluna);
    case DestinoReforma::Totais:
        return poe(m_icmsTot, k, valor, c->coluna);
    case DestinoReforma::Produto:
        return poe(itemAtual().prod, k, valor, c->coluna);
    case DestinoReforma::Item: {
        Item& item = itemAtual();
        const std::string coluna = minusculasAscii(c->coluna);
        // Keeps the first line of a value of the IS group or of the IBS/CBS group. The cst and
        // cstis columns do not count.
        int& linha = campoDoImpostoSeletivo(coluna) ? item.linhaIs : item.linhaIbsCbs;
        if (coluna != "cst" && coluna != "cstis" && linha == 0) linha = m_linha;
        return poe(*item.reforma, k, valor, c->coluna);
    }
    }
}

namespace {
// Finds the value of a column with a case-insensitive match of the key, so coluna must be given in
// lower case. Returns the first match, or empty when the column is absent.
std::string valorDe(const Pares& pares, std::string_view coluna) {
    for (const auto& [k, v] : pares)
        if (minusculasAscii(k) == coluna) return v;
    return {};
}
} // namespace

// Checks of the whole note: the kind of a credit or debit note goes with its purpose, and the reform's
// fields need a layout that has them.
void Analisador::confereReforma() {
    const std::string finNFe = valorDe(m_ide.pares, "finnfe");
    const auto linhaDe = [&](const char* chave) {
        auto it = m_linhasIde.find(chave);
        return it == m_linhasIde.end() ? 0 : it->second;
    };
    struct Tipo {
        const char* chave;
        const char* finalidade;
        const char* nome;
        const char* faixa;
    };
    // The two note kinds are checked in both directions. A tpnfcredito with finnfe=1 is refused at
    // the tpnfcredito line, and finnfe=5 without tpnfcredito is refused at the finnfe line.
    // linhaDe gives 0 for a key never set.
    for (const Tipo& t : {Tipo{"tpnfdebito", "6", "nota de débito", "01 a 08"},
                          Tipo{"tpnfcredito", "5", "nota de crédito", "01 a 06"}}) {
        const bool informado = !valorDe(m_ide.pares, t.chave).empty();
        if (informado && finNFe != t.finalidade)
            recusa(linhaDe(t.chave), std::string(t.chave) + " só vai em " + t.nome + " (finnfe=" + t.finalidade +
                                         "), e esta nota tem finnfe=" + (finNFe.empty() ? "(vazio)" : finNFe));
        if (!informado && finNFe == t.finalidade)
            recusa(linhaDe("finnfe"), std::string("a ") + t.nome + " (finnfe=" + t.finalidade + ") exige " + t.chave +
                                          " em [ide] (" + t.faixa + ")");
    }
    // A credit or debit note counts as reform content even with no other reform key, so it also
    // needs a layout that has those fields.
    if ((finNFe == "5" || finNFe == "6") && m_linhaReforma == 0) m_linhaReforma = linhaDe("finnfe");

    // The note is refused only when some reform content was read and the company setting, applied
    // to the emission date, resolves to PL_009.
    if (m_linhaReforma == 0 || LeiauteDaNota(m_opcoes.leiaute, *m_data) != Leiaute::PL_009) return;
    recusa(m_linhaReforma,
           "a nota traz campos da reforma tributária (IBS, CBS, IS), que o leiaute PL_009 não tem: a "
           "configuração \"Leiaute\" da seção \"Geral\" da empresa " +
               (m_opcoes.leiaute.empty() ? std::string("está vazia, e sem ela as notas emitidas antes de "
                                                       "2026-01-01 seguem o PL_009")
                                         : "é \"" + m_opcoes.leiaute + "\"") +
               "; configure PL_010 ou retire esses campos do pedido");
}

} // namespace kestrova::texto_nota
