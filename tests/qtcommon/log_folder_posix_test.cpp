#include <gtest/gtest.h>

#include "log_file.h"
#include "scoped_env.h"
#include "temp_dir.h"

using namespace vorlek;
using namespace vorlek::test;

TEST(LogFile, FolderFollowsTheStateHome) {
    {
        ScopedEnv state("XDG_STATE_HOME", "/srv/state");
        EXPECT_EQ(LogFolder(), std::filesystem::path("/srv/state/vorlek"));
    }
    {
        ScopedEnv home("HOME", "/home/someone");
        for (const char* ignored : {static_cast<const char*>(nullptr), "", "relative/state"}) {
            ScopedEnv state("XDG_STATE_HOME", ignored);
            EXPECT_EQ(LogFolder(), std::filesystem::path("/home/someone/.local/state/vorlek"));
        }
    }
    // No home and a temporary folder that does not exist: still a folder, no exception.
    ScopedEnv noState("XDG_STATE_HOME", nullptr);
    ScopedEnv noHome("HOME", nullptr);
    ScopedEnv badTemp("TMPDIR", "/nonexistent/tmp");
    std::filesystem::path folder;
    EXPECT_NO_THROW(folder = LogFolder());
    EXPECT_EQ(folder.filename(), "vorlek");
}

TEST(LogFile, TheFolderIsTheOwnersAlone) {
    TempDir dir;
    LogFile log(dir / "state/vorlek/vorlek.log");
    log.Append("line");
    const auto perms = std::filesystem::status(dir / "state/vorlek").permissions();
    EXPECT_EQ(perms & std::filesystem::perms::all, std::filesystem::perms::owner_all);
}
