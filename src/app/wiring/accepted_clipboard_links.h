#pragma once

// The links of the clipboard history that playlist executions already cover, kept live: the
// clipboard history leaves them out of its pending list. The watch asks only about the links the
// history holds and is made again when they change.

#include <QtCore/QObject>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <memory>

namespace app::database {
class AppDatabase;
}

namespace app::downloads {
class ExtractionHistoryNotifier;
}

namespace app::home {

class AcceptedClipboardLinks final : public QObject {
  Q_OBJECT

public:
  AcceptedClipboardLinks(database::AppDatabase& db, std::shared_ptr<downloads::ExtractionHistoryNotifier> history,
                         QObject* parent = nullptr);
  ~AcceptedClipboardLinks() override;

  // The covered links among the history's; empty until the first answer.
  const QSet<QString>& urls() const { return urls_; }

Q_SIGNALS:
  void changed();

private:
  struct Watch;

  void follow();

  database::AppDatabase& db_;
  std::shared_ptr<downloads::ExtractionHistoryNotifier> history_;
  QStringList candidates_;
  QSet<QString> urls_;
  std::unique_ptr<Watch> watch_;
};

}  // namespace app::home
