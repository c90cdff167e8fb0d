/*
 * Builds the small modal editors for network settings and holds the parsing and masking rules
 * behind them. Each dialog receives the current value and a callback, works on its own copy, and
 * reports a result through the callback after it has closed; cancelling reports nothing. The free
 * functions turn typed text into a value or a refusal without touching widgets, so the dialogs
 * only show the outcome. Proxy addresses are displayed masked while the real ones stay in members,
 * and saving has to match the edited mask against the stored address again. The dialogs delete
 * themselves on close, so they must be created on the heap and not used afterwards.
 */
#include "features/settings/ui/sections/settings_network_dialogs.h"

#include "core/links/proxy_url.h"
#include "features/settings/public/data/settings_table.h"
#include "l10n/app_localizations.h"
#include "widgets/controls/app_glyphs.h"

#include <QtCore/QUrl>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStyledItemDelegate>
#include <QtWidgets/QTimeEdit>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

namespace app::settings {

using l10n::AppLocalizations;

namespace {

// Both limits are themselves accepted: 64 and 102400 pass, 63 and 102401 do not.
constexpr int kLowestQuietBandwidth = 64;
constexpr int kHighestQuietBandwidth = 102400;
// Height that refreshList() reserves for each entry. The delegate's rows are one pixel lower, so a
// short list fits without scrolling.
constexpr int kEntryHeight = 49;
// Compared with QString::size(), so it counts UTF-16 units, not bytes.
constexpr qsizetype kLongestProxyText = kLongestProxyAddress;
// The rotation dialog holds a field, a list and buttons: room around and between them.
constexpr int kDialogMargin = 24;
constexpr int kDialogSpacing = 12;

// The run of bullets that marks a hidden credential. Text that still contains it is taken as
// something shown by the app, not as something to store.
const QString& maskToken() {
  static const QString token = QStringLiteral("\u2022\u2022\u2022\u2022");
  return token;
}

// "scheme://" and the user information before the last "@" of the authority; nothing when the
// address has none.
struct UserInfo {
  qsizetype start = -1;
  qsizetype length = 0;
};

UserInfo userInfoOf(const QString& url) {
  const qsizetype separator = url.indexOf(QLatin1String("://"));
  if (separator < 0) return {};
  const qsizetype start = separator + 3;
  // The authority ends at the first "/", "?" or "#" after the scheme, or at the end of the text.
  // Without this limit an "@" inside a path or query would be taken for the end of the user
  // information.
  qsizetype end = url.size();
  for (const QChar delimiter : {QLatin1Char('/'), QLatin1Char('?'), QLatin1Char('#')}) {
    const qsizetype found = url.indexOf(delimiter, start);
    if (found >= 0 && found < end) end = found;
  }
  // Searches backwards from the last character of the authority. With an empty authority the
  // search starts before `start`, and the check below turns whatever it finds into "none".
  const qsizetype at = url.lastIndexOf(QLatin1Char('@'), end - 1);
  if (at < start) return {};
  return {start, at - start};
}

// The parent owns the label. Plain text is forced so that characters that look like markup are
// shown as they are.
QLabel* smallText(QWidget* parent, bool subdued) {
  auto* label = new QLabel(parent);
  label->setWordWrap(true);
  label->setTextFormat(Qt::PlainText);
  QFont font = label->font();
  font.setPixelSize(12);
  label->setFont(font);
  if (subdued) label->setForegroundRole(QPalette::PlaceholderText);
  return label;
}

// Help or error text under a field, at most two lines.
void limitToTwoLines(QLabel* label) {
  // Room for two lines whether help or error shows, so the dialog does not jump.
  const int height = QFontMetrics(label->font()).lineSpacing() * 2 + 4;
  label->setFixedHeight(height);
  label->setAlignment(Qt::AlignTop | Qt::AlignLeading);
}

// The colour goes into WindowText and the label is switched to that role. PlaceholderText in the
// palette is left alone, so a later call with error == false can still read the subdued colour
// from it.
void applyHelpLook(QLabel* label, bool error) {
  QPalette palette = label->palette();
  const QColor colour = error ? QColor(0xC6, 0x28, 0x28) : label->palette().color(QPalette::PlaceholderText);
  palette.setColor(QPalette::WindowText, colour);
  label->setPalette(palette);
  label->setForegroundRole(QPalette::WindowText);
}

// As the default button, it is triggered by Enter while a field of the dialog has focus.
QPushButton* filledButton(const QString& text, QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  button->setDefault(true);
  button->setAutoDefault(true);
  return button;
}

// A rotation entry: a dot, the masked address in a monospaced face cut with an ellipsis, and a
// delete mark at the end; the mark's box is `deleteBox`.
class RotationEntryDelegate final : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  // Used both for painting the mark and for hit testing in ProxyListDialog::eventFilter(), so the
  // two cannot drift apart. For a row 480 wide and 48 high at the origin, right() is 479 and the
  // box is 28 by 28 at (443, 10).
  static QRect deleteBox(const QRect& row) { return {row.right() - 36, row.top() + (row.height() - 28) / 2, 28, 28}; }

  // Every row gets the same height whatever its text, which the list relies on when it is told
  // that its items are uniform.
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    return {QStyledItemDelegate::sizeHint(option, index).width(), kEntryHeight - 1};
  }

  // Draws the whole row itself and does not call the base class, so focus frames, icons and check
  // marks do not appear. The painter is shared with the view, hence the save and restore around
  // the changes.
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    painter->save();
    if (option.state & QStyle::State_Selected) painter->fillRect(option.rect, option.palette.color(QPalette::AlternateBase));
    const QColor text = option.palette.color(QPalette::Text);
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(option.palette.color(QPalette::Highlight));
    const QPoint centre(option.rect.left() + 16, option.rect.center().y());
    painter->drawEllipse(centre, 3, 3);
    QFont mono(QStringLiteral("monospace"));
    mono.setStyleHint(QFont::Monospace);
    mono.setPixelSize(13);
    painter->setFont(mono);
    painter->setPen(text);
    const QRect box = deleteBox(option.rect);
    // Text starts 30 px from the row's left edge, past the dot, and stops 8 px before the delete
    // box. In a row 480 wide that is x = 30 with a width of 443 - 38 = 405.
    const QRect textBox(option.rect.left() + 30, option.rect.top(), box.left() - option.rect.left() - 38,
                        option.rect.height());
    // Cutting in the middle keeps both the scheme at the front and the host and port at the end
    // readable.
    const QString shown = QFontMetrics(mono).elidedText(index.data().toString(), Qt::ElideMiddle, textBox.width());
    // Addresses read left to right in every layout.
    painter->drawText(textBox, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextForceLeftToRight, shown);
    painter->setPen(QPen(option.palette.color(QPalette::PlaceholderText), 1.6));
    // The cross is drawn smaller than its box: 28 px less 9 on each side leaves 10, while the full
    // 28 px stay clickable.
    const QRect mark = box.adjusted(9, 9, -9, -9);
    painter->drawLine(mark.topLeft(), mark.bottomRight());
    painter->drawLine(mark.topRight(), mark.bottomLeft());
    // The divider of 1 px between entries.
    if (index.row() + 1 < index.model()->rowCount()) {
      // bottom() is the last pixel line inside the row, so the divider takes no extra height. The
      // last row has none.
      painter->fillRect(QRect(option.rect.left(), option.rect.bottom(), option.rect.width(), 1),
                        option.palette.color(QPalette::Mid));
    }
    painter->restore();
  }
};

}  // namespace

// Returns nothing for text that is empty, not purely ASCII digits, or out of range; surrounding
// spaces are ignored. The limit of nine characters keeps the number at 999999999 or below, which
// fits an int, so the conversion cannot overflow. " 0064 " gives 64, while "+64", "1,000" and "63"
// are refused.
std::optional<int> parseQuietHoursBandwidth(const QString& text) {
  bool ok = false;
  const QString trimmed = text.trimmed();
  // Digits only: no sign, no group separators, no exponent.
  if (trimmed.isEmpty() || trimmed.size() > 9 ||
      !std::all_of(trimmed.begin(), trimmed.end(), [](QChar c) { return c >= u'0' && c <= u'9'; })) {
    return std::nullopt;
  }
  const int value = trimmed.toInt(&ok);
  if (!ok || value < kLowestQuietBandwidth || value > kHighestQuietBandwidth) return std::nullopt;
  return value;
}

// Takes from the system only whether it uses an AM/PM marker; the rest of the pattern is fixed.
// The editor and formatMinuteOfDay() both use it, so a time looks the same in both: 13:05 is "1:05
// PM" or "13:05".
QString quietHoursTimeFormat() {
  const QString system = QLocale::system().timeFormat(QLocale::ShortFormat);
  return system.contains(QLatin1String("AP"), Qt::CaseInsensitive) ? QStringLiteral("h:mm AP") : QStringLiteral("HH:mm");
}

// Hours wrap at midnight: 1350 gives 22:30, 1440 gives 00:00 and 1500 gives 01:00. The C locale
// matches the one set on the time editor, so digits and the AM/PM marker do not follow the
// interface language.
QString formatMinuteOfDay(qint64 minutes) {
  const qint64 hour = (minutes / 60) % 24;
  const qint64 minute = ((minutes % 60) + 60) % 60;
  const QTime time(static_cast<int>(std::max<qint64>(hour, 0)), static_cast<int>(minute));
  return QLocale::c().toString(time, quietHoursTimeFormat());
}

// The text ProxyDialog starts with. decideProxySave() masks the stored address in the same way to
// recognise an untouched field, so both must keep using the same masking function.
QString proxyFieldText(const std::optional<QString>& stored) {
  return stored ? core::maskProxyCredentials(*stored) : QString();
}

// Decides without side effects what Save means. The order of the cases matters: an empty address
// removes the proxy, a typed password builds a new address, an untouched mask keeps the old one,
// and anything else must normalize before it is stored.
ProxySave decideProxySave(const QString& entered, const std::optional<QString>& stored, const QString& password) {
  QString text = entered.trimmed();
  // Tested before the password, so clearing the address removes the proxy even if a password was
  // typed.
  if (text.isEmpty()) return {ProxySave::Kind::remove, {}};
  // Comes before the comparison with the mask. Otherwise a new password typed next to an unchanged
  // address would count as "keep" and be lost.
  if (!password.isEmpty()) {
    const UserInfo typed = userInfoOf(text);
    if (typed.start < 0) return {ProxySave::Kind::passwordNeedsUser, {}};
    // Only the part before the first ":" survives; a password already in the address gives way to
    // the one from the password field. "bob:old" yields "bob".
    const QString user = text.mid(typed.start, typed.length).section(QLatin1Char(':'), 0, 0);
    if (user.isEmpty()) return {ProxySave::Kind::passwordNeedsUser, {}};
    const QString secret = QString::fromLatin1(QUrl::toPercentEncoding(password));
    text = text.left(typed.start) + user + QLatin1Char(':') + secret + text.mid(typed.start + typed.length);
    // Measured after the password is inserted, because encoding can make it several times longer
    // than what was typed.
    if (text.size() > kLongestProxyText) return {ProxySave::Kind::invalid, {}};
    const std::optional<QString> normalized = core::normalizeProxyUrl(text);
    if (!normalized) return {ProxySave::Kind::invalid, {}};
    return {ProxySave::Kind::store, *normalized};
  }
  if (stored) {
    const QString masked = core::maskProxyCredentials(*stored);
    // Nothing was edited, so the stored address is neither normalized nor written again.
    if (text == masked) return {ProxySave::Kind::keep, {}};
    // The user information left as it was shown stands for the stored one.
    const UserInfo shown = userInfoOf(masked);
    const UserInfo typed = userInfoOf(text);
    const UserInfo original = userInfoOf(*stored);
    if (shown.start >= 0 && typed.start >= 0 && original.start >= 0 && masked.contains(maskToken()) &&
        text.mid(typed.start, typed.length) == masked.mid(shown.start, shown.length)) {
      text = text.left(typed.start) + stored->mid(original.start, original.length) + text.mid(typed.start + typed.length);
    }
  }
  // Bullets that remain here come from a mask that was partly edited, or from one with no stored
  // address behind it. They cannot be resolved to a credential, so the text is refused instead of
  // being stored literally.
  if (text.contains(maskToken()) || text.size() > kLongestProxyText) return {ProxySave::Kind::invalid, {}};
  const std::optional<QString> normalized = core::normalizeProxyUrl(text);
  if (!normalized) return {ProxySave::Kind::invalid, {}};
  return {ProxySave::Kind::store, *normalized};
}

// A list entry has no stored counterpart to restore a mask from, so a masked address pasted back
// in is refused. The result is in normalized form, which the duplicate check in addProxy() depends
// on.
std::optional<QString> acceptRotationEntry(const QString& entered) {
  if (entered.contains(maskToken()) || entered.size() > kLongestProxyText) return std::nullopt;
  return core::normalizeProxyUrl(entered);
}

// ---- quiet-hours cap ----

QuietHoursBandwidthDialog::QuietHoursBandwidthDialog(qint64 current, std::function<void(int)> onSaved, QWidget* parent)
    : QDialog(parent), onSaved_(std::move(onSaved)) {
  setObjectName(QStringLiteral("quiet_hours_bandwidth_dialog"));
  setWindowTitle(AppLocalizations::settingsNetworkQuietHoursBandwidth());
  // The dialog is destroyed after it closes, so the callback is copied out of it before accept()
  // in save().
  setAttribute(Qt::WA_DeleteOnClose);
  auto* layout = new QVBoxLayout(this);
  auto* title = new QLabel(AppLocalizations::settingsNetworkQuietHoursBandwidth(), this);
  QFont titleFont = title->font();
  titleFont.setPixelSize(18);
  titleFont.setWeight(QFont::DemiBold);
  title->setFont(titleFont);
  layout->addWidget(title);
  auto* label = smallText(this, false);
  label->setText(AppLocalizations::settingsNetworkLimitLabel());
  layout->addWidget(label);
  // The current value is shown unclamped; one outside the accepted range is refused only when Save
  // is pressed.
  field_ = new QLineEdit(QString::number(current), this);
  field_->setObjectName(QStringLiteral("quiet_hours_bandwidth_field"));
  field_->setFixedWidth(360);
  field_->setInputMethodHints(Qt::ImhDigitsOnly);
  field_->setAccessibleName(AppLocalizations::settingsNetworkLimitLabel());
  label->setBuddy(field_);
  layout->addWidget(field_);
  help_ = smallText(this, true);
  help_->setObjectName(QStringLiteral("quiet_hours_bandwidth_help"));
  help_->setText(AppLocalizations::settingsNetworkLimitHelper());
  limitToTwoLines(help_);
  layout->addWidget(help_);
  auto* buttons = new QDialogButtonBox(this);
  auto* cancel = buttons->addButton(AppLocalizations::commonCancel(), QDialogButtonBox::RejectRole);
  cancel->setObjectName(QStringLiteral("quiet_hours_bandwidth_cancel"));
  auto* saveButton = filledButton(AppLocalizations::commonSave(), this);
  saveButton->setObjectName(QStringLiteral("quiet_hours_bandwidth_save"));
  buttons->addButton(saveButton, QDialogButtonBox::ActionRole);
  layout->addWidget(buttons);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  // Save is not connected to accept() directly, so a refused number leaves the dialog open.
  connect(saveButton, &QPushButton::clicked, this, &QuietHoursBandwidthDialog::save);
  // textEdited fires for the user's edits only. The first one takes the error away; the number is
  // not checked again until the next Save.
  connect(field_, &QLineEdit::textEdited, this, [this] {
    if (error_) showError(false);
  });
  // With the old number selected, typing replaces it.
  field_->selectAll();
  field_->setFocus();
}

// Empty unless the last Save was refused.
QString QuietHoursBandwidthDialog::errorText() const { return error_ ? help_->text() : QString(); }

// The same sentence serves as help and as error; only its colour changes.
void QuietHoursBandwidthDialog::showError(bool shown) {
  error_ = shown;
  applyHelpLook(help_, shown);
}

// Calls back only with a number that passed the parser. On refusal the dialog stays open with the
// text untouched.
void QuietHoursBandwidthDialog::save() {
  const std::optional<int> value = parseQuietHoursBandwidth(field_->text());
  if (!value) {
    showError(true);
    return;
  }
  // Copied before accept(), since closing schedules the dialog for deletion and the callback may
  // do anything. After accept() only locals are used.
  const std::function<void(int)> saved = onSaved_;
  accept();
  if (saved) saved(*value);
}

// ---- quiet-hours time ----

QuietHourDialog::QuietHourDialog(qint64 initialMinutes, QString heading, std::function<void(int)> onPicked,
                                 QWidget* parent)
    : QDialog(parent), onPicked_(std::move(onPicked)) {
  setObjectName(QStringLiteral("quiet_hours_time_dialog"));
  setWindowTitle(AppLocalizations::settingsNetworkQuietHours());
  setAttribute(Qt::WA_DeleteOnClose);
  // As wide as the other network dialogs, so the window manager's title is not cut short.
  setMinimumWidth(380);
  auto* layout = new QVBoxLayout(this);
  heading_ = new QLabel(heading, this);
  heading_->setObjectName(QStringLiteral("quiet_hours_time_heading"));
  QFont headingFont = heading_->font();
  headingFont.setPixelSize(18);
  headingFont.setWeight(QFont::DemiBold);
  heading_->setFont(headingFont);
  layout->addWidget(heading_);
  editor_ = new QTimeEdit(this);
  editor_->setObjectName(QStringLiteral("quiet_hours_time_field"));
  // Hours first in every layout: Qt reverses the sections of a format set while the editor is
  // right to left, so the direction comes first.
  editor_->setLayoutDirection(Qt::LeftToRight);
  // Same locale as formatMinuteOfDay(), so the AM/PM marker is written alike in the dialog and
  // outside it.
  editor_->setLocale(QLocale::c());
  editor_->setDisplayFormat(quietHoursTimeFormat());
  editor_->setButtonSymbols(QAbstractSpinBox::NoButtons);
  // Out-of-range input is clamped, not wrapped: 1350 shows 22:30, and 1440 becomes 1439, shown as
  // 23:59.
  editor_->setTime(QTime(static_cast<int>(std::clamp<qint64>(initialMinutes, 0, 1439) / 60),
                         static_cast<int>(std::clamp<qint64>(initialMinutes, 0, 1439) % 60)));
  editor_->setAccessibleName(AppLocalizations::settingsNetworkQuietHours());
  QFont font = editor_->font();
  font.setPixelSize(28);
  editor_->setFont(font);
  layout->addWidget(editor_);
  auto* buttons = new QDialogButtonBox(this);
  auto* cancel = buttons->addButton(AppLocalizations::commonCancel(), QDialogButtonBox::RejectRole);
  auto* ok = filledButton(AppLocalizations::commonSave(), this);
  ok->setObjectName(QStringLiteral("quiet_hours_time_save"));
  buttons->addButton(ok, QDialogButtonBox::AcceptRole);
  layout->addWidget(buttons);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(ok, &QPushButton::clicked, this, &QuietHourDialog::confirm);
  // Focus selects the hours, so typing starts there.
  editor_->setFocus();
}

QString QuietHourDialog::heading() const { return heading_->text(); }

// Needs no error path, because the editor yields only valid times. The result is a minute of the
// day from 0 to 1439, for example 22:30 gives 22 * 60 + 30 = 1350.
void QuietHourDialog::confirm() {
  const QTime time = editor_->time();
  const std::function<void(int)> picked = onPicked_;
  accept();
  if (picked) picked(time.hour() * 60 + time.minute());
}

// ---- single proxy ----

ProxyDialog::ProxyDialog(std::optional<QString> stored, std::function<void(std::optional<QString>)> onSave,
                         QWidget* parent)
    : QDialog(parent), stored_(std::move(stored)), onSave_(std::move(onSave)) {
  setObjectName(QStringLiteral("single_proxy_dialog"));
  setWindowTitle(AppLocalizations::settingsNetworkAdvancedProxyConfiguration());
  setAttribute(Qt::WA_DeleteOnClose);
  // Equal minimum and maximum fix the width but leave the height to the layout.
  setMinimumWidth(520);
  setMaximumWidth(520);
  auto* layout = new QVBoxLayout(this);
  auto* label = smallText(this, false);
  label->setText(AppLocalizations::settingsNetworkProxyUrl());
  layout->addWidget(label);
  // The field gets the masked text, while stored_ keeps the real address for decideProxySave().
  field_ = new QLineEdit(proxyFieldText(stored_), this);
  field_->setObjectName(QStringLiteral("single_proxy_url_field"));
  field_->setPlaceholderText(AppLocalizations::settingsNetworkAdvancedProxyPlaceholder());
  field_->setAccessibleName(AppLocalizations::settingsNetworkProxyUrl());
  // An address reads left to right in every layout.
  field_->setLayoutDirection(Qt::LeftToRight);
  label->setBuddy(field_);
  layout->addWidget(field_);
  auto* passwordLabel = smallText(this, false);
  passwordLabel->setText(AppLocalizations::settingsNetworkProxyPassword());
  layout->addWidget(passwordLabel);
  // Typed unseen, like every secret the app asks for; a stored one stays masked in the address.
  password_ = new QLineEdit(this);
  password_->setObjectName(QStringLiteral("single_proxy_password_field"));
  password_->setEchoMode(QLineEdit::Password);
  password_->setAccessibleName(AppLocalizations::settingsNetworkProxyPassword());
  password_->setLayoutDirection(Qt::LeftToRight);
  passwordLabel->setBuddy(password_);
  layout->addWidget(password_);
  help_ = smallText(this, true);
  help_->setObjectName(QStringLiteral("single_proxy_help"));
  help_->setText(AppLocalizations::settingsNetworkAdvancedProxyHelper());
  limitToTwoLines(help_);
  layout->addWidget(help_);
  auto* formats = smallText(this, true);
  formats->setText(AppLocalizations::settingsNetworkAdvancedProxyFormats());
  layout->addWidget(formats);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto* cancel = new QPushButton(AppLocalizations::commonCancel(), this);
  // Keeps Cancel from becoming the default button when it gets focus, so Enter stays with Save.
  cancel->setAutoDefault(false);
  buttons->addWidget(cancel);
  // clear_ stays null when there is no stored proxy to remove, so check it before use.
  if (stored_) {
    clear_ = new QPushButton(AppLocalizations::settingsNetworkAdvancedClear(), this);
    clear_->setObjectName(QStringLiteral("single_proxy_clear"));
    clear_->setAutoDefault(false);
    buttons->addWidget(clear_);
    connect(clear_, &QPushButton::clicked, this, [this] {
      // Clearing ignores whatever is typed in the fields. It reports the same empty value as
      // saving an empty address.
      const auto save = onSave_;
      accept();
      if (save) save(std::nullopt);
    });
  }
  auto* saveButton = filledButton(AppLocalizations::settingsNetworkAdvancedSave(), this);
  saveButton->setObjectName(QStringLiteral("single_proxy_save"));
  buttons->addWidget(saveButton);
  layout->addLayout(buttons);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(saveButton, &QPushButton::clicked, this, &ProxyDialog::save);
  connect(field_, &QLineEdit::textEdited, this, [this] {
    if (error_) showError(false);
  });
  // An error may concern either field, such as a password without a user name, so an edit in
  // either one withdraws it.
  connect(password_, &QLineEdit::textEdited, this, [this] {
    if (error_) showError(false);
  });
  field_->setFocus();
}

// Empty while the help label shows ordinary help, so its text is returned only when it is an
// error.
QString ProxyDialog::errorText() const { return error_ ? help_->text() : QString(); }

// `needsUser` chooses between the two error texts and has no effect when `shown` is false. Hiding
// the error must also put the help text back, because both share one label.
void ProxyDialog::showError(bool shown, bool needsUser) {
  error_ = shown;
  help_->setText(!shown     ? AppLocalizations::settingsNetworkAdvancedProxyHelper()
                 : needsUser ? AppLocalizations::settingsNetworkProxyPasswordNeedsUser()
                             : AppLocalizations::settingsNetworkProxyInvalid());
  applyHelpLook(help_, shown);
}

// The two refusals return with the dialog open; the other outcomes close it first and then report.
void ProxyDialog::save() {
  const ProxySave decision = decideProxySave(field_->text(), stored_, password_->text());
  const auto saveTo = onSave_;
  switch (decision.kind) {
    case ProxySave::Kind::invalid: showError(true); return;
    case ProxySave::Kind::passwordNeedsUser: showError(true, true); return;
    // Closes without calling back, so an unchanged address causes no write.
    case ProxySave::Kind::keep: accept(); return;
    case ProxySave::Kind::remove:
      accept();
      if (saveTo) saveTo(std::nullopt);
      return;
    case ProxySave::Kind::store:
      accept();
      if (saveTo) saveTo(decision.address);
      return;
  }
}

// ---- rotation list ----

ProxyListDialog::ProxyListDialog(const QStringList& stored, std::function<void(QStringList)> onSave, QWidget* parent)
    : QDialog(parent), onSave_(std::move(onSave)) {
  setObjectName(QStringLiteral("proxy_rotation_dialog"));
  setWindowTitle(AppLocalizations::settingsNetworkProxyRotation());
  setAttribute(Qt::WA_DeleteOnClose);
  // working_ holds normalized addresses only. A stored entry that cannot be normalized is left out
  // here and is therefore missing from the list that Save reports.
  for (const QString& entry : stored) {
    if (const std::optional<QString> normalized = core::normalizeProxyUrl(entry)) working_.append(*normalized);
  }
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(kDialogMargin, kDialogMargin, kDialogMargin, kDialogMargin);
  layout->setSpacing(kDialogSpacing);
  auto* content = new QWidget(this);
  content->setFixedWidth(520);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(kDialogSpacing);
  auto* formats = smallText(content, true);
  formats->setText(AppLocalizations::settingsNetworkAdvancedProxyFormats());
  column->addWidget(formats);
  auto* input = new QHBoxLayout;
  input->setSpacing(8);
  field_ = new QLineEdit(content);
  field_->setObjectName(QStringLiteral("rotation_proxy_url_field"));
  field_->setPlaceholderText(AppLocalizations::settingsNetworkAdvancedProxyPlaceholder());
  field_->setAccessibleName(AppLocalizations::settingsNetworkAddProxy());
  field_->setLayoutDirection(Qt::LeftToRight);
  input->addWidget(field_, 1);
  auto* add = new QToolButton(content);
  add->setObjectName(QStringLiteral("rotation_proxy_add"));
  add->setText(QStringLiteral("+"));
  add->setToolTip(AppLocalizations::settingsNetworkAddProxy());
  add->setAccessibleName(AppLocalizations::settingsNetworkAddProxy());
  add->setFixedSize(34, 34);
  input->addWidget(add);
  column->addLayout(input);
  error_ = smallText(content, false);
  error_->setObjectName(QStringLiteral("rotation_proxy_error"));
  applyHelpLook(error_, true);
  error_->hide();
  column->addWidget(error_);
  empty_ = new QLabel(AppLocalizations::settingsNetworkProxyRotationNone(), content);
  empty_->setAlignment(Qt::AlignCenter);
  column->addWidget(empty_);
  list_ = new QListWidget(content);
  list_->setObjectName(QStringLiteral("rotation_proxy_list"));
  // The view does not take ownership of a delegate; passing the list as parent ties their
  // lifetimes.
  list_->setItemDelegate(new RotationEntryDelegate(list_));
  list_->setUniformItemSizes(true);
  list_->setFrameShape(QFrame::NoFrame);
  list_->setAccessibleName(AppLocalizations::settingsNetworkProxyRotation());
  // Mouse events reach the viewport and key events reach the list itself, so eventFilter() has to
  // be installed on both.
  list_->viewport()->installEventFilter(this);
  list_->installEventFilter(this);
  column->addWidget(list_);
  layout->addWidget(content);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto* cancel = new QPushButton(AppLocalizations::commonCancel(), this);
  cancel->setAutoDefault(false);
  buttons->addWidget(cancel);
  auto* saveButton = new QPushButton(AppLocalizations::commonSave(), this);
  saveButton->setObjectName(QStringLiteral("rotation_proxy_save"));
  // No button in this dialog is a default one, because Enter in the field adds the typed address.
  // With Save as default, the same key press would also close the dialog.
  saveButton->setAutoDefault(false);
  buttons->addWidget(saveButton);
  layout->addLayout(buttons);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(saveButton, &QPushButton::clicked, this, &ProxyListDialog::save);
  connect(add, &QToolButton::clicked, this, &ProxyListDialog::addProxy);
  connect(field_, &QLineEdit::returnPressed, this, &ProxyListDialog::addProxy);
  connect(field_, &QLineEdit::textEdited, this, [this] {
    if (showingError_) showError(false);
  });
  // Caps the height relative to the parent's window: 1000 px gives 680 + 120 = 800. Without a
  // parent there is no cap.
  if (parent && parent->window()) setMaximumHeight(static_cast<int>(parent->window()->height() * 0.68) + 120);
  // Needs working_, empty_ and list_ to be set up already.
  refreshList();
  field_->setFocus();
}

QString ProxyListDialog::errorText() const { return showingError_ ? error_->text() : QString(); }

// The label is hidden, not just emptied, so it takes no room in the column when there is no error.
void ProxyListDialog::showError(bool shown) {
  showingError_ = shown;
  error_->setText(shown ? AppLocalizations::settingsNetworkProxyInvalid() : QString());
  error_->setVisible(shown);
}

// A refused address stays in the field to be corrected; an accepted one clears it. Nothing is
// reported until Save.
void ProxyListDialog::addProxy() {
  const std::optional<QString> address = acceptRotationEntry(field_->text());
  if (!address) {
    showError(true);
    return;
  }
  showError(false);
  // Both sides are normalized, so spellings that normalize to the same address count as one. A
  // duplicate is dropped without an error.
  if (!working_.contains(*address)) working_.append(*address);
  field_->clear();
  refreshList();
}

// The range check also covers the -1 that currentRow() gives when the list is empty.
void ProxyListDialog::removeAt(int row) {
  if (row < 0 || row >= working_.size()) return;
  working_.removeAt(row);
  refreshList();
}

// Reports the whole list, even when it is empty. Text still in the field that was not added is not
// included.
void ProxyListDialog::save() {
  const auto saveTo = onSave_;
  const QStringList entries = working_;
  accept();
  if (saveTo) saveTo(entries);
}

// Rebuilds the list from working_ in the same order, so a row number is also an index into
// working_; removeAt() relies on this. Call it after each change to working_.
void ProxyListDialog::refreshList() {
  // Read before clear(), which resets the current row.
  const int current = list_->currentRow();
  list_->clear();
  for (const QString& entry : working_) {
    // The item adds itself to the list given as its parent. It carries only the masked text; the
    // real address stays in working_.
    auto* item = new QListWidgetItem(core::maskProxyCredentials(entry), list_);
    item->setToolTip(AppLocalizations::commonDelete());
  }
  empty_->setVisible(working_.isEmpty());
  list_->setVisible(!working_.isEmpty());
  // The list grows by 49 px per entry up to 250 px: five entries take 245, and from six on it
  // scrolls.
  list_->setFixedHeight(std::clamp(static_cast<int>(working_.size()) * kEntryHeight, kEntryHeight, 250));
  // Keeps the selection near where it was, so Delete can be pressed repeatedly. Removing the last
  // of three rows leaves current at 2, which is clamped to 1; a current of -1 becomes 0.
  if (!working_.isEmpty()) list_->setCurrentRow(std::clamp(current, 0, static_cast<int>(working_.size()) - 1));
}

// Handles deleting by mouse and by keyboard, and passes everything else on to the base class.
bool ProxyListDialog::eventFilter(QObject* watched, QEvent* event) {
  if (watched == list_->viewport() && event->type() == QEvent::MouseButtonRelease) {
    // The position is in viewport coordinates, the same ones that indexAt() and visualRect() use.
    const QPoint at = static_cast<QMouseEvent*>(event)->position().toPoint();
    const QModelIndex index = list_->indexAt(at);
    if (index.isValid() && RotationEntryDelegate::deleteBox(list_->visualRect(index)).contains(at)) {
      removeAt(index.row());
      // The event stops here: removeAt() has rebuilt the list, so the row the view would handle it
      // for is gone.
      return true;
    }
  }
  if (watched == list_ && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Delete || key == Qt::Key_Backspace) {
      removeAt(list_->currentRow());
      // The key is consumed even when there was no row to remove.
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

// ---- geo-bypass country ----

const QList<std::optional<QString>>& GeoBypassCountryDialog::choices() {
  // Built once, on first use. The dialog's row numbers index into this list, so filling the dialog
  // and pick() must both use its order.
  static const QList<std::optional<QString>> codes = [] {
    // Row 0 has no code and stands for automatic detection.
    QList<std::optional<QString>> out{std::nullopt};
    for (const char* code : {"US", "GB", "DE", "JP", "KR", "FR", "CA", "AU", "IN", "BR"}) {
      out.append(QString::fromLatin1(code));
    }
    return out;
  }();
  return codes;
}

// A listed code gives its localized name followed by the code, as in "... (US)". A code with no
// name here is returned as it is, so a new entry in choices() also needs a branch here to get a
// name.
QString GeoBypassCountryDialog::choiceLabel(const std::optional<QString>& code) {
  if (!code) return AppLocalizations::settingsNetworkAdvancedAutoDetect();
  QString name;
  if (*code == u"US") name = AppLocalizations::settingsNetworkCountryUs();
  else if (*code == u"GB") name = AppLocalizations::settingsNetworkCountryGb();
  else if (*code == u"DE") name = AppLocalizations::settingsNetworkCountryDe();
  else if (*code == u"JP") name = AppLocalizations::settingsNetworkCountryJp();
  else if (*code == u"KR") name = AppLocalizations::settingsNetworkCountryKr();
  else if (*code == u"FR") name = AppLocalizations::settingsNetworkCountryFr();
  else if (*code == u"CA") name = AppLocalizations::settingsNetworkCountryCa();
  else if (*code == u"AU") name = AppLocalizations::settingsNetworkCountryAu();
  else if (*code == u"IN") name = AppLocalizations::settingsNetworkCountryIn();
  else if (*code == u"BR") name = AppLocalizations::settingsNetworkCountryBr();
  else return *code;
  return name + QStringLiteral(" (") + *code + QLatin1Char(')');
}

GeoBypassCountryDialog::GeoBypassCountryDialog(std::optional<QString> current,
                                               std::function<void(std::optional<QString>)> onPicked, QWidget* parent)
    : QDialog(parent), onPicked_(std::move(onPicked)) {
  setObjectName(QStringLiteral("geo_bypass_country_dialog"));
  setWindowTitle(AppLocalizations::settingsNetworkAdvancedGeoBypassCountry());
  setAttribute(Qt::WA_DeleteOnClose);
  auto* layout = new QVBoxLayout(this);
  list_ = new QListWidget(this);
  list_->setObjectName(QStringLiteral("geo_bypass_country_list"));
  list_->setAccessibleName(AppLocalizations::settingsNetworkAdvancedGeoBypassCountry());
  list_->setMinimumWidth(360);
  list_->setMinimumHeight(360);
  const QList<std::optional<QString>>& codes = choices();
  for (int row = 0; row < codes.size(); ++row) {
    QString text = choiceLabel(codes[row]);
    if (!codes[row]) text += QLatin1Char('\n') + AppLocalizations::settingsNetworkAdvancedAutoDetectDesc();
    auto* item = new QListWidgetItem(text, list_);
    // Two empty optionals compare equal, so with no country set the automatic row is the checked
    // one.
    const bool selected = codes[row] == current;
    item->setData(Qt::CheckStateRole, selected ? Qt::Checked : Qt::Unchecked);
    // The items are not user-checkable, so the check mark only displays the current choice and a
    // click cannot toggle it.
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    if (selected) list_->setCurrentRow(row);
  }
  // A current code that is not in the list leaves no row checked. Row 0 then becomes current so
  // that the keyboard has a starting point, but this picks nothing.
  if (list_->currentRow() < 0) list_->setCurrentRow(0);
  layout->addWidget(list_);
  auto* buttons = new QDialogButtonBox(this);
  auto* cancel = buttons->addButton(AppLocalizations::commonCancel(), QDialogButtonBox::RejectRole);
  layout->addWidget(buttons);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  // A click picks at once, without a Save button; itemActivated covers choosing by keyboard.
  connect(list_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) { pick(list_->row(item)); });
  connect(list_, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) { pick(list_->row(item)); });
  list_->setFocus();
}

void GeoBypassCountryDialog::pick(int row) {
  // A click can also activate the item: one pick only.
  if (picked_ || row < 0 || row >= choices().size()) return;
  // Set before accept() and the callback, so a second signal arriving during either one is
  // ignored.
  picked_ = true;
  const auto picked = onPicked_;
  // An empty code is a valid result and reports automatic detection; cancelling differs in that
  // there is no callback at all.
  const std::optional<QString> code = choices()[row];
  accept();
  if (picked) picked(code);
}

}  // namespace app::settings
