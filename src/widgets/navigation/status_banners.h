#pragma once

// The window-wide status banners under the content area: missing external tools (with the
// one-click repair) and a lost network connection. The banners are derived from the missing-tools
// list, the connectivity value and whether a repair runs; nothing about them is stored. The widget
// hides itself while it has nothing to show, so its slot takes no space.
//
//   auto* banners = new StatusBanners({.tools = &binaryManager,
//                                      .connectivity = std::make_shared<MonitorConnectivity>(monitor)});
//   scaffold->setStatusBanners(banners);

#include "core/tools/binary_type.h"
#include "core/utils/task_forward.h"
#include "widgets/controls/app_global_banner_stack.h"

#include <QtCore/QList>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace app::core {
class BinaryManager;
}

namespace app::navigation {

class ConnectivitySource;
class ToolRepair;

inline constexpr char kMissingBinariesBannerId[] = "missing-binaries";
inline constexpr char kOfflineBannerId[] = "offline";

enum class StatusToastTone { success, error };

struct StatusBannersDependencies {
  // The application's tool registry; outlives the widget. None: no tool banner.
  core::BinaryManager* tools = nullptr;
  // None: the computer counts as online.
  std::shared_ptr<ConnectivitySource> connectivity;
  // Shows the toast at the end of a repair; none: a toast on this widget's window.
  std::function<void(StatusToastTone tone, const QString& message)> toast;
};

// What the banners are built from.
struct StatusBannerInputs {
  // None while the list is loading or could not be read.
  std::optional<QList<core::BinaryType>> missingTools;
  // None while the value is loading.
  std::optional<bool> online;
  bool repairRunning = false;

  bool operator==(const StatusBannerInputs&) const = default;
};

// The display names of the tools in the list's order, joined with ", ".
QString missingToolNames(const QList<core::BinaryType>& tools);

// The banners in the order they are added to the stack. The tool banner's action calls `repair`
// with the banner's tool names.
std::vector<controls::AppGlobalBanner> statusBannerList(const StatusBannerInputs& inputs,
                                                        const std::function<void(const QString& names)>& repair);

class StatusBanners final : public QWidget {
  Q_OBJECT

 public:
  explicit StatusBanners(StatusBannersDependencies dependencies, QWidget* parent = nullptr);
  ~StatusBanners() override;
  Q_DISABLE_COPY_MOVE(StatusBanners)

  const StatusBannerInputs& inputs() const { return inputs_; }
  controls::AppGlobalStatusBannerStack* stack() const { return stack_; }
  ToolRepair* toolRepair() const { return repair_; }

  // The repair of the tool banner's action; does nothing while one runs. Returns when done.
  QCoro::Task<void> repairMissingBinaries(QString names);
  // Reads the missing tools again (the registry asks for this after installs and repairs).
  void reloadMissingTools();

 Q_SIGNALS:
  // The banners shown were rebuilt.
  void bannersChanged();

 protected:
  void changeEvent(QEvent* event) override;

 private:
  QCoro::Task<void> loadMissingTools(int generation);
  void setInputs(StatusBannerInputs inputs);
  void rebuild();
  void scheduleRebuild();
  void onRepairFinished(bool succeeded, const QString& names, const QList<core::BinaryType>& stillMissing);

  StatusBannersDependencies dependencies_;
  QPointer<QObject> tools_;
  controls::AppGlobalStatusBannerStack* stack_ = nullptr;
  ToolRepair* repair_ = nullptr;
  StatusBannerInputs inputs_;
  int missingGeneration_ = 0;
  bool rebuildPending_ = false;
  bool returnFocus_ = false;
  // What the log last said was shown: support reads when a user saw which banner.
  QString loggedBanners_;
};

}  // namespace app::navigation
