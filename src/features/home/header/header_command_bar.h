#pragma once

// The home header's command bar: the link field (or the clipboard preview card in its place), the
// download button and the clipboard radar and batch tiles, placed by layoutCommandBar at the
// bar's width; the field also moves by the attention shake.

#include "core/config/brand_config.h"
#include "features/home/header/command_bar_layout.h"

#include <QtCore/QHash>
#include <QtWidgets/QWidget>

#include <functional>

namespace app::downloads {
struct VideoPreview;
}  // namespace app::downloads

namespace app::home {

class ClipboardVideoPreview;
class HeaderDownloadButton;
class HeaderLinkField;
class IconColumnButton;

class HeaderCommandBar final : public QWidget {
 public:
  HeaderCommandBar(core::Brand brand, double textScale, QWidget* parent);

  HeaderLinkField* field() const { return field_; }
  HeaderDownloadButton* download() const { return download_; }
  IconColumnButton* radar() const { return radar_; }
  IconColumnButton* batch() const { return batch_; }
  ClipboardVideoPreview* preview() const { return preview_; }
  const CommandBarGeometry& geometry() const { return geometry_; }

  void setTextScale(double scale);
  // Texts and fonts may have changed: labels are measured again, the preview card built again.
  void forgetMeasures();
  // The preview card of `preview` in the field's place (built again when the preview changed);
  // none shows the field. `onClear` is the card's clear button.
  void showPreview(const downloads::VideoPreview* preview, const QString& thumbnailHost,
                   const std::function<void()>& onClear);
  // Places the controls for a download button labelled `ctaLabel`, the field moved by `shake`.
  void relayout(const QString& ctaLabel, double shake);

 private:
  void place(const CommandBarGeometry& geometry, QWidget* field, double shake);

  core::Brand brand_;
  double textScale_ = 1.0;
  CommandBarGeometry geometry_;
  HeaderLinkField* field_ = nullptr;
  HeaderDownloadButton* download_ = nullptr;
  IconColumnButton* radar_ = nullptr;
  IconColumnButton* batch_ = nullptr;
  ClipboardVideoPreview* preview_ = nullptr;
  QString previewUrl_;
  // Label widths by text, for the brand and text scale.
  QHash<QString, int> widthCache_;
};

}  // namespace app::home
