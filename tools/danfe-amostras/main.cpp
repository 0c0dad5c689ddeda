// Draws the sample DANFEs shown in docs/screenshots (1, 10 and 300 items in portrait, landscape,
// simplified, the NFC-e receipt, and a correction letter) from the tests' model note, as PDFs in the
// folder given.
// scripts/danfe-screenshots.sh turns them into the PNG pages.
#include <filesystem>
#include <fstream>
#include <iostream>

#include "NotasDanfe.h"
#include "infra/CLibraries.h"
#include "nfe/danfe/TNFeDANFeRelatorio.h"

using namespace kestrova;

namespace {

// Binary mode keeps the PDF bytes unchanged; the stream check catches a failed open or write and
// throws, which main turns into exit code 1. The path is printed only after a good write.
void gravar(const std::filesystem::path& arquivo, const std::string& pdf) {
    std::ofstream out(arquivo, std::ios::binary);
    out << pdf;
    if (!out) throw std::runtime_error("não foi possível gravar " + arquivo.string());
    std::cout << arquivo.string() << "\n";
}

} // namespace

// Exit codes: 2 for a wrong argument count, 1 for any exception, 0 when every PDF was written.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "uso: danfe-amostras PASTA\n";
        return 2;
    }
    try {
        // Kept alive until the end of the try block, across all rendering.
        CLibraries bibliotecas;
        const std::filesystem::path pasta = argv[1];
        std::filesystem::create_directories(pasta);
        const std::string infCpl =
            "Pedido 4711; entrega pela manhã. Valor aproximado dos tributos: R$ 12,34 (Lei 12.741/2012). "
            "Cliente desde 2010 & parceiro \"ouro\".";
        // One report object is reused; TipoDANFE is changed between calls and set back to portrait
        // before the NFC-e and the correction letter.
        nfe::TNFeDANFeRelatorio r;
        r.ExibeResumoCanhoto = true;
        r.TextoResumoCanhoto =
            "Destinatário: CLIENTE DESTINATARIO DE TESTES - SAO PAULO - SP / Emissão: 10/05/2024";
        // Only the 10-item note also gets product details and an invoice.
        for (const int itens : {1, 10, 300}) {
            const std::string xml =
                teste::nfeProcDanfe(teste::OpcoesNotaDanfe()
                                        .comItens(itens)
                                        .comInfCpl(infCpl)
                                        .comInfAdProd(itens == 10 ? "Lote 42, validade 12/2025" : "")
                                        .comFatura(itens == 10));
            gravar(pasta / ("danfe-retrato-" + std::to_string(itens) + ".pdf"), r.PDF(xml));
        }
        std::string chave;
        // The access key is returned through chave, so the correction letter at 806 refers to this
        // same note, whose XML is passed alongside the event.
        const std::string xml10 = teste::nfeProcDanfe(
            teste::OpcoesNotaDanfe().comItens(10).comInfCpl(infCpl).comFatura(true), &chave);
        r.TipoDANFE = nfe::TipoDanfe::tiPaisagem;
        gravar(pasta / "danfe-paisagem.pdf", r.PDF(xml10));
        r.TipoDANFE = nfe::TipoDanfe::tiSimplificado;
        gravar(pasta / "danfe-simplificado.pdf", r.PDF(xml10));
        r.TipoDANFE = nfe::TipoDanfe::tiRetrato;
        gravar(
            pasta / "danfe-nfce.pdf",
            r.PDF(teste::nfceDanfe(4, 1, 100, teste::ConsumidorNFCe::Cpf,
                                   "Pedido 4711. Valor aproximado dos tributos: R$ 12,34 (Lei 12.741/2012).")
                      .xml));
        gravar(pasta / "danfe-cce.pdf",
               r.PDFEvento(
                   teste::procEventoCCe(chave, "Onde se lê peso bruto 10 kg, leia-se 12 kg; volumes: 3.", 2),
                   xml10));
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "danfe-amostras: " << e.what() << "\n";
        return 1;
    }
}
