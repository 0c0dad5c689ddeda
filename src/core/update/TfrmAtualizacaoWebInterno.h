#pragma once
// Shared by the sources of TfrmAtualizacaoWeb.
#include <string>

#include "data/Condicao.h"

namespace kestrova::update {

/// The local CONFIG_GERAL row of a record: section, record id (CNPJ column) and record key.
data::Condicao LinhaLocal(const char* secao, const std::string& id, const std::string& chave);

} // namespace kestrova::update
