#pragma once

// The technical facts of what the full-window player plays: its video and audio streams as libmpv
// decoded them, and the file of the download record. Built when it opens and again whenever the
// player's track list or stream parameters change; it never commands the player.

#include "features/player/domain/media_info_format.h"

#include <QtCore/QPointer>
#include <QtWidgets/QDialog>

class QLabel;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace app::downloads {
struct DownloadEntity;
}

namespace app::player {

class MediaPlayer;

class MediaInfoDialog final : public QDialog {
  Q_OBJECT
 public:
  MediaInfoDialog(MediaPlayer* player, const downloads::DownloadEntity& download, QWidget* parent = nullptr);

  // What the body shows now, as read from the player at the last rebuild.
  const QList<MediaInfoGroup>& shownGroups() const { return groups_; }
  // The shown value of one row, or an empty text when there is no such row.
  QString shownValue(MediaInfoSection section, MediaInfoField field) const;

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void rebuild();
  void retranslate();
  void restyle();
  void fitToWindow();

  QPointer<MediaPlayer> player_;
  QString fileName_;
  qint64 totalBytes_ = 0;
  QList<MediaInfoGroup> groups_;
  QWidget* card_ = nullptr;
  QLabel* mark_ = nullptr;
  QLabel* title_ = nullptr;
  QToolButton* close_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QWidget* body_ = nullptr;
  QVBoxLayout* rows_ = nullptr;
};

}  // namespace app::player
