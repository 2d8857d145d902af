#include "cli/ReportPdf.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPdfWriter>
#include <QTextLayout>

#include <memory>
#include <unordered_map>

namespace cli {

namespace {

using Kind = ReportLine::Kind;

// Without ligatures: what is copied or searched in the PDF must read as printed, "ff" never as one "ﬀ" (a
// seal copied into history --pruefen --siegel, a name, "auffällig").
QFont font(qreal points, bool bold = false, bool italic = false) {
    QFont result;
    result.setFamilies({QStringLiteral("DejaVu Sans"), QStringLiteral("Liberation Sans"), QStringLiteral("Arial"),
                        QStringLiteral("Helvetica")});
    result.setStyleHint(QFont::SansSerif, QFont::PreferNoShaping);
    result.setPointSizeF(points);
    result.setBold(bold);
    result.setItalic(italic);
    return result;
}

// One line of text shaped once: the report repeats names, headings and sums on many pages.
struct Shaped {
    std::unique_ptr<QTextLayout> layout;
    qreal width = 0;   // as QPainter::drawText measures it to align it
    qreal advance = 0; // to align it right
    qreal height = 0;
};

// A font with its measures on the PDF's resolution, and the lines it has shaped lately.
class Styled {
public:
    Styled(const QFont& chosen, QPaintDevice* device)
        : font(chosen)
        , metrics(chosen, device)
        , m_device(device) {}

    const Shaped& shaped(const QString& text) {
        if (const auto found = m_shaped.find(text); found != m_shaped.end())
            return found->second;
        if (m_shaped.size() >= maxShaped)
            m_shaped.clear();
        // As QPainter::drawText lays out a single line: left to right, no wrapping.
        Shaped line{std::make_unique<QTextLayout>(text, font, m_device)};
        QTextOption option;
        option.setTextDirection(Qt::LeftToRight);
        option.setAlignment(Qt::AlignLeft);
        line.layout->setTextOption(option);
        line.layout->setCacheEnabled(true);
        line.layout->beginLayout();
        QTextLine laid = line.layout->createLine();
        laid.setLineWidth(0x01000000);
        laid.setPosition(QPointF(0, 0));
        line.layout->endLayout();
        line.width = laid.naturalTextWidth();
        line.advance = laid.horizontalAdvance();
        line.height = laid.ascent() + laid.descent();
        return m_shaped.emplace(text, std::move(line)).first->second;
    }

    QFont font;
    QFontMetricsF metrics;

private:
    static constexpr std::size_t maxShaped = 256;
    QPaintDevice* m_device;
    std::unordered_map<QString, Shaped> m_shaped;
};

// Every font the report prints in, set up once for both passes.
struct Fonts {
    explicit Fonts(QPaintDevice* device)
        : title(font(14, true), device)
        , header(font(10), device)
        , heading(font(11, true), device)
        , body(font(9), device)
        , bodyBold(font(9, true), device)
        , monthTotal(font(9, false, true), device)
        , grandTotal(font(11, true), device)
        , note(font(7.5), device)
        , pageNumber(font(8), device) {}
    Styled title, header, heading, body, bodyBold, monthTotal, grandTotal, note, pageNumber;
};

// Lays the lines out on pages and, unless it only counts them, paints them.
class PageWriter {
public:
    PageWriter(QPainter& painter, QPdfWriter& writer, Fonts& fonts, const Report& report, int pageCount,
               std::function<void(int, int)> begun = {})
        : m_painter(painter)
        , m_begun(std::move(begun))
        , m_writer(writer)
        , m_fonts(fonts)
        , m_report(report)
        , m_pageCount(pageCount)
        , m_area(QPointF(0, 0), writer.pageLayout().paintRectPixels(writer.resolution()).size())
        , m_line(fonts.body.metrics.height() * 1.45)
        , m_noteLine(fonts.note.metrics.height() * 1.3) {
        startPage();
    }

    // Ends the last page; returns the number of pages used.
    int finish() {
        footnotes();
        return m_page;
    }

    void place(const ReportLine& line) {
        // A marked use brings its footnote along: both go on the same page.
        const qreal needed = height(line) + (line.note.isEmpty() ? 0 : m_noteLine * (m_notes.isEmpty() ? 2 : 1));
        if (m_y + needed > bottom()) {
            newPage();
            if (line.kind != Kind::Vehicle && !line.vehicle.isEmpty())
                heading(line.vehicle + QStringLiteral(" (Fortsetzung)"));
        }
        switch (line.kind) {
        case Kind::Vehicle:
            heading(line.cells.first());
            break;
        case Kind::Use:
            useRow(line);
            break;
        case Kind::MonthTotal:
            total(line.cells, m_fonts.monthTotal, x(0.40), 0.40, 1);
            m_y += m_line * 0.3;
            break;
        case Kind::VehicleTotal:
            total(line.cells, m_fonts.bodyBold, x(0), 0, 1);
            m_y += m_line * 0.8;
            break;
        case Kind::GrandTotal:
            m_y += m_line * 0.4;
            total(line.cells, m_fonts.grandTotal, x(0), 0, 2);
            break;
        case Kind::Nothing:
            text(QRectF(x(0), m_y, m_area.width(), m_line), line.cells.first(), m_fonts.monthTotal, Qt::AlignLeft);
            m_y += m_line;
            break;
        case Kind::Seal:
            m_y += m_line * 0.8;
            for (const QString& cell : line.cells) {
                text(QRectF(x(0), m_y, m_area.width(), m_line), cell, m_fonts.body, Qt::AlignLeft);
                m_y += m_line;
            }
            break;
        }
    }

private:
    bool painting() const { return m_pageCount > 0; }
    qreal x(qreal fraction) const { return m_area.left() + fraction * m_area.width(); }

    // Room a line takes; a vehicle's heading comes with its column heads and the first use.
    qreal height(const ReportLine& line) const {
        switch (line.kind) {
        case Kind::Vehicle:
            return m_line * 4.2;
        case Kind::VehicleTotal:
            return m_line * 1.2;
        case Kind::GrandTotal:
            return m_line * 2.0;
        case Kind::Seal:
            return m_line * (0.8 + qreal(line.cells.size()));
        default:
            return m_line;
        }
    }

    // Where the body ends: above the page number and the footnotes of the page so far.
    qreal bottom() const { return footer() - (m_notes.isEmpty() ? 0 : m_noteLine * qreal(m_notes.size() + 1)); }
    qreal footer() const { return m_area.bottom() - m_line * 1.5; }

    void newPage() {
        footnotes();
        if (painting())
            m_writer.newPage();
        startPage();
    }

    // The reasons of the page's marked uses, above the page number.
    void footnotes() {
        if (m_notes.isEmpty())
            return;
        qreal y = footer() - m_noteLine * qreal(m_notes.size());
        rule(y - m_noteLine * 0.4, 0, 0.3, 1);
        for (qsizetype i = 0; i < m_notes.size(); ++i, y += m_noteLine)
            text(QRectF(x(0), y, m_area.width(), m_noteLine), QStringLiteral("(%1) %2").arg(i + 1).arg(m_notes[i]),
                 m_fonts.note, Qt::AlignLeft);
        m_notes.clear();
    }

    void startPage() {
        ++m_page;
        if (painting() && m_begun)
            m_begun(m_page, m_pageCount);
        m_y = m_area.top();
        const qreal titleHeight = m_fonts.title.metrics.height();
        text(QRectF(x(0), m_y, m_area.width(), titleHeight), m_report.title, m_fonts.title, Qt::AlignLeft);
        m_y += titleHeight * 1.2;
        text(QRectF(x(0), m_y, m_area.width(), m_line), m_report.printed, m_fonts.header, Qt::AlignRight);
        // The first line shares its row with the date of printing.
        qreal width = x(0.7) - x(0);
        for (const QString& line : {m_report.period, m_report.selection, m_page == 1 ? m_report.changes : QString()}) {
            if (line.isEmpty())
                continue;
            text(QRectF(x(0), m_y, width, m_line), line, m_fonts.header, Qt::AlignLeft);
            m_y += m_line;
            width = m_area.width();
        }
        rule(m_y + m_line * 0.3, 0, 1, 2);
        m_y += m_line;
        text(QRectF(x(0), bottom() + m_line * 0.5, m_area.width(), m_line),
             QStringLiteral("Seite %1 von %2").arg(m_page).arg(m_pageCount), m_fonts.pageNumber, Qt::AlignRight);
    }

    void heading(const QString& title) {
        m_y += m_line * 0.4;
        text(QRectF(x(0), m_y, m_area.width(), m_line * 1.2), title, m_fonts.heading, Qt::AlignLeft);
        m_y += m_line * 1.4;
        const QStringList heads{QStringLiteral("Mitarbeiter"), QStringLiteral("Beginn"), QStringLiteral("Ende"),
                                QStringLiteral("km")};
        row(heads, m_fonts.bodyBold);
        rule(m_y, 0, 1, 1);
        m_y += m_line * 0.2;
    }

    void useRow(const ReportLine& line) {
        QStringList cells = line.cells;
        if (!line.note.isEmpty()) {
            m_notes << line.note;
            cells[0] = QStringLiteral("(%1) ").arg(m_notes.size()) + cells[0];
        }
        row(cells, m_fonts.body);
    }

    void row(const QStringList& cells, Styled& rowFont) {
        static const qreal starts[] = {0, 0.40, 0.62, 0.84, 1.0};
        for (int i = 0; i < 4; ++i) {
            const QRectF cell(x(starts[i]), m_y, x(starts[i + 1]) - x(starts[i]) - m_line * 0.3, m_line);
            text(i == 3 ? cell.adjusted(0, 0, m_line * 0.3, 0) : cell, cells.value(i), rowFont,
                 i == 3 ? Qt::AlignRight : Qt::AlignLeft);
        }
        m_y += m_line;
    }

    // A sum: a rule above the columns it adds up, the label from `left`, the km in the last column.
    void total(const QStringList& cells, Styled& totalFont, qreal left, qreal ruleFrom, int rules) {
        rule(m_y + m_line * 0.1, ruleFrom, 1, rules);
        const qreal rowHeight = totalFont.metrics.height() * 1.45;
        text(QRectF(left, m_y + m_line * 0.15, x(0.84) - left, rowHeight), cells.value(0), totalFont, Qt::AlignLeft);
        text(QRectF(x(0.84), m_y + m_line * 0.15, x(1) - x(0.84), rowHeight), cells.value(1), totalFont,
             Qt::AlignRight);
        m_y += rowHeight + m_line * 0.15;
    }

    void rule(qreal y, qreal from, qreal to, int count) {
        if (!painting())
            return;
        m_painter.setPen(QPen(Qt::black, m_line * 0.03));
        for (int i = 0; i < count; ++i) {
            const qreal at = y + i * m_line * 0.12;
            m_painter.drawLine(QPointF(x(from), at), QPointF(x(to), at));
        }
    }

    void text(const QRectF& box, const QString& content, Styled& textFont, Qt::Alignment alignment) {
        if (!painting() || content.isEmpty())
            return;
        m_painter.setPen(Qt::black);
        const Shaped& line = textFont.shaped(content);
        if (line.width > box.width()) {
            m_painter.setFont(textFont.font);
            const QString shown = textFont.metrics.elidedText(content, Qt::ElideRight, box.width());
            m_painter.drawText(box, int(alignment | Qt::AlignVCenter | Qt::TextSingleLine), shown);
            return;
        }
        // Placed where drawText() would place it in the box, without shaping it again.
        const qreal left = alignment & Qt::AlignRight ? box.width() - line.advance : 0;
        line.layout->draw(&m_painter, QPointF(box.x() + left, box.y() + (box.height() - line.height) / 2));
    }

    QPainter& m_painter;
    std::function<void(int, int)> m_begun;
    QPdfWriter& m_writer;
    Fonts& m_fonts;
    const Report& m_report;
    int m_pageCount; // 0 while only counting
    QRectF m_area;
    qreal m_line;
    qreal m_noteLine;
    QStringList m_notes; // the footnotes of the page being laid out
    int m_page = 0;
    qreal m_y = 0;
};

} // namespace

const QString reportChanged =
    QStringLiteral("Das Fahrtenbuch wurde geändert, während der Bericht entstand; der Bericht wurde nicht "
                   "geschrieben.");

QString writeReportPdf(const std::function<Report()>& header, const ReportSource& lines, records::FileWriter& file,
                       const std::function<void(int page, int pages)>& drawing) {
    if (const auto error = file.open())
        return error->message;
    const auto given = [&file](const QString& error) {
        file.cancel();
        return error;
    };
    {
        QPdfWriter writer(&file.device());
        writer.setResolution(300);
        writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(18, 15, 15, 12),
                                         QPageLayout::Millimeter));
        const Report first = header();
        writer.setTitle(first.title);
        writer.setCreator(QStringLiteral("kfz-nutzung"));
        QPainter painter(&writer);
        if (!painter.isActive())
            return given(file.target().failure(QStringLiteral("Das PDF kann nicht angelegt werden.")));
        Fonts fonts(&writer);
        // The first pass only counts the pages, for "Seite x von y"; the second draws them. Between the two
        // only the header and the page count are kept: the lines are read again.
        PageWriter counting(painter, writer, fonts, first, 0);
        if (const QString error = lines([&counting](const ReportLine& line) { counting.place(line); }, false);
            !error.isEmpty())
            return given(error);
        const int pages = counting.finish();
        const Report second = header();
        PageWriter drawer(painter, writer, fonts, second, pages, drawing);
        if (const QString error = lines([&drawer](const ReportLine& line) { drawer.place(line); }, true);
            !error.isEmpty())
            return given(error);
        if (drawer.finish() != pages)
            return given(reportChanged);
    }
    if (const auto error = file.commit())
        return error->message;
    return {};
}

} // namespace cli
