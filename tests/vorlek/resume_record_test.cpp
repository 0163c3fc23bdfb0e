/*
 * Tests ResumeRecord, which keeps a download's url, folder, sizes, percent and finished image in
 * an ini file and passes each failure to a callback instead of throwing. One test writes, reads
 * and clears a transfer. The other points the record at a folder so that every access fails.
 */
#include "resume_record.h"

#include <gtest/gtest.h>

#include "temp_dir.h"

using namespace vorlek;
using namespace vorlek::app;
using namespace vorlek::test;

TEST(ResumeRecord, WritesReadsAndClearsTheTransferKeepingPercentAndFinish) {
    TempDir dir;
    std::vector<std::string> failures;
    ResumeRecord r(dir / "down.ini", [&](const std::string& w) { failures.push_back(w); });
    EXPECT_EQ(r.ReadTransfer().url, "");  // no file yet: nothing recorded, no failure
    // 5LL << 30 and 6LL << 30 are 5 GiB and 6 GiB, beyond a 32-bit count, so the sizes must
    // round-trip as 64-bit values.
    r.WriteTransfer("http://h/a.gho", "/d/kembra/tempsoft", 5LL << 30, 6LL << 30, 83);
    r.SetFinish("/d/kembra/oversoft/windows.gho");
    const auto t = r.ReadTransfer();
    EXPECT_EQ(t.url, "http://h/a.gho");
    EXPECT_EQ(t.folder, "/d/kembra/tempsoft");
    EXPECT_EQ(t.partialName, "windows.gho.tmp");
    EXPECT_EQ(t.stateName, "windows.gho.Status");  // written as "status", read as "Status"
    EXPECT_EQ(t.received, 5LL << 30);              // past 2 GiB
    EXPECT_EQ(t.length, 6LL << 30);
    EXPECT_EQ(r.Percent(), 83);

    r.WriteTransfer("http://h/a.gho", "/d/kembra/tempsoft", 1, 2, std::nullopt);
    EXPECT_EQ(r.Percent(), 83) << "a write without a percent keeps the last one shown";
    // Clearing empties the transfer's fields but leaves the percent and the finish in place.
    r.ClearTransfer();
    EXPECT_EQ(r.Url(), "");
    EXPECT_EQ(r.ReadTransfer().folder, "");
    EXPECT_EQ(r.ReadTransfer().received, 0);
    EXPECT_EQ(r.Percent(), 83);
    EXPECT_EQ(r.Finish(), "/d/kembra/oversoft/windows.gho");
    EXPECT_TRUE(failures.empty());
    // The file keeps the names other versions of the program read.
    EXPECT_EQ(IniFile(dir / "down.ini").ReadString("download", "begin"), "0");
}

TEST(ResumeRecord, FailuresAreReportedNeverThrown) {
    TempDir dir;
    std::filesystem::create_directories(dir / "down.ini");  // neither readable nor replaceable
    std::vector<std::string> failures;
    ResumeRecord r(dir / "down.ini", [&](const std::string& w) { failures.push_back(w); });
    EXPECT_NO_THROW(r.WriteTransfer("u", "f", 1, 2, 3));
    EXPECT_NO_THROW(r.ClearTransfer());
    EXPECT_NO_THROW(r.SetFinish("x"));
    EXPECT_EQ(r.Url(), "");
    EXPECT_EQ(r.Percent(), 0);
    // There are five calls after construction and five failures are expected, each message naming
    // down.ini.
    ASSERT_EQ(failures.size(), 5u);
    for (const auto& f : failures) EXPECT_NE(f.find("down.ini"), std::string::npos) << f;
}
