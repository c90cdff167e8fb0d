/*
 * Builds and paints the frame around the studio's tools: a scrolling sidebar of tool rows, two
 * mode tabs, a header for the chosen tool and a numbered step title. Clicks go out as toolTapped
 * and modeTapped, while the current choice comes in through setSelected, setMode and setTool. Tool
 * names, descriptions, icons and colours are looked up in the conversion tool table whenever they
 * are needed, and retranslate pushes fresh wording into the labels. Each setLook stores the look
 * that later paints read, and its plain flag switches between two styles of drawing.
 */
#include "features/studio/ui/studio_frame_views.h"

#include "core/l10n/localization_layer.h"
#include "features/download_views/public/list/overflow_tooltip_text.h"
#include "features/studio/ui/studio_wrap_label.h"
#include "widgets/controls/app_glyphs.h"
#include "widgets/controls/focus_visible.h"
#include "widgets/theme/app_typography.h"

#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtGui/QTextLayout>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QToolTip>

namespace app::studio {

namespace {

constexpr int kToolRowHeight = 52;
constexpr int kTileSize = 30;
constexpr std::chrono::milliseconds kTooltipDelay{450};

// Qt reports the main Return key and the keypad Enter as different keys, so both are listed beside
// Space.
bool isActivateKey(const QKeyEvent* event) {
  return event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space;
}

// The selected row uses the heavier weight, whose glyphs can be wider, so the same name may wrap
// differently once its row is selected.
QFont rowFont(bool bold) { return theme::AppTypography::font({bold ? 700 : 500, 14, 1.3, true}); }

}  // namespace

// ---- ToolRow ----

ToolRow::ToolRow(conversion::StudioToolId tool, QWidget* parent) : QAbstractButton(parent), tool_(tool) {
  setObjectName(QStringLiteral("studio_tool_") + conversion::studioToolName(tool));
  setCheckable(false);
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  setMouseTracking(true);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // Its own outline shows focus; the window's ring would double it.
  setProperty("focusRing", false);
  // One shot per hover: enterEvent starts the 450 ms wait and leaveEvent cancels it, so a pointer
  // that only crosses the row opens no tooltip. The text is placed at the middle of the row's
  // bottom edge, not at the pointer.
  tooltipDelay_.setSingleShot(true);
  tooltipDelay_.setInterval(kTooltipDelay);
  connect(&tooltipDelay_, &QTimer::timeout, this, [this] {
    if (hovered_) QToolTip::showText(mapToGlobal(QPoint(width() / 2, height())), tooltipText(), this);
  });
  // Fills in the name while the row does not yet have its final width; resizeEvent measures the
  // name again once the layout has sized the row.
  retranslate();
}

void ToolRow::setSelectedTool(bool selected) {
  if (selected == selected_) return;
  selected_ = selected;
  setCheckable(true);
  setChecked(selected);
  setCheckable(false);
  update();
}

void ToolRow::setLook(const StudioLook& look) {
  look_ = look;
  update();
}

void ToolRow::retranslate() {
  const conversion::Tool& row = conversion::studioTool(tool_);
  setText(row.name());
  setAccessibleName(row.name());
  setAccessibleDescription(row.desc());
  // Must come after setText, because it measures text(). A new language can make a name too long
  // that fitted before, or the reverse.
  noteNameCut();
  update();
}

QString ToolRow::tooltipText() const {
  const conversion::Tool& row = conversion::studioTool(tool_);
  // The description is always part of the tooltip. The full name goes above it only when the row
  // shows a shortened one.
  return nameCut_ ? text() + QLatin1Char('\n') + row.desc() : row.desc();
}

QSize ToolRow::sizeHint() const { return {200, kToolRowHeight}; }

// Gives the lines to draw and keeps the last result, since every paint asks for them. The result
// is reused only while width, name and font are all unchanged; the font belongs to the key because
// selection changes its weight. The kept cut flag is handed out on a hit as well, so callers get
// the same answer either way.
QStringList ToolRow::nameLines(int width, bool* cut) const {
  const QFont font = rowFont(selected_);
  if (keptLines_.width != width || keptLines_.name != text() || keptLines_.font != font) {
    keptLines_.lines = layOutNameLines(width, &keptLines_.cut);
    keptLines_.width = width;
    keptLines_.name = text();
    keptLines_.font = font;
  }
  *cut = keptLines_.cut;
  return keptLines_.lines;
}

// Wraps the name into at most two lines and sets cut when some of it had to be replaced by an
// ellipsis. It does the full measuring on each call, so nameLines stands in front of it.
QStringList ToolRow::layOutNameLines(int width, bool* cut) const {
  const QFontMetrics metrics(rowFont(selected_));
  const QString name = text();
  *cut = false;
  // A row narrower than its fixed spacing leaves no room for text. The whole name is returned and
  // not marked as cut.
  if (width <= 0) return {name};
  // A word wider than the room alone: one line with an ellipsis.
  int widest = 0;
  for (const QString& word : name.split(QLatin1Char(' '), Qt::SkipEmptyParts))
    widest = std::max(widest, metrics.horizontalAdvance(word));
  if (widest > width) {
    *cut = true;
    return {metrics.elidedText(name, Qt::ElideRight, width)};
  }
  QTextLayout layout(name, rowFont(selected_));
  layout.beginLayout();
  QStringList lines;
  int consumed = 0;
  int lastStart = 0;
  // Stops after two lines, or earlier when createLine finds no text left. Trimming drops the space
  // at which a line was broken, while consumed still counts it, so a fully placed name is not
  // mistaken for a cut one.
  while (lines.size() < 2) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(width);
    lines.append(name.mid(line.textStart(), line.textLength()).trimmed());
    lastStart = line.textStart();
    consumed = line.textStart() + line.textLength();
  }
  layout.endLayout();
  // Text remains after the second line, so that line is rebuilt from its start to the end of the
  // name and then shortened. For example, if a 30 character name breaks at 12 and the second line
  // ends at 22, characters 12 to 29 go to elidedText, which puts the ellipsis where the width runs
  // out.
  if (consumed < name.size() && !lines.isEmpty()) {
    *cut = true;
    lines.last() = metrics.elidedText(name.mid(lastStart), Qt::ElideRight, width);
  }
  return lines;
}

void ToolRow::noteNameCut() {
  bool cut = false;
  // This must stay the same sum as textWidth in paintEvent, or the tooltip and the drawn name
  // would disagree about the cut. It reserves 64 pixels, so a row 200 wide leaves 136 for text.
  nameLines(width() - (12 + kTileSize + 12 + 10), &cut);
  nameCut_ = cut;
}

void ToolRow::resizeEvent(QResizeEvent* event) {
  QAbstractButton::resizeEvent(event);
  noteNameCut();
}

bool ToolRow::event(QEvent* event) {
  // Our own delay shows the tooltip; the style's would come at another time.
  if (event->type() == QEvent::ToolTip) return true;
  return QAbstractButton::event(event);
}

void ToolRow::enterEvent(QEnterEvent* event) {
  hovered_ = true;
  tooltipDelay_.start();
  update();
  QAbstractButton::enterEvent(event);
}

void ToolRow::leaveEvent(QEvent* event) {
  hovered_ = false;
  tooltipDelay_.stop();
  update();
  QAbstractButton::leaveEvent(event);
}

void ToolRow::focusInEvent(QFocusEvent* event) {
  QAbstractButton::focusInEvent(event);
  // The outline follows FocusVisible, not focus alone, so focused_ means that an outline is due.
  // The focusedIn signal below goes out in both cases, because the sidebar has to scroll to the
  // row either way.
  const bool shown = controls::FocusVisible::instance().value();
  if (shown != focused_) {
    focused_ = shown;
    update();
  }
  Q_EMIT focusedIn(this);
}

void ToolRow::focusOutEvent(QFocusEvent* event) {
  QAbstractButton::focusOutEvent(event);
  if (focused_) {
    focused_ = false;
    update();
  }
}

void ToolRow::keyPressEvent(QKeyEvent* event) {
  // Acts on the key press itself and returns, so the base class does not handle the same key a
  // second time.
  if (isActivateKey(event)) {
    click();
    return;
  }
  QAbstractButton::keyPressEvent(event);
}

void ToolRow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const conversion::Tool& row = conversion::studioTool(tool_);
  const bool plain = look_.layout().plain;
  const QColor toolColour = plain ? QColor::fromRgba(look_.roles.accent) : QColor::fromRgba(row.color);
  const QRectF box = QRectF(rect()).adjusted(6, 2, -6, -2);
  // Selection wins over hover, so a selected row looks the same under the pointer. The backgrounds
  // come first because the outline, tile, icon and text are painted over them.
  if (selected_) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(withAlpha(toolColour, look_.dark() ? 0.18 : 0.10));
    painter.drawRoundedRect(box, 10, 10);
    if (plain) {
      painter.setBrush(toolColour);
      painter.drawRect(QRectF(box.left(), box.top() + 6, 3, box.height() - 12));
    }
  } else if (hovered_) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(withAlpha(QColor::fromRgba(look_.roles.text), 0.04));
    painter.drawRoundedRect(box, 10, 10);
  }
  if (focused_ && hasFocus()) {
    painter.setPen(QPen(QColor::fromRgba(look_.roles.focus), 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(box.adjusted(1, 1, -1, -1), 10, 10);
  }
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  // Mirrors the icon by hand, since painting does not follow the layout direction as child widgets
  // do. In a row 200 wide the box spans 6 to 194, so the tile starts at 12 from left to right and
  // at 158 from right to left.
  const qreal tileX = rtl ? box.right() - 6 - kTileSize : box.left() + 6;
  const QRectF tile(tileX, box.center().y() - kTileSize / 2.0, kTileSize, kTileSize);
  if (!plain) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(withAlpha(toolColour, 0.14));
    painter.drawRoundedRect(tile, 8, 8);
  }
  controls::paintGlyph(painter, row.icon, tile.adjusted(6, 6, -6, -6), toolColour);
  bool cut = false;
  const int textWidth = width() - (12 + kTileSize + 12 + 10);
  const QStringList lines = nameLines(textWidth, &cut);
  painter.setFont(rowFont(selected_));
  painter.setPen(QColor::fromRgba(look_.roles.text));
  const QFontMetrics metrics(painter.font());
  const qreal lineHeight = metrics.height();
  qreal y = box.center().y() - lineHeight * lines.size() / 2.0;
  const qreal textX = rtl ? box.left() + 4 : tile.right() + 10;
  for (const QString& line : lines) {
    painter.drawText(QRectF(textX, y, textWidth, lineHeight), Qt::AlignLeft | Qt::AlignVCenter,
                     line);
    y += lineHeight;
  }
}

// ---- ToolSidebar ----

ToolSidebar::ToolSidebar(QWidget* parent) : QScrollArea(parent) {
  setObjectName(QStringLiteral("studio_tool_sidebar"));
  setWidgetResizable(true);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The rows take focus; the area itself is no stop.
  setFocusPolicy(Qt::NoFocus);
  auto* content = new QWidget(this);
  content->setObjectName(QStringLiteral("studio_sidebar_content"));
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(10, 14, 10, 14);
  column->setSpacing(0);
  title_ = new QLabel(content);
  title_->setObjectName(QStringLiteral("studio_title"));
  title_->setFont(theme::AppTypography::font({700, 20, 1.3, true}));
  title_->setContentsMargins(8, 0, 8, 8);
  column->addWidget(title_);
  // Labels and rows are created once, in table order. retranslate later pairs labels with
  // categories by index, so the category list must keep its size and order while the sidebar
  // exists.
  for (const conversion::ToolCategory& category : conversion::studioToolCategories()) {
    auto* label = new QLabel(content);
    label->setFont(theme::AppTypography::font({700, 11, 1.3, false}));
    label->setContentsMargins(8, 12, 8, 4);
    categoryLabels_.push_back(label);
    column->addWidget(label);
    for (const conversion::StudioToolId tool : category.tools) {
      auto* row = new ToolRow(tool, content);
      // Only reports the tap; the row's highlight changes when setSelected is called. The tool is
      // captured by value because the loop variable is gone by the time of a click.
      connect(row, &QAbstractButton::clicked, this, [this, tool] { Q_EMIT toolTapped(tool); });
      connect(row, &ToolRow::focusedIn, this, &ToolSidebar::reveal);
      rows_.push_back(row);
      column->addWidget(row);
    }
  }
  column->addStretch(1);
  setWidget(content);
  retranslate();
}

void ToolSidebar::reveal(ToolRow* row) {
  // Kept visible at the end first, then at the start, so a long jump lands with the row showing.
  ensureWidgetVisible(row, 0, 0);
}

void ToolSidebar::setSelected(const QString& toolId) {
  // Passes over every row, so the previous choice is cleared in the same call that marks the new
  // one. An id that matches no row leaves them all unselected, and rows whose state is unchanged
  // return early without repainting.
  for (ToolRow* row : rows_) row->setSelectedTool(conversion::studioToolName(row->tool()) == toolId);
}

void ToolSidebar::setLook(const StudioLook& look) {
  look_ = look;
  QPalette palette = title_->palette();
  palette.setColor(QPalette::WindowText, QColor::fromRgba(look.roles.text));
  title_->setPalette(palette);
  // Starts from the title's palette and replaces only the text colour, so the two kinds of label
  // differ in nothing else.
  QPalette muted = palette;
  muted.setColor(QPalette::WindowText, look.muted());
  for (QLabel* label : categoryLabels_) label->setPalette(muted);
  for (ToolRow* row : rows_) row->setLook(look);
}

void ToolSidebar::retranslate() {
  title_->setText(l10n::translate(QStringLiteral("studio.title")));
  const auto& categories = conversion::studioToolCategories();
  for (std::size_t i = 0; i < categories.size(); ++i) categoryLabels_[i]->setText(categories[i].label().toUpper());
  for (ToolRow* row : rows_) row->retranslate();
}

// ---- ModeTab and ModeBar ----

ModeTab::ModeTab(controls::AppGlyph icon, QWidget* parent) : QAbstractButton(parent), icon_(icon) {
  setCheckable(true);
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  setFont(theme::AppTypography::font({600, 14, 1.3, true}));
}

void ModeTab::setLook(const StudioLook& look) {
  look_ = look;
  setProperty("focusRingRadius", look.layout().plain ? 4 : 999);
  // The size hint depends on the look, 40 high when plain and 36 otherwise, so the layout must ask
  // for it again; a repaint alone would keep the old size.
  updateGeometry();
  update();
}

void ModeTab::setCount(int count) {
  if (count == count_) return;
  count_ = count;
  setAccessibleName(shownLabel());
  updateGeometry();
  update();
}

void ModeTab::setLabel(const QString& label) {
  setText(label);
  setAccessibleName(shownLabel());
  updateGeometry();
}

// Counts below 1 add nothing. A label "Library" with a count of 3 becomes "Library 3", which is
// both the text of the plain style and the accessible name, so the number in the painted badge is
// also available to screen readers.
QString ModeTab::shownLabel() const {
  if (count_ < 1) return text();
  return text() + QLatin1Char(' ') + QString::number(count_);
}

QSize ModeTab::sizeHint() const {
  const QFontMetrics metrics(font());
  if (look_.layout().plain) return {metrics.horizontalAdvance(shownLabel()) + 24, 40};
  // These sums mirror paintEvent: 26 is the 18 pixel icon and its gap of 8, and 20 is the gap of 6
  // before the badge plus 14 of padding inside it. With a label 50 wide and digits 8 wide the hint
  // is 128 and the content 104, which leaves 12 at each side.
  const int badge = count_ >= 1 ? metrics.horizontalAdvance(QString::number(count_)) + 20 : 0;
  return {metrics.horizontalAdvance(text()) + 24 + 26 + badge, 36};
}

void ModeTab::keyPressEvent(QKeyEvent* event) {
  if (isActivateKey(event)) {
    click();
    return;
  }
  QAbstractButton::keyPressEvent(event);
}

void ModeTab::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QColor accent = QColor::fromRgba(look_.roles.accent);
  const QColor text = isChecked() ? QColor::fromRgba(look_.roles.text) : look_.muted();
  if (look_.layout().plain) {
    painter.setPen(isChecked() ? accent : text);
    painter.drawText(rect(), Qt::AlignCenter, shownLabel());
    if (isChecked()) {
      painter.setPen(Qt::NoPen);
      painter.setBrush(accent);
      painter.drawRect(QRectF(8, height() - 2.5, width() - 16, 2.5));
    }
    return;
  }
  const QRectF pill = QRectF(rect()).adjusted(1, 1, -1, -1);
  if (isChecked()) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(withAlpha(accent, 0.14));
    painter.drawRoundedRect(pill, pill.height() / 2, pill.height() / 2);
  }
  const QFontMetrics metrics(font());
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  const int labelWidth = metrics.horizontalAdvance(this->text());
  const int badgeWidth = count_ >= 1 ? metrics.horizontalAdvance(QString::number(count_)) + 14 : 0;
  const qreal total = 18 + 8 + labelWidth + (badgeWidth ? 6 + badgeWidth : 0);
  qreal x = (width() - total) / 2.0;
  const QColor iconColour = isChecked() ? accent : text;
  // x always advances from the leading edge, and this turns it into a real position for the
  // reading direction. In a tab 128 wide, an 18 wide icon at x 12 lands at 12 from left to right
  // and at 98 from right to left.
  auto place = [&](qreal w) { return rtl ? width() - x - w : x; };
  controls::paintGlyph(painter, icon_, QRectF(place(18), height() / 2.0 - 9, 18, 18), iconColour);
  x += 26;
  painter.setPen(text);
  painter.drawText(QRectF(place(labelWidth), 0, labelWidth + 1, height()), Qt::AlignVCenter | Qt::AlignLeft,
                   this->text());
  x += labelWidth + 6;
  if (badgeWidth) {
    const QRectF badge(place(badgeWidth), height() / 2.0 - 10, badgeWidth, 20);
    painter.setPen(Qt::NoPen);
    painter.setBrush(isChecked() ? accent : withAlpha(text, 0.18));
    painter.drawRoundedRect(badge, 10, 10);
    // The checked badge is solid accent, so the digits take a colour derived from that accent
    // instead of the tab's text colour.
    painter.setPen(isChecked() ? QColor::fromRgba(theme::AppColors::readableForeground(accent.rgba())) : text);
    painter.drawText(badge, Qt::AlignCenter, QString::number(count_));
  }
}

ModeBar::ModeBar(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("studio_mode_bar"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(16, 8, 16, 8);
  row->setSpacing(8);
  process_ = new ModeTab(controls::AppGlyph::settings, this);
  process_->setObjectName(QStringLiteral("studio_mode_process"));
  library_ = new ModeTab(controls::AppGlyph::playlist, this);
  library_->setObjectName(QStringLiteral("studio_mode_library"));
  row->addWidget(process_);
  row->addWidget(library_);
  row->addStretch(1);
  connect(process_, &QAbstractButton::clicked, this, [this] {
    // Qt flips a checkable button before it emits clicked, so tapping the current tab would switch
    // it off. Setting it again keeps it on. The other tab is not touched here; setMode brings the
    // two into line.
    process_->setChecked(true);
    Q_EMIT modeTapped(StudioMode::process);
  });
  connect(library_, &QAbstractButton::clicked, this, [this] {
    library_->setChecked(true);
    Q_EMIT modeTapped(StudioMode::library);
  });
  retranslate();
}

void ModeBar::setMode(StudioMode mode) {
  // setChecked does not emit clicked, so setting the mode from outside sends no modeTapped back.
  process_->setChecked(mode == StudioMode::process);
  library_->setChecked(mode == StudioMode::library);
}

void ModeBar::setCount(int count) { library_->setCount(count); }

void ModeBar::setLook(const StudioLook& look) {
  look_ = look;
  process_->setLook(look);
  library_->setLook(look);
  // Outside the plain style, 52 is the tab's 36 plus the layout's margins of 8 above and below.
  // The taller plain tabs need 56 of the 58.
  setFixedHeight(look.layout().plain ? 58 : 52);
  update();
}

void ModeBar::retranslate() {
  process_->setLabel(l10n::translate(QStringLiteral("studio.mode.process")));
  library_->setLabel(l10n::translate(QStringLiteral("studio.mode.library")));
}

void ModeBar::paintEvent(QPaintEvent*) {}

// ---- ToolHeader ----

ToolHeader::ToolHeader(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("studio_tool_header"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  auto* top = new QHBoxLayout();
  top->setContentsMargins(0, 0, 0, 0);
  // Keeps room for the icon tile that paintEvent draws: 44 for the tile and 12 as a gap. The
  // layout mirrors this space in right to left languages, and the paint code moves the tile to
  // match.
  top->addSpacing(56);
  auto* texts = new QVBoxLayout();
  texts->setSpacing(2);
  name_ = new download_views::OverflowTooltipText(QString(), this);
  name_->setObjectName(QStringLiteral("studio_tool_name"));
  name_->setFont(theme::AppTypography::font({700, 20, 1.3, true}));
  desc_ = new download_views::OverflowTooltipText(QString(), this);
  desc_->setObjectName(QStringLiteral("studio_tool_desc"));
  desc_->setFont(theme::AppTypography::font({400, 14, 1.4, true}));
  texts->addWidget(name_);
  texts->addWidget(desc_);
  top->addLayout(texts);
  column->addLayout(top);
  guide_ = new WrapLabel(this);
  guide_->setObjectName(QStringLiteral("studio_tool_guide"));
  guide_->setTextFormat(Qt::PlainText);
  guide_->setWordWrap(true);
  // The margins hold the text away from the edge of the rounded panel, which the header paints
  // behind this label.
  guide_->setContentsMargins(14, 10, 14, 10);
  guide_->setFont(theme::AppTypography::font({400, 13, 1.5, true}));
  column->addWidget(guide_);
}

// An unchanged id returns early, except while it is empty: toolId_ starts that way, so a first
// call with an empty id still gets as far as filling the texts.
void ToolHeader::setTool(const QString& toolId) {
  // Set on every change of the studio's state; the texts follow a language change by themselves.
  if (toolId == toolId_ && !toolId_.isEmpty()) return;
  toolId_ = toolId;
  retranslate();
}

void ToolHeader::setLook(const StudioLook& look) {
  look_ = look;
  guide_->setVisible(!look.layout().plain);
  QPalette palette = guide_->palette();
  palette.setColor(QPalette::WindowText, QColor::fromRgba(look.roles.text));
  guide_->setPalette(palette);
  name_->setColour(QColor::fromRgba(look.roles.text));
  desc_->setColour(look.muted());
  // Besides setting the texts again, this ends in update(), which repaints the tile and panel in
  // the new colours.
  retranslate();
}

void ToolHeader::retranslate() {
  const conversion::Tool& tool = conversion::studioToolForName(toolId_);
  name_->setText(tool.name());
  desc_->setText(tool.desc());
  guide_->setText(tool.guide());
  update();
}

void ToolHeader::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const conversion::Tool& tool = conversion::studioToolForName(toolId_);
  const bool plain = look_.layout().plain;
  const QColor colour = plain ? QColor::fromRgba(look_.roles.accent) : QColor::fromRgba(tool.color);
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  const QRectF tile(rtl ? width() - 44 : 0, 2, 44, 44);
  if (!plain) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(withAlpha(colour, 0.14));
    painter.drawRoundedRect(tile, 12, 12);
    painter.setBrush(withAlpha(colour, look_.dark() ? 0.14 : 0.08));
    // Uses the label's current geometry, so the panel follows the guide as its text wraps. Child
    // widgets paint after their parent, which puts the text on top. The plain style hides the
    // guide and skips the panel too.
    painter.drawRoundedRect(QRectF(guide_->geometry()), 12, 12);
  }
  controls::paintGlyph(painter, tool.icon, tile.adjusted(10, 10, -10, -10), colour);
}

// ---- StepLabel ----

StepLabel::StepLabel(QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  // Room for the painted number badge: 25 for the badge and 10 as a gap.
  row->addSpacing(35);
  title_ = new QLabel(this);
  // Without this QLabel guesses the format, and a title that looks like markup would be rendered
  // instead of shown as written.
  title_->setTextFormat(Qt::PlainText);
  title_->setFont(theme::AppTypography::font({700, 15, 1.3, true}));
  row->addWidget(title_, 1);
}

// The title is stored only in its label, so that is where the comparison reads it. The number is
// painted by hand, hence the explicit update.
void StepLabel::set(const QString& number, const QString& title) {
  // Set on every change of the studio's state: an unchanged step paints nothing again.
  if (number == number_ && title == title_->text()) return;
  number_ = number;
  title_->setText(title);
  update();
}

QString StepLabel::title() const { return title_->text(); }

void StepLabel::setLook(const StudioLook& look) {
  look_ = look;
  QPalette palette = title_->palette();
  palette.setColor(QPalette::WindowText, QColor::fromRgba(look.roles.text));
  title_->setPalette(palette);
  update();
}

QSize StepLabel::sizeHint() const { return {200, 30}; }

void StepLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  // Centred on the height: at the hinted 30 the badge runs from 2.5 to 27.5. It moves to the right
  // edge when the layout is mirrored, where the row's spacing then lies.
  const QRectF badge(rtl ? width() - 25 : 0, height() / 2.0 - 12.5, 25, 25);
  painter.setPen(Qt::NoPen);
  painter.setBrush(withAlpha(look_.accent(), 0.14));
  painter.drawRoundedRect(badge, 8, 8);
  painter.setPen(look_.accent());
  painter.setFont(theme::AppTypography::font({700, 13, 1.2, true}));
  painter.drawText(badge, Qt::AlignCenter, number_);
}

}  // namespace app::studio
