// What one report page costs in each PDF library: the same text on the same A4 pages, DejaVu Sans embedded
// as searchable text, each library with the same measures. The report itself draws with Qt's.
#include "PagePlan.h"

#include "PdfCanvas.h"

#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>
#include <QTextLayout>

#include <benchmark/benchmark.h>
#include <cairo-pdf.h>
#include <hpdf.h>
#include <pango/pangocairo.h>

#include <cstdlib>
#include <fstream>
#include <vector>

namespace {

// The size is 210 by 297 mm at 72 points an inch: 210 / 25.4 * 72 is 595.28. The coordinates below
// run from the top left corner with y growing downwards, so a library that counts from the bottom
// has to turn them over.
constexpr double pageWidth = 595.28, pageHeight = 841.89; // A4 in points
constexpr double left = 51, top = 42.5, right = pageWidth - 42.5, bottom = pageHeight - 34;
constexpr double lineHeight = 15.1;
// Fractions of the text width, with a fifth entry as the end of the last column, so that cell i
// reaches from entry i to entry i + 1. The text is 501.78 points wide, so column 1 starts at 51 +
// 0.40 * 501.78 = 251.7.
constexpr double columnStarts[] = {0, 0.40, 0.62, 0.84, 1.0};

// KFZ_BENCH_PDF_KEEP names a folder where the last file of each library stays, to be looked at.
QString scratchFile(const char* library) {
    // Made at the first call and removed at the program's end, so the files outlive the single
    // benchmark that wrote them and report() can still ask for their size.
    static QTemporaryDir dir;
    const QString kept = qEnvironmentVariable("KFZ_BENCH_PDF_KEEP");
    return (kept.isEmpty() ? dir.path() : kept) + QStringLiteral("/bericht-%1.pdf").arg(QLatin1String(library));
}

qint64 fileSize(const QString& path) {
    return QFile(path).size();
}

// Rate and inversion together give time / (pages * iterations): 200 pages in 10 iterations taking
// 4 s make 4 / 2000 s, shown as 2m. `bytes` is the size of one file, as each iteration overwrites
// the one before.
void report(benchmark::State& state, int pages, qint64 bytes) {
    // Seconds a page, printed with an SI prefix ("1.2m" is 1.2 ms).
    state.counters["per_page"] = benchmark::Counter(double(pages) * double(state.iterations()),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["kB_per_page"] = double(bytes) / 1024.0 / pages;
}

// cairo's PDF surface, text laid out by Pango.
class CairoPage {
public:
    explicit CairoPage(cairo_t* cr)
        : m_cr(cr)
        , m_layout(pango_cairo_create_layout(cr)) {
        // text() uses the Font value as an index into this list, so both must keep the same order:
        // Heading is 2 and finds the third description.
        for (const char* name : {"DejaVu Sans Bold 14", "DejaVu Sans 10", "DejaVu Sans Bold 11", "DejaVu Sans 9",
                                 "DejaVu Sans Bold 9", "DejaVu Sans Italic 9", "DejaVu Sans 8"})
            m_fonts.push_back(pango_font_description_from_string(name));
    }
    // The layout and the descriptions belong to this object, while m_cr is borrowed and is
    // destroyed by cairoPdf().
    ~CairoPage() {
        for (PangoFontDescription* description : m_fonts)
            pango_font_description_free(description);
        g_object_unref(m_layout);
    }

    enum Font { Title, Header, Heading, Body, BodyBold, Month, PageNumber };

    // Measures the text without a limit first, and sets a width with an ellipsis only if it is too
    // long. Pango counts in units of 1 / PANGO_SCALE, hence the division here and the
    // multiplication for the limit.
    void text(const QString& content, Font font, double x, double y, double width, bool alignRight = false) {
        const QByteArray utf8 = content.toUtf8();
        pango_layout_set_font_description(m_layout, m_fonts[font]);
        pango_layout_set_text(m_layout, utf8.constData(), int(utf8.size()));
        int textWidth = 0, textHeight = 0;
        pango_layout_get_size(m_layout, &textWidth, &textHeight);
        const double measured = double(textWidth) / PANGO_SCALE;
        if (measured > width) {
            pango_layout_set_width(m_layout, int(width * PANGO_SCALE));
            pango_layout_set_ellipsize(m_layout, PANGO_ELLIPSIZE_END);
        }
        // The point is the top left corner of the layout. Right-aligned, a text 100 wide in a room
        // of 501.78 from x = 51 starts at 452.78.
        cairo_move_to(m_cr, alignRight ? x + width - measured : x, y);
        pango_cairo_show_layout(m_cr, m_layout);
        // The layout is shared by all texts of the document. With the limit left in place, the
        // next text would be measured as already cut and wrapped to this one's room; at -1 the
        // ellipsis mode has no effect.
        pango_layout_set_width(m_layout, -1);
    }

    void rule(double y) {
        cairo_move_to(m_cr, left, y);
        cairo_line_to(m_cr, right, y);
        cairo_stroke(m_cr);
    }

private:
    cairo_t* m_cr;
    PangoLayout* m_layout;
    std::vector<PangoFontDescription*> m_fonts;
};

// Draws the same page through whichever wrapper is given, so that the benchmarks differ only in
// the library. A Page needs a nested Font enum with these seven names, text() taking the top of
// the line in points, and rule(). Starting and ending pages stays with the caller, since the
// libraries differ there.
template <typename Page> void drawPage(Page& out, const PagePlan& plan, int page, int pages) {
    using F = typename Page::Font;
    const double width = right - left;
    double y = top;
    out.text(plan.title, F::Title, left, y, width);
    y += 20;
    // Both texts share one line: the first ends at the right edge, the second starts at the left
    // and may take 70 % of the width before it is shortened.
    out.text(plan.printed, F::Header, left, y, width, true);
    out.text(plan.period, F::Header, left, y, width * 0.7);
    y += lineHeight;
    out.text(plan.changes, F::Header, left, y, width);
    y += lineHeight;
    out.rule(y + 4);
    y += lineHeight;
    out.text(PagePlan::vehicle(page), F::Heading, left, y, width);
    y += lineHeight * 1.4;
    const QStringList heads{QStringLiteral("Mitarbeiter"), QStringLiteral("Beginn"), QStringLiteral("Ende"),
                            QStringLiteral("km")};
    // Row -1 is the line of column heads, and the data rows start at 0, so cells() is not asked
    // for a negative row.
    for (int row = -1; row < PagePlan::rowsPerPage - 8; ++row) {
        const QStringList cells = row < 0 ? heads : PagePlan::cells(page, row);
        for (int i = 0; i < 4; ++i) {
            const double x = left + columnStarts[i] * width;
            // The 4 points taken off keep a gap between a full cell and the next column.
            const double cellWidth = (columnStarts[i + 1] - columnStarts[i]) * width - 4;
            out.text(cells[i], row < 0 ? F::BodyBold : F::Body, x, y, cellWidth, i == 3);
        }
        y += lineHeight;
        // True on the last row of each month's group: with 10 rows a month, after rows 9 and 19.
        // The heads do not trigger it with more than one row a month, because -1 % n is -1 in C++.
        if (row % PagePlan::rowsPerMonth == PagePlan::rowsPerMonth - 1) {
            out.rule(y);
            // The label spans the two columns from 0.40 to 0.84 and the sum the last one, so these
            // fractions have to follow columnStarts when that changes.
            out.text(PagePlan::monthTotal(page, row), F::Month, left + 0.4 * width, y + 2, 0.44 * width);
            out.text(QStringLiteral("1.234,5"), F::Month, left + 0.84 * width, y + 2, 0.16 * width, true);
            y += lineHeight * 1.3;
        }
    }
    // Placed from the bottom of the page, not from y, so it stays put however far the rows reach.
    out.text(PagePlan::pageNumber(page, pages), F::PageNumber, left, bottom - 10, width, true);
}

// Qt's PDF engine, text shaped by QTextLayout, as the report draws it.
class QtPage {
public:
    // The painter begins on the writer here, so resolution, page size and margins must be set
    // before. At 300 dpi a point is 300 / 72 = 4.17 device units, and positions given in points
    // are multiplied by that.
    explicit QtPage(QPdfWriter& writer)
        : m_painter(&writer)
        , m_scale(writer.resolution() / 72.0) {
        // In the order of the Font enum, which indexes m_fonts.
        const struct {
            bool bold, italic;
            double size;
        } styles[] = {{true, false, 14}, {false, false, 10}, {true, false, 11}, {false, false, 9},
                      {true, false, 9},  {false, true, 9},   {false, false, 8}};
        for (const auto& style : styles) {
            QFont font(QStringLiteral("DejaVu Sans"));
            font.setPointSizeF(style.size);
            font.setBold(style.bold);
            font.setItalic(style.italic);
            m_fonts.push_back(font);
        }
        m_painter.setPen(QPen(Qt::black, 0.45 * m_scale));
    }

    enum Font { Title, Header, Heading, Body, BodyBold, Month, PageNumber };

    void text(const QString& content, Font font, double x, double y, double width, bool alignRight = false) {
        // Given the device, the layout uses font metrics at the writer's resolution instead of the
        // screen's; the widths are therefore in device units until divided by m_scale.
        QTextLayout layout(content, m_fonts[font], m_painter.device());
        layout.beginLayout();
        QTextLine line = layout.createLine();
        // Wide enough to keep the whole text on one line, so that naturalTextWidth() is its full
        // length.
        line.setLineWidth(0x01000000);
        layout.endLayout();
        QString shown = content;
        double measured = line.naturalTextWidth() / m_scale;
        if (measured > width) {
            m_painter.setFont(m_fonts[font]);
            shown = m_painter.fontMetrics().elidedText(content, Qt::ElideRight, int(width * m_scale));
            // drawText() takes the baseline, while QTextLayout::draw() below takes the top of the
            // line, hence the 9 points added here. The shortened text starts at x.
            m_painter.drawText(QPointF(x * m_scale, (y + 9) * m_scale), shown);
            return;
        }
        layout.draw(&m_painter, QPointF((alignRight ? x + width - measured : x) * m_scale, y * m_scale));
    }

    void rule(double y) {
        m_painter.drawLine(QPointF(left * m_scale, y * m_scale), QPointF(right * m_scale, y * m_scale));
    }

    // Public so that qtPdf() can end the painting itself.
    QPainter m_painter;

private:
    double m_scale;
    std::vector<QFont> m_fonts;
};

void qtPdf(benchmark::State& state) {
    const int pages = int(state.range(0));
    const QString path = scratchFile("qt");
    const PagePlan plan;
    for (auto _ : state) {
        QPdfWriter writer(path);
        writer.setResolution(300);
        writer.setPageSize(QPageSize(QPageSize::A4));
        writer.setPageMargins(QMarginsF(0, 0, 0, 0));
        QtPage out(writer);
        for (int page = 0; page < pages; ++page) {
            // The first page exists as soon as the painter begins; a call before it would leave an
            // empty page in front.
            if (page > 0)
                writer.newPage();
            drawPage(out, plan, page, pages);
        }
        // Ending the painter completes the PDF, and it must happen while the writer still exists.
        out.m_painter.end();
    }
    report(state, pages, fileSize(path));
}

void cairoPdf(benchmark::State& state) {
    const int pages = int(state.range(0));
    const QByteArray path = QFile::encodeName(scratchFile("cairo"));
    const PagePlan plan;
    for (auto _ : state) {
        cairo_surface_t* surface = cairo_pdf_surface_create(path.constData(), pageWidth, pageHeight);
        cairo_t* cr = cairo_create(surface);
        cairo_set_line_width(cr, 0.45);
        {
            // The block destroys the Pango layout and fonts before the cairo context they were
            // made from.
            CairoPage out(cr);
            for (int page = 0; page < pages; ++page) {
                drawPage(out, plan, page, pages);
                cairo_show_page(cr);
            }
        }
        cairo_destroy(cr);
        // Finishing writes out what is still pending, so the status is asked afterwards to catch a
        // failed write, and the surface is released only after that.
        cairo_surface_finish(surface);
        if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS)
            state.SkipWithError("cairo could not write the file");
        cairo_surface_destroy(surface);
    }
    report(state, pages, fileSize(QFile::decodeName(path)));
}

// libharu: TrueType fonts embedded, texts in UTF-8.
class HaruPage {
public:
    explicit HaruPage(HPDF_Doc pdf)
        : m_pdf(pdf) {
        // The UTF-8 encoder has to be registered before it can be selected here or named in
        // HPDF_GetFont() below.
        HPDF_UseUTFEncodings(pdf);
        HPDF_SetCurrentEncoder(pdf, "UTF-8");
        const char* folder = "/usr/share/fonts/truetype/dejavu/";
        for (const char* file : {"DejaVuSans-Bold.ttf", "DejaVuSans.ttf", "DejaVuSans-Bold.ttf", "DejaVuSans.ttf",
                                 "DejaVuSans-Bold.ttf", "DejaVuSans-Oblique.ttf", "DejaVuSans.ttf"}) {
            const std::string fontPath = std::string(folder) + file;
            const char* name = HPDF_LoadTTFontFromFile(pdf, fontPath.c_str(), HPDF_TRUE);
            m_fonts.push_back(HPDF_GetFont(pdf, name, "UTF-8"));
        }
    }

    enum Font { Title, Header, Heading, Body, BodyBold, Month, PageNumber };
    // Parallel to m_fonts and the enum: a libharu font has no size of its own, so text() sets both
    // together.
    static constexpr double sizes[] = {14, 10, 11, 9, 9, 9, 8};

    // Must run before drawPage(), as text() and rule() draw on m_page. The line width belongs to
    // the page and is set anew on each.
    void startPage() {
        m_page = HPDF_AddPage(m_pdf);
        HPDF_Page_SetSize(m_page, HPDF_PAGE_SIZE_A4, HPDF_PAGE_PORTRAIT);
        HPDF_Page_SetLineWidth(m_page, 0.45);
    }

    void text(const QString& content, Font font, double x, double y, double width, bool alignRight = false) {
        QByteArray utf8 = content.toUtf8();
        HPDF_Page_SetFontAndSize(m_page, m_fonts[font], HPDF_REAL(sizes[font]));
        double measured = HPDF_Page_TextWidth(m_page, utf8.constData());
        // The first pass drops two characters for the ellipsis, each later one the ellipsis and
        // one character more: "Mitarbeiter", "Mitarbeit…", "Mitarbei…". Going through QString
        // keeps a multi-byte character from being cut in the middle.
        while (measured > width && utf8.size() > 1) { // shortened by whole characters, as an ellipsis would
            utf8 = QString::fromUtf8(utf8).chopped(2).append(QChar(0x2026)).toUtf8();
            measured = HPDF_Page_TextWidth(m_page, utf8.constData());
        }
        HPDF_Page_BeginText(m_page);
        // PDF counts y from the bottom edge up to the baseline, which is taken to lie one font
        // size below the top: the title at y = 42.5 goes to 841.89 - 42.5 - 14 = 785.39.
        HPDF_Page_TextOut(m_page, HPDF_REAL(alignRight ? x + width - measured : x),
                          HPDF_REAL(pageHeight - y - sizes[font]), utf8.constData());
        HPDF_Page_EndText(m_page);
    }

    void rule(double y) {
        HPDF_Page_MoveTo(m_page, HPDF_REAL(left), HPDF_REAL(pageHeight - y));
        HPDF_Page_LineTo(m_page, HPDF_REAL(right), HPDF_REAL(pageHeight - y));
        HPDF_Page_Stroke(m_page);
    }

private:
    HPDF_Doc m_pdf;
    HPDF_Page m_page = nullptr;
    std::vector<HPDF_Font> m_fonts;
};

void haruPdf(benchmark::State& state) {
    const int pages = int(state.range(0));
    const QByteArray path = QFile::encodeName(scratchFile("haru"));
    const PagePlan plan;
    for (auto _ : state) {
        HPDF_Doc pdf = HPDF_New(nullptr, nullptr);
        // Set before the first page is added, because the mode in force then decides whether that
        // page's content is compressed.
        HPDF_SetCompressionMode(pdf, HPDF_COMP_ALL);
        {
            HaruPage out(pdf);
            for (int page = 0; page < pages; ++page) {
                out.startPage();
                drawPage(out, plan, page, pages);
            }
        }
        if (HPDF_SaveToFile(pdf, path.constData()) != HPDF_OK)
            state.SkipWithError("libharu could not write the file");
        // Frees the pages and fonts with the document, which is why HaruPage has no destructor.
        HPDF_Free(pdf);
    }
    report(state, pages, fileSize(QFile::decodeName(path)));
}

// PoDoFo: a streamed document, fonts embedded as subsets (PdfCanvas).
class CanvasPage {
public:
    // The fonts are in the order of the enum. Their faces are plain pointers obtained from the
    // canvas, so this object must not be used after it.
    explicit CanvasPage(bench::PdfCanvas& canvas)
        : m_canvas(canvas)
        , m_fonts{canvas.font(14, true), canvas.font(10),      canvas.font(11, true),
                  canvas.font(9),        canvas.font(9, true), canvas.font(9, false, true),
                  canvas.font(8)} {}

    enum Font { Title, Header, Heading, Body, BodyBold, Month, PageNumber };

    void text(const QString& content, Font font, double x, double y, double width, bool alignRight = false) {
        QString shown = content;
        double measured = m_canvas.width(m_fonts[font], shown);
        if (measured > width) {
            shown = m_canvas.elided(m_fonts[font], content, width);
            // Measured again because right alignment needs the width of the shortened text.
            measured = m_canvas.width(m_fonts[font], shown);
        }
        // The canvas counts from the corner inside the margins, so left and top are taken off: the
        // title at (51, 42.5) lands at (0, 0).
        m_canvas.text(m_fonts[font], QPointF((alignRight ? x + width - measured : x) - left, y - top), shown);
    }

    void rule(double y) { m_canvas.line(QPointF(0, y - top), QPointF(right - left, y - top), 0.45); }

private:
    bench::PdfCanvas& m_canvas;
    std::vector<bench::PdfCanvas::Font> m_fonts;
};

void podofoPdf(benchmark::State& state) {
    const int pages = int(state.range(0));
    const QString path = scratchFile("podofo");
    const PagePlan plan;
    for (auto _ : state) {
        // Declared before the canvas and thus destroyed after it, as the canvas writes into this
        // stream. Leaving the iteration closes the file, so the size read after the loop is
        // complete.
        std::ofstream file(QFile::encodeName(path).constData(), std::ios::binary | std::ios::trunc);
        // The bottom margin is 0; the page number is placed by drawPage() from its own `bottom`.
        bench::PdfCanvas canvas(file, QSizeF(pageWidth, pageHeight), QMarginsF(left, top, pageWidth - right, 0));
        canvas.reservePages(pages);
        CanvasPage out(canvas);
        for (int page = 0; page < pages; ++page) {
            if (page > 0)
                canvas.newPage();
            drawPage(out, plan, page, pages);
        }
        canvas.finish();
        if (!canvas.error().isEmpty())
            state.SkipWithError(qPrintable(canvas.error()));
    }
    report(state, pages, fileSize(path));
}

} // namespace

// The argument is the number of pages, read as state.range(0); comparing per_page between the
// sizes shows whether a page gets dearer in longer documents.
BENCHMARK(qtPdf)->Arg(20)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(cairoPdf)->Arg(20)->Arg(200)->Unit(benchmark::kMillisecond);
BENCHMARK(podofoPdf)->Arg(20)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(haruPdf)->Arg(20)->Arg(200)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    // Qt picks its platform plugin while the application object is constructed, so this has to
    // come first. The offscreen plugin needs no display, and the application object is needed for
    // Qt's fonts.
    qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("offscreen"));
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return EXIT_SUCCESS;
}
