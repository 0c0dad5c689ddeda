#pragma once
// The certificate-expiry notice: when the company's certificate expires within 30 days the ERP and
// the accountant are told once a day, and the update server hears of it at most every 15 days.
#include <chrono>
#include <string>

namespace kestrova {

/// "O certificado digital para o CNPJ: <CNPJ with its mask> Vence no dia: DD/MM/AAAA".
std::string TextoAvisoCertificado(const std::string& cnpj, std::chrono::year_month_day vencimento);

/// Today is later than the expiry date minus 30 days and the last warning (DD/MM/AAAA) was not today.
bool AvisoCertificadoDevido(std::chrono::year_month_day hoje, std::chrono::year_month_day vencimento,
                            const std::string& ultimoAviso);

/// The last report (DD/MM/AAAA) is empty or more than 15 days old; throws std::invalid_argument for a
/// stored text that is not a date.
bool RelatorioCertificadoDevido(std::chrono::year_month_day hoje, const std::string& ultimoRelatorio);

std::string DataBr(std::chrono::year_month_day d);

} // namespace kestrova
