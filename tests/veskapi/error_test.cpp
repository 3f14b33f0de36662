/*
 * Checks how errors are classed and turned into answers: a parsing error gives 400, a
 * required-field error 422, and other errors take their status from the service's result. The body
 * is the error's text as a JSON string in each case.
 */
#include "veskapi/error.hpp"

#include <gtest/gtest.h>

namespace veskapi {
namespace {

using platform::error::Error;
using platform::http::Request;
using platform::http::ResponseWriter;
using platform::json::Value;

// A kind the handler has no rule for, used to wrap a parsing error.
constexpr platform::error::Kind kOther{"Other"};

TEST(ParsingError, KeepsTextAndCause) {
    const Error cause("unexpected EOF");
    const Error err = ParsingError(cause);
    EXPECT_TRUE(err.is(kParsingError));
    EXPECT_EQ(err.message(), "unexpected EOF");
    EXPECT_EQ(err.cause().message(), "unexpected EOF");
}

TEST(DefaultErrorHandler, Answers) {
    // Its body must never show up in an answer; only its 501 may be used.
    const ImplResponse filled = Response(501, Value("secret body"));
    struct Case {
        std::string name;
        Error err;
        const ImplResponse* result;
        int status;
        std::string body;
    };
    // A parsing error ignores the result, so it gives 400 with or without one. The wrapped case
    // gives 501 and "outer", because the handler goes by the outermost error's kind and does not
    // search its causes.
    const std::vector<Case> cases = {
        {"parsing, no result", ParsingError(Error("EOF")), nullptr, 400, "\"EOF\"\n"},
        {"parsing, with result", ParsingError(Error("EOF")), &filled, 400, "\"EOF\"\n"},
        {"required",
         RequiredError("date"),
         nullptr,
         422,
         "\"required field 'date' is zero value.\"\n"},
        {"plain error",
         Error("GetJournalEntryForDate method not implemented"),
         &filled,
         501,
         "\"GetJournalEntryForDate method not implemented\"\n"},
        {"wraps a parsing error",
         Error(kOther, "outer", ParsingError(Error("EOF"))),
         &filled,
         501,
         "\"outer\"\n"},
        {"text needing escapes",
         ParsingError(Error("invalid character '<'")),
         nullptr,
         400,
         "\"invalid character '\\u003c'\"\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResponseWriter w;
        Request r;
        DefaultErrorHandler(w, r, c.err, c.result);
        EXPECT_EQ(w.status(), c.status);
        EXPECT_EQ(w.body(), c.body);
        EXPECT_EQ(w.header().get("Content-Type"), "application/json; charset=UTF-8");
    }
}

}  // namespace
}  // namespace veskapi
