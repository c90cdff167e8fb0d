#pragma once

// A row of chips that narrows the downloads to one source platform: "all sites" first, then one
// chip per platform of the current tab with its count. It reads the filtered downloads' platforms
// and counts and the filter's chosen platform, and writes the choice back to the filter. With no
// platform in the tab it shows nothing at all.

#include "core/platform/video_platform.h"

#include <QtCore/QPointer>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QScrollArea>

#include <memory>
#include <optional>

class QHBoxLayout;
class QVariantAnimation;

namespace app::download_views {

class FilterNotifier;
class FilteredDownloadsProvider;

// One selectable chip: a check mark slot, an optional platform icon and the label.
class NocturneChip final : public QAbstractButton {
  Q_OBJECT

 public:
  NocturneChip(QString label, bool selected, std::optional<QString> platformIcon = std::nullopt,
               QWidget* parent = nullptr);

  bool isSelected() const { return selected_; }
  void setSelected(bool selected);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  bool selected_;
  bool hovered_ = false;
  std::optional<QString> platformIcon_;
  // 0 unselected .. 1 selected, animated.
  qreal shown_ = 0;
  QVariantAnimation* animation_ = nullptr;
};

class PlatformFilterChips final : public QScrollArea {
  Q_OBJECT

 public:
  PlatformFilterChips(std::shared_ptr<FilteredDownloadsProvider> downloads, std::shared_ptr<FilterNotifier> filter,
                      QWidget* parent = nullptr);

  // The chips in order, the all-platforms chip first; empty when nothing is shown.
  QList<NocturneChip*> chips() const;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 private:
  void rebuild();

  std::shared_ptr<FilteredDownloadsProvider> downloads_;
  std::shared_ptr<FilterNotifier> filter_;
  QWidget* row_ = nullptr;
  QHBoxLayout* layout_ = nullptr;
  QList<core::VideoPlatform> shownPlatforms_;
  QList<qint64> shownCounts_;
  std::optional<core::VideoPlatform> shownSelection_;
  bool built_ = false;
};

}  // namespace app::download_views
