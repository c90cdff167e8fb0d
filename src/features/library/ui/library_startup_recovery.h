#pragma once

// The start-up step that finishes interrupted library work: it awaits the journal recovery of the
// current Library Root and reports what it did. A failure is logged and start-up goes on.

#include <QtCore/QString>

#include <functional>

namespace QCoro {
template <typename T>
class Task;
}

namespace app::library {

class LibraryProviders;

struct LibraryStartupRecoveryLog {
  std::function<void(const QString&)> info;
  std::function<void(const QString&)> error;
};

// True when the recovery answered (whatever its counts), false when it failed.
QCoro::Task<bool> runLibraryStartupRecovery(LibraryProviders& providers, LibraryStartupRecoveryLog log);

}  // namespace app::library
