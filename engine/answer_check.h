// Judges an HTTP answer before a byte of its body reaches the file: is it the range that was
// asked for, the whole file, a failed answer worth a retry, or proof that the file changed.
// Pure functions over what was asked, the answer's head and what is known of the file, so
// every hostile answer can be tried in a table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "http_answer.h"

namespace vorlek::engine {

/// The byte range a request asked for; `last` is -1 for an open range ("bytes=first-").
struct RangeAsk {
    int64_t first = 0;
    int64_t last = -1;
};

/// What the transfer knows of the file when an answer arrives.
struct KnownFile {
    int64_t total = -1;  ///< the file's length; -1 before the first answer
    std::string etag;    ///< the first answer's validators; empty when it had none
    std::string lastModified;
    bool rangesHonoured = false;  ///< some range request has been answered 206
};

enum class Verdict {
    Range,      ///< a 206 starting where asked: bytes first..last may be written
    WholeFile,  ///< a credible 200: the whole file from byte 0
    Failed,     ///< unusable (an error page, a wrong range, a lying length): retry later
    Changed,    ///< proof that the file on the server is no longer the one being fetched
};

struct Judgement {
    Verdict verdict = Verdict::Failed;
    int64_t first = 0;   ///< first byte the body carries
    int64_t last = -1;   ///< last byte the body may carry (inclusive)
    int64_t total = -1;  ///< the file length the answer states (for Changed: only when that is
                         ///< what changed); -1 when it states none
    std::string reason;  ///< for Failed and Changed: what was wrong, for a person to read
};

/// Judges a complete head. A 200 is the whole file only when its length is stated and equals
/// the known total, its validators match the first answer's (where that had any) and no range
/// request was answered 206 before. When the total is not known yet (the first request), a
/// 200 or 206 states it.
Judgement JudgeAnswer(const RangeAsk& ask, const AnswerHead& head, const KnownFile& known);

/// How much of a body block may be written: `n` bytes arrive after `soFar` body bytes of an
/// answer judged Range or WholeFile. `overrun` is set when the body runs past what the answer
/// announced; the answer has then failed and only `write` bytes are good.
struct BodyStep {
    size_t write;
    bool overrun;
};
BodyStep JudgeBody(const Judgement& judged, int64_t soFar, size_t n);

}  // namespace vorlek::engine
