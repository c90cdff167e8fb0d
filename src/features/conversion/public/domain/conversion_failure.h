#pragma once

// What a conversion failure means for the user: failure texts (the engine's own, tool output,
// exception texts) turned into a text key with its arguments, and the user's paths and commands
// taken out of such texts before they are matched or shown.

#include <QtCore/QMap>
#include <QtCore/QString>
#include <QtCore/QStringList>

namespace app::conversion {

struct ConversionFailure {
  QString key;
  QMap<QString, QString> args;  // the key's named arguments

  // The keys that come back unchanged when a stored failure already is one.
  static const QStringList& recognisedKeys();

  // Never fails: a null or blank text is an unknown failure.
  static ConversionFailure classify(const QString& text);
  // The text without its "Command: ..." tail, the ", path = '...'" part of file-system errors and
  // the "from '...':" / "to '...':" file names ffmpeg prints.
  static QString withoutPaths(const QString& text);
  // The tool could not be started at all.
  static bool isEngineStartFailure(const QString& text);

  friend bool operator==(const ConversionFailure&, const ConversionFailure&) = default;
};

// The classified failure in the current language, its arguments filled in.
QString conversionFailureText(const QString& text);

}  // namespace app::conversion
