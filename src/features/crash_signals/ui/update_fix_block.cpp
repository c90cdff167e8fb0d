/*
 * Shows a heading, up to three dated bullets and a count of the rest for the fixes tied to one
 * version. A state change of the controller, a new version, or a change of language or direction
 * leads to the same full rebuild, which asks for the dates again and creates the widgets anew. The
 * list of texts is filled alongside the widgets, one entry per visible line, and without dates the
 * block hides itself.
 */
#include "features/crash_signals/public/ui/update_fix_block.h"

#include "features/crash_signals/public/domain/crash_signals_controller.h"
#include "features/crash_signals/public/ui/crash_signal_texts.h"
#include "l10n/app_localizations.h"

#include <QtCore/QDateTime>
#include <QtCore/QEvent>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

namespace app::crash_signals {

namespace {

constexpr int kShownDates = 3;
constexpr int kIndent = 8;

}  // namespace

// The returned function asks the controller at the time of the call, so it can be kept and called
// again for fresh dates. It holds a weak pointer: a destroyed controller gives an empty list, and
// so does an exception, which therefore never reaches the widget code.
std::function<QList<SignalTime>()> updateFixDatesProvider(QPointer<CrashSignalsController> controller,
                                                          std::optional<QString> version) {
  return [controller, version]() -> QList<SignalTime> {
    if (controller.isNull()) return {};
    try {
      return controller->fixBulletsFor(version);
    } catch (...) {
      return {};
    }
  };
}

UpdateFixBlock::UpdateFixBlock(QPointer<CrashSignalsController> controller, std::optional<QString> version, QMargins insets,
                               bool emphasized, QWidget* parent)
    : QWidget(parent), controller_(std::move(controller)), version_(std::move(version)), insets_(insets), emphasized_(emphasized) {
  setObjectName(QStringLiteral("update-fix-block"));
  column_ = new QVBoxLayout(this);
  column_->setSpacing(2);
  // The block is the receiver, so the connection ends with it.
  if (controller_) connect(controller_.data(), &CrashSignalsController::stateChanged, this, &UpdateFixBlock::rebuild);
  rebuild();
}

void UpdateFixBlock::setVersion(std::optional<QString> version) {
  if (version == version_) return;
  version_ = std::move(version);
  rebuild();
}

void UpdateFixBlock::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // The indents are set for the reading direction.
  if (event->type() == QEvent::LanguageChange || event->type() == QEvent::LayoutDirectionChange) rebuild();
}

QStringList UpdateFixBlock::lineTexts() const { return texts_; }

void UpdateFixBlock::rebuild() {
  // These are the direct rows of the column. Deleting a widget takes it out of the layout, and a
  // bullet row deletes its two labels as its children.
  qDeleteAll(lines_);
  lines_.clear();
  texts_.clear();
  const QList<SignalTime> dates = updateFixDatesProvider(controller_, version_)();
  setVisible(!dates.isEmpty());
  // Nothing to show takes no room, margins included.
  column_->setContentsMargins(dates.isEmpty() ? QMargins() : insets_);
  if (dates.isEmpty()) return;
  QFont textFont = font();
  if (emphasized_) {
    // The heading replaces this medium weight with its own but keeps the size.
    textFont.setPixelSize(14);
    textFont.setWeight(QFont::Medium);
  }
  const bool rightToLeft = layoutDirection() == Qt::RightToLeft;
  const auto makeLabel = [&](const QString& text, QWidget* parent, bool heading) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    QFont lineFont = textFont;
    if (heading) {
      lineFont.setWeight(QFont::DemiBold);
      label->setForegroundRole(QPalette::Highlight);
    }
    label->setFont(lineFont);
    return label;
  };
  const auto addLine = [&](const QString& text, bool indented, bool heading) {
    QLabel* label = makeLabel(text, this, heading);
    label->setWordWrap(true);
    // Contents margins are physical left and right, so the sides are swapped by hand: 8 on the
    // left when reading left to right, 8 on the right otherwise.
    if (indented) label->setContentsMargins(rightToLeft ? 0 : kIndent, 0, rightToLeft ? kIndent : 0, 0);
    column_->addWidget(label);
    lines_.append(label);
    texts_.append(text);
  };
  // The bullet stands apart from its text, so a line that wraps goes on under the text; the date
  // itself is kept on one line.
  const auto addBullet = [&](const QString& date) {
    const QString text = l10n::AppLocalizations::signalsUpdateBullet(date);
    // The label gets non-breaking blanks; the text kept for lineTexts() has the date as it was
    // passed in.
    QString unbroken = date;
    unbroken.replace(QLatin1Char(' '), QChar(QChar::Nbsp));
    auto* line = new QWidget(this);
    line->setObjectName(QStringLiteral("update-fix-bullet"));
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(rightToLeft ? 0 : kIndent, 0, rightToLeft ? kIndent : 0, 0);
    row->setSpacing(0);
    QLabel* bullet = makeLabel(QStringLiteral("•"), line, false);
    // The width is measured with a blank after the bullet, although the label shows the bullet
    // alone. That makes the gap, as the row's spacing is zero.
    bullet->setFixedWidth(bullet->fontMetrics().horizontalAdvance(QStringLiteral("• ")));
    // A lone bullet has no direction of its own: it is put at the reading start of its cell.
    bullet->setAlignment(Qt::AlignAbsolute | Qt::AlignTop | (rightToLeft ? Qt::AlignRight : Qt::AlignLeft));
    // Top alignment keeps the bullet beside the first line when the words wrap.
    row->addWidget(bullet, 0, Qt::AlignTop);
    QLabel* words = makeLabel(l10n::AppLocalizations::signalsUpdateBullet(unbroken), line, false);
    words->setObjectName(QStringLiteral("update-fix-bullet-text"));
    words->setWordWrap(true);
    row->addWidget(words, 1);
    column_->addWidget(line);
    lines_.append(line);
    texts_.append(QStringLiteral("• ") + text);
  };
  addLine(l10n::AppLocalizations::signalsUpdateHeading(), false, true);
  // Five dates give three bullets and a last line counting 2 more; exactly three give no last
  // line.
  for (int i = 0; i < dates.size() && i < kShownDates; ++i) {
    addBullet(signalDate(dates[i]));
  }
  if (dates.size() > kShownDates) addLine(l10n::AppLocalizations::signalsUpdateMore(dates.size() - kShownDates), true, false);
}

}  // namespace app::crash_signals
