#pragma once
// The DANFE report of the fiscal component: the printed form of an NF-e (portrait, landscape or
// simplified) and the correction-letter event report, drawn as PDF. Printing hands that PDF to the
// printing system; this class only draws.
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kestrova::nfe {

enum class TipoDanfe { tiRetrato, tiPaisagem, tiSimplificado };

/// A note or event that cannot be drawn (not an NF-e, not a correction letter, unreadable logo...).
class ErroDanfe : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TNFeDANFeRelatorio {
public:
    // Layout, set by the configuration load for each company.
    TipoDanfe TipoDANFE = TipoDanfe::tiRetrato;
    std::filesystem::path Logo;    // picture (PNG) of the emitter; empty: none
    bool ExpandeLogoMarca = false; // the logo takes the whole emitter box
    int AltLinhaComun = 20;        // height of the one-line field rows: 20 gives the 0.85 cm of the layout
    double MargemEsquerda = 0.6, MargemDireita = 0.75, MargemSuperior = 0.8, MargemInferior = 2.0; // cm
    int TamanhoFonteEndereco = 6;                  // emitter's address lines
    int TamanhoFonteInformacoesComplementares = 6; // additional information
    int TamanhoFonteDemaisCampos = 6;              // item rows and the other field contents
    int ModeloImpressao = 0;                       // 1: the instalments are printed on the stub too

    // Per print.
    std::filesystem::path PathPDF;
    bool ExibeResumoCanhoto = false;
    std::string TextoResumoCanhoto;
    bool ExibeCampoFatura = true;

    /// Draws the DANFE of a note (NFe or nfeProc text) into PathPDF, named by the characters of the note's
    /// Id + "-nfe.pdf", and returns that path. A homologation note carries "SEM VALOR FISCAL"; a note
    /// whose protocol says cancelled (101, 151, 135, 155) carries the cancelled mark. An NFC-e (model 65
    /// with tpImp 4 or 5, or with TipoDANFE tiSimplificado) is drawn as its consumer receipt on an 80 mm
    /// roll, with its QR code. Throws ErroDanfe.
    std::filesystem::path GerarPDF(std::string_view xmlNota) const;
    /// The same drawing, as the bytes of a PDF.
    std::string PDF(std::string_view xmlNota) const;

    /// Draws the correction-letter report of an event (procEventoNFe, or the retEvento/infEvento group
    /// stored after an accepted letter) into PathPDF, named by the characters of the event Id +
    /// "-procEventoNFe.pdf", and returns that path. `xmlNota` (may be empty) supplies the emitter's and
    /// recipient's names when the note is at hand. Throws ErroDanfe.
    std::filesystem::path GerarPDFEvento(std::string_view xmlEvento, std::string_view xmlNota = {}) const;
    std::string PDFEvento(std::string_view xmlEvento, std::string_view xmlNota = {}) const;
};

} // namespace kestrova::nfe
