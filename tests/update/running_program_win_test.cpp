// Windows keeps a running program's file open: the copy worker moves it aside and writes the
// new one under its name; the next start of a program removes what was moved aside.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "copy_file_io.h"
#include "held_file.h"
#include "paths.h"
#include "platform/shell.h"
#include "replaced_files.h"
#include "temp_dir.h"
#include "u_copyfilethread.h"

using namespace vorlek;
using namespace vorlek::test;
using vorlek::update::StringList;
using vorlek::update::TCopyFileThread;

namespace {

template <class Pred>
bool WaitFor(Pred p, std::chrono::seconds timeout = std::chrono::seconds(60)) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (!p()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

struct CopyResult {
    bool completed;
};

CopyResult CopyOneFile(const std::filesystem::path& stage, const std::filesystem::path& final,
                       const std::string& name) {
    StringList down{Utf8Of(stage)}, copy{Utf8Of(final)}, names{name};
    TCopyFileThread t(down, copy, names);
    t.Resume();
    bool ended = WaitFor([&] { return t.FFailed.load() || t.Snapshot().FPercent == 100; });
    EXPECT_TRUE(ended);
    return {!t.FFailed.load() && t.Snapshot().FPercent == 100};
}

}  // namespace

TEST(RunningProgram, IsMovedAsideAndReplaced) {
    TempDir dir;
    const auto stage = dir / "stage";
    const auto final = dir.path() / PathFromUtf8("程序");
    std::filesystem::create_directories(stage);
    std::filesystem::create_directories(final);
    WriteFile(stage / "app.exe", "the new release");
    std::filesystem::copy_file(VORLEK_MARKER_BIN, final / "app.exe");

    ASSERT_TRUE(platform::SystemShell().StartProgram(final / "app.exe"));
    ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(final / "ran.txt"); }))
        << "the program did not start";

    RecordUpdatedFolders(dir.path(), {final});  // as the updater does before it copies
    EXPECT_TRUE(CopyOneFile(stage, final, "app.exe").completed);
    EXPECT_EQ(ReadFile(final / "app.exe"), "the new release");
    const auto aside = final / "app.exe.replaced-1";
    EXPECT_TRUE(std::filesystem::exists(aside));

    // While the old program runs its file stays, and so does the folder in the list.
    RemoveSetAsideFiles(dir.path());
    EXPECT_TRUE(std::filesystem::exists(aside));
    EXPECT_TRUE(std::filesystem::exists(dir / kUpdatedFoldersName));

    WriteFile(final / "stop", "");
    // Removal succeeds once the old program has ended; nothing else in the folder goes.
    EXPECT_TRUE(WaitFor([&] {
        RemoveSetAsideFiles(dir.path());
        return !std::filesystem::exists(aside);
    }));
    EXPECT_FALSE(std::filesystem::exists(dir / kUpdatedFoldersName));
    EXPECT_TRUE(std::filesystem::exists(final / "app.exe"));
    EXPECT_TRUE(std::filesystem::exists(final / "ran.txt"));
}

// A copy that fails after the running original was moved aside (a full disk, a lost drive)
// must not leave the folder without it: the next start would remove the set-aside file.
TEST(RunningProgram, AFailedCopyPutsTheOriginalBack) {
    TempDir dir;
    const auto final = dir / "final";
    std::filesystem::create_directories(final);
    std::filesystem::copy_file(VORLEK_MARKER_BIN, final / "app.exe");
    const std::string original = ReadFile(final / "app.exe");
    ASSERT_TRUE(platform::SystemShell().StartProgram(final / "app.exe"));
    ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(final / "ran.txt"); }))
        << "the program did not start";
    {
        update::ExclusiveDestination destination(final / "app.exe");
        EXPECT_TRUE(std::filesystem::exists(final / "app.exe.replaced-1"));
        destination.WriteExactly("half of the new", 15);
    }  // ends without Close, as a failed write does
    EXPECT_EQ(ReadFile(final / "app.exe"), original);
    EXPECT_FALSE(std::filesystem::exists(final / "app.exe.replaced-1"));
    WriteFile(final / "stop", "");
}

// A program file another program merely holds open refuses the rename too: its entry fails
// and the file keeps its content.
TEST(RunningProgram, HeldProgramFileFailsItsEntry) {
    TempDir dir;
    std::filesystem::create_directories(dir / "stage");
    std::filesystem::create_directories(dir / "final");
    WriteFile(dir / "stage" / "tool.dll", "new");
    WriteFile(dir / "final" / "tool.dll", "held");
    {
        HeldFile held(dir / "final" / "tool.dll");
        EXPECT_FALSE(CopyOneFile(dir / "stage", dir / "final", "tool.dll").completed);
    }
    EXPECT_EQ(ReadFile(dir / "final" / "tool.dll"), "held");
    EXPECT_FALSE(std::filesystem::exists(dir / "final" / "tool.dll.replaced-1"));
}

// Names from the manifest are UTF-8; on Windows they must not be read in the system code page.
TEST(RunningProgram, ChineseFileNameKeepsItsName) {
    TempDir dir;
    const std::string name = "一键安装系统.EXE";
    std::filesystem::create_directories(dir / "stage");
    std::filesystem::create_directories(dir / "final");
    WriteFile(dir / "stage" / PathFromUtf8(name), "installer");
    EXPECT_TRUE(CopyOneFile(dir / "stage", dir / "final", name).completed);
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir / "final"))
        names.push_back(Utf8Of(e.path().filename()));
    EXPECT_EQ(names, std::vector<std::string>{name});
}
