#pragma once
// An invoice staged as the request reader leaves it: the notas row and its child rows, every value a
// text in the staging columns. Tests start from a complete, schema-valid invoice and change rows.
#include <map>
#include <string>
#include <vector>

#include "data/TdtmNFE_grd.h"

namespace kestrova::test {

struct Registro {
    std::string tabela;
    std::map<std::string, std::string> campos;
};

class NotaEstagiada {
public:
    static constexpr const char* kCnpj = "11222333000181";
    static constexpr int kNumero = 1001;
    static constexpr int kSerie = 1;

    NotaEstagiada();

    /// The first row of the table whose fields include all of the filter's.
    Registro& reg(const std::string& tabela, const std::map<std::string, std::string>& filtro = {});
    Registro& add(const std::string& tabela, std::map<std::string, std::string> campos);
    void remove(const std::string& tabela, const std::map<std::string, std::string>& filtro = {});
    /// A second item copied from item 1 (with its taxes), numbered n.
    void copiaItem(int n);

    /// Inserts every row under a new id_nota and commits; returns the id.
    long long grava(TdtmNFE_grd& nfe) const;

    std::vector<Registro> registros;
};

} // namespace kestrova::test
