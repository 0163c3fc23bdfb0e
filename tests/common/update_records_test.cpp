/*
 * Tests two small records kept in a program folder. The first is a one-shot put-off flag that
 * TakePutOffUpdate reads and clears. The second is a failed-version record written by
 * RecordFailedVersion, read by ReadFailedVersion and removed by ForgetFailedVersion. Damaged
 * record contents must read as no record at all.
 */
#include "update_records.h"

#include <gtest/gtest.h>

#include "temp_dir.h"

using namespace vorlek;
using namespace vorlek::test;

TEST(UpdateRecords, AnUpdatePutOffHoldsForOneStart) {
    TempDir dir;
    EXPECT_FALSE(TakePutOffUpdate(dir.path()));
    PutOffUpdateOnce(dir.path());
    EXPECT_TRUE(TakePutOffUpdate(dir.path()));
    EXPECT_FALSE(TakePutOffUpdate(dir.path())) << "the start after it tries the update again";
}

// A signed manifest is tried again once its serial changes, an unsigned one once its version
// does; versions are any text.
TEST(UpdateRecords, AFailedVersionIsTheSameUntilItsManifestChanges) {
    // Same compares both fields as exact text. A trailing blank, a changed serial or a serial
    // dropped from the manifest makes them differ. A version holding line breaks that look like
    // record lines must survive the round trip unchanged.
    struct Case {
        FailedVersion failed;
        std::string version, serial;
        bool same;
    } cases[] = {
        {{"2.0", ""}, "2.0", "", true},
        {{"2.0", ""}, "2.1", "", false},
        {{"2.0", ""}, "2.0 ", "", false},
        {{"2.0", "7"}, "2.0", "7", true},
        {{"2.0", "7"}, "2.0", "8", false},
        {{"2.0", "7"}, "2.0", "", false},
        {{"2.0\n[update]\nversion=9", "7"}, "2.0\n[update]\nversion=9", "7", true},
        {{"", ""}, "", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failed.version + " / " + c.failed.serial + " against " + c.version + " / " +
                     c.serial);
        TempDir dir;
        RecordFailedVersion(dir.path(), c.failed);
        const auto read = ReadFailedVersion(dir.path());
        ASSERT_TRUE(read);
        EXPECT_EQ(read->version, c.failed.version);
        EXPECT_EQ(read->Same(c.version, c.serial), c.same);
        ForgetFailedVersion(dir.path());
        EXPECT_FALSE(ReadFailedVersion(dir.path()));
    }
}

TEST(UpdateRecords, ADamagedFailureRecordIsNone) {
    for (const std::string& damaged :
         {std::string("version=zz\nserial=\n"), std::string("version=32\nserial=-1\n"),
          std::string("version=32\n"), std::string("serial=1\nversion=32\n"),
          std::string("version=32\nserial=1"), std::string(100000, '3')}) {
        // Each content is written straight to update-failed.txt. This includes a file with its
        // lines swapped, one missing its final newline and one of 100000 bytes.
        TempDir dir;
        WriteFile(dir / "update-failed.txt", damaged);
        EXPECT_FALSE(ReadFailedVersion(dir.path())) << damaged.substr(0, 40);
    }
}
