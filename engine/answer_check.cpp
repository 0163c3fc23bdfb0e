/*
 * Decides from a request's range, an answer's head and what is known of the file whether a body
 * may be written, and judges each body block against that decision. JudgeAnswer dispatches on the
 * status to Judge206 or Judge200, or handles 416 itself, and every rejection goes through Fail or
 * Change. JudgeBody then limits each block to the span that the judgement allows. All arithmetic
 * on server numbers goes through SpanOf, so overflowing values fail instead of wrapping.
 */
#include "answer_check.h"

#include <optional>

namespace vorlek::engine {
namespace {

// Bytes from `first` to `last` inclusive; none when the count does not fit in 64 bits. Every
// number here comes from a server, so no difference of two of them is taken unchecked.
std::optional<int64_t> SpanOf(int64_t first, int64_t last) {
    // The builtins return true on overflow. For example, first 0 and last INT64_MAX give a gap
    // that fits, but adding 1 overflows, so the result is none.
    int64_t gap = 0, span = 0;
    if (__builtin_sub_overflow(last, first, &gap) || __builtin_add_overflow(gap, 1, &span))
        return std::nullopt;
    return span;
}

std::string AskText(const RangeAsk& a) {
    // An open range prints as "bytes=100-".
    return "bytes=" + std::to_string(a.first) + "-" + (a.last >= 0 ? std::to_string(a.last) : "");
}

Judgement Fail(std::string reason) { return {Verdict::Failed, 0, -1, -1, std::move(reason)}; }

// A total is passed only when the length is what changed, so the caller can see the new length.
Judgement Change(std::string what, int64_t total = -1) {
    return {Verdict::Changed, 0, -1, total,
            "the file on the server has changed since the download began (" + what + ")"};
}

// Both sides carry the validator and it differs: a different version of the file.
std::string ValidatorChange(const AnswerHead& h, const KnownFile& k) {
    // The ETag is looked at before Last-Modified, and only the first difference found is reported.
    if (!k.etag.empty() && !h.etag.empty() && h.etag != k.etag)
        return "ETag " + k.etag + " became " + h.etag;
    if (!k.lastModified.empty() && !h.lastModified.empty() && h.lastModified != k.lastModified)
        return "Last-Modified " + k.lastModified + " became " + h.lastModified;
    return {};
}

Judgement Judge206(const RangeAsk& ask, const AnswerHead& h, const KnownFile& k) {
    auto r = ParseContentRange(h.contentRange);
    // The range must lie inside the total: "bytes 0-99/100" passes, but "bytes 0-100/100" fails.
    if (!r || r->first < 0 || r->last < r->first || r->last >= r->total)
        return Fail("206 with an unusable Content-Range \"" + h.contentRange + "\" to " +
                    AskText(ask));
    // A new total is taken as a change of file before the validators are even compared.
    if (k.total >= 0 && r->total != k.total)
        return Change(
            "its length " + std::to_string(k.total) + " became " + std::to_string(r->total),
            r->total);
    if (auto changed = ValidatorChange(h, k); !changed.empty()) return Change(changed);
    // A shorter range than the one asked for is accepted, but the range must start exactly where
    // it was asked.
    if (r->first != ask.first || (ask.last >= 0 && r->last > ask.last))
        return Fail("206 for " + h.contentRange + " to a request for " + AskText(ask));
    // When SpanOf overflows, the optional is empty and the comparison is unequal, so the answer
    // fails. For example, "bytes 100-199/1000" needs a Content-Length of 100.
    if (h.contentLength >= 0 && h.contentLength != SpanOf(r->first, r->last))
        return Fail("206 whose Content-Length " + std::to_string(h.contentLength) +
                    " does not match its Content-Range " + h.contentRange);
    return {Verdict::Range, r->first, r->last, r->total, {}};
}

Judgement Judge200(const RangeAsk& ask, const AnswerHead& h, const KnownFile& k) {
    if (k.total < 0) {  // the first answer: it tells the length (or that it has none)
        if (h.contentLength < 0) return {Verdict::WholeFile, 0, -1, -1, {}};
        // A Content-Length of 0 gives last -1 and total 0.
        return {Verdict::WholeFile, 0, h.contentLength - 1, h.contentLength, {}};
    }
    if (auto changed = ValidatorChange(h, k); !changed.empty()) return Change(changed);
    // Once ranges have been honoured, a 200 cannot be told apart from an error page, so it is not
    // trusted.
    if (k.rangesHonoured)
        return Fail("200 to a request for " + AskText(ask) +
                    " from a server that answered "
                    "ranges before");
    if (h.contentLength < 0)
        return Fail("200 without a stated length to a request for " + AskText(ask));
    if (h.contentLength != k.total)
        return Fail("200 of " + std::to_string(h.contentLength) + " bytes to a request for " +
                    AskText(ask) + " of a " + std::to_string(k.total) + "-byte file");
    // When the first answer had validators, a 200 without them cannot show that it is the same
    // file.
    if ((!k.etag.empty() && h.etag.empty()) || (!k.lastModified.empty() && h.lastModified.empty()))
        return Fail("200 without the file's validators to a request for " + AskText(ask));
    return {Verdict::WholeFile, 0, k.total - 1, k.total, {}};
}

}  // namespace

Judgement JudgeAnswer(const RangeAsk& ask, const AnswerHead& h, const KnownFile& k) {
    if (h.status == 206) return Judge206(ask, h, k);
    if (h.status == 200) return Judge200(ask, h, k);
    if (h.status == 416) {
        // An empty file cannot satisfy the first request's open range; it states its length.
        if (k.total < 0 && ask.first == 0 && h.contentRange == "bytes */0")
            return {Verdict::Range, 0, -1, 0, {}};
        // With the length known, a range that can no longer be satisfied means that the file has
        // shrunk or been replaced. Any other 416 falls through to Fail.
        if (k.total >= 0)
            return Change("416 Range Not Satisfiable to " + AskText(ask) +
                          (h.contentRange.empty() ? "" : ", " + h.contentRange));
    }
    std::string what = h.status ? std::to_string(h.status) : std::string("no status");
    if (!h.reason.empty()) what += " " + h.reason;
    return Fail(what);
}

// Range 100..199 with soFar 90 and n 30 gives room 10, so 10 bytes are written and overrun is set.
// With n 10, all 10 bytes pass and there is no overrun.
BodyStep JudgeBody(const Judgement& j, int64_t soFar, size_t n) {
    const auto span = SpanOf(j.first, j.last);
    int64_t room = 0;
    // Negative room, a bad soFar or an overflow all count as no room at all.
    if (!span || soFar < 0 || __builtin_sub_overflow(*span, soFar, &room) || room < 0) room = 0;
    if (static_cast<uint64_t>(room) >= n) return {n, false};
    return {static_cast<size_t>(room), true};
}

}  // namespace vorlek::engine
