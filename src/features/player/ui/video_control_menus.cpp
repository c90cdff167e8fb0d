/*
 * Fills the player's settings and more menus and shows its speed sheet, turning each choice back
 * into a command or a state value. Menu entries carry a string in their data: refresh() writes it,
 * and the handlers connected once in the constructor read it, so both sides must agree on the
 * spelling. refresh() throws the entries away and builds them again from the state holders, which
 * is why the handlers hang on the menus and not on single entries. The speed sheet works apart
 * from the menus: it calls the speed command itself, closes and is deleted, while the menus keep a
 * pointer that clears itself.
 */
#include "features/player/ui/video_control_menus.h"

#include "core/l10n/localization_layer.h"
#include "features/player/domain/video_controls_rules.h"
#include "features/player/public/player_manager.h"
#include "features/player/public/player_state_holders.h"
#include "features/player/ui/video_icons.h"
#include "widgets/theme/app_colors.h"

#include <QtCore/QEvent>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <utility>

namespace app::player {

namespace {

// Reads the role from the theme at the moment of the call; a colour already written into a style
// sheet does not follow a later theme change.
QColor menuColour(QRgb theme::AppSemanticColors::*member) { return QColor::fromRgba(theme::AppColors::roles().*member); }
// The form with alpha first, #AARRGGBB, which style sheets accept, so translucent colours survive
// the trip through text.
QString menuHex(const QColor& colour) { return colour.name(QColor::HexArgb); }
QColor menuAlpha(QColor colour, double a) {
  colour.setAlphaF(a);
  return colour;
}

// The speed sheet: a card rising from the bottom over a scrim; a click on the scrim closes it.
class SpeedSheet final : public QWidget {
 public:
  // The sheet shows itself at the end of its constructor, so everything resizeEvent() needs, above
  // all card_, must exist before that.
  SpeedSheet(double current, std::function<void(double)> choose, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("video_speed_sheet"));
    // close() is thereby also the end of the object; the QPointer held by VideoControlMenus turns
    // null when it is deleted.
    setAttribute(Qt::WA_DeleteOnClose);
    card_ = new QWidget(this);
    card_->setObjectName(QStringLiteral("video_speed_card"));
    auto* column = new QVBoxLayout(card_);
    column->setContentsMargins(20, 10, 20, 20);
    column->setSpacing(12);
    auto* handle = new QWidget(card_);
    handle->setObjectName(QStringLiteral("video_speed_handle"));
    handle->setFixedSize(36, 4);
    column->addWidget(handle, 0, Qt::AlignHCenter);
    auto* titleRow = new QHBoxLayout;
    auto* icon = new QLabel(card_);
    icon->setPixmap(videoIconPixmap(VideoIcon::speed, menuColour(&theme::AppSemanticColors::brandAccent), 20, devicePixelRatioF()));
    titleRow->addWidget(icon);
    title_ = new QLabel(card_);
    title_->setObjectName(QStringLiteral("video_speed_title"));
    titleRow->addWidget(title_, 1);
    retranslate();
    column->addLayout(titleRow);
    auto* chips = new QHBoxLayout;
    chips->setSpacing(8);
    for (double speed : speedSheetSpeeds()) {
      auto* chip = new QPushButton(PlayerSpeedService::formatLabel(speed), card_);
      chip->setObjectName(QStringLiteral("video_speed_chip"));
      chip->setCheckable(true);
      // Marked once only: a choice closes the sheet, so the marks never have to follow a change
      // made here.
      chip->setChecked(speedChipSelected(speed, current));
      chip->setProperty("speed", speed);
      chip->setFocusPolicy(Qt::StrongFocus);
      // The speed is sent first and the sheet closed after. Deletion on close is deferred by Qt,
      // so the chip is still there when its own click handler returns.
      connect(chip, &QPushButton::clicked, this, [this, choose, speed] {
        choose(speed);
        close();
      });
      chips->addWidget(chip);
    }
    chips->addStretch(1);
    column->addLayout(chips);
    const QColor accent = menuColour(&theme::AppSemanticColors::brandAccent);
    setStyleSheet(QStringLiteral("#video_speed_card { background: #1c1c22; border-radius: 16px; }"
                                 "#video_speed_handle { background: #55555f; border-radius: 2px; }"
                                 "#video_speed_title { color: #f5f5f7; font-weight: 600; font-size: 15px; }"
                                 "QPushButton#video_speed_chip { color: #d0d0d8; background: transparent;"
                                 " border: 1px solid #4a4a55; border-radius: 16px; padding: 6px 14px; }"
                                 "QPushButton#video_speed_chip:checked { color: #ffffff; font-weight: 700;"
                                 " border: 1px solid %1; background: %2; }"
                                 "QPushButton#video_speed_chip:focus { border: 2px solid %3; }")
                      .arg(menuHex(accent), menuHex(menuAlpha(accent, 0.12)), menuHex(menuColour(&theme::AppSemanticColors::focus))));
    // Covers the parent as it is now. The sheet does not watch the parent's size; whoever resizes
    // the parent has to set this geometry again, as the controls do in their layout.
    if (parent) setGeometry(parent->rect());
    show();
    raise();
  }

 protected:
  void changeEvent(QEvent* event) override {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange && title_) retranslate();
  }
  void resizeEvent(QResizeEvent*) override {
    // Leaves at least 16 pixels on each side and stops growing at 520. A sheet 1280 wide gets a
    // card of 520 at x 380, one 400 wide a card of 368 at x 16.
    const int w = std::min(width() - 32, 520);
    const int h = card_->sizeHint().height();
    card_->setGeometry((width() - w) / 2, height() - 16 - h, w, h);
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), QColor(0, 0, 0, 128));
  }
  void mousePressEvent(QMouseEvent* event) override {
    // A press on the card's free area keeps the sheet open. Either way the press is accepted,
    // since an ignored one would go on to the parent widget.
    if (!card_->geometry().contains(event->position().toPoint())) close();
    event->accept();
  }
  // Escape reaches this also from a focused chip, because a key the chip ignores travels up
  // through its parents.
  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_Escape) {
      close();
      event->accept();
      return;
    }
    QWidget::keyPressEvent(event);
  }

 private:
  void retranslate() {
    title_->setText(l10n::translate(QStringLiteral("player.playbackSpeed")));
    setAccessibleName(title_->text());
  }

  QWidget* card_ = nullptr;
  QLabel* title_ = nullptr;
};

}  // namespace

VideoControlMenus::VideoControlMenus(VideoControlMenuCommands commands, PlayerStateHolders& state, QWidget* owner)
    : commands_(std::move(commands)), state_(state) {
  settingsMenu_ = new QMenu(owner);
  settingsMenu_->setObjectName(QStringLiteral("video_settings_menu"));
  moreMenu_ = new QMenu(owner);
  moreMenu_->setObjectName(QStringLiteral("video_more_menu"));
  QObject::connect(settingsMenu_, &QMenu::triggered, settingsMenu_, [this](QAction* action) {
    // The data reads like "speed_1.25" or "aspect_fill"; the result carries a speed or an aspect,
    // and the other stays empty.
    const SettingsChoice choice = parseSettingsValue(action->data().toString());
    // A speed goes through the command because the player has to be told, whereas the aspect is
    // simply written to its state holder.
    if (choice.speed && commands_.changeSpeed) commands_.changeSpeed(*choice.speed);
    if (choice.aspect) state_.aspectRatioMode.set(*choice.aspect);
  });
  QObject::connect(moreMenu_, &QMenu::triggered, moreMenu_, [this](QAction* action) {
    const QString value = action->data().toString();
    // A command that was not handed in is skipped instead of being called empty, which would
    // throw.
    const auto run = [](const std::function<void()>& command) {
      if (command) command();
    };
    if (value == QLatin1String("abRepeat")) run(commands_.toggleAbRepeatPoint);
    else if (value == QLatin1String("trim")) run(commands_.toggleTrimMode);
    else if (value == QLatin1String("edit")) run(commands_.toggleEditOverlay);
    else if (value == QLatin1String("cinema")) run(commands_.toggleCinemaMode);
    else if (value == QLatin1String("mediaInfo")) run(commands_.showMediaInfo);
  });
}

void VideoControlMenus::showSpeedSheet(QWidget* over) {
  auto* sheet = new SpeedSheet(state_.playbackSpeed.value(), commands_.changeSpeed, over);
  speedSheet_ = sheet;
  // Without the focus the sheet would not receive the Escape key.
  sheet->setFocus();
}

void VideoControlMenus::refresh() {
  const PlayerStateHolders& s = state_;
  settingsMenu_->clear();
  // A disabled entry without data serves as a heading: it cannot be triggered, so the handler
  // never sees it.
  const auto header = [](QMenu* menu, const QString& text) {
    QAction* action = menu->addAction(text);
    action->setEnabled(false);
    QFont font = action->font();
    font.setBold(true);
    action->setFont(font);
  };
  const double speed = s.playbackSpeed.value();
  header(settingsMenu_, l10n::translate(QStringLiteral("player.playbackSpeed")));
  // Runs parallel to settingsMenuSpeeds(): same order, and at least as many texts as speeds. Each
  // text serves the label, as in "1.25x", and the data, as in "speed_1.25".
  static const char* const kSpeedTexts[] = {"0.25", "0.5", "0.75", "1.0", "1.25", "1.5", "2.0"};
  for (int i = 0; i < int(settingsMenuSpeeds().size()); ++i) {
    const double option = settingsMenuSpeeds()[i];
    const QString number = QLatin1String(kSpeedTexts[i]);
    const QString text = option == 1.0 ? l10n::translate(QStringLiteral("player.speedNormal")) : number + QLatin1Char('x');
    QAction* action = settingsMenu_->addAction(text);
    action->setData(QStringLiteral("speed_") + number);
    action->setCheckable(true);
    // An exact comparison, so a current speed that is not in the list leaves all speed entries
    // unmarked.
    action->setChecked(speed == option);
  }
  settingsMenu_->addSeparator();
  header(settingsMenu_, l10n::translate(QStringLiteral("player.aspectRatio")));
  const AspectRatioMode mode = s.aspectRatioMode.value();
  const std::pair<const char*, AspectRatioMode> modes[] = {{"fit", AspectRatioMode::fit}, {"fill", AspectRatioMode::fill},
                                                           {"stretch", AspectRatioMode::stretch},
                                                           {"original", AspectRatioMode::original}};
  for (const auto& [name, value] : modes) {
    const QString key = QLatin1String(name);
    // Builds the translation key from the name: "fit" gives "player.aspectFit". A new mode
    // therefore needs a text under that pattern.
    QAction* action = settingsMenu_->addAction(
        l10n::translate(QStringLiteral("player.aspect") + key.left(1).toUpper() + key.mid(1)));
    action->setData(QStringLiteral("aspect_") + key);
    action->setCheckable(true);
    action->setChecked(mode == value);
  }

  moreMenu_->clear();
  const bool a = s.abRepeatPointA.value().has_value(), b = s.abRepeatPointB.value().has_value();
  // One entry walks through three steps: without A it offers to set A, with A alone to set B, and
  // with both to clear them. The check mark is on from the first point.
  QAction* ab = moreMenu_->addAction(l10n::translate(!a   ? QStringLiteral("player.abSetPointA")
                                                     : !b ? QStringLiteral("player.abSetPointB")
                                                          : QStringLiteral("player.abClear")));
  ab->setData(QStringLiteral("abRepeat"));
  ab->setCheckable(true);
  ab->setChecked(a);
  const bool trim = s.isTrimMode.value();
  QAction* trimAction =
      moreMenu_->addAction(l10n::translate(trim ? QStringLiteral("player.exitTrimMode") : QStringLiteral("player.trimVideo")));
  trimAction->setData(QStringLiteral("trim"));
  trimAction->setCheckable(true);
  trimAction->setChecked(trim);
  if (commands_.toggleEditOverlay) {
    QAction* edit = moreMenu_->addAction(l10n::translate(QStringLiteral("player.controls.editTooltip")));
    edit->setData(QStringLiteral("edit"));
    edit->setCheckable(true);
    // Without a function to ask, the entry is shown unmarked.
    edit->setChecked(commands_.editOverlayVisible && commands_.editOverlayVisible());
  }
  QAction* cinema = moreMenu_->addAction(l10n::translate(QStringLiteral("player.controls.cinemaModeTooltip")));
  cinema->setData(QStringLiteral("cinema"));
  cinema->setCheckable(true);
  cinema->setChecked(s.cinemaMode.value());
  if (commands_.showMediaInfo) {
    QAction* info = moreMenu_->addAction(l10n::translate(QStringLiteral("mediaInfo.title")));
    info->setData(QStringLiteral("mediaInfo"));
  }
}

}  // namespace app::player
