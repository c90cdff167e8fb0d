#include "support/theme_gallery.h"

#include "widgets/controls/chip.h"
#include "widgets/controls/segmented_button.h"

#include <QtCore/QStringListModel>
#include <QtWidgets/QCalendarWidget>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListView>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QSlider>
#include <QtWidgets/QTabBar>
#include <QtWidgets/QTimeEdit>
#include <QtWidgets/QToolButton>

#include <functional>
#include <string_view>

namespace app::testing {
namespace {

enum class GalleryState { rest, hovered, focused, selected, disabled };

struct GalleryTexts {
  QString button, field, option, tab1, tab2, item, chip, segment1, segment2, segment3;
};

GalleryTexts galleryTexts(bool rtl) {
  if (rtl) {
    return {QStringLiteral("تنزيل"), QStringLiteral("الرابط"), QStringLiteral("خيار"), QStringLiteral("الكل"),
            QStringLiteral("نشط"), QStringLiteral("عنصر"), QStringLiteral("فيديو"), QStringLiteral("يوم"),
            QStringLiteral("أسبوع"), QStringLiteral("شهر")};
  }
  return {QStringLiteral("Download"), QStringLiteral("Paste a link"), QStringLiteral("Option"), QStringLiteral("All"),
          QStringLiteral("Active"), QStringLiteral("Item"), QStringLiteral("Video"), QStringLiteral("Day"),
          QStringLiteral("Week"), QStringLiteral("Month")};
}

void galleryApply(QWidget* w, GalleryState state) {
  switch (state) {
    case GalleryState::hovered:
      w->setAttribute(Qt::WA_UnderMouse, true);
      break;
    case GalleryState::disabled:
      w->setEnabled(false);
      break;
    default:
      break;
  }
}

}  // namespace

ThemeGallery::ThemeGallery(int copies, bool rtlSample, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("theme_gallery"));
  if (rtlSample) setLayoutDirection(Qt::RightToLeft);
  const GalleryTexts t = galleryTexts(rtlSample);
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(24, 24, 24, 24);
  grid->setHorizontalSpacing(20);
  grid->setVerticalSpacing(14);
  const GalleryState states[] = {GalleryState::rest, GalleryState::hovered, GalleryState::focused, GalleryState::selected,
                                 GalleryState::disabled};
  const char* stateNames[] = {"rest", "hover", "focus", "selected", "disabled"};
  for (int c = 0; c < 5; ++c) {
    auto* header = new QLabel(QString::fromLatin1(stateNames[c]), this);
    header->setProperty("role", QStringLiteral("secondary"));
    grid->addWidget(header, 0, c + 1);
  }
  using Maker = std::function<QWidget*(GalleryState)>;
  auto button = [this, &t](const char* kind) {
    return Maker([this, &t, kind](GalleryState s) {
      auto* b = new QPushButton(t.button, this);
      b->setProperty("kind", QString::fromLatin1(kind));
      if (s == GalleryState::selected) {
        b->setCheckable(true);
        b->setChecked(true);
      }
      return b;
    });
  };
  const std::pair<const char*, Maker> rows[] = {
      {"filled", button("filled")},
      {"outlined", button("outlined")},
      {"text", button("text")},
      {"elevated", button("elevated")},
      {"icon", Maker([this](GalleryState s) {
         auto* b = new QToolButton(this);
         b->setText(QStringLiteral("\u2605"));
         b->setCheckable(true);
         b->setChecked(s == GalleryState::selected);
         return b;
       })},
      {"chip", Maker([this, &t](GalleryState s) {
         auto* chip = new controls::Chip(t.chip, this);
         chip->setChecked(s == GalleryState::selected);
         return chip;
       })},
      {"segmented", Maker([this, &t](GalleryState s) {
         auto* seg = new controls::SegmentedButton(this);
         seg->addSegment(t.segment1);
         seg->addSegment(t.segment2);
         seg->addSegment(t.segment3);
         seg->setSelected(s == GalleryState::selected ? 1 : 0);
         return seg;
       })},
      {"field", Maker([this, &t](GalleryState s) {
         auto* edit = new QLineEdit(this);
         edit->setPlaceholderText(t.field);
         if (s == GalleryState::selected) {
           edit->setText(t.field);
           edit->selectAll();
         }
         return edit;
       })},
      {"combo", Maker([this, &t](GalleryState) {
         auto* combo = new QComboBox(this);
         combo->addItems({t.option, t.item});
         return combo;
       })},
      {"time", Maker([this](GalleryState) {
         auto* time = new QTimeEdit(QTime(9, 30), this);
         return time;
       })},
      {"check", Maker([this, &t](GalleryState s) {
         auto* box = new QCheckBox(t.option, this);
         box->setChecked(s == GalleryState::selected || s == GalleryState::disabled);
         return box;
       })},
      {"radio", Maker([this, &t](GalleryState s) {
         auto* radio = new QRadioButton(t.option, this);
         radio->setAutoExclusive(false);
         radio->setChecked(s == GalleryState::selected || s == GalleryState::disabled);
         return radio;
       })},
      {"slider", Maker([this](GalleryState) {
         auto* slider = new QSlider(Qt::Horizontal, this);
         slider->setRange(0, 100);
         slider->setValue(40);
         slider->setMinimumWidth(120);
         return slider;
       })},
      {"tabs", Maker([this, &t](GalleryState s) {
         auto* tabs = new QTabBar(this);
         tabs->addTab(t.tab1);
         tabs->addTab(t.tab2);
         tabs->setCurrentIndex(s == GalleryState::selected ? 1 : 0);
         tabs->setDrawBase(false);
         return tabs;
       })},
      {"progress", Maker([this](GalleryState s) {
         auto* bar = new QProgressBar(this);
         bar->setRange(0, 100);
         bar->setValue(s == GalleryState::selected ? 100 : 45);
         bar->setTextVisible(false);
         bar->setFixedHeight(6);
         return bar;
       })},
      {"scroll", Maker([this](GalleryState) {
         auto* bar = new QScrollBar(Qt::Horizontal, this);
         bar->setRange(0, 100);
         bar->setPageStep(30);
         bar->setValue(20);
         bar->setMinimumWidth(120);
         return bar;
       })},
      {"list", Maker([this, &t](GalleryState s) {
         auto* list = new QListView(this);
         list->setModel(new QStringListModel({t.item + QStringLiteral(" 1"), t.item + QStringLiteral(" 2")}, list));
         list->setFixedHeight(70);
         if (s == GalleryState::selected) list->setCurrentIndex(list->model()->index(1, 0));
         return list;
       })},
      {"badge", Maker([this](GalleryState) {
         auto* badge = new QLabel(QStringLiteral("12"), this);
         badge->setProperty("badge", true);
         return badge;
       })},
  };
  for (int copy = 0; copy < copies; ++copy) {
    int row = 1 + copy * static_cast<int>(std::size(rows));
    for (const auto& [name, make] : rows) {
      auto* label = new QLabel(QString::fromLatin1(name), this);
      label->setProperty("role", QStringLiteral("secondary"));
      grid->addWidget(label, row, 0);
      for (int c = 0; c < 5; ++c) {
        QWidget* control = make(states[c]);
        control->setObjectName(QStringLiteral("gallery_%1_%2").arg(QString::fromLatin1(name), QString::fromLatin1(stateNames[c])));
        galleryApply(control, states[c]);
        grid->addWidget(control, row, c + 1, std::string_view(name) == "badge" ? Qt::AlignLeading : Qt::Alignment());
        ++controls_;
        if (copy == 0 && std::string_view(name) == "filled") {
          if (states[c] == GalleryState::focused) focusTarget_ = qobject_cast<QPushButton*>(control);
          if (states[c] == GalleryState::rest) restingFilled_ = qobject_cast<QPushButton*>(control);
        }
      }
      ++row;
    }
  }
  auto* calendar = new QCalendarWidget(this);
  calendar->setObjectName(QStringLiteral("gallery_calendar"));
  calendar->setSelectedDate(QDate(2026, 12, 17));
  calendar->setGridVisible(false);
  calendar->setMaximumSize(320, 240);
  grid->addWidget(calendar, 1, 6, 8, 1, Qt::AlignTop);
  ++controls_;
}

}  // namespace app::testing
