// The version note kept beside a program in the tool folder, read as the tool checks read it
// before they would run the program. "@SIZE@" and "@MODIFIED@" in the input stand for the
// program's current size and modification time, so that notes written by the app read as notes of
// this program. A version that reads is noted again to a note that reads the same.
#include "core/tools/tool_versions.h"
#include "fuzz_support.h"

APP_FUZZ_TARGET(tool_version_note) {
  using namespace app::core;
  static const QString folder = app::fuzz::freshFolder();
  static const QString program = folder + QStringLiteral("/yt-dlp");
  static const std::optional<FileStamp> stamp = [] {
    app::fuzz::writeFile(program, QByteArray(4096, 'p'));
    return fileStampOf(program);
  }();
  if (!stamp) return 0;
  QByteArray note = app::fuzz::bytesOf(data, size);
  note.replace("@SIZE@", QByteArray::number(stamp->size));
  note.replace("@MODIFIED@", QByteArray::number(stamp->modifiedMs));
  if (!app::fuzz::writeFile(versionNotePath(program), note)) return 0;
  const std::optional<QString> version = readVersionNote(program);
  if (!version) return 0;
  APP_FUZZ_PROMISE(!version->isEmpty());
  APP_FUZZ_PROMISE(writeVersionNote(program, *version));
  APP_FUZZ_PROMISE(readVersionNote(program) == version);
  return 0;
}
