/*
 * Checks what holds for calls across the C interface whatever they compute: bad input and faults
 * come back as error envelopes instead of exceptions, and text is repaired where needed. Each test
 * passes one kind of input and inspects the envelope through the shared helpers.
 */
#include <future>

#include <asio/post.hpp>
#include <gtest/gtest.h>

#include "ffi_test_support.h"
#include "library_fixture.h"
#include "lorvane/runtime.h"
#include "lorvane_ffi.h"

TEST(BoundaryFrame, VersionIsExact)
{
    EXPECT_EQ(take(lorvane_version()), R"({"ok":{"version":"0.1.0"}})");
}

TEST(BoundaryFrame, NullAndBrokenConfiguration)
{
    EXPECT_EQ(take(lorvane_count_books(nullptr)), R"({"error":"null string argument"})");
    EXPECT_EQ(take(lorvane_books(nullptr, "x", false, false, false)), R"({"error":"null string argument"})");
    EXPECT_EQ(take(lorvane_book_detail(nullptr, 1)), R"({"error":"null string argument"})");

    const auto broken = take_json(lorvane_count_books("{"));
    const std::string message = broken.at("error");
    EXPECT_EQ(message.rfind("bad config json: ", 0), 0u) << message;
    // The message keeps the position of the fault, so that a user can find it.
    EXPECT_NE(message.find("line 1"), std::string::npos) << message;

    EXPECT_EQ(message.find("at at"), std::string::npos) << message;

    // A number beyond the double range is unusable JSON, not a fault.
    EXPECT_EQ(take(lorvane_count_books(R"({"source":"local","local_dir":"x","n":1e400})")),
              R"({"error":"bad config json: number overflow at line 1, column 43"})");

    // The reader's description never repeats what it could not read.
    const auto secret = take_json(lorvane_count_books(R"({"pass":"hunter2)"));
    // The string is left open, so the reader fails in the middle of the value itself, where a
    // message quoting its input would show it.
    EXPECT_EQ(secret.at("error").get<std::string>().find("hunter2"), std::string::npos);
}

TEST(BoundaryFrame, InvalidUtf8IsRepairedNotRefused)
{
    lorvane::fixtures::TempDir dir;
    // The byte FF occurs nowhere in valid UTF-8. The folder does not exist, so the error message
    // reveals which name was looked for.
    const std::string folder = (dir.path() / "lib\xFF").string();
    const std::string source = R"({"source":"local","local_dir":")" + folder + R"("})";
    const auto answer = take_json(lorvane_count_books(source.c_str()));
    // EF BF BD is U+FFFD, the replacement character, put in for the one bad byte.
    const std::string message = answer.at("error");
    // The call went on to look for the repaired folder name.
    EXPECT_NE(message.find("lib\xEF\xBF\xBD/metadata.db"), std::string::npos) << message;
}

TEST(BoundaryFrame, FreeFunctionsIgnoreEmptyValues)
{
    lorvane_free_string(nullptr);
    lorvane_free_bytes(lorvane_bytes{nullptr, 0});
    SUCCEED();
}

TEST(BoundaryFrame, CallFromARuntimeThreadIsAFault)
{
    lorvane::fixtures::TempDir dir;
    const std::string source = local_source(dir.path());
    std::promise<std::string> answer;
    asio::post(lorvane::Runtime::instance().context(),
               [&] { answer.set_value(take(lorvane_count_books(source.c_str()))); });
    // get() blocks until the posted call has answered, which keeps the variables captured by
    // reference alive while the other thread uses them.
    EXPECT_EQ(answer.get_future().get(), R"({"error":"internal panic"})");
}
