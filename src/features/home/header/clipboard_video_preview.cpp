/*
 * Builds and paints the card that stands in for the link field, and works out the link text and
 * picture addresses it shows. The constructor does nearly all the work: it copies the preview's
 * texts, picks the thumbnail sources, lays out thumbnail, labels and clear button, and finishes
 * with a first elision. After that the card reacts to resizing, painting and the clear button. The
 * full title and subtitle are kept apart from the labels, which hold shortened copies cut again
 * from the full texts at each new width.
 */
#include "features/home/header/clipboard_video_preview.h"

#include "core/l10n/bidi.h"
#include "core/platform/video_platform.h"
#include "features/downloads/records/video_preview.h"
#include "features/home/header/header_glyphs.h"
#include "l10n/app_localizations.h"
#include "widgets/controls/app_cached_image.h"
#include "widgets/controls/app_state_view.h"
#include "widgets/theme/app_colors.h"

#include <QtCore/QUrl>
#include <QtGui/QPainter>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

namespace app::home {

namespace {

bool previewIsHttpPicture(const QString& address) {
  const QUrl url(address, QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  return url.isValid() && !url.host().isEmpty() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

// The platform's icon, muted, on a surface-coloured box.
class PreviewPlatformFallback final : public QWidget {
 public:
  PreviewPlatformFallback(core::VideoPlatform platform, QWidget* parent) : QWidget(parent) {
    // The card creates this widget in two places, at once or as the picture's error view, and
    // platformFallback() finds it by this name in both cases.
    setObjectName(QStringLiteral("clipboard_preview_platform_fallback"));
    const QColor muted = QColor::fromRgba(theme::AppColors::roles().textMuted);
    auto* icon = new controls::PlatformIcon(core::name(platform), 22, muted, this);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(icon, 0, Qt::AlignCenter);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgba(theme::AppColors::roles().surface2));
    painter.drawRoundedRect(QRectF(rect()), 4, 4);
  }
};

class PreviewClearButton final : public QAbstractButton {
 public:
  explicit PreviewClearButton(QWidget* parent) : QAbstractButton(parent) {
    setObjectName(QStringLiteral("clipboard_preview_clear"));
    setFixedSize(36, 36);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setToolTip(l10n::AppLocalizations::homeClear());
    setAccessibleName(l10n::AppLocalizations::homeClear());
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const theme::AppSemanticColors roles = theme::AppColors::roles();
    if (underMouse() || isDown()) {
      painter.setPen(Qt::NoPen);
      painter.setBrush(QColor::fromRgba(roles.surface2));
      painter.drawEllipse(QRectF(rect()).adjusted(2, 2, -2, -2));
    }
    // The glyph is centred by hand for the fixed 36 by 36 size: 9 + 18 + 9 = 36. Another button
    // size needs other numbers here.
    paintHeaderGlyph(painter, HeaderGlyph::close, QRectF(9, 9, 18, 18), QColor::fromRgba(roles.textSecondary));
  }
};

}  // namespace

QString compactPreviewUrl(const QString& text) {
  const QUrl url(text);
  if (!url.isValid() || url.host().isEmpty()) return text;
  QString host = url.host();
  if (host.startsWith(QLatin1String("www."), Qt::CaseInsensitive)) host = host.mid(4);
  QString result = host;
  const QString path = url.path();
  if (path != QLatin1String("/")) result += path;
  if (url.hasQuery()) result += QLatin1Char('?') + url.query();
  return result;
}

// Fills the sources in order of preference and keeps one rule: fallback is set only when primary
// is set too. A preview without a thumbnail address yields two empty sources, even when it has an
// item id.
PreviewThumbnailSources previewThumbnailSources(const downloads::VideoPreview& preview,
                                                const QString& standardThumbnailHost) {
  PreviewThumbnailSources sources;
  const QString address = preview.thumbnailUrl.value_or(QString()).trimmed();
  if (address.isEmpty()) return sources;
  // Anything but a web picture (a local path, data:, javascript:) is never read; its fallback
  // shows instead.
  if (previewIsHttpPicture(address)) sources.primary = address;
  const QString id = preview.itemId.value_or(QString()).trimmed();
  QString host = standardThumbnailHost.trimmed();
  while (host.endsWith(QLatin1Char('/'))) host.chop(1);
  // The standard picture is built for YouTube items with an id. An address already ending in
  // "/hqdefault.jpg" gets no fallback, since retrying that picture after it failed would gain
  // nothing.
  if (preview.platform == core::VideoPlatform::youtube && !id.isEmpty() &&
      !address.endsWith(QLatin1String("/hqdefault.jpg")) && previewIsHttpPicture(host)) {
    sources.fallback = host + QStringLiteral("/vi/") + QString::fromLatin1(QUrl::toPercentEncoding(id)) +
                       QStringLiteral("/hqdefault.jpg");
  }
  // An address that was refused, say a local path, leaves primary empty. The standard picture then
  // moves up to be tried first, and clearing fallback avoids naming it twice.
  if (sources.primary.isEmpty()) {
    sources.primary = sources.fallback;
    sources.fallback.clear();
  }
  return sources;
}

ClipboardVideoPreview::ClipboardVideoPreview(const downloads::VideoPreview& preview, int height,
                                             std::function<void()> onClear, QWidget* parent,
                                             QString standardThumbnailHost)
    : QFrame(parent) {
  setObjectName(QStringLiteral("clipboard_video_preview"));
  setFixedHeight(height);
  const theme::AppSemanticColors roles = theme::AppColors::roles();
  const QString platformName = core::displayName(preview.platform);
  // A missing title becomes an empty string, so the title label may be blank while the subtitle
  // still names the platform and the link.
  fullTitle_ = preview.title.value_or(QString()).trimmed();
  fullSubtitle_ = platformName + QStringLiteral(" · ") + compactPreviewUrl(preview.rawUrl);
  setAccessibleName(platformName + QStringLiteral(": ") + fullTitle_);

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(5, 5, 6, 5);
  row->setSpacing(0);

  // The 10 is the row's top and bottom margin of 5 each. A height of 56 gives a 46 high thumbnail
  // that is 46 * 16 / 9 = 81 wide, rounded down; the floor of 1 covers heights of 10 or less.
  const int thumbHeight = std::max(1, height - 10);
  const int thumbWidth = thumbHeight * 16 / 9;
  thumbBox_ = new QWidget(this);
  thumbBox_->setFixedSize(thumbWidth, thumbHeight);
  auto* thumbLayout = new QHBoxLayout(thumbBox_);
  thumbLayout->setContentsMargins(0, 0, 0, 0);
  const PreviewThumbnailSources sources = previewThumbnailSources(preview, standardThumbnailHost);
  const core::VideoPlatform platform = preview.platform;
  // With no picture to try, image_ stays null, and that is how thumbnail() reports that the
  // platform icon shows at once.
  if (sources.primary.isEmpty()) {
    thumbLayout->addWidget(new PreviewPlatformFallback(platform, thumbBox_));
  } else {
    controls::AppCachedImage::Options options;
    options.width = thumbWidth;
    options.height = thumbHeight;
    options.fit = controls::ImageFit::cover;
    options.radius = 4;
    options.fallbackSource = sources.fallback;
    // The platform is captured by value because this may run long after the constructor, when the
    // preview reference can no longer be used.
    options.errorView = [platform] { return new PreviewPlatformFallback(platform, nullptr); };
    image_ = new controls::AppCachedImage(sources.primary, options, thumbBox_);
    image_->setObjectName(QStringLiteral("clipboard_preview_thumbnail"));
    thumbLayout->addWidget(image_);
  }
  row->addWidget(thumbBox_);
  row->addSpacing(12);

  auto* texts = new QVBoxLayout;
  texts->setSpacing(1);
  texts->addStretch();
  title_ = new QLabel(this);
  title_->setObjectName(QStringLiteral("clipboard_preview_title"));
  // Plain text keeps markup in a title from being interpreted by the label, which would otherwise
  // guess the format.
  title_->setTextFormat(Qt::PlainText);
  QFont titleFont = title_->font();
  titleFont.setWeight(QFont::DemiBold);
  title_->setFont(titleFont);
  subtitle_ = new QLabel(this);
  subtitle_->setObjectName(QStringLiteral("clipboard_preview_subtitle"));
  subtitle_->setTextFormat(Qt::PlainText);
  QPalette mutedPalette = subtitle_->palette();
  mutedPalette.setColor(QPalette::WindowText, QColor::fromRgba(roles.textMuted));
  subtitle_->setPalette(mutedPalette);
  QPalette titlePalette = title_->palette();
  titlePalette.setColor(QPalette::WindowText, QColor::fromRgba(roles.text));
  title_->setPalette(titlePalette);
  // Ignored width stops a long title from widening the card, and stops the shortened text from
  // feeding back into the layout: the row hands out the width and elide() fits the text to it.
  for (QLabel* label : {title_, subtitle_}) label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  texts->addWidget(title_);
  texts->addWidget(subtitle_);
  texts->addStretch();
  row->addLayout(texts, 1);
  row->addSpacing(4);

  auto* clear = new PreviewClearButton(this);
  // The callback is moved into the connection, which lives as long as the card and the button. An
  // empty callback makes the click do nothing.
  connect(clear, &QAbstractButton::clicked, this, [onClear = std::move(onClear)] {
    if (onClear) onClear();
  });
  clear_ = clear;
  row->addWidget(clear_, 0, Qt::AlignVCenter);
  elide();
}

QString ClipboardVideoPreview::titleText() const { return fullTitle_; }
QString ClipboardVideoPreview::subtitleText() const { return fullSubtitle_; }

// The search covers nested children, so it also finds the icon box when it sits inside the picture
// view. The result is null while no such box exists.
QWidget* ClipboardVideoPreview::platformFallback() const {
  return findChild<QWidget*>(QStringLiteral("clipboard_preview_platform_fallback"));
}

// Both labels share one column with the same size policy, so the title's width serves for the
// subtitle too. The cut is made before the isolation marks are added, so it cannot remove the
// closing mark.
void ClipboardVideoPreview::elide() {
  // Titles come from the web: isolate them so that bidi marks inside cannot reorder the line.
  const int width = std::max(0, title_->width());
  title_->setText(l10n::fsiIsolate(title_->fontMetrics().elidedText(fullTitle_, Qt::ElideRight, width)));
  subtitle_->setText(subtitle_->fontMetrics().elidedText(fullSubtitle_, Qt::ElideRight, width));
}

// The labels' widths change with the card, so the texts are cut again from the full strings; a
// wider card shows more of them.
void ClipboardVideoPreview::resizeEvent(QResizeEvent* event) {
  QFrame::resizeEvent(event);
  elide();
}

void ClipboardVideoPreview::paintEvent(QPaintEvent*) {
  const theme::AppSemanticColors roles = theme::AppColors::roles();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(QColor::fromRgba(roles.border), 1));
  painter.setBrush(QColor::fromRgba(roles.surface1));
  // The half-pixel inset puts the one-pixel border on pixel centres and keeps it inside the
  // widget.
  painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
}

}  // namespace app::home
