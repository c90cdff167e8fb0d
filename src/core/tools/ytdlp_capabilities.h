#pragma once

// What the installed yt-dlp understands, so that a command builder never passes an option the
// program would reject (Debian's 2023.03.04 has no "--js-runtimes", for one). The answer comes
// from the program itself: the long options its "--help" lists, and its version.

#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

namespace app::core {

inline constexpr char kYtDlpJsRuntimesOption[] = "--js-runtimes";

struct YtDlpCapabilities {
  std::optional<QString> version;
  // Long options ("--proxy") the program lists; empty when it could not be asked.
  QSet<QString> options;

  // Whether the program lists `option`. Unknown means no: an option yt-dlp does not know makes it
  // refuse the whole command.
  bool supports(const QString& option) const { return options.contains(option); }
  // Whether the version is `minimum` or newer; false while the version is unknown.
  bool versionAtLeast(const QString& minimum) const;

  bool operator==(const YtDlpCapabilities&) const = default;
};

// The long options listed in yt-dlp's help text: on each line that starts with "-", the names
// before the description column.
QSet<QString> parseYtDlpHelpOptions(const QString& helpText);

// The capabilities note of the tool registry: what one installed yt-dlp answered, kept so that
// it is asked once per program and not again at each start. Keyed by the program's path, size,
// modification time and version; any change of the program forgets it.
QString ytDlpCapabilitiesNotePath(const QString& toolFolder);
// The noted capabilities of `programPath` as it is now; nothing when the note is missing, damaged,
// names another program or stamp, lists no option, or (when `knownVersion` is given) holds
// another version.
std::optional<YtDlpCapabilities> readYtDlpCapabilitiesNote(const QString& notePath, const QString& programPath,
                                                           const std::optional<QString>& knownVersion = std::nullopt);
// Writes the note for the program as it is now, atomically; false when nothing was written.
bool writeYtDlpCapabilitiesNote(const QString& notePath, const QString& programPath, const YtDlpCapabilities& capabilities);

// "--js-runtimes" and "<deno|node>:<path>" when the installed yt-dlp knows the option and a
// runtime is registered; nothing otherwise.
QStringList ytdlpJsRuntimeArgs(const YtDlpCapabilities& capabilities, const std::optional<QString>& runtimePath);

}  // namespace app::core
