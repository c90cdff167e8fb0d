/*
 * Builds the modal card of one search result and connects its buttons. The constructor copies the
 * result and the download action, so the card needs nothing from the caller's objects afterwards.
 * Both browser buttons lead to the same link check, and close simply rejects the dialog. The
 * static open function creates the card on the heap with delete-on-close set, so callers must not
 * delete it or keep using the returned pointer after it closes.
 */
#include "features/explore/ui/results/video_preview_dialog.h"

#include "core/l10n/localization_layer.h"
#include "features/explore/domain/result_text.h"
#include "features/explore/ui/results/plain_lines_label.h"
#include "widgets/controls/app_glyphs.h"
#include "widgets/theme/app_colors.h"

#include <QtCore/QPointer>
#include <QtGui/QDesktopServices>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

namespace app::explore {
namespace {

QString previewText(const char* key) { return l10n::translate(QString::fromLatin1(key)); }

// Plain text is forced because a QLabel otherwise guesses the format, and a channel name that
// looks like markup would be rendered as rich text.
QLabel* plainLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
  return label;
}

// The video's black area: a 16:9 frame whatever the card's width.
class BlackFrame final : public QWidget {
 public:
  explicit BlackFrame(QWidget* parent) : QWidget(parent) {
    // A QWidget subclass does not draw a style sheet background by itself; without this attribute
    // the area would stay unpainted.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("background: black; border-radius: 10px;"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }
  bool hasHeightForWidth() const override { return true; }
  // Integer division rounds down: with 20 px margins in a 780 px card the frame is 740 wide, and
  // 740 * 9 / 16 gives 416.
  int heightForWidth(int width) const override { return width * 9 / 16; }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    // The height is pinned again after each width change. This causes a second resize, but the
    // height depends on the width alone, so the second pass asks for the same value and the
    // sequence ends.
    setFixedHeight(heightForWidth(width()));
  }
};

}  // namespace

VideoPreviewDialog* VideoPreviewDialog::open(QWidget* parent, const YouTubeSearchResult& result,
                                             std::function<void()> onDownload) {
  auto* dialog = new VideoPreviewDialog(parent, result, std::move(onDownload));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  // The qualified name is needed because the static open of this class hides the inherited one.
  dialog->QDialog::open();
  return dialog;
}

VideoPreviewDialog::VideoPreviewDialog(QWidget* parent, const YouTubeSearchResult& result,
                                       std::function<void()> onDownload)
    : QDialog(parent),
      result_(result),
      onDownload_(std::move(onDownload)),
      browser_(new QPushButton(this)),
      open_(new QPushButton(this)),
      close_(new QPushButton(this)),
      download_(new QPushButton(this)) {
  setObjectName(QStringLiteral("video-preview-dialog"));
  setModal(true);
  setMaximumWidth(kMaxWidth);
  resize(kMaxWidth, 560);
  const theme::AppSemanticColors colours = theme::AppColors::roles();
  const QColor brand = QColor::fromRgba(theme::AppColors::palette().brand);
  // Label and icon colour follow the HSL lightness of the brand colour, the mean of its largest
  // and smallest channel. #a0c0ff has about 0.81 and gets black ink; #ff0000 has 0.5 and gets
  // white.
  const QColor ink = brand.lightnessF() > 0.6 ? QColor(Qt::black) : QColor(Qt::white);
  const QString filled = QStringLiteral(
                             "QPushButton { background: %1; color: %2; border: none; border-radius: 8px; "
                             "padding: 8px 16px; font-weight: 600; } QPushButton:hover { background: %3; }")
                             .arg(brand.name(), ink.name(), brand.darker(115).name());
  const QString flat =
      QStringLiteral("QPushButton { background: transparent; border: none; color: %1; padding: 8px 12px; }")
          .arg(QColor::fromRgba(colours.accent).name());

  auto* frame = new BlackFrame(this);
  auto* frameLayout = new QVBoxLayout(frame);
  frameLayout->addStretch(1);
  frameLayout->addWidget(browser_, 0, Qt::AlignCenter);
  frameLayout->addStretch(1);
  browser_->setObjectName(QStringLiteral("video-preview-browser"));
  browser_->setText(previewText("youtubeSearch.openInBrowser"));
  browser_->setIcon(QIcon(controls::glyphPixmap(controls::AppGlyph::globe, ink, 18, devicePixelRatioF())));
  browser_->setStyleSheet(filled);
  browser_->setCursor(Qt::PointingHandCursor);

  auto* title = new PlainLinesLabel(result_.title, 2, colours.text, 16, 700, this);
  title->setObjectName(QStringLiteral("video-preview-title"));
  // With the width hint ignored, a long title cannot force the card wider.
  title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);

  open_->setText(previewText("youtubeSearch.openInBrowser"));
  open_->setStyleSheet(flat);
  close_->setText(previewText("common.close"));
  close_->setStyleSheet(flat);
  download_->setObjectName(QStringLiteral("video-preview-download"));
  download_->setText(previewText("youtubeSearch.download"));
  download_->setIcon(QIcon(controls::glyphPixmap(controls::AppGlyph::downloadTray, ink, 18, devicePixelRatioF())));
  download_->setStyleSheet(filled);
  // Enter triggers the download unless another auto-default button has the focus.
  download_->setDefault(true);
  for (QPushButton* button : {open_, close_, download_}) button->setCursor(Qt::PointingHandCursor);

  auto* actions = new QHBoxLayout();
  actions->addWidget(open_);
  actions->addStretch(1);
  actions->addWidget(close_);
  actions->addWidget(download_);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(20, 20, 20, 16);
  layout->setSpacing(10);
  layout->addWidget(frame);
  layout->addWidget(title);
  if (result_.channel && !result_.channel->isEmpty()) {
    auto* channel = plainLabel(plainResultText(*result_.channel, 200), this);
    channel->setObjectName(QStringLiteral("video-preview-channel"));
    layout->addWidget(channel);
  }
  layout->addLayout(actions);

  connect(browser_, &QPushButton::clicked, this, [this] { openInBrowser(); });
  connect(open_, &QPushButton::clicked, this, [this] { openInBrowser(); });
  connect(close_, &QPushButton::clicked, this, [this] { reject(); });
  // The action is copied to a local so that calling it does not depend on a member of a dialog
  // that deletes itself once closed. An empty action just closes the card.
  connect(download_, &QPushButton::clicked, this, [this] {
    // Closed first: the download may open its own dialog over the screen.
    const std::function<void()> action = onDownload_;
    reject();
    if (action) action();
  });
}

void VideoPreviewDialog::openInBrowser() {
  // Only an http(s) link with a host reaches the browser; a failure to open is not reported.
  if (const std::optional<QUrl> link = browserLinkOfResult(result_.url)) QDesktopServices::openUrl(*link);
}

}  // namespace app::explore
