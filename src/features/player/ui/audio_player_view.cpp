#include "features/player/ui/audio_player_view.h"

#include "core/config/brand_config.h"
#include "core/utils/formatters.h"
#include "features/player/ui/player_icons.h"
#include "features/player/ui/video_icons.h"
#include "l10n/app_localizations.h"
#include "widgets/controls/app_cached_image.h"
#include "widgets/controls/flow_layout.h"
#include "widgets/controls/focus_rings.h"
#include "widgets/navigation/destination_page.h"
#include "widgets/navigation/window_top_strip.h"
#include "widgets/theme/app_colors.h"

#include <QtGui/QLinearGradient>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QSlider>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include <chrono>
#include <cmath>

namespace app::player {

using l10n::AppLocalizations;

namespace {

constexpr int kApvTopBarHeight = 52;
constexpr int kApvBarBand = 20;
constexpr int kApvTimeRow = 36;
constexpr int kApvTimeInset = 16;
constexpr int kApvChapterFaceMax = 320;
constexpr int kApvVolumeSliderWidth = 120;

QColor apvColor(QRgb value) { return QColor::fromRgba(value); }

theme::AppSemanticColors apvRoles() { return theme::AppColors::roles(); }

QString apvTimeText(qint64 ms) {
  return core::Formatters::formatDuration(std::chrono::microseconds(std::max<qint64>(ms, 0) * 1000));
}

// An icon button with a rounded hover highlight; `padding` around an icon of `icon` px.
QToolButton* apvIconButton(QWidget* parent, const char* name, int icon, int padding) {
  auto* button = new QToolButton(parent);
  if (name) button->setObjectName(QString::fromLatin1(name));
  button->setIconSize(QSize(icon, icon));
  button->setFixedSize(icon + 2 * padding, icon + 2 * padding);
  button->setAutoRaise(true);
  button->setFocusPolicy(Qt::StrongFocus);
  button->setCursor(Qt::PointingHandCursor);
  return button;
}

QWidget* apvGap(QWidget* parent, int height) {
  auto* spacer = new QWidget(parent);
  spacer->setFixedHeight(height);
  spacer->setAttribute(Qt::WA_TransparentForMouseEvents);
  return spacer;
}

// Our own artwork for files without a picture: a diagonal gradient of the brand's colours behind
// a few wave bars.
class ApvDefaultArtwork final : public QWidget {
 public:
  ApvDefaultArtwork(core::Brand brand, int radius, QWidget* parent) : QWidget(parent), brand_(brand), radius_(radius) {
    setObjectName(QStringLiteral("audio_player_default_wave_artwork"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box(rect());
    QPainterPath clip;
    clip.addRoundedRect(box, radius_, radius_);
    p.setClipPath(clip);
    const theme::BrandColors& palette = theme::AppColors::palette(brand_);
    QLinearGradient gradient(box.topLeft(), box.bottomRight());
    gradient.setColorAt(0, apvColor(palette.brandLight));
    gradient.setColorAt(1, apvColor(palette.brandDark));
    p.fillRect(box, gradient);
    // Equaliser bars, side × 0.3 within 48 … 96.
    const qreal icon = std::clamp(box.width() * 0.3, 48.0, 96.0);
    const QRectF area(box.center().x() - icon / 2, box.center().y() - icon / 2, icon, icon);
    static constexpr double kBars[] = {0.45, 0.8, 1.0, 0.65, 0.35};
    const qreal step = area.width() / 5;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 220));
    for (int i = 0; i < 5; ++i) {
      const qreal h = area.height() * kBars[i];
      p.drawRoundedRect(QRectF(area.left() + i * step + step * 0.2, area.center().y() - h / 2, step * 0.6, h), step * 0.3,
                        step * 0.3);
    }
  }

 private:
  core::Brand brand_;
  int radius_;
};

// The artwork's square: border, shadow and rounded clip around its content.
class ApvArtworkFrame final : public QWidget {
 public:
  ApvArtworkFrame(int radius, QWidget* parent) : QWidget(parent), radius_(radius) {
    setObjectName(QStringLiteral("audio_player_artwork"));
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(1, 1, 1, 1);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(apvColor(apvRoles().border), 1));
    p.setBrush(apvColor(apvRoles().surface2));
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius_, radius_);
  }

 private:
  int radius_;
};

}  // namespace

QColor audioPageBackground(core::Brand brand) {
  const theme::BrandColors& palette = theme::AppColors::palette(brand);
  return apvColor(theme::Appearance::current().brightness == theme::Brightness::dark ? palette.darkBg : palette.lightBase);
}

// ---- timeline ----

AudioTimeline::AudioTimeline(QList<downloads::ChapterInfo> chapters, core::Brand brand, QWidget* parent)
    : QWidget(parent), chapters_(std::move(chapters)), brand_(brand) {
  setObjectName(QStringLiteral("audio_player_timeline"));
  setFixedHeight(kApvBarBand + kApvTimeRow);
  setCursor(Qt::PointingHandCursor);
  setAttribute(Qt::WA_OpaquePaintEvent);
  if (!chapters_.isEmpty()) {
    chapterButton_ = new QPushButton(this);
    chapterButton_->setObjectName(QStringLiteral("audio_player_chapters_button"));
    chapterButton_->setFocusPolicy(Qt::StrongFocus);
    chapterButton_->setProperty("focusRing", false);
    // The face's parts are placed by hand with the face (see placeChapterButton).
    chapterIcon_ = new QLabel(chapterButton_);
    chapterTitle_ = new QLabel(chapterButton_);
    chapterTitle_->setObjectName(QStringLiteral("audio_player_current_chapter"));
    chapterArrow_ = new QLabel(QStringLiteral("\u25BE"), chapterButton_);
    for (QLabel* part : {chapterIcon_, chapterTitle_, chapterArrow_}) part->setAttribute(Qt::WA_TransparentForMouseEvents);
    chapterButton_->setFixedHeight(30);
    menu_ = new QMenu(chapterButton_);
    menu_->setObjectName(QStringLiteral("audio_player_chapters_menu"));
    menu_->setMinimumWidth(280);
    menu_->setMaximumWidth(420);
    connect(chapterButton_, &QPushButton::clicked, this, [this] {
      menu_->clear();
      for (const downloads::ChapterInfo& chapter : chapters_) {
        QAction* entry = menu_->addAction(chapter.formattedStartTime() + QStringLiteral("   ") + chapter.title);
        entry->setCheckable(true);
        entry->setChecked(current_ && *current_ == chapter);
        const double start = chapter.startTime;
        connect(entry, &QAction::triggered, this, [this, start] { Q_EMIT chapterRequested(start); });
      }
      menu_->popup(chapterButton_->mapToGlobal(QPoint(0, chapterButton_->height())));
    });
    controls::KeyboardFocusRingOptions ring;
    ring.radius = audioChapterRingRadius(brand_);
    ring.outset = 2;
    new controls::KeyboardFocusRing(chapterButton_, ring);
  }
  restyle();
  refreshChapter();
  retranslate();
}

QSize AudioTimeline::sizeHint() const { return {400, kApvBarBand + kApvTimeRow}; }
QSize AudioTimeline::minimumSizeHint() const { return {120, kApvBarBand + kApvTimeRow}; }

QRect AudioTimeline::barRect() const { return QRect(0, 0, width(), kApvBarBand); }

QRect AudioTimeline::timeRect(bool start) const {
  const int w = fontMetrics().horizontalAdvance(QStringLiteral("00:00:00")) + 4;
  const bool leading = start != (layoutDirection() == Qt::RightToLeft);
  return QRect(leading ? kApvTimeInset : width() - kApvTimeInset - w, kApvBarBand, w, kApvTimeRow);
}

void AudioTimeline::setTimes(qint64 positionMs, qint64 durationMs) {
  if (positionMs == positionMs_ && durationMs == durationMs_) return;
  const bool durationChanged = durationMs != durationMs_;
  const bool positionTextChanged = apvTimeText(positionMs) != apvTimeText(positionMs_);
  positionMs_ = positionMs;
  durationMs_ = durationMs;
  update(barRect());
  if (positionTextChanged) update(timeRect(true));
  if (durationChanged) {
    update(timeRect(false));
    setCursor(seekable() ? Qt::PointingHandCursor : Qt::ArrowCursor);
  }
  refreshChapter();
}

void AudioTimeline::refreshChapter() {
  if (!chapterButton_) return;
  const std::optional<downloads::ChapterInfo> now =
      PlayerChapterService::getCurrentChapter(chapters_, double(positionMs_) / 1000.0);
  if (now == current_ && !chapterTitle_->text().isEmpty()) return;
  current_ = now;
  chapterTitle_->setProperty("fullText", current_ ? current_->title : AppLocalizations::playerChapters());
  placeChapterButton();
}

void AudioTimeline::placeChapterButton() {
  if (!chapterButton_) return;
  // The face: margins, icon, title and arrow; at most 320 and never over the two times.
  const int fixed = 10 + 16 + 6 + 6 + chapterArrow_->sizeHint().width() + 8;
  const QString text = chapterTitle_->property("fullText").toString();
  const int room = width() - 2 * (kApvTimeInset + timeRect(true).width() + 8);
  const int limit = std::max(fixed + 24, std::min(kApvChapterFaceMax, room));
  const int w = std::min(limit, fixed + chapterTitle_->fontMetrics().horizontalAdvance(text) + 2);
  chapterTitle_->setText(chapterTitle_->fontMetrics().elidedText(text, Qt::ElideRight, w - fixed));
  const int h = 30;
  chapterButton_->setGeometry((width() - w) / 2, kApvBarBand + (kApvTimeRow - h) / 2, w, h);
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  const int arrow = chapterArrow_->sizeHint().width();
  const auto at = [&](QWidget* part, int x, int width) {
    part->setGeometry(rtl ? w - x - width : x, 0, width, h);
  };
  at(chapterIcon_, 10, 16);
  at(chapterTitle_, 10 + 16 + 6, std::max(0, w - fixed));
  at(chapterArrow_, w - 8 - arrow, arrow);
}

void AudioTimeline::retranslate() {
  if (!chapterButton_) return;
  chapterButton_->setToolTip(AppLocalizations::playerChapters());
  chapterButton_->setAccessibleName(AppLocalizations::playerChapters());
  chapterTitle_->clear();
  refreshChapter();
}

void AudioTimeline::restyle() {
  background_ = audioPageBackground(brand_);
  update();
  if (chapterIcon_) chapterIcon_->setPixmap(playerIcon(PlayerIcon::queueMusic, apvColor(apvRoles().textMuted), 16).pixmap(16, 16));
}

void AudioTimeline::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (!chapterTitle_) return;
  chapterTitle_->clear();
  refreshChapter();
}

void AudioTimeline::paintEvent(QPaintEvent* event) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const theme::AppSemanticColors r = apvRoles();
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  p.fillRect(event->rect(), background_);
  if (event->rect().intersects(barRect())) {
    const qreal left = 8, right = width() - 8, y = kApvBarBand / 2.0;
    const qreal span = std::max<qreal>(0, right - left);
    const double fraction = audioSeekFraction(positionMs_, durationMs_);
    const QColor accent = seekable() ? apvColor(r.accent) : apvColor(r.textMuted);
    QColor track = apvColor(r.textMuted);
    track.setAlpha(70);
    p.setPen(Qt::NoPen);
    p.setBrush(track);
    p.drawRoundedRect(QRectF(left, y - 2, span, 4), 2, 2);
    const qreal filled = span * fraction;
    const qreal thumbX = rtl ? right - filled : left + filled;
    p.setBrush(accent);
    p.drawRoundedRect(QRectF(rtl ? thumbX : left, y - 2, filled, 4), 2, 2);
    if (seekable()) p.drawEllipse(QPointF(thumbX, y), 6, 6);
  }
  p.setPen(apvColor(r.textMuted));
  for (const bool start : {true, false}) {
    const QRect box = timeRect(start);
    if (!event->rect().intersects(box)) continue;
    const bool leading = start != rtl;
    p.drawText(box, Qt::AlignVCenter | (leading ? Qt::AlignLeft : Qt::AlignRight),
               apvTimeText(start ? positionMs_ : durationMs_));
  }
}

void AudioTimeline::seekAt(int x) {
  if (!seekable()) return;
  const qreal left = 8, span = std::max(1, width() - 16);
  double fraction = std::clamp((x - left) / span, 0.0, 1.0);
  if (layoutDirection() == Qt::RightToLeft) fraction = 1.0 - fraction;
  Q_EMIT seekRequested(std::llround(fraction * double(durationMs_)));
}

void AudioTimeline::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !seekable() || event->position().y() > kApvBarBand) return QWidget::mousePressEvent(event);
  dragging_ = true;
  seekAt(int(event->position().x()));
}

void AudioTimeline::mouseMoveEvent(QMouseEvent* event) {
  if (dragging_) seekAt(int(event->position().x()));
}

void AudioTimeline::mouseReleaseEvent(QMouseEvent* event) {
  dragging_ = false;
  QWidget::mouseReleaseEvent(event);
}

// ---- the view ----

AudioPlayerView::AudioPlayerView(const downloads::DownloadEntity& download, core::Brand brand, QWidget* parent)
    : QWidget(parent), download_(download), brand_(brand) {
  setObjectName(QStringLiteral("audio_player_view"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  // The bar is the window's caption area: the window manager moves the window by it.
  auto* drag = new navigation::WindowDragArea(buildTopBar(), this);
  outer->addWidget(new navigation::WindowCaptionFrame(drag, {true, true, false, false}, this));

  scroll_ = new QScrollArea(this);
  scroll_->setObjectName(QStringLiteral("audio_player_content"));
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->viewport()->setAutoFillBackground(false);
  scroll_->installEventFilter(this);
  scroll_->viewport()->installEventFilter(this);
  // The shadows are the view's: they follow the content as it scrolls.
  connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { update(); });
  outer->addWidget(scroll_, 1);

  body_ = new QWidget(scroll_);
  body_->setAutoFillBackground(false);
  auto* bodyBox = new QVBoxLayout(body_);
  column_ = new QWidget(body_);
  column_->setMaximumWidth(680);
  bodyBox->addWidget(column_, 0, Qt::AlignHCenter | Qt::AlignVCenter);
  scroll_->setWidget(body_);

  auto* column = new QVBoxLayout(column_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addStretch(1);
  column->addWidget(buildArtwork(), 0, Qt::AlignHCenter);
  sectionGaps_[0] = apvGap(column_, 16);
  column->addWidget(sectionGaps_[0]);
  trackTitle_ = new QLabel(audioTrackTitle(download_), column_);
  trackTitle_->setObjectName(QStringLiteral("audio_player_track_title"));
  trackTitle_->setAlignment(Qt::AlignCenter);
  trackTitle_->setWordWrap(true);
  QFont big = trackTitle_->font();
  big.setPixelSize(24);
  big.setWeight(QFont::Bold);
  trackTitle_->setFont(big);
  trackTitle_->setMaximumHeight(QFontMetrics(big).lineSpacing() * 2 + 2);
  column->addWidget(trackTitle_);
  facts_ = audioTrackFacts(download_);
  trackFacts_ = new QLabel(column_);
  trackFacts_->setObjectName(QStringLiteral("audio_player_track_facts"));
  trackFacts_->setAlignment(Qt::AlignCenter);
  trackFacts_->setToolTip(facts_);
  column->addWidget(trackFacts_);
  sectionGaps_[1] = apvGap(column_, 16);
  column->addWidget(sectionGaps_[1]);

  timeline_ = new AudioTimeline(download_.chapters(), brand_, column_);
  connect(timeline_, &AudioTimeline::seekRequested, this, &AudioPlayerView::seekRequested);
  connect(timeline_, &AudioTimeline::chapterRequested, this, &AudioPlayerView::chapterRequested);
  column->addWidget(timeline_);
  controlsGaps_[0] = apvGap(column_, 12);
  column->addWidget(controlsGaps_[0]);
  column->addWidget(buildTransport());
  controlsGaps_[1] = apvGap(column_, 12);
  column->addWidget(controlsGaps_[1]);
  column->addWidget(buildSecondary());
  column->addWidget(buildLoadError());
  bufferingGap_ = apvGap(column_, 12);
  column->addWidget(bufferingGap_);
  buffering_ = new QProgressBar(column_);
  buffering_->setObjectName(QStringLiteral("audio_player_buffering"));
  buffering_->setRange(0, 0);
  buffering_->setTextVisible(false);
  buffering_->setFixedHeight(2);
  column->addWidget(buffering_);
  bufferingGap_->hide();
  buffering_->hide();
  column->addStretch(1);

  setMiniPlayerOffered(false);
  setSpeed(1.0);
  restyle();
  retranslate();
  applyMetrics();
}

QWidget* AudioPlayerView::contentArea() const { return scroll_; }

QWidget* AudioPlayerView::find(const char* objectName) const {
  return findChild<QWidget*>(QString::fromLatin1(objectName));
}

QWidget* AudioPlayerView::buildTopBar() {
  topBar_ = new QWidget(this);
  topBar_->setObjectName(QStringLiteral("audio_player_top_bar"));
  topBar_->setFixedHeight(kApvTopBarHeight);
  topBar_->setAttribute(Qt::WA_StyledBackground);
  auto* row = new QHBoxLayout(topBar_);
  row->setContentsMargins(78, 0, 8, 0);
  row->setSpacing(4);
  closeButton_ = apvIconButton(topBar_, "audio_player_close_button", 20, 8);
  connect(closeButton_, &QToolButton::clicked, this, &AudioPlayerView::closeRequested);
  row->addWidget(closeButton_);
  row->addStretch(1);
  speedBadge_ = new QPushButton(topBar_);
  speedBadge_->setObjectName(QStringLiteral("audio_player_speed_badge"));
  speedBadge_->setCursor(Qt::PointingHandCursor);
  connect(speedBadge_, &QPushButton::clicked, this, &AudioPlayerView::speedCycleRequested);
  row->addWidget(speedBadge_);
  speedButton_ = apvIconButton(topBar_, "audio_player_speed_button", 20, 8);
  connect(speedButton_, &QToolButton::clicked, this, &AudioPlayerView::speedCycleRequested);
  row->addWidget(speedButton_);
  miniButton_ = apvIconButton(topBar_, "audio_open_mini_player", 20, 8);
  connect(miniButton_, &QToolButton::clicked, this, &AudioPlayerView::miniPlayerRequested);
  row->addWidget(miniButton_);
  // The title is centred on the whole bar, 220 in from either side, over the row.
  title_ = new QLabel(topBar_);
  title_->setObjectName(QStringLiteral("audio_player_screen_title"));
  title_->setAlignment(Qt::AlignCenter);
  title_->setAttribute(Qt::WA_TransparentForMouseEvents);
  QFont font = title_->font();
  font.setPixelSize(15);
  font.setWeight(QFont::DemiBold);
  title_->setFont(font);
  topBar_->installEventFilter(this);
  return topBar_;
}

QWidget* AudioPlayerView::buildArtwork() {
  const int radius = audioPlayerCornerRadius(brand_);
  artwork_ = new ApvArtworkFrame(radius, column_);
  const std::optional<QString> thumbnail = download_.preferredThumbnail();
  const core::Brand brand = brand_;
  if (!thumbnail) {
    artworkContent_ = new ApvDefaultArtwork(brand, radius, artwork_);
  } else {
    controls::AppCachedImageOptions options;
    // Decoded once at the largest side the artwork takes.
    options.width = 360;
    options.height = 360;
    options.fit = controls::ImageFit::cover;
    options.radius = radius;
    options.fallbackSource = download_.thumbnail.value_or(QString());
    options.errorView = [brand, radius] { return new ApvDefaultArtwork(brand, radius, nullptr); };
    auto* image = new controls::AppCachedImage(*thumbnail, options, artwork_);
    image->setObjectName(QStringLiteral("audio_player_artwork_image"));
    image->setAttribute(Qt::WA_TransparentForMouseEvents);
    artworkContent_ = image;
  }
  artwork_->layout()->addWidget(artworkContent_);
  return artwork_;
}

QWidget* AudioPlayerView::buildTransport() {
  transportScroll_ = new QScrollArea(column_);
  transportScroll_->setObjectName(QStringLiteral("audio_player_transport"));
  transportScroll_->setFrameShape(QFrame::NoFrame);
  transportScroll_->setWidgetResizable(true);
  transportScroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  transportScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  transportScroll_->viewport()->setAutoFillBackground(false);
  transport_ = new QWidget(transportScroll_);
  transport_->setAutoFillBackground(false);
  auto* row = new QHBoxLayout(transport_);
  row->setContentsMargins(0, 4, 0, 4);
  row->setSpacing(0);
  row->addStretch(1);
  previousButton_ = apvIconButton(transport_, "audio_player_skip_previous", 28, 12);
  rewindButton_ = apvIconButton(transport_, "audio_player_rewind", 28, 12);
  playButton_ = new QToolButton(transport_);
  playButton_->setObjectName(QStringLiteral("audio_player_play_button"));
  playButton_->setFixedSize(64, 64);
  playButton_->setIconSize(QSize(36, 36));
  playButton_->setCursor(Qt::PointingHandCursor);
  forwardButton_ = apvIconButton(transport_, "audio_player_forward", 28, 12);
  nextButton_ = apvIconButton(transport_, "audio_player_skip_next", 28, 12);
  row->addWidget(previousButton_);
  row->addWidget(rewindButton_);
  row->addSpacing(20);
  row->addWidget(playButton_);
  row->addSpacing(20);
  row->addWidget(forwardButton_);
  row->addWidget(nextButton_);
  row->addStretch(1);
  connect(previousButton_, &QToolButton::clicked, this, &AudioPlayerView::skipPreviousRequested);
  connect(rewindButton_, &QToolButton::clicked, this, &AudioPlayerView::seekBackwardRequested);
  connect(playButton_, &QToolButton::clicked, this, &AudioPlayerView::playPauseRequested);
  connect(forwardButton_, &QToolButton::clicked, this, &AudioPlayerView::seekForwardRequested);
  connect(nextButton_, &QToolButton::clicked, this, &AudioPlayerView::skipNextRequested);
  previousButton_->hide();
  nextButton_->hide();
  transportScroll_->setWidget(transport_);
  transportScroll_->setFixedHeight(transport_->sizeHint().height() + 12);
  return transportScroll_;
}

QWidget* AudioPlayerView::buildSecondary() {
  secondary_ = new QWidget(column_);
  secondary_->setObjectName(QStringLiteral("audio_player_secondary"));
  volumeGroup_ = new QWidget(secondary_);
  volumeGroup_->setObjectName(QStringLiteral("audio_player_volume_group"));
  auto* volume = new QHBoxLayout(volumeGroup_);
  volume->setContentsMargins(0, 0, 0, 0);
  volume->setSpacing(8);
  muteButton_ = apvIconButton(volumeGroup_, "audio_player_mute_button", 20, 6);
  volumeSlider_ = new QSlider(Qt::Horizontal, volumeGroup_);
  volumeSlider_->setObjectName(QStringLiteral("audio_player_volume_slider"));
  volumeSlider_->setRange(0, 100);
  volumeSlider_->setFixedWidth(kApvVolumeSliderWidth);
  volume->addWidget(muteButton_);
  volume->addWidget(volumeSlider_);
  connect(muteButton_, &QToolButton::clicked, this, &AudioPlayerView::muteRequested);
  connect(volumeSlider_, &QSlider::valueChanged, this, [this](int value) { Q_EMIT volumeRequested(value / 100.0); });

  toggleGroup_ = new QWidget(secondary_);
  toggleGroup_->setObjectName(QStringLiteral("audio_player_queue_toggles"));
  auto* toggles = new QHBoxLayout(toggleGroup_);
  toggles->setContentsMargins(0, 0, 0, 0);
  toggles->setSpacing(4);
  shuffleButton_ = apvIconButton(toggleGroup_, "audio_player_shuffle", 20, 8);
  repeatButton_ = apvIconButton(toggleGroup_, "audio_player_repeat", 20, 8);
  toggles->addWidget(shuffleButton_);
  toggles->addWidget(repeatButton_);
  connect(shuffleButton_, &QToolButton::clicked, this, &AudioPlayerView::shuffleRequested);
  connect(repeatButton_, &QToolButton::clicked, this, &AudioPlayerView::repeatRequested);
  toggleGroup_->hide();
  arrangeSecondary(false);
  return secondary_;
}

void AudioPlayerView::arrangeSecondary(bool wrap) {
  wrapped_ = wrap;
  delete secondary_->layout();
  if (wrap) {
    auto* flow = new core::FlowLayout(secondary_, 16, 8);
    flow->setContentsMargins(0, 0, 0, 0);
    flow->addWidget(volumeGroup_);
    flow->addWidget(toggleGroup_);
    return;
  }
  auto* row = new QHBoxLayout(secondary_);
  row->setContentsMargins(0, 0, 0, 0);
  row->addWidget(volumeGroup_);
  row->addStretch(1);
  row->addWidget(toggleGroup_);
}

QWidget* AudioPlayerView::buildLoadError() {
  errorView_ = new QWidget(column_);
  errorView_->setObjectName(QStringLiteral("audio_player_load_error"));
  auto* box = new QVBoxLayout(errorView_);
  box->setContentsMargins(0, 8, 0, 8);
  box->setSpacing(12);
  auto* icon = new QLabel(errorView_);
  icon->setObjectName(QStringLiteral("audio_player_load_error_icon"));
  icon->setAlignment(Qt::AlignCenter);
  box->addWidget(icon);
  errorMessage_ = new QLabel(errorView_);
  errorMessage_->setObjectName(QStringLiteral("audio_player_load_error_message"));
  errorMessage_->setAlignment(Qt::AlignCenter);
  errorMessage_->setWordWrap(true);
  box->addWidget(errorMessage_);
  errorClose_ = new QPushButton(errorView_);
  errorClose_->setObjectName(QStringLiteral("audio_player_load_error_close"));
  errorClose_->setCursor(Qt::PointingHandCursor);
  connect(errorClose_, &QPushButton::clicked, this, &AudioPlayerView::closeRequested);
  box->addWidget(errorClose_, 0, Qt::AlignHCenter);
  errorView_->hide();
  return errorView_;
}

// ---- values ----

void AudioPlayerView::setTimes(qint64 positionMs, qint64 durationMs) const { timeline_->setTimes(positionMs, durationMs); }

void AudioPlayerView::setPlaying(bool playing) {
  playing_ = playing;
  const theme::AppSemanticColors r = apvRoles();
  playButton_->setIcon(playerIcon(playing ? PlayerIcon::pause : PlayerIcon::play, apvColor(r.onAccent), 36));
  playButton_->setToolTip(playing ? AppLocalizations::playerPause() : AppLocalizations::playerPlay());
  playButton_->setAccessibleName(playButton_->toolTip());
}

void AudioPlayerView::setVolume(double volume) {
  volume_ = volume;
  const QSignalBlocker quiet(volumeSlider_);
  volumeSlider_->setValue(int(std::lround(std::clamp(volume, 0.0, 1.0) * 100)));
  const PlayerIcon icon = volume == 0 ? PlayerIcon::volumeOff : volume < 0.5 ? PlayerIcon::volumeDown : PlayerIcon::volumeUp;
  muteButton_->setIcon(playerIcon(icon, apvColor(apvRoles().textMuted), 20));
}

void AudioPlayerView::setSpeed(double speed) {
  const std::optional<QString> badge = audioSpeedBadgeText(speed);
  speedBadge_->setVisible(bool(badge));
  if (badge) speedBadge_->setText(*badge);
  placeTitle();
}

void AudioPlayerView::setBuffering(bool buffering) {
  bufferingGap_->setVisible(buffering);
  buffering_->setVisible(buffering);
}

void AudioPlayerView::setQueue(const PlaybackQueueState& queue) {
  queue_ = queue;
  previousButton_->setVisible(queue.hasPrevious);
  nextButton_->setVisible(queue.hasNext);
  toggleGroup_->setVisible(!queue.items.isEmpty());
  refreshSecondaryIcons();
}

void AudioPlayerView::refreshSecondaryIcons() {
  const theme::AppSemanticColors r = apvRoles();
  const QColor on = apvColor(r.accent), off = apvColor(r.textMuted);
  shuffleButton_->setIcon(playerIcon(PlayerIcon::shuffle, queue_.shuffle ? on : off, 20));
  shuffleButton_->setProperty("on", queue_.shuffle);
  const bool repeating = queue_.repeatMode != QueueRepeatMode::off;
  repeatButton_->setIcon(playerIcon(queue_.repeatMode == QueueRepeatMode::repeatOne ? PlayerIcon::repeatOne : PlayerIcon::repeat,
                                    repeating ? on : off, 20));
  repeatButton_->setProperty("on", repeating);
}

void AudioPlayerView::setLoadError(const QString& message) {
  errorMessage_->setText(message);
  for (QWidget* part : {static_cast<QWidget*>(timeline_), controlsGaps_[0], static_cast<QWidget*>(transportScroll_),
                        controlsGaps_[1], secondary_})
    part->hide();
  errorView_->show();
}

void AudioPlayerView::setMiniPlayerOffered(bool offered) {
  miniButton_->setVisible(offered);
  placeTitle();
}

void AudioPlayerView::retranslate() {
  placeTitle();
  setAccessibleName(AppLocalizations::playerAudioPlayerTitle());
  const auto tip = [](QWidget* widget, const QString& text) {
    widget->setToolTip(text);
    widget->setAccessibleName(text);
  };
  tip(closeButton_, AppLocalizations::commonClose());
  tip(speedBadge_, AppLocalizations::playerPlaybackSpeed());
  tip(speedButton_, AppLocalizations::playerPlaybackSpeed());
  tip(miniButton_, AppLocalizations::playerOpenMiniPlayer());
  tip(previousButton_, AppLocalizations::playbackQueueSkipPrevious());
  tip(rewindButton_, AppLocalizations::playerRewind10s());
  tip(forwardButton_, AppLocalizations::playerForward10s());
  tip(nextButton_, AppLocalizations::playbackQueueSkipNext());
  tip(muteButton_, AppLocalizations::playerToggleMute());
  volumeSlider_->setAccessibleName(AppLocalizations::playerVolume());
  tip(shuffleButton_, AppLocalizations::playbackQueueShuffle());
  tip(repeatButton_, AppLocalizations::playbackQueueRepeat());
  errorClose_->setText(AppLocalizations::commonClose());
  setPlaying(playing_);
  timeline_->retranslate();
}

void AudioPlayerView::restyle() {
  styledFor_ = theme::Appearance::current();
  const theme::AppSemanticColors r = apvRoles();
  const int radius = audioPlayerCornerRadius(brand_);
  const QColor ink = apvColor(r.text);
  const QString text = ink.name(), muted = apvColor(r.textMuted).name(), accent = apvColor(r.accent).name();
  const QString inkRgb = QStringLiteral("%1,%2,%3").arg(ink.red()).arg(ink.green()).arg(ink.blue());
  QColor tint = apvColor(r.accent);
  // One sheet for the whole view: it is polished once, where a sheet per control costs each its own.
  const QString sheet =
      QStringLiteral("#audio_player_top_bar { background: %1; border-bottom: 1px solid %2; }"
                     "#audio_player_top_bar QLabel { color: %3; background: transparent; }"
                     "QToolButton { border: none; border-radius: %4px; background: transparent; }"
                     "QToolButton:hover { background: rgba(%5,26); }"
                     "QToolButton:pressed { background: rgba(%5,46); }"
                     "#audio_player_play_button { background: %6; border-radius: 32px; }"
                     "#audio_player_play_button:hover { background: %7; }"
                     "#audio_player_speed_badge { color: %6; background: rgba(%8,%9,%10,38); border: none;"
                     " border-radius: %11px; padding: 3px 8px; font-weight: 600; }"
                     "#audio_player_chapters_button { border: none; border-radius: %12px; background: rgba(%5,18); }"
                     "#audio_player_chapters_button:hover { background: rgba(%5,34); }"
                     "#audio_player_chapters_button QLabel { color: %3; background: transparent; }"
                     "#audio_player_track_title { color: %3; }"
                     "#audio_player_track_facts { color: %13; }"
                     "#audio_player_load_error_message { color: %3; font-size: 15px; }"
                     "#audio_player_load_error_close { color: %3; background: transparent; border: 1px solid %14;"
                     " border-radius: %4px; padding: 7px 20px; }"
                     "#audio_player_buffering { border: none; background: transparent; }"
                     "#audio_player_buffering::chunk { background: %6; }")
          .arg(apvColor(r.surface1).name(), apvColor(r.border).name(), text)
          .arg(radius)
          .arg(inkRgb, accent, apvColor(r.accent).lighter(112).name())
          .arg(tint.red())
          .arg(tint.green())
          .arg(tint.blue())
          .arg(std::min(radius, 10))
          .arg(std::min(radius, 15))
          .arg(muted, apvColor(r.outline).name());
  setStyleSheet(sheet);
  closeButton_->setIcon(videoIcon(VideoIcon::close, ink, 20));
  speedButton_->setIcon(videoIcon(VideoIcon::speed, ink, 20));
  miniButton_->setIcon(playerIcon(PlayerIcon::minimize, ink, 20));
  previousButton_->setIcon(videoIcon(VideoIcon::skipPrevious, apvColor(r.textMuted), 28));
  rewindButton_->setIcon(videoIcon(VideoIcon::replay10, apvColor(r.textMuted), 28));
  forwardButton_->setIcon(videoIcon(VideoIcon::forward10, apvColor(r.textMuted), 28));
  nextButton_->setIcon(videoIcon(VideoIcon::skipNext, apvColor(r.textMuted), 28));
  findChild<QLabel*>(QStringLiteral("audio_player_load_error_icon"))
      ->setPixmap(playerIcon(PlayerIcon::errorOutline, apvColor(r.error), 40).pixmap(40, 40));
  timeline_->restyle();
  setPlaying(playing_);
  setVolume(volume_);
  refreshSecondaryIcons();
  update();
}

// ---- layout ----

void AudioPlayerView::applyMetrics() {
  const QSize area = scroll_->size();
  metrics_ = AudioPlayerViewportMetrics::resolve(area.height(), area.width());
  const int vp = int(metrics_.verticalPadding);
  body_->layout()->setContentsMargins(32, vp, 32, vp);
  column_->setMinimumHeight(std::max(0, area.height() - 2 * vp));
  const int side = int(std::lround(metrics_.artworkSize));
  artwork_->setFixedSize(side, side);
  for (QWidget* g : sectionGaps_) g->setFixedHeight(int(metrics_.sectionSpacing));
  for (QWidget* g : controlsGaps_) g->setFixedHeight(int(metrics_.controlsSpacing));
  fitColumn();
}

void AudioPlayerView::fitColumn() {
  // Within the padding of what the scroll bar leaves, at most 680.
  const int available = std::min(680, std::max(0, scroll_->viewport()->width() - 64));
  if (column_->width() != available || column_->minimumWidth() != available) column_->setFixedWidth(available);
  if (audioSecondaryControlsWrap(available) != wrapped_) arrangeSecondary(!wrapped_);
  elideFacts();
}

void AudioPlayerView::elideFacts() {
  const int room = std::max(40, column_->minimumWidth());
  trackFacts_->setText(trackFacts_->fontMetrics().elidedText(facts_, Qt::ElideRight, room));
}

bool AudioPlayerView::eventFilter(QObject* watched, QEvent* event) {
  if (scroll_ && watched == scroll_ && event->type() == QEvent::Resize) applyMetrics();
  if (scroll_ && watched == scroll_->viewport() && event->type() == QEvent::Resize) fitColumn();
  if (watched == topBar_ && event->type() == QEvent::Resize) placeTitle();
  return QWidget::eventFilter(watched, event);
}

void AudioPlayerView::placeTitle() {
  // 220 in from either side; a window too narrow for that keeps the title clear of the buttons.
  topBar_->layout()->activate();
  const int w = topBar_->width();
  int needed = 0;
  for (QWidget* part : {static_cast<QWidget*>(closeButton_), static_cast<QWidget*>(speedBadge_),
                        static_cast<QWidget*>(speedButton_), static_cast<QWidget*>(miniButton_)}) {
    if (part->isHidden()) continue;
    const QRect g = part->geometry();
    needed = std::max(needed, g.center().x() < w / 2 ? g.right() + 1 : w - g.left());
  }
  const int inset = w - 2 * 220 >= 80 ? 220 : needed + 8;
  const int room = w - 2 * inset;
  title_->setVisible(room >= 48);
  title_->setGeometry(inset, 0, std::max(0, room), kApvTopBarHeight);
  title_->setText(title_->fontMetrics().elidedText(AppLocalizations::playerAudioPlayerTitle(), Qt::ElideRight,
                                                   std::max(0, room)));
  title_->lower();
}

void AudioPlayerView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), audioPageBackground(brand_));
  // Soft shadows under the artwork and the play button, painted here in rings: a blur effect
  // would render both again on every frame.
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  const QRect area(scroll_->mapTo(this, QPoint(0, 0)), scroll_->size());
  p.setClipRect(area);
  const auto shadow = [&](QWidget* under, qreal radius, int spread, int drop, int alpha) {
    if (!under->isVisible()) return;
    const QRectF box(under->mapTo(this, QPoint(0, 0)), under->size());
    for (int i = spread; i >= 1; --i) {
      p.setBrush(QColor(0, 0, 0, alpha * (spread - i + 1) / (spread * spread)));
      p.drawRoundedRect(box.adjusted(-i, -i + drop, i, i + drop), radius + i, radius + i);
    }
  };
  shadow(artwork_, audioPlayerCornerRadius(brand_), 14, 6, 110);
  shadow(playButton_, 32, 8, 3, 90);
}

void AudioPlayerView::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange) retranslate();
  // Only a new theme restyles: reparenting and style sheets send palette changes of their own.
  if (event->type() == QEvent::PaletteChange && theme::Appearance::current() != styledFor_) restyle();
  QWidget::changeEvent(event);
}

}  // namespace app::player
