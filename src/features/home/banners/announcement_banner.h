#pragma once

// The strip that shows the first of the maker's announcements under the update banner: title and
// the start of the text styled by severity, a button for the first https link of the text, the
// whole announcement in a dialog, and a dismissal that hides it at once (and, unless critical,
// for later runs too). It takes no space while there is nothing to announce.

#include "core/backend/announcements.h"
#include "features/home/banners/banner_strip.h"

#include <QtCore/QPointer>
#include <QtCore/QUrl>

#include <memory>
#include <optional>

class QDialog;
class QPushButton;
class QToolButton;

namespace app::preferences {
class PreferenceStore;
}

namespace app::desktop {
class ExternalLinkOpener;
}

namespace app::home {

struct AnnouncementBannerServices {
  QPointer<backend::AnnouncementsNotifier> announcements;
  // Where dismissals are remembered; none: only for this run.
  std::shared_ptr<preferences::PreferenceStore> preferences;
  // The desktop's browser when not given.
  std::shared_ptr<desktop::ExternalLinkOpener> opener;
};

class AnnouncementBanner final : public BannerStrip {
  Q_OBJECT

 public:
  explicit AnnouncementBanner(AnnouncementBannerServices services, QWidget* parent = nullptr);
  ~AnnouncementBanner() override;

  // The announcement shown, none while hidden.
  const std::optional<backend::AnnouncementResponse>& shown() const { return shown_; }
  const std::optional<QUrl>& link() const { return link_; }
  QPushButton* openButton() const { return open_; }
  QToolButton* dismissButton() const { return dismiss_; }
  BannerText* contentLabel() const { return content_; }
  // The whole announcement; window-modal, deletes itself when closed. None while hidden.
  QDialog* showFullAnnouncement();

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void redraw();
  void openLink(const QUrl& url);
  void dismiss();

  AnnouncementBannerServices services_;
  BannerMark* mark_ = nullptr;
  BannerText* title_ = nullptr;
  BannerText* content_ = nullptr;
  QPushButton* open_ = nullptr;
  QToolButton* dismiss_ = nullptr;
  std::optional<backend::AnnouncementResponse> shown_;
  std::optional<QUrl> link_;
};

}  // namespace app::home
