#pragma once

// The detail pane of a selected video: its preview, title, channel line and facts, the qualities
// the analysis found (one card per height) and a download button. The panel starts nothing
// itself: its button and every quality card request the same download of the selected video.

#include "features/downloads/records/video_info.h"
#include "features/explore/domain/video_detail_facts.h"
#include "features/explore/domain/youtube_search_result.h"
#include "widgets/controls/download_row_images.h"

#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace app::core {
enum class Brand;
}

namespace app::controls {
class ProgressRing;
}

namespace app::explore {

// One format of the quality section. A press runs the tap action unless busy.
class QualityCard final : public QAbstractButton {
  Q_OBJECT

 public:
  QualityCard(downloads::Quality format, bool best, FormatType type, std::function<void()> tap, bool busy,
              QWidget* parent = nullptr);
  bool best() const { return best_; }
  bool busy() const { return busy_; }
  bool hovered() const { return hovered_; }
  QString titleText() const;
  QString detailText() const;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  downloads::Quality format_;
  bool best_;
  FormatType type_;
  bool busy_;
  bool hovered_ = false;
  controls::ProgressRing* spinner_ = nullptr;
};

class VideoDetailPanel final : public QWidget {
  Q_OBJECT

 public:
  struct Inputs {
    YouTubeSearchResult result;
    std::optional<downloads::VideoInfo> info;
    bool loading = false;
    bool preparing = false;
    std::optional<QString> error;

    bool operator==(const Inputs&) const = default;
  };
  static constexpr QSize kPreviewDecode{640, 360};

  // `images`: not owned, outlives the panel.
  VideoDetailPanel(controls::DownloadRowImages* images, std::function<void()> download, std::function<void()> close,
                   std::function<void()> preview, QWidget* parent = nullptr);

  // Rebuilt from these alone: the panel keeps no state of its own.
  void setInputs(Inputs inputs);
  const std::optional<Inputs>& inputs() const { return inputs_; }

  // What a reader sees, for the pane's tests.
  QString factsText() const;
  QList<QualityCard*> qualityCards() const;
  QPushButton* downloadButton() const { return download_; }
  QAbstractButton* closeButton() const { return close_; }
  QWidget* preview() const { return preview_; }
  // How the preview's picture stands; failed with nothing to show.
  controls::DownloadRowImages::Load previewLoad() const;
  enum class QualityState { none, loading, error, noFormats, cards };
  QualityState qualityState() const { return qualityState_; }
  // The footer's corner radius in a brand.
  static int footerRadius(core::Brand brand);

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void rebuild();
  void buildQualitySection(QVBoxLayout* layout);
  void buildQualityShimmer(QVBoxLayout* layout);
  void styleFooter();

  controls::DownloadRowImages* images_;
  std::function<void()> downloadAction_;
  std::function<void()> closeAction_;
  std::function<void()> previewAction_;
  std::optional<Inputs> inputs_;
  QLabel* header_;
  QAbstractButton* close_;
  QWidget* body_;
  QWidget* content_ = nullptr;
  QWidget* preview_ = nullptr;
  QAbstractButton* previewPicture_ = nullptr;
  QLabel* facts_ = nullptr;
  QPushButton* download_;
  controls::ProgressRing* footerRing_;
  QualityState qualityState_ = QualityState::none;
};

}  // namespace app::explore
