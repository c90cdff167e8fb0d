#pragma once

// Running this test executable again as a child process for one test.

#include <QtCore/QByteArray>
#include <QtCore/QProcessEnvironment>
#include <QtCore/QString>

#include <cstdio>

namespace app::testing {

// This process's environment without gtest's sharding variables: a child asked for one test must
// run it whichever shard its parent belongs to.
inline QProcessEnvironment childTestEnvironment() {
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"GTEST_TOTAL_SHARDS", "GTEST_SHARD_INDEX", "GTEST_SHARD_STATUS_FILE", "GTEST_OUTPUT"}) {
    environment.remove(QString::fromLatin1(name));
  }
  return environment;
}

// A line to the parent that waits on this child's output, sent at once.
inline void sayToParent(const QByteArray& line) {
  std::fputs((line + '\n').constData(), stdout);
  std::fflush(stdout);
}

}  // namespace app::testing
