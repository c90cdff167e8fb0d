/*
 * Builds and paints the player page for one audio file and turns its clicks, drags and chapter
 * choices into request signals. Playback values come in through the setters, go to the section
 * that shows them, and are kept where a change of theme or language has to draw them again. The
 * sections are plain structs of pointers into one widget tree, so the view routes their signals
 * and filters their resize events. Its constructor builds them in display order, since each one is
 * appended to the same column. Sizes follow from the scroll area, and the view itself paints the
 * background and shadows under its children.
 */
#include "features/player/ui/audio_player_view.h"

#include "core/config/brand_config.h"
#include "core/utils/formatters.h"
#include "features/player/ui/embedded_cover_view.h"
#include "features/player/ui/player_icons.h"
#include "features/player/ui/video_icons.h"
#include "l10n/app_localizations.h"
#include "widgets/controls/app_cached_image.h"
#include "widgets/controls/flow_layout.h"
#include "widgets/controls/focus_rings.h"
#include "widgets/navigation/destination_page.h"
#include "widgets/navigation/window_top_strip.h"
#include "widgets/theme/app_colors.h"

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QTextLayout>
#include <QtGui/QLinearGradient>
#include <QtGui/QMouseEvent>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStyle>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QSlider>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>
#include <QtWidgets/QWidgetAction>

#include <chrono>
#include <cmath>

namespace app::player {

using l10n::AppLocalizations;

namespace {

// Pixel sizes. The bar band and the time row stack up to the timeline's fixed height, 20 + 36 =
// 56, and painting, hit testing and repaint areas all split it at the same 20 px line.
constexpr int kApvTopBarHeight = 52;
constexpr int kApvBarBand = 20;
constexpr int kApvTimeRow = 36;
constexpr int kApvTimeInset = 16;
constexpr int kApvChapterFaceMax = 320;
constexpr int kApvVolumeSliderWidth = 120;
constexpr int kApvChapterMenuMinWidth = 280;
constexpr int kApvChapterMenuMaxWidth = 420;
constexpr int kApvChapterMenuMaxHeight = 420;
// Each entry takes this fixed height, so `openChapterMenu` can work out the list's height from the
// chapter count without laying the entries out.
constexpr int kApvChapterRowHeight = 48;
constexpr int kApvChapterTimeColumn = 52;

// `fromRgba` keeps the alpha of the value; building a QColor straight from a QRgb would drop it
// and make translucent colours opaque.
QColor apvColor(QRgb value) { return QColor::fromRgba(value); }

// Asked for at each paint and restyle instead of being stored, so no widget here holds on to a
// colour set of its own.
theme::AppSemanticColors apvRoles() { return theme::AppColors::roles(); }

// A negative time is shown as zero. The formatter takes microseconds, so 1500 ms goes in as
// 1,500,000.
QString apvTimeText(qint64 ms) {
  return core::Formatters::formatDuration(std::chrono::microseconds(std::max<qint64>(ms, 0) * 1000));
}

// An icon button with a rounded hover highlight; `padding` around an icon of `icon` px.
QToolButton* apvIconButton(QWidget* parent, const char* name, int icon, int padding) {
  auto* button = new QToolButton(parent);
  if (name) button->setObjectName(QString::fromLatin1(name));
  button->setIconSize(QSize(icon, icon));
  // The button is a fixed square, so swapping its icon cannot shift the row: a 20 px icon with
  // padding 8 gives 36, a 28 px icon with padding 12 gives 52.
  button->setFixedSize(icon + 2 * padding, icon + 2 * padding);
  button->setAutoRaise(true);
  button->setFocusPolicy(Qt::StrongFocus);
  button->setCursor(Qt::PointingHandCursor);
  return button;
}

// An empty widget rather than layout spacing, because its height can be set again when the metrics
// change and it can be hidden. The mouse passes through to what lies behind.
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
    // `setEmbeddedCover` recognises this artwork by its object name, so the two strings must stay
    // the same.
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
    // The clip has to be set before the gradient is filled, otherwise the fill would cover the
    // square corners.
    p.setClipPath(clip);
    const theme::BrandColors& palette = theme::AppColors::palette(brand_);
    QLinearGradient gradient(box.topLeft(), box.bottomRight());
    gradient.setColorAt(0, apvColor(palette.brandLight));
    gradient.setColorAt(1, apvColor(palette.brandDark));
    p.fillRect(box, gradient);
    // Equaliser bars, side × 0.3 within 48 … 96.
    const qreal icon = std::clamp(box.width() * 0.3, 48.0, 96.0);
    // The bars sit in a centred square. A 200 px wide box gives 60; 100 px would give 30 and is
    // raised to 48; 358 px would give 107.4 and is cut to 96.
    const QRectF area(box.center().x() - icon / 2, box.center().y() - icon / 2, icon, icon);
    static constexpr double kBars[] = {0.45, 0.8, 1.0, 0.65, 0.35};
    // Each of the five bars gets a fifth of the square and fills the middle 60 % of it. At 60 px a
    // step is 12, so a bar is 7.2 wide with 2.4 free on either side, and the tallest one reaches
    // the full 60.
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
    // `buildArtwork` and `setEmbeddedCover` put the picture into this layout. The 1 px margin
    // keeps the picture off the border that `paintEvent` draws.
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(1, 1, 1, 1);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(apvColor(apvRoles().border), 1));
    p.setBrush(apvColor(apvRoles().surface2));
    // The half pixel inset centres the 1 px pen on whole pixels, which keeps the straight edges
    // sharp under antialiasing. The frame paints no shadow of its own; the view does that around
    // it.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius_, radius_);
  }

 private:
  int radius_;
};

}  // namespace

// Used for the view's own background and for the timeline's opaque fill. Both must get the same
// colour, or the timeline would stand out as a rectangle on the page.
QColor audioPageBackground(core::Brand brand) {
  const theme::BrandColors& palette = theme::AppColors::palette(brand);
  return apvColor(theme::Appearance::current().brightness == theme::Brightness::dark ? palette.darkBg : palette.lightBase);
}

// One entry of the chapter menu: the start time in a column of its own in even-width figures,
// the title on at most two lines, and a check mark on the current chapter. A click, Return or
// Space chooses it; Up and Down move between the entries.
class AudioChapterEntry final : public QWidget {
 public:
  // `choose` runs on a left click released inside the entry and on Return, Enter or Space; it may
  // be empty, which leaves the entry without effect. The current mark is fixed for the entry's
  // life, as the menu builds new entries at each opening.
  AudioChapterEntry(downloads::ChapterInfo chapter, bool current, std::function<void()> choose, QWidget* parent)
      : QWidget(parent), chapter_(std::move(chapter)), current_(current), choose_(std::move(choose)) {
    setObjectName(QStringLiteral("audio_player_chapter_entry"));
    setFixedHeight(kApvChapterRowHeight);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);  // with the focus policy, hover and focus changes repaint the entry
    setAccessibleName(chapter_.formattedStartTime() + QStringLiteral(" ") + chapter_.title);
    setProperty("checked", current_);
  }
  bool isCurrent() const { return current_; }
  const downloads::ChapterInfo& chapter() const { return chapter_; }

  // The start time's font: even-width figures, so the times line up.
  static QFont timeFont(const QFont& base) {
    QFont mono = base;
    mono.setFamily(QStringLiteral("monospace"));
    mono.setStyleHint(QFont::Monospace);
    mono.setPixelSize(12);
    return mono;
  }
  // The title's font and the room the two lines get in a row `width` wide.
  static QFont titleFont(const QFont& base) {
    QFont text = base;
    text.setPixelSize(13);
    return text;
  }
  // What remains between the time column and the space for the check mark: a row 280 wide leaves
  // 280 - 72 - 38 = 170 for the title.
  static int titleRoom(int width) { return width - kApvChapterTitleStart - kApvChapterCheckRoom; }
  // A 12 px margin, the time column and an 8 px gap, together 72.
  static constexpr int kApvChapterTitleStart = 12 + kApvChapterTimeColumn + 8;
  // An 8 px gap, the 18 px check mark and a 12 px margin, together 38. Entries without a check
  // mark keep this space free too, so titles wrap at the same width in every row.
  static constexpr int kApvChapterCheckRoom = 8 + 18 + 12;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const theme::AppSemanticColors r = apvRoles();
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    // The same highlight as the menus' entries.
    if (underMouse() || hasFocus()) {
      // Focus gives the stronger tint and wins when the pointer is over the entry as well, so the
      // keyboard's place stays visible among hovered rows.
      QColor highlight = apvColor(r.accent);
      highlight.setAlphaF(hasFocus() ? 0.14 : 0.08);
      p.fillRect(rect(), highlight);
    }
    // Boxes are written for left to right and flipped for right to left: in a row 300 wide, the
    // time box at x 12 with width 52 moves to 300 - 12 - 52 = 236.
    const auto mirrored = [&](QRect box) {
      return rtl ? QRect(width() - box.x() - box.width(), box.y(), box.width(), box.height()) : box;
    };
    const QFont time = timeFont(font());
    p.setFont(time);
    p.setPen(apvColor(current_ ? r.accent : r.textMuted));
    p.drawText(mirrored(QRect(12, 0, kApvChapterTimeColumn, height())),
               Qt::AlignVCenter | (rtl ? Qt::AlignRight : Qt::AlignLeft), chapter_.formattedStartTime());
    QFont text = titleFont(font());
    // The weight is set before `twoLines` measures the title. Semi-bold text is wider, so
    // measuring with the normal weight could let the current chapter's title run past its box.
    text.setWeight(current_ ? QFont::DemiBold : QFont::Normal);
    p.setFont(text);
    p.setPen(apvColor(r.text));
    // With 3 px off at the top and the bottom, 42 of the 48 px remain for two lines of the 13 px
    // font.
    const QRect titleBox = mirrored(QRect(kApvChapterTitleStart, 3, titleRoom(width()), height() - 6));
    p.drawText(titleBox, Qt::AlignVCenter | Qt::TextWordWrap | (rtl ? Qt::AlignRight : Qt::AlignLeft),
               twoLines(chapter_.title, text, titleBox.width()));
    if (current_) {
      const QRectF check(rtl ? 12 : width() - 12 - 18, height() / 2.0 - 9, 18, 18);
      paintPlayerIcon(p, PlayerIcon::check, check, apvColor(r.accent));
    }
  }
  // Accepting the press makes this entry the receiver of the matching release. QWidget's default
  // ignores it, which would hand both events to the parent.
  void mousePressEvent(QMouseEvent* event) override { event->accept(); }
  void mouseReleaseEvent(QMouseEvent* event) override {
    // Acting on the release, and just while the pointer is still inside, lets the user cancel by
    // dragging off the entry.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && choose_) choose_();
  }
  void keyPressEvent(QKeyEvent* event) override {
    switch (event->key()) {
      case Qt::Key_Return:
      case Qt::Key_Enter:
      case Qt::Key_Space:
        if (choose_) choose_();
        return;
      case Qt::Key_Up:
      case Qt::Key_Down: {
        // The neighbours are found by object name among the list's direct children, which come in
        // creation order and so in chapter order. There is no wrap-around: Up on the first entry
        // gives index -1 and the focus stays where it is.
        const QList<QWidget*> entries = parentWidget()->findChildren<QWidget*>(
            QStringLiteral("audio_player_chapter_entry"), Qt::FindDirectChildrenOnly);
        const qsizetype at = entries.indexOf(this) + (event->key() == Qt::Key_Down ? 1 : -1);
        if (at >= 0 && at < entries.size()) entries[at]->setFocus(Qt::TabFocusReason);
        return;
      }
      default: QWidget::keyPressEvent(event);
    }
  }

 private:
  // The text as it fits on two lines of `width`, cut with an ellipsis.
  static QString twoLines(const QString& text, const QFont& font, int width) {
    // The layout breaks the text by words at `width`. If the first line takes characters 0 to 19
    // and the second would end before the text does, everything from character 20 on is elided to
    // one line's width, so the ellipsis stands at the end of line two. A title that fits on one
    // line leaves the loop when no second line can be made. The caller draws the result with the
    // same font and width, so that it breaks at the same place again.
    const QFontMetrics metrics(font);
    QTextLayout layout(text, font);
    layout.beginLayout();
    QString shown;
    for (int line = 0; line < 2; ++line) {
      QTextLine next = layout.createLine();
      if (!next.isValid()) break;
      next.setLineWidth(width);
      const QString part = text.mid(next.textStart(), next.textLength());
      if (line == 1 && next.textStart() + next.textLength() < text.size())
        shown += metrics.elidedText(text.mid(next.textStart()), Qt::ElideRight, width);
      else
        shown += part;
    }
    layout.endLayout();
    return shown;
  }

  downloads::ChapterInfo chapter_;
  bool current_ = false;
  std::function<void()> choose_;
};

// ---- timeline ----

AudioTimeline::AudioTimeline(QList<downloads::ChapterInfo> chapters, core::Brand brand, QWidget* parent)
    : QWidget(parent), chapters_(std::move(chapters)), brand_(brand) {
  setObjectName(QStringLiteral("audio_player_timeline"));
  setFixedHeight(kApvBarBand + kApvTimeRow);
  setCursor(Qt::PointingHandCursor);
  // Qt does not clear the background for this widget, so `paintEvent` has to fill the whole area
  // it is asked to paint.
  setAttribute(Qt::WA_OpaquePaintEvent);
  // Without chapters the button, its labels and the menu stay null. The methods that use them
  // check for this, so the timeline then consists of the bar and the two times.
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
    // The labels cover the button's face; letting the mouse through them makes a click anywhere on
    // the face reach the button.
    for (QLabel* part : {chapterIcon_, chapterTitle_, chapterArrow_}) part->setAttribute(Qt::WA_TransparentForMouseEvents);
    chapterButton_->setFixedHeight(30);
    menu_ = new QMenu(chapterButton_);
    menu_->setObjectName(QStringLiteral("audio_player_chapters_menu"));
    connect(chapterButton_, &QPushButton::clicked, this, [this] { openChapterMenu(); });
    controls::KeyboardFocusRingOptions ring;
    ring.radius = audioChapterRingRadius(brand_);
    ring.outset = 2;
    new controls::KeyboardFocusRing(chapterButton_, ring);
  }
  // `restyle` stores the background colour that `paintEvent` fills with and makes the chapter
  // icon, so it has to run before the first paint.
  restyle();
  refreshChapter();
  retranslate();
}

QSize AudioTimeline::sizeHint() const { return {400, kApvBarBand + kApvTimeRow}; }
QSize AudioTimeline::minimumSizeHint() const { return {120, kApvBarBand + kApvTimeRow}; }

QRect AudioTimeline::barRect() const { return QRect(0, 0, width(), kApvBarBand); }

// The start time stands on the left, or on the right in a right-to-left layout, and the duration
// opposite. The box is as wide as an eight-figure time whatever the present text, so it stays put
// while the time runs. In a timeline 400 wide with a 54 px box, the start is at x 16 and the
// duration at 400 - 16 - 54 = 330.
QRect AudioTimeline::timeRect(bool start) const {
  const int w = fontMetrics().horizontalAdvance(QStringLiteral("00:00:00")) + 4;
  const bool leading = start != (layoutDirection() == Qt::RightToLeft);
  return QRect(leading ? kApvTimeInset : width() - kApvTimeInset - w, kApvBarBand, w, kApvTimeRow);
}

// Meant for frequent calls: equal values return at once, and otherwise just the parts that changed
// are repainted. The comparisons have to come before the new values are stored.
void AudioTimeline::setTimes(qint64 positionMs, qint64 durationMs) {
  if (positionMs == positionMs_ && durationMs == durationMs_) return;
  const bool durationChanged = durationMs != durationMs_;
  // Compares the formatted texts, so a position that moves without changing what is shown repaints
  // the bar but not the label.
  const bool positionTextChanged = apvTimeText(positionMs) != apvTimeText(positionMs_);
  positionMs_ = positionMs;
  durationMs_ = durationMs;
  update(barRect());
  if (positionTextChanged) update(timeRect(true));
  if (durationChanged) {
    update(timeRect(false));
    // Has to follow the storing of the new duration, so that the cursor matches what a press on
    // the bar will now do.
    setCursor(seekable() ? Qt::PointingHandCursor : Qt::ArrowCursor);
  }
  refreshChapter();
}

// Empty until the menu has been opened once. The entries outlive the closing of the menu and are
// replaced at the next opening, so pointers from here must not be kept across that.
QList<QWidget*> AudioTimeline::chapterEntries() const {
  QList<QWidget*> out;
  if (!menu_) return out;
  // In list order: the entries are the list's direct children, made in that order.
  if (auto* list = menu_->findChild<QWidget*>(QStringLiteral("audio_player_chapters_list")))
    out = list->findChildren<QWidget*>(QStringLiteral("audio_player_chapter_entry"), Qt::FindDirectChildrenOnly);
  return out;
}

// Builds the menu anew at each opening, so that the check mark, the fonts and the widths fit the
// present state. It measures first, then fills one scroll area with the entries and puts that into
// the menu as its single action.
void AudioTimeline::openChapterMenu() {
  if (!menu_) return;
  // Clearing deletes the menu's own action and, with it, the scroll area and the entries of the
  // last opening.
  menu_->clear();
  // 280 ... 420 wide, as wide as the longest title on one line asks for; at most 420 high, the
  // entries scrolling beyond.
  const QFontMetrics titleMetrics(AudioChapterEntry::titleFont(font()));
  int widest = 0;
  for (const downloads::ChapterInfo& chapter : chapters_)
    widest = std::max(widest, titleMetrics.horizontalAdvance(chapter.title));
  // What the menu's own frame and padding add around its one entry, measured on a probe.
  QSize frame;
  {
    // A box of known size shows what the menu adds: if the menu then asks for 108 x 112, the frame
    // is 8 x 12. The probe has to be cleared again before the real list goes in, or it would
    // remain as a second entry.
    auto* probe = new QWidgetAction(menu_);
    auto* box = new QWidget;
    box->setFixedSize(100, 100);
    probe->setDefaultWidget(box);
    menu_->addAction(probe);
    frame = menu_->sizeHint() - QSize(100, 100);
    menu_->clear();
  }
  const int rowsHeight = int(chapters_.size()) * kApvChapterRowHeight;
  // Five chapters need 240 px and are shown in full. Twelve need 576, so with a frame 12 high the
  // list is cut to 420 - 12 = 408 and scrolls.
  const int listHeight = std::min(rowsHeight, kApvChapterMenuMaxHeight - frame.height());
  const bool scrolls = rowsHeight > listHeight;
  const int scrollBar = scrolls ? menu_->style()->pixelMetric(QStyle::PM_ScrollBarExtent) : 0;
  // The frame is counted for the limits and then taken off, as the scroll area lies inside it.
  // With a widest title of 200, no scroll bar and a frame of 8, this is 72 + 200 + 2 + 38 + 8 =
  // 320, so the list is 312 wide. A 500 px title gives 620, which is cut to 420 and leaves 412,
  // where that title wraps.
  const int natural = AudioChapterEntry::kApvChapterTitleStart + widest + 2 + AudioChapterEntry::kApvChapterCheckRoom +
                      scrollBar + frame.width();
  const int width = std::clamp(natural, kApvChapterMenuMinWidth, kApvChapterMenuMaxWidth) - frame.width();

  auto* scroll = new QScrollArea;
  scroll->setObjectName(QStringLiteral("audio_player_chapters_scroll"));
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setVerticalScrollBarPolicy(scrolls ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
  scroll->setWidgetResizable(true);
  scroll->setFixedSize(width, listHeight);
  scroll->viewport()->setAutoFillBackground(false);
  auto* list = new QWidget(scroll);
  list->setObjectName(QStringLiteral("audio_player_chapters_list"));
  list->setAutoFillBackground(false);
  auto* rows = new QVBoxLayout(list);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(0);
  AudioChapterEntry* focused = nullptr;
  for (const downloads::ChapterInfo& chapter : chapters_) {
    const bool current = current_ && *current_ == chapter;
    const double start = chapter.startTime;
    QPointer<QMenu> menu(menu_);
    // Choosing hides the menu before the request goes out, so listeners run with the popup already
    // closed. The start time is copied, as the callback is called long after this loop has ended.
    auto* entry = new AudioChapterEntry(
        chapter, current,
        [this, menu, start] {
          if (menu) menu->hide();
          Q_EMIT chapterRequested(start);
        },
        list);
    rows->addWidget(entry);
    // The first entry is the fallback when playback is in no chapter; the current chapter's entry
    // replaces it when the loop gets there.
    if (current || !focused) focused = entry;
  }
  // Set after the rows have been added: a scroll area expects its widget to have its layout by
  // then. From here on it owns the list.
  scroll->setWidget(list);
  auto* action = new QWidgetAction(menu_);
  action->setDefaultWidget(scroll);
  menu_->addAction(action);
  // `popup` returns at once instead of waiting for a choice, so the result comes through the
  // entries' callbacks.
  menu_->popup(chapterButton_->mapToGlobal(QPoint(0, chapterButton_->height())));
  // The keyboard starts on the current chapter, scrolled into view.
  if (focused) {
    QPointer<QScrollArea> area(scroll);
    QPointer<AudioChapterEntry> at(focused);
    // Runs from the event loop, after this call has returned, when the popup is up and can take
    // the focus. By then the menu may have been cleared again, which is why both pointers are
    // guarded.
    QTimer::singleShot(0, this, [area, at] {
      if (!area || !at) return;
      at->setFocus(Qt::PopupFocusReason);
      area->ensureWidgetVisible(at, 0, 0);
    });
  }
}

// Works out the chapter at the stored position, which the service takes in seconds: 90,500 ms is
// asked for as 90.5.
void AudioTimeline::refreshChapter() {
  if (!chapterButton_) return;
  const std::optional<downloads::ChapterInfo> now =
      PlayerChapterService::getCurrentChapter(chapters_, double(positionMs_) / 1000.0);
  // An unchanged chapter costs no new layout. An empty title forces one, and `retranslate` and
  // `resizeEvent` clear the title for exactly this purpose; without that, the old wording or width
  // would stay.
  if (now == current_ && !chapterTitle_->text().isEmpty()) return;
  current_ = now;
  // The full title is kept in a property because the label's own text may be shortened, and a
  // wider window must be able to show more of it again. Outside any chapter the general word for
  // chapters stands in.
  chapterTitle_->setProperty("fullText", current_ ? current_->title : AppLocalizations::playerChapters());
  placeChapterButton();
}

void AudioTimeline::placeChapterButton() {
  if (!chapterButton_) return;
  // The face: margins, icon, title and arrow; at most 320 and never over the two times.
  const int fixed = 10 + 16 + 6 + 6 + chapterArrow_->sizeHint().width() + 8;
  const QString text = chapterTitle_->property("fullText").toString();
  const int room = width() - 2 * (kApvTimeInset + timeRect(true).width() + 8);
  // In a timeline 400 wide with 54 px time boxes the room is 400 - 2 * (16 + 54 + 8) = 244. A
  // title of 150 then gives a face of 54 + 150 + 2 = 206, while one of 300 is held at 244 and
  // elided to 190. The title keeps at least 24 px, even where the room would be smaller.
  const int limit = std::max(fixed + 24, std::min(kApvChapterFaceMax, room));
  const int w = std::min(limit, fixed + chapterTitle_->fontMetrics().horizontalAdvance(text) + 2);
  chapterTitle_->setText(chapterTitle_->fontMetrics().elidedText(text, Qt::ElideRight, w - fixed));
  const int h = 30;
  chapterButton_->setGeometry((width() - w) / 2, kApvBarBand + (kApvTimeRow - h) / 2, w, h);
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  const int arrow = chapterArrow_->sizeHint().width();
  // Places a part by its left-to-right position and mirrors it within the face for right to left,
  // so the icon leads and the arrow ends the row in both directions.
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
  // The chapter itself has not changed, so the title is emptied to get past the early return in
  // `refreshChapter`.
  chapterTitle_->clear();
  refreshChapter();
}

void AudioTimeline::restyle() {
  // Kept between restyles so that a repaint during playback does not look the colour up again. It
  // has to be renewed with each new theme.
  background_ = audioPageBackground(brand_);
  update();
  if (chapterIcon_) chapterIcon_->setPixmap(playerIcon(PlayerIcon::queueMusic, apvColor(apvRoles().textMuted), 16).pixmap(16, 16));
}

void AudioTimeline::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (!chapterTitle_) return;
  // The room for the title depends on the width, so the face has to be laid out again even though
  // the chapter is the same.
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
    // The track starts 8 px in from the edges, which leaves room for the thumb's radius of 6. At a
    // width of 416 it runs from 8 to 408; a quarter played fills 100 px and puts the thumb at 108,
    // or at 308 when right to left. `seekAt` uses the same margins and must change together with
    // these.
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
    // Each text is aligned to the outer edge of its box, so a short time still lines up with the
    // page's margin.
    const bool leading = start != rtl;
    p.drawText(box, Qt::AlignVCenter | (leading ? Qt::AlignLeft : Qt::AlignRight),
               apvTimeText(start ? positionMs_ : durationMs_));
  }
}

// The reverse of what `paintEvent` draws: at a width of 416, x 108 gives (108 - 8) / 400 = 0.25,
// which in a file of 200,000 ms asks for 50,000. Positions beyond the ends count as the ends, and
// the span is at least 1, so a tiny width does not divide by zero. The bar itself moves when
// `setTimes` brings the new position.
void AudioTimeline::seekAt(int x) {
  if (!seekable()) return;
  const qreal left = 8, span = std::max(1, width() - 16);
  double fraction = std::clamp((x - left) / span, 0.0, 1.0);
  if (layoutDirection() == Qt::RightToLeft) fraction = 1.0 - fraction;
  Q_EMIT seekRequested(std::llround(fraction * double(durationMs_)));
}

void AudioTimeline::mousePressEvent(QMouseEvent* event) {
  // A press in the time row, with another button or while seeking is not possible goes to the base
  // class, which lets the parent have it.
  if (event->button() != Qt::LeftButton || !seekable() || event->position().y() > kApvBarBand) return QWidget::mousePressEvent(event);
  dragging_ = true;
  seekAt(int(event->position().x()));
}

void AudioTimeline::mouseMoveEvent(QMouseEvent* event) {
  // A drag that began on the bar goes on when the pointer leaves the band, since just x counts.
  // Each move asks for a seek of its own.
  if (dragging_) seekAt(int(event->position().x()));
}

void AudioTimeline::mouseReleaseEvent(QMouseEvent* event) {
  // No seek is sent here, as the last press or move has already asked for its position.
  dragging_ = false;
  QWidget::mouseReleaseEvent(event);
}

// ---- the view's sections ----

// The top bar: close, the speed badge and button, the mini-player button and the title centred
// over them.
struct AudioPlayerTopBar {
  explicit AudioPlayerTopBar(AudioPlayerView* view);
  void placeTitle();
  void setSpeed(double speed);
  void setMiniPlayerOffered(bool offered);
  void retranslate();
  void restyle(const QColor& ink);

  // Here and in the other sections, the widgets belong to their Qt parents. The struct just points
  // at them, and destroying it deletes none of them.
  QWidget* bar = nullptr;
  QToolButton* closeButton = nullptr;
  QLabel* title = nullptr;
  QPushButton* speedBadge = nullptr;
  QToolButton* speedButton = nullptr;
  QToolButton* miniButton = nullptr;
};

// The scrolled page below the top bar: the artwork, the track's title and facts, the timeline,
// the gaps between the sections (sized by the metrics) and the buffering bar.
struct AudioPlayerPage {
  AudioPlayerPage(AudioPlayerView* view, const downloads::DownloadEntity& download, core::Brand brand);
  void buildArtwork(const downloads::DownloadEntity& download, core::Brand brand);
  QWidget* addGap(int height);
  void addBuffering();
  void elideFacts();

  AudioPlayerViewportMetrics metrics;
  // The whole facts line; the label holds the version elided to the present column width.
  QString facts;
  QScrollArea* scroll = nullptr;
  QWidget* body = nullptr;
  QWidget* column = nullptr;
  QVBoxLayout* columnBox = nullptr;
  QWidget* artwork = nullptr;
  // The child inside the frame: our own artwork, the stored thumbnail or, later, the embedded
  // cover. `setEmbeddedCover` replaces it while the frame stays.
  QWidget* artworkContent = nullptr;
  QLabel* trackTitle = nullptr;
  QLabel* trackFacts = nullptr;
  QWidget* sectionGaps[2] = {};
  // The first gap comes from this struct's constructor, the second from the view's, once the
  // transport row stands in the column. `apvApplyMetrics` uses both without a check, so it must
  // not run before then.
  QWidget* controlsGaps[2] = {};
  AudioTimeline* timeline = nullptr;
  QWidget* bufferingGap = nullptr;
  QProgressBar* buffering = nullptr;
};

// Previous, rewind, play/pause, forward and next, in a row that scrolls sideways when narrow.
struct AudioTransportRow {
  AudioTransportRow(AudioPlayerView* view, QWidget* parent);
  void setPlaying(bool playing);
  void retranslate();
  void restyle();

  // Remembered so that a new theme or language can set the icon and the tooltip again without
  // asking the player.
  bool playing = false;
  QScrollArea* scroll = nullptr;
  QWidget* row = nullptr;
  QToolButton* previousButton = nullptr;
  QToolButton* rewindButton = nullptr;
  QToolButton* playButton = nullptr;
  QToolButton* forwardButton = nullptr;
  QToolButton* nextButton = nullptr;
};

// The volume group and the queue's shuffle and repeat toggles, in one row or wrapped.
struct AudioSecondaryControls {
  AudioSecondaryControls(AudioPlayerView* view, QWidget* parent);
  void arrange(bool wrap);
  void setVolume(double value);
  void setQueue(const PlaybackQueueState& state);
  void refreshIcons();
  void retranslate();

  // Which of the two layouts `arrange` built last; `apvFitColumn` compares it with what the width
  // asks for.
  bool wrapped = false;
  // The value as it was given, not the slider's rounded and limited one, so that a restyle picks
  // the same icon again.
  double volume = 1.0;
  PlaybackQueueState queue;
  QWidget* box = nullptr;
  QWidget* volumeGroup = nullptr;
  QWidget* toggleGroup = nullptr;
  QToolButton* muteButton = nullptr;
  QSlider* volumeSlider = nullptr;
  QToolButton* shuffleButton = nullptr;
  QToolButton* repeatButton = nullptr;
};

// What replaces the controls when the file cannot be played.
struct AudioLoadErrorView {
  AudioLoadErrorView(AudioPlayerView* view, QWidget* parent);
  void restyle();

  QWidget* box = nullptr;
  QLabel* icon = nullptr;
  QLabel* message = nullptr;
  QPushButton* closeButton = nullptr;
};

namespace {

// The icon buttons carry no text, so the tooltip doubles as the name that assistive technology
// reads out.
void apvTip(QWidget* widget, const QString& text) {
  widget->setToolTip(text);
  widget->setAccessibleName(text);
}

}  // namespace

AudioPlayerTopBar::AudioPlayerTopBar(AudioPlayerView* view) {
  bar = new QWidget(view);
  bar->setObjectName(QStringLiteral("audio_player_top_bar"));
  bar->setFixedHeight(kApvTopBarHeight);
  bar->setAttribute(Qt::WA_StyledBackground);
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(78, 0, 8, 0);
  row->setSpacing(4);
  closeButton = apvIconButton(bar, "audio_player_close_button", 20, 8);
  QObject::connect(closeButton, &QToolButton::clicked, view, &AudioPlayerView::closeRequested);
  row->addWidget(closeButton);
  row->addStretch(1);
  speedBadge = new QPushButton(bar);
  speedBadge->setObjectName(QStringLiteral("audio_player_speed_badge"));
  speedBadge->setCursor(Qt::PointingHandCursor);
  QObject::connect(speedBadge, &QPushButton::clicked, view, &AudioPlayerView::speedCycleRequested);
  row->addWidget(speedBadge);
  speedButton = apvIconButton(bar, "audio_player_speed_button", 20, 8);
  QObject::connect(speedButton, &QToolButton::clicked, view, &AudioPlayerView::speedCycleRequested);
  row->addWidget(speedButton);
  miniButton = apvIconButton(bar, "audio_open_mini_player", 20, 8);
  QObject::connect(miniButton, &QToolButton::clicked, view, &AudioPlayerView::miniPlayerRequested);
  row->addWidget(miniButton);
  // The title is centred on the whole bar, 220 in from either side, over the row.
  title = new QLabel(bar);
  title->setObjectName(QStringLiteral("audio_player_screen_title"));
  title->setAlignment(Qt::AlignCenter);
  // The title lies across the row outside the layout, so it has to let clicks and window drags
  // through to what is behind it.
  title->setAttribute(Qt::WA_TransparentForMouseEvents);
  QFont font = title->font();
  font.setPixelSize(15);
  font.setWeight(QFont::DemiBold);
  title->setFont(font);
  // The view watches the bar's size, because a widget outside the layout is not moved along with
  // it.
  bar->installEventFilter(view);
}

void AudioPlayerTopBar::placeTitle() {
  // 220 in from either side; a window too narrow for that keeps the title clear of the buttons.
  bar->layout()->activate();
  // The row was activated just before, so the buttons' positions are current even right after one
  // was shown or hidden. At 800 wide, 360 px remain between the 220 px insets and are used. At 500
  // they would leave 60, so the buttons decide: the close button ends at 78 + 36 = 114, the inset
  // is 122 and the room 256. Below 48 px of room the title is hidden.
  const int w = bar->width();
  int needed = 0;
  for (QWidget* part : {static_cast<QWidget*>(closeButton), static_cast<QWidget*>(speedBadge),
                        static_cast<QWidget*>(speedButton), static_cast<QWidget*>(miniButton)}) {
    // `isHidden` tells what was hidden on purpose; `isVisible` would be false for all buttons
    // until the window is shown.
    if (part->isHidden()) continue;
    const QRect g = part->geometry();
    needed = std::max(needed, g.center().x() < w / 2 ? g.right() + 1 : w - g.left());
  }
  const int inset = w - 2 * 220 >= 80 ? 220 : needed + 8;
  const int room = w - 2 * inset;
  title->setVisible(room >= 48);
  title->setGeometry(inset, 0, std::max(0, room), kApvTopBarHeight);
  title->setText(
      title->fontMetrics().elidedText(AppLocalizations::playerAudioPlayerTitle(), Qt::ElideRight, std::max(0, room)));
  // Keeps the title beneath the buttons in the stacking order.
  title->lower();
}

void AudioPlayerTopBar::setSpeed(double speed) {
  const std::optional<QString> badge = audioSpeedBadgeText(speed);
  speedBadge->setVisible(bool(badge));
  if (badge) speedBadge->setText(*badge);
  // The badge takes part in the row, so its coming, going or changing width can alter the space
  // left for the title.
  placeTitle();
}

void AudioPlayerTopBar::setMiniPlayerOffered(bool offered) {
  miniButton->setVisible(offered);
  placeTitle();
}

void AudioPlayerTopBar::retranslate() {
  // The title's text is set in there, together with its elision, so this call is what translates
  // it.
  placeTitle();
  apvTip(closeButton, AppLocalizations::commonClose());
  apvTip(speedBadge, AppLocalizations::playerPlaybackSpeed());
  apvTip(speedButton, AppLocalizations::playerPlaybackSpeed());
  apvTip(miniButton, AppLocalizations::playerOpenMiniPlayer());
}

// The icons are drawn in a given colour, which a style sheet cannot change, so they are made again
// for each theme.
void AudioPlayerTopBar::restyle(const QColor& ink) {
  closeButton->setIcon(videoIcon(VideoIcon::close, ink, 20));
  speedButton->setIcon(videoIcon(VideoIcon::speed, ink, 20));
  miniButton->setIcon(playerIcon(PlayerIcon::minimize, ink, 20));
}

AudioPlayerPage::AudioPlayerPage(AudioPlayerView* view, const downloads::DownloadEntity& download, core::Brand brand) {
  scroll = new QScrollArea(view);
  scroll->setObjectName(QStringLiteral("audio_player_content"));
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->viewport()->setAutoFillBackground(false);
  // Both are watched for different reasons: the scroll area's size decides all the metrics, while
  // the viewport also shrinks when a scroll bar appears, which changes just the width for the
  // column.
  scroll->installEventFilter(view);
  scroll->viewport()->installEventFilter(view);
  // The shadows are the view's: they follow the content as it scrolls.
  QObject::connect(scroll->verticalScrollBar(), &QScrollBar::valueChanged, view, [view] { view->update(); });

  body = new QWidget(scroll);
  body->setAutoFillBackground(false);
  auto* bodyBox = new QVBoxLayout(body);
  column = new QWidget(body);
  column->setMaximumWidth(680);
  bodyBox->addWidget(column, 0, Qt::AlignHCenter | Qt::AlignVCenter);
  scroll->setWidget(body);

  columnBox = new QVBoxLayout(column);
  columnBox->setContentsMargins(0, 0, 0, 0);
  columnBox->setSpacing(0);
  // This stretch and the one `addBuffering` puts last share the spare height, which centres the
  // content when the page is taller than it needs.
  columnBox->addStretch(1);
  buildArtwork(download, brand);
  columnBox->addWidget(artwork, 0, Qt::AlignHCenter);
  sectionGaps[0] = addGap(16);
  trackTitle = new QLabel(audioTrackTitle(download), column);
  trackTitle->setObjectName(QStringLiteral("audio_player_track_title"));
  trackTitle->setAlignment(Qt::AlignCenter);
  trackTitle->setWordWrap(true);
  QFont big = trackTitle->font();
  big.setPixelSize(24);
  big.setWeight(QFont::Bold);
  trackTitle->setFont(big);
  // Limits the wrapped title to two lines; whatever is longer is cut off at that height.
  trackTitle->setMaximumHeight(QFontMetrics(big).lineSpacing() * 2 + 2);
  columnBox->addWidget(trackTitle);
  facts = audioTrackFacts(download);
  trackFacts = new QLabel(column);
  trackFacts->setObjectName(QStringLiteral("audio_player_track_facts"));
  trackFacts->setAlignment(Qt::AlignCenter);
  trackFacts->setToolTip(facts);
  columnBox->addWidget(trackFacts);
  sectionGaps[1] = addGap(16);

  // The timeline's signals are passed straight on as the view's own, so listeners need to know the
  // view alone.
  timeline = new AudioTimeline(download.chapters(), brand, column);
  QObject::connect(timeline, &AudioTimeline::seekRequested, view, &AudioPlayerView::seekRequested);
  QObject::connect(timeline, &AudioTimeline::chapterRequested, view, &AudioPlayerView::chapterRequested);
  columnBox->addWidget(timeline);
  controlsGaps[0] = addGap(12);
}

void AudioPlayerPage::buildArtwork(const downloads::DownloadEntity& download, core::Brand brand) {
  const int radius = audioPlayerCornerRadius(brand);
  artwork = new ApvArtworkFrame(radius, column);
  const std::optional<QString> thumbnail = download.preferredThumbnail();
  if (!thumbnail) {
    artworkContent = new ApvDefaultArtwork(brand, radius, artwork);
  } else {
    controls::AppCachedImageOptions options;
    // Decoded once at the largest side the artwork takes.
    options.width = 360;
    options.height = 360;
    options.fit = controls::ImageFit::cover;
    options.radius = radius;
    options.fallbackSource = download.thumbnail.value_or(QString());
    // Called by the image widget later, hence the captures by value. The picture that replaces a
    // failed thumbnail sits inside that widget, so `artworkContent` still points at the image and
    // `setEmbeddedCover` has to ask it whether it failed.
    options.errorView = [brand, radius] { return new ApvDefaultArtwork(brand, radius, nullptr); };
    auto* image = new controls::AppCachedImage(*thumbnail, options, artwork);
    image->setObjectName(QStringLiteral("audio_player_artwork_image"));
    image->setAttribute(Qt::WA_TransparentForMouseEvents);
    artworkContent = image;
  }
  artwork->layout()->addWidget(artworkContent);
}

// Appends to the end of the column, so the order of the calls is the order on the page.
QWidget* AudioPlayerPage::addGap(int height) {
  QWidget* gap = apvGap(column, height);
  columnBox->addWidget(gap);
  return gap;
}

// Has to be the last section added, since it closes the column with the lower stretch.
void AudioPlayerPage::addBuffering() {
  bufferingGap = addGap(12);
  buffering = new QProgressBar(column);
  buffering->setObjectName(QStringLiteral("audio_player_buffering"));
  // A range from 0 to 0 turns the bar into a busy indicator without a value.
  buffering->setRange(0, 0);
  buffering->setTextVisible(false);
  buffering->setFixedHeight(2);
  // The application's style gives every progress bar a 3 px floor; this one is a 2 px line.
  buffering->setStyleSheet(QStringLiteral("QProgressBar { min-height: 2px; max-height: 2px; }"));
  columnBox->addWidget(buffering);
  bufferingGap->hide();
  buffering->hide();
  columnBox->addStretch(1);
}

void AudioPlayerPage::elideFacts() {
  // The minimum width is the one that `apvFitColumn` has just fixed for the column. At least 40 px
  // are assumed, so a very narrow page still gets a piece of text.
  const int room = std::max(40, column->minimumWidth());
  trackFacts->setText(trackFacts->fontMetrics().elidedText(facts, Qt::ElideRight, room));
}

AudioTransportRow::AudioTransportRow(AudioPlayerView* view, QWidget* parent) {
  scroll = new QScrollArea(parent);
  scroll->setObjectName(QStringLiteral("audio_player_transport"));
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  scroll->viewport()->setAutoFillBackground(false);
  row = new QWidget(scroll);
  row->setAutoFillBackground(false);
  auto* box = new QHBoxLayout(row);
  box->setContentsMargins(0, 4, 0, 4);
  box->setSpacing(0);
  box->addStretch(1);
  previousButton = apvIconButton(row, "audio_player_skip_previous", 28, 12);
  rewindButton = apvIconButton(row, "audio_player_rewind", 28, 12);
  // Sized apart from the other buttons: at 64 px square, the sheet's radius of 32 makes it a
  // circle.
  playButton = new QToolButton(row);
  playButton->setObjectName(QStringLiteral("audio_player_play_button"));
  playButton->setFixedSize(64, 64);
  playButton->setIconSize(QSize(36, 36));
  playButton->setCursor(Qt::PointingHandCursor);
  forwardButton = apvIconButton(row, "audio_player_forward", 28, 12);
  nextButton = apvIconButton(row, "audio_player_skip_next", 28, 12);
  box->addWidget(previousButton);
  box->addWidget(rewindButton);
  box->addSpacing(20);
  box->addWidget(playButton);
  box->addSpacing(20);
  box->addWidget(forwardButton);
  box->addWidget(nextButton);
  box->addStretch(1);
  QObject::connect(previousButton, &QToolButton::clicked, view, &AudioPlayerView::skipPreviousRequested);
  QObject::connect(rewindButton, &QToolButton::clicked, view, &AudioPlayerView::seekBackwardRequested);
  QObject::connect(playButton, &QToolButton::clicked, view, &AudioPlayerView::playPauseRequested);
  QObject::connect(forwardButton, &QToolButton::clicked, view, &AudioPlayerView::seekForwardRequested);
  QObject::connect(nextButton, &QToolButton::clicked, view, &AudioPlayerView::skipNextRequested);
  // Both stay hidden until `setQueue` reports a neighbour to go to.
  previousButton->hide();
  nextButton->hide();
  scroll->setWidget(row);
  // The row is 64 px plus 4 above and below, so 72; the further 12 leave space for the sideways
  // scroll bar, as vertical scrolling is turned off.
  scroll->setFixedHeight(row->sizeHint().height() + 12);
}

// Does not return early for an unchanged value, because `restyle` and `retranslate` call it with
// the stored one to renew the icon and the texts.
void AudioTransportRow::setPlaying(bool value) {
  playing = value;
  const theme::AppSemanticColors r = apvRoles();
  playButton->setIcon(playerIcon(playing ? PlayerIcon::pause : PlayerIcon::play, apvColor(r.onAccent), 36));
  playButton->setToolTip(playing ? AppLocalizations::playerPause() : AppLocalizations::playerPlay());
  playButton->setAccessibleName(playButton->toolTip());
}

void AudioTransportRow::retranslate() {
  apvTip(previousButton, AppLocalizations::playbackQueueSkipPrevious());
  apvTip(rewindButton, AppLocalizations::playerRewind10s());
  apvTip(forwardButton, AppLocalizations::playerForward10s());
  apvTip(nextButton, AppLocalizations::playbackQueueSkipNext());
}

void AudioTransportRow::restyle() {
  const QColor muted = apvColor(apvRoles().textMuted);
  previousButton->setIcon(videoIcon(VideoIcon::skipPrevious, muted, 28));
  rewindButton->setIcon(videoIcon(VideoIcon::replay10, muted, 28));
  forwardButton->setIcon(videoIcon(VideoIcon::forward10, muted, 28));
  nextButton->setIcon(videoIcon(VideoIcon::skipNext, muted, 28));
}

AudioSecondaryControls::AudioSecondaryControls(AudioPlayerView* view, QWidget* parent) {
  box = new QWidget(parent);
  box->setObjectName(QStringLiteral("audio_player_secondary"));
  volumeGroup = new QWidget(box);
  volumeGroup->setObjectName(QStringLiteral("audio_player_volume_group"));
  auto* volumeRow = new QHBoxLayout(volumeGroup);
  volumeRow->setContentsMargins(0, 0, 0, 0);
  volumeRow->setSpacing(8);
  muteButton = apvIconButton(volumeGroup, "audio_player_mute_button", 20, 6);
  volumeSlider = new QSlider(Qt::Horizontal, volumeGroup);
  volumeSlider->setObjectName(QStringLiteral("audio_player_volume_slider"));
  volumeSlider->setRange(0, 100);
  volumeSlider->setFixedWidth(kApvVolumeSliderWidth);
  volumeRow->addWidget(muteButton);
  volumeRow->addWidget(volumeSlider);
  QObject::connect(muteButton, &QToolButton::clicked, view, &AudioPlayerView::muteRequested);
  // Each slider step sends a request as a fraction, 45 becoming 0.45. Values set by code must not
  // come through here, which `setVolume` takes care of.
  QObject::connect(volumeSlider, &QSlider::valueChanged, view,
                   [view](int value) { Q_EMIT view->volumeRequested(value / 100.0); });

  toggleGroup = new QWidget(box);
  toggleGroup->setObjectName(QStringLiteral("audio_player_queue_toggles"));
  auto* toggles = new QHBoxLayout(toggleGroup);
  toggles->setContentsMargins(0, 0, 0, 0);
  toggles->setSpacing(4);
  shuffleButton = apvIconButton(toggleGroup, "audio_player_shuffle", 20, 8);
  repeatButton = apvIconButton(toggleGroup, "audio_player_repeat", 20, 8);
  toggles->addWidget(shuffleButton);
  toggles->addWidget(repeatButton);
  QObject::connect(shuffleButton, &QToolButton::clicked, view, &AudioPlayerView::shuffleRequested);
  QObject::connect(repeatButton, &QToolButton::clicked, view, &AudioPlayerView::repeatRequested);
  toggleGroup->hide();
  arrange(false);
}

void AudioSecondaryControls::arrange(bool wrap) {
  wrapped = wrap;
  // A widget can hold one layout at a time, so the old one has to go before the new one is made.
  // Deleting it leaves the two groups alone, as they are children of `box`; on the first call
  // there is none, and deleting null does nothing.
  delete box->layout();
  if (wrap) {
    auto* flow = new core::FlowLayout(box, 16, 8);
    flow->setContentsMargins(0, 0, 0, 0);
    flow->addWidget(volumeGroup);
    flow->addWidget(toggleGroup);
    return;
  }
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(0, 0, 0, 0);
  row->addWidget(volumeGroup);
  row->addStretch(1);
  row->addWidget(toggleGroup);
}

void AudioSecondaryControls::setVolume(double value) {
  volume = value;
  // Without the blocker, a volume reported by the player would go back out as a request, rounded
  // to whole percents. Values outside 0 to 1 are limited for the slider alone: 1.3 puts it at 100
  // while `volume` keeps 1.3.
  const QSignalBlocker quiet(volumeSlider);
  volumeSlider->setValue(int(std::lround(std::clamp(value, 0.0, 1.0) * 100)));
  // Just an exact zero shows the muted icon. 0.004 rounds the slider to 0 but still counts as
  // quiet, and 0.5 already gets the loud icon.
  const PlayerIcon icon = value == 0    ? PlayerIcon::volumeOff
                          : value < 0.5 ? PlayerIcon::volumeDown
                                        : PlayerIcon::volumeUp;
  muteButton->setIcon(playerIcon(icon, apvColor(apvRoles().textMuted), 20));
}

void AudioSecondaryControls::setQueue(const PlaybackQueueState& state) {
  queue = state;
  // Shuffle and repeat are hidden while the queue is empty.
  toggleGroup->setVisible(!state.items.isEmpty());
  refreshIcons();
}

void AudioSecondaryControls::refreshIcons() {
  const theme::AppSemanticColors r = apvRoles();
  const QColor on = apvColor(r.accent), off = apvColor(r.textMuted);
  shuffleButton->setIcon(playerIcon(PlayerIcon::shuffle, queue.shuffle ? on : off, 20));
  shuffleButton->setProperty("on", queue.shuffle);
  // Repeating one item has an icon of its own. The other modes share the plain repeat icon and
  // differ in colour: muted when off, accent when on.
  const bool repeating = queue.repeatMode != QueueRepeatMode::off;
  repeatButton->setIcon(
      playerIcon(queue.repeatMode == QueueRepeatMode::repeatOne ? PlayerIcon::repeatOne : PlayerIcon::repeat,
                 repeating ? on : off, 20));
  repeatButton->setProperty("on", repeating);
}

void AudioSecondaryControls::retranslate() {
  apvTip(muteButton, AppLocalizations::playerToggleMute());
  volumeSlider->setAccessibleName(AppLocalizations::playerVolume());
  apvTip(shuffleButton, AppLocalizations::playbackQueueShuffle());
  apvTip(repeatButton, AppLocalizations::playbackQueueRepeat());
}

AudioLoadErrorView::AudioLoadErrorView(AudioPlayerView* view, QWidget* parent) {
  box = new QWidget(parent);
  box->setObjectName(QStringLiteral("audio_player_load_error"));
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 8, 0, 8);
  column->setSpacing(12);
  icon = new QLabel(box);
  icon->setObjectName(QStringLiteral("audio_player_load_error_icon"));
  icon->setAlignment(Qt::AlignCenter);
  column->addWidget(icon);
  message = new QLabel(box);
  message->setObjectName(QStringLiteral("audio_player_load_error_message"));
  message->setAlignment(Qt::AlignCenter);
  message->setWordWrap(true);
  column->addWidget(message);
  closeButton = new QPushButton(box);
  closeButton->setObjectName(QStringLiteral("audio_player_load_error_close"));
  closeButton->setCursor(Qt::PointingHandCursor);
  QObject::connect(closeButton, &QPushButton::clicked, view, &AudioPlayerView::closeRequested);
  column->addWidget(closeButton, 0, Qt::AlignHCenter);
  box->hide();
}

void AudioLoadErrorView::restyle() {
  icon->setPixmap(playerIcon(PlayerIcon::errorOutline, apvColor(apvRoles().error), 40).pixmap(40, 40));
}

namespace {

// Fixes the column's width and chooses the matching layout for the secondary controls. It runs at
// each resize of the scroll area or its viewport, so it sets the width or rebuilds the row just
// when something differs.
void apvFitColumn(AudioPlayerPage& page, AudioSecondaryControls& secondary) {
  // Within the padding of what the scroll bar leaves, at most 680.
  QWidget* column = page.column;
  // The 64 are the body's side margins of 32 each: a viewport of 500 gives 436, one of 800 gives
  // 736 and is held at 680.
  const int available = std::min(680, std::max(0, page.scroll->viewport()->width() - 64));
  if (column->width() != available || column->minimumWidth() != available) column->setFixedWidth(available);
  if (audioSecondaryControlsWrap(available) != secondary.wrapped) secondary.arrange(!secondary.wrapped);
  page.elideFacts();
}

// Sizes the page to the area below the top bar.
void apvApplyMetrics(AudioPlayerPage& page, AudioSecondaryControls& secondary) {
  // Takes the scroll area's outer size, not the viewport's, so that a scroll bar coming or going
  // does not change the metrics that decide whether one is needed.
  const QSize area = page.scroll->size();
  page.metrics = AudioPlayerViewportMetrics::resolve(area.height(), area.width());
  const int vp = int(page.metrics.verticalPadding);
  page.body->layout()->setContentsMargins(32, vp, 32, vp);
  // Makes the column at least fill the visible height, which gives the stretches something to
  // share: 700 px with a padding of 24 makes 652. Taller content goes beyond it and scrolls.
  page.column->setMinimumHeight(std::max(0, area.height() - 2 * vp));
  const int side = int(std::lround(page.metrics.artworkSize));
  page.artwork->setFixedSize(side, side);
  for (QWidget* g : page.sectionGaps) g->setFixedHeight(int(page.metrics.sectionSpacing));
  for (QWidget* g : page.controlsGaps) g->setFixedHeight(int(page.metrics.controlsSpacing));
  apvFitColumn(page, secondary);
}

}  // namespace

// ---- the view ----

AudioPlayerView::AudioPlayerView(const downloads::DownloadEntity& download, core::Brand brand, QWidget* parent)
    : QWidget(parent), brand_(brand) {
  setObjectName(QStringLiteral("audio_player_view"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  // The bar is the window's caption area: the window manager moves the window by it.
  topBar_ = std::make_unique<AudioPlayerTopBar>(this);
  auto* drag = new navigation::WindowDragArea(topBar_->bar, this);
  outer->addWidget(new navigation::WindowCaptionFrame(drag, {true, true, false, false}, this));

  // From here the order matters twice. Each section is appended to the column below the last one,
  // and the transport, secondary and error sections take the column as their parent, so the page
  // has to exist before them.
  page_ = std::make_unique<AudioPlayerPage>(this, download, brand_);
  outer->addWidget(page_->scroll, 1);
  transport_ = std::make_unique<AudioTransportRow>(this, page_->column);
  page_->columnBox->addWidget(transport_->scroll);
  page_->controlsGaps[1] = page_->addGap(12);
  secondary_ = std::make_unique<AudioSecondaryControls>(this, page_->column);
  page_->columnBox->addWidget(secondary_->box);
  error_ = std::make_unique<AudioLoadErrorView>(this, page_->column);
  page_->columnBox->addWidget(error_->box);
  page_->addBuffering();

  // Starting values for the time before the owner reports any: no mini-player button and normal
  // speed.
  setMiniPlayerOffered(false);
  setSpeed(1.0);
  // Needs every section in place, as it styles them one after the other. The same goes for the
  // texts and the metrics that follow.
  restyle();
  retranslate();
  apvApplyMetrics(*page_, *secondary_);
}

// Defined here, where the section structs held by the smart pointers are complete types and can be
// deleted.
AudioPlayerView::~AudioPlayerView() = default;

const AudioPlayerViewportMetrics& AudioPlayerView::metrics() const { return page_->metrics; }
bool AudioPlayerView::secondaryWrapped() const { return secondary_->wrapped; }
AudioTimeline* AudioPlayerView::timeline() const { return page_->timeline; }
QWidget* AudioPlayerView::artwork() const { return page_->artwork; }

void AudioPlayerView::setEmbeddedCover(const QImage& cover) {
  if (cover.isNull() || !page_->artwork || !page_->artworkContent) return;
  // Only over our own artwork or a stored picture that could not be shown: a thumbnail that shows stays.
  const auto* stored = qobject_cast<const controls::AppCachedImage*>(page_->artworkContent);
  // After a cover has been set, the content has another object name and is no stored picture, so a
  // second call changes nothing.
  const bool ours = page_->artworkContent->objectName() == QLatin1String("audio_player_default_wave_artwork");
  if (!ours && !(stored && cachedPictureFailed(stored))) return;
  const int radius = audioPlayerCornerRadius(brand_);
  auto* image = new EmbeddedCoverView(cover, radius, page_->artwork);
  image->setObjectName(QStringLiteral("audio_player_embedded_cover"));
  // The item that held the default artwork is ours to free.
  delete page_->artwork->layout()->replaceWidget(page_->artworkContent, image);
  // Deleted from the event loop instead of at once, in case this call came from a callback of the
  // very widget being replaced.
  page_->artworkContent->deleteLater();
  page_->artworkContent = image;
  // A child created under a visible parent starts hidden, so it has to be shown explicitly.
  image->show();
}
void AudioPlayerView::whenStoredArtworkFails(std::function<void()> failed) {
  // The cast gives null when the content is not a stored picture, as with a download that has no
  // thumbnail.
  whenCachedPictureFails(qobject_cast<controls::AppCachedImage*>(page_->artworkContent), std::move(failed));
}

QWidget* AudioPlayerView::contentArea() const { return page_->scroll; }

// Searches the whole tree below the view and gives null when no widget has the name.
QWidget* AudioPlayerView::find(const char* objectName) const {
  return findChild<QWidget*>(QString::fromLatin1(objectName));
}

// ---- values ----

void AudioPlayerView::setTimes(qint64 positionMs, qint64 durationMs) const {
  page_->timeline->setTimes(positionMs, durationMs);
}

void AudioPlayerView::setPlaying(bool playing) { transport_->setPlaying(playing); }

void AudioPlayerView::setVolume(double volume) { secondary_->setVolume(volume); }

void AudioPlayerView::setSpeed(double speed) { topBar_->setSpeed(speed); }

void AudioPlayerView::setBuffering(bool buffering) {
  // The gap goes with the bar, so no empty 12 px are left in the column while nothing is
  // buffering.
  page_->bufferingGap->setVisible(buffering);
  page_->buffering->setVisible(buffering);
}

void AudioPlayerView::setQueue(const PlaybackQueueState& queue) {
  transport_->previousButton->setVisible(queue.hasPrevious);
  transport_->nextButton->setVisible(queue.hasNext);
  secondary_->setQueue(queue);
}

void AudioPlayerView::setLoadError(const QString& message) {
  // The artwork, the title and the facts stay. The other parts are hidden one by one because they
  // share the column with the message, and their space closes up once they are hidden.
  error_->message->setText(message);
  for (QWidget* part : {static_cast<QWidget*>(page_->timeline), page_->controlsGaps[0],
                        static_cast<QWidget*>(transport_->scroll), page_->controlsGaps[1], secondary_->box})
    part->hide();
  error_->box->show();
}

void AudioPlayerView::setMiniPlayerOffered(bool offered) { topBar_->setMiniPlayerOffered(offered); }

void AudioPlayerView::retranslate() {
  topBar_->retranslate();
  setAccessibleName(AppLocalizations::playerAudioPlayerTitle());
  transport_->retranslate();
  secondary_->retranslate();
  error_->closeButton->setText(AppLocalizations::commonClose());
  // The play button's texts depend on its state, so they are renewed by setting the stored state
  // again.
  transport_->setPlaying(transport_->playing);
  page_->timeline->retranslate();
}

void AudioPlayerView::restyle() {
  // Stored before the style sheet is set. Setting the sheet can send a palette change back to this
  // view, and `changeEvent` would restyle again if the theme still looked new.
  styledFor_ = theme::Appearance::current();
  const theme::AppSemanticColors r = apvRoles();
  const int radius = audioPlayerCornerRadius(brand_);
  const QColor ink = apvColor(r.text);
  const QString text = ink.name(), muted = apvColor(r.textMuted).name(), accent = apvColor(r.accent).name();
  // A bare list of three numbers, so the sheet can combine it with different alphas, as in
  // `rgba(%5,26)` for hover and `rgba(%5,46)` for pressed.
  const QString inkRgb = QStringLiteral("%1,%2,%3").arg(ink.red()).arg(ink.green()).arg(ink.blue());
  // The `arg` calls below each fill the lowest placeholder numbers still left, so their order is
  // the numbering: adding a placeholder in the middle means renumbering those after it. The radius
  // is limited for small parts; with 24, the badge gets 10 and the chapter button 15, half its
  // height of 30.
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
  topBar_->restyle(ink);
  transport_->restyle();
  error_->restyle();
  page_->timeline->restyle();
  // These calls repeat the stored values to get icons in the new colours. None of them sends a
  // request, as the slider's signals are blocked meanwhile.
  transport_->setPlaying(transport_->playing);
  secondary_->setVolume(secondary_->volume);
  secondary_->refreshIcons();
  update();
}

// ---- layout ----

bool AudioPlayerView::eventFilter(QObject* watched, QEvent* event) {
  // The sections install this filter as they are built, so a part may not be there yet.
  QScrollArea* scroll = secondary_ ? page_->scroll : nullptr;
  // The secondary section is built after the page and both control gaps, so its presence means
  // that everything the metrics touch is there. The events are just observed and still reach their
  // widgets.
  if (scroll && watched == scroll && event->type() == QEvent::Resize) apvApplyMetrics(*page_, *secondary_);
  if (scroll && watched == scroll->viewport() && event->type() == QEvent::Resize) apvFitColumn(*page_, *secondary_);
  if (topBar_ && watched == topBar_->bar && event->type() == QEvent::Resize) topBar_->placeTitle();
  return QWidget::eventFilter(watched, event);
}

void AudioPlayerView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), audioPageBackground(brand_));
  // Soft shadows under the artwork and the play button, painted here in rings: a blur effect
  // would render both again on every frame.
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  // The shadows are clipped to the scroll area, so artwork scrolled upwards does not cast one over
  // the top bar. They show through because the scroll area's viewport and the body paint no
  // background.
  const QRect area(page_->scroll->mapTo(this, QPoint(0, 0)), page_->scroll->size());
  p.setClipRect(area);
  const auto shadow = [&](QWidget* under, qreal radius, int spread, int drop, int alpha) {
    // The play button is not visible after a load error, and its shadow has to go with it.
    if (!under->isVisible()) return;
    const QRectF box(under->mapTo(this, QPoint(0, 0)), under->size());
    for (int i = spread; i >= 1; --i) {
      // The rings are filled shapes drawn from the largest to the smallest, so their alphas add up
      // towards the middle. For the play button, with spread 8 and alpha 90, the outermost gets 90
      // * 1 / 64 = 1 and the innermost 90 * 8 / 64 = 11 in whole numbers. The widget, painted
      // later, covers the centre.
      p.setBrush(QColor(0, 0, 0, alpha * (spread - i + 1) / (spread * spread)));
      p.drawRoundedRect(box.adjusted(-i, -i + drop, i, i + drop), radius + i, radius + i);
    }
  };
  shadow(page_->artwork, audioPlayerCornerRadius(brand_), 14, 6, 110);
  shadow(transport_->playButton, 32, 8, 3, 90);
}

void AudioPlayerView::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange) retranslate();
  // Only a new theme restyles: reparenting and style sheets send palette changes of their own.
  if (event->type() == QEvent::PaletteChange && theme::Appearance::current() != styledFor_) restyle();
  QWidget::changeEvent(event);
}

}  // namespace app::player
