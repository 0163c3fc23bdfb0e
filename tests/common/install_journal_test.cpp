#include "install_journal.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <future>

#include "power_cut_disk.h"
#include "temp_dir.h"

using namespace vorlek;
using namespace vorlek::test;

namespace {

const std::filesystem::path kDir = std::filesystem::path("/program").lexically_normal();

// An update of four files: three replaced (one in a subfolder), one the new version adds.
struct Versions {
    std::map<std::filesystem::path, std::string> old{
        {kDir / "vorlek", "old main program"},
        {kDir / "help.txt", "old help"},
        {kDir / "plugins" / "p.dll", "old plugin"},
        {kDir / "set.ini", "[update]\nversion=1.0\n"},
    };
    std::map<std::filesystem::path, std::string> fresh{
        {kDir / "vorlek", "new main program"},
        {kDir / "help.txt", "new help"},
        {kDir / "plugins" / "p.dll", "new plugin"},
        {kDir / "set.ini", "[update]\nversion=2.0\n"},
        {kDir / "added.txt", "a file the new version adds"},
    };
    std::vector<std::filesystem::path> Targets() const {
        std::vector<std::filesystem::path> t;
        for (const auto& [name, bytes] : fresh) t.push_back(name);
        return t;
    }
};

// The whole update as the updater makes it: the copy writes each new file beside its target
// (it syncs them too, but the journal must not count on that), then the journal switches, then
// (once the new version proved its start) commits.
void Update(InstallDisk& disk, const Versions& v) {
    InstallJournal journal(disk, kDir);
    journal.Begin("1.0", "2.0", "", v.Targets());
    for (const auto& [name, bytes] : v.fresh) {
        disk.Write(InstallJournal::StagedName(name), bytes);
    }
    journal.Switch();
    journal.Commit();
}

PowerCutDisk Installed(const Versions& v) {
    PowerCutDisk disk;
    for (const auto& [name, bytes] : v.old) disk.Put(name, bytes);
    disk.Put(kDir / "down.ini", "kept by no update");
    return disk;
}

// "old", "new", or what is wrong: the folder must hold one version whole and nothing else.
std::string Whole(const PowerCutDisk& disk, const Versions& v) {
    auto files = disk.Files();
    if (files[kDir / "down.ini"] != "kept by no update") return "a file of no update changed";
    files.erase(kDir / "down.ini");
    if (files == v.old) return "old";
    if (files == v.fresh) return "new";
    std::string what = "a mix:";
    for (const auto& [name, bytes] : files) what += " " + name.string() + "=" + bytes;
    return what;
}

}  // namespace

// A power cut after any step of an update, and another after any step of the recovery that
// follows, leaves the old version whole or the new one whole once a start has recovered.
TEST(InstallJournal, APowerCutAtAnyMomentLeavesOneVersionWhole) {
    const Versions v;
    PowerCutDisk counting = Installed(v);
    const long before = counting.Steps();
    Update(counting, v);
    const long steps = counting.Steps() - before;
    ASSERT_EQ(Whole(counting, v), "new");
    bool newSeen = false;
    for (long cut = 0; cut <= steps; ++cut) {
        for (long recoveryCut = -1;; ++recoveryCut) {
            SCOPED_TRACE("power cut after step " + std::to_string(cut) + " of the update and " +
                         std::to_string(recoveryCut) + " of the recovery");
            PowerCutDisk disk = Installed(v);
            disk.CutAfter(cut);
            try {
                Update(disk, v);
            } catch (const PowerCut&) {
            }
            disk.LoseWhatWasNotSynced();
            bool recoveryCutShort = false;
            if (recoveryCut >= 0) {
                disk.CutAfter(recoveryCut);
                try {
                    InstallJournal(disk, kDir).Recover();
                } catch (const PowerCut&) {
                    recoveryCutShort = true;
                }
                disk.LoseWhatWasNotSynced();
            }
            InstallJournal(disk, kDir).Recover();
            const std::string whole = Whole(disk, v);
            ASSERT_TRUE(whole == "old" || whole == "new") << whole;
            if (recoveryCut < 0) {
                // Once the new version was whole on the disk, no later cut takes it back.
                EXPECT_FALSE(newSeen && whole == "old");
                newSeen = newSeen || whole == "new";
            }
            if (recoveryCut >= 0 && !recoveryCutShort) break;
        }
    }
    EXPECT_TRUE(newSeen);
}

// A start that finds the update in its trial (the new version never proved itself, its
// updater was killed) puts the old version back; one that finds it committed finishes it.
TEST(InstallJournal, RecoveryRollsBackAnUnprovenTrialAndFinishesACommit) {
    const Versions v;
    for (const bool committed : {false, true}) {
        SCOPED_TRACE(committed ? "committed" : "on trial");
        PowerCutDisk disk = Installed(v);
        InstallJournal journal(disk, kDir);
        journal.Begin("1.0", "2.0", "7", v.Targets());
        for (const auto& [name, bytes] : v.fresh)
            disk.Write(InstallJournal::StagedName(name), bytes);
        journal.Switch();
        ASSERT_EQ(Whole(disk, v).rfind("a mix", 0), 0u) << "the kept old files lie beside";
        if (committed) journal.Commit();
        InstallJournal later(disk, kDir);
        EXPECT_EQ(later.Recover(), committed ? InstallJournal::Recovery::Nothing
                                             : InstallJournal::Recovery::RolledBack);
        EXPECT_EQ(Whole(disk, v), committed ? "new" : "old");
    }
}

TEST(InstallJournal, RecordsTheVersionsAndTheSerial) {
    const Versions v;
    PowerCutDisk disk = Installed(v);
    InstallJournal(disk, kDir).Begin("1.0\n[x]", "2.0 测试", "1765843200", v.Targets());
    InstallJournal read(disk, kDir);
    ASSERT_TRUE(read.Load());
    EXPECT_EQ(read.Record().step, InstallStep::Copying);
    EXPECT_EQ(read.Record().from, "1.0\n[x]");
    EXPECT_EQ(read.Record().to, "2.0 测试");
    EXPECT_EQ(read.Record().serial, "1765843200");
    ASSERT_EQ(read.Record().files.size(), v.fresh.size());
    for (const InstallFile& f : read.Record().files)
        EXPECT_EQ(f.hadOld, v.old.count(f.target) == 1) << f.target;
}

// A journal is read from the disk: one that is not ours moves nothing, least of all a file
// outside the program folder.
TEST(InstallJournal, AJournalThatIsNotOursIsRefusedAndMovesNothing) {
    const std::string head = "vorlek-update-journal 1\nstep=trial\nfrom=31\nto=32\nserial=\n";
    struct Case {
        const char* name;
        std::string text;
    } cases[] = {
        {"another header", "journal 2\nstep=trial\nfrom=31\nto=32\nserial=\n"},
        {"an unknown step", "vorlek-update-journal 1\nstep=done\nfrom=31\nto=32\nserial=\n"},
        {"a version not hex", "vorlek-update-journal 1\nstep=trial\nfrom=zz\nto=32\nserial=\n"},
        {"a serial not a number",
         "vorlek-update-journal 1\nstep=trial\nfrom=31\nto=32\nserial=-1\n"},
        {"a file outside the folder", head + "file=1 ../etc/passwd\n"},
        {"an absolute file", head + "file=1 /etc/passwd\n"},
        {"a file listed twice", head + "file=1 help.txt\nfile=1 ./help.txt\n"},
        {"a control character", head + "file=1 help\x01.txt\n"},
        {"a flag that is no flag", head + "file=2 help.txt\n"},
        {"a last line cut short", head + "file=1 help.txt"},
        {"larger than a journal can be", head + std::string(InstallJournal::kMaxBytes, 'x') + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        WriteFile(dir / "help.txt", "installed");
        WriteFile(dir / "help.txt.vorlek-old", "kept");
        WriteFile(dir / InstallJournal::kFileName, c.text);
        InstallJournal journal(SystemInstallDisk(), dir.path());
        EXPECT_ANY_THROW(journal.Recover());
        EXPECT_EQ(ReadFile(dir / "help.txt"), "installed");
        EXPECT_EQ(ReadFile(dir / "help.txt.vorlek-old"), "kept");
        EXPECT_TRUE(std::filesystem::exists(dir / InstallJournal::kFileName));
    }
}

// The journal keeps one file a line: a target whose name holds a line break (a folder named by
// a server) would read back as other entries, "file=0 vorlek" among them, and a recovery would
// remove the installed program. Begin refuses what the journal could not read back as written.
TEST(InstallJournal, ATargetTheJournalCannotHoldIsRefusedBeforeAnythingMoves) {
    for (const std::string& folder :
         {std::string("a\nfile=0 vorlek\nfile=0 b"), std::string("a\x01")}) {
        SCOPED_TRACE(folder);
        TempDir dir;
        WriteFile(dir / "vorlek", "installed");
        InstallJournal journal(SystemInstallDisk(), dir.path());
        EXPECT_THROW(journal.Begin("1.0", "2.0", "", {dir / folder / "help.txt", dir / "vorlek"}),
                     JournalError);
        EXPECT_FALSE(std::filesystem::exists(dir / InstallJournal::kFileName));
        InstallJournal later(SystemInstallDisk(), dir.path());
        EXPECT_EQ(later.Recover(), InstallJournal::Recovery::Nothing);
        EXPECT_EQ(ReadFile(dir / "vorlek"), "installed");
    }
}

// The same steps on the system's disk, in a subfolder too, with a target that is a new file.
TEST(InstallJournal, SwitchAndRollBackOnTheSystemDisk) {
    for (const bool proven : {false, true}) {
        SCOPED_TRACE(proven ? "proven" : "rolled back");
        TempDir dir;
        std::filesystem::create_directory(dir / "plugins");
        WriteFile(dir / "vorlek", "old main");
        WriteFile(dir / "plugins" / "p.dll", "old plugin");
        const std::vector<std::filesystem::path> targets{dir / "vorlek", dir / "plugins" / "p.dll",
                                                         dir / "added.txt"};
        InstallJournal journal(SystemInstallDisk(), dir.path());
        journal.Begin("1", "2", "", targets);
        for (const auto& t : targets)
            WriteFile(InstallJournal::StagedName(t), "new " + t.filename().string());
        journal.Switch();
        EXPECT_EQ(ReadFile(dir / "vorlek"), "new vorlek");
        EXPECT_EQ(ReadFile(InstallJournal::PreviousName(dir / "vorlek")), "old main");
        if (proven)
            journal.Commit();
        else
            journal.RollBack();
        EXPECT_EQ(ReadFile(dir / "vorlek"), proven ? "new vorlek" : "old main");
        EXPECT_EQ(ReadFile(dir / "plugins" / "p.dll"), proven ? "new p.dll" : "old plugin");
        EXPECT_EQ(std::filesystem::exists(dir / "added.txt"), proven);
        size_t files = 0;
        for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path()))
            files += e.is_regular_file();
        EXPECT_EQ(files, proven ? 3u : 2u) << "nothing kept beside, no journal";
    }
}

// A kept file that cannot go yet (on Windows the updater's own, while it runs) keeps the
// journal at its commit; the others go, and a later start finishes the commit.
TEST(InstallJournal, ACommitThatCannotRemoveAKeptFileIsFinishedLater) {
    struct StubbornDisk : PowerCutDisk {
        std::filesystem::path held;
        void Remove(const std::filesystem::path& file) override {
            if (file == held) throw FileError("remove", file, "it is running");
            PowerCutDisk::Remove(file);
        }
    };
    const Versions v;
    StubbornDisk disk;
    for (const auto& [name, bytes] : v.old) disk.Put(name, bytes);
    disk.Put(kDir / "down.ini", "kept by no update");
    InstallJournal journal(disk, kDir);
    journal.Begin("1.0", "2.0", "", v.Targets());
    disk.held = InstallJournal::PreviousName(kDir / "vorlek");
    for (const auto& [name, bytes] : v.fresh) disk.Write(InstallJournal::StagedName(name), bytes);
    journal.Switch();
    EXPECT_THROW(journal.Commit(), FileError);
    EXPECT_FALSE(disk.Exists(InstallJournal::PreviousName(kDir / "help.txt")));
    InstallJournal later(disk, kDir);
    ASSERT_TRUE(later.Load());
    EXPECT_EQ(later.Record().step, InstallStep::Committed);
    disk.held.clear();
    EXPECT_EQ(InstallJournal(disk, kDir).Recover(), InstallJournal::Recovery::Committed);
    EXPECT_EQ(Whole(disk, v), "new");
}

#ifndef _WIN32  // a named pipe in a folder is a POSIX thing
// A start reads the journal before its window: a journal that is no file (a pipe nobody writes)
// is refused at once instead of holding that start forever.
TEST(InstallJournal, AJournalThatIsNoFileIsRefusedWithoutAWait) {
    TempDir dir;
    const auto pipe = dir / InstallJournal::kFileName;
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    auto recovery = std::async(std::launch::async, [&] {
        InstallJournal journal(SystemInstallDisk(), dir.path());
        EXPECT_ANY_THROW(journal.Recover());
    });
    const bool prompt = recovery.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    EXPECT_TRUE(prompt) << "the start waited for a writer to the journal";
    if (!prompt) {
        // Opening the other end ends the wait, so that the test itself does not hang.
        const int writer = ::open(pipe.c_str(), O_WRONLY | O_CLOEXEC);
        if (writer >= 0) ::close(writer);
    }
    recovery.wait();
}
#endif
