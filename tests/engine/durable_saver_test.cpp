/*
 * Tests the background saver of download state files. The first test submits forty states in a
 * row, polls the state file until the last one is on disk, and then checks that a Submit after
 * Finish changes nothing. The second test points the saver at a folder that does not exist and
 * polls TakeFailure until the error arrives.
 */
#include "durable_saver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "temp_dir.h"

using namespace vorlek::engine;
using vorlek::test::TempDir;

namespace {
// Only part 0's count varies, and parts[0].dataCount is how the tests read back which state was
// saved.
DownloadState StateWith(int64_t received) {
    DownloadState s;
    s.url = "http://h/x";
    s.contentLength = 100;
    s.partCount = 2;
    s.parts = {{0, 49, received, "http://h/x"}, {50, 99, 0, "http://h/x"}};
    return s;
}
}  // namespace

TEST(DurableSaver, SavesTheLatestStateAndNothingAfterFinish) {
    TempDir dir;
    OutputFile file(dir / "img", OutputFile::Mode::Create);
    DurableSaver saver(&file, dir / "img.Status");
    // Whichever states the saver skips, the last one submitted is the one on disk.
    for (int64_t received = 1; received <= 40; ++received) saver.Submit(StateWith(received));
    // Returns -1 while the file is absent or unreadable, so polling waits instead of failing.
    auto saved = [&] {
        try {
            return ReadStateFile(dir / "img.Status").parts[0].dataCount;
        } catch (const std::exception&) {
            return int64_t{-1};
        }
    };
    // The test waits up to 500 × 10 ms, or about 5 s.
    for (int i = 0; i < 500 && saved() != 40; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(saved(), 40);
    saver.Finish();
    saver.Submit(StateWith(45));  // after Finish: ignored
    // This gives a late write time to land, so an unchanged count shows the Submit was dropped.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(saved(), 40);
    EXPECT_FALSE(saver.TakeFailure());
}

TEST(DurableSaver, ReportsAStateThatCannotBeWritten) {
    TempDir dir;
    OutputFile file(dir / "img", OutputFile::Mode::Create);
    DurableSaver saver(&file, dir / "missing-folder" / "img.Status");
    saver.Submit(StateWith(10));
    std::optional<DurableSaver::Failure> failure;
    for (int i = 0; i < 200 && !failure; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        failure = saver.TakeFailure();
    }
    ASSERT_TRUE(failure);
    EXPECT_FALSE(failure->writeFailed);  // the image itself is fine: the transfer goes on
    EXPECT_NE(failure->message.find("missing-folder"), std::string::npos) << failure->message;
}
