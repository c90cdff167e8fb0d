// Every stored fuzz input, fed once through its target: the seeds from real runs and every input
// that once made a reader fail. A fault found by ./dev fuzz stays fixed once its input is kept in
// tests/fuzz/corpus/<target>/.
#include "fuzz_support.h"
#include "support/build_paths.h"

#include <QtCore/QDir>
#include <QtCore/QFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/common_interface_defs.h>
#define APP_REPLAY_DEATH_NOTE 1
#endif
#endif

namespace app::fuzz {
namespace {

std::string& inputInReplay() {
  static std::string path;
  return path;
}

std::vector<std::string> targetNames() {
  std::vector<std::string> names;
  for (const TargetEntry& entry : registeredTargets()) names.emplace_back(entry.name);
  std::sort(names.begin(), names.end());
  return names;
}

QString corpusRoot() { return testing::sourcePath(QStringLiteral("tests/fuzz/corpus")); }

class CorpusReplay : public ::testing::TestWithParam<std::string> {};

TEST_P(CorpusReplay, EveryStoredInputReadsWithoutFault) {
#ifdef APP_REPLAY_DEATH_NOTE
  // A sanitizer report ends the process; say which input it was.
  __sanitizer_set_death_callback([] { std::fprintf(stderr, "replayed input: %s\n", inputInReplay().c_str()); });
#endif
  const auto entry = std::find_if(registeredTargets().begin(), registeredTargets().end(),
                                  [&](const TargetEntry& e) { return GetParam() == e.name; });
  ASSERT_NE(entry, registeredTargets().end());
  const QDir folder(corpusRoot() + QLatin1Char('/') + QString::fromStdString(GetParam()));
  const QStringList files = folder.entryList(QDir::Files | QDir::Hidden, QDir::Name);
  // Every target starts from real outputs.
  EXPECT_FALSE(files.isEmpty()) << folder.path().toStdString();
  for (const QString& name : files) {
    QFile file(folder.filePath(name));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
    const QByteArray input = file.readAll();
    inputInReplay() = file.fileName().toStdString();
    entry->function(reinterpret_cast<const std::uint8_t*>(input.constData()), static_cast<std::size_t>(input.size()));
    for (const QString& broken : takeBrokenPromises()) {
      ADD_FAILURE() << name.toStdString() << ": " << broken.toStdString();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Targets, CorpusReplay, ::testing::ValuesIn(targetNames()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

TEST(CorpusReplayFolders, EveryCorpusHasItsTarget) {
  const std::vector<std::string> names = targetNames();
  for (const QString& folder : QDir(corpusRoot()).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    EXPECT_NE(std::find(names.begin(), names.end(), folder.toStdString()), names.end()) << folder.toStdString();
  }
}

}  // namespace
}  // namespace app::fuzz
