#include <QtCore/QProcess>
#include <QtCore/QProcessEnvironment>
#include <QtCore/QString>

#include <gtest/gtest.h>

#include "support/build_paths.h"
#include "support/temp_dir.h"

namespace app::testing {
namespace {

// A source tree of `files` application units (and native ones, which the run build's batches do
// not hold) on a machine of `cores` cores whose /proc/meminfo reads `meminfo`; what the plan says.
QString planOf(int files, int cores, const QByteArray& meminfo) {
  TempDir dir;
  for (int index = 0; index < files; ++index) {
    dir.writeFile(QStringLiteral("src/features/f%1.cpp").arg(index), "");
  }
  for (int index = 0; index < 400; ++index) dir.writeFile(QStringLiteral("src/native/n%1.cpp").arg(index), "");
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("BUILD_PLAN_CORES"), QString::number(cores));
  if (!meminfo.isNull()) {
    environment.insert(QStringLiteral("BUILD_PLAN_MEMINFO"), dir.writeFile(QStringLiteral("meminfo"), meminfo));
  } else {
    environment.insert(QStringLiteral("BUILD_PLAN_MEMINFO"), dir.filePath(QStringLiteral("none")));
  }
  QProcess process;
  process.setProcessEnvironment(environment);
  process.start(QStringLiteral("bash"), {sourcePath(QStringLiteral("tools/build_plan/plan")), dir.path()});
  EXPECT_TRUE(process.waitForFinished(30000));
  EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
  return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

QByteArray meminfo(qint64 totalKib, qint64 availableKib) {
  QByteArray text = "MemTotal:       " + QByteArray::number(totalKib) + " kB\nMemFree:         100000 kB\n";
  if (availableKib >= 0) text += "MemAvailable:   " + QByteArray::number(availableKib) + " kB\n";
  return text + "Buffers:          20000 kB\n";
}

TEST(BuildPlanTest, JobsFollowTheCoresAsFarAsTheMemoryGoesAndUnitsTheJobs) {
  struct Case {
    const char* machine;
    int files;
    int cores;
    QByteArray meminfo;
    const char* plan;  // "<jobs> <files per unit>"
  };
  const Case cases[] = {
      // Many cores and memory: small units, several per job.
      {"15 cores, 22 GB free", 1100, 15, meminfo(24'000'000, 22'000'000), "15 16"},
      {"8 cores, 22 GB free", 1100, 8, meminfo(24'000'000, 22'000'000), "8 16"},
      // Few cores: units as large as they go; two of them fit in 8 GB.
      {"6 cores, 22 GB free", 1100, 6, meminfo(24'000'000, 22'000'000), "6 64"},
      {"2 cores, 8 GB", 1100, 2, meminfo(8'000'000, 6'500'000), "2 64"},
      {"1 core", 1100, 1, meminfo(8'000'000, 6'500'000), "1 64"},
      // Memory short of the cores: fewer jobs.
      {"15 cores, 8 GB free", 1100, 15, meminfo(24'000'000, 8'000'000), "8 16"},
      {"2 cores, 3 GB free", 1100, 2, meminfo(4'000'000, 3'000'000), "1 64"},
      // A kernel without MemAvailable: the total stands in.
      {"no MemAvailable", 1100, 2, meminfo(8'000'000, -1), "2 64"},
      // Unreadable memory or no cores given: one job, never none.
      {"no meminfo", 1100, 15, QByteArray(), "1 64"},
      {"zero cores", 1100, 0, meminfo(24'000'000, 22'000'000), "1 64"},
      // A small tree keeps units of 16 files.
      {"small tree", 40, 15, meminfo(24'000'000, 22'000'000), "15 16"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(planOf(c.files, c.cores, c.meminfo), QString::fromLatin1(c.plan)) << c.machine;
  }
}

}  // namespace
}  // namespace app::testing
