/*
 * Tests how the download engine judges a server's answer before writing any of its body.
 * AnswerHead collects status, validators, lengths and Retry-After as header lines are fed in, and
 * drops values holding control characters. JudgeAnswer weighs that head against the RangeAsk and
 * what a KnownFile records from earlier answers. It returns a Verdict with first and last byte,
 * total and a reason. JudgeBody then limits each body chunk to the judged span, and the extreme
 * cases require all of this to work without arithmetic overflow.
 */
#include "answer_check.h"

#include <gtest/gtest.h>

#include <limits>

using namespace vorlek::engine;

namespace {

// The reason is fixed. A length of -1 and empty strings stand for headers the server left out.
AnswerHead Head(long status, std::string contentRange = {}, int64_t length = -1,
                std::string etag = {}, std::string lastModified = {}) {
    AnswerHead h;
    h.status = status;
    h.reason = "Reason";
    h.contentRange = std::move(contentRange);
    h.contentLength = length;
    h.etag = std::move(etag);
    h.lastModified = std::move(lastModified);
    return h;
}

}  // namespace

// Every answer a hostile server gave the engine, judged before a byte of its body is written.
TEST(AnswerCheck, HostileAnswers) {
    // KnownFile fields, as used here, are the total, the ETag, the Last-Modified, and whether an
    // earlier range was answered 206. A default one means nothing is known yet.
    const KnownFile tagged{1000, "\"v1\"", {}, false};
    const KnownFile bare{1000, {}, {}, false};
    const KnownFile ranged{1000, "\"v1\"", {}, true};
    const KnownFile first{};  // the first request: nothing known yet
    // Asks for bytes 100 through 199 inclusive. An end of -1, as in the first-request cases, asks
    // for everything from the start.
    const RangeAsk ask{100, 199};
    struct Case {
        const char* name;
        RangeAsk ask;
        AnswerHead head;
        KnownFile known;
        Verdict verdict;
        int64_t first = 0, last = -1;
    } cases[] = {
        {"the asked range", ask, Head(206, "bytes 100-199/1000", 100, "\"v1\""), tagged,
         Verdict::Range, 100, 199},
        {"a shorter range than asked", ask, Head(206, "bytes 100-149/1000", 50), tagged,
         Verdict::Range, 100, 149},
        {"a range starting elsewhere", ask, Head(206, "bytes 0-99/1000", 100), tagged,
         Verdict::Failed},
        {"a range running past the asked end", ask, Head(206, "bytes 100-299/1000"), tagged,
         Verdict::Failed},
        {"a Content-Length that differs from the range", ask, Head(206, "bytes 100-199/1000", 5000),
         tagged, Verdict::Failed},
        {"a 206 without Content-Range", ask, Head(206), tagged, Verdict::Failed},
        {"a malformed Content-Range", ask, Head(206, "bytes 199-100/1000"), tagged,
         Verdict::Failed},
        {"a range past the stated total", ask, Head(206, "bytes 100-1199/1000"), tagged,
         Verdict::Failed},
        {"a different total", ask, Head(206, "bytes 100-199/2000", 100), tagged, Verdict::Changed},
        {"a different ETag", ask, Head(206, "bytes 100-199/1000", 100, "\"v2\""), tagged,
         Verdict::Changed},
        {"a different Last-Modified", ask,
         Head(206, "bytes 100-199/1000", 100, {}, "Tue, 01 Dec 2026 00:00:00 GMT"),
         KnownFile{1000, {}, "Mon, 30 Nov 2026 00:00:00 GMT", false}, Verdict::Changed},
        {"an empty 416: the file shrank", ask, Head(416, {}, 0), tagged, Verdict::Changed},
        {"a chunked 200 error page without validators", ask, Head(200), bare, Verdict::Failed},
        {"a 200 of another length", ask, Head(200, {}, 512), bare, Verdict::Failed},
        {"a 200 missing the first answer's ETag", ask, Head(200, {}, 1000), tagged,
         Verdict::Failed},
        {"a 200 after ranges were answered 206", ask, Head(200, {}, 1000, "\"v1\""), ranged,
         Verdict::Failed},
        {"a 200 with a new ETag", ask, Head(200, {}, 1000, "\"v2\""), tagged, Verdict::Changed},
        {"a credible 200: the whole file", ask, Head(200, {}, 1000, "\"v1\""), tagged,
         Verdict::WholeFile, 0, 999},
        {"a credible 200 without validators anywhere", ask, Head(200, {}, 1000), bare,
         Verdict::WholeFile, 0, 999},
        {"a 503", ask, Head(503), tagged, Verdict::Failed},
        {"the first answer, 206, tells the total",
         {0, -1},
         Head(206, "bytes 0-999/1000", 1000),
         first,
         Verdict::Range,
         0,
         999},
        {"the first answer, 200, tells the total",
         {0, -1},
         Head(200, {}, 1000),
         first,
         Verdict::WholeFile,
         0,
         999},
        {"the first answer of an empty file",
         {0, -1},
         Head(416, "bytes */0"),
         first,
         Verdict::Range,
         0,
         -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Judgement j = JudgeAnswer(c.ask, c.head, c.known);
        EXPECT_EQ(j.verdict, c.verdict) << j.reason;
        if (c.verdict == Verdict::Range || c.verdict == Verdict::WholeFile) {
            EXPECT_EQ(j.first, c.first);
            EXPECT_EQ(j.last, c.last);
        } else {
            EXPECT_FALSE(j.reason.empty());
        }
    }
}

TEST(AnswerCheck, ReasonsNameWhatWasWrong) {
    const KnownFile known{1000, "\"v1\"", {}, true};
    // The ask must appear in header form, bytes=500-599, beside the server's Content-Range. A 416
    // on a known file is reported as a change.
    auto wrong = JudgeAnswer({500, 599}, Head(206, "bytes 0-99/1000", 100), known);
    EXPECT_NE(wrong.reason.find("bytes 0-99/1000"), std::string::npos) << wrong.reason;
    EXPECT_NE(wrong.reason.find("bytes=500-599"), std::string::npos) << wrong.reason;
    auto shrank = JudgeAnswer({500, 599}, Head(416), known);
    EXPECT_NE(shrank.reason.find("changed"), std::string::npos) << shrank.reason;
    EXPECT_NE(shrank.reason.find("416"), std::string::npos) << shrank.reason;
}

TEST(AnswerCheck, BodyStopsAtTheAnnouncedEnd) {
    // The fields are verdict, first, last, total and reason. The span 100..199 holds 100 bytes.
    const Judgement range{Verdict::Range, 100, 199, 1000, {}};
    struct Case {
        int64_t soFar;
        size_t n;
        size_t write;
        bool overrun;
    } cases[] = {
        {0, 50, 50, false}, {50, 50, 50, false},  {90, 20, 10, true},
        {100, 1, 0, true},  {0, 100, 100, false},
    };
    // soFar counts body bytes already accepted. With 90 taken and 20 offered, only 10 fit and
    // overrun is set. At 100 nothing more fits.
    for (const auto& c : cases) {
        auto step = JudgeBody(range, c.soFar, c.n);
        EXPECT_EQ(step.write, c.write) << c.soFar << "+" << c.n;
        EXPECT_EQ(step.overrun, c.overrun) << c.soFar << "+" << c.n;
    }
}

// A validator holding a control character is no validator: stored it could forge lines of
// the state file, sent back it would split a request header.
TEST(AnswerHead, ValidatorsWithControlCharactersAreDropped) {
    struct Case {
        std::string line;
        bool kept;
    } cases[] = {
        {"ETag: \"abc\"\r\n", true},
        {"ETag: \"a\rb\"\r\n", false},
        {"ETag: \"a\r\n[GLOBAL]\"\r\n", false},
        {std::string("ETag: \"a\0b\"\r\n", 12), false},
        {"Last-Modified: Tue, 01 Dec 2026 00:00:00 GMT\r\n", true},
        {"Last-Modified: Tue\rContentLength=1\r\n", false},
    };
    // The NUL case is built with an explicit length of 12, so the zero byte and what follows it
    // stay in the string.
    for (const auto& c : cases) {
        AnswerHead h;
        h.Feed("HTTP/1.1 206 Partial Content\r\n");
        h.Feed(c.line);
        EXPECT_EQ(!(h.etag.empty() && h.lastModified.empty()), c.kept) << c.line;
    }
}

// Retry-After comes from the server: seconds or a date, honoured up to a bound, and anything
// else is no value at all.
TEST(AnswerHead, RetryAfterIsSecondsOrADateWithinABound) {
    // Against this now, a date 90 seconds later gives 90 and a past date gives 0. Waits are capped
    // at 600. Only digits with optional blanks around them count as seconds, so a sign, trailing
    // words or a number too long for any integer give no value.
    const std::time_t now = 1797292800;  // Tue, 15 Dec 2026 00:00:00 GMT
    struct Case {
        const char* value;
        long want;  // seconds; -1: none
    } cases[] = {
        {"120", 120},
        {" 7 ", 7},
        {"0", 0},
        {"Tue, 15 Dec 2026 00:01:30 GMT", 90},
        {"Mon, 14 Dec 2026 23:00:00 GMT", 0},  // a date gone by: at once
        {"99999999999", 600},                  // days, weeks: at most ten minutes
        {"Fri, 31 Dec 2100 23:59:59 GMT", 600},
        {"-5", -1},
        {"+5", -1},
        {"5 seconds", -1},
        {"", -1},
        {"soon", -1},
        {"99999999999999999999999", -1},  // past any integer: no value, not a wrap-around
    };
    for (const auto& c : cases) {
        const auto got = RetryAfterOf(c.value, now);
        EXPECT_EQ(got ? got->count() : -1, c.want) << c.value;
    }
    AnswerHead h;
    h.Feed("HTTP/1.1 503 Service Unavailable\r\n");
    h.Feed("Retry-After: 30\r\n");
    EXPECT_EQ(h.retryAfter, "30");
    // A second Retry-After replaces the first. A control character inside it leaves the field
    // empty instead of keeping the earlier 30.
    h.Feed("Retry-After: 3\r0\r\n");
    EXPECT_EQ(h.retryAfter, "") << "a value with a control character is none";
}

// The numbers of a head come from the server: the largest and smallest a header can hold are
// judged like any other, never with arithmetic that overflows.
TEST(AnswerCheck, ExtremeLengthsAndRanges) {
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    const std::string max = std::to_string(kMax), maxLess1 = std::to_string(kMax - 1);
    const KnownFile first{};
    const KnownFile known{1000, {}, {}, false};
    struct Case {
        const char* name;
        RangeAsk ask;
        AnswerHead head;
        KnownFile known;
        Verdict verdict;
        // A first 200 of length kMax gives last kMax - 1 and total kMax. A negative length counts
        // as no length, so a first 200 becomes a whole file of unknown size, and a 206 keeps its
        // range. A range ending at kMax is refused, since its total would be kMax + 1, and a
        // stated total of 2^63 is refused as overflowing.
        int64_t last = -1, total = -1;
    } cases[] = {
        {"a first 200 of the smallest length states none",
         {0, -1},
         Head(200, {}, kMin),
         first,
         Verdict::WholeFile,
         -1,
         -1},
        {"a first 200 of the largest length",
         {0, -1},
         Head(200, {}, kMax),
         first,
         Verdict::WholeFile,
         kMax - 1,
         kMax},
        {"a later 200 of the smallest length",
         {100, 199},
         Head(200, {}, kMin),
         known,
         Verdict::Failed},
        {"a later 200 of the largest length",
         {100, 199},
         Head(200, {}, kMax),
         known,
         Verdict::Failed},
        {"a first 206 up to the largest total",
         {0, -1},
         Head(206, "bytes 0-" + maxLess1 + "/" + max, kMax),
         first,
         Verdict::Range,
         kMax - 1,
         kMax},
        {"a first 206 whose length is the smallest",
         {0, -1},
         Head(206, "bytes 0-" + maxLess1 + "/" + max, kMin),
         first,
         Verdict::Range,
         kMax - 1,
         kMax},
        {"a 206 ending at the largest byte",
         {0, -1},
         Head(206, "bytes 0-" + max + "/" + max),
         first,
         Verdict::Failed},
        {"a 206 whose total overflows",
         {0, -1},
         Head(206, "bytes 0-1/9223372036854775808"),
         first,
         Verdict::Failed},
        {"a 206 starting at the smallest number",
         {0, -1},
         Head(206, "bytes -9223372036854775808-5/1000"),
         known,
         Verdict::Failed},
        {"a 206 of the last byte of the largest file",
         {kMax - 1, -1},
         Head(206, "bytes " + maxLess1 + "-" + maxLess1 + "/" + max, 1),
         first,
         Verdict::Range,
         kMax - 1,
         kMax},
        {"a 206 whose length is the largest",
         {100, 199},
         Head(206, "bytes 100-199/1000", kMax),
         known,
         Verdict::Failed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Judgement j = JudgeAnswer(c.ask, c.head, c.known);
        EXPECT_EQ(j.verdict, c.verdict) << j.reason;
        if (c.verdict == Verdict::Failed) continue;
        EXPECT_EQ(j.last, c.last);
        EXPECT_EQ(j.total, c.total);
        // The body of such an answer is measured without overflow too: room for one more byte
        // before its last.
        if (c.total > 0) {
            // For the span 0..kMax - 1, soFar is kMax - 1, and of two bytes offered exactly one
            // may be written.
            EXPECT_EQ(JudgeBody(j, j.last - j.first, 2).write, 1u);
        }
    }
    // Judgements no honest head gives, and counts past the end: nothing is written.
    struct BodyCase {
        Judgement judged;
        int64_t soFar;
    } bodies[] = {
        {{Verdict::Range, kMin, kMax, -1, {}}, 0},  {{Verdict::Range, kMax, kMin, -1, {}}, 0},
        {{Verdict::WholeFile, 0, kMin, -1, {}}, 0}, {{Verdict::Range, 0, kMax - 1, kMax, {}}, kMin},
        {{Verdict::Range, 0, 99, 100, {}}, kMax},
    };
    // These spans start after their end or hold a negative bound, or soFar is negative or already
    // past the span. Every one must write nothing and report overrun.
    for (const auto& b : bodies) {
        const BodyStep step = JudgeBody(b.judged, b.soFar, 10);
        EXPECT_EQ(step.write, 0u) << b.judged.first << ".." << b.judged.last << " +" << b.soFar;
        EXPECT_TRUE(step.overrun);
    }
    // A negative Content-Length is no length at all.
    for (const char* line : {"Content-Length: -9223372036854775808\r\n", "Content-Length: -1\r\n",
                             "Content-Length: 9223372036854775808\r\n"}) {
        // A value below zero or beyond int64_t leaves contentLength at -1, the same as no header.
        AnswerHead h;
        h.Feed("HTTP/1.1 200 OK\r\n");
        h.Feed(line);
        EXPECT_EQ(h.contentLength, -1) << line;
    }
}
