#pragma once

// The detail pane's card for a selected channel: its picture, title and about text from the
// search result merged with the channel's fetched record, and one full-width follow button. The
// fetched record is watched while the card shows the channel; a failed or slow fetch leaves what
// the result holds.

#include "features/explore/domain/youtube_search_result.h"
#include "features/following/public/domain/followed_source_models.h"

#include <QtCore/QList>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;

namespace app::core {
enum class Brand;
}

namespace app::controls {
class DownloadRowImages;
}

namespace app::controls {
class ProgressRing;
}

namespace app::explore {

class ChannelDetailMetadataProvider;
class ChannelDetailMetadataWatch;
class PlainLinesLabel;

// A square picture with the brand's corners, cropped to fill; a person on the surface colour
// while it loads, when it fails and without an http(s) address.
class ChannelAvatar final : public QWidget {
 public:
  // Decoded at twice the panel's size, so a 2x screen draws it sharp.
  static constexpr int kDecodeSide = 184;
  ChannelAvatar(controls::DownloadRowImages* images, int size, QWidget* parent = nullptr);
  void setSource(const std::optional<QString>& url);
  // The address it asks the cache for; empty when it shows the person.
  const QString& source() const { return source_; }
  bool showsPicture() const;
  static int radius(core::Brand brand);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  controls::DownloadRowImages* images_;
  int size_;
  QString source_;
};

// The follow button across the card: follow, busy or following.
class ChannelFollowButton final : public QAbstractButton {
 public:
  enum class Look { follow, busy, following };
  explicit ChannelFollowButton(QWidget* parent = nullptr);
  // `subscribed`: a busy follow of a followed channel keeps the followed label and colours.
  void setLook(Look look, bool subscribed);
  Look look() const { return look_; }
  static int radius(core::Brand brand);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void retranslate();
  Look look_ = Look::follow;
  bool subscribed_ = false;
  controls::ProgressRing* ring_;
};

class ChannelDetailPanel final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kMaxCardWidth = 372;
  static constexpr int kAvatarSize = 92;

  struct Inputs {
    YouTubeSearchResult result;
    // The followed sources; none while they are read or could not be.
    std::optional<QList<following::SubscribedChannel>> followed;
    // A follow runs.
    bool busy = false;
    bool operator==(const Inputs&) const = default;
  };

  // `metadata` may be none (nothing is fetched); `follow` gets the merged record.
  ChannelDetailPanel(controls::DownloadRowImages* images, ChannelDetailMetadataProvider* metadata,
                     std::function<void(following::ChannelInfo)> follow, QWidget* parent = nullptr);
  ~ChannelDetailPanel() override;
  Q_DISABLE_COPY_MOVE(ChannelDetailPanel)

  void setInputs(Inputs inputs);
  // Shows nothing and lets go of the fetched record.
  void clear();

  // The result's record merged with the fetched one.
  following::ChannelInfo info() const;
  QString titleText() const;
  QString descriptionText() const;
  bool isSubscribed() const;
  ChannelAvatar* avatar() const { return avatar_; }
  ChannelFollowButton* followButton() const { return follow_; }
  QWidget* card() const { return card_; }

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void watchMetadata();
  void refresh();

  controls::DownloadRowImages* images_;
  ChannelDetailMetadataProvider* metadata_;
  std::function<void(following::ChannelInfo)> followAction_;
  std::optional<Inputs> inputs_;
  std::shared_ptr<ChannelDetailMetadataWatch> watch_;
  QWidget* card_;
  ChannelAvatar* avatar_;
  QWidget* titleHolder_;
  PlainLinesLabel* title_ = nullptr;
  QString shownTitle_;
  QLabel* channelLabel_;
  QLabel* channelIcon_;
  QLabel* aboutHeading_;
  QWidget* descriptionHolder_;
  PlainLinesLabel* description_ = nullptr;
  QString shownDescription_;
  ChannelFollowButton* follow_;
};

}  // namespace app::explore
