#pragma once
// A stored note read back (an NFe file, or an nfeProc with its protocol), and the nfeProc
// assembly: the signed NFe with the protNFe that authorized it.
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kestrova::nfe {

class ErroCarregamento : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct NotaArmazenada {
    std::string chave; // digits of the infNFe Id
    int nNF = 0;
    int serie = 0;
    int mod = 0;
    int tpAmb = 0;
    int tpEmis = 0;
    std::string dhEmi;
    std::string CNPJEmit;
    std::string xNomeEmit;
    std::string digestValue; // of the note's signature (empty when not signed)
    bool temProtocolo = false;
    int cStat = 0; // of protNFe; 0 without protocol
    std::string xMotivo;
    std::string nProt;
    std::string dhRecbto;
    std::string xmlNFe; // the NFe element as text, signature intact, namespace declared on it
};

/// Reads an NFe or nfeProc document. Throws ErroCarregamento for anything else.
NotaArmazenada carregarNota(std::string_view xml);
NotaArmazenada carregarNotaArquivo(const std::filesystem::path& arquivo);

/// nfeProc (with XML declaration) from the signed NFe and the protNFe answered for it. The protocol
/// must name the note's key and, when it carries digVal, the note's DigestValue; otherwise throws
/// ErroCarregamento.
std::string montarNfeProc(std::string_view xmlNFe, std::string_view xmlProtNFe);

} // namespace kestrova::nfe
