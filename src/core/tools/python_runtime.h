#pragma once

// The Python interpreters the tool registry looks for: one that can run the zip-application build
// of yt-dlp (3.11 or newer), one for a package install of gallery-dl (3.10 or newer), and the
// certificate file such a Python may need.

#include "core/tools/tool_process.h"

#include <QCoro/QCoroTask>

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <memory>
#include <optional>

namespace app::preferences {
class PreferenceStore;
}

namespace app::core {

// The Python found for the zip-application build; "cached_python_path" is an older key.
inline constexpr char kCachedZipappPythonKey[] = "cached_python311_path";
inline constexpr char kLegacyCachedPythonKey[] = "cached_python_path";
// Written into the tool folder when a Python has no certificate store of its own.
inline constexpr char kPythonCaBundleName[] = "python-ca-roots.pem";
// Debian's bundle of the trusted roots (ca-certificates).
inline constexpr char kSystemRootCertificates[] = "/etc/ssl/certs/ca-certificates.crt";

// Where interpreters are looked for, in order: the locally installed ones first, then the
// distribution's, the unversioned names before the versioned ones.
QStringList defaultPythonCandidates();

struct PythonSearch {
  QStringList candidates = defaultPythonCandidates();
  ToolRunner runner = runToolProgram;
};

// The cached interpreter while it still exists and runs the zip application (or cannot be asked);
// otherwise the first candidate that does, remembered in the preferences (the key is removed when
// none does). Without a preference store it searches without remembering. Never fails.
QCoro::Task<std::optional<QString>> detectZipappPythonCached(std::shared_ptr<preferences::PreferenceStore> preferences,
                                                             PythonSearch search = {});

// The first candidate that runs a package install of gallery-dl.
QCoro::Task<std::optional<QString>> detectGalleryDlPython(PythonSearch search = {});

// The certificate file to hand to a Python-based yt-dlp, or nothing when the Python has its own
// store. For a Python without one, the system roots are copied into the tool folder (atomically).
// Never fails; problems are logged and keep a file written earlier.
QCoro::Task<std::optional<QString>> preparePythonCaBundle(std::optional<QString> python, QString toolFolder,
                                                          ToolRunner runner = runToolProgram,
                                                          QString systemRoots = QString::fromLatin1(kSystemRootCertificates));

}  // namespace app::core
