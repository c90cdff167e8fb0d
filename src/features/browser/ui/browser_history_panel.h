#pragma once

// The visited pages over the browser, grouped Today, Yesterday, This week and Older: search, open
// one in the active tab, remove one, clear them all after a confirmation.

#include "core/config/brand_config.h"
#include "features/browser/ui/browser_page_panel.h"

#include <memory>

class QPushButton;

namespace app::browser {

class BrowserHistoryService;

class BrowserHistoryPanel final : public BrowserPanelFrame {
  Q_OBJECT

 public:
  using Clock = std::function<QDateTime()>;

  BrowserHistoryPanel(QWidget* context, std::shared_ptr<BrowserHistoryService> history,
                      std::function<void(const QString& url)> onOpenUrl, core::Brand brand, Clock clock);

  static BrowserHistoryPanel* show(QWidget* context, std::shared_ptr<BrowserHistoryService> history,
                                   std::function<void(const QString& url)> onOpenUrl,
                                   core::Brand brand = core::BrandConfig::current().brand(), Clock clock = {});

  QWidget* clearControl() const;
  void removeEntry(const QString& id);
  // Opens the confirmation; confirming clears.
  QDialog* askToClear();

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void retranslate();
  void rebuild();
  void reportIfNotStored(QFuture<bool> write);

  std::shared_ptr<BrowserHistoryService> history_;
  std::function<void(const QString&)> onOpenUrl_;
  Clock clock_;
  BrowserIconButton* clearIcon_ = nullptr;
  QPushButton* clearText_ = nullptr;
};

// "NOW", "5M AGO", "3H AGO", "2D AGO" or "month/day".
QString browserRelativeVisitText(const QDateTime& visitedAt, const QDateTime& now);

}  // namespace app::browser
