#pragma once

// Suggestions for what is being typed: each keystroke restarts a 300 ms pause, one request goes out
// when typing pauses, and only the answer for the latest text is shown.

#include "core/utils/task_forward.h"

#include <QtCore/QObject>
#include <QtCore/QStringList>
#include <QtCore/QTimer>

#include <chrono>
#include <memory>
#include <optional>

namespace app::explore {

class YouTubeSuggestService;

struct AutocompleteState {
  QStringList suggestions;
  bool isLoading = false;
  std::optional<QString> error;
  QString currentQuery;

  bool operator==(const AutocompleteState&) const = default;
};

class AutocompleteNotifier final : public QObject {
  Q_OBJECT

 public:
  static constexpr std::chrono::milliseconds kDebounce{300};

  explicit AutocompleteNotifier(std::shared_ptr<const YouTubeSuggestService> service, QObject* parent = nullptr);
  Q_DISABLE_COPY_MOVE(AutocompleteNotifier)

  const AutocompleteState& state() const { return state_; }

  // The previous suggestions stay visible while the new ones load.
  void fetchSuggestions(const QString& text);
  void clear();
  void dispose();

 Q_SIGNALS:
  void changed();

 private:
  void publish(AutocompleteState state);
  QCoro::Task<void> request(QString query);

  std::shared_ptr<const YouTubeSuggestService> service_;
  AutocompleteState state_;
  QTimer debounce_;
  bool disposed_ = false;
};

}  // namespace app::explore
