// The scheduler's bookkeeping and decisions, without a request: segments that keep covering the
// file, the rest of a failing source, which source takes over without a chunk list, and where
// a part goes.
#include "part_scheduler.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace vorlek::engine;
using std::chrono::milliseconds;

namespace {

// Keeps the segments as the owner's progress bar would.
struct Segments : TransferSink {
    std::vector<std::pair<int64_t, int64_t>> spans;  // start, span
    void Display(const std::string&) override {}
    void Stats(const DownloadFigures&) override {}
    void AddSegment(int64_t start, int64_t span, int64_t) override {
        spans.emplace_back(start, span);
    }
    void SetSpan(int index, int64_t span) override {
        spans[static_cast<size_t>(index)].second = span;
    }
    void SetPosition(int, int64_t) override {}
    void Done(const TransferEnd&) override {}
    // The segments with a span tile [0, length).
    bool Tile(int64_t length) const {
        auto s = spans;
        s.erase(std::remove_if(s.begin(), s.end(), [](auto& x) { return x.second <= 0; }), s.end());
        std::sort(s.begin(), s.end());
        int64_t next = 0;
        for (auto [start, span] : s) {
            if (start != next) return false;
            next += span;
        }
        return next == length;
    }
};

PartScheduler WithSources(TransferSink* sink, int n) {
    PartScheduler s(sink, 20, nullptr);
    for (int i = 0; i < n; ++i) s.sources.push_back({"http://127.0.0.1/" + std::to_string(i)});
    return s;
}

}  // namespace

TEST(PartScheduler, SegmentsCoverTheFileThroughSplitsAndTakeovers) {
    for (int64_t length : {1LL, 19LL, 20LL, 1000003LL}) {
        SCOPED_TRACE(length);
        Segments sink;
        PartScheduler s = WithSources(&sink, 1);
        Part answered;
        answered.url = "http://127.0.0.1/0";
        s.SplitEvenly(length, answered, std::make_unique<Part>());
        EXPECT_EQ(s.parts.size(), static_cast<size_t>(std::min<int64_t>(length, 20)));
        EXPECT_TRUE(sink.Tile(length));
        Part* last = s.parts.back().get();
        if (last->end - last->start < 4) continue;
        last->received = 1;
        last->pinned = 0;
        const auto added = s.GiveUp(last, last->start + 2, 3, 5);
        EXPECT_EQ(added.size(), 3u);
        EXPECT_EQ(added[0]->failures, 5);
        EXPECT_EQ(added[2]->pinned, 0);
        EXPECT_EQ(last->end, last->start + 1);
        EXPECT_TRUE(sink.Tile(length));
        s.TakeWholeFile(added[1], length);
        EXPECT_TRUE(sink.Tile(length));
        EXPECT_EQ(s.Received(), 0);
    }
}

TEST(PartScheduler, AFailingSourceRestsAndTheFastestsFailureWakesTheOthers) {
    Segments sink;
    PartScheduler s = WithSources(&sink, 3);
    const auto now = Clock::now();
    s.sources[0].proven = true;
    s.sources[0].rate = 2e6;
    s.sources[1].proven = true;
    s.sources[1].rate = 1e6;
    s.sources[2].restUntil = now + milliseconds(2000);
    EXPECT_EQ(s.Rest(0, "refused", now), milliseconds(250));
    EXPECT_EQ(s.Rest(0, "refused again", now), std::nullopt);  // already resting
    EXPECT_FALSE(s.Usable(0, now));
    EXPECT_EQ(s.sources[2].restUntil, now + milliseconds(2000));  // source 1 is near its speed
    EXPECT_EQ(s.Rest(0, "refused", now + milliseconds(300)), milliseconds(500));
    // The last fast source fails: the slow ones left cannot stand in, the resting one is woken.
    s.sources[1].rate = 10e3;
    s.sources[0].restUntil = now;
    s.sources[0].failures = 0;
    EXPECT_EQ(s.Rest(0, "reset", now), milliseconds(250));
    EXPECT_EQ(s.sources[2].restUntil, now + milliseconds(250));

    PartScheduler alone = WithSources(&sink, 1);
    EXPECT_EQ(alone.Rest(0, "refused", now), std::nullopt);  // one address: nothing changes
    EXPECT_FALSE(alone.CanDrop(0));
}

TEST(PartScheduler, WithoutAChunkListTheNextSourceTakesOver) {
    Segments sink;
    const auto now = Clock::now();
    struct Case {
        const char* name;
        int active;
        std::vector<std::pair<bool, bool>> sources;  // dropped, resting
        int want;
    };
    const Case cases[] = {
        {"the next in order", 0, {{false, true}, {false, false}, {false, false}}, 1},
        {"wrapping round", 2, {{false, false}, {false, false}, {false, true}}, 0},
        {"a resting one only when none rests",
         0,
         {{false, true}, {false, true}, {false, false}},
         2},
        {"the earliest in order when all rest",
         0,
         {{false, true}, {false, true}, {false, true}},
         1},
        {"dropped ones never", 0, {{false, true}, {true, false}, {false, false}}, 2},
        {"the only one left is itself", 1, {{true, false}, {false, true}, {true, false}}, 1},
        {"none left", 1, {{true, false}, {true, false}}, -1},
    };
    for (const Case& c : cases) {
        PartScheduler s = WithSources(&sink, static_cast<int>(c.sources.size()));
        s.active = c.active;
        for (size_t i = 0; i < c.sources.size(); ++i) {
            s.sources[i].dropped = c.sources[i].first;
            if (c.sources[i].second) s.sources[i].restUntil = now + milliseconds(500);
        }
        EXPECT_EQ(s.NextSource(now), c.want) << c.name;
    }
}

TEST(PartScheduler, WhereAPartGoes) {
    Segments sink;
    const auto now = Clock::now();
    Part p;
    p.source = 0;
    PartScheduler alone = WithSources(&sink, 1);
    EXPECT_EQ(alone.PickSource(p, now, true), 0);

    PartScheduler s = WithSources(&sink, 3);
    s.active = 2;
    EXPECT_EQ(s.PickSource(p, now, false), 2);  // fail-over: the active source only
    p.pinned = 1;
    EXPECT_EQ(s.PickSource(p, now, true), 1);  // a chunk's repair from the one source
    s.sources[1].dropped = true;
    s.sources[0].proven = s.sources[2].proven = true;
    s.sources[0].rate = 1e6;
    s.sources[2].rate = 3e6;
    EXPECT_EQ(s.PickSource(p, now, true), 2);  // its source gone: the fastest
    EXPECT_TRUE(s.CanDrop(0));
    s.sources[2].dropped = true;
    EXPECT_FALSE(s.CanDrop(0));  // the last one standing stays
}

// Whether a request must make way for a trial of a source that came back: only when every
// connection is busy on sources far slower than the best seen, and then the slowest one's.
TEST(PartScheduler, AComebackGetsItsTrialOnlyWhenTheTransferIsCrawling) {
    Segments sink;
    const auto now = Clock::now();
    int token = 0;  // stands for a request in flight: the scheduler only asks whether one runs
    PartScheduler s(&sink, 2, nullptr);
    for (int i = 0; i < 3; ++i) s.sources.push_back({"http://127.0.0.1/" + std::to_string(i)});
    Part answered;
    s.SplitEvenly(4 << 20, answered, nullptr);
    for (auto& p : s.parts) p->easy = reinterpret_cast<CURL*>(&token);
    s.parts[0]->source = 1;  // the fast source
    s.parts[1]->source = 2;  // the trickle
    s.sources[1].proven = s.sources[2].proven = true;
    s.sources[1].rate = 2e6;
    s.sources[2].rate = 16e3;
    s.MeasureSources();  // remembers the best speed seen (no request has a measured speed here)
    s.sources[1].rate = 2e6;
    EXPECT_EQ(s.TrialVictim(now), nullptr) << "a fast source is at work";
    s.sources[1].dropped = true;  // the fast one died: only the trickle is left
    EXPECT_EQ(s.TrialVictim(now), s.parts[1].get());
    s.sources[0].restUntil = now + std::chrono::milliseconds(250);
    EXPECT_EQ(s.TrialVictim(now), nullptr) << "the comeback is still resting";
    s.sources[0].restUntil = now;
    s.parts[0]->easy = nullptr;
    EXPECT_EQ(s.TrialVictim(now), nullptr) << "a free connection can take the trial";
    // The end of the download goes to a proven source, not to a trial.
    s.sources[1].dropped = false;
    Part tail;
    tail.end = 100 << 10;
    EXPECT_EQ(s.PickSource(tail, now, true), 1);
    tail.end = 64 << 20;
    EXPECT_EQ(s.PickSource(tail, now, true), 0);
    for (auto& p : s.parts) p->easy = nullptr;
}

// What the state file gets: finished parts go into the part after them, so however often the
// parts were cut the state fits the reader, and it still says which bytes are done.
TEST(PartScheduler, SavedPartsMergeFinishedOnesAndFitTheReader) {
    struct Span {
        int64_t start, end, received;
    };
    struct Case {
        const char* name;
        std::vector<Span> parts;  // in the order they were made
        std::vector<Span> want;   // start, end, dataCount, in file order
    };
    const Case cases[] = {
        {"nothing finished: as they are", {{0, 9, 3}, {10, 19, 0}}, {{0, 9, 3}, {10, 19, 0}}},
        {"a finished part goes into the next", {{0, 9, 10}, {10, 19, 4}}, {{0, 19, 14}}},
        {"a run of finished parts, then a cut one, in making order",
         {{20, 29, 10}, {0, 9, 10}, {10, 19, 10}, {30, 39, 2}},
         {{0, 39, 32}}},
        {"an unfinished part keeps what follows apart",
         {{0, 9, 5}, {10, 19, 10}, {20, 29, 0}},
         {{0, 9, 5}, {10, 29, 10}}},
        {"finished at the end of the file", {{0, 9, 1}, {10, 19, 10}}, {{0, 9, 1}, {10, 19, 10}}},
        {"parts of no bytes are left out", {{0, 9, 10}, {10, 9, 0}, {10, 19, 0}}, {{0, 19, 10}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Segments sink;
        PartScheduler s = WithSources(&sink, 1);
        for (const Span& p : c.parts) s.AddPart(p.start, p.end, p.received, "http://a/", 0);
        const auto saved = s.SavedParts();
        ASSERT_EQ(saved.size(), c.want.size());
        for (size_t i = 0; i < saved.size(); ++i) {
            EXPECT_EQ(saved[i].startOffset, c.want[i].start) << i;
            EXPECT_EQ(saved[i].endOffset, c.want[i].end) << i;
            EXPECT_EQ(saved[i].dataCount, c.want[i].received) << i;
        }
    }
    // More unfinished parts than a state file holds (only a resumed state cut again could
    // have them): the fewest done bytes are given up, never the file's coverage.
    Segments sink;
    PartScheduler s = WithSources(&sink, 1);
    const int n = kMaxParts + 9;
    for (int i = 0; i < n; ++i)
        s.AddPart(i * 100, i * 100 + 99, i % 7 == 0 ? 0 : 50, "http://a/", 0);
    const auto saved = s.SavedParts();
    ASSERT_EQ(saved.size(), static_cast<size_t>(kMaxParts));
    int64_t next = 0, done = 0;
    for (const PartState& p : saved) {
        EXPECT_EQ(p.startOffset, next);
        EXPECT_LE(p.dataCount, p.endOffset - p.startOffset + 1);
        next = p.endOffset + 1;
        done += p.dataCount;
    }
    EXPECT_EQ(next, n * 100);
    EXPECT_GE(done, (kMaxParts - 1) * 50 - 9 * 50);
}
