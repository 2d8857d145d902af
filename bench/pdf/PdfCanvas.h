#pragma once

#include <QMarginsF>
#include <QPointF>
#include <QSizeF>
#include <QString>

#include <iosfwd>
#include <map>
#include <memory>

namespace PoDoFo {
class PdfFont;
class PdfPage;
class PdfObject;
class PdfPainter;
class PdfOutputDevice;
class PdfStreamedDocument;
} // namespace PoDoFo

namespace bench {

// PoDoFo's side of the comparison: pages of a PDF document written as they are drawn, in points from the
// top left corner of the area inside the margins. Texts are searchable, in DejaVu Sans (or Liberation Sans where only
// that is installed), embedded as subsets. A failure of the PDF library or of the output ends the drawing; error() says
// why.
class PdfCanvas {
public:
    struct Font {
        PoDoFo::PdfFont* face = nullptr;
        float size = 0;
        double ascent = 0; // from the top of a line to its baseline
        double height = 0; // ascent and descent
    };

    PdfCanvas(std::ostream& out, QSizeF page, QMarginsF margins);
    ~PdfCanvas();
    PdfCanvas(const PdfCanvas&) = delete;
    PdfCanvas& operator=(const PdfCanvas&) = delete;

    void setTitle(const QString& title);
    QSizeF area() const { return m_area; }
    Font font(double points, bool bold = false, bool italic = false);
    double width(const Font& font, const QString& text);
    // The text shortened at its end, with an ellipsis, to fit `room`.
    QString elided(const Font& font, const QString& text, double room);

    // `top` is the top of the line the text stands on.
    void text(const Font& font, QPointF top, const QString& text);
    void line(QPointF from, QPointF to, double width);
    // The document will have `pages` pages: made at once, as the library adds a page after the last only
    // by walking all pages before it.
    void reservePages(int pages);
    void newPage();
    // Writes the end of the document; nothing can be drawn after it.
    void finish();

    // Empty while all went well.
    const QString& error() const { return m_error; }

private:
    bool ensurePage();
    void endPage();
    void fail(const QString& what);

    QSizeF m_page, m_area;
    QMarginsF m_margins;
    std::unique_ptr<PoDoFo::PdfOutputDevice> m_device;
    std::unique_ptr<PoDoFo::PdfStreamedDocument> m_document;
    std::unique_ptr<PoDoFo::PdfPainter> m_painter;
    PoDoFo::PdfPage* m_current = nullptr;
    std::unique_ptr<PoDoFo::PdfPage> m_reservedPage; // the one of the reserved pages being drawn
    int m_reserved = 0, m_used = 0;
    std::map<int, PoDoFo::PdfFont*> m_faces;            // by style: bold 1, italic 2
    std::unique_ptr<PoDoFo::PdfObject> m_fontResources; // every page's fonts, given once to all pages
    const PoDoFo::PdfFont* m_painterFace = nullptr;
    float m_painterSize = 0;
    double m_stroke = -1;
    QString m_error;
};

} // namespace bench
