/*
 * Builds the widgets of a player panel: a control bar, a picture area for audio, a notice card, an
 * image preview and a loading placeholder. The control bar does not drive playback itself: input
 * leaves as signals, and the owner reports the resulting state through setValues(), which blocks
 * the sliders' signals so that a report is not mistaken for input. AudioVisual tries the stored
 * picture, then the cover inside the media file, and paints a badge while neither shows.
 * ImageEmbed swaps its whole content between the picture and a PanelNoticeCard when refresh()
 * finds that the file has appeared or gone. Painted colours are read from the theme at each paint,
 * while those in icons and style sheets stay fixed until they are built again.
 */
#include "features/player/ui/player_controls.h"

#include "core/l10n/localization_layer.h"
#include "features/player/data/embedded_cover_images.h"
#include "features/player/ui/embedded_cover_view.h"
#include "features/player/public/ui/player_embed_body.h"
#include "widgets/controls/app_cached_image.h"
#include "widgets/controls/shimmer.h"
#include "widgets/theme/app_colors.h"
#include "widgets/theme/app_typography.h"

#include <QtCore/QEvent>
#include <QtCore/QFileInfo>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QResizeEvent>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QSlider>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace app::player {

namespace {

// Takes a pointer to member so that the role is looked up in the theme at the moment of the call.
// The returned colour is a copy and does not follow a later theme change.
QColor controlsRole(QRgb theme::AppSemanticColors::*member) { return QColor::fromRgba(theme::AppColors::roles().*member); }

bool controlsDarkTheme() { return theme::Appearance::current().brightness == theme::Brightness::dark; }

// Prints with fixed decimals, then strips trailing zeros and a bare point: 1.0 goes "1.00", "1.",
// "1", while 0.5 ends as "0.5". The test for a point protects whole numbers, since "10" printed
// without decimals would otherwise shrink to "1".
QString speedNumberText(double value, int decimals) {
  QString text = QString::number(value, 'f', decimals);
  if (text.contains(QLatin1Char('.'))) {
    while (text.endsWith(QLatin1Char('0'))) text.chop(1);
    if (text.endsWith(QLatin1Char('.'))) text.chop(1);
  }
  return text;
}

// The icon is 16 px smaller than the button, so 44 gives 28 and 36 gives 20. Those are the sizes
// restyle() requests from playerIcon(); change them together.
QToolButton* controlsIconButton(QWidget* parent, const QString& name, int size) {
  auto* button = new QToolButton(parent);
  button->setObjectName(name);
  button->setAutoRaise(true);
  button->setFixedSize(size, size);
  button->setIconSize(QSize(size - 16, size - 16));
  button->setCursor(Qt::PointingHandCursor);
  button->setFocusPolicy(Qt::StrongFocus);
  return button;
}

// A box whose height is 9/16 of the width the column gives it.
class WideBox final : public QWidget {
 public:
  // 180 is only the height until the first resize. The layout is created here so that the owner
  // can add its content through layout().
  explicit WideBox(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(180);
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
  }

 protected:
  // A width of 320 gives 180; a width of 100 would give 56 and is raised to 90. Setting the height
  // causes another resize event, and the comparison ends that loop because the same width yields
  // the same height.
  void resizeEvent(QResizeEvent* event) override {
    const int height = std::max(90, width() * 9 / 16);
    if (height != this->height()) setFixedHeight(height);
    QWidget::resizeEvent(event);
  }
};

}  // namespace

// These values fill the speed menu and are later compared exactly with the current speed to set
// the check mark. A speed that is not in the list leaves every entry unchecked.
const QList<double>& playerSpeedOptions() {
  static const QList<double> options = {0.5, 0.75, 1.0, 1.25, 1.5, 2.0};
  return options;
}

QString speedOptionLabel(double speed) { return speedNumberText(speed, 2) + QChar(0x00D7); }

// Unlike the menu label, this keeps two decimals for a fraction: 1.5 reads "1.50×" here and "1.5×"
// in the menu, while 2.0 reads "2×" in both. The tolerance lets a value that is whole but for
// rounding noise count as whole.
QString speedButtonLabel(double speed) {
  const bool whole = std::abs(speed - std::round(speed)) < 1e-9;
  return QString::number(speed, 'f', whole ? 0 : 2) + QChar(0x00D7);
}

// Only an exact 0 shows the muted icon. A tiny volume such as 0.0004 still gets volumeDown, and
// 0.5 itself already belongs to volumeUp.
PlayerIcon volumeIcon(double volume) {
  if (volume == 0) return PlayerIcon::volumeOff;
  return volume >= 0.5 ? PlayerIcon::volumeUp : PlayerIcon::volumeDown;
}

// ---------------------------------------------------------------------------------------------

PlayerControls::PlayerControls(bool withExpand, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("panel_player_controls"));
  // The card behind the controls is drawn by paintEvent(), not by a style sheet.
  setAttribute(Qt::WA_StyledBackground, false);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(12, 8, 12, 8);
  column->setSpacing(4);
  auto* top = new QHBoxLayout;
  position_ = new QLabel(QStringLiteral("00:00"), this);
  position_->setObjectName(QStringLiteral("panel_player_position"));
  seek_ = new QSlider(Qt::Horizontal, this);
  seek_->setObjectName(QStringLiteral("panel_player_seek"));
  // A placeholder until a duration is known; setValues() then makes the range the duration in
  // milliseconds.
  seek_->setRange(0, 1);
  seek_->setFocusPolicy(Qt::StrongFocus);
  duration_ = new QLabel(QStringLiteral("00:00"), this);
  duration_->setObjectName(QStringLiteral("panel_player_duration"));
  top->addWidget(position_);
  top->addWidget(seek_, 1);
  top->addWidget(duration_);
  column->addLayout(top);

  auto* bottom = new QHBoxLayout;
  bottom->setSpacing(4);
  play_ = controlsIconButton(this, QStringLiteral("panel_player_play"), 44);
  mute_ = controlsIconButton(this, QStringLiteral("panel_player_mute"), 36);
  volumeSlider_ = new QSlider(Qt::Horizontal, this);
  volumeSlider_->setObjectName(QStringLiteral("panel_player_volume"));
  // Thousandths of full volume, because QSlider holds integers only.
  volumeSlider_->setRange(0, 1000);
  volumeSlider_->setFocusPolicy(Qt::StrongFocus);
  speedButton_ = new QToolButton(this);
  speedButton_->setObjectName(QStringLiteral("panel_player_speed"));
  speedButton_->setAutoRaise(true);
  speedButton_->setPopupMode(QToolButton::InstantPopup);
  speedButton_->setCursor(Qt::PointingHandCursor);
  // QToolButton::setMenu() does not take ownership, so the parent given here is what deletes the
  // menu.
  auto* menu = new QMenu(speedButton_);
  for (double option : playerSpeedOptions()) {
    QAction* action = menu->addAction(speedOptionLabel(option));
    action->setCheckable(true);
    action->setData(option);
    // The option is captured by value because the loop variable is gone by the time the action
    // fires.
    connect(action, &QAction::triggered, this, [this, option] { Q_EMIT speedSelected(option); });
  }
  speedButton_->setMenu(menu);
  bottom->addWidget(play_);
  bottom->addWidget(mute_);
  bottom->addWidget(volumeSlider_, 1);
  bottom->addWidget(speedButton_);
  // Without the expand button expand_ is not assigned here, so the other methods test it before
  // use.
  if (withExpand) {
    expand_ = controlsIconButton(this, QStringLiteral("panel_player_expand"), 36);
    bottom->addWidget(expand_);
    connect(expand_, &QToolButton::clicked, this, &PlayerControls::expandRequested);
  }
  column->addLayout(bottom);

  // The buttons only emit requests. The play and mute icons change when the owner calls
  // setValues() with the new state.
  connect(play_, &QToolButton::clicked, this, &PlayerControls::togglePlayRequested);
  connect(mute_, &QToolButton::clicked, this, &PlayerControls::toggleMuteRequested);
  // Every change of the slider seeks, also while dragging; programmatic updates are blocked.
  connect(seek_, &QSlider::valueChanged, this, [this](int value) { Q_EMIT seekRequested(qint64(value)); });
  connect(volumeSlider_, &QSlider::valueChanged, this, [this](int value) { Q_EMIT volumeRequested(value / 1000.0); });
  // setValues() calls these two only when the playing flag, the mute icon or the speed differs
  // from the stored one. Calling them directly gives the first texts and icons even if the initial
  // values match.
  retranslate();
  restyle();
  setValues(false, 0, 0, 1.0, 1.0);
}

// Applies a complete playback state and may be called often: labels are set only when their text
// differs, and texts, icons and style sheets are rebuilt only for a visible change of state.
void PlayerControls::setValues(bool playing, qint64 positionMs, qint64 durationMs, double volume, double speed) {
  // A duration of zero or less gives the range 0 to 1, so the slider never has an empty range.
  // Longer ones are capped at INT_MAX, as the slider works in int. A position of 95000 in a
  // duration of 90000 puts the handle at 90000, though the label is still made from 95000.
  const int maximum = durationMs > 0 ? int(std::min<qint64>(durationMs, INT_MAX)) : 1;
  const int value = int(std::clamp<qint64>(positionMs, 0, maximum));
  {
    // Covers setRange() as well as setValue(), since shrinking the range can also move the value.
    // Without the blocker each progress report would come back as seekRequested.
    const QSignalBlocker block(seek_);
    if (seek_->maximum() != maximum) seek_->setRange(0, maximum);
    // While the user holds the handle, reports must not pull it away from the pointer. The labels
    // below still follow the player.
    if (!seek_->isSliderDown()) seek_->setValue(value);
  }
  const QString positionText = formatPlaybackDuration(positionMs);
  if (position_->text() != positionText) position_->setText(positionText);
  const QString durationText = formatPlaybackDuration(durationMs);
  if (duration_->text() != durationText) duration_->setText(durationText);
  // std::clamp lets NaN through, so a volume that is not finite is replaced by full volume first.
  const double clampedVolume = std::clamp(std::isfinite(volume) ? volume : 1.0, 0.0, 1.0);
  {
    const QSignalBlocker block(volumeSlider_);
    // Rounds rather than truncates: 0.9996 becomes 1000, not 999.
    volumeSlider_->setValue(int(std::lround(clampedVolume * 1000)));
  }
  const PlayerIcon icon = volumeIcon(clampedVolume);
  // The icon stands in for the volume here: going from 0.6 to 0.7 keeps volumeUp and rebuilds
  // nothing, while 0.6 to 0.4 changes the icon and does.
  if (playing != playing_ || icon != muteIcon_ || speed != speed_) {
    playing_ = playing;
    muteIcon_ = icon;
    speed_ = speed;
    retranslate();
    restyle();
  }
}

// Also writes the parts that depend on state, namely the play or pause text, the speed label and
// the check marks, which is why setValues() calls it and not just a language change. The icon
// buttons show no text, so their tooltips double as accessible names.
void PlayerControls::retranslate() {
  play_->setToolTip(l10n::translate(playing_ ? QStringLiteral("player.pause") : QStringLiteral("player.play")));
  play_->setAccessibleName(play_->toolTip());
  mute_->setToolTip(l10n::translate(QStringLiteral("home.muteToggleTooltip")));
  mute_->setAccessibleName(mute_->toolTip());
  speedButton_->setToolTip(l10n::translate(QStringLiteral("rightPanel.tooltipSpeed")));
  speedButton_->setAccessibleName(speedButton_->toolTip());
  speedButton_->setText(speedButtonLabel(speed_));
  // Exact comparison works because the menu keeps the same doubles as playerSpeedOptions(). A
  // speed of 1.25 checks its entry; 1.1 checks none.
  for (QAction* action : speedButton_->menu()->actions()) action->setChecked(action->data().toDouble() == speed_);
  seek_->setAccessibleName(l10n::translate(QStringLiteral("rightPanel.seekLabel")));
  volumeSlider_->setAccessibleName(mute_->toolTip());
  if (expand_) {
    expand_->setToolTip(l10n::translate(QStringLiteral("rightPanel.tooltipFullscreen")));
    expand_->setAccessibleName(expand_->toolTip());
  }
}

// Icons and style sheets carry finished colours, so they have to be made anew after a change of
// theme, direction, playing state or mute icon.
void PlayerControls::restyle() {
  const QColor text = controlsRole(&theme::AppSemanticColors::text);
  const QColor onAccent = controlsRole(&theme::AppSemanticColors::onAccent);
  play_->setIcon(playerIcon(playing_ ? PlayerIcon::pause : PlayerIcon::play, onAccent, 28));
  // The radius of 22 is half the button's fixed size of 44, which makes it a circle.
  play_->setStyleSheet(QStringLiteral("QToolButton { background: %1; border-radius: 22px; border: none; }"
                                      "QToolButton:focus { border: 2px solid %2; }")
                           .arg(controlsRole(&theme::AppSemanticColors::accent).name(),
                                controlsRole(&theme::AppSemanticColors::focus).name()));
  mute_->setIcon(playerIcon(muteIcon_, text, 20));
  if (expand_) expand_->setIcon(playerIcon(PlayerIcon::fullscreen, text, 20));
  const QFont small = theme::AppTypography::font(theme::AppTypography::mini());
  position_->setFont(small);
  duration_->setFont(small);
  const QString muted = QStringLiteral("color: %1;").arg(controlsRole(&theme::AppSemanticColors::textMuted).name());
  position_->setStyleSheet(muted);
  duration_->setStyleSheet(muted);
  // The style sheet's filled part is the groove left of the handle; right to left that is the part
  // past the handle, so the two parts swap colours.
  QString sliders;
  if (layoutDirection() == Qt::RightToLeft) {
    const QColor track = theme::Appearance::current().highContrast ? controlsRole(&theme::AppSemanticColors::surface3)
                                                                   : controlsRole(&theme::AppSemanticColors::border);
    sliders = QStringLiteral("QSlider::sub-page:horizontal { background: %1; border-radius: 2px; }"
                             "QSlider::add-page:horizontal { background: %2; border-radius: 2px; }")
                  .arg(track.name(), controlsRole(&theme::AppSemanticColors::accent).name());
  }
  // Left to right the string is empty, which removes the swapped colours set while the layout ran
  // right to left.
  seek_->setStyleSheet(sliders);
  volumeSlider_->setStyleSheet(sliders);
  speedButton_->setStyleSheet(QStringLiteral("QToolButton { color: %1; font-weight: 600; padding: 2px 6px; }"
                                             "QToolButton::menu-indicator { image: none; }")
                                  .arg(text.name()));
}

void PlayerControls::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(controlsRole(&theme::AppSemanticColors::border), 1));
  p.setBrush(controlsRole(&theme::AppSemanticColors::surface2));
  // The pen is 1 px wide and centred on the path, so the half pixel inset keeps the whole border
  // inside the widget.
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
}

// A direction change needs restyle() because the slider colours are swapped for right to left. The
// event still goes on to QWidget afterwards.
void PlayerControls::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange) retranslate();
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange ||
      event->type() == QEvent::LayoutDirectionChange)
    restyle();
  QWidget::changeEvent(event);
}

// ---------------------------------------------------------------------------------------------

AudioVisual::AudioVisual(const downloads::DownloadEntity& download, EmbeddedCoverImages* covers, QWidget* parent)
    : QWidget(parent), covers_(covers) {
  setObjectName(QStringLiteral("panel_audio_visual"));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  // With no filename the path stays empty, and useEmbeddedCover() then does nothing.
  if (!download.filename.isEmpty()) mediaPath_ = download.savePath + QLatin1Char('/') + download.filename;
  // A thumbnail made only of spaces counts as none, so the embedded cover is tried straight away.
  const QString preferred = download.preferredThumbnail().value_or(QString()).trimmed();
  if (preferred.isEmpty()) {
    useEmbeddedCover();
    return;
  }
  controls::AppCachedImageOptions options;
  options.fit = controls::ImageFit::cover;
  options.fallbackSource = download.thumbnail.value_or(QString());
  options.errorView = [] { return nullptr; };
  auto* image = new controls::AppCachedImage(preferred, options, this);
  image_ = image;
  // Neither the stored picture nor its fallback shows (an empty error view counts): the badge,
  // until the file's own cover is found.
  whenCachedPictureFails(image, [this, image] {
    // A failure reported after image_ has moved on to the embedded cover concerns the old picture
    // and must not hide or mark the new one.
    if (image_ != image) return;
    // The flag is set before the cover is requested because showing a cover clears it. In the
    // reverse order, a cover delivered at once would be left marked as failed.
    imageFailed_ = true;
    image->hide();
    update();
    useEmbeddedCover();
  });
}

// Asks for the cover inside the media file and puts it in place of the current picture. A null
// cover changes nothing, so the badge stays.
void AudioVisual::useEmbeddedCover() {
  if (!covers_ || mediaPath_.isEmpty()) return;
  // The callback holds a plain this, so it must not run once the widget has been destroyed.
  const auto show = [this](const QImage& cover) {
    if (cover.isNull()) return;
    auto* view = new EmbeddedCoverView(cover, 11, this);
    view->setObjectName(QStringLiteral("panel_audio_embedded_cover"));
    view->setGeometry(rect().adjusted(1, 1, -1, -1));
    // deleteLater() rather than delete, because the old picture's own failure callback may be what
    // led here and can still be running.
    if (image_) image_->deleteLater();
    image_ = view;
    imageFailed_ = false;
    view->show();
    update();
  };
  covers_->whenReady(mediaPath_, this, show);
}

void AudioVisual::setPlaying(bool playing) {
  if (playing == playing_) return;
  playing_ = playing;
  update();
}

void AudioVisual::paintEvent(QPaintEvent*) {
  // The picture has no layout; a resize repaints the widget and so brings its geometry up to date
  // here. Once the rectangle matches, setGeometry() changes nothing, so painting does not trigger
  // itself. The 1 px inset leaves the border visible.
  if (image_) image_->setGeometry(rect().adjusted(1, 1, -1, -1));
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(controlsRole(&theme::AppSemanticColors::border), 1));
  p.setBrush(controlsRole(&theme::AppSemanticColors::surface1));
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
  // A working picture covers the middle, so the badge is painted only when there is none or it
  // failed.
  if (image_ && !imageFailed_) return;
  // Centred by half its size of 82: in a width of 300 it starts at 109. The icon's inset of 20 on
  // each side leaves 42 px.
  const QRectF badge(width() / 2.0 - 41, height() / 2.0 - 41, 82, 82);
  QColor tint = controlsRole(&theme::AppSemanticColors::accent);
  tint.setAlphaF(0.14);
  p.setPen(Qt::NoPen);
  p.setBrush(tint);
  p.drawRoundedRect(badge, 20, 20);
  paintPlayerIcon(p, playing_ ? PlayerIcon::equalizer : PlayerIcon::musicNote, badge.adjusted(20, 20, -20, -20),
                  controlsRole(&theme::AppSemanticColors::accent));
}

// ---------------------------------------------------------------------------------------------

PanelNoticeCard::PanelNoticeCard(PlayerIcon icon, QColor colour, const QString& title, const QString& subtitle,
                                 const downloads::DownloadEntity& download, const QList<PanelCardAction>& actions,
                                 QWidget* parent)
    : QWidget(parent), icon_(icon), colour_(std::move(colour)), title_(title), subtitle_(subtitle) {
  setObjectName(QStringLiteral("panel_notice_card"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(8);
  const QString preferred = download.preferredThumbnail().value_or(QString()).trimmed();
  if (!preferred.isEmpty()) {
    controls::AppCachedImageOptions options;
    options.fit = controls::ImageFit::cover;
    options.height = 160;
    options.fallbackSource = download.thumbnail.value_or(QString());
    auto* thumb = new controls::AppCachedImage(preferred, options, this);
    thumb->setFixedHeight(160);
    column->addWidget(thumb);
  }
  // Keeps space for the icon, which is painted and not a widget. paintEvent() starts a 44 px
  // circle 52 px above the title, leaving 8 px below it, so these numbers must change together.
  column->addSpacing(56);
  auto* heading = new QLabel(title, this);
  // paintEvent() finds the heading by this name to place the icon; with another name the icon
  // falls back to a fixed position.
  heading->setObjectName(QStringLiteral("panel_notice_title"));
  heading->setWordWrap(true);
  heading->setAlignment(Qt::AlignHCenter);
  heading->setFont(theme::AppTypography::font(theme::AppTypography::sectionHeader()));
  heading->setStyleSheet(QStringLiteral("color: %1;").arg(controlsRole(&theme::AppSemanticColors::text).name()));
  auto* sub = new QLabel(subtitle, this);
  sub->setObjectName(QStringLiteral("panel_notice_subtitle"));
  sub->setWordWrap(true);
  sub->setAlignment(Qt::AlignHCenter);
  sub->setStyleSheet(QStringLiteral("color: %1;").arg(controlsRole(&theme::AppSemanticColors::textMuted).name()));
  column->addWidget(heading);
  column->addWidget(sub);
  if (!actions.isEmpty()) {
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    for (const PanelCardAction& action : actions) {
      auto* button = new QToolButton(this);
      button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
      button->setText(action.label);
      button->setAccessibleName(action.label);
      button->setCursor(Qt::PointingHandCursor);
      button->setFocusPolicy(Qt::StrongFocus);
      const QColor accent = controlsRole(&theme::AppSemanticColors::accent);
      // Computed apart from the style sheet because the icon is a finished image that the sheet's
      // text colour does not reach.
      const QColor fg = action.primary ? controlsRole(&theme::AppSemanticColors::onAccent) : accent;
      button->setIcon(playerIcon(action.icon, fg, 18));
      button->setStyleSheet(
          action.primary
              ? QStringLiteral("QToolButton { background: %1; color: %2; border-radius: 8px; padding: 6px 12px; }"
                               "QToolButton:focus { border: 2px solid %3; }")
                    .arg(accent.name(), fg.name(), controlsRole(&theme::AppSemanticColors::focus).name())
              : QStringLiteral("QToolButton { color: %1; border: 1px solid %1; border-radius: 8px; padding: 6px 12px; }"
                               "QToolButton:focus { border: 2px solid %2; }")
                    .arg(accent.name(), controlsRole(&theme::AppSemanticColors::focus).name()));
      // The function is copied into the connection, as the actions list belongs to the caller and
      // may be gone at the click. An empty function makes the click do nothing.
      connect(button, &QToolButton::clicked, this, [run = action.run] {
        if (run) run();
      });
      buttons_ << button;
      row->addWidget(button);
    }
    row->addStretch(1);
    column->addLayout(row);
  }
  // Takes up the spare height so the content stays at the top and the painted card can end just
  // below it.
  column->addStretch(1);
}

void PanelNoticeCard::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(controlsRole(&theme::AppSemanticColors::border), 1));
  p.setBrush(controlsRole(&theme::AppSemanticColors::surface2));
  // The card ends 20.5 px past the lowest child but stays 8.5 px inside the widget. With a height
  // of 400 and a last child ending at 299, the smaller of 391.5 and 319.5 is taken, so the card
  // ends at 319.5.
  const double bottom = std::min<double>(height() - 8.5, childrenRect().bottom() + 20.5);
  p.drawRoundedRect(QRectF(8.5, 8.5, width() - 17, bottom - 8.5), 12, 12);
  // The icon sits above the title, in its colour on a tint of it.
  QWidget* title = findChild<QWidget*>(QStringLiteral("panel_notice_title"));
  // Read from the title's geometry at each paint, so the icon follows when a thumbnail or a new
  // width moves the title.
  const double y = title ? title->geometry().top() - 52 : 24;
  const QRectF circle(width() / 2.0 - 22, y, 44, 44);
  QColor tint = colour_;
  tint.setAlphaF(0.14);
  p.setPen(Qt::NoPen);
  p.setBrush(tint);
  p.drawEllipse(circle);
  paintPlayerIcon(p, icon_, circle.adjusted(10, 10, -10, -10), colour_);
}

// ---------------------------------------------------------------------------------------------

ImageEmbed::ImageEmbed(QString filePath, const downloads::DownloadEntity& download, std::function<void()> openViewer,
                       QWidget* parent)
    : QWidget(parent), filePath_(std::move(filePath)), download_(download), openViewer_(std::move(openViewer)) {
  setObjectName(QStringLiteral("panel_image_embed"));
  // This outer layout lasts as long as the widget; refresh() replaces only the single child inside
  // it.
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  refresh();
}

// Checks the disk again and rebuilds only when the file's presence has changed, so repeated calls
// keep the loaded picture. A directory at the path counts as missing.
void ImageEmbed::refresh() {
  const bool missing = !QFileInfo(filePath_).isFile();
  // built_ lets the first call through, when missing_ does not yet describe any content.
  if (built_ && missing == missing_) return;
  built_ = true;
  missing_ = missing;
  // Deletes at once, with all children, and Qt drops the widget from the layout. refresh() must
  // therefore not be called while a widget inside content_ is still handling an event.
  delete content_;
  content_ = new QWidget(this);
  auto* column = new QVBoxLayout(content_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(16);
  if (missing) {
    // The card takes no actions but still shows the download's thumbnail if it has one, so the
    // entry stays recognisable without its file.
    column->addWidget(new PanelNoticeCard(PlayerIcon::brokenImage, controlsRole(&theme::AppSemanticColors::error),
                                          l10n::translate(QStringLiteral("rightPanel.imageFileMissingTitle")),
                                          download_.filename, download_, {}, content_));
  } else {
    controls::AppCachedImageOptions options;
    options.fit = controls::ImageFit::contain;
    auto* frame = new WideBox(content_);
    auto* image = new controls::AppCachedImage(filePath_, options, frame);
    image->setObjectName(QStringLiteral("panel_image"));
    image->setCursor(Qt::PointingHandCursor);
    // Clicks on the picture are picked up by eventFilter() of this widget, which spares a subclass
    // of the image.
    image->installEventFilter(this);
    frame->layout()->addWidget(image);
    column->addWidget(frame);
    auto* hint = new QWidget(content_);
    hint->setObjectName(QStringLiteral("panel_image_hint"));
    hint->setAttribute(Qt::WA_StyledBackground);
    hint->setMinimumHeight(40);
    auto* row = new QHBoxLayout(hint);
    row->setContentsMargins(12, 8, 12, 8);
    auto* icon = new QLabel(hint);
    icon->setPixmap(playerIcon(PlayerIcon::fullscreen, controlsRole(&theme::AppSemanticColors::textMuted), 18).pixmap(18, 18));
    auto* text = new QLabel(l10n::translate(QStringLiteral("home.carouselClickHint")), hint);
    text->setObjectName(QStringLiteral("panel_image_hint_text"));
    row->addWidget(icon);
    row->addWidget(text, 1);
    const QRgb card = controlsDarkTheme() ? theme::AppColors::palette().homeDarkCardBg : theme::AppColors::roles().surface1;
    // The id selector keeps the border and background on the hint box itself. Its labels are made
    // transparent so that the box's colour shows behind them.
    hint->setStyleSheet(QStringLiteral("#panel_image_hint { background: %1; border: 1px solid %2; border-radius: 10px; }"
                                       "QLabel { color: %3; background: transparent; }")
                            .arg(QColor::fromRgba(card).name(), controlsRole(&theme::AppSemanticColors::border).name(),
                                 controlsRole(&theme::AppSemanticColors::textMuted).name()));
    column->addWidget(hint);
    column->addStretch(1);
  }
  layout()->addWidget(content_);
}

// The filter is installed only on the picture, so watched needs no test. A left release opens the
// viewer, if one was given, and is consumed either way; other events reach the picture as usual.
bool ImageEmbed::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    if (openViewer_) openViewer_();
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------------------------

QWidget* makePlayerEmbedLoadingSkeleton(QWidget* parent) {
  // Created without a parent because it is handed to the Shimmer below, which receives the
  // caller's parent and is the widget returned.
  auto* pieces = new QWidget;
  auto* column = new QVBoxLayout(pieces);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  // The same 180 px that WideBox starts with.
  auto* media = new controls::SkeletonBox(-1, 180, 12, pieces);
  media->setMinimumHeight(180);
  media->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  auto* mediaBox = new QVBoxLayout(media);
  mediaBox->setAlignment(Qt::AlignCenter);
  column->addWidget(media);
  column->addSpacing(16);
  auto* row = new QHBoxLayout;
  row->setSpacing(0);
  // 44 matches the size of the play button in PlayerControls.
  row->addWidget(new controls::SkeletonCircle(44, pieces));
  row->addSpacing(8);
  row->addWidget(new controls::SkeletonLine(-1, 8, pieces), 1);
  row->addSpacing(8);
  row->addWidget(new controls::SkeletonBox(42, 18, 6, pieces));
  row->addSpacing(4);
  row->addWidget(new controls::SkeletonCircle(32, pieces));
  column->addLayout(row);
  column->addSpacing(8);
  column->addWidget(new controls::SkeletonLine(-1, 12, pieces));
  column->addSpacing(4);
  column->addWidget(new controls::SkeletonLine(180, 12, pieces));
  column->addStretch(1);
  // One Shimmer wraps the whole group instead of one for each piece.
  auto* shimmer = new controls::Shimmer(pieces, std::chrono::milliseconds(1500), parent);
  shimmer->setObjectName(QStringLiteral("panel_player_skeleton"));
  return shimmer;
}

}  // namespace app::player
