// ctest-labels: s20
// The document view: images are measured before they are decoded and refused past fifty
// million pixels, PDFs open from their bytes, zoom stops at 5 % and 2000 %, and only the
// user's own changes are reported.
#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPdfWriter>
#include <QPushButton>
#include <gtest/gtest.h>

#include "VavevivCode/inspector/NativeDocumentView.hpp"

namespace {

using vaveviv::app::NativeDocumentView;
using vaveviv::core::WorkspaceViewport;
using ViewportKind = WorkspaceViewport::Kind;

// A one-bit PNG: large in pixels, small in bytes and in memory once decoded.
QByteArray pngImage(int width, int height) {
    // At one bit per pixel the largest picture here, 10000 by 5001, takes about 6 MB in memory,
    // where four bytes per pixel would take about 200 MB.
    QImage image(width, height, QImage::Format_Mono);
    // A new QImage holds uninitialised memory; filling it makes the picture the same on every run
    // and lets the PNG compress to almost nothing.
    image.fill(0);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // An ASSERT would not compile here, because it returns without a value and this function
    // returns bytes.
    EXPECT_TRUE(image.save(&buffer, "PNG"));
    return bytes;
}

QByteArray pdf(int pages) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    QPainter painter(&writer);
    for (int i = 0; i < pages; ++i) {
        // The writer already has its first page when painting begins, so a page is added only
        // before the second and later ones; otherwise three pages would come out as four.
        if (i > 0) writer.newPage();
        painter.drawText(100, 100, QStringLiteral("Page %1").arg(i + 1));
    }
    // Ending the painter completes the PDF in the buffer. Left to the destructor, that would
    // happen only after the return value had been taken.
    painter.end();
    return bytes;
}

// The view is shown at a fixed size before each test, and changes counts the reports it makes
// through onChange.
struct DocumentViewFixture : ::testing::Test {
    NativeDocumentView view;
    int changes = 0;
    void SetUp() override {
        view.resize(800, 600);
        view.show();
        view.onChange = [this] { ++changes; };
    }
    QString label(const char* name) const {
        return view.findChild<QLabel*>(QString::fromLatin1(name))->text();
    }
    QPushButton* button(const char* name) const {
        return view.findChild<QPushButton*>(QString::fromLatin1(name));
    }
};

struct ImageSize {
    int width;
    int height;
    bool opens;
};

// The fixture is already a ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class DocumentViewImages : public DocumentViewFixture,
                           public ::testing::WithParamInterface<ImageSize> {};

TEST_P(DocumentViewImages, OpenOnlyWithinFiftyMillionPixels) {
    const auto& size = GetParam();
    const auto error = view.open(pngImage(size.width, size.height), ViewportKind::image);
    if (size.opens) {
        ASSERT_FALSE(error.has_value()) << *error;
        EXPECT_EQ(view.image().size(), QSize(size.width, size.height));
    } else {
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(*error, "This image could not be opened or is too large to preview.");
        EXPECT_TRUE(view.image().isNull());
    }
    EXPECT_EQ(changes, 0) << "opening reports no change";
}

// The first two sizes are exactly 50,000,000 pixels and open; 10000 by 5001 is 50,010,000 and does
// not. The last has only 100,001 pixels and is still refused, so its width alone is too much,
// while a width of 100,000 passes.
INSTANTIATE_TEST_SUITE_P(
    Table, DocumentViewImages,
    ::testing::Values(ImageSize{100000, 500, true}, ImageSize{10000, 5000, true},
                      ImageSize{10000, 5001, false}, ImageSize{100001, 1, false}),
    [](const ::testing::TestParamInfo<ImageSize>& row) {
        return std::to_string(row.param.width) + "x" + std::to_string(row.param.height);
    });

TEST_F(DocumentViewFixture, ZoomStopsAtFiveAndTwoThousandPercent) {
    ASSERT_FALSE(view.open(pngImage(40, 30), ViewportKind::image).has_value());
    EXPECT_EQ(label("documentScale"), "100%");
    // More clicks than are needed to reach the limit, so the last ones press against it.
    for (int i = 0; i < 30; ++i) button("documentZoomIn")->click();
    EXPECT_DOUBLE_EQ(view.zoom(), 20);
    EXPECT_EQ(label("documentScale"), "2000%");
    for (int i = 0; i < 60; ++i) button("documentZoomOut")->click();
    EXPECT_DOUBLE_EQ(view.zoom(), 0.05);
    EXPECT_EQ(label("documentScale"), "5%");
    // The count is 30 + 60, so clicks that no longer move the zoom are reported too. This also
    // needs both buttons to stay enabled at the limits, as click() does nothing on a disabled
    // button.
    EXPECT_EQ(changes, 90) << "every zoom the user makes is reported";

    WorkspaceViewport viewport;
    // The kind has to match the open document before capture(), which otherwise leaves the
    // viewport as it was.
    viewport.kind = ViewportKind::image;
    view.capture(viewport);
    EXPECT_DOUBLE_EQ(viewport.zoom, 0.05);
    viewport.zoom = 3;
    view.restore(viewport);
    EXPECT_DOUBLE_EQ(view.zoom(), 3);
    EXPECT_EQ(changes, 90) << "a restore is not reported";
}

TEST_F(DocumentViewFixture, PdfPagesAndTheirControls) {
    ASSERT_FALSE(view.open(pdf(3), ViewportKind::pdf).has_value());
    EXPECT_EQ(label("documentPosition"), "Page 1 of 3");
    EXPECT_FALSE(button("documentPrevious")->isEnabled());
    EXPECT_TRUE(button("documentNext")->isEnabled());
    button("documentNext")->click();
    // Pages count from 0 here but from 1 in the label, so this is the page shown as "Page 2 of 3".
    EXPECT_EQ(view.currentPage(), 1);
    // One step may be reported more than once, so only a minimum is checked, and the count is
    // noted again before the restore below.
    EXPECT_GE(changes, 1);

    // A position recorded for page 12 shows the last page; an image position is ignored.
    WorkspaceViewport saved;
    saved.kind = ViewportKind::pdf;
    saved.pdfPage = 12;
    saved.zoom = 2;
    const auto before = changes;
    view.restore(saved);
    // Page 12 is cut to index 2, the last of three pages.
    EXPECT_EQ(view.currentPage(), 2);
    EXPECT_EQ(label("documentPosition"), "Page 3 of 3");
    EXPECT_FALSE(button("documentNext")->isEnabled());
    EXPECT_EQ(changes, before);
    WorkspaceViewport image;
    image.kind = ViewportKind::image;
    image.zoom = 7;
    view.capture(image);
    EXPECT_DOUBLE_EQ(image.zoom, 7) << "a position of another kind is left alone";
}

TEST_F(DocumentViewFixture, BytesThatAreNoDocumentFailWithTheirKindsText) {
    EXPECT_EQ(view.open(QByteArray(), ViewportKind::pdf), "This PDF could not be opened.");
    EXPECT_EQ(view.open(QByteArray(), ViewportKind::image),
              "This image could not be opened or is too large to preview.");
    // A correct PDF header with nothing behind it must fail as well, so recognising the first
    // bytes is not enough to open a file.
    EXPECT_EQ(view.open(QByteArray("%PDF-1.4\n"), ViewportKind::pdf),
              "This PDF could not be opened.");
    // The bytes are a valid PDF, but the kind passed in decides, and code has no preview in this
    // view.
    EXPECT_EQ(view.open(pdf(1), ViewportKind::code),
              "This document type cannot be previewed here.");
}

} // namespace
