#include "PdfCanvas.h"

#include <QTextBoundaryFinder>

#include <podofo/podofo.h>

#include <cmath>
#include <deque>
#include <ostream>
#include <vector>

namespace bench {

namespace {

using namespace PoDoFo;

PdfString pdfText(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    return PdfString(reinterpret_cast<const pdf_utf8*>(utf8.constData()));
}

// The families the report prints in, the first that is installed.
const char* const families[] = {"DejaVu Sans", "Liberation Sans"};

} // namespace

PdfCanvas::PdfCanvas(std::ostream& out, QSizeF page, QMarginsF margins)
    : m_page(page)
    , m_area(page.width() - margins.left() - margins.right(), page.height() - margins.top() - margins.bottom())
    , m_margins(margins) {
    try {
        m_device = std::make_unique<PdfOutputDevice>(&out);
        m_document = std::make_unique<PdfStreamedDocument>(m_device.get());
        m_document->GetInfo()->SetCreator(PdfString("kfz-nutzung"));
        m_painter = std::make_unique<PdfPainter>();
    } catch (const PdfError& error) {
        fail(QString::fromUtf8(error.what()));
    }
}

PdfCanvas::~PdfCanvas() {
    // An unfinished document is dropped; its output is discarded by the caller.
    try {
        if (m_painter && m_current)
            m_painter->FinishPage();
    } catch (const PdfError&) {
    }
    m_reservedPage.reset();
}

void PdfCanvas::fail(const QString& what) {
    if (m_error.isEmpty())
        m_error = what.isEmpty() ? QStringLiteral("Fehler der PDF-Bibliothek") : what;
}

void PdfCanvas::setTitle(const QString& title) {
    if (m_error.isEmpty())
        m_document->GetInfo()->SetTitle(pdfText(title));
}

PdfCanvas::Font PdfCanvas::font(double points, bool bold, bool italic) {
    Font made;
    made.size = float(points);
    if (!m_error.isEmpty())
        return made;
    const int style = (bold ? 1 : 0) | (italic ? 2 : 0);
    try {
        PdfFont*& face = m_faces[style];
        for (const char* family : families) {
            if (face)
                break;
            // The encoding belongs to the font, which deletes it with the document.
            face = m_document->CreateFontSubset(family, bold, italic, false, new PdfIdentityEncoding(0, 0xffff, true));
        }
        if (!face) {
            fail(QStringLiteral("Die Schrift DejaVu Sans ist nicht installiert (Paket fonts-dejavu-core)."));
            return made;
        }
        made.face = face;
        face->SetFontSize(made.size);
        // Lines are as high as the report has always made them: the font's measures at the nearest whole
        // size in dots of a 300 dpi page, so that a report of the same uses keeps its pages.
        const double dots = points * 300 / 72, scale = std::round(dots) / dots;
        made.ascent = face->GetFontMetrics()->GetAscent() * scale;
        made.height = made.ascent - face->GetFontMetrics()->GetDescent() * scale;
    } catch (const PdfError& error) {
        fail(QString::fromUtf8(error.what()));
    }
    return made;
}

double PdfCanvas::width(const Font& font, const QString& text) {
    if (!font.face || text.isEmpty())
        return 0;
    font.face->SetFontSize(font.size);
    return font.face->GetFontMetrics()->StringWidth(pdfText(text));
}

QString PdfCanvas::elided(const Font& font, const QString& text, double room) {
    const QString ellipsis(QChar(0x2026));
    // The longest start of whole characters that leaves room for the ellipsis.
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    qsizetype fits = 0;
    for (qsizetype end = graphemes.toNextBoundary(); end > 0; end = graphemes.toNextBoundary()) {
        if (width(font, text.left(end) + ellipsis) > room)
            break;
        fits = end;
    }
    return text.left(fits) + ellipsis;
}

bool PdfCanvas::ensurePage() {
    if (!m_error.isEmpty())
        return false;
    if (m_current)
        return true;
    try {
        if (m_used < m_reserved) {
            // The reserved pages stand in order among the kids of the page tree's root; asking the tree for
            // page n would walk the n pages before it.
            PdfObject* root = m_document->GetPagesTree()->GetObject();
            const PdfArray& kids = root->GetDictionary().GetKey(PdfName("Kids"))->GetArray();
            PdfObject* page = m_document->GetObjects()->GetObject(kids[std::size_t(m_used)].GetReference());
            m_reservedPage = std::make_unique<PdfPage>(page, std::deque<PdfObject*>{root});
            m_current = m_reservedPage.get();
        } else {
            m_current = m_document->CreatePage(PdfRect(0, 0, m_page.width(), m_page.height()));
        }
        ++m_used;
        m_painter->SetPage(m_current);
        m_painterFace = nullptr;
        m_stroke = -1;
    } catch (const PdfError& error) {
        fail(QString::fromUtf8(error.what()));
    }
    return m_current;
}

void PdfCanvas::text(const Font& font, QPointF top, const QString& text) {
    if (!font.face || !ensurePage())
        return;
    try {
        if (m_painterFace != font.face || m_painterSize != font.size) {
            font.face->SetFontSize(font.size);
            m_painter->SetFont(font.face);
            m_painterFace = font.face;
            m_painterSize = font.size;
        }
        m_painter->DrawText(m_margins.left() + top.x(), m_page.height() - m_margins.top() - top.y() - font.ascent,
                            pdfText(text));
    } catch (const PdfError& error) {
        fail(QString::fromUtf8(error.what()));
    }
}

void PdfCanvas::line(QPointF from, QPointF to, double width) {
    if (!ensurePage())
        return;
    try {
        if (m_stroke != width) {
            m_painter->SetStrokeWidth(width);
            m_stroke = width;
        }
        const double x = m_margins.left(), y = m_page.height() - m_margins.top();
        m_painter->DrawLine(x + from.x(), y - from.y(), x + to.x(), y - to.y());
    } catch (const PdfError& error) {
        fail(QString::fromUtf8(error.what()));
    }
}

void PdfCanvas::reservePages(int pages) {
    if (!m_error.isEmpty() || m_used > 0 || pages <= 0)
        return;
    try {
        m_document->CreatePages(
            std::vector<PdfRect>(std::size_t(pages), PdfRect(0, 0, m_page.width(), m_page.height())));
        // Pages are reached through the root's kids below; the tree need not keep an object for each.
        m_document->GetPagesTree()->ClearCache();
        m_reserved = pages;
    } catch (const PdfError& error) {
        fail(QString::fromUtf8(error.what()));
    }
}

void PdfCanvas::newPage() {
    if (!ensurePage())
        return;
    try {
        endPage();
    } catch (const PdfError& error) {
        fail(QString::fromUtf8(error.what()));
    }
}

// A page's fonts and size go to the root of the page tree, which every page inherits them from: the
// library keeps each page's dictionary until the end of the document, and the smaller it is, the less
// memory a long report takes.
void PdfCanvas::endPage() {
    m_painter->FinishPage();
    PdfDictionary& page = m_current->GetObject()->GetDictionary();
    if (const PdfObject* resources = page.GetKey(PdfName("Resources")); resources && resources->IsDictionary()) {
        if (const PdfObject* fonts = resources->GetDictionary().GetKey(PdfName("Font"));
            fonts && fonts->IsDictionary()) {
            if (!m_fontResources)
                m_fontResources = std::make_unique<PdfObject>(PdfDictionary());
            for (const auto& [name, font] : fonts->GetDictionary().GetKeys()) {
                if (!m_fontResources->GetDictionary().HasKey(name))
                    m_fontResources->GetDictionary().AddKey(name, *font);
            }
        }
    }
    page.RemoveKey(PdfName("Resources"));
    page.RemoveKey(PdfName("MediaBox"));
    m_current = nullptr;
    m_reservedPage.reset();
}

void PdfCanvas::finish() {
    if (!ensurePage())
        return;
    try {
        endPage();
        PdfDictionary& root = m_document->GetPagesTree()->GetObject()->GetDictionary();
        PdfDictionary resources;
        if (m_fontResources)
            resources.AddKey(PdfName("Font"), *m_fontResources);
        root.AddKey(PdfName("Resources"), resources);
        PdfVariant mediaBox;
        PdfRect(0, 0, m_page.width(), m_page.height()).ToVariant(mediaBox);
        root.AddKey(PdfName("MediaBox"), mediaBox);
        m_document->Close();
    } catch (const PdfError& error) {
        fail(QString::fromUtf8(error.what()));
    }
}

} // namespace bench
