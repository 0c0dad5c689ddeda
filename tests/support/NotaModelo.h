#pragma once
// The model note of the tests, shared by the unit and the integration tests: schema-valid, model 55,
// in SP, homologation, one or more items of 2 UN x 10.00 with ICMS 00, PIS and COFINS, totals that
// add up and one cash payment. Each suite changes what it needs on the result.
#include <string>
#include <vector>

#include "nfe/NotaFiscal.h"

namespace kestrova::teste {

/// Item `n`: cProd "PROD<n>", 2 UN x 10.00, ICMS 00 at 18 %, PIS 1.65 %, COFINS 7.6 %.
nfe::TDet itemModelo(int n);

/// The note of the emitter (CNPJ, name) to the recipient (CNPJ or CPF, any mask) with these items;
/// totals and the payment follow from them. cNF 12345678, series 1, number 1001.
nfe::TNFe notaModelo(const std::string& cnpjEmitente, const std::string& xNomeEmitente,
                     const std::string& destinatario, std::vector<nfe::TDet> itens);

/// The note turned into a consumer sale (NFC-e, model 65): receipt printing, buyer present, final
/// consumer, recipient without state registration, no transport; in offline contingency (dhCont, xJust)
/// when tpEmis is 9.
void paraNFCe(nfe::TNFe& n, int tpEmis = 1);

/// Who the NFC-e's consumer is: nobody, a company (11.444.777/0001-61), a person (123.456.789-09) or a
/// foreigner (idEstrangeiro AB123456).
enum class ConsumidorNFCe { Nenhum, Cnpj, Cpf, Estrangeiro };
void consumidorNFCe(nfe::TNFe& n, ConsumidorNFCe consumidor);

} // namespace kestrova::teste
