#pragma once

// What the about screen's components card lists: the external tools with the version text each
// program prints, and the libraries the app runs on. Tool versions come from the tool registry,
// off the UI thread and each within a time limit; a tool that hangs, floods its output or fails
// reads "unknown" and never holds the others up.

#include "core/tools/tool_process.h"
#include "core/utils/task_forward.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>

#include <chrono>
#include <functional>
#include <vector>

namespace app::core {
class BinaryManager;
}

namespace app::settings {

struct AboutComponent {
  enum class State { checking, known, unknown, notInstalled };
  enum class Origin { none, app, system };

  QString name;
  State state = State::checking;
  // The program's own words when known.
  QString version;
  Origin origin = Origin::none;
  // Tools can be missing and repaired; libraries cannot.
  bool isTool = true;

  bool operator==(const AboutComponent&) const = default;
};

// The version, or the state's text when the version is not known.
QString aboutComponentValue(const AboutComponent& component);
// "name: value (origin)".
QString aboutComponentLine(const AboutComponent& component);

struct AboutComponentSources {
  QPointer<core::BinaryManager> tools;
  // FFprobe is asked through this runner (it has no registration of its own).
  core::ToolRunner runner = core::runToolProgram;
  // Each answer is awaited at most this long.
  std::chrono::milliseconds limit{10000};
  // The libraries are read at the latest this long after the tools were asked.
  std::chrono::milliseconds librariesAfter{1000};
  // Libraries loaded on first use elsewhere; none: "unknown".
  std::function<QCoro::Task<QString>()> libmpvVersion;
  std::function<QCoro::Task<QString>()> chromiumVersion;
};

class AboutComponentsReader final : public QObject {
  Q_OBJECT

 public:
  explicit AboutComponentsReader(AboutComponentSources sources, QObject* parent = nullptr);

  // yt-dlp, FFmpeg, FFprobe, gallery-dl, the JavaScript runtime, Qt, SQLite, libmpv, Chromium.
  const std::vector<AboutComponent>& components() const { return components_; }
  bool anyToolMissing() const;
  // Whether every lookup has answered.
  bool finished() const;
  // Starts every lookup again; each row shows "checking" until its answer. The libraries are read
  // once the tools have answered (or `librariesAfter` has passed) and the screen has drawn the last
  // answer, one after the other: loading a library holds the dynamic loader, on which a tool's
  // process start and the UI thread's starting of a thread (a large paint starts some) wait.
  void read();

 Q_SIGNALS:
  void changed();

 private:
  void set(size_t index, AboutComponent component);
  bool toolsAnswered() const;
  void readLibraries(quint64 round);
  QCoro::Task<void> readTool(size_t index, int type, quint64 round);
  QCoro::Task<void> readFfprobe(size_t index, quint64 round);
  QCoro::Task<void> readLibrary(size_t index, std::function<QCoro::Task<QString>()> source, quint64 round);

  AboutComponentSources sources_;
  std::vector<AboutComponent> components_;
  quint64 round_ = 0;
  bool librariesStarted_ = false;
};

}  // namespace app::settings
