/*
 * Exercises Result, which holds either a success value or an exception, and runCatching, which
 * turns whatever a body throws into a failure. The ResultTest cases build both kinds by hand and
 * check equality, hashing, text, accessors and folding. The RunCatchingTest cases let bodies
 * return, throw or suspend, then look at the result that comes back. Where two ExceptionPtr values
 * are compared, the check is for the same object; elsewhere exceptions are compared by content or
 * text. Asynchronous results go through awaitValue, which blocks the test until the task has
 * finished.
 */
#include "core/errors/result.h"

#include "errors_test_support.h"

#include <QCoro/QCoroTimer>
#include <QtCore/QTimer>

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace app::core {
namespace {

using app::testing::awaitValue;

// Suspends the calling coroutine until the event loop has run. The timer is started before the
// co_await because awaiting an inactive QTimer returns at once, and then no suspension would be
// tested.
QCoro::Task<void> nextLoopTurn() {
  QTimer timer;
  timer.setSingleShot(true);
  timer.start(0);
  co_await timer;
}

TEST(ResultTest, SuccessEqualityIsDeepAndHashesAgree) {
  const auto a = Result<std::vector<int>>::success({1, 2});
  const auto b = Result<std::vector<int>>::success({1, 2});
  const auto reversed = Result<std::vector<int>>::success({2, 1});
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.hash(), b.hash());
  // Only inequality is checked here, not the hashes: unequal values are allowed to share a hash.
  EXPECT_NE(a, reversed);

  // A list in a map in a list, built twice, so comparing and hashing must descend through both
  // container kinds.
  const auto nestedA = Result<AnyValue>::success(AnyValue::List{AnyValue::Map{{"k", AnyValue::List{1, 2}}}});
  const auto nestedB = Result<AnyValue>::success(AnyValue::List{AnyValue::Map{{"k", AnyValue::List{1, 2}}}});
  EXPECT_EQ(nestedA, nestedB);
  EXPECT_EQ(nestedA.hash(), nestedB.hash());
}

TEST(ResultTest, FailureEqualityFollowsTheHeldException) {
  // The two exceptions are built separately, so a and b can only be equal by type and fields, not
  // by pointer.
  const auto a = Result<int>::failure(AppException::storage("Disk full", QStringLiteral("/tmp/x")));
  const auto b = Result<int>::failure(AppException::storage("Disk full", QStringLiteral("/tmp/x")));
  const auto other = Result<int>::failure(AppException::storage("Disk full", QStringLiteral("/tmp/y")));
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.hash(), b.hash());
  EXPECT_NE(a, other);
  // 0 is also what a default int holds, so equality has to look at the case before the value.
  EXPECT_NE(a, Result<int>::success(0));

  // Through a base reference the failure still holds the full case.
  const StorageException storage = AppException::storage("Disk full", QStringLiteral("/tmp/x"));
  // The static type is now AppException. Copying by that type would slice off the storage part,
  // and the cast below would give null.
  const AppException& base = storage;
  EXPECT_EQ(Result<int>::failure(base), a);
  EXPECT_NE(dynamic_cast<const StorageException*>(Result<int>::failure(base).exceptionOrNull().get()), nullptr);
}

TEST(ResultTest, TextForms) {
  // The type argument is printed as List<int>, String or int?, not in its C++ spelling. A void
  // success and an empty optional both print their data as null.
  EXPECT_EQ(Result<std::vector<int>>::success({1, 2}).toString(), "Result<List<int>>.success(data: [1, 2])");
  EXPECT_EQ(Result<QString>::success(QStringLiteral("a")).toString(), "Result<String>.success(data: a)");
  EXPECT_EQ(Result<void>::success().toString(), "Result<void>.success(data: null)");
  EXPECT_EQ(Result<std::optional<int>>::success(std::nullopt).toString(), "Result<int?>.success(data: null)");
  EXPECT_EQ(Result<int>::failure(AppException::permission("No access")).toString(),
            "Result<int>.failure(exception: AppException.permission(message: No access, resource: null))");
}

TEST(ResultTest, AccessorsOfBothCases) {
  const auto success = Result<int>::success(7);
  const auto failure = Result<int>::failure(PlainException("boom"));
  EXPECT_TRUE(success.isSuccess());
  EXPECT_FALSE(success.isFailure());
  EXPECT_EQ(success.dataOrNull(), 7);
  EXPECT_EQ(success.exceptionOrNull(), nullptr);
  EXPECT_TRUE(failure.isFailure());
  EXPECT_EQ(failure.dataOrNull(), std::nullopt);
  // A fatal check, because the next line dereferences the pointer.
  ASSERT_NE(failure.exceptionOrNull(), nullptr);
  EXPECT_EQ(failure.exceptionOrNull()->toString(), "Exception: boom");

  // A success holding null reads as null like a failure; isSuccess tells them apart.
  const auto nullSuccess = Result<std::optional<int>>::success(std::nullopt);
  const auto nullFailure = Result<std::optional<int>>::failure(PlainException("x"));
  // The optional is not nested: a success holding nullopt compares equal to nullopt itself, which
  // an optional wrapped around an empty optional would not.
  EXPECT_EQ(nullSuccess.dataOrNull(), std::nullopt);
  EXPECT_EQ(nullFailure.dataOrNull(), std::nullopt);
  EXPECT_TRUE(nullSuccess.isSuccess());
  EXPECT_FALSE(nullFailure.isSuccess());
}

TEST(ResultTest, FoldTakesFailureFirstAndWhenSuccessFirst) {
  const auto success = Result<int>::success(3);
  const auto failure = Result<int>::failure(AppException::network("offline"));
  // The prefixes show which handler ran, so a mix-up of the argument order in fold and when would
  // change the text.
  const auto onFailure = [](const ExceptionPtr& e) { return QStringLiteral("F:") + e->typeName(); };
  const auto onSuccess = [](int v) { return QStringLiteral("S:") + QString::number(v); };
  EXPECT_EQ(success.fold(onFailure, onSuccess), "S:3");
  EXPECT_EQ(failure.fold(onFailure, onSuccess), "F:NetworkException");
  EXPECT_EQ(success.when(onSuccess, onFailure), "S:3");
  EXPECT_EQ(failure.when(onSuccess, onFailure), "F:NetworkException");

  // Re-wrapping a failure into a result of another type keeps the same exception object.
  const auto rewrapped = failure.fold([](const ExceptionPtr& e) { return Result<QString>::failure(e); },
                                      [](int v) { return Result<QString>::success(QString::number(v)); });
  EXPECT_EQ(rewrapped.exceptionOrNull(), failure.exceptionOrNull());

  const auto nothing = Result<void>::success();
  // A void success has no value to pass on, so its handler takes no argument.
  EXPECT_EQ(nothing.fold([](const ExceptionPtr&) { return 0; }, [] { return 1; }), 1);
}

TEST(ResultTest, DataOrThrowThrowsTheHeldExceptionItself) {
  const auto failure = Result<int>::failure(AppException::storage("Disk full"));
  try {
    (void)failure.dataOrThrow();
    FAIL() << "no throw";
  } catch (const ThrownException& thrown) {
    EXPECT_EQ(thrown.exception(), failure.exceptionOrNull());
  }
  EXPECT_EQ(Result<int>::success(5).dataOrThrow(), 5);

  // An outer runCatching keeps the case, the fields and even the identity.
  const auto outer = runCatchingSync([&] { return failure.dataOrThrow() + 1; });
  // The + 1 is never reached. The inner throw carries the exception pointer, and the outer failure
  // holds that same object instead of a new wrapper around it.
  EXPECT_EQ(outer.exceptionOrNull(), failure.exceptionOrNull());
}

TEST(ResultTest, NullExceptionBecomesAnException) {
  // exceptionOrNull answers null for a success, so a failure must not hold a null pointer or the
  // two cases would look alike there.
  const auto failure = Result<int>::failure(ExceptionPtr{});
  ASSERT_NE(failure.exceptionOrNull(), nullptr);
  EXPECT_EQ(failure.exceptionOrNull()->toString(), "Exception: null");
}

// One row of the table below. Each body is declared to return int, although it only throws, so
// that all rows fit one function type and give a Result<int>.
struct ThrownCase {
  const char* name;
  std::function<int()> body;
  QString expectedText;
};

TEST(RunCatchingTest, WrapsWhatTheBodyThrows) {
  const std::vector<ThrownCase> cases{
      {"app exception", [] () -> int { throw AppException::storage("Disk full", QStringLiteral("/d")); },
       "AppException.storage(message: Disk full, path: /d, data: null)"},
      {"std exception", [] () -> int { throw std::runtime_error("bad state"); }, "Exception: bad state"},
      {"qt text", [] () -> int { throw QStringLiteral("plain text"); }, "Exception: plain text"},
      {"c text", [] () -> int { throw "c text"; }, "Exception: c text"},
      {"opaque value", [] () -> int { throw 42; }, "Exception: Instance of 'unknown'"},
  };
  for (const auto& c : cases) {
    const auto result = runCatchingSync(c.body);
    // The name tells which row broke. The check is fatal because the next line dereferences the
    // exception.
    ASSERT_TRUE(result.isFailure()) << c.name;
    EXPECT_EQ(result.exceptionOrNull()->toString(), c.expectedText) << c.name;
  }
}

TEST(RunCatchingTest, AppExceptionComesBackEqual) {
  const StorageException thrown = AppException::storage("Disk full", QStringLiteral("/d"), AnyValue::Map{{"free", 0}});
  const auto result = awaitValue(runCatching([&]() -> int { throw thrown; }));
  ASSERT_TRUE(result.isFailure());
  // The raw pointer stays valid because result keeps the exception alive until the end of the
  // test.
  const auto* storage = dynamic_cast<const StorageException*>(result.exceptionOrNull().get());
  ASSERT_NE(storage, nullptr);
  EXPECT_EQ(*storage, thrown);
}

TEST(RunCatchingTest, AwaitsTaskBodies) {
  // The body returns a task of int, yet the outcome is Result<int>: runCatching awaits the inner
  // task instead of wrapping it.
  const auto value = awaitValue(runCatching([]() -> QCoro::Task<int> {
    co_await nextLoopTurn();
    co_return 41 + 1;
  }));
  EXPECT_EQ(value, Result<int>::success(42));

  // Thrown after a suspension: the failure comes from the task, not from the call.
  const auto failed = awaitValue(runCatching([]() -> QCoro::Task<QString> {
    co_await nextLoopTurn();
    // An exception thrown in a coroutine is kept in its task and rethrown where the task is
    // awaited, so catching around the call alone would miss it.
    throw AppException::network("offline", 503);
  }));
  EXPECT_EQ(failed, Result<QString>::failure(AppException::network("offline", 503)));

  int calls = 0;
  const auto nothing = awaitValue(runCatching([&calls]() -> QCoro::Task<void> {
    co_await nextLoopTurn();
    ++calls;
  }));
  EXPECT_TRUE(nothing.isSuccess());
  // The count is raised after the suspension, so 1 shows that the void body was run to its end,
  // and only once.
  EXPECT_EQ(calls, 1);
}

TEST(RunCatchingTest, SynchronousBodyInTheAsyncForm) {
  // The body returns a plain QString rather than a task, but runCatching still gives a task to
  // await.
  const auto result = awaitValue(runCatching([] { return QStringLiteral("ok"); }));
  EXPECT_EQ(result, Result<QString>::success(QStringLiteral("ok")));
  const auto failed = awaitValue(runCatching([]() -> int { throw std::logic_error("broken"); }));
  EXPECT_EQ(failed.exceptionOrNull()->toString(), "Exception: broken");
}

}  // namespace
}  // namespace app::core
