// A downloaded tool archive from which one program is taken, as a tool update does: whatever the
// entries say, the only file written is the program at its output path.
#include "core/tools/tool_unpacking.h"
#include "fuzz_support.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>

APP_FUZZ_TARGET(archive_binary) {
  const QString folder = app::fuzz::freshFolder();
  const QString archive = folder + QStringLiteral("/download.bin");
  const QString tools = folder + QStringLiteral("/tools");
  const QString output = tools + QStringLiteral("/ffmpeg");
  if (!app::fuzz::writeFile(archive, app::fuzz::bytesOf(data, size)) || !QDir().mkpath(tools)) return 0;
  const auto result = app::core::extractBinaryNow(archive, output, std::nullopt,
                                                  QStringLiteral("http://127.0.0.1:8080/ffmpeg-linux64.tar.xz"));
  const QStringList top = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  APP_FUZZ_PROMISE(top.size() == 2);
  const QStringList written = QDir(tools).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  if (result.isSuccess()) {
    APP_FUZZ_PROMISE(written == QStringList{QStringLiteral("ffmpeg")});
    const QFileInfo program(output);
    APP_FUZZ_PROMISE(program.isFile() && !program.isSymLink());
  } else {
    APP_FUZZ_PROMISE(written.isEmpty());
  }
  return 0;
}
