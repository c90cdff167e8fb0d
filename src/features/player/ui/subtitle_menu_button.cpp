/*
 * Builds the menu of audio tracks, subtitle tracks and actions, and carries out what is picked in
 * it. Opening, choosing and refreshing all begin with a new reading through inputs(), so no track
 * list is kept between them. A menu action carries its entry's value string as data, and choose()
 * passes that string with a fresh reading to subtitleMenuChoice to learn what it stands for. The
 * player is held weakly: the button does not keep it alive and copes with its absence. Track
 * switches run as detached tasks whose failures are logged.
 */
#include "features/player/ui/subtitle_menu_button.h"

#include "core/l10n/localization_layer.h"
#include "core/logging/app_logger.h"
#include "core/utils/detached_task.h"
#include "features/player/public/media_player.h"
#include "features/player/ui/video_icons.h"
#include "l10n/app_localizations.h"

#include <QCoro/QCoroTask>
#include <QtCore/QEvent>
#include <QtWidgets/QMenu>

namespace app::player {

namespace {

// Values without an icon of their own, "appearance" among them, fall through to the text icon.
VideoIcon actionIcon(const QString& value) {
  if (value == QLatin1String("delay")) return VideoIcon::timer;
  if (value == QLatin1String("load_file")) return VideoIcon::folder;
  if (value == QLatin1String("search_online")) return VideoIcon::search;
  return VideoIcon::textFormat;
}

// The task and its name go in as parameters, not captures: parameters are kept in the coroutine's
// frame, while captures would die with the temporary lambda at the end of this statement.
void logFailure(QCoro::Task<core::Result<void>> task, QString what) {
  core::runDetached(
      [](QCoro::Task<core::Result<void>> running, QString name) -> QCoro::Task<void> {
        const core::Result<void> done = co_await std::move(running);
        if (done.isFailure()) core::appLogger.warning(QStringLiteral("[Player] %1 failed: %2").arg(name, done.toString()));
      }(std::move(task), std::move(what)),
      QStringLiteral("[Player]"));
}

// The listed track with that id; "no" and ids the list lacks stand for themselves.
MediaTrack chosenTrack(const QList<MediaTrack>& tracks, const QString& id) {
  for (const MediaTrack& track : tracks)
    if (track.id == id) return track;
  // Starting from noTrack() fills the other fields; just the id is replaced.
  MediaTrack bare = MediaTrack::noTrack();
  bare.id = id;
  return bare;
}

}  // namespace

SubtitleMenuButton::SubtitleMenuButton(std::shared_ptr<MediaPlayer> player, SubtitleMenuActions actions, QWidget* parent)
    : QToolButton(parent), player_(player), actions_(std::move(actions)) {
  setObjectName(QStringLiteral("video_subtitle_button"));
  setAutoRaise(true);
  setIconSize(QSize(24, 24));
  setFocusPolicy(Qt::StrongFocus);
  connect(this, &QToolButton::clicked, this, [this] {
    QMenu* menu = buildMenu();
    // The size hint gives the height before the menu is shown. A menu 200 pixels high opens at y =
    // -200 in the button's coordinates, so its lower edge meets the button's top.
    menu->popup(mapToGlobal(QPoint(0, -menu->sizeHint().height())));
  });
  if (player) {
    connect(player.get(), &MediaPlayer::tracksChanged, this, &SubtitleMenuButton::refresh);
  }
  refresh();
}

// With the player gone or disposed the track fields keep their defaults, but the two callbacks are
// still asked, so external files and the delay can be listed without it.
SubtitleMenuInputs SubtitleMenuButton::inputs() const {
  SubtitleMenuInputs in;
  if (const std::shared_ptr<MediaPlayer> player = player_.lock(); player && !player->isDisposed()) {
    in.tracks = player->tracks().dataOrNull().value_or(MediaTracks{});
    in.currentAudioId = player->currentAudioTrack().dataOrNull().value_or(QStringLiteral("no"));
    // The list's own mark is what plays: the selection properties may arrive after the list.
    for (const MediaTrack& track : in.tracks.subtitle) {
      // "no" and "auto" are not real tracks, so a mark on them does not count as subtitles being
      // on.
      if (track.selected && track.id != QLatin1String("no") && track.id != QLatin1String("auto")) {
        in.currentSubtitle = track;
        break;
      }
    }

    // A selected audio track overrides the id read from the property above.
    if (const std::optional<MediaTrack> audio = player->selectedAudioTrack()) in.currentAudioId = audio->id;
  }
  if (actions_.externals) in.externals = actions_.externals();
  if (actions_.delayMs) in.delayMs = actions_.delayMs();
  return in;
}

QMenu* SubtitleMenuButton::buildMenu() {
  // Deferred deletion, so that a menu still handling an event is not destroyed under it.
  if (menu_) menu_->deleteLater();
  menu_ = new QMenu(this);
  menu_->setObjectName(QStringLiteral("video_subtitle_menu"));
  const SubtitleMenuInputs in = inputs();
  for (const SubtitleMenuEntry& entry : subtitleMenuEntries(in)) {
    if (entry.kind == SubtitleMenuEntryKind::divider) {
      menu_->addSeparator();
      continue;
    }
    QString text = entry.textKey.isEmpty() ? entry.text : l10n::translate(entry.textKey);
    if (!entry.badge.isEmpty()) text += QStringLiteral("  ") + entry.badge;
    QAction* action = menu_->addAction(text);
    action->setData(entry.value);
    if (entry.kind == SubtitleMenuEntryKind::heading) {
      // Disabled, so a heading cannot be triggered and its value never reaches choose().
      action->setEnabled(false);
      QFont font = action->font();
      font.setBold(true);
      action->setFont(font);
    } else if (entry.kind == SubtitleMenuEntryKind::tick) {
      action->setCheckable(true);
      action->setChecked(entry.ticked);
    } else {
      action->setIcon(videoIcon(actionIcon(entry.value), palette().color(QPalette::Text), 18));
    }
  }
  connect(menu_, &QMenu::triggered, this, [this](QAction* action) { choose(action->data().toString()); });
  return menu_;
}

void SubtitleMenuButton::choose(const QString& value) {
  // Read again because the tracks may have changed while the menu stood open.
  const SubtitleMenuInputs in = inputs();
  const SubtitleMenuChoice choice = subtitleMenuChoice(value, in);
  const std::shared_ptr<MediaPlayer> player = player_.lock();
  using Kind = SubtitleMenuChoice::Kind;
  switch (choice.kind) {
    case Kind::audio:
      if (!player) break;
      logFailure(player->setAudioTrack(choice.trackId), QStringLiteral("Audio track"));
      // The callback runs without waiting for the switch to finish.
      if (actions_.onAudioChosen) actions_.onAudioChosen(chosenTrack(in.tracks.audio, choice.trackId));
      break;
    case Kind::subtitle:
      if (!player) break;
      logFailure(player->setSubtitleTrack(choice.trackId), QStringLiteral("Subtitle track"));
      if (actions_.onSubtitleChosen) actions_.onSubtitleChosen(chosenTrack(in.tracks.subtitle, choice.trackId));
      break;
    case Kind::external:
      if (player) {
        logFailure(player->addExternalSubtitle(choice.external->path, choice.external->label, choice.external->languageCode),
                   QStringLiteral("Subtitle file"));
      }
      break;
    case Kind::action:
      if (choice.action == QLatin1String("delay") && actions_.onDelay) actions_.onDelay();
      else if (choice.action == QLatin1String("load_file") && actions_.onLoadFile) actions_.onLoadFile();
      else if (choice.action == QLatin1String("search_online") && actions_.onSearchOnline) actions_.onSearchOnline();
      else if (choice.action == QLatin1String("appearance") && actions_.onAppearance) actions_.onAppearance();
      break;
    case Kind::nothing:
      break;
  }
  refresh();
}

void SubtitleMenuButton::refresh() {
  const SubtitleMenuInputs in = inputs();
  on_ = in.currentSubtitle.has_value();
  setIcon(videoIcon(on_ ? VideoIcon::subtitles : VideoIcon::subtitlesOff, QColor(Qt::white), 24));
  setToolTip(l10n::AppLocalizations::playerSubtitlesAndAudio());
  setAccessibleName(toolTip());
}

void SubtitleMenuButton::changeEvent(QEvent* event) {
  QToolButton::changeEvent(event);
  // The tooltip alone needs new words here; the menu gets its texts each time it is built.
  if (event->type() == QEvent::LanguageChange) refresh();
}

}  // namespace app::player
