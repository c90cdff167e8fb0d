/*
 * Fills a table of libmpv function pointers at run time and hands the process one shared copy.
 * loadMpvLibrary() gives back either a full table with an empty error, or an error with the
 * pointers null. mpv() runs it once and logs a failure.
 */
#include "features/player/mpv_library.h"

#include "core/logging/app_logger.h"

#include <QtCore/QLibrary>


namespace app::player {

MpvLibrary loadMpvLibrary(const QString& fileName) {
  MpvLibrary library;
  QLibrary file(fileName);
  if (!file.load()) {
    library.error = QStringLiteral("[Player] libmpv could not be loaded (%1); install libmpv2 to play media: %2")
                        .arg(fileName, file.errorString());
    return library;
  }
  QStringList missing;
// For free this looks up "mpv_free" and stores it in library.free.
#define APP_MPV_RESOLVE(name)                                                                       \
  library.name = reinterpret_cast<decltype(library.name)>(file.resolve("mpv_" #name));             \
  if (!library.name) missing.append(QStringLiteral("mpv_" #name));
  APP_MPV_FUNCTIONS(APP_MPV_RESOLVE)
#undef APP_MPV_RESOLVE
  if (!missing.isEmpty()) {
    // Drops the pointers that did resolve, so a failed load never leaves a half-filled table.
    library = MpvLibrary{};
    library.error = QStringLiteral("[Player] %1 is not a usable libmpv; it lacks %2").arg(fileName, missing.join(QStringLiteral(", ")));
    return library;
  }
  const unsigned long version = library.client_api_version();
  // The major version sits above the low 16 bits: 0x20003 >> 16 gives 2. Minor differences pass.
  if ((version >> 16) != (MPV_CLIENT_API_VERSION >> 16)) {
    const unsigned long major = version >> 16;
    library = MpvLibrary{};
    library.error = QStringLiteral("[Player] %1 has interface version %2, this build needs %3")
                        .arg(fileName)
                        .arg(major)
                        .arg(MPV_CLIENT_API_VERSION >> 16);
  }
  return library;
}

const MpvLibrary& mpv() {
  // A failed result is kept too, so later callers get the same error without another attempt.
  static const MpvLibrary library = [] {
    MpvLibrary loaded = loadMpvLibrary(QString::fromLatin1(kMpvLibraryFileName));
    if (!loaded.loaded()) core::appLogger.warning(loaded.error);
    return loaded;
  }();
  return library;
}

}  // namespace app::player
