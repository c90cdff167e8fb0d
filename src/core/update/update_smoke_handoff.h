#pragma once

// The release pipeline's proof that a build hands its update over and is replaced: with
// "<BRAND>_UPDATE_SMOKE=1" and the launch arguments "--update-smoke-install=<archive>" and
// "--update-smoke-version=<x.y.z>" the app seeds an offer and a ready download of that archive and
// drives the normal installAndRestart, with "<archive>.minisig" as the signature it was verified with. A hand-off ends the process there; otherwise the run exits
// with 3 (no hand-off) or 4 (no archive). Only builds that are not release builds have it: a
// shipped build ignores the switch and the arguments.

#include "core/errors/result.h"
#include "core/process/process_work_admission_gate.h"
#include "core/utils/task_forward.h"

#include <QtCore/QProcessEnvironment>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>
#include <optional>

namespace app::core {

class AppUpdateNotifier;
class AutoUpdateNotifier;

struct UpdateSmokeRequest {
  QString installerPath;
  QString version;
  bool strandedProfile = false;

  bool operator==(const UpdateSmokeRequest&) const = default;
};

// The stranded profile's two steps, given by the app: an execution that claims to be active while
// every item of it points at a download that has finished, and the durable count of running
// executions, which must not count it.
struct UpdateSmokeStrandedProfile {
  // Seeds the rows; answers how many queued items it linked.
  std::function<QCoro::Task<Result<int>>()> seed;
  // The running source executions of the durable activity snapshot, with no live download.
  std::function<QCoro::Task<Result<int>>()> activeExecutions;
};

class UpdateSmokeHandoff final {
 public:
  UpdateSmokeHandoff() = delete;

  static constexpr int kNoHandoffExit = 3;
  static constexpr int kMissingInstallerExit = 4;

  // False in a release build.
  static bool compiledIn();
  // None unless compiled in, the switch is exactly "1", the path is non-empty and the version is
  // three numbers without leading zeros. A later argument overrides an earlier one.
  static std::optional<UpdateSmokeRequest> parse(const QStringList& arguments, const QProcessEnvironment& environment);
  // Never comes back in the app: the process ends in the hand-off or through `exit`. `admission`
  // hands out the admission gate's install lease. With the stranded profile its execution is
  // seeded first (a failed seeding is logged and the run stops there, without an exit), and the
  // install is admitted only while the snapshot counts no running execution.
  static QCoro::Task<void> run(AppUpdateNotifier& offers, AutoUpdateNotifier& updates, UpdateSmokeRequest request,
                               std::function<ProcessAdmissionLeasePtr()> admission, std::function<void(int code)> exit,
                               UpdateSmokeStrandedProfile stranded = {});
};

}  // namespace app::core
