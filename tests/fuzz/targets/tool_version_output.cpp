// What a tool prints for "--version" ("-version" for ffmpeg) and yt-dlp's "--help", read as the tool
// checks read them: the version text shown and noted beside the program, the long options a
// command builder may pass, and the comparisons of version texts. The first two lines of the input
// are also compared with each other as version texts.
#include "core/tools/binary_type.h"
#include "core/tools/tool_versions.h"
#include "core/tools/ytdlp_capabilities.h"
#include "core/tools/ytdlp_version_service.h"
#include "fuzz_support.h"

APP_FUZZ_TARGET(tool_version_output) {
  using namespace app::core;
  const QString text = app::fuzz::textOf(data, size);
  for (const BinaryType type : allBinaryTypes()) {
    const std::optional<QString> version = formatToolVersion(type, text);
    if (!version) continue;
    // A version is one line of text, kept in the version note as UTF-8 and read back unchanged.
    APP_FUZZ_PROMISE(!version->trimmed().isEmpty());
    APP_FUZZ_PROMISE(!version->contains(QLatin1Char('\n')));
    APP_FUZZ_PROMISE(QString::fromUtf8(version->toUtf8()) == *version);
  }

  const QSet<QString> options = parseYtDlpHelpOptions(text);
  for (const QString& option : options) {
    APP_FUZZ_PROMISE(option.startsWith(QLatin1String("--")) && option.size() > 2);
    for (const QChar c : option) APP_FUZZ_PROMISE(c == u'-' || (c.unicode() < 128 && c.isLetterOrNumber()));
  }
  const YtDlpCapabilities capabilities{formatToolVersion(BinaryType::ytDlp, text), options};
  (void)ytdlpJsRuntimeArgs(capabilities, QStringLiteral("/usr/bin/node"));

  const QStringList lines = text.split(QLatin1Char('\n'));
  const QString first = lines.value(0).trimmed();
  const QString second = lines.value(1).trimmed();
  APP_FUZZ_PROMISE(!YtDlpVersionService::isNewerVersion(first, first));
  APP_FUZZ_PROMISE(!(YtDlpVersionService::isNewerVersion(first, second) && YtDlpVersionService::isNewerVersion(second, first)));
  (void)YtDlpVersionService::isUpdateAvailable(first, second);
  const YtDlpCapabilities installed{first, {}};
  const YtDlpCapabilities other{second, {}};
  APP_FUZZ_PROMISE(installed.versionAtLeast(first));
  APP_FUZZ_PROMISE(installed.versionAtLeast(second) || other.versionAtLeast(first));
  (void)runsYtDlpZipapp(text);
  (void)runsGalleryDlPip(text);
  APP_FUZZ_PROMISE(pythonMinorVersion(text) >= 0);
  return 0;
}
