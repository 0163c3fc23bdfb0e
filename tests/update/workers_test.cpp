/*
 * Tests the two update workers on real files and a local test server: TDownThread fetches each url
 * into its folder under its name, with optional digest and size checks, and TCopyFileThread copies
 * each staged file into its copy folder. Both take parallel lists read together by index, start
 * only on Resume, and are watched from outside through Snapshot and FFailed, as the window's timer
 * does. On a failure the tests expect the worker to stop at the failing entry, keep the entries
 * before it and leave the later ones untouched.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <tuple>

#include "digest.h"
#include "held_file.h"
#include "temp_dir.h"
#include "test_server.h"
#include "u_copyfilethread.h"
#include "u_downthread.h"

using namespace vorlek;
using namespace vorlek::test;
using vorlek::update::StringList;
using vorlek::update::TCopyFileThread;
using vorlek::update::TDownThread;

namespace {

// Polls every 5 ms on the steady clock; the predicate is checked before the deadline, so one that
// turns true on the last poll still counts. Returns false only when the timeout passes with the
// predicate still false.
template <class Pred>
bool WaitFor(Pred p, std::chrono::seconds timeout = std::chrono::seconds(30)) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (!p()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Waits until the download worker parks: all saved, or stopped at a failure.
void WaitParked(TDownThread& t) {
    // A failed worker is expected to keep FBusy set, so FFailed must end the wait too. The ASSERT
    // returns only from this helper, not from the calling test.
    ASSERT_TRUE(WaitFor([&] { return !t.Snapshot().FBusy || t.FFailed.load(); }));
}

}  // namespace

TEST(DownThread, FetchesInOrderAndReplacesExistingFiles) {
    TestServer server;
    TempDir dir;
    server.Serve("/a.exe", "AAA");
    server.Serve("/sub/b.dll", std::string(100000, 'b'));
    server.Serve("/c.txt", "");
    std::filesystem::create_directory(dir / "stage");
    WriteFile(dir / "stage" / "a.exe", "old content");
    StringList urls{server.Url("/a.exe"), server.Url("/sub/b.dll"), server.Url("/c.txt")};
    // The third folder is joined with a backslash and never created; the check on c.txt expects
    // the worker to take the backslash as a separator on every system and to make the missing
    // folder "new", whose parent exists.
    StringList dirs{(dir / "stage").string(), (dir / "stage").string(),
                    dir.path().string() + "\\new"};
    StringList names{"a.exe", "b.dll", "c.txt"};
    StringList noChecks;
    TDownThread t(urls, dirs, names, noChecks, noChecks);
    // The worker is built suspended and already shows busy before Resume.
    EXPECT_TRUE(t.Snapshot().FBusy);
    t.Resume();
    WaitParked(t);
    EXPECT_FALSE(t.FFailed.load()) << t.Error();
    EXPECT_FALSE(t.Snapshot().FBusy);
    // FIndex ends on the last entry (2 of three), not on the count.
    EXPECT_EQ(t.Snapshot().FIndex, 2);
    EXPECT_EQ(ReadFile(dir / "stage" / "a.exe"), "AAA");
    EXPECT_EQ(ReadFile(dir / "stage" / "b.dll"), std::string(100000, 'b'));
    EXPECT_EQ(ReadFile(dir / "new" / "c.txt"), "");
    // Exactly three requests in list order: one fetch per entry and no extra ones.
    auto reqs = server.Requests();
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[0].target, "/a.exe");
    EXPECT_EQ(reqs[2].target, "/c.txt");
}

TEST(DownThread, StopsAtTheFailingEntry) {
    struct Case {
        const char* name;
        // The first and third entries are fixed; only the second varies, so every case fails at
        // index 1.
        std::string url2;  // the second entry's path on the server
        std::string dir2;  // relative to the temp folder
        std::string name2;
        vorlek::test::Fault fault;
        std::string sha2, size2;
    } cases[] = {
        {"404", "/missing", "stage", "x", {}, "", ""},
        {"redirect", "/moved", "stage", "x", {.redirectTo = "/b"}, "", ""},
        {"missing parent folder", "/b", "no/such/stage", "x", {}, "", ""},
        {"empty file name", "/b", "stage", "", {}, "", ""},
        {"digest mismatch", "/b", "stage", "x", {}, std::string(64, '0'), ""},
        {"size mismatch", "/b", "stage", "x", {}, "", "5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestServer server;
        TempDir dir;
        server.Serve("/a", "first");
        server.Serve("/b", "second");
        server.Serve("/moved", "never");
        // Only the redirect case gets the fault; "/b" exists, so the failure shows the worker does
        // not follow a redirect.
        if (c.fault.redirectTo.size()) server.AddFault("/moved", c.fault);
        server.Serve("/c", "third");
        StringList urls{server.Url("/a"), server.Url(c.url2), server.Url("/c")};
        StringList dirs{(dir / "stage").string(), (dir / c.dir2).string(),
                        (dir / "stage").string()};
        StringList names{"a", c.name2, "c"};
        // An empty digest or size turns that check off for its entry.
        StringList shas{"", c.sha2, ""}, sizes{"", c.size2, ""};
        TDownThread t(urls, dirs, names, shas, sizes);
        t.Resume();
        WaitParked(t);
        EXPECT_TRUE(t.FFailed.load());
        EXPECT_TRUE(t.Snapshot().FBusy);
        EXPECT_EQ(t.Snapshot().FIndex, 1);
        EXPECT_FALSE(t.Error().empty());
        EXPECT_EQ(ReadFile(dir / "stage" / "a"), "first");
        // The third entry must never have been fetched, and the failing entry must leave no file
        // "x", even when its bytes arrived and only the digest or size was wrong.
        EXPECT_FALSE(std::filesystem::exists(dir / "stage" / "c"));
        EXPECT_FALSE(std::filesystem::exists(dir / "stage" / "x"));
    }
}

TEST(DownThread, ChecksMatchingDigestAndSizeAndParksOnEmptyList) {
    TestServer server;
    TempDir dir;
    server.Serve("/a", "payload");
    StringList urls{server.Url("/a")}, dirs{dir.path().string()}, names{"a"};
    // "7" is the length of "payload", so both checks pass.
    StringList shas{Sha256Hex("payload")}, sizes{"7"};
    TDownThread t(urls, dirs, names, shas, sizes);
    t.Resume();
    WaitParked(t);
    EXPECT_FALSE(t.FFailed.load()) << t.Error();
    EXPECT_EQ(ReadFile(dir / "a"), "payload");

    StringList none;
    // With empty lists the worker never clears FBusy nor sets FFailed, so WaitParked would time
    // out; a fixed sleep checks that it simply stays parked.
    TDownThread empty(none, none, none, none, none);
    empty.Resume();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(empty.Snapshot().FBusy);
    EXPECT_FALSE(empty.FFailed.load());
}

TEST(DownThread, StalledServerFailsTheEntry) {
    TestServer server;
    TempDir dir;
    server.Serve("/slow", "late");
    // The 4 s delay is well past the 1 s stall limit set below, so the entry fails long before the
    // body would come.
    server.AddFault("/slow", {.delayMs = 4000});
    StringList urls{server.Url("/slow")}, dirs{dir.path().string()}, names{"slow"};
    StringList noChecks;
    TDownThread t(urls, dirs, names, noChecks, noChecks);
    t.stallSeconds = 1;
    t.Resume();
    WaitParked(t);
    EXPECT_TRUE(t.FFailed.load());
    EXPECT_FALSE(std::filesystem::exists(dir / "slow"));
}

TEST(CopyFileThread, CopiesSizesExactly) {
    TempDir dir;
    StringList down, copy, names;
    std::vector<std::string> bodies;
    // Each body is seeded with its size plus one, so every file differs and a copy put under the
    // wrong name shows up.
    for (size_t size : {0u, 99u, 100u, 150u, 10000u, 3000001u}) {
        char name[32];
        std::snprintf(name, sizeof name, "f%zu", size);
        bodies.push_back(RandomBytes(size, static_cast<uint32_t>(size) + 1));
        std::filesystem::create_directories(dir / "stage");
        WriteFile(dir / "stage" / name, bodies.back());
        down.push_back((dir / "stage").string());
        // Joined with a backslash like the download test, here to a folder that exists.
        copy.push_back(dir.path().string() + "\\final");
        names.push_back(name);
    }
    std::filesystem::create_directory(dir / "final");
    // The old f99 is longer than the new 99 bytes, so the copy must replace it and cut it to
    // length, not write over its start.
    WriteFile(dir / "final" / "f99", std::string(5000, 'x'));  // replaced, and shortened
    TCopyFileThread t(down, copy, names);
    // Watch the fields as the window's timer does: once the last entry shows 100, every file
    // must be complete.
    t.Resume();
    // FFailed also ends the wait, so a failure shows through its error rather than a 30 s timeout.
    ASSERT_TRUE(WaitFor([&] {
        if (t.FFailed.load()) return true;
        auto [i, p] = t.Snapshot();
        return i == static_cast<int32_t>(names.size()) - 1 && p == 100;
    }));
    EXPECT_FALSE(t.FFailed.load()) << t.Error();
    for (size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(ReadFile(dir / "final" / names[i]), bodies[i]) << names[i];
}

TEST(CopyFileThread, PercentStaysBelowHundredUntilTheFileIsClosed) {
    TempDir dir;
    // 64 << 20 is 67,108,864 bytes, large enough for many polls to see the percent in between.
    const std::string body = RandomBytes(64u << 20, 3);
    WriteFile(dir / "big", body);
    std::filesystem::create_directory(dir / "out");
    StringList down{dir.path().string()}, copy{(dir / "out").string()}, names{"big"};
    TCopyFileThread t(down, copy, names);
    t.Resume();
    std::vector<int32_t> seen;
    ASSERT_TRUE(WaitFor([&] {
        int32_t p = t.Snapshot().FPercent;
        // Only changes are recorded, so is_sorted below checks that the percent never goes down.
        if (seen.empty() || seen.back() != p) seen.push_back(p);
        if (p == 100) {
            // At 100 the copy is whole.
            EXPECT_EQ(std::filesystem::file_size(dir / "out" / "big"), body.size());
            return true;
        }
        return t.FFailed.load();
    }));
    EXPECT_FALSE(t.FFailed.load());
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(ReadFile(dir / "out" / "big"), body);
}

// The window takes an entry for copied when the worker shows it at 100. Polled as hard as
// threads can, the worker's figures must never show an entry at 100 before its file is whole,
// nor ever go back. Many small copies give many entry changes to race against, and more pollers
// than cores get each poller preempted at every point of its read, as a busy desktop would.
TEST(CopyFileThread, HammeredPollNeverSeesAnEntryDoneEarly) {
    TempDir dir;
    constexpr int kFiles = 2000;
    constexpr int kPollers = 4;
    // One small source copied into a folder of its own per entry.
    const std::string body = RandomBytes(60, 7);
    std::filesystem::create_directories(dir / "stage");
    std::filesystem::create_directories(dir / "final");
    WriteFile(dir / "stage" / "f", body);
    // 2000 entries copy one source into folders final/0 to final/1999, never made here; the worker
    // is expected to make each one, since "final" exists.
    StringList down(kFiles, (dir / "stage").string()), names(kFiles, "f"), copy;
    for (int i = 0; i < kFiles; ++i) copy.push_back((dir / "final" / std::to_string(i)).string());
    TCopyFileThread t(down, copy, names);
    std::atomic<int> early{0}, backwards{0};
    std::atomic<bool> timedOut{false};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    auto poll = [&] {
        int32_t checked = -1;
        // Starts at (0, 0), so any first reading counts as forward.
        TCopyFileThread::Progress last{0, 0};
        for (uint32_t n = 0; !t.FFailed.load(); ++n) {
            const TCopyFileThread::Progress now = t.Snapshot();
            // std::tie compares the index first, then the percent: (5, 100) to (6, 0) is forward,
            // (6, 0) to (5, 100) is backward.
            if (std::tie(now.FIndex, now.FPercent) < std::tie(last.FIndex, last.FPercent))
                ++backwards;
            last = now;
            // checked lets each poller read an entry's file once, the first time it sees that
            // entry at 100.
            if (now.FPercent == 100 && now.FIndex != checked) {
                checked = now.FIndex;
                if (ReadFile(copy[static_cast<size_t>(checked)] + "/f") != body) ++early;
                // Seeing the last entry done ends this poller.
                if (checked == kFiles - 1) return;
            }
            // The clock is read only every 4096 polls so the loop stays as tight as it can.
            if (n % 4096 == 0 && std::chrono::steady_clock::now() > deadline) {
                timedOut = true;
                return;
            }
        }
    };
    std::vector<std::thread> pollers;
    for (int i = 0; i < kPollers; ++i) pollers.emplace_back(poll);
    t.Resume();
    // Every poller ends at the last entry, at a failure or at the deadline, so the joins cannot
    // hang.
    for (auto& p : pollers) p.join();
    ASSERT_FALSE(timedOut.load()) << "the copy did not end";
    EXPECT_FALSE(t.FFailed.load()) << t.Error();
    EXPECT_EQ(early.load(), 0) << "entries shown at 100 before their file was whole";
    EXPECT_EQ(backwards.load(), 0) << "polls that saw the figures go back";
}

TEST(CopyFileThread, StopsAtTheFailingEntry) {
    struct Case {
        const char* name;
        bool sameFolder;
        bool missingParent;
        bool missingSource;
        bool destinationLocked;
    } cases[] = {
        {"source and destination the same file", true, false, false, false},
        {"copy folder without parent", false, true, false, false},
        {"missing source", false, false, true, false},
        {"destination held by another program", false, false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::filesystem::create_directories(dir / "stage");
        WriteFile(dir / "stage" / "a", "A");
        WriteFile(dir / "stage" / "b", "B-content");
        WriteFile(dir / "stage" / "c", "C");
        std::filesystem::create_directories(dir / "final");
        if (c.missingSource) std::filesystem::remove(dir / "stage" / "b");
        // Picks the folder for entry "b": the staging folder itself, a folder whose parent is
        // missing, or the normal "final".
        std::string copyB = c.sameFolder      ? (dir / "stage").string()
                            : c.missingParent ? (dir / "no" / "such").string()
                                              : (dir / "final").string();
        std::optional<HeldFile> held;
        if (c.destinationLocked) {
            WriteFile(dir / "final" / "b", "held");
            // Keeps the existing destination open for the whole copy.
            held.emplace(dir / "final" / "b");
        }
        StringList down(3, (dir / "stage").string());
        StringList copy{(dir / "final").string(), copyB, (dir / "final").string()};
        StringList names{"a", "b", "c"};
        TCopyFileThread t(down, copy, names);
        t.Resume();
        // Every case is expected to fail, at entry "b".
        ASSERT_TRUE(WaitFor([&] { return t.FFailed.load(); }));
        EXPECT_EQ(ReadFile(dir / "final" / "a"), "A");
        EXPECT_FALSE(std::filesystem::exists(dir / "final" / "c"));
        auto [index, percent] = t.Snapshot();
        // The last entry must never show as done.
        EXPECT_FALSE(index == 2 && percent == 100);
        if (c.sameFolder) {
            // Copying a file onto itself must fail without emptying the source.
            EXPECT_EQ(ReadFile(dir / "stage" / "b"), "B-content");  // not destroyed
        }
        if (c.destinationLocked) {
            held.reset();  // on Windows the holder's share mode keeps us out as well
            EXPECT_EQ(ReadFile(dir / "final" / "b"), "held");
        }
    }
}
