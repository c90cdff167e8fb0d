#pragma once

// Running the current test again as the root of a user and mount namespace of its own, so that it
// may mount a small file system without the privileges a CI runner may lack.

#include <QtCore/QProcessEnvironment>

#include <optional>
#include <string>

namespace app::testing {

// Runs the current test in a child of `unshare -rm` with `environment` (sharding removed) and
// expects it to pass there. Answers why it could not run: this system allows no such namespace,
// or the child skipped (its reason is passed on); then the caller skips too.
std::optional<std::string> runTestAsNamespaceRoot(QProcessEnvironment environment);

}  // namespace app::testing
