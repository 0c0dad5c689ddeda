#pragma once
// Which companies have pending requests in the ERP's queue, found with one query for all of them: the
// idle tick asks this once instead of asking each company's queue of each model.
#include <map>
#include <set>
#include <string>
#include <vector>

namespace kestrova {
class TdtmNFE_grd;
}

namespace kestrova::data {

/// For each model asked for, the keys among `empresas` (company keys as ChaveCnpj gives them) that have
/// queue rows of status 0 of that model; a model with none maps to an empty set. The queue's CNPJ is
/// compared upper-cased, as the per-company read compares it. Throws on a database error.
std::map<int, std::set<std::string>> EmpresasComPedidos(TdtmNFE_grd& nfe, const std::set<std::string>& empresas,
                                                        const std::vector<int>& modelos);

} // namespace kestrova::data
