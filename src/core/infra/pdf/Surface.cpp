/*
 * Draws PDF pages through cairo, lays out text with pango and encodes barcodes with zint. Every
 * surface writes its PDF into an in-memory string through a cairo stream callback, and the user
 * space is scaled so all drawing coordinates are millimetres from the top-left corner. Impl owns
 * the cairo surface and context, the pango context and caches of font descriptions and shaped
 * layouts, so a text measured by textHeight or wrap is drawn from the same layout by text. A
 * surface is created by toFile or toMemory, drawn on, paged with newPage and closed by a single
 * finish, which flushes the stream and either returns the bytes or writes them to the file under a
 * temporary name first.
 */
#include "infra/pdf/Surface.h"

#include <cmath>
#include <fstream>
#include <map>
#include <unordered_map>
#include <tuple>
#include <utility>

#include <cairo-pdf.h>
#include <cairo.h>
#include <pango/pangocairo.h>
#include <zint.h>

#include "infra/Handles.h"

namespace kestrova::pdf {

namespace {

// 72 points per inch over 25.4 mm per inch: a 210 mm page width becomes about 595.3 points.
constexpr double kPontosPorMm = 72.0 / 25.4;
// Inverse factor, used to turn point font sizes into millimetres: 8 pt gives about 2.82 mm.
constexpr double kMmPorPonto = 25.4 / 72.0;

using CairoSurfacePtr = Handle<cairo_surface_t, cairo_surface_destroy>;
using CairoPtr = Handle<cairo_t, cairo_destroy>;
using FontOptionsPtr = Handle<cairo_font_options_t, cairo_font_options_destroy>;
using FontDescPtr = Handle<PangoFontDescription, pango_font_description_free>;
using ZintPtr = Handle<zint_symbol, ZBarcode_Delete>;

// Plain function around g_object_unref so the reference-counted pango objects can be held by the
// same Handle type as the cairo ones.
void unrefGObject(void* o) noexcept {
    g_object_unref(o);
}
using PangoContextPtr = Handle<PangoContext, unrefGObject>;
using PangoLayoutPtr = Handle<PangoLayout, unrefGObject>;

// Any status other than success becomes a PdfError with the step name and cairo's own text.
void checkCairo(cairo_status_t status, const char* what) {
    if (status != CAIRO_STATUS_SUCCESS)
        throw PdfError(std::string(what) + ": " + cairo_status_to_string(status));
}

/// Pango wants valid UTF-8; text from outside that is not gets the replacement character instead of a
/// warning and a silently dropped line.
std::string validUtf8(std::string_view text) {
    const char* end = nullptr;
    if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), &end)) return std::string(text);
    // Invalid sequences are replaced with U+FFFD; the buffer is glib-allocated, so it is copied
    // out and released with g_free.
    gchar* fixed = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    std::string out(fixed);
    g_free(fixed);
    return out;
}

// Rounds to the nearest pango unit: 50 mm × PANGO_SCALE (1024) gives 51200.
int pangoUnits(double mm) {
    return static_cast<int>(std::lround(mm * PANGO_SCALE));
}
double fromPango(int units) {
    return static_cast<double>(units) / PANGO_SCALE;
}

// Cairo's write callback: each chunk of PDF output is appended to the string given as closure
// (Impl::bytes), so a file surface is also built in memory first; it always reports success.
cairo_status_t appendToString(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

} // namespace

struct Surface::Impl {
    std::filesystem::path file; // empty: memory
    // Cairo holds this string's address until finish; Impl lives behind a unique_ptr, so moving a
    // Surface does not move it.
    std::string bytes;
    // Current page size in millimetres; newPage changes it when given a new size.
    double width = 0, height = 0;
    CairoSurfacePtr surface;
    CairoPtr cr;
    PangoContextPtr context;
    // When the cache reaches this many layouts it is emptied as a whole, which frees every layout
    // handed out before; each caller uses its layout only within the call that prepared it.
    static constexpr std::size_t kMaxLayouts = 8192;
    std::unordered_map<std::string, PangoLayoutPtr> layouts;
    // Keyed by family, size and weight; kept for the document's life, and std::map nodes do not
    // move, so returned pointers stay valid.
    std::map<std::tuple<std::string, double, bool>, FontDescPtr> fonts;
    // Set by finish so a second call throws instead of touching released handles.
    bool finished = false;

    void start(double w, double h) {
        width = w;
        height = h;
        bytes.reserve(64 * 1024); // a one-sheet DANFE with its fonts is about 30 KB
        surface.reset(
            cairo_pdf_surface_create_for_stream(appendToString, &bytes, w * kPontosPorMm, h * kPontosPorMm));
        // Cairo reports a failed creation through the object's status rather than a null pointer,
        // so each object is checked right after it is made.
        checkCairo(cairo_surface_status(surface.get()), "PDF");
        cairo_pdf_surface_set_metadata(surface.get(), CAIRO_PDF_METADATA_CREATOR, "Kestrova NF-e");
        cr.reset(cairo_create(surface.get()));
        checkCairo(cairo_status(cr.get()), "PDF");
        // From here on one user unit is one millimetre, line widths included: 0.2 becomes about
        // 0.57 pt.
        cairo_scale(cr.get(), kPontosPorMm, kPontosPorMm);
        // Small print: metrics and positions as the font designs them, no snapping to a device grid
        // that a PDF does not have (it would widen or narrow words unevenly at 6 pt).
        context.reset(pango_cairo_create_context(cr.get()));
        pango_cairo_context_set_resolution(context.get(), 72);
        // Pango copies the options, so this handle may free them at the end of start.
        FontOptionsPtr options(cairo_font_options_create());
        cairo_font_options_set_hint_metrics(options.get(), CAIRO_HINT_METRICS_OFF);
        cairo_font_options_set_hint_style(options.get(), CAIRO_HINT_STYLE_NONE);
        pango_cairo_context_set_font_options(context.get(), options.get());
        pango_context_set_round_glyph_positions(context.get(), FALSE);
    }

    // Example: Font{8, false, "Liberation Serif"} gets an absolute size of 8 × 0.3528 × 1024 ≈
    // 2890 pango units, that is 2.82 mm in user space.
    PangoFontDescription* font(const Font& f) {
        auto key = std::make_tuple(f.family, f.size, f.bold);
        auto it = fonts.find(key);
        if (it != fonts.end()) return it->second.get();
        FontDescPtr d(pango_font_description_new());
        pango_font_description_set_family(d.get(), f.family.c_str());
        pango_font_description_set_weight(d.get(), f.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
        // Points to the millimetres of the user space (the context is at 72 dpi).
        pango_font_description_set_absolute_size(d.get(), f.size * kMmPorPonto * PANGO_SCALE);
        return fonts.emplace(key, std::move(d)).first->second.get();
    }

    /// The layout of `text` in that font, width (<= 0: one line, unwrapped) and alignment. Layouts are
    /// kept for the document: a form repeats the same labels and values many times, and shaping them
    /// again is most of the cost of a page.
    PangoLayout* prepare(std::string_view text, const Font& f, double width, Align align = Align::Left) {
        // -1 is pango's "no width", so the text stays on one line apart from explicit breaks.
        const int units = width > 0 ? pangoUnits(width) : -1;
        // Every setting that changes shaping goes into the key, separated from the text by 0x1F: 8
        // pt regular, 50 mm, left gives "Liberation Serif\x1f8.000000r512000\x1f" followed by the
        // text.
        std::string key = f.family;
        key += '\x1f';
        key += std::to_string(f.size) + (f.bold ? "b" : "r") + std::to_string(units) +
               std::to_string(static_cast<int>(align));
        key += '\x1f';
        key.append(text);
        if (auto it = layouts.find(key); it != layouts.end()) return it->second.get();
        // Clearing frees every cached layout, so only the one prepared below is valid after this
        // point.
        if (layouts.size() >= kMaxLayouts) layouts.clear();
        PangoLayoutPtr l(pango_layout_new(context.get()));
        pango_layout_set_font_description(l.get(), font(f));
        // Breaks at words, and inside a word only when that word alone is wider than the width.
        pango_layout_set_wrap(l.get(), PANGO_WRAP_WORD_CHAR);
        pango_layout_set_width(l.get(), units);
        pango_layout_set_alignment(l.get(), align == Align::Center  ? PANGO_ALIGN_CENTER
                                            : align == Align::Right ? PANGO_ALIGN_RIGHT
                                                                    : PANGO_ALIGN_LEFT);
        // The key keeps the raw bytes; only the text given to pango is repaired.
        const std::string valid = validUtf8(text);
        pango_layout_set_text(l.get(), valid.data(), static_cast<int>(valid.size()));
        return layouts.emplace(std::move(key), std::move(l)).first->second.get();
    }

    // Logical extents in pango units, converted back to millimetres.
    std::pair<double, double> size(PangoLayout* l) const {
        int w = 0, h = 0;
        pango_layout_get_size(l, &w, &h);
        return {fromPango(w), fromPango(h)};
    }

    // Equal red, green and blue give a grey from 0 (black) to 1 (white); alpha below 1 is used
    // only by rotatedText.
    void setGrey(double grey, double alpha = 1) { cairo_set_source_rgba(cr.get(), grey, grey, grey, alpha); }
};

Surface::Surface(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
// Defaulted here, where Impl is complete, because unique_ptr<Impl> needs the full type to move and
// destroy it.
Surface::Surface(Surface&&) noexcept = default;
Surface& Surface::operator=(Surface&&) noexcept = default;
Surface::~Surface() = default;

// The file is not opened here; nothing reaches it before finish.
Surface Surface::toFile(const std::filesystem::path& file, double widthMm, double heightMm) {
    auto impl = std::make_unique<Impl>();
    impl->file = file;
    impl->start(widthMm, heightMm);
    return Surface(std::move(impl));
}

Surface Surface::toMemory(double widthMm, double heightMm) {
    auto impl = std::make_unique<Impl>();
    impl->start(widthMm, heightMm);
    return Surface(std::move(impl));
}

double Surface::pageWidth() const {
    return m_impl->width;
}
double Surface::pageHeight() const {
    return m_impl->height;
}

// cairo_show_page closes the current page; a new size applies from the next page on, and zero or
// negative values keep the old one.
void Surface::newPage(double widthMm, double heightMm) {
    cairo_show_page(m_impl->cr.get());
    if (widthMm > 0 && heightMm > 0) {
        m_impl->width = widthMm;
        m_impl->height = heightMm;
        cairo_pdf_surface_set_size(m_impl->surface.get(), widthMm * kPontosPorMm, heightMm * kPontosPorMm);
    }
}

void Surface::line(double x1, double y1, double x2, double y2, double widthMm, bool dashed) {
    cairo_t* cr = m_impl->cr.get();
    m_impl->setGrey(0);
    cairo_set_line_width(cr, widthMm);
    if (dashed) {
        // In user units: 1 mm drawn, 0.8 mm gap.
        const double dash[] = {1.0, 0.8};
        cairo_set_dash(cr, dash, 2, 0);
    }
    cairo_move_to(cr, x1, y1);
    cairo_line_to(cr, x2, y2);
    cairo_stroke(cr);
    // The dash is reset so later strokes are solid again.
    if (dashed) cairo_set_dash(cr, nullptr, 0, 0);
}

// Cairo centres the stroke on the path, so half the line width lies outside the box.
void Surface::rect(double x, double y, double w, double h, double lineWidthMm) {
    cairo_t* cr = m_impl->cr.get();
    m_impl->setGrey(0);
    cairo_set_line_width(cr, lineWidthMm);
    cairo_rectangle(cr, x, y, w, h);
    cairo_stroke(cr);
}

void Surface::fillRect(double x, double y, double w, double h, double grey) {
    cairo_t* cr = m_impl->cr.get();
    m_impl->setGrey(grey);
    cairo_rectangle(cr, x, y, w, h);
    cairo_fill(cr);
}

// Empty text returns 0 without shaping; the layout is cached, so a later text() call with the same
// font, width and left alignment reuses it.
double Surface::textHeight(std::string_view text, const Font& font, double width) const {
    if (text.empty()) return 0;
    return m_impl->size(m_impl->prepare(text, font, width)).second;
}

double Surface::textWidth(std::string_view text, const Font& font) const {
    if (text.empty()) return 0;
    return m_impl->size(m_impl->prepare(text, font, 0)).first;
}

double Surface::lineHeight(const Font& font) const {
    // A one-line layout's logical height is the font's line height; the fixed sample keeps a
    // single cache entry per font.
    return m_impl->size(m_impl->prepare("Ág", font, 0)).second;
}

std::vector<std::string> Surface::wrap(std::string_view text, const Font& font, double width) const {
    std::vector<std::string> out;
    if (text.empty()) return out;
    // Line start and length are byte offsets into the layout's own text, which is the repaired
    // copy, so pieces are cut from that text rather than from `text`.
    PangoLayout* l = m_impl->prepare(text, font, width);
    const char* all = pango_layout_get_text(l);
    for (GSList* it = pango_layout_get_lines_readonly(l); it; it = it->next) {
        const auto* line = static_cast<PangoLayoutLine*>(it->data);
        std::string piece(all + line->start_index, static_cast<std::size_t>(line->length));
        // Line-break bytes at the end of a piece are removed so each entry holds only the visible
        // text.
        while (!piece.empty() && (piece.back() == '\n' || piece.back() == '\r'))
            piece.pop_back();
        out.push_back(std::move(piece));
    }
    return out;
}

double Surface::text(double x, double y, double w, double h, std::string_view text, const Font& font,
                     Align align, VAlign valign, double grey) {
    if (text.empty()) return 0;
    PangoLayout* l = m_impl->prepare(text, font, w, align);
    const double used = m_impl->size(l).second;
    double top = y;
    // Example: h = 10 and used = 4 put the top at y + 3 for Middle and at y + 6 for Bottom; when
    // used exceeds h the top moves above y.
    if (valign == VAlign::Middle)
        top = y + (h - used) / 2;
    else if (valign == VAlign::Bottom)
        top = y + h - used;
    cairo_t* cr = m_impl->cr.get();
    m_impl->setGrey(grey);
    cairo_move_to(cr, x, top);
    pango_cairo_show_layout(cr, l);
    return used;
}

void Surface::rotatedText(double cx, double cy, double degrees, std::string_view text, const Font& font,
                          double grey, double alpha) {
    if (text.empty()) return;
    cairo_t* cr = m_impl->cr.get();
    // Width 0 keeps the text on one line; the centre alignment only matters for lines split by
    // explicit breaks.
    PangoLayout* l = m_impl->prepare(text, font, 0, Align::Center);
    const auto [w, h] = m_impl->size(l);
    cairo_save(cr);
    cairo_translate(cr, cx, cy);
    // Cairo's y axis points down, so the angle is negated to turn counter-clockwise on the page.
    cairo_rotate(cr, -degrees * M_PI / 180.0);
    m_impl->setGrey(grey, alpha);
    // Drawn through the turned user space as it is: with hinting off the layout needs no update for
    // the rotation (which would invalidate every layout kept for the document).
    cairo_move_to(cr, -w / 2, -h / 2);
    pango_cairo_show_layout(cr, l);
    cairo_restore(cr);
}

namespace {

// DATA_MODE passes the bytes unchanged, show_hrt = 0 leaves out the printed text under the bars,
// and option_1 is only set when given; warnings below ZINT_ERROR are accepted.
ZintPtr encode(int symbology, std::string_view data, int option1 = -1) {
    ZintPtr s(ZBarcode_Create());
    if (!s) throw PdfError("código de barras: sem memória");
    s->symbology = symbology;
    s->input_mode = DATA_MODE;
    s->show_hrt = 0;
    if (option1 >= 0) s->option_1 = option1;
    const int rc = ZBarcode_Encode(s.get(), reinterpret_cast<const unsigned char*>(data.data()),
                                   static_cast<int>(data.size()));
    if (rc >= ZINT_ERROR) throw PdfError("código de barras de \"" + std::string(data) + "\": " + s->errtxt);
    // The vector output gives bar rectangles in zint's own units; callers scale them to
    // millimetres.
    if (ZBarcode_Buffer_Vector(s.get(), 0) >= ZINT_ERROR || !s->vector || s->vector->width <= 0)
        throw PdfError(std::string("código de barras: ") + s->errtxt);
    return s;
}

} // namespace

double Surface::code128(double x, double y, double w, double h, std::string_view data) {
    if (data.empty()) throw PdfError("código de barras vazio");
    ZintPtr s = encode(BARCODE_CODE128, data);
    // Quiet zone of 10 modules each side (the DANFE barcode rule; CODE-128 itself asks for 10 too).
    const double module = w / (s->width + 20);
    // The vector width spans s->width modules, so this factor turns vector units into millimetres.
    const double scale = module * s->width / s->vector->width;
    const double left = x + 10 * module;
    cairo_t* cr = m_impl->cr.get();
    m_impl->setGrey(0);
    for (const zint_vector_rect* r = s->vector->rectangles; r; r = r->next)
        cairo_rectangle(cr, left + r->x * scale, y, r->width * scale, h);
    // All bars are added to one path and filled once.
    cairo_fill(cr);
    return module;
}

void Surface::qrCode(double x, double y, double size, std::string_view data) {
    if (data.empty()) throw PdfError("QR code vazio");
    ZintPtr s = encode(BARCODE_QRCODE, data, 2 /* level M */);
    // Four modules of quiet zone, as the QR standard asks.
    const double module = size / (s->width + 8);
    const double scale = module * s->width / s->vector->width;
    const double left = x + 4 * module, top = y + 4 * module;
    cairo_t* cr = m_impl->cr.get();
    m_impl->setGrey(0);
    for (const zint_vector_rect* r = s->vector->rectangles; r; r = r->next)
        cairo_rectangle(cr, left + r->x * scale, top + r->y * scale, r->width * scale, r->height * scale);
    cairo_fill(cr);
}

void Surface::image(double x, double y, double w, double h, const std::filesystem::path& png) {
    CairoSurfacePtr picture(cairo_image_surface_create_from_png(png.c_str()));
    const cairo_status_t status = cairo_surface_status(picture.get());
    if (status != CAIRO_STATUS_SUCCESS)
        throw PdfError("imagem " + png.string() + " ilegível: " + cairo_status_to_string(status));
    const double pw = cairo_image_surface_get_width(picture.get());
    const double ph = cairo_image_surface_get_height(picture.get());
    if (pw <= 0 || ph <= 0) throw PdfError("imagem " + png.string() + " vazia");
    // The smaller ratio makes the picture fit both ways: 200 × 100 px in a 40 × 40 mm box gives k
    // = 0.2, drawn 40 × 20 mm and 10 mm down from the top.
    const double k = std::min(w / pw, h / ph);
    cairo_t* cr = m_impl->cr.get();
    // Save and restore undo the translation, scale and picture source, so later drawing is back in
    // plain millimetres.
    cairo_save(cr);
    cairo_translate(cr, x + (w - pw * k) / 2, y + (h - ph * k) / 2);
    cairo_scale(cr, k, k);
    cairo_set_source_surface(cr, picture.get(), 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);
}

std::string Surface::finish() {
    Impl& i = *m_impl;
    if (i.finished) throw PdfError("PDF já encerrado");
    i.finished = true;
    // Layouts and the pango context go first, while the cairo context they were made from still
    // exists.
    i.layouts.clear();
    i.context.reset();
    checkCairo(cairo_status(i.cr.get()), "PDF");
    i.cr.reset();
    // Finishing flushes the rest of the PDF through appendToString, so bytes is complete only
    // after this call.
    cairo_surface_finish(i.surface.get());
    checkCairo(cairo_surface_status(i.surface.get()), "PDF");
    i.surface.reset();
    // Moving out leaves the surface without its bytes; the PDF is returned once.
    if (i.file.empty()) return std::move(i.bytes);
    // Written beside and renamed, so a reader never finds half a PDF under the final name.
    std::filesystem::path temp = i.file;
    temp += ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(i.bytes.data(), static_cast<std::streamsize>(i.bytes.size()));
        // Closed before the check, so a failure while flushing also counts as a write error.
        out.close();
        if (!out) throw PdfError("não foi possível gravar " + temp.string());
    }
    std::error_code ec;
    // The error_code overload reports failure instead of throwing; on failure the temporary file
    // is removed and the error names the final path.
    std::filesystem::rename(temp, i.file, ec);
    if (ec) {
        std::filesystem::remove(temp, ec);
        throw PdfError("não foi possível gravar " + i.file.string());
    }
    return {};
}

} // namespace kestrova::pdf
