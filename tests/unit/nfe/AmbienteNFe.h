#pragma once
// Shared by the NF-e tests: a test CA and a company A1 certificate generated once per run, the
// schema folder, a note with every required group filled, and the outside verifier (xmlsec1).
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "infra/crypto/Pkcs12Bundle.h"
#include "infra/crypto/TestCertificates.h"
#include "nfe/AssinadorNFe.h"
#include "nfe/NotaFiscal.h"
#include "nfe/ValidadorNFe.h"

namespace kestrova::nfe::teste {

inline const std::string cnpjEmitente = "12345678000195";
inline const std::string senhaPfx = "s3nh@-de-teste";

struct Ambiente {
    crypto::TestCertificateAuthority ca{"Kestrova Test CA"};
    crypto::IssuedCertificate empresa = ca.issueCompany("EMPRESA MODELO DE TESTES LTDA", cnpjEmitente);
    crypto::Pkcs12Bundle certificado = crypto::Pkcs12Bundle::load(empresa.pfx(senhaPfx), senhaPfx);
    AssinadorNFe assinador{certificado};
    ValidadorNFe validador{std::filesystem::path(KESTROVA_SCHEMAS_DIR) / "PL_009p_NT2024_003_v1.03"};
    std::filesystem::path pasta = [] {
        auto p = std::filesystem::temp_directory_path() / ("kestrova-nfe-" + std::to_string(::getpid()));
        std::filesystem::create_directories(p);
        return p;
    }();

    ~Ambiente() {
        std::error_code ec;
        std::filesystem::remove_all(pasta, ec);
    }

    static Ambiente& get() {
        static Ambiente a;
        return a;
    }

    std::filesystem::path gravar(const std::string& nome, const std::string& conteudo) const {
        const auto arquivo = pasta / nome;
        std::ofstream(arquivo, std::ios::binary) << conteudo;
        return arquivo;
    }

    /// The xmlsec1 command-line tool as outside verifier, trusting only the test CA. Returns its exit
    /// code (0: signature verified).
    int verificarComXmlsec1(const std::string& nome, const std::string& xml,
                            const std::string& elemento) const {
        const auto ca = gravar("ca.pem", this->ca.certificatePem());
        const auto arq = gravar(nome, xml);
        const std::string cmd = "xmlsec1 --verify --enabled-reference-uris same-doc --id-attr:Id " +
                                elemento + " --trusted-pem '" + ca.string() + "' '" + arq.string() + "' >'" +
                                arq.string() + ".log' 2>&1";
        const int rc = std::system(cmd.c_str());
        return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    }
};

/// A model-55 note that is schema-valid as it is: one item with ICMS 00, PIS/COFINS 01, totals,
/// transport, one payment.
TNFe notaBase(int itens = 1);

/// Item n of the base note (CFOP 5102, 2 x 10.00).
TDet itemBase(int n);

} // namespace kestrova::nfe::teste
