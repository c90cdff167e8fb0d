#pragma once

// Where this build's source tree and host executable are. The paths are compiled into one file
// only, so that the rest of the tests compile the same in every checkout and share a compiler cache.

#include <QtCore/QString>

namespace app::testing {

// `relative` (e.g. "tests/core/…/fixture.sql") inside the source tree.
QString sourcePath(const QString& relative);

// The host executable of this build, which also serves as the contained-process launcher.
QString hostExecutable();

// A helper program the tests' build puts beside the host executable (e.g. "xdnd_drag_source").
QString testProgram(const QString& name);

// build/<name>/screenshots of this build, created on first use: where window tests leave the
// pictures a person looks at.
QString screenshotDirectory();

}  // namespace app::testing
