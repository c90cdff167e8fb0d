#include "core/errors/app_exception.h"

#include "core/errors/process_exceptions.h"
#include "core/errors/result.h"
#include "errors_test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

namespace app::core {
namespace {

class AppExceptionTest : public ::testing::Test {
protected:
  void SetUp() override { app::testing::loadErrorTexts(); }
};

TEST_F(AppExceptionTest, TextFormsOfTheFiveCases) {
  const struct {
    std::function<ExceptionPtr()> make;
    QString text;
  } cases[] = {
      {[] { return NetworkException("Timed out", 504, AnyValue::Map{{"retry", true}}).clone(); },
       "AppException.network(message: Timed out, statusCode: 504, data: {retry: true})"},
      {[] { return NetworkException("Offline").clone(); },
       "AppException.network(message: Offline, statusCode: null, data: null)"},
      {[] { return DownloadException("Gone", QStringLiteral("https://a.example/v"), AnyValue::List{1, 2.5}).clone(); },
       "AppException.download(message: Gone, url: https://a.example/v, data: [1, 2.5])"},
      {[] { return StorageException("Disk full", QStringLiteral("/media/x")).clone(); },
       "AppException.storage(message: Disk full, path: /media/x, data: null)"},
      {[] { return PermissionException("Denied", QStringLiteral("camera")).clone(); },
       "AppException.permission(message: Denied, resource: camera)"},
      {[] { return ValidationException("Invalid", TextMap{{"email", "required"}, {"name", "too short"}}).clone(); },
       "AppException.validation(message: Invalid, errors: {email: required, name: too short})"},
      {[] { return ValidationException("Invalid").clone(); }, "AppException.validation(message: Invalid, errors: null)"},
  };
  for (const auto& c : cases) {
    const ExceptionPtr e = c.make();
    EXPECT_EQ(e->toString(), c.text);
    EXPECT_EQ(QString::fromUtf8(e->what()), c.text);
  }
  // A permission exception has no data part.
  EXPECT_FALSE(PermissionException("Denied").toString().contains(QLatin1String("data")));
}

TEST_F(AppExceptionTest, EqualityIsDeepAndHashesAgree) {
  // Distinct map objects with the same entries, inserted in another order.
  const AnyValue dataA = AnyValue::Map{{"a", 1}, {"b", AnyValue::List{"x", AnyValue::Map{{"n", 1.0}}}}};
  const AnyValue dataB = AnyValue::Map{{"b", AnyValue::List{"x", AnyValue::Map{{"n", 1}}}}, {"a", 1}};
  const NetworkException a("Failed", 500, dataA);
  const NetworkException b("Failed", 500, dataB);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.hash(), b.hash());

  const Exception& base = a;
  EXPECT_NE(base, NetworkException("Failed", 501, dataA));
  EXPECT_NE(base, NetworkException("Failed", 500, AnyValue::Map{{"a", 2}}));
  EXPECT_NE(base, NetworkException("Failed", 500, AnyValue::List{AnyValue::List{}}));
  // Same fields in another case are different values.
  EXPECT_NE(static_cast<const Exception&>(DownloadException("m", QStringLiteral("u"))),
            static_cast<const Exception&>(StorageException("m", QStringLiteral("u"))));

  const ValidationException v1("Invalid", TextMap{{"a", "x"}, {"b", "y"}});
  const ValidationException v2("Invalid", TextMap{{"b", "y"}, {"a", "x"}});
  EXPECT_EQ(v1, v2);
  EXPECT_EQ(v1.hash(), v2.hash());
  EXPECT_NE(static_cast<const Exception&>(v1), static_cast<const Exception&>(ValidationException("Invalid")));
}

TEST_F(AppExceptionTest, ReadableMessage) {
  const struct {
    const char* name;
    ExceptionPtr error;
    QString expected;
  } cases[] = {
      {"app exception message", StorageException("Disk full", QStringLiteral("/x")).clone(), "Disk full"},
      {"validation message, never its errors",
       ValidationException("Check the form", TextMap{{"email", "required"}}).clone(), "Check the form"},
      {"empty message", PermissionException("").clone(), ""},
      {"thrown text", runCatchingSync([]() -> int { throw QStringLiteral("the thing broke"); }).exceptionOrNull(),
       "the thing broke"},
      {"type name and detail", runCatchingSync([]() -> int { throw std::runtime_error("bad"); }).exceptionOrNull(),
       "bad"},
      {"opaque value", runCatchingSync([]() -> int { throw 5; }).exceptionOrNull(), "Something went wrong"},
      {"held for update", heldForUpdate().clone(), "Held until the update is installed"},
      {"gate closed", ProcessWorkAdmissionClosed().clone(), "Held until the update is installed"},
      {"process launch: message only",
       ProcessLaunchException("No such file or directory", "/usr/bin/yt-dlp", {"--version"}, 2).clone(),
       "No such file or directory"},
  };
  for (const auto& c : cases) EXPECT_EQ(readableMessage(c.error), c.expected) << c.name;
}

// Other exception types go through their text form with the "<Word>Exception:" prefix removed.
class FormatException final : public Exception {
public:
  explicit FormatException(QString text) : text_(std::move(text)) { setWhat(toString()); }
  QString typeName() const override { return QStringLiteral("FormatException"); }
  QString toString() const override { return text_; }
  ExceptionPtr clone() const override { return std::make_shared<const FormatException>(*this); }

private:
  QString text_;
};

TEST_F(AppExceptionTest, ReadableMessageOfOtherTextForms) {
  const struct {
    QString text;
    QString expected;
  } cases[] = {
      {"FormatException: Unexpected character (at offset 3)", "Unexpected character (at offset 3)"},
      {"FormatException:\u00a0 spaced", "spaced"},
      {"Exception:no space", "no space"},
      {"SomeError: kept as it is", "SomeError: kept as it is"},
      {"Prefix FormatException: not at the start", "Prefix FormatException: not at the start"},
      {"Instance of 'Widget'", "Something went wrong"},
      {"FormatException: Instance of 'Widget'", "Something went wrong"},
      {"Exception: Exception: twice", "Exception: twice"},
      {"YtDlpException(notFound): Video unavailable", "Video unavailable"},
      {"YtDlpException(): empty kind", "empty kind"},
      {"YtDlpException(not found): a kind with a space", "YtDlpException(not found): a kind with a space"},
  };
  for (const auto& c : cases) EXPECT_EQ(readableMessage(FormatException(c.text)), c.expected) << c.text.toStdString();
}

TEST_F(AppExceptionTest, HeldForUpdateMarker) {
  const DownloadException held = heldForUpdate();
  EXPECT_EQ(held.message(), "Held until the update is installed");
  EXPECT_EQ(held.url(), std::nullopt);
  EXPECT_EQ(held.data(), AnyValue("process_work_admission_closed_for_update"));
  EXPECT_TRUE(isHeldForUpdate(held));
  EXPECT_TRUE(isHeldForUpdate(
      DownloadException("other text", QStringLiteral("u"), AnyValue("process_work_admission_closed_for_update"))));

  EXPECT_FALSE(isHeldForUpdate(ProcessWorkAdmissionClosed()));
  // The gate's refusal carries the same marker as its text, whatever the reason was.
  EXPECT_EQ(ProcessWorkAdmissionClosed().toString(), "process_work_admission_closed_for_update");
  EXPECT_EQ(ProcessWorkAdmissionClosed(), ProcessWorkAdmissionClosed());
  EXPECT_FALSE(isHeldForUpdate(StorageException("m", std::nullopt, AnyValue("process_work_admission_closed_for_update"))));
  EXPECT_FALSE(isHeldForUpdate(DownloadException("m", std::nullopt, AnyValue::List{"process_work_admission_closed_for_update"})));
  EXPECT_FALSE(isHeldForUpdate(DownloadException("m")));
  EXPECT_FALSE(isHeldForUpdate(ExceptionPtr{}));
}

TEST_F(AppExceptionTest, CanBeThrownAndCaughtAsItsCase) {
  try {
    throw AppException::validation("Invalid", TextMap{{"f", "p"}});
  } catch (const AppException& e) {
    EXPECT_EQ(e.kind(), AppException::Kind::validation);
    EXPECT_EQ(e.message(), "Invalid");
  }
}

}  // namespace
}  // namespace app::core
