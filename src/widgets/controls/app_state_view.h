#pragma once

// Centred loading, empty and error views; the replacement shown where a part of a screen failed
// to build; the shared yes/no confirmation; a video platform's icon. Texts are plain text.

#include "core/l10n/language_change.h"
#include "core/utils/task_forward.h"
#include "widgets/controls/app_glyphs.h"

#include <QtGui/QColor>
#include <QtWidgets/QWidget>

#include <functional>
#include <optional>

class QLabel;
class QScrollArea;
class QSpacerItem;
class QVBoxLayout;

namespace app::controls {

enum class AppStateViewType { loading, empty, error };

struct AppStateAction {
  QString label;
  std::function<void()> onPressed;
};

class AppStateView : public QWidget {
  Q_OBJECT

 public:
  AppStateView(AppStateViewType type, AppGlyph icon, const QString& title, const QString& message = {},
               std::optional<AppStateAction> primary = std::nullopt,
               std::optional<AppStateAction> secondary = std::nullopt, QWidget* parent = nullptr);
  // Compact below 260 px of height: smaller insets, indicator and gaps.
  bool compact() const { return compact_; }
  int indicatorSize() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void applySizes();

  AppStateViewType type_;
  bool compact_ = false;
  QScrollArea* scroll_ = nullptr;
  QWidget* column_ = nullptr;
  QVBoxLayout* columnLayout_ = nullptr;
  QWidget* indicator_ = nullptr;
  QWidget* buttons_ = nullptr;
  QLabel* message_ = nullptr;
  QSpacerItem* gapAfterIndicator_ = nullptr;
  QSpacerItem* gapBeforeButtons_ = nullptr;
};

class AppEmptyView final : public AppStateView {
  Q_OBJECT

 public:
  AppEmptyView(const QString& title, const QString& subtitle, QWidget* parent = nullptr);
};

// Logs the failure and offers to copy its details.
class CustomErrorView final : public QWidget {
  Q_OBJECT

 public:
  CustomErrorView(const QString& exception, const QString& stack, QWidget* parent = nullptr);
  QString details() const { return details_; }

 private:
  QString details_;
};

class AppConfirmDialog final {
 public:
  AppConfirmDialog() = delete;
  // A modal confirmation over `context`'s window: Cancel (focused first) or the destructive
  // confirm button. True only when the user confirmed; Escape, a click outside the card and a
  // closed window are no.
  static QCoro::Task<bool> show(QWidget* context, QString confirmLabel, QString message, QString title,
                                bool useRootNavigator = true);
  // The same with texts that are read again at each language change while the dialog is up.
  static QCoro::Task<bool> show(QWidget* context, l10n::LiveText confirmLabel, l10n::LiveText message,
                                l10n::LiveText title, bool useRootNavigator = true);
};

class PlatformIcon final : public QWidget {
  Q_OBJECT

 public:
  PlatformIcon(const QString& platform, int size, std::optional<QColor> colour = std::nullopt, QWidget* parent = nullptr);
  // Whether the platform's vector icon draws (else the fallback glyph); whether it is tinted white.
  bool drawsVector() const;
  bool tintedWhite() const;
  QImage render(qreal devicePixelRatio = 1.0) const;
  QSize sizeHint() const override { return {size_, size_}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString platform_;
  int size_;
  std::optional<QColor> colour_;
};

}  // namespace app::controls
