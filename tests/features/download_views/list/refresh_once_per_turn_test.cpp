// A refresh asked for in bursts: one run per turn of the event loop, reading the last state.

#include "features/download_views/public/list/refresh_once_per_turn.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QObject>

#include <gtest/gtest.h>

#include <memory>

namespace app::download_views {
namespace {

TEST(RefreshOncePerTurnTest, ABurstRefreshesOnceAtTheNextTurnWithTheLastStateAndFlushRunsItNow) {
  QObject owner;
  int state = 0;
  QList<int> seen;
  RefreshOncePerTurn refresh(&owner, [&] { seen.append(state); });

  for (int change = 1; change <= 25; ++change) {
    state = change;
    refresh.request();
  }
  EXPECT_TRUE(seen.isEmpty()) << "nothing runs within the turn that asked";
  EXPECT_TRUE(refresh.isPending());
  QCoreApplication::processEvents();
  EXPECT_EQ(seen, QList<int>{25}) << "one refresh, of the last state";
  EXPECT_FALSE(refresh.isPending());

  // A later burst is a refresh of its own; a flush runs it at once, and the turn adds nothing.
  state = 30;
  refresh.request();
  state = 31;
  refresh.request();
  refresh.flush();
  EXPECT_EQ(seen, (QList<int>{25, 31}));
  QCoreApplication::processEvents();
  EXPECT_EQ(seen, (QList<int>{25, 31}));
  refresh.flush();
  EXPECT_EQ(seen.size(), 2) << "a flush with nothing asked does nothing";
}

TEST(RefreshOncePerTurnTest, ARefreshStillPendingWhenItsOwnerOrItselfGoesNeverRuns) {
  int runs = 0;
  auto owner = std::make_unique<QObject>();
  RefreshOncePerTurn outlived(owner.get(), [&] { ++runs; });
  outlived.request();
  owner.reset();
  QCoreApplication::processEvents();

  QObject stays;
  auto gone = std::make_unique<RefreshOncePerTurn>(&stays, [&] { ++runs; });
  gone->request();
  gone.reset();
  QCoreApplication::processEvents();
  EXPECT_EQ(runs, 0);
}

}  // namespace
}  // namespace app::download_views
