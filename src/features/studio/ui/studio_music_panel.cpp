/*
 * Shows the values the studio hands over as sliders, toggles and a music tile, and turns the
 * user's input back into signals. MusicPanel::set() stores the values, makes a new video preview
 * if the path has changed, and calls render(), which rewrites texts, visibility and control
 * positions from values_. The controls never write to values_, so the shown numbers follow only at
 * the next set(). While render() moves the sliders, syncing_ keeps their signals from going out as
 * user choices. MusicPicker paints its own tile and places its remove button by hand, so
 * paintEvent() and placeRemove() must agree on the geometry.
 */
#include "features/studio/ui/studio_music_panel.h"

#include "core/l10n/localization_layer.h"
#include "features/conversion/public/domain/number_format.h"
#include "features/studio/domain/studio_formatters.h"
#include "features/studio/ui/studio_panel_controls.h"
#include "widgets/controls/app_glyphs.h"
#include "widgets/controls/focus_visible.h"
#include "widgets/theme/app_typography.h"

#include <QtCore/QEvent>
#include <QtCore/QFileInfo>
#include <QtGui/QPainter>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QSlider>

#include <algorithm>

namespace app::studio {

namespace {

// Sliders hold whole numbers, so a level or fade is handled as a count of steps: position 6 is 6 *
// 0.05 = 0.3 for the level and 6 * 0.25 = 1.5 s for the fade. The slider handlers multiply by the
// step while musicLevelPosition() and musicFadePosition() divide by it, so both directions must
// share the constant. If a step changes, its end positions must change with it to keep the same
// range.
constexpr double kMusicLevelStep = 0.05;
constexpr int kMusicLevelFirst = 1;  // 0.05
constexpr int kMusicLevelLast = 30;  // 1.5
constexpr double kMusicFadeStep = 0.25;
constexpr int kMusicFadeLast = 24;  // 6 s
// Side lengths of the two squares on the tile. kMusicRemove sizes the real button and also the
// painted plus, which is how both take the same place at the trailing edge.
constexpr int kMusicBadge = 36;
constexpr int kMusicRemove = 30;

QString musicText(const char* key) { return l10n::translate(QString::fromLatin1(key)); }

// Changes one role in a copy of the widget's palette, so its other colours stay as they were.
void musicTextColour(QWidget* widget, const QColor& colour) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, colour);
  widget->setPalette(palette);
}

void musicSliderLook(QSlider* slider, const StudioLook& look) {
  QPalette palette = slider->palette();
  palette.setColor(QPalette::Highlight, look.accent());
  palette.setColor(QPalette::Button, withAlpha(look.accent(), 0.18));
  slider->setPalette(palette);
}

// A label and, at the trailing edge, the value it names.
QHBoxLayout* musicValueRow(QLabel* label, QLabel* value) {
  // The label's stretch of 1 takes the spare width and pushes the value to the far end. The row is
  // returned without a parent; the caller's addLayout() gives it an owner.
  auto* row = new QHBoxLayout();
  row->setContentsMargins(0, 0, 0, 0);
  row->addWidget(label, 1);
  row->addWidget(value);
  return row;
}

// The video's preview, made again only when the file changes.
void musicPreviewFor(QPointer<MediaPreview>& preview, QWidget* host, const QString& path, const PreviewPlayers& players,
                     const StudioLook& look) {
  // An unchanged path ends here, so set() can run for every slider step without rebuilding the
  // preview. A preview that is kept also keeps the players it was made with.
  if (preview && preview->path() == path) return;
  // The old one goes out of sight at once; it is deleted once its events are done.
  if (preview) {
    preview->hide();
    preview->deleteLater();
  }
  // The old object lives on until deleteLater() takes effect, and a QPointer clears itself only on
  // destruction. Without this reset an empty path would leave MusicPanel::preview() returning the
  // hidden one.
  preview = nullptr;
  if (path.isEmpty()) return;
  MediaPreview::Options options;
  options.path = path;
  options.showVideo = true;
  preview = new MediaPreview(std::move(options), players, look, host);
  preview->setObjectName(QStringLiteral("studio_music_preview"));
  // The host must already have a layout; the panel's constructor installs it.
  host->layout()->addWidget(preview);
}

}  // namespace

// Shows the level as given, without the slider's clamp: 2.0 reads "200%" while the slider stops at
// position 30, which is 1.5.
QString musicLevelText(double level) { return QString::number(conversion::roundHalfAway(level * 100.0)) + QLatin1Char('%'); }

QString musicFadeText(double seconds) {
  // The negated comparison also catches NaN, which is not greater than 0 and so reads as off.
  if (!(seconds > 0)) return musicText("studio.music.fadeOff");
  return conversion::fixedNumber(seconds, 1) + QLatin1Char('s');
}

// Rounds to the nearest step, because 0.3 / 0.05 comes out just below 6 in binary floating point
// and a plain cast would cut it to 5. A level of 0 gives step 0, which is raised to position 1, or
// 0.05.
int musicLevelPosition(double level) {
  const long long step = conversion::roundHalfAway(level / kMusicLevelStep);
  // The clamp works on the long long, before the cast, so a large step cannot overflow the int.
  return static_cast<int>(std::clamp<long long>(step, kMusicLevelFirst, kMusicLevelLast));
}

// Unlike the level, 0 is a valid position here and stands for no fade. 1.6 s gives 6.4 and lands
// on 6, 9 s gives 36 and stops at 24, and a negative fade ends at 0.
int musicFadePosition(double seconds) {
  const long long step = conversion::roundHalfAway(seconds / kMusicFadeStep);
  return static_cast<int>(std::clamp<long long>(step, 0, kMusicFadeLast));
}

// ---- MusicPicker ----

MusicPicker::MusicPicker(QWidget* parent) : QAbstractButton(parent) {
  setObjectName(QStringLiteral("studio_music_picker"));
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  // The tile widens with its column and keeps the 64 pixels of sizeHint() as its height.
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setFont(theme::AppTypography::font({600, 14, 1.3, true}));
  // The remove button is a child lying on top of the tile. It takes its own mouse presses, so
  // removing a track does not also emit the tile's clicked(), which the panel forwards as
  // pickRequested().
  remove_ = new StudioButton(StudioButton::Kind::icon, this);
  remove_->setObjectName(QStringLiteral("studio_music_remove"));
  remove_->setFixedSize(kMusicRemove, kMusicRemove);
  remove_->setIconPainter([](QPainter& painter, const QRectF& box, const QColor& colour) { paintCloseShape(painter, box, colour); });
  connect(remove_, &QAbstractButton::clicked, this, &MusicPicker::removeRequested);
  remove_->hide();
  // setPath() uses remove_, so it can run only after the button exists. Here it fills in the
  // accessible names and the tooltip for the empty state.
  setPath(std::nullopt);
}

// Doubles as the refresh after a language change, so returning early on an equal path would leave
// the old language in place. Each call asks the file system for the size again.
void MusicPicker::setPath(const std::optional<QString>& path) {
  path_ = path;
  detail_.clear();
  if (path_) {
    // Read as the tile is built: a file that cannot be read shows its type alone.
    const QFileInfo file(*path_);
    // suffix() takes what follows the last dot and completeBaseName() what precedes it:
    // "mix.v2.mp3" shows "MP3" here and "mix.v2" in shownName().
    detail_ = file.suffix().toUpper();
    // A missing file and an empty one both count as 0 bytes and get no size.
    const qint64 bytes = file.exists() ? file.size() : 0;
    if (bytes >= 1) detail_ += QStringLiteral("  \u00b7  ") + fmtBytes(bytes);
  }
  remove_->setVisible(path_.has_value());
  remove_->setToolTip(musicText("studio.music.removeTrack"));
  remove_->setAccessibleName(remove_->toolTip());
  setAccessibleName(shownName());
  placeRemove();
  update();
}

QString MusicPicker::shownName() const {
  return path_ ? QFileInfo(*path_).completeBaseName() : musicText("studio.music.choosePlaceholder");
}

void MusicPicker::setLook(const StudioLook& look) {
  look_ = look;
  remove_->setLook(look);
  update();
}

QSize MusicPicker::sizeHint() const { return {320, 64}; }

void MusicPicker::resizeEvent(QResizeEvent* event) {
  QAbstractButton::resizeEvent(event);
  placeRemove();
}

// The button is in no layout, so each resize, new path or change of direction has to place it
// again. On a 320 x 64 tile it goes to x = 320 - 10 - 30 = 280 and y = (64 - 30) / 2 = 17; right
// to left, x is 10.
void MusicPicker::placeRemove() {
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  const int y = (height() - kMusicRemove) / 2;
  remove_->move(rtl ? 10 : width() - 10 - kMusicRemove, y);
}

void MusicPicker::changeEvent(QEvent* event) {
  QAbstractButton::changeEvent(event);
  // The argument is path_ itself, so the stored path stays the same and only the texts drawn from
  // it are made again.
  if (event->type() == QEvent::LanguageChange) setPath(path_);
  if (event->type() == QEvent::LayoutDirectionChange) placeRemove();
}

void MusicPicker::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Moved in by half a pixel, a one-pixel outline covers whole pixels instead of being blurred
  // across two.
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  const bool focus = hasFocus() && controls::FocusVisible::instance().value();
  const QColor ink = look_.dark() ? QColor(Qt::white) : QColor(Qt::black);
  painter.setBrush(withAlpha(ink, isDown() ? 0.07 : 0.03));
  QColor edge = path_ ? withAlpha(look_.accent(), 0.4) : withAlpha(QColor::fromRgba(look_.roles.outline), 0.3);
  // Focus outranks the edge colour chosen above, but only when FocusVisible agrees; having the
  // focus is not enough to show the ring.
  if (focus) edge = QColor::fromRgba(look_.roles.focus);
  painter.setPen(QPen(edge, focus ? 2 : 1));
  painter.drawRoundedRect(box, 12, 12);

  const bool rtl = layoutDirection() == Qt::RightToLeft;
  // On a 320 x 64 tile, left to right, the badge spans 14.5 to 50.5 and the mark 279.5 to 309.5.
  // The text takes the space between them, less gaps of 12 and 10: 62.5 to 269.5, so 207 wide.
  // Right to left swaps the two ends and leaves the same 207.
  const QRectF badge(rtl ? box.right() - 14 - kMusicBadge : box.left() + 14, box.center().y() - kMusicBadge / 2.0, kMusicBadge,
                     kMusicBadge);
  painter.setPen(Qt::NoPen);
  painter.setBrush(withAlpha(look_.accent(), look_.dark() ? 0.2 : 0.12));
  painter.drawRoundedRect(badge, 9, 9);
  controls::paintGlyph(painter, path_ ? controls::AppGlyph::musicNote : controls::AppGlyph::libraryMusic,
                       QRectF(badge.center() - QPointF(10, 10), QSizeF(20, 20)), look_.accent());

  // The trailing mark: a plus to add, or room for the remove button.
  const QRectF mark(rtl ? box.left() + 10 : box.right() - 10 - kMusicRemove, box.center().y() - kMusicRemove / 2.0, kMusicRemove,
                    kMusicRemove);
  if (!path_) paintPlusShape(painter, mark.adjusted(5, 5, -5, -5), look_.accent());
  const QRectF text = rtl ? QRectF(mark.right() + 10, box.top(), badge.left() - 12 - mark.right() - 10, box.height())
                          : QRectF(badge.right() + 12, box.top(), mark.left() - 10 - badge.right() - 12, box.height());
  const Qt::Alignment side = rtl ? Qt::AlignRight : Qt::AlignLeft;
  if (!path_) {
    painter.setFont(theme::AppTypography::font({500, 14, 1.3, true}));
    painter.setPen(look_.muted());
    const QString shown = painter.fontMetrics().elidedText(shownName(), Qt::ElideRight, static_cast<int>(text.width()));
    painter.drawText(text, Qt::AlignVCenter | side, shown);
    return;
  }
  const QFont nameFont = font();
  const QFont detailFont = theme::AppTypography::font({500, 12, 1.3, true});
  const QFontMetricsF nameMetrics(nameFont);
  const QFontMetricsF detailMetrics(detailFont);
  // The two lines and their gap of 2 are centred as one block, then stacked from its top. Centring
  // each line by itself would draw them over each other.
  const double lines = nameMetrics.height() + 2 + detailMetrics.height();
  const QRectF nameBox(text.left(), text.center().y() - lines / 2, text.width(), nameMetrics.height());
  const QRectF detailBox(text.left(), nameBox.bottom() + 2, text.width(), detailMetrics.height());
  painter.setFont(nameFont);
  painter.setPen(QColor::fromRgba(look_.roles.text));
  painter.drawText(nameBox, Qt::AlignVCenter | side | Qt::TextSingleLine,
                   nameMetrics.elidedText(shownName(), Qt::ElideRight, text.width()));
  painter.setFont(detailFont);
  painter.setPen(look_.muted());
  painter.drawText(detailBox, Qt::AlignVCenter | side | Qt::TextSingleLine,
                   detailMetrics.elidedText(detail_, Qt::ElideRight, text.width()));
}

// ---- MusicPanel ----

MusicPanel::MusicPanel(QWidget* parent) : QFrame(parent) {
  setObjectName(QStringLiteral("studio_music_panel"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 20, 20, 20);
  column->setSpacing(14);
  // The host holds the first place in the column even while it is empty, so a preview made later
  // still appears at the top.
  previewHost_ = new QWidget(this);
  (new QVBoxLayout(previewHost_))->setContentsMargins(0, 0, 0, 0);

  trackLabel_ = makeFieldLabel(this);
  picker_ = new MusicPicker(this);
  connect(picker_, &QAbstractButton::clicked, this, &MusicPanel::pickRequested);
  connect(picker_, &MusicPicker::removeRequested, this, &MusicPanel::removeRequested);
  noSource_ = makeCaptionText(this);
  noSource_->setObjectName(QStringLiteral("studio_music_no_source"));

  levelLabel_ = makeFieldLabel(this);
  levelValue_ = new QLabel(this);
  levelValue_->setObjectName(QStringLiteral("studio_music_level_value"));
  levelValue_->setFont(theme::AppTypography::font({700, 14, 1.3, true}));
  levelSlider_ = new QSlider(Qt::Horizontal, this);
  levelSlider_->setObjectName(QStringLiteral("studio_music_level_slider"));
  levelSlider_->setRange(kMusicLevelFirst, kMusicLevelLast);
  levelSlider_->setFocusPolicy(Qt::StrongFocus);
  // valueChanged fires for setValue() as well as for the user, hence the test of syncing_. A
  // user's step 7 goes out as 7 * 0.05 = 0.35.
  connect(levelSlider_, &QSlider::valueChanged, this, [this](int step) {
    if (!syncing_) Q_EMIT levelChosen(step * kMusicLevelStep);
  });
  levelCaption_ = makeCaptionText(this);
  levelCaption_->setObjectName(QStringLiteral("studio_music_level_caption"));

  replace_ = new ToggleRow(this);
  replace_->setObjectName(QStringLiteral("studio_music_replace"));
  connect(replace_, &ToggleRow::changed, this, &MusicPanel::replaceChosen);

  fadeLabel_ = makeFieldLabel(this);
  fadeValue_ = new QLabel(this);
  fadeValue_->setObjectName(QStringLiteral("studio_music_fade_value"));
  fadeValue_->setFont(theme::AppTypography::font({700, 14, 1.3, true}));
  fadeSlider_ = new QSlider(Qt::Horizontal, this);
  fadeSlider_->setObjectName(QStringLiteral("studio_music_fade_slider"));
  fadeSlider_->setRange(0, kMusicFadeLast);
  fadeSlider_->setFocusPolicy(Qt::StrongFocus);
  connect(fadeSlider_, &QSlider::valueChanged, this, [this](int step) {
    if (!syncing_) Q_EMIT fadeChosen(step * kMusicFadeStep);
  });
  fadeCaption_ = makeCaptionText(this);
  fadeVideo_ = new ToggleRow(this);
  fadeVideo_->setObjectName(QStringLiteral("studio_music_fade_video"));
  connect(fadeVideo_, &ToggleRow::changed, this, &MusicPanel::fadeVideoChosen);
  note_ = makeCaptionText(this);
  note_->setObjectName(QStringLiteral("studio_music_note"));

  process_ = new ProcessButton(this);
  process_->setObjectName(QStringLiteral("studio_process_button"));
  connect(process_, &QAbstractButton::clicked, this, [this] {
    // pressable() has the last word on whether a click becomes a request.
    if (process_->pressable()) Q_EMIT processRequested();
  });

  auto* track = new QVBoxLayout();
  track->setSpacing(8);
  track->addWidget(trackLabel_);
  track->addWidget(picker_);
  auto* level = new QVBoxLayout();
  level->setSpacing(6);
  level->addLayout(musicValueRow(levelLabel_, levelValue_));
  level->addWidget(levelSlider_);
  level->addWidget(levelCaption_);
  auto* fade = new QVBoxLayout();
  fade->setSpacing(6);
  fade->addLayout(musicValueRow(fadeLabel_, fadeValue_));
  fade->addWidget(fadeSlider_);
  fade->addWidget(fadeCaption_);
  column->addWidget(previewHost_);
  column->addLayout(track);
  column->addWidget(noSource_);
  column->addLayout(level);
  column->addWidget(replace_);
  column->addLayout(fade);
  column->addWidget(fadeVideo_);
  column->addWidget(note_);
  column->addWidget(process_);
  // render() writes through the widget pointers set above, so it has to come after all of them are
  // made.
  render();
}

// The copy comes first because the preview and render() both read values_. Here path is the video
// and musicPath the music. A new preview takes players_ and look_ as they are now, so setPlayers()
// and setLook() should come before the first path.
void MusicPanel::set(const MusicPanelValues& values) {
  values_ = values;
  musicPreviewFor(preview_, previewHost_, values_.path, players_, look_);
  render();
}

void MusicPanel::render() {
  const MusicPanelValues& v = values_;
  // Without sound in the video the music is all there is to hear, so the texts speak of its volume
  // even when replace is false.
  const bool replacing = v.replace || !v.hasSourceAudio;
  const bool fading = v.fadeSeconds > 0;
  trackLabel_->setText(musicText("studio.music.track"));
  picker_->setPath(v.musicPath);
  noSource_->setVisible(!v.hasSourceAudio);
  noSource_->setText(musicText("studio.music.noSourceAudio"));
  levelLabel_->setText(musicText(replacing ? "studio.music.volume" : "studio.music.level"));
  levelValue_->setText(musicLevelText(v.level));
  levelCaption_->setText(musicText(replacing ? "studio.music.volumeCaption" : "studio.music.levelCaption"));
  replace_->setVisible(v.hasSourceAudio);
  replace_->setTexts(musicText("studio.music.replaceTitle"), musicText("studio.music.replaceSubtitle"));
  replace_->setValue(v.replace);
  fadeLabel_->setText(musicText("studio.music.fade"));
  fadeValue_->setText(musicFadeText(v.fadeSeconds));
  fadeCaption_->setText(musicText("studio.music.fadeCaption"));
  fadeVideo_->setVisible(fading);
  fadeVideo_->setTexts(musicText("studio.music.fadeVideoTitle"), musicText("studio.music.fadeVideoSubtitle"));
  fadeVideo_->setValue(v.fadeVideo);
  // fadeVideo can stay true while the fade is 0 and its row is hidden, so the re-encoding note
  // needs both.
  note_->setText(musicText(v.fadeVideo && fading ? "studio.music.reencodeNote" : "studio.music.copyNote"));
  {
    // setValue() snaps to whole steps. Without the flag a stored level of 0.32 would move the
    // slider to position 6 and be reported back as 0.3, though nobody touched it.
    syncing_ = true;
    levelSlider_->setValue(musicLevelPosition(v.level));
    // Copies the label's text, so the labels above must be filled in first.
    levelSlider_->setAccessibleName(levelLabel_->text());
    fadeSlider_->setValue(musicFadePosition(v.fadeSeconds));
    fadeSlider_->setAccessibleName(fadeLabel_->text());
    syncing_ = false;
  }
  // Without a music file the first argument is false, whatever processEnabled says.
  process_->set(v.musicPath.has_value() && v.processEnabled, musicText("studio.music.action"), false);
  updateGeometry();
  update();
}

void MusicPanel::setLook(const StudioLook& look) {
  // Kept for paintEvent() and for previews made later; an existing preview gets the look on the
  // next line.
  look_ = look;
  if (preview_) preview_->setLook(look);
  setFieldLabelLook(trackLabel_, look);
  setFieldLabelLook(levelLabel_, look);
  setFieldLabelLook(fadeLabel_, look);
  setCaptionLook(noSource_, look);
  setCaptionLook(levelCaption_, look);
  setCaptionLook(fadeCaption_, look);
  setCaptionLook(note_, look);
  musicTextColour(levelValue_, look.accent());
  musicTextColour(fadeValue_, look.accent());
  musicSliderLook(levelSlider_, look);
  musicSliderLook(fadeSlider_, look);
  picker_->setLook(look);
  replace_->setLook(look);
  fadeVideo_->setLook(look);
  process_->setLook(look);
  render();
}

void MusicPanel::changeEvent(QEvent* event) {
  QFrame::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) render();
}

void MusicPanel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  paintPanelDecoration(painter, QRectF(rect()).adjusted(1, 1, -1, -1), look_);
}

}  // namespace app::studio
