#pragma once
// The note object tree of layout 4.00 (NF-e model 55 and NFC-e model 65). Every field starts zero
// or empty except the defaults a new note gets (model 55, tpNF 1, emission normal, verProc,
// Brazil in the addresses); the writer leaves out the optional groups that stay empty.
#include <string>
#include <vector>

#include "nfe/Ide.h"
#include "nfe/Imposto.h"
#include "nfe/InfAdicional.h"
#include "nfe/Pagamento.h"
#include "nfe/Participantes.h"
#include "nfe/Produto.h"
#include "nfe/Totais.h"
#include "nfe/Transporte.h"

namespace kestrova::nfe {

struct TDet {
    int nItem = 0;
    TProd Prod;
    TImposto Imposto;
    TImpostoDevol impostoDevol;
    std::string infAdProd;
    std::optional<Decimal> vItem; // the item's total value, written when set
    std::optional<TDFeReferenciado> DFeReferenciado;
};

struct TNFe {
    std::string versao = "4.00";
    TIde Ide;
    TEmit Emit;
    TDest Dest; // written when it identifies someone (CNPJ/CPF, idEstrangeiro or xNome)
    TLocal Retirada;
    TLocal Entrega;
    std::vector<TAutXML> autXML;
    std::vector<TDet> Det;
    TTotal Total;
    TTransp Transp;
    TCobr Cobr;
    TPag pag;
    TInfIntermed infIntermed;
    TInfAdic InfAdic;
    TExporta exporta;
    TCompra compra;
    TInfRespTec infRespTec;
    TInfNFeSupl infNFeSupl;

    /// Access key, set when the XML is generated (empty before).
    std::string chave;
    /// "NFe" + chave.
    std::string Id() const { return chave.empty() ? std::string() : "NFe" + chave; }
};

} // namespace kestrova::nfe
