/*
 * Turns a FeedbackData into a short-lived badge painted over the video. feedbackContent() decides
 * icon name, text, bar level and colouring without needing a widget, and the constructor stores
 * that result once. From then on a repeating timer drives repaints while paintEvent() works out
 * opacity and scale from the elapsed clock, so late ticks skip ahead instead of stretching the
 * animation. The same timer ends the badge and hands control back through the completion callback.
 */
#include "features/player/ui/on_screen_feedback.h"

#include "core/l10n/localization_layer.h"
#include "features/player/ui/player_icons.h"
#include "features/player/ui/video_icons.h"
#include "widgets/theme/app_colors.h"

#include <QtCore/QTimer>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>

#include <algorithm>

namespace app::player {

namespace {

// The role is read from the current theme at each call, so a theme change shows in the next
// repaint.
QColor feedbackRole(QRgb theme::AppSemanticColors::*member) { return QColor::fromRgba(theme::AppColors::roles().*member); }

}  // namespace

// Labels and icons carried by the data win only where a case reads them: a speed badge ignores
// data.icon, and a frame step ignores data.label.
FeedbackContent feedbackContent(const FeedbackData& data) {
  switch (data.type) {
    case FeedbackType::volume: {
      // A missing value counts as mute. 0.3 gives volume_down and 0.5 already gives volume_up. The
      // text gets the raw level while the bar is clamped: 1.3 fills it to 1.0.
      const double level = data.value.value_or(0.0);
      const QString icon = level == 0 ? QStringLiteral("volume_off")
                           : level < 0.5 ? QStringLiteral("volume_down")
                                         : QStringLiteral("volume_up");
      return {icon, volumePercentText(level), std::clamp(level, 0.0, 1.0), true};
    }
    case FeedbackType::speed:
      return {QStringLiteral("speed"), data.label.value_or(QStringLiteral("1.0x")), std::nullopt, true};
    case FeedbackType::screenshot:
      return {data.icon.value_or(QStringLiteral("camera_alt")), data.label.value_or(QStringLiteral("Screenshot saved")),
              std::nullopt, true};
    case FeedbackType::frameStep:
      return {data.icon.value_or(QStringLiteral("skip_next")), l10n::translate(QStringLiteral("player.feedback.frameStep")),
              std::nullopt, true};
    case FeedbackType::cinemaMode: {
      // Only exactly 1.0 means on; an absent value reads as off, which also mutes the icon.
      const bool on = data.value && *data.value == 1.0;
      return {QStringLiteral("theaters"),
              l10n::translate(on ? QStringLiteral("player.feedback.cinemaOn") : QStringLiteral("player.feedback.cinemaOff")),
              std::nullopt, on};
    }
  }
  // Reached only by a type without a case above, since each case returns.
  return {QStringLiteral("speed"), QString(), std::nullopt, true};
}

namespace {

// Names without a branch, "speed" included, end at the speed icon.
void paintFeedbackIcon(QPainter& p, const QString& name, const QRectF& box, const QColor& colour, qreal ratio) {
  const auto video = [&](VideoIcon icon) { p.drawPixmap(box.topLeft(), videoIconPixmap(icon, colour, int(box.width()), ratio)); };
  if (name == QLatin1String("volume_off")) paintPlayerIcon(p, PlayerIcon::volumeOff, box, colour);
  else if (name == QLatin1String("volume_down")) paintPlayerIcon(p, PlayerIcon::volumeDown, box, colour);
  else if (name == QLatin1String("volume_up")) paintPlayerIcon(p, PlayerIcon::volumeUp, box, colour);
  else if (name == QLatin1String("error_outline")) paintPlayerIcon(p, PlayerIcon::errorOutline, box, colour);
  else if (name == QLatin1String("camera_alt")) video(VideoIcon::camera);
  else if (name == QLatin1String("skip_next")) video(VideoIcon::skipNext);
  else if (name == QLatin1String("skip_previous")) video(VideoIcon::skipPrevious);
  else if (name == QLatin1String("theaters")) video(VideoIcon::theaters);
  else video(VideoIcon::speed);
}

}  // namespace

// content_ is built from the member feedback_, because the parameter has been moved from by then;
// this relies on feedback_ being declared first.
OnScreenFeedback::OnScreenFeedback(FeedbackData feedback, std::function<void()> onComplete, QWidget* parent)
    : QWidget(parent), feedback_(std::move(feedback)), content_(feedbackContent(feedback_)), onComplete_(std::move(onComplete)) {
  setObjectName(QStringLiteral("video_player_feedback"));
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_TranslucentBackground);
  setAccessibleName(content_.text);
  ticker_ = new QTimer(this);
  ticker_->setInterval(16);
  connect(ticker_, &QTimer::timeout, this, [this] {
    update();
    // done_ is set and the ticker stopped before the callback, so completion cannot run twice.
    // Nothing may touch members after it.
    if (done_ || clock_.elapsed() < kDurationMs) return;
    done_ = true;
    ticker_->stop();
    if (onComplete_) {
      // The owner may delete this badge from its completion.
      std::function<void()> complete = std::move(onComplete_);
      complete();
    }
  });
  clock_.start();
  ticker_->start();
}

OnScreenFeedback::~OnScreenFeedback() = default;

// Must agree with the offsets in paintEvent(). Text 100 wide gives a 176 wide badge: the icon
// spans 17 to 45, and the text rectangle starts at 55 and is 110 wide.
QSize OnScreenFeedback::sizeHint() const {
  QFont font = this->font();
  font.setPixelSize(20);
  font.setBold(true);
  const int text = QFontMetrics(font).horizontalAdvance(content_.text);
  if (feedback_.type == FeedbackType::volume) return {std::max(96, text + 40), 150};
  return {text + 40 + 36, 64};
}

void OnScreenFeedback::paintEvent(QPaintEvent*) {
  const FeedbackFrame frame = feedbackFrameAt(double(clock_.elapsed()));
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setOpacity(frame.opacity);
  const QPointF centre = QRectF(rect()).center();
  // Moving the origin to the centre and back makes the scaling grow from the middle, not the top
  // left corner.
  p.translate(centre);
  p.scale(frame.scale, frame.scale);
  p.translate(-centre);
  const QRectF panel = QRectF(rect()).adjusted(1, 1, -1, -1);
  QColor back(18, 18, 22);
  back.setAlphaF(0.85);
  const QColor accent = feedbackRole(&theme::AppSemanticColors::brandAccent);
  const bool cinemaOn = feedback_.type == FeedbackType::cinemaMode && content_.accent;
  const QColor muted(150, 150, 160);
  p.setPen(QPen(cinemaOn ? accent : QColor(255, 255, 255, 60), 0.5));
  p.setBrush(back);
  p.drawRoundedRect(panel, 14, 14);
  QFont font = p.font();
  font.setPixelSize(feedback_.type == FeedbackType::speed ? 22 : 16);
  font.setBold(true);
  p.setFont(font);
  const QColor text = feedback_.type == FeedbackType::cinemaMode && !content_.accent ? muted : QColor(Qt::white);
  const QColor iconColour = content_.accent ? accent : muted;
  if (feedback_.type == FeedbackType::volume) {
    paintFeedbackIcon(p, content_.icon, QRectF(panel.center().x() - 14, panel.top() + 10, 28, 28), Qt::white, devicePixelRatioF());
    const QRectF track(panel.center().x() - 2, panel.top() + 46, 4, 60);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 50));
    p.drawRoundedRect(track, 2, 2);
    // The bar grows upwards from the track's bottom: level 0.25 of 60 px fills the lowest 15 px.
    const double fill = content_.level.value_or(0) * track.height();
    p.setBrush(accent);
    p.drawRoundedRect(QRectF(track.left(), track.bottom() - fill, track.width(), fill), 2, 2);
    p.setPen(text);
    p.drawText(QRectF(panel.left(), track.bottom() + 6, panel.width(), 28), Qt::AlignCenter, content_.text);
    return;
  }
  const QRectF iconBox(panel.left() + 16, panel.center().y() - 14, 28, 28);
  paintFeedbackIcon(p, content_.icon, iconBox, feedback_.type == FeedbackType::frameStep ? QColor(Qt::white) : iconColour,
                 devicePixelRatioF());
  p.setPen(text);
  p.drawText(QRectF(iconBox.right() + 10, panel.top(), panel.right() - iconBox.right() - 20, panel.height()),
             Qt::AlignVCenter | Qt::AlignLeft, content_.text);
}

}  // namespace app::player
