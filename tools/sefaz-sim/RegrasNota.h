#pragma once
// Business rules of the authorizer on the content of a note that the schema cannot express: the
// emission date window, the check digit of the GTINs and the NFC-e's QR code.
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "infra/xml/Document.h"
#include "nfe/QrCodeNFCe.h"

namespace kestrova::sefazsim {

struct Recusa {
    int cStat = 0;
    std::string xMotivo;
};

/// 228 when dhEmi is more than 30 days before the receipt, 703 when it is more than 5 minutes after it.
std::optional<Recusa> confereDataEmissao(const std::string& dhEmi,
                                         std::chrono::system_clock::time_point recebimento);

/// GTIN-8, -12, -13 or -14 whose last digit is the standard's check digit of the others.
bool gtinValido(const std::string& gtin);

/// 611 for the first item whose cEAN has a wrong check digit, 612 for its cEANTrib; "SEM GTIN" passes.
std::optional<Recusa> confereGtins(const xml::Node& infNFe);

/// The CSC a company registered under an identifier (as the QR code writes it, no leading zeros);
/// nullopt when it has none with that identifier.
using BuscaCsc = std::function<std::optional<std::string>(const std::string& cnpj, const std::string& idCsc)>;

/// The QR-code checks of an NFC-e (the NFe element, signature already verified, signed by the holder
/// of `certificadoPem`) against the state's addresses: 394 without the group, 395 / 878 for another
/// QR or consultation address, 396 for an unreadable text, 397 for a parameter that disagrees with the
/// note, 462 for a CSC the company has not registered, 464 for a hash or signature that does not match.
std::optional<Recusa> confereQrCodeNFCe(const xml::Node& nfe, const nfe::EnderecosNFCe& enderecos,
                                        const std::string& certificadoPem, const BuscaCsc& csc);

} // namespace kestrova::sefazsim
