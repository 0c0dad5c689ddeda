#pragma once
// A small PDF drawing surface (cairo + pango + zint underneath, hidden from callers) for printed forms:
// pages and coordinates in millimetres from the top-left corner, font sizes in points, lines, boxes,
// grey fills, wrapped and aligned text, CODE-128 and QR symbols and PNG pictures. The fonts used are
// embedded (subset) in the PDF.
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::pdf {

/// The surface cannot go on: a library failure, a symbol that cannot be encoded, an unreadable picture.
class PdfError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class Align { Left, Center, Right };
enum class VAlign { Top, Middle, Bottom };

struct Font {
    double size = 8; // points
    bool bold = false;
    std::string family = "Liberation Serif";
};

class Surface {
public:
    /// A PDF written to `file` when finished; the first page has the given size.
    static Surface toFile(const std::filesystem::path& file, double widthMm, double heightMm);
    /// A PDF kept in memory; finish() returns its bytes.
    static Surface toMemory(double widthMm, double heightMm);

    Surface(Surface&&) noexcept;
    Surface& operator=(Surface&&) noexcept;
    ~Surface();

    double pageWidth() const;
    double pageHeight() const;
    /// Ends the current page and starts another, of the same size unless one is given.
    void newPage(double widthMm = 0, double heightMm = 0);

    void line(double x1, double y1, double x2, double y2, double widthMm = 0.2, bool dashed = false);
    void rect(double x, double y, double w, double h, double lineWidthMm = 0.2);
    /// grey: 0 black .. 1 white.
    void fillRect(double x, double y, double w, double h, double grey);

    /// Height of `text` wrapped (at words, or inside a word that alone is wider) to `width`.
    double textHeight(std::string_view text, const Font& font, double width) const;
    /// Width of `text` on one line.
    double textWidth(std::string_view text, const Font& font) const;
    /// Height of one line of the font.
    double lineHeight(const Font& font) const;
    /// The lines `text` wraps into at `width`, in order (explicit line breaks kept).
    std::vector<std::string> wrap(std::string_view text, const Font& font, double width) const;

    /// Draws `text` wrapped to `w`, aligned, starting at the top of the box (or centred/bottom in `h`
    /// when asked). Nothing is clipped: the caller sizes boxes with textHeight. Returns the height used.
    double text(double x, double y, double w, double h, std::string_view text, const Font& font,
                Align align = Align::Left, VAlign valign = VAlign::Top, double grey = 0);
    /// Text turned by `degrees` (counter-clockwise) around its own centre placed at (cx, cy); grey with
    /// the given opacity, for watermarks and vertical labels.
    void rotatedText(double cx, double cy, double degrees, std::string_view text, const Font& font,
                     double grey = 0, double alpha = 1);

    /// CODE-128 of `data` filling the box, with a quiet zone of 10 modules on each side inside it.
    /// Digits go in set C; letters switch to the sets that hold them. Returns the module width in mm.
    double code128(double x, double y, double w, double h, std::string_view data);
    /// QR code (error correction level M) of `data`, a square of side `size` with a quiet zone inside.
    void qrCode(double x, double y, double size, std::string_view data);
    /// PNG picture scaled into the box, keeping its proportions, centred. Throws PdfError when the
    /// file is missing or not a readable PNG.
    void image(double x, double y, double w, double h, const std::filesystem::path& png);

    /// Ends the document. For a memory surface returns the PDF's bytes; for a file, writes it and
    /// returns an empty text. Throws PdfError when the PDF cannot be written. The surface is done.
    std::string finish();

    struct Impl;

private:
    explicit Surface(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

} // namespace kestrova::pdf
