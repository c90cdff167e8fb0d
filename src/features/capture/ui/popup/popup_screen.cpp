/*
 * Builds and paints the capture popup: a header, a countdown bar, a body with picture and title,
 * an optional error line and a bottom area with either buttons or a result. FloatingCaptureHome
 * reads what it shows from FloatingCaptureHomeState, and each changed signal runs rebuild(), which
 * discards body, error line and bottom and builds them anew. User actions go back through the
 * state's commands(), while hover, focus and menu activity are reported to the state directly.
 * Countdown ticks bypass the rebuild and reach the bar alone. Pictures are fetched by URL, decoded
 * on a thread pool and handed back on the GUI thread, where guarded pointers catch widgets that a
 * rebuild has deleted meanwhile.
 */
#include "features/capture/ui/popup/popup_screen.h"

#include "core/l10n/bidi.h"
#include "core/links/uri.h"
#include "core/platform/video_platform.h"
#include "features/capture/ui/capture_icons.h"
#include "features/capture/ui/popup/popup_controller.h"
#include "widgets/controls/app_cached_image.h"

#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QFutureWatcher>
#include <QtCore/QRegularExpression>
#include <QtCore/QUrl>
#include <QtGui/QEnterEvent>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QScreen>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace app::capture {

namespace {

// Captured texts are shown as one plain line each: line breaks become spaces and the text is
// isolated, so direction overrides inside it end with it.
QString plainLine(const QString& text) {
  QString line = text;
  line.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
  // Cut before the text is isolated, so the cut cannot take off the mark that ends the isolation.
  // The limit also bounds the measuring that ElidedLabel does on each paint.
  if (line.size() > 2000) line = line.left(2000);
  return l10n::fsiIsolate(line);
}

QLabel* label(const QString& text, int px, int weight, QWidget* parent, const char* role = nullptr) {
  auto* l = new QLabel(parent);
  // QLabel guesses the format by default and would render text that looks like HTML as rich text.
  // File names and error messages must appear as typed.
  l->setTextFormat(Qt::PlainText);
  QFont f = l->font();
  f.setPixelSize(px);
  f.setWeight(static_cast<QFont::Weight>(weight));
  l->setFont(f);
  l->setText(text);
  // The role picks the colour from popupStyleSheet(), through selectors such as
  // QLabel[role="danger"]. A label without a role gets the primary text colour.
  if (role) l->setProperty("role", QString::fromLatin1(role));
  return l;
}

// A label that cuts its text to `lines` lines with an ellipsis at the end.
class ElidedLabel final : public QWidget {
 public:
  // The height is fixed from the line count, so the layout does not depend on how long the text
  // is. With a line spacing of 19 px and two lines, 38 * 1.05 = 39.9 is rounded up to 40, plus 1
  // gives 41 px. The font must be set before fontMetrics() is read, or the height would belong to
  // the inherited font.
  ElidedLabel(QString text, int px, int weight, QColor colour, int lines, QWidget* parent)
      : QWidget(parent), text_(std::move(text)), colour_(std::move(colour)), lines_(lines) {
    QFont f = font();
    f.setPixelSize(px);
    f.setWeight(static_cast<QFont::Weight>(weight));
    setFont(f);
    // The text is painted by hand and may be cut, so assistive tools get the full text from here.
    setAccessibleName(text_);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(static_cast<int>(std::ceil(fontMetrics().lineSpacing() * lines_ * 1.05)) + 1);
  }

 protected:
  // Lines are broken anew on each paint from the current width, so a resize needs no cached layout
  // to be updated.
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setPen(colour_);
    const QFontMetrics metrics = fontMetrics();
    QString rest = text_;
    int y = 0;
    for (int line = 0; line < lines_ && !rest.isEmpty(); ++line) {
      // The last permitted line takes all that is left and elides it. A one-line label goes
      // straight here, and text that fits is drawn unchanged.
      if (line == lines_ - 1) {
        painter.drawText(QRect(0, y, width(), metrics.height()), Qt::AlignLeading | Qt::AlignVCenter,
                         metrics.elidedText(rest, Qt::ElideRight, width()));
        break;
      }
      // Starts with the whole rest and steps back one word at a time until it fits.
      int fit = rest.size();
      while (fit > 1 && metrics.horizontalAdvance(rest.left(fit)) > width()) {
        const int space = rest.lastIndexOf(QLatin1Char(' '), fit - 1);
        // Without a space to break at, as in a long link, an eighth is dropped per step: 80
        // characters become 70, then 62. At least one character goes each time, so the loop ends.
        // The fit > 1 condition leaves one character to draw, so the rest always gets shorter.
        fit = space > 0 ? space : fit - std::max(1, fit / 8);
      }
      painter.drawText(QRect(0, y, width(), metrics.height()), Qt::AlignLeading | Qt::AlignVCenter, rest.left(fit));
      // The break falls in front of the space, so trimming keeps the next line from starting with
      // it.
      rest = rest.mid(fit).trimmed();
      y += metrics.lineSpacing();
    }
  }

 private:
  QString text_;
  QColor colour_;
  int lines_;
};

// Buttons take Enter as well as Space, and the focus by Tab or a click only.
class PopupButton final : public QPushButton {
 public:
  using QPushButton::QPushButton;

 protected:
  // Other keys go to the base class. Escape is ignored there unless the button is held down, so it
  // climbs to FloatingCaptureHome::keyPressEvent(), which dismisses the popup.
  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
      click();
      return;
    }
    QPushButton::keyPressEvent(event);
  }
};

class PopupToolButton final : public QToolButton {
 public:
  using QToolButton::QToolButton;

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
      if (menu()) {
        // click() would not open the menu of an InstantPopup button. showMenu() returns when the
        // menu has closed, and a rebuild may have replaced this button by then, so nothing here
        // touches it afterwards.
        showMenu();
      } else {
        click();
      }
      return;
    }
    QToolButton::keyPressEvent(event);
  }
};

// Shared set-up for the push buttons of the bottom area. The object name is more than a label for
// lookups: rebuild() uses it to give the focus back to the replacement button, so it must stay the
// same from one build to the next.
PopupButton* button(const QString& text, const QIcon& icon, QWidget* parent, std::function<void()> action,
                    const char* name) {
  auto* b = new PopupButton(icon, text, parent);
  b->setObjectName(QString::fromLatin1(name));
  b->setFocusPolicy(Qt::StrongFocus);
  b->setCursor(Qt::PointingHandCursor);
  // A new button has no tooltip yet, so an icon-only button gets an empty name here and its caller
  // sets the real one, as buildBottom() does for play.
  b->setAccessibleName(text.isEmpty() ? b->toolTip() : text);
  QObject::connect(b, &QPushButton::clicked, b, [action = std::move(action)] {
    if (action) action();
  });
  return b;
}

// The 3 px bar of the time left before the popup closes itself; only it repaints on a tick.
class CountdownBar final : public QWidget {
 public:
  CountdownBar(FloatingCaptureHomeState* state, const PopupPalette& palette, QWidget* parent)
      : QWidget(parent), state_(state), palette_(palette) {
    setObjectName(QStringLiteral("popup-countdown"));
    setFixedHeight(3);
    // A tick also updates the visibility, so the bar goes away as soon as the state reports no
    // progress, without a rebuild.
    connect(state, &FloatingCaptureHomeState::countdownTick, this, [this] {
      setVisible(state_ && state_->autoClose().progress().has_value());
      update();
    });
    setVisible(state->autoClose().progress().has_value());
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (!state_) return;
    const std::optional<double> progress = state_->autoClose().progress();
    if (!progress) return;
    QPainter painter(this);
    painter.fillRect(rect(), palette_.raised);
    // The progress is a fraction of the width: 0.25 of 300 px fills 75 px. Painting is not
    // mirrored by the layout direction, so right to left the same bar must be placed by hand and
    // starts at x = 225.
    const int filled = static_cast<int>(std::round(width() * *progress));
    if (layoutDirection() == Qt::RightToLeft) {
      painter.fillRect(QRect(width() - filled, 0, filled, height()), palette_.utilityAction);
    } else {
      painter.fillRect(QRect(0, 0, filled, height()), palette_.utilityAction);
    }
  }

 private:
  // Guarded, because the state is not owned here and may be destroyed before the bar.
  QPointer<FloatingCaptureHomeState> state_;
  PopupPalette palette_;
};

// The whole address must match, so one with a query string is not retried. The pattern is static
// and compiled once.
bool isMaxResThumbnail(const QString& url) {
  static const QRegularExpression pattern(
      QStringLiteral("^https?://(i\\.ytimg\\.com|img\\.youtube\\.com)/vi/[A-Za-z0-9_-]+/maxresdefault\\.jpg$"));
  return pattern.match(url).hasMatch();
}

// The 16:9 picture of the selected item: loading, the image, or the movie-icon fallback. A failed
// maximum-resolution thumbnail is tried once more in its high-quality form.
class ThumbnailView final : public QWidget {
 public:
  // Without an address nothing is loaded and the movie icon stays. The tap handler works in all
  // three picture states.
  ThumbnailView(std::optional<QString> url, const PopupPalette& palette, std::function<void()> onTap, QWidget* parent)
      : QWidget(parent), palette_(palette), onTap_(std::move(onTap)) {
    setObjectName(QStringLiteral("popup-thumbnail"));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setMinimumHeight(60);
    if (url && !url->isEmpty()) load(*url);
  }
  bool hasImage() const { return !image_.isNull(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The largest 16:9 box that fits, centred. In 300 x 200 the width limits it: 300 x 168.75,
    // with 15.625 px free above and below.
    const double w = std::min<double>(width(), height() * 16.0 / 9.0);
    const double h = w * 9.0 / 16.0;
    const QRectF box((width() - w) / 2.0, (height() - h) / 2.0, w, h);
    QPainterPath clip;
    clip.addRoundedRect(box, 8, 8);
    painter.setClipPath(clip);
    if (!image_.isNull()) {
      // The picture covers the box instead of fitting inside it, and the clip hides the excess. A
      // 480 x 360 picture in a 320 x 180 box is scaled to 320 x 240 and loses 30 px at the top and
      // the bottom.
      const QSizeF scaled = QSizeF(image_.size()).scaled(box.size(), Qt::KeepAspectRatioByExpanding);
      const QRectF target(box.center().x() - scaled.width() / 2, box.center().y() - scaled.height() / 2,
                          scaled.width(), scaled.height());
      painter.drawImage(target, image_);
      return;
    }
    painter.fillRect(box, palette_.placeholder);
    if (loading_) {
      painter.setPen(QPen(palette_.utilityAction, 2));
      // Qt counts arc angles in sixteenths of a degree. This one starts at twelve o'clock and
      // covers three quarters of the circle.
      painter.drawArc(QRectF(box.center().x() - 10, box.center().y() - 10, 20, 20), 90 * 16, 270 * 16);
    } else {
      paintCaptureIcon(painter, CaptureIcon::movie, QRectF(box.center().x() - 18, box.center().y() - 18, 36, 36),
                       palette_.textMuted);
    }
  }
  void mouseReleaseEvent(QMouseEvent*) override {
    if (onTap_) onTap_();
  }

 private:
  // Runs in two steps, a fetch and then a decode on the pool. Both answers arrive later, so each
  // step checks that the view still exists and that current_ is still the address it was started
  // for. An answer to a replaced request is dropped.
  void load(const QString& url) {
    current_ = url;
    loading_ = true;
    // rebuild() deletes the view whenever the state changes, even with a request still running.
    QPointer<ThumbnailView> self(this);
    controls::fetchCachedImageBody(QUrl(url), this, [self, url](std::optional<QByteArray> body) {
      if (!self || self->current_ != url) return;
      if (!body) {
        self->failed();
        return;
      }
      // The watcher is a child of the view and dies with it, which also ends the connection. A
      // decode already running then finishes unobserved.
      auto* watcher = new QFutureWatcher<QImage>(self.data());
      QObject::connect(watcher, &QFutureWatcher<QImage>::finished, self.data(), [self, watcher, url] {
        // Released before the checks, so that each way out of the handler frees the watcher.
        watcher->deleteLater();
        if (!self || self->current_ != url) return;
        const QImage image = watcher->result();
        if (image.isNull()) {
          self->failed();
          return;
        }
        self->image_ = image;
        self->loading_ = false;
        self->update();
      });
      // Decoding stays off the GUI thread. The task owns the bytes and holds nothing of the view,
      // so it can outlive it. The future is set after the connection, so a quick decode cannot
      // finish unnoticed.
      watcher->setFuture(QtConcurrent::run(&controls::cachedImageDecodePool(), [bytes = std::move(*body)] {
        return controls::decodeImageBounded(bytes, controls::ImageDecodeBound{640, 360});
      }));
    });
  }
  // Used for both a failed fetch and an undecodable picture. update() merely schedules a paint,
  // and load() sets loading_ again before that paint happens, so the fallback icon does not flash
  // ahead of the retry.
  void failed() {
    loading_ = false;
    update();
    if (retried_ || !isMaxResThumbnail(current_)) return;
    // Set before loading, so a second failure ends at the fallback icon instead of starting
    // another round.
    retried_ = true;
    QString next = current_;
    next.replace(QStringLiteral("maxresdefault.jpg"), QStringLiteral("hqdefault.jpg"));
    load(next);
  }

  PopupPalette palette_;
  std::function<void()> onTap_;
  // The address of the latest request, against which late answers are compared.
  QString current_;
  QImage image_;
  bool loading_ = false;
  bool retried_ = false;
};

// A rounded card in a row colour: fill and outline at the given opacities.
class StatusCard final : public QWidget {
 public:
  StatusCard(QColor colour, double fill, double outline, QWidget* parent)
      : QWidget(parent), colour_(std::move(colour)), fill_(fill), outline_(outline) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(withAlpha(colour_, outline_), 1));
    painter.setBrush(withAlpha(colour_, fill_));
    // The half-pixel inset puts the centre of the 1 px outline on pixel centres. Without it half
    // of the outline would fall outside the widget and be cut.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
  }

 private:
  QColor colour_;
  double fill_;
  double outline_;
};

class Spinner final : public QWidget {
 public:
  Spinner(QColor colour, int size, QWidget* parent) : QWidget(parent), colour_(std::move(colour)) {
    setFixedSize(size, size);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(colour_, 2, Qt::SolidLine, Qt::RoundCap));
    // The 2 px pen reaches 1 px to each side of the arc, so the arc is drawn 1 px inside the edge.
    painter.drawArc(QRectF(rect()).adjusted(1, 1, -1, -1), 90 * 16, 270 * 16);
  }

 private:
  QColor colour_;
};

// The card that heads each result: an icon at the top left, a title and a detail text. The detail
// may be a file name or an error message, so it goes through plainLine() and is elided to
// detailLines. The colour tints the icon, the fill and the outline alike.
QWidget* statusCard(const PopupPalette& p, QColor colour, double fill, CaptureIcon icon, int iconSize,
                    const QString& title, const QString& detail, int detailLines, QWidget* parent) {
  auto* card = new StatusCard(colour, fill, 0.30, parent);
  card->setObjectName(QStringLiteral("popup-status-card"));
  auto* row = new QHBoxLayout(card);
  row->setContentsMargins(10, 8, 10, 8);
  row->setSpacing(10);
  auto* glyph = new QLabel(card);
  glyph->setPixmap(captureIconPixmap(icon, colour, iconSize, card->devicePixelRatioF()));
  row->addWidget(glyph, 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  texts->addWidget(label(title, 16, QFont::Medium, card));
  auto* detailLabel = new ElidedLabel(plainLine(detail), 14, QFont::Normal, p.textSecondary, detailLines, card);
  detailLabel->setObjectName(QStringLiteral("popup-status-detail"));
  texts->addWidget(detailLabel);
  row->addLayout(texts, 1);
  return card;
}

}  // namespace

// Prefers the place above the button. For a 40 x 40 button at (100, 700) and a menu 200 px high,
// the top lands at 700 - 4 - 200 = 496. If the available area starts at 600, the menu goes below
// instead, at 739 + 1 + 4 = 744. The +1 is needed because QRect::bottom() is the last row inside
// the rectangle.
QPoint snoozeMenuPosition(const QRect& button, const QSize& menu, const QRect& available) {
  constexpr int kGap = 4;
  QPoint at(button.left(), button.top() - kGap - menu.height());
  // Without a known screen there is nothing to clamp against.
  if (!available.isValid()) return at;
  if (at.y() < available.top()) at.setY(button.bottom() + 1 + kGap);
  // std::clamp needs an upper bound that is not below the lower one. The std::max ensures that for
  // a menu wider than the area, which then sticks to the left edge. The next line does the same
  // for the height.
  at.setX(std::clamp(at.x(), available.left(), std::max(available.left(), available.right() + 1 - menu.width())));
  at.setY(std::clamp(at.y(), available.top(), std::max(available.top(), available.bottom() + 1 - menu.height())));
  return at;
}

// Decides whether the play button gives up its text so that the folder button beside it can keep
// its own. True means icon only.
bool FloatingCaptureHome::completedPlayIconOnly(const QFont& font, const QString& openFolderLabel,
                                                const QString& playLabel, double maxWidth) {
  // An unbounded width leaves room for both texts.
  if (!std::isfinite(maxWidth)) return false;
  QFont large = font;
  large.setPixelSize(16);
  large.setWeight(QFont::Medium);
  const QFontMetricsF metrics(large);
  const double playWidth = metrics.horizontalAdvance(playLabel);
  const double folderWidth = metrics.horizontalAdvance(openFolderLabel);
  // Take maxWidth 274 and a play text 30 px wide: room is 274 - 84 - 8 = 182. A folder text of 100
  // px needs 148 * 0.8 = 118.4, so both texts stay. One of 200 px needs 248 * 0.8 = 198.4, so play
  // becomes an icon. The factor accepts a slightly squeezed folder button before the play text is
  // dropped.
  const double room = maxWidth - (playWidth + 28 + 18 + 8) - 8;
  const double needed = (folderWidth + 24 + 16 + 8) * 0.8;
  return room < needed;
}

// The state must not be null here, although later handlers check for it. Header and countdown are
// created before rebuild() runs, because rebuild() compares the header's locale, sets the
// countdown's visibility and appends the other parts below these two.
FloatingCaptureHome::FloatingCaptureHome(FloatingCaptureHomeState* state, PopupPalette palette, QWidget* parent)
    : QWidget(parent), state_(state), palette_(std::move(palette)) {
  setObjectName(QStringLiteral("popup-home"));
  setAttribute(Qt::WA_Hover);
  // A click on an empty spot brings the keyboard focus here, so Escape works, while Tab skips the
  // background and goes through the buttons.
  setFocusPolicy(Qt::ClickFocus);
  setStyleSheet(popupStyleSheet(palette_));
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(1, 1, 1, 1);
  column_->setSpacing(0);
  header_ = buildHeader();
  headerLocale_ = state_->strings().localeCode();
  column_->addWidget(header_);
  countdown_ = new CountdownBar(state, palette_, this);
  column_->addWidget(countdown_);
  connect(state, &FloatingCaptureHomeState::changed, this, &FloatingCaptureHome::rebuild);
  connect(qApp, &QApplication::focusChanged, this, &FloatingCaptureHome::onFocusChanged);
  rebuild();
}

FloatingCaptureHome::~FloatingCaptureHome() = default;

void FloatingCaptureHome::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(palette_.border, 1));
  painter.setBrush(palette_.background);
  // The 16 px radius must match the bottom corners in the style sheets of buildBottom(), or that
  // area's fill would stick out of the outline or leave a gap.
  painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
}

void FloatingCaptureHome::enterEvent(QEnterEvent* event) {
  QWidget::enterEvent(event);
  if (state_) state_->onHoverEnter();
}

void FloatingCaptureHome::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  if (state_) state_->onHoverExit();
}

// Receives the keys that the focused child ignored, so Escape works from the popup's buttons as
// well.
void FloatingCaptureHome::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && state_) {
    state_->commands().emitDismiss();
    return;
  }
  QWidget::keyPressEvent(event);
}

// Hears of focus changes in the whole application. A null widget, when the application loses the
// focus, counts as outside. isAncestorOf() does not look across windows, so open menus are
// reported separately through onMenuActivity().
void FloatingCaptureHome::onFocusChanged(QWidget*, QWidget* now) {
  if (!state_) return;
  state_->onFocusActivity(now && (now == this || isAncestorOf(now)));
}

// Runs at construction and when the locale code changes, not on each rebuild. Nothing that depends
// on the selected item belongs here, as it would go stale.
QWidget* FloatingCaptureHome::buildHeader() {
  const PopupStrings& s = state_->strings();
  auto* header = new QWidget(this);
  header->setObjectName(QStringLiteral("popup-header"));
  header->setFixedHeight(40);
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(14, 0, 6, 0);
  row->setSpacing(8);
  auto* dot = new QLabel(header);
  // 16 x 16 device pixels at ratio 2 make an 8 x 8 dot that stays sharp on high-density screens.
  // The painter below works in the logical 8 x 8 units.
  QPixmap pixmap(8 * 2, 8 * 2);
  pixmap.setDevicePixelRatio(2);
  pixmap.fill(Qt::transparent);
  {
    // The inner block ends the painter before the label takes the pixmap.
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(palette_.dot);
    painter.drawEllipse(QRectF(0, 0, 8, 8));
  }
  dot->setPixmap(pixmap);
  row->addWidget(dot);
  row->addWidget(label(PopupStrings::brandShortName(), 16, QFont::DemiBold, header));
  row->addStretch(1);

  auto* more = new PopupToolButton(header);
  more->setObjectName(QStringLiteral("popup-menu-button"));
  more->setProperty("flat", true);
  more->setIcon(captureIconOf(CaptureIcon::more, palette_.textSecondary, 16));
  more->setIconSize(QSize(16, 16));
  more->setFixedSize(32, 32);
  more->setToolTip(s.tooltipMore());
  more->setAccessibleName(s.tooltipMore());
  more->setFocusPolicy(Qt::StrongFocus);
  more->setPopupMode(QToolButton::InstantPopup);
  // Owned by its button, so menu and actions go away with the header.
  auto* menu = new QMenu(more);
  menu->setMinimumWidth(176);
  menu->addAction(captureIconOf(CaptureIcon::openInNew, palette_.textSecondary, 14), s.menuOpenApp(), this, [this] {
    if (state_) state_->commands().emitOpenMainApp();
  });
  menu->addAction(captureIconOf(CaptureIcon::settings, palette_.textSecondary, 14), s.menuSettings(), this, [this] {
    if (state_) state_->commands().emitOpenSettings();
  });
  // Both ends must be reported. If aboutToHide were not, the state would go on taking the menu for
  // open.
  connect(menu, &QMenu::aboutToShow, this, [this] {
    if (state_) state_->onMenuActivity(true);
  });
  connect(menu, &QMenu::aboutToHide, this, [this] {
    if (state_) state_->onMenuActivity(false);
  });
  more->setMenu(menu);
  row->addWidget(more);

  auto* close = new PopupToolButton(header);
  close->setObjectName(QStringLiteral("popup-dismiss"));
  close->setProperty("flat", true);
  close->setIcon(captureIconOf(CaptureIcon::close, palette_.textMuted, 16));
  close->setIconSize(QSize(16, 16));
  close->setFixedSize(32, 32);
  close->setToolTip(s.tooltipDismiss());
  close->setAccessibleName(s.tooltipDismiss());
  close->setFocusPolicy(Qt::StrongFocus);
  connect(close, &QToolButton::clicked, this, [this] {
    if (state_) state_->commands().emitDismiss();
  });
  row->addWidget(close);
  return header;
}

// Lays out picture, queue strip and texts from top to bottom. With a result banner, the badge,
// title and uploader are left out, and the bottom area tells the outcome instead.
QWidget* FloatingCaptureHome::buildBody() {
  const PopupStrings& s = state_->strings();
  // Used during this build only. The click handlers capture the guarded state and ask it again,
  // since this reference may not outlast the next change.
  const PopupPreviewState& item = state_->queue().selected();
  const bool banner = state_->showResultBanner();
  auto* body = new QWidget(this);
  body->setObjectName(QStringLiteral("popup-body"));
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(14, 12, 14, 12);
  column->setSpacing(0);
  const bool strip = state_->queue().size() > 1;
  // The thumbnail stands when there is room for it (or the strip or a banner shows).
  // The body's height from the fixed window: header and bar, then the bottom area (taller with
  // the output card).
  const int windowHeight = std::max(height(), window() ? window()->height() : 0);
  const bool withCard = state_->outputSummary().has_value() && !state_->actionLocked();
  // 43 is the 40 px header plus the 3 px countdown bar, and 24 is this body's top and bottom
  // margin. A 300 px window leaves 300 - 43 - 66 - 24 = 167, enough for the picture. With the
  // output card it leaves 113, so the texts stand alone. The limits are window heights of 282 and
  // 336 px.
  const int bodyHeight = windowHeight - 43 - (withCard ? 120 : 66) - 24;
  const bool thumbnail = banner || strip || bodyHeight >= 149;
  if (thumbnail) {
    QPointer<FloatingCaptureHomeState> target(state_);
    column->addWidget(new ThumbnailView(item.thumbnailUrl, palette_, [target] {
      if (target) target->commands().emitThumbnailClick();
    }, body), 1);
  }
  if (strip) {
    column->addSpacing(8);
    auto* strip = new QWidget(body);
    strip->setObjectName(QStringLiteral("popup-queue-strip"));
    strip->setFixedHeight(33);
    // The id selector keeps these rules off the buttons inside the strip. HexArgb is needed for
    // the translucent fill, because a plain name() leaves out the alpha.
    strip->setStyleSheet(QStringLiteral("#popup-queue-strip { background: %1; border: 1px solid %2; border-radius: 8px; }")
                             .arg(withAlpha(palette_.raised, 0.64).name(QColor::HexArgb), palette_.border.name()));
    auto* row = new QHBoxLayout(strip);
    row->setContentsMargins(4, 2, 8, 2);
    row->setSpacing(4);
    for (int i = 0; i < state_->queue().size(); ++i) {
      auto* thumb = new PopupToolButton(strip);
      // The index in the name lets rebuild() return the focus to the same position after a click
      // has changed the selection.
      thumb->setObjectName(QStringLiteral("popup-queue-thumb-%1").arg(i));
      thumb->setFixedSize(28, 21);
      thumb->setCursor(Qt::PointingHandCursor);
      thumb->setFocusPolicy(Qt::StrongFocus);
      thumb->setAccessibleName(s.queuePosition(i + 1, static_cast<int>(state_->queue().size())));
      const bool selected = i == state_->queue().selectedIndex();
      // Unselected entries keep a transparent border of the same width, so the picture does not
      // shift when the selection moves.
      thumb->setStyleSheet(QStringLiteral("QToolButton { background: %1; border: 2px solid %2; border-radius: 4px; padding: 0; }")
                               .arg(palette_.placeholder.name(), selected ? palette_.utilityAction.name()
                                                                          : QStringLiteral("transparent")));
      QPointer<FloatingCaptureHomeState> target(state_);
      // The index is captured by value and belongs to the queue as it was at this build. A change
      // to the queue must therefore emit changed, so that the strip is built again.
      connect(thumb, &QToolButton::clicked, thumb, [target, i] {
        if (target) target->selectQueueItem(i);
      });
      if (const std::optional<QString>& url = state_->queue().at(i).thumbnailUrl; url && !url->isEmpty()) {
        showStripThumbnail(thumb, *url);
      }
      row->addWidget(thumb);
    }
    row->addStretch(1);
    const PopupQueue& queue = state_->queue();
    // Indexes start at 0 but the text counts from 1: index 0 of three items is passed as 1 and 3.
    auto* position = label(s.queuePosition(queue.selectedIndex() + 1, static_cast<int>(queue.size())), 14,
                           QFont::DemiBold, strip, "secondary");
    position->setObjectName(QStringLiteral("popup-queue-position"));
    row->addWidget(position);
    column->addWidget(strip);
  }
  if (!banner) {
    if (thumbnail) column->addSpacing(12);
    auto* badgeRow = new QHBoxLayout;
    badgeRow->setSpacing(6);
    const QString platform = item.platform.trimmed();
    const QString badgeText = platform.isEmpty() || platform == QLatin1String("unknown")
                                  ? s.badgeLink()
                                  : core::VideoPlatforms::properName(platform, s.badgeLink());
    auto* badge = label(badgeText, 12, QFont::DemiBold, body);
    badge->setObjectName(QStringLiteral("popup-platform-badge"));
    badge->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; border: 1px solid %3; border-radius: 4px; padding: 1px 6px; }")
                             .arg(palette_.utilityAction.name(), withAlpha(palette_.utilityAction, 0.16).name(QColor::HexArgb),
                                  withAlpha(palette_.utilityAction, 0.36).name(QColor::HexArgb)));
    badgeRow->addWidget(badge);
    QString typeLabel;
    // Other types, such as "video", leave the text empty, and then no type label is added.
    if (item.urlType == QLatin1String("playlist")) typeLabel = s.typePlaylist();
    if (item.urlType == QLatin1String("channel")) typeLabel = s.typeChannel();
    if (item.urlType == QLatin1String("live")) typeLabel = s.typeLive();
    if (item.urlType == QLatin1String("search")) typeLabel = s.typeSearch();
    if (!typeLabel.isEmpty()) {
      auto* type = label(typeLabel, 14, QFont::Normal, body, "secondary");
      type->setObjectName(QStringLiteral("popup-url-type"));
      badgeRow->addWidget(type);
    }
    badgeRow->addStretch(1);
    column->addLayout(badgeRow);
    column->addSpacing(8);
    // A link shown in place of a title keeps its password to itself; the download uses item.url.
    const QString title = item.title && !item.title->isEmpty() ? *item.title : core::withoutUserInfo(item.url);
    auto* titleLabel = new ElidedLabel(plainLine(title), 16, QFont::DemiBold, palette_.textPrimary, 2, body);
    titleLabel->setObjectName(QStringLiteral("popup-title"));
    column->addWidget(titleLabel);
    if (item.uploader && !item.uploader->isEmpty()) {
      column->addSpacing(4);
      auto* uploader = new ElidedLabel(plainLine(*item.uploader), 14, QFont::Normal, palette_.textSecondary, 1, body);
      uploader->setObjectName(QStringLiteral("popup-uploader"));
      column->addWidget(uploader);
    }
    // The picture normally takes the spare height. Without it this stretch does, and keeps the
    // texts at the top.
    if (!thumbnail) column->addStretch(1);
  }
  return body;
}

// Has two forms. With a result to show it builds the banner and returns early. Otherwise it stacks
// the working hint, the output card and the button row, where the action lock hides the card and
// disables the buttons.
QWidget* FloatingCaptureHome::buildBottom() {
  const PopupStrings& s = state_->strings();
  // A copy kept for the whole build, because the result reference taken below points into it.
  const CaptureItemState itemState = state_->queue().selectedState();
  QPointer<FloatingCaptureHomeState> target(state_);
  // Turns a PopupCommands method into a click handler that does nothing once the state is gone. It
  // captures copies only, so the handler can outlive this function.
  auto act = [target](void (PopupCommands::*operation)()) {
    return [target, operation] {
      if (target) (target->commands().*operation)();
    };
  };
  auto* area = new QWidget(this);
  area->setObjectName(QStringLiteral("popup-bottom"));
  area->setAttribute(Qt::WA_StyledBackground);
  area->setStyleSheet(QStringLiteral("#popup-bottom { background: %1; border-top: 1px solid %2; "
                                     "border-bottom-left-radius: 16px; border-bottom-right-radius: 16px; }")
                          .arg(palette_.surface.name(), palette_.border.name()));
  auto* column = new QVBoxLayout(area);
  column->setSpacing(0);

  // Both are checked, so a banner request without a stored result falls through to the normal
  // buttons instead of reading an empty optional.
  if (state_->showResultBanner() && itemState.result) {
    column->setContentsMargins(12, 8, 12, 12);
    // The style sheet selects by object name, so the new name needs its own sheet. Without it the
    // area would lose fill, border and round corners.
    area->setObjectName(QStringLiteral("popup-result-banner"));
    area->setStyleSheet(QStringLiteral("#popup-result-banner { background: %1; border-top: 1px solid %2; "
                                       "border-bottom-left-radius: 16px; border-bottom-right-radius: 16px; }")
                            .arg(palette_.surface.name(), palette_.border.name()));
    const PopupActionResult& result = *itemState.result;
    // The close icon stands for no icon. The icon colour is meant for the accent fill, so an
    // unfilled button with another icon would need a different colour. The references captured
    // here hold because the helper is called within this block alone.
    const auto fullButton = [&](const QString& text, CaptureIcon icon, std::function<void()> action, const char* name,
                                int height, bool filled) {
      auto* b = button(text, icon == CaptureIcon::close ? QIcon() : captureIconOf(icon, palette_.onUtilityAction, 16),
                       area, std::move(action), name);
      b->setFixedHeight(height);
      if (filled) b->setProperty("tone", QStringLiteral("utility"));
      return b;
    };
    if (const auto* started = std::get_if<PopupActionStarted>(&result.value)) {
      column->addWidget(statusCard(palette_, palette_.success, 0.06, CaptureIcon::checkCircle, 20,
                                   s.stateDownloadStartedTitle(), started->filename, 1, area));
      // A notice that is missing or holds nothing but spaces adds no card.
      const QString notice = started->containerRecodeNotice.value_or(QString()).trimmed();
      if (!notice.isEmpty()) {
        column->addSpacing(6);
        auto* card = new StatusCard(palette_.warning, 0.08, 0.28, area);
        card->setObjectName(QStringLiteral("popup-recode-notice"));
        auto* row = new QHBoxLayout(card);
        row->setContentsMargins(10, 6, 10, 6);
        auto* glyph = new QLabel(card);
        glyph->setPixmap(captureIconPixmap(CaptureIcon::sync, palette_.warning, 15, devicePixelRatioF()));
        row->addWidget(glyph, 0, Qt::AlignTop);
        row->addWidget(new ElidedLabel(plainLine(notice), 14, QFont::Normal, palette_.textPrimary, 2, card), 1);
        column->addWidget(card);
      }
      column->addSpacing(8);
      auto* line = new QProgressBar(area);
      line->setObjectName(QStringLiteral("popup-progress-line"));
      // An empty range makes QProgressBar show a busy animation, as the popup has no percentage to
      // display at this point.
      line->setRange(0, 0);
      line->setTextVisible(false);
      line->setFixedHeight(2);
      line->setStyleSheet(QStringLiteral("QProgressBar { background: %1; border: none; } QProgressBar::chunk { background: %2; }")
                              .arg(palette_.raised.name(), palette_.success.name()));
      column->addWidget(line);
    } else if (const auto* completed = std::get_if<PopupActionCompleted>(&result.value)) {
      column->addWidget(statusCard(palette_, palette_.success, 0.06, CaptureIcon::checkCircle, 18,
                                   s.stateDownloadCompleteTitle(), completed->filename, 1, area));
      column->addSpacing(8);
      auto* row = new QHBoxLayout;
      row->setSpacing(8);
      // 300 less 2 for the home widget's 1 px margins and 24 for this area's 12 px sides gives
      // 274. It must follow those margins if they change.
      const bool iconOnly = completedPlayIconOnly(font(), s.actionOpenFolder(), s.actionPlay(), 300 - 2 - 24);
      auto* play = button(iconOnly ? QString() : s.actionPlay(), captureIconOf(CaptureIcon::play, palette_.onUtilityAction, 18),
                          area, act(&PopupCommands::emitPlayFile), "popup-play");
      play->setProperty("tone", QStringLiteral("utility"));
      play->setIconSize(QSize(18, 18));
      play->setToolTip(s.actionPlay());
      // Needed in the icon-only case, where button() had no text to take the name from.
      play->setAccessibleName(s.actionPlay());
      play->setFixedHeight(36);
      row->addWidget(play);
      auto* folder = button(s.actionOpenFolder(), captureIconOf(CaptureIcon::folder, palette_.textSecondary, 16), area,
                            act(&PopupCommands::emitOpenSavedFolder), "popup-open-folder");
      folder->setFixedHeight(36);
      row->addWidget(folder, 1);
      column->addLayout(row);
      column->addSpacing(6);
      column->addWidget(fullButton(s.actionClose(), CaptureIcon::close, act(&PopupCommands::emitDismiss),
                                   "popup-close", 32, false));
    } else if (const auto* failed = std::get_if<PopupActionFailed>(&result.value)) {
      column->addWidget(statusCard(palette_, palette_.danger, 0.06, CaptureIcon::errorOutline, 20,
                                   s.stateDownloadFailedTitle(), failed->message, 2, area));
      column->addSpacing(8);
      column->addWidget(fullButton(s.actionOpenAppForDetails(), CaptureIcon::openInNew,
                                   act(&PopupCommands::emitOpenAppFromResult), "popup-open-app", 40, true));
      column->addSpacing(8);
      column->addWidget(fullButton(s.actionClose(), CaptureIcon::close, act(&PopupCommands::emitDismiss),
                                   "popup-close", 36, false));
    } else {
      // Reached by whatever is not started, completed or failed. A further kind of result would
      // show this sign-in message until it gets a branch of its own.
      column->addWidget(statusCard(palette_, palette_.warning, 0.08, CaptureIcon::lock, 20, s.stateAuthRequiredTitle(),
                                   s.stateAuthRequiredSubtitle(), 2, area));
      column->addSpacing(8);
      column->addWidget(fullButton(s.actionOpenInApp(), CaptureIcon::openInNew,
                                   act(&PopupCommands::emitOpenInAppFromResult), "popup-open-in-app", 40, true));
      column->addSpacing(8);
      column->addWidget(fullButton(s.actionClose(), CaptureIcon::close, act(&PopupCommands::emitDismiss),
                                   "popup-close", 36, false));
    }
    return area;
  }

  column->setContentsMargins(12, 10, 12, 12);
  const bool locked = state_->actionLocked();
  const PopupPreviewState& item = state_->queue().selected();
  const std::optional<CaptureOutputSummary>& summary = state_->outputSummary();
  // The line is asked for per platform, so selecting another queue item can change the card.
  const std::optional<CaptureOutputLine> line =
      summary ? std::optional<CaptureOutputLine>(summary->lineFor(item.platform)) : std::nullopt;
  // When the output is still to be chosen, the main button opens the options instead of
  // downloading, and the separate options button is left out because it would do the same.
  const bool asks = line && line->kind == CaptureOutputKind::ask;
  const bool card = line && !locked;

  if (locked) {
    auto* hint = new StatusCard(palette_.utilityAction, 0.16, 0.36, area);
    hint->setObjectName(QStringLiteral("popup-working"));
    auto* row = new QHBoxLayout(hint);
    row->setContentsMargins(10, 6, 10, 6);
    row->setSpacing(8);
    row->addWidget(new Spinner(palette_.utilityAction, 12, hint));
    row->addWidget(label(s.actionWorking(), 14, QFont::DemiBold, hint), 1);
    column->addWidget(hint);
    column->addSpacing(8);
  }

  // Captures by reference and must be called before this function returns. The slots inside
  // outlive it and therefore capture target, menu and button by value.
  auto snoozeButton = [&]() {
    auto* snooze = new PopupToolButton(area);
    snooze->setObjectName(QStringLiteral("popup-snooze"));
    snooze->setIcon(captureIconOf(CaptureIcon::snooze, palette_.textSecondary, 18, palette_.textMuted));
    snooze->setIconSize(QSize(18, 18));
    snooze->setFixedSize(40, 40);
    snooze->setToolTip(s.tooltipSnooze());
    snooze->setAccessibleName(s.tooltipSnooze());
    snooze->setFocusPolicy(Qt::StrongFocus);
    snooze->setPopupMode(QToolButton::InstantPopup);
    snooze->setEnabled(!locked);
    auto* menu = new QMenu(snooze);
    const auto entry = [&](const QString& text, SnoozeDuration duration, bool italic) {
      QAction* action = menu->addAction(text, snooze, [target, duration] {
        if (target) target->commands().emitSnooze(duration);
      });
      if (italic) {
        QFont f = action->font();
        f.setItalic(true);
        action->setFont(f);
      }
    };
    entry(s.snooze30m(), SnoozeDuration::thirtyMinutes, false);
    entry(s.snooze1h(), SnoozeDuration::oneHour, false);
    entry(s.snooze4h(), SnoozeDuration::fourHours, false);
    entry(s.snooze1d(), SnoozeDuration::oneDay, false);
    menu->addSeparator();
    entry(s.snoozeManual(), SnoozeDuration::untilManuallyResumed, true);
    // The tool button places the menu itself after this signal, so moving it right here would be
    // undone. The queued call runs once the menu has been placed. It is bound to the menu, whose
    // parent is the button, so both still exist when it runs.
    connect(menu, &QMenu::aboutToShow, snooze, [target, menu, snooze] {
      if (target) target->onMenuActivity(true);
      // Opened above its button (the popup sits at the bottom of the screen), kept on the screen.
      QMetaObject::invokeMethod(menu, [menu, snooze] {
        const QRect button(snooze->mapToGlobal(QPoint(0, 0)), snooze->size());
        // availableGeometry() leaves out the taskbar. Without a screen the empty rectangle is
        // invalid, and snoozeMenuPosition() then skips its clamping.
        const QScreen* screen = snooze->screen();
        const QRect available = screen ? screen->availableGeometry() : QRect();
        menu->move(snoozeMenuPosition(button, menu->sizeHint(), available));
      }, Qt::QueuedConnection);
    });
    connect(menu, &QMenu::aboutToHide, snooze, [target] {
      if (target) target->onMenuActivity(false);
    });
    snooze->setMenu(menu);
    return snooze;
  };
  auto optionsButton = [&](int height) {
    auto* options = new PopupToolButton(area);
    options->setObjectName(QStringLiteral("popup-options"));
    options->setIcon(captureIconOf(CaptureIcon::tune, palette_.textSecondary, 18, palette_.textMuted));
    options->setIconSize(QSize(18, 18));
    options->setFixedSize(40, height);
    options->setToolTip(s.actionMoreOptions());
    options->setAccessibleName(s.actionMoreOptions());
    options->setFocusPolicy(Qt::StrongFocus);
    options->setEnabled(!locked);
    connect(options, &QToolButton::clicked, options, act(&PopupCommands::emitMoreOptions));
    return options;
  };

  // Videos and live streams can be downloaded from the popup. Any other type, such as a playlist
  // or channel, gets a button that opens it in the application.
  const bool media = item.urlType == QLatin1String("video") || item.urlType == QLatin1String("live");
  if (media) {
    if (card) {
      auto* cardRow = new QHBoxLayout;
      cardRow->setSpacing(8);
      // Both opacities are 0, so the card's own painting is invisible and the style sheet supplies
      // fill and border. WA_StyledBackground is required for that, as a QWidget subclass does not
      // draw a sheet background by itself.
      auto* output = new StatusCard(palette_.textPrimary, 0.0, 0.0, area);
      output->setObjectName(QStringLiteral("popup-output-card"));
      output->setStyleSheet(QStringLiteral("#popup-output-card { background: %1; border: 1px solid %2; border-radius: 8px; }")
                                .arg(palette_.raised.name(), palette_.border.name()));
      output->setAttribute(Qt::WA_StyledBackground);
      output->setFixedHeight(46);
      auto* row = new QHBoxLayout(output);
      row->setContentsMargins(10, 4, 10, 4);
      row->setSpacing(9);
      auto* glyph = new QLabel(output);
      const CaptureIcon kind = line->kind == CaptureOutputKind::video   ? CaptureIcon::movie
                               : line->kind == CaptureOutputKind::audio ? CaptureIcon::musicNote
                                                                        : CaptureIcon::help;
      glyph->setPixmap(captureIconPixmap(kind, palette_.utilityAction, 18, devicePixelRatioF()));
      row->addWidget(glyph);
      auto* texts = new QVBoxLayout;
      texts->setSpacing(0);
      texts->addWidget(new ElidedLabel(plainLine(line->title), 14, QFont::DemiBold, palette_.textPrimary, 1, output));
      if (!line->detail.isEmpty()) {
        texts->addWidget(new ElidedLabel(plainLine(line->detail), 14, QFont::Normal, palette_.textSecondary, 1, output));
      }
      row->addLayout(texts, 1);
      // The labels in the card may be elided, so the tooltip and the accessible name carry the
      // full text.
      const QString tip = line->detail.isEmpty() ? line->title : line->title + QLatin1Char('\n') + line->detail;
      output->setToolTip(tip);
      output->setAccessibleName(tip);
      cardRow->addWidget(output, 1);
      if (!asks) cardRow->addWidget(optionsButton(46));
      column->addLayout(cardRow);
      column->addSpacing(8);
    }
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    PopupButton* primary = nullptr;
    if (asks) {
      // An empty label from the summary would leave the main button blank, so the general options
      // text takes its place.
      const QString choose = summary && !summary->chooseLabel.isEmpty() ? summary->chooseLabel : s.actionMoreOptions();
      primary = button(choose, captureIconOf(CaptureIcon::tune, Qt::white, 16), area,
                       act(&PopupCommands::emitMoreOptions), "popup-primary");
    } else {
      primary = button(s.actionDownloadNow(), captureIconOf(CaptureIcon::bolt, Qt::white, 16, palette_.textMuted), area,
                       act(&PopupCommands::emitDownload), "popup-primary");
    }
    primary->setProperty("tone", QStringLiteral("download"));
    primary->setMinimumHeight(40);
    primary->setEnabled(!locked);
    row->addWidget(primary, 1);
    // The options button has one place at most: beside the card if there is one, here if there is
    // none, and nowhere when the main button already opens the options.
    if (!card && !asks) row->addWidget(optionsButton(40));
    row->addWidget(snoozeButton());
    column->addLayout(row);
  } else {
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    auto* primary = button(s.actionOpenInApp(), captureIconOf(CaptureIcon::openInNew, palette_.onUtilityAction, 16), area,
                           act(&PopupCommands::emitOpenInApp), "popup-primary");
    primary->setProperty("tone", QStringLiteral("utility"));
    primary->setMinimumHeight(40);
    primary->setEnabled(!locked);
    row->addWidget(primary, 1);
    row->addWidget(snoozeButton());
    column->addLayout(row);
  }
  return area;
}

namespace {

// Inside the strip thumbnail's 2 px border.
constexpr QSize kStripThumbnailInner(24, 17);

void applyStripThumbnail(QToolButton* button, const QPixmap& picture) {
  // The 28 x 21 button less its 2 px border on each side leaves 24 x 17 for the picture.
  button->setIconSize(kStripThumbnailInner);
  button->setIcon(QIcon(picture));
}

}  // namespace

// Each rebuild makes new strip buttons, so finished pictures are kept by address and set at once.
// Without that the strip would go blank and reload on each state change.
void FloatingCaptureHome::showStripThumbnail(QToolButton* thumb, const QString& url) {
  const auto apply = &applyStripThumbnail;
  if (const auto cached = stripThumbnails_.constFind(url); cached != stripThumbnails_.constEnd()) {
    apply(thumb, *cached);
    return;
  }
  QPointer<FloatingCaptureHome> self(this);
  // Guarded apart from the home widget, because a rebuild deletes the button while the home widget
  // lives on.
  QPointer<QToolButton> button(thumb);
  controls::fetchCachedImageBody(QUrl(url), thumb, [self, button, url, apply](std::optional<QByteArray> body) {
    if (!self || !body) return;
    // Belongs to the home widget and not to the button, so a decode that outlasts its button still
    // fills the cache for the next one.
    auto* watcher = new QFutureWatcher<QImage>(self.data());
    QObject::connect(watcher, &QFutureWatcher<QImage>::finished, self.data(), [self, button, watcher, url, apply] {
      watcher->deleteLater();
      const QImage image = watcher->result();
      // A picture that fails to decode is not cached. The button keeps its placeholder colour, and
      // the next rebuild asks again.
      if (!self || image.isNull()) return;
      // Cover the 4:3 box with rounded corners, at twice the size for sharp high-density screens.
      QPixmap picture(kStripThumbnailInner * 2);
      picture.fill(Qt::transparent);
      {
        QPainter painter(&picture);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath clip;
        clip.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(kStripThumbnailInner * 2)), 6, 6);
        painter.setClipPath(clip);
        // Covers the 48 x 34 pixmap: a 96 x 72 picture is scaled to 48 x 36 and loses 1 px at the
        // top and the bottom.
        const QSizeF scaled = QSizeF(image.size()).scaled(QSizeF(kStripThumbnailInner * 2), Qt::KeepAspectRatioByExpanding);
        painter.drawImage(QRectF(QPointF((kStripThumbnailInner.width() * 2 - scaled.width()) / 2, (kStripThumbnailInner.height() * 2 - scaled.height()) / 2), scaled),
                          image);
      }
      // Set after the drawing, so that the painter above worked in plain pixels. Set earlier, the
      // coordinates would count double and most of the picture would fall outside.
      picture.setDevicePixelRatio(2);
      // Emptied as a whole at 32 entries, which bounds the memory without tracking use. Buttons on
      // screen keep their pictures, as each icon holds its own.
      if (self->stripThumbnails_.size() >= 32) self->stripThumbnails_.clear();
      self->stripThumbnails_.insert(url, picture);
      if (button) apply(button, picture);
    });
    // The task yields a QImage, and the QPixmap is made in the handler, since pixmaps belong to
    // the GUI thread.
    watcher->setFuture(QtConcurrent::run(&controls::cachedImageDecodePool(), [bytes = std::move(*body)] {
      return controls::decodeImageBounded(bytes, controls::ImageDecodeBound{96, 72});
    }));
  });
}

// Replaces everything below the countdown bar. The order matters: note the focus, set the
// direction, take out the old parts, add the new ones from top to bottom, then restore the focus.
void FloatingCaptureHome::rebuild() {
  if (!state_) return;
  // Keep the keyboard where it was across the rebuild.
  QWidget* focus = QApplication::focusWidget();
  // Must be read before the old parts are hidden, because hiding the focused widget moves the
  // focus away. The name stands in for the widget, which is about to be replaced. Focus outside
  // the popup gives an empty name, so a rebuild does not pull the focus in.
  const QString focusName = focus && isAncestorOf(focus) ? focus->objectName() : QString();
  const Qt::LayoutDirection direction = isRtlPopupLocale(state_->strings().localeCode()) ? Qt::RightToLeft : Qt::LeftToRight;
  // The window takes the direction too, as at launch: a live language switch may change it.
  if (QWidget* top = window(); top && top != this) top->setLayoutDirection(direction);
  // Set before the parts are built, so that they inherit it.
  setLayoutDirection(direction);
  // Out of the tree at once (so lookups see the new parts), deleted once the event that caused
  // the rebuild (often a click on one of these buttons) has finished.
  const auto retire = [this](QWidget* part) {
    // At the first call there are no parts to take out yet.
    if (!part) return;
    column_->removeWidget(part);
    part->hide();
    part->setParent(nullptr);
    part->deleteLater();
  };
  // The header stays through other changes, so its open menu is not torn down by a state update.
  if (headerLocale_ != state_->strings().localeCode()) {
    retire(header_);
    header_ = buildHeader();
    headerLocale_ = state_->strings().localeCode();
    // Position 0 puts it back above the countdown bar, which stays in the layout.
    column_->insertWidget(0, header_);
  }
  retire(body_);
  retire(errorLine_);
  // Body and bottom get new widgets below in any case, but an error line is made only when there
  // is an error. Left as it was, the pointer would lead the next rebuild to a deleted widget.
  errorLine_ = nullptr;
  retire(bottom_);
  body_ = buildBody();
  column_->addWidget(body_, 1);
  const CaptureItemState itemState = state_->queue().selectedState();
  if (itemState.handOffError) {
    errorLine_ = label(*itemState.handOffError, 14, QFont::Normal, this, "danger");
    errorLine_->setObjectName(QStringLiteral("popup-handoff-error"));
    errorLine_->setWordWrap(true);
    errorLine_->setContentsMargins(14, 0, 14, 6);
    errorLine_->setLayoutDirection(state_->strings().localeCode() == QLatin1String("ar") ? Qt::RightToLeft
                                                                                         : Qt::LeftToRight);
    errorLine_->setAccessibleName(*itemState.handOffError);
    column_->addWidget(errorLine_);
  }
  bottom_ = buildBottom();
  column_->addWidget(bottom_);
  // Ticks update this too, but the countdown may start or stop together with a state change, and
  // then the bar must not wait for the next tick.
  countdown_->setVisible(state_->autoClose().progress().has_value());
  if (!focusName.isEmpty()) {
    // The same part may be gone, such as a strip entry after the queue got shorter, or disabled by
    // the action lock. The focus is then left where Qt put it.
    if (auto* again = findChild<QWidget*>(focusName); again && again->isEnabled()) again->setFocus(Qt::OtherFocusReason);
  }
}

}  // namespace app::capture
