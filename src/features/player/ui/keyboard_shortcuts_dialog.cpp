/*
 * Builds a modal reference of the app's key bindings from one static table of ids and raw key
 * names. The constructor lays out a floating card with a header, a scrolling list of sections and
 * a footer, leaving the labels empty but tagging them with their ids as dynamic properties. A text
 * pass then turns those properties into localized strings, and a colour pass writes the style
 * sheet from the current theme. Both passes run at the end of construction and again from change
 * events, so an open dialog follows language and theme without rebuilding its widgets.
 */
#include "features/player/ui/keyboard_shortcuts_dialog.h"

#include "core/l10n/localization_layer.h"
#include "l10n/app_localizations.h"
#include "features/player/ui/video_icons.h"
#include "widgets/theme/app_colors.h"

#include <QtCore/QEvent>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QFrame>
#include <QtWidgets/QGraphicsDropShadowEffect>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

namespace app::player {

using l10n::AppLocalizations;

namespace {

// Takes a pointer to member so a caller can name a role and have it read from the roles at the
// time of the call. fromRgba keeps the alpha channel, which the plain QColor(QRgb) constructor
// would drop.
QColor shortcutsRole(QRgb theme::AppSemanticColors::*member) { return QColor::fromRgba(theme::AppColors::roles().*member); }

// Writes #AARRGGBB, which Qt style sheets accept; the default name() would lose the alpha of the
// translucent fills.
QString shortcutsHex(const QColor& c) { return c.name(QColor::HexArgb); }

// The parent owns the line. It gets its colour from the card's style sheet through the object
// name, which all dividers share.
QFrame* shortcutsDivider(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setObjectName(QStringLiteral("shortcuts_divider"));
  line->setFixedHeight(1);
  return line;
}

// Keys named by a word are shown in the language; the rest are symbols or letters.
QString shortcutKeysLabel(const QString& keys) {
  // The whole string has to match, so "Space" is translated while a combined entry such as "Up /
  // K" comes back as it is.
  if (keys == QLatin1String("Space")) return l10n::translate(QStringLiteral("keyboardShortcuts.key.space"));
  if (keys == QLatin1String("Double Click")) return l10n::translate(QStringLiteral("keyboardShortcuts.key.doubleClick"));
  return keys;
}

}  // namespace

// Built on the first call and kept for the life of the program, so the returned reference stays
// valid. Order here is display order. Ids and keys are not unique: toggleFullscreen is listed for
// both F and Double Click, and Space appears under playback and downloadList, so neither can serve
// as a lookup key by itself.
const QList<ShortcutSection>& keyboardShortcutSections() {
  static const QList<ShortcutSection> sections{
      {QStringLiteral("playback"),
       {{"Space", "playPause"}, {"K", "playPauseAlt"}, {"\u2190", "seekBackward5s"}, {"\u2192", "seekForward5s"},
        {"J", "seekBackward10s"}, {"L", "seekForward10s"}, {"0-9", "seekPercentage"}}},
      {QStringLiteral("volume"), {{"\u2191", "volumeUp10"}, {"\u2193", "volumeDown10"}, {"M", "muteUnmute"}}},
      {QStringLiteral("view"), {{"F", "toggleFullscreen"}, {"Esc", "exitFullscreen"}, {"Double Click", "toggleFullscreen"}}},
      {QStringLiteral("playbackSpeed"), {{"<", "decreaseSpeed"}, {">", "increaseSpeed"}}},
      {QStringLiteral("frameCapture"), {{",", "frameStepBack"}, {".", "frameStepForward"}, {"S", "screenshot"}}},
      {QStringLiteral("cinema"), {{"G", "toggleCinemaMode"}}},
      {QStringLiteral("trim"), {{"T", "toggleTrimMode"}, {"I", "setInPoint"}, {"O", "setOutPoint"}, {"E", "quickEdit"}}},
      {QStringLiteral("abLoop"), {{"A", "setAbPoint"}, {"X", "clearAbLoop"}}},
      {QStringLiteral("chapters"), {{"N", "nextChapter"}, {"P", "previousChapter"}}},
      {QStringLiteral("help"), {{"?", "showHelpDialog"}, {"H", "showHelpDialog"}}},
      {QStringLiteral("browser"),
       {{"Cmd+T", "newTab"}, {"Cmd+W", "closeTab"}, {"Cmd+Shift+]", "nextTab"}, {"Cmd+Shift+[", "previousTab"},
        {"Alt+Left", "goBack"}, {"Alt+Right", "goForward"}, {"Cmd+L", "focusUrlBar"}, {"Cmd+R", "reloadPage"}}},
      {QStringLiteral("downloadList"),
       {{"Up / K", "focusPrevItem"}, {"Down / J", "focusNextItem"}, {"Enter", "openDetailPanel"},
        {"Space", "toggleSelection"}, {"Esc", "clearSelection"}}},
      {QStringLiteral("dialogs"), {{"Esc", "closeDialog"}, {"Cmd+Enter", "submitForm"}}},
      {QStringLiteral("systemShortcuts"),
       {{"Cmd+Q", "quitApp"}, {"Cmd+F", "focusSearch"}, {"Cmd+N", "newDownload"}, {"Cmd+,", "systemSettings"},
        {"Cmd+Shift+V", "pasteUrl"}, {"Cmd+Shift+P", "pauseAllDownloads"}, {"Cmd+Shift+R", "resumeAllDownloads"},
        {"Cmd+P", "openPlayer"}, {"Cmd+Shift+M", "togglePip"}, {"Cmd+H", "hideApp"}, {"Cmd+M", "minimizeWindow"}}},
  };
  return sections;
}

KeyboardShortcutsDialog::KeyboardShortcutsDialog(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("keyboard_shortcuts_dialog"));
  setModal(true);
  // Without a frame and with a translucent background, only the card is visible; the margin around
  // it stays see-through and gives the shadow room.
  setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
  setAttribute(Qt::WA_TranslucentBackground);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(24, 24, 24, 24);
  card_ = new QFrame(this);
  card_->setObjectName(QStringLiteral("shortcuts_card"));
  auto* shadow = new QGraphicsDropShadowEffect(card_);
  shadow->setBlurRadius(24);
  shadow->setOffset(0, 6);
  shadow->setColor(QColor(0, 0, 0, 90));
  card_->setGraphicsEffect(shadow);
  outer->addWidget(card_);
  auto* column = new QVBoxLayout(card_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* header = new QHBoxLayout;
  header->setContentsMargins(20, 16, 12, 16);
  auto* mark = new QLabel(card_);
  mark->setObjectName(QStringLiteral("shortcuts_mark"));
  mark->setFixedSize(36, 36);
  mark->setAlignment(Qt::AlignCenter);
  mark->setPixmap(videoIconPixmap(VideoIcon::keyboard, shortcutsRole(&theme::AppSemanticColors::brandAccent), 22, devicePixelRatioF()));
  header->addWidget(mark);
  header->addSpacing(12);
  title_ = new QLabel(card_);
  title_->setObjectName(QStringLiteral("shortcuts_title"));
  header->addWidget(title_, 1);
  closeIcon_ = new QToolButton(card_);
  closeIcon_->setObjectName(QStringLiteral("shortcuts_close_icon"));
  closeIcon_->setAutoRaise(true);
  closeIcon_->setIconSize(QSize(20, 20));
  // The icon ends the dialog as rejected, while the footer button ends it as accepted.
  connect(closeIcon_, &QToolButton::clicked, this, &QDialog::reject);
  header->addWidget(closeIcon_);
  column->addLayout(header);
  column->addWidget(shortcutsDivider(card_));

  auto* scroll = new QScrollArea(card_);
  scroll->setObjectName(QStringLiteral("shortcuts_scroll"));
  // The body follows the viewport's width, which lets long descriptions wrap.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* body = new QWidget(scroll);
  body->setObjectName(QStringLiteral("shortcuts_body"));
  auto* sections = new QVBoxLayout(body);
  sections->setContentsMargins(20, 20, 20, 20);
  sections->setSpacing(24);
  for (const ShortcutSection& section : keyboardShortcutSections()) {
    auto* box = new QFrame(body);
    box->setObjectName(QStringLiteral("shortcuts_section"));
    auto* rows = new QVBoxLayout(box);
    rows->setContentsMargins(16, 12, 16, 12);
    rows->setSpacing(8);
    auto* heading = new QLabel(box);
    heading->setObjectName(QStringLiteral("shortcuts_section_title"));
    // The id stays on the label so that retranslate() can look the text up again after a language
    // change.
    heading->setProperty("sectionId", section.id);
    sectionTitles_.push_back(heading);
    rows->addWidget(heading);
    for (const ShortcutItem& item : section.items) {
      auto* line = new QHBoxLayout;
      line->setSpacing(12);
      auto* cap = new QLabel(box);
      cap->setObjectName(QStringLiteral("shortcuts_key"));
      // Keeps the raw key name apart from the displayed text. Once a cap shows a translated word,
      // its text would no longer match "Space" or "Double Click" on the next pass.
      cap->setProperty("keys", item.keys);
      // Caps narrower than this are widened to the same size, so their descriptions start at the
      // same x.
      cap->setMinimumWidth(112);
      cap->setMinimumHeight(24);
      cap->setAlignment(Qt::AlignCenter);
      // Each item adds one cap here and one description below; shownRows() pairs the two lists by
      // index, so they must grow together.
      keyCaps_.push_back(cap);
      auto* text = new QLabel(box);
      text->setObjectName(QStringLiteral("shortcuts_description"));
      text->setWordWrap(true);
      text->setProperty("itemId", item.itemId);
      descriptions_.push_back(text);
      // Top alignment keeps the cap beside the first line when its description wraps.
      line->addWidget(cap, 0, Qt::AlignTop);
      line->addWidget(text, 1);
      rows->addLayout(line);
    }
    sections->addWidget(box);
  }
  scroll->setWidget(body);
  // Only the list stretches, so header and footer stay in view while it scrolls.
  column->addWidget(scroll, 1);
  column->addWidget(shortcutsDivider(card_));
  auto* footer = new QHBoxLayout;
  footer->setContentsMargins(20, 12, 20, 12);
  footer->addStretch(1);
  closeButton_ = new QPushButton(card_);
  closeButton_->setObjectName(QStringLiteral("shortcuts_close_button"));
  // Enter presses this button.
  closeButton_->setDefault(true);
  connect(closeButton_, &QPushButton::clicked, this, &QDialog::accept);
  footer->addWidget(closeButton_);
  column->addLayout(footer);

  if (parent) {
    // 48 is the 24 pixel margin on both sides. In a 1000 x 700 window, room is 952 x 652, giving
    // min(728, 1000) by min(808, 700), so 728 x 700: the dialog is never asked to be larger than
    // the parent's window.
    const QSize room = parent->window()->size() - QSize(48, 48);
    resize(std::min(680 + 48, room.width() + 48), std::min(760 + 48, room.height() + 48));
  } else {
    resize(680 + 48, 760 + 48);
  }
  // Has to follow the loops above, since it fills the labels they collected.
  retranslate();
  restyle();
}

// Returns the texts as displayed, after translation, in table order across all sections.
QList<std::pair<QString, QString>> KeyboardShortcutsDialog::shownRows() const {
  QList<std::pair<QString, QString>> rows;
  for (int i = 0; i < keyCaps_.size(); ++i) rows.push_back({keyCaps_[i]->text(), descriptions_[i]->text()});
  return rows;
}

void KeyboardShortcutsDialog::retranslate() {
  title_->setText(AppLocalizations::keyboardShortcutsDialogTitle());
  // No title bar is drawn, but the window still carries its name for the system.
  setWindowTitle(title_->text());
  const QString close = AppLocalizations::commonClose();
  closeIcon_->setToolTip(close);
  // The button shows only an icon, so assistive tools need the name from here.
  closeIcon_->setAccessibleName(close);
  closeButton_->setText(close);
  for (QLabel* heading : sectionTitles_)
    heading->setText(AppLocalizations::keyboardShortcutsSection(heading->property("sectionId").toString()));
  for (QLabel* text : descriptions_)
    text->setText(AppLocalizations::keyboardShortcutsItem(text->property("itemId").toString()));
  for (QLabel* cap : keyCaps_) cap->setText(shortcutKeysLabel(cap->property("keys").toString()));
}

// Recomputes every colour from the current roles. The sheet is set on the card and not on the
// dialog, because setting it on the dialog would send the dialog a StyleChange and bring
// changeEvent() back here.
void KeyboardShortcutsDialog::restyle() {
  const bool dark = theme::Appearance::current().brightness == theme::Brightness::dark;
  const QColor surface = shortcutsRole(dark ? &theme::AppSemanticColors::surface2 : &theme::AppSemanticColors::surface1);
  const QColor border = shortcutsRole(&theme::AppSemanticColors::border);
  const QColor text = shortcutsRole(&theme::AppSemanticColors::text);
  const QColor muted = shortcutsRole(&theme::AppSemanticColors::textSecondary);
  QColor accent = shortcutsRole(&theme::AppSemanticColors::brandAccent);
  QColor tint = accent;
  tint.setAlphaF(0.14);
  QColor faint = text;
  faint.setAlphaF(0.04);
  // The icon is drawn in a fixed colour that the sheet can't change, so it is made anew.
  closeIcon_->setIcon(videoIcon(VideoIcon::close, muted, 20));
  // Selectors match the object names given in the constructor; renaming one there silently drops
  // its rule. The single arg() call replaces %1 to %9 in one pass, in argument order, and %2 and
  // %4 are used several times.
  card_->setStyleSheet(
      QStringLiteral("#shortcuts_card { background: %1; border: 1px solid %2; border-radius: 16px; }"
                     "#shortcuts_divider { background: %2; }"
                     "#shortcuts_scroll, #shortcuts_body { background: transparent; }"
                     "#shortcuts_mark { background: %3; border-radius: 8px; }"
                     "#shortcuts_title { color: %4; font-size: 18px; font-weight: 800; }"
                     "#shortcuts_section { background: %5; border: 1px solid %2; border-radius: 12px; }"
                     "#shortcuts_section_title { color: %4; font-size: 14px; font-weight: 800; border: none; background: transparent; }"
                     "#shortcuts_key { color: %4; font-family: monospace; font-weight: 700; font-size: 12px;"
                     " border: 1px solid %2; border-radius: 6px; padding: 3px 8px; background: %1; }"
                     "#shortcuts_description { color: %6; border: none; background: transparent; }"
                     "QPushButton#shortcuts_close_button { background: %7; color: %8; border: none; border-radius: 8px;"
                     " padding: 8px 18px; font-weight: 600; }"
                     "QPushButton#shortcuts_close_button:focus { outline: none; border: 2px solid %9; }")
          .arg(shortcutsHex(surface), shortcutsHex(border), shortcutsHex(tint), shortcutsHex(text), shortcutsHex(faint), shortcutsHex(muted),
               shortcutsHex(shortcutsRole(&theme::AppSemanticColors::action)), shortcutsHex(shortcutsRole(&theme::AppSemanticColors::onAction)),
               shortcutsHex(shortcutsRole(&theme::AppSemanticColors::focus))));
}

void KeyboardShortcutsDialog::changeEvent(QEvent* event) {
  QDialog::changeEvent(event);
  // Change events can arrive while the constructor runs. This button is the last widget created
  // that the two passes touch, so once it exists the others do too.
  if (!closeButton_) return;  // still being built
  if (event->type() == QEvent::LanguageChange) retranslate();
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) restyle();
}

// Labels pass unhandled presses up to the dialog, so presses on the card can arrive here as well
// and need the geometry test. Both the position and the card's geometry are in dialog coordinates:
// with the card at (24, 24), a press at (10, 100) closes and one at (30, 100) does not.
void KeyboardShortcutsDialog::mousePressEvent(QMouseEvent* event) {
  // A click beside the card closes the reference.
  if (!card_->geometry().contains(event->position().toPoint())) reject();
  QDialog::mousePressEvent(event);
}

}  // namespace app::player
