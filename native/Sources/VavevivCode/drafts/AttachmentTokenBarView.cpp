/*
 * Draws the attachment list as a row of tokens, built anew at each render. render() discards the
 * old token widgets, shows or hides the bar by whether urls() is empty, and makes one frame per
 * path in list order. The stretch added by the constructor stays the row's last item, so the
 * tokens gather at the left. A click on a token's remove button reaches the core list's remove()
 * through the event loop, once the click has returned.
 */
#include "VavevivCode/drafts/AttachmentTokenBarView.hpp"

#include <filesystem>

#include <QFileIconProvider>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QTimer>

#include "VavevivCode/widgets/JourneyButton.hpp"
#include "VavevivCodeCore/foundation/Format.hpp"

namespace vaveviv::app {

namespace {

// The file's size in the application's byte-count text; 0 bytes when it cannot be read.
QString sizeText(const std::string& path) {
    // The error_code overload reports a missing or unreadable file here instead of throwing, so a
    // file deleted after it was attached still gets its token.
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    return QString::fromStdString(
        core::formatByteCount(error ? 0 : static_cast<std::int64_t>(size)));
}

} // namespace

AttachmentTokenBarView::AttachmentTokenBarView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("attachmentBar"));
    row_ = new QHBoxLayout(this);
    row_->setContentsMargins(0, 0, 0, 0);
    row_->setSpacing(6);
    row_->addStretch(1);
    hide();
}

QList<QWidget*> AttachmentTokenBarView::tokens() const { return tokens_; }

void AttachmentTokenBarView::render() {
    // A token may be rendering away its own remove button's click: delete later, not now.
    while (row_->count() > 1) {
        // Stops at one item because the stretch must survive: with three tokens the count goes 4,
        // 3, 2, 1.
        auto* item = row_->takeAt(0);
        if (auto* widget = item->widget()) {
            // Hidden at once, since deleteLater() keeps the widget until the event loop runs and
            // it would otherwise show beside the new tokens.
            widget->hide();
            widget->deleteLater();
        }
        // takeAt() hands over the layout item, which does not own its widget, so each is disposed
        // of separately.
        delete item;
    }
    tokens_.clear();
    setVisible(!urls().empty());
    static const QFileIconProvider icons;
    int at = 0;
    for (const auto& path : urls()) {
        auto* token = new QFrame(this);
        token->setObjectName(QStringLiteral("attachmentToken"));
        token->setStyleSheet(QStringLiteral(
            "#attachmentToken { border-radius: 5px; background: rgba(128, 128, 128, 0.18); }"));
        auto* layout = new QHBoxLayout(token);
        layout->setContentsMargins(6, 2, 6, 2);
        layout->setSpacing(4);
        const QString file = QString::fromStdString(path);
        auto* icon = new QLabel(token);
        icon->setTextFormat(Qt::PlainText);
        icon->setPixmap(icons.icon(QFileInfo(file)).pixmap(14, 14));
        icon->setFixedSize(14, 14);
        auto* name = new QLabel(token);
        name->setObjectName(QStringLiteral("attachmentName"));
        name->setTextFormat(Qt::PlainText);
        QFont nameFont = name->font();
        nameFont.setPixelSize(11);
        nameFont.setWeight(QFont::Medium);
        name->setFont(nameFont);
        const QString fileName = QString::fromStdString(std::filesystem::path(path).filename().string());
        // Cut in the middle at 220 pixels, so the start of the name and its extension stay
        // readable; the tooltip has the full path.
        name->setText(QFontMetrics(nameFont).elidedText(fileName, Qt::ElideMiddle, 220));
        name->setToolTip(Qt::convertFromPlainText(file, Qt::WhiteSpaceNormal));
        auto* size = new QLabel(sizeText(path), token);
        size->setObjectName(QStringLiteral("attachmentSize"));
        size->setTextFormat(Qt::PlainText);
        QFont sizeFont = size->font();
        sizeFont.setPixelSize(10);
        size->setFont(sizeFont);
        size->setForegroundRole(QPalette::PlaceholderText);
        // The path is captured by value and the bar through a QPointer, because the queued call
        // can run after this token, or the bar itself, is gone.
        QPointer<AttachmentTokenBarView> bar(this);
        auto* remove = new JourneyButton(QString(), QStringLiteral("xmark.circle.fill"), [bar, path] {
            // After the click has finished, so the button is not deleted under itself.
            QTimer::singleShot(0, bar, [bar, path] {
                if (bar) bar->remove(path);
            });
        }, token);
        remove->setObjectName(QStringLiteral("removeAttachment"));
        remove->setFlat(true);
        remove->setToolTip(QStringLiteral("Remove attachment"));
        remove->setAccessibleName(QStringLiteral("Remove attachment"));
        remove->setFixedSize(14, 14);
        remove->setIconSize(QSize(12, 12));
        layout->addWidget(icon);
        layout->addWidget(name);
        layout->addWidget(size);
        layout->addWidget(remove);
        row_->insertWidget(at++, token);
        token->show();
        tokens_.push_back(token);
    }
}

} // namespace vaveviv::app
