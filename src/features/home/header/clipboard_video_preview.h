#pragma once

// The card the header shows in place of its link field while the field holds the link the
// clipboard radar already looked up: thumbnail, title, platform with a compact form of the link,
// and a clear button. Built anew with the header; it keeps no state of its own.

#include <QtCore/QString>
#include <QtWidgets/QFrame>

#include <functional>

class QLabel;
class QAbstractButton;

namespace app::downloads {
struct VideoPreview;
}

namespace app::controls {
class AppCachedImage;
}

namespace app::home {

// Host, path and query of a link, without "www." in front of the host and without a lone "/"
// path; a text that is no link or has no host comes back unchanged.
QString compactPreviewUrl(const QString& text);

// The picture the card tries first and the one it falls back to (empty: the platform icon).
// Only http and https pictures are fetched.
struct PreviewThumbnailSources {
  QString primary;
  QString fallback;
  bool operator==(const PreviewThumbnailSources&) const = default;
};
PreviewThumbnailSources previewThumbnailSources(const downloads::VideoPreview& preview,
                                                const QString& standardThumbnailHost);

// Where YouTube serves a video's standard pictures.
inline constexpr const char* kDefaultStandardThumbnailHost = "https://i.ytimg.com";

class ClipboardVideoPreview final : public QFrame {
  Q_OBJECT

 public:
  ClipboardVideoPreview(const downloads::VideoPreview& preview, int height, std::function<void()> onClear,
                        QWidget* parent = nullptr,
                        QString standardThumbnailHost = QString::fromLatin1(kDefaultStandardThumbnailHost));

  QString titleText() const;
  QString subtitleText() const;
  QAbstractButton* clearButton() const { return clear_; }
  // The picture view, or none when the platform icon shows at once.
  controls::AppCachedImage* thumbnail() const { return image_; }
  // The platform icon box, while it shows (at once, or after the picture failed).
  QWidget* platformFallback() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void elide();

  QLabel* title_;
  QLabel* subtitle_;
  QAbstractButton* clear_;
  controls::AppCachedImage* image_ = nullptr;
  QWidget* thumbBox_;
  QString fullTitle_;
  QString fullSubtitle_;
};

}  // namespace app::home
