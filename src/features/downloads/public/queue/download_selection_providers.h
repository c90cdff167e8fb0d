#pragma once

// What the download lists share about the user's selection and keyboard focus, held by the
// container for its whole life: the lists write it, the batch operations bar reads it. Each holds
// one value and says when it changed; nothing here clears them.

#include <QtCore/QObject>
#include <QtCore/QSet>
#include <QtCore/QString>

#include <optional>

namespace app::downloads {

// A set of download ids the lists share: replaced whole, never changed in place; `changed` only
// when the set is another one. Empty at first.
class DownloadIdSetProvider : public QObject {
  Q_OBJECT

public:
  using QObject::QObject;
  const QSet<qint64>& value() const { return value_; }
  void set(QSet<qint64> ids);

Q_SIGNALS:
  void changed();

private:
  QSet<qint64> value_;
};

// The ids of the current multi-selection.
class BatchSelectionProvider final : public DownloadIdSetProvider {
  Q_OBJECT

public:
  using DownloadIdSetProvider::DownloadIdSetProvider;
};

// The position of the keyboard-focused item in the visible list; none at first.
class FocusedDownloadIndexProvider final : public QObject {
  Q_OBJECT

public:
  using QObject::QObject;
  const std::optional<int>& value() const { return value_; }
  void set(std::optional<int> index);

Q_SIGNALS:
  void changed();

private:
  std::optional<int> value_;
};

// The identity key of the keyboard-focused item, in the form its list writes; none at first.
class FocusedDownloadItemProvider final : public QObject {
  Q_OBJECT

public:
  using QObject::QObject;
  const std::optional<QString>& value() const { return value_; }
  void set(std::optional<QString> key);

Q_SIGNALS:
  void changed();

private:
  std::optional<QString> value_;
};

}  // namespace app::downloads
