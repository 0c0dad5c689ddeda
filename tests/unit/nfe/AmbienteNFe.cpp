/*
 * Builds the base note of the NF-e tests from the shared model note and items, adding a total-tax
 * amount to each item and a trade name and phone to the issuer.
 */
#include "AmbienteNFe.h"

#include "NotaModelo.h"

namespace kestrova::nfe::teste {

TDet itemBase(int n) {
    TDet d = kestrova::teste::itemModelo(n);
    d.Imposto.vTotTrib = Decimal::parse("3.45");
    return d;
}

TNFe notaBase(int itens) {
    std::vector<TDet> lista;
    // Items are numbered 1 to itens, the number going to the model item.
    for (int k = 1; k <= itens; ++k)
        lista.push_back(itemBase(k));
    TNFe n = kestrova::teste::notaModelo(cnpjEmitente, "EMPRESA MODELO DE TESTES LTDA", "123.456.789-09",
                                         std::move(lista));
    n.Emit.xFant = "MODELO";
    n.Emit.EnderEmit.fone = "(11) 3333-4444";
    return n;
}

} // namespace kestrova::nfe::teste
