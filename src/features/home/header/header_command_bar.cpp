/*
 * Builds the bar's four controls once, swaps the link field for a clipboard preview card on
 * demand, and turns label widths into geometry. showPreview picks the widget that holds the
 * field's place; relayout measures the labels, asks layoutCommandBar for rectangles and hands them
 * to place. A new card gets its rectangle from relayout, so that call has to follow a change of
 * preview. Measured widths stay cached until the text scale changes or forgetMeasures runs.
 */
#include "features/home/header/header_command_bar.h"

#include "features/downloads/records/video_preview.h"
#include "features/home/header/clipboard_video_preview.h"
#include "features/home/header/header_download_button.h"
#include "features/home/header/header_link_field.h"
#include "features/home/header/icon_column_button.h"
#include "l10n/app_localizations.h"

#include <cmath>

namespace app::home {

HeaderCommandBar::HeaderCommandBar(core::Brand brand, double textScale, QWidget* parent)
    : QWidget(parent), brand_(brand), textScale_(textScale) {
  setObjectName(QStringLiteral("home_command_bar"));
  field_ = new HeaderLinkField(brand, this);
  download_ = new HeaderDownloadButton(brand, this);
  download_->setTextScale(textScale);
  radar_ = new IconColumnButton(this);
  batch_ = new IconColumnButton(this);
}

void HeaderCommandBar::setTextScale(double scale) {
  textScale_ = scale;
  // The cache keys hold the text but not the scale, so widths measured at the old scale would
  // otherwise be found again.
  widthCache_.clear();
  download_->setTextScale(scale);
}

void HeaderCommandBar::forgetMeasures() {
  widthCache_.clear();
  // The preview card takes its colours when it is built: a new theme builds it again.
  previewUrl_.clear();
}

void HeaderCommandBar::showPreview(const downloads::VideoPreview* preview, const QString& thumbnailHost,
                                   const std::function<void()>& onClear) {
  if (preview) {
    // The same preview keeps its card, and with it the host and onClear it was built with; new
    // values for those take effect at the next rebuild.
    if (!preview_ || previewUrl_ != preview->toString() + preview->rawUrl) {
      if (preview_) {
        preview_->hide();
        preview_->deleteLater();
      }
      const QString host =
          thumbnailHost.isEmpty() ? QString::fromLatin1(kDefaultStandardThumbnailHost) : thumbnailHost;
      preview_ = new ClipboardVideoPreview(*preview, headerCommandHeight(brand_), onClear, this, host);
      previewUrl_ = preview->toString() + preview->rawUrl;
      preview_->show();
    }
    field_->hide();
  } else {
    if (preview_) {
      // Hidden now and deleted later: its clear button may be the caller.
      preview_->hide();
      preview_->deleteLater();
      preview_ = nullptr;
      previewUrl_.clear();
    }
    field_->show();
  }
}

void HeaderCommandBar::relayout(const QString& ctaLabel, double shake) {
  CommandBarMetrics metrics{brand_};
  // Before the bar has a width, 1200 stands in so that the layout gets a positive number.
  metrics.availableWidth = width() > 0 ? width() : 1200;
  metrics.textScale = textScale_;
  auto cached = [this](const QString& key, const std::function<int()>& measure) {
    auto found = widthCache_.constFind(key);
    if (found != widthCache_.constEnd()) return found.value();
    // Labels can vary without limit, so the cache is emptied once it holds more than 64 widths.
    if (widthCache_.size() > 64) widthCache_.clear();
    const int width = measure();
    widthCache_.insert(key, width);
    return width;
  };
  const int base = downloadCtaBaseWidth(brand_, metrics.availableWidth);
  // The prefixes "cta:" and "tile:" keep apart the widths of one text measured by two different
  // functions.
  metrics.downloadWidth = std::max(base, cached(QStringLiteral("cta:") + ctaLabel, [&] {
    return downloadCtaWidthForLabel(ctaLabel, 0, brand_, textScale_);
  }));
  const QString clipboardLabel = l10n::AppLocalizations::homeClipboard();
  metrics.radarWidth = cached(QStringLiteral("tile:") + clipboardLabel, [&] {
    return iconCommandWidthForLabel(clipboardLabel, textScale_);
  });
  const QString batchLabel = l10n::AppLocalizations::homeBatchButton();
  const int batchWidth = core::brandTraits(brand_).header.batchButtonWidth;
  metrics.batchWidth = batchWidth > 0 ? batchWidth : cached(QStringLiteral("tile:") + batchLabel, [&] {
    return iconCommandWidthForLabel(batchLabel, textScale_);
  });
  const CommandBarGeometry geometry = layoutCommandBar(metrics);
  QWidget* fieldView = preview_ ? static_cast<QWidget*>(preview_) : field_;
  place(geometry, fieldView, shake);
  if (preview_) field_->setGeometry(geometry.field);
}

void HeaderCommandBar::place(const CommandBarGeometry& geometry, QWidget* field, double shake) {
  geometry_ = geometry;
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  auto mirrored = [&](QRect rect) {
    // QRect::right() is left + width - 1, hence the extra 1: in a bar 1000 wide, a rectangle at 0
    // with width 600 has right 599 and moves to 400, ending at 999.
    if (rtl) rect.moveLeft(width() - rect.right() - 1);
    return rect;
  };
  // The shake is added after mirroring, so a positive value moves the field right in both layout
  // directions.
  field->setGeometry(mirrored(geometry.field).translated(static_cast<int>(std::lround(shake)), 0));
  download_->setGeometry(mirrored(geometry.download));
  radar_->setGeometry(mirrored(geometry.radar));
  batch_->setGeometry(mirrored(geometry.batch));
  if (height() != geometry.height) setFixedHeight(geometry.height);
}

}  // namespace app::home
