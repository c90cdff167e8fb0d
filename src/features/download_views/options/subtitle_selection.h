#pragma once

// The subtitles section's content: the hint, the groups of track chips (uploaded, automatic
// captions, automatic translations), the automatic-translation switch, the format drop-down and
// the subtitles-only switch. It shows a panel state and reports the user's intents.

#include "features/downloads/records/video_info.h"

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtWidgets/QWidget>

class QLabel;

namespace app::download_views {

struct ConfigPreferencesPanelState;
class CheckRow;
class CountBadge;
class InlineHint;
class PanelDropdown;
class SelectableChip;

// One titled group of track chips. Chips are made when first shown, so a long closed group of
// hundreds of tracks costs only what it shows.
class SubtitleTrackGroup final : public QWidget {
  Q_OBJECT

 public:
  SubtitleTrackGroup(const QString& identifier, int glyph, QWidget* parent = nullptr);

  void setTitle(const QString& title);
  QString title() const;
  void sync(const ConfigPreferencesPanelState& state, const QList<downloads::SubtitleTrackInfo>& tracks);

  // The chips in showing order.
  QList<SelectableChip*> shownChips() const;
  SelectableChip* showMorePill() const { return more_; }
  CountBadge* badge() const { return badge_; }

 Q_SIGNALS:
  void trackChosen(const downloads::SubtitleTrackInfo& track, bool on);
  void showMoreTapped(const QString& title);
  // Chips were made, dropped or reordered.
  void chipsChanged();

 private:
  SelectableChip* chipFor(int index);

  QString identifier_;
  QLabel* title_;
  CountBadge* badge_;
  QWidget* chipBox_;
  SelectableChip* more_;
  QList<downloads::SubtitleTrackInfo> tracks_;
  QHash<int, SelectableChip*> chips_;
  QList<int> shown_;
};

class SubtitleSelection final : public QWidget {
  Q_OBJECT

 public:
  explicit SubtitleSelection(QWidget* parent = nullptr);

  void sync(const ConfigPreferencesPanelState& state, const downloads::VideoInfo& info, bool showSubtitleOnlyOption);

  SubtitleTrackGroup* uploadedGroup() const { return uploaded_; }
  SubtitleTrackGroup* captionsGroup() const { return captions_; }
  SubtitleTrackGroup* translatedGroup() const { return translated_; }
  CheckRow* includeAutoRow() const { return includeAuto_; }
  CheckRow* subtitleOnlyRow() const { return subtitleOnly_; }
  PanelDropdown* formatDropdown() const { return format_; }
  InlineHint* noneHint() const { return none_; }

 Q_SIGNALS:
  void trackChosen(const downloads::SubtitleTrackInfo& track, bool on);
  void showMoreTapped(const QString& title);
  void includeAutoChanged(bool on);
  void formatChosen(const QString& format);
  void subtitleOnlyChanged(bool on);
  void chipsChanged();

 private:
  InlineHint* none_;
  InlineHint* multiHint_;
  SubtitleTrackGroup* uploaded_;
  SubtitleTrackGroup* captions_;
  CheckRow* includeAuto_;
  SubtitleTrackGroup* translated_;
  PanelDropdown* format_;
  CheckRow* subtitleOnly_;
  InlineHint* subtitleOnlyHint_;
  // The classified automatic tracks, kept while the link's list stays the same.
  QList<downloads::SubtitleTrackInfo> autoTracks_;
  QList<downloads::SubtitleTrackInfo> sourceCaptions_;
  QList<downloads::SubtitleTrackInfo> translations_;
  QString formatItemsFor_;
  bool formatItemsMade_ = false;
};

}  // namespace app::download_views
