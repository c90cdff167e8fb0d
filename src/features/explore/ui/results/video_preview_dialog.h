#pragma once

// A modal card for one result: a black 16:9 area with a button that opens the video in the system
// browser (no player is embedded), the title and channel, and the actions to open it, to close and
// to download. Download closes the card first, then runs the download action.

#include "features/explore/domain/youtube_search_result.h"

#include <QtWidgets/QDialog>

#include <functional>

class QPushButton;

namespace app::explore {

class VideoPreviewDialog final : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kMaxWidth = 780;

  // Opens the card over `parent` and returns at once; it deletes itself when closed.
  static VideoPreviewDialog* open(QWidget* parent, const YouTubeSearchResult& result, std::function<void()> onDownload);

  QPushButton* browserButton() const { return browser_; }
  QPushButton* openButton() const { return open_; }
  QPushButton* closeButton() const { return close_; }
  QPushButton* downloadButton() const { return download_; }

 private:
  VideoPreviewDialog(QWidget* parent, const YouTubeSearchResult& result, std::function<void()> onDownload);
  void openInBrowser();

  YouTubeSearchResult result_;
  std::function<void()> onDownload_;
  QPushButton* browser_;
  QPushButton* open_;
  QPushButton* close_;
  QPushButton* download_;
};

}  // namespace app::explore
