#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>

#include "child_process.h"
#include "ini_file.h"
#include "install_journal.h"
#include "temp_dir.h"
#include "updater_lock.h"

using namespace vorlek;
using namespace vorlek::test;

namespace {

// Polls every 50 ms until the file holds at least `lines` newline characters. The updater starts
// the main program and may exit before that program has written ran.txt. On timeout it returns
// whatever is there, or "" if the file is missing, so the caller's comparison shows what arrived.
std::string WaitForFile(const std::filesystem::path& p, size_t lines,
                        std::chrono::seconds timeout = std::chrono::seconds(15)) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (std::filesystem::exists(p)) {
            std::string s = ReadFile(p);
            // std::count yields a signed difference; the cast lets it compare with the size_t line
            // count.
            if (static_cast<size_t>(std::count(s.begin(), s.end(), '\n')) >= lines) return s;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::filesystem::exists(p) ? ReadFile(p) : "";
}

}  // namespace

TEST(UpdateProgram, UpdatesAgainstTheCatalogueServerAndStartsTheMainProgram) {
    TempDir root, program;
    std::filesystem::create_directories(root / "url");
    std::filesystem::create_directories(root / "files");
    WriteFile(root / "files" / "data.txt", "new data\n");
    WriteFile(root / "files" / "help.txt", "帮助\n");
    // With port 0 the server picks its own port and reports it in its first output line.
    ChildProcess server({BuiltProgram("CATALOGUE_SERVER", VORLEK_CATALOGUE_SERVER_BIN), "--root",
                         root.path().string(), "--port", "0", "--max-seconds", "120"});
    std::string line = server.ReadLine();
    ASSERT_EQ(line.rfind("listening on 127.0.0.1:", 0), 0u) << line;
    std::string base = "http://127.0.0.1:" + line.substr(line.rfind(':') + 1);
    // data.txt has updatepath "\data" and must land in program/data; help.txt has an empty
    // updatepath and must land in the program folder itself.
    WriteFile(root / "url" / "update.xml",
              "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n<files version=\"3.0\">\n"
              "  <file name=\"" +
                  base +
                  "/files/data.txt\" destpath=\"tmp\" updatepath=\"\\data\"/>\n"
                  "  <file name=\"" +
                  base + "/files/help.txt\" destpath=\"tmp\" updatepath=\"\"/>\n</files>\n");

    // The program folder is the updater's own folder, where it finds set.ini and the main program
    // "vorlek".
    std::filesystem::copy_file(BuiltProgram("UPDATE", VORLEK_UPDATE_BIN), program / "update");
    // A main program that starts well says so when asked (start_proof.h).
    WriteFile(program / "vorlek",
              "#!/bin/sh\necho ran >> \"$(dirname \"$0\")/ran.txt\"\n"
              "[ -z \"$VORLEK_START_PROOF\" ] || echo started > \"$VORLEK_START_PROOF\"\n");
    // Owner read, write and execute, so the updater can start the script and the test can start
    // the updater.
    std::filesystem::permissions(program / "vorlek", std::filesystem::perms::owner_all);
    std::filesystem::permissions(program / "update", std::filesystem::perms::owner_all);
    std::filesystem::create_directory(program / "tmp");
    // Installed 2.0 against the manifest's 3.0, so the first run fetches and copies.
    IniFile(program / "set.ini").WriteString("update", "version", "2.0");
    // The log goes to a state folder of the test's, not the user's.
    std::map<std::string, std::string> env{{"VORLEK_SERVER", base},
                                           {"QT_QPA_PLATFORM", "offscreen"},
                                           {"XDG_STATE_HOME", (root / "state").string()}};

    // The working directory is root, not the program folder.
    ChildProcess first({(program / "update").string()}, env, root.path().string());
    ASSERT_EQ(first.Wait(std::chrono::seconds(60)), 0);
    EXPECT_EQ(WaitForFile(program / "ran.txt", 1), "ran\n");
    EXPECT_EQ(ReadFile(program / "data" / "data.txt"), "new data\n");
    EXPECT_EQ(ReadFile(program / "help.txt"), "帮助\n");
    EXPECT_EQ(IniFile(program / "set.ini").ReadString("update", "version"), "3.0");
    EXPECT_NE(
        ReadFile(root / "state" / "vorlek" / "update.log").find("installed version is now \"3.0\""),
        std::string::npos);

    // Up to date now: the second run only starts the main program.
    std::filesystem::remove(program / "help.txt");
    // set.ini now says 3.0, so this run fetches nothing; help.txt, removed above, must stay
    // absent.
    ChildProcess second({(program / "update").string()}, env, root.path().string());
    ASSERT_EQ(second.Wait(std::chrono::seconds(60)), 0);
    EXPECT_EQ(WaitForFile(program / "ran.txt", 2), "ran\nran\n");
    EXPECT_FALSE(std::filesystem::exists(program / "help.txt"));
}

// The updater killed (kill -9) at random moments of an update: the next start, which recovers
// by the journal, finds the old version whole or the new one whole, never a mix, and no file of
// the old version lost. VORLEK_KILL_ROUNDS sets how many rounds (bench/rollback.sh runs more).
TEST(UpdateProgram, KilledAtAnyMomentLeavesOneVersionWhole) {
    TempDir root;
    std::filesystem::create_directories(root / "url");
    std::filesystem::create_directories(root / "files");
    ChildProcess server({BuiltProgram("CATALOGUE_SERVER", VORLEK_CATALOGUE_SERVER_BIN), "--root",
                         root.path().string(), "--port", "0", "--max-seconds", "600"});
    std::string line = server.ReadLine();
    ASSERT_EQ(line.rfind("listening on 127.0.0.1:", 0), 0u) << line;
    const std::string base = "http://127.0.0.1:" + line.substr(line.rfind(':') + 1);
    const std::string proves =
        "[ -z \"$VORLEK_START_PROOF\" ] || echo started > \"$VORLEK_START_PROOF\"\n";
    // The two versions differ in every file: a comment line in the script, and six 1 MiB data
    // files filled with 'a'..'f' versus 'A'..'F'. Any file left from the other version shows in
    // its bytes.
    std::map<std::string, std::string> oldFiles{{"vorlek", "#!/bin/sh\n# old\n" + proves}},
        newFiles{{"vorlek", "#!/bin/sh\n# new\n" + proves}};
    for (int i = 0; i < 6; ++i) {
        const std::string name = "data" + std::to_string(i) + ".bin";
        oldFiles[name] = std::string(1 << 20, static_cast<char>('a' + i));
        newFiles[name] = std::string(1 << 20, static_cast<char>('A' + i));
    }
    std::string manifest = "<files version=\"3.0\">";
    for (const auto& [name, bytes] : newFiles) {
        WriteFile(root / "files" / name, bytes);
        manifest += "<file name=\"" + base + "/files/" + name + "\" destpath=\"tmp\"/>";
    }
    WriteFile(root / "url" / "update.xml", manifest + "</files>");
    std::map<std::string, std::string> env{{"VORLEK_SERVER", base},
                                           {"QT_QPA_PLATFORM", "offscreen"},
                                           {"XDG_STATE_HOME", (root / "state").string()}};
    // Rounds come from VORLEK_KILL_ROUNDS, default 12. A non-numeric value parses to 0 and is
    // raised to 1.
    const long rounds = std::max(
        1L,
        std::strtol(std::getenv("VORLEK_KILL_ROUNDS") ? std::getenv("VORLEK_KILL_ROUNDS") : "12",
                    nullptr, 10));
    // The seed is part of each round's trace, so a failing sequence of kill times can be replayed.
    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    std::chrono::milliseconds whole{0};
    int olds = 0, news = 0;
    // Slot 0 counts rounds with no journal; slots 1 to 4 count journal step + 1, named in the
    // printf as copying, switching, on trial and committed.
    int killedAt[5] = {};  // no journal (not yet made, or gone with the commit), then by step
    // Runs rounds + 1 times: round 0 is the unkilled timing run.
    for (long round = 0; round <= rounds; ++round) {
        SCOPED_TRACE("seed " + std::to_string(seed) + ", round " + std::to_string(round));
        TempDir program;
        std::filesystem::copy_file(BuiltProgram("UPDATE", VORLEK_UPDATE_BIN), program / "update");
        std::filesystem::permissions(program / "update", std::filesystem::perms::owner_all);
        for (const auto& [name, bytes] : oldFiles) WriteFile(program / name, bytes);
        std::filesystem::permissions(program / "vorlek", std::filesystem::perms::owner_all);
        std::filesystem::create_directory(program / "tmp");
        IniFile(program / "set.ini").WriteString("update", "version", "2.0");
        const auto began = std::chrono::steady_clock::now();
        ChildProcess updater({(program / "update").string()}, env, root.path().string());
        if (round == 0) {
            // The first round runs to its end and times it; the others are killed within that.
            ASSERT_EQ(updater.Wait(std::chrono::seconds(60)), 0);
            whole = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - began);
        } else {
            // Kill time is uniform in [0, whole] ms, e.g. whole = 2400 picks any delay up to 2.4
            // s.
            std::this_thread::sleep_for(std::chrono::milliseconds(
                std::uniform_int_distribution<long>(0, whole.count())(random)));
            updater.Signal(SIGKILL);
            updater.Wait(std::chrono::seconds(10));
        }
        // What the next start of either program does first.
        ASSERT_FALSE(UpdaterLock::HeldElsewhere(program.path()));
        InstallJournal found(SystemInstallDisk(), program.path());
        // Loaded before Recover so the tally records the stage the kill interrupted.
        ++killedAt[found.Load() ? static_cast<int>(found.Record().step) + 1 : 0];
        // Recovery does what the next start of either program would do first; a fresh journal
        // object is used.
        InstallJournal(SystemInstallDisk(), program.path()).Recover();
        const std::string version = IniFile(program / "set.ini").ReadString("update", "version");
        // Only a whole 2.0 or a whole 3.0 is accepted, and every file must match that version's
        // bytes.
        ASSERT_TRUE(version == "2.0" || version == "3.0") << version;
        const auto& expected = version == "2.0" ? oldFiles : newFiles;
        for (const auto& [name, bytes] : expected)
            ASSERT_EQ(ReadFile(program / name), bytes) << name << " is not of version " << version;
        for (const auto& e : std::filesystem::recursive_directory_iterator(program.path()))
            EXPECT_EQ(e.path().filename().string().find(".vorlek-"), std::string::npos) << e.path();
        EXPECT_FALSE(std::filesystem::exists(program / InstallJournal::kFileName));
        (version == "2.0" ? olds : news) += round > 0;
    }
    // Round 0 ran to its end and is counted in slot 0 as having no journal; it was not killed, so
    // it is taken back out.
    killedAt[0] -= 1;  // the round that was not killed
    std::printf(
        "killed %ld times within %.2f s (no journal %d, copying %d, switching %d, "
        "on trial %d, committed %d): old version whole %d, new version whole %d, mixed 0\n",
        rounds, static_cast<double>(whole.count()) / 1000.0, killedAt[0], killedAt[1], killedAt[2],
        killedAt[3], killedAt[4], olds, news);
}

// A program folder where no updater can take its lock (read-only; here a folder holds the lock
// file's name) is one no update can be installed in: the updater must still start the installed
// version, told to leave the updater alone this once, or every start would end with nothing.
TEST(UpdateProgram, AFolderThatTakesNoLockStillStartsTheInstalledVersion) {
    TempDir root, program;
    std::filesystem::copy_file(BuiltProgram("UPDATE", VORLEK_UPDATE_BIN), program / "update");
    // The script records the value of VORLEK_UPDATE_PUT_OFF it was started with.
    WriteFile(program / "vorlek",
              "#!/bin/sh\necho \"ran $VORLEK_UPDATE_PUT_OFF\" >> \"$(dirname \"$0\")/ran.txt\"\n");
    std::filesystem::permissions(program / "vorlek", std::filesystem::perms::owner_all);
    std::filesystem::permissions(program / "update", std::filesystem::perms::owner_all);
    // A non-empty folder holds the lock file's name, so no lock can be taken here.
    std::filesystem::create_directories(program / "update.lock" / "taken");
    IniFile(program / "set.ini").WriteString("update", "version", "2.0");
    // No catalogue server is started in this test.
    std::map<std::string, std::string> env{{"VORLEK_SERVER", "http://127.0.0.1:9"},
                                           {"QT_QPA_PLATFORM", "offscreen"},
                                           {"XDG_STATE_HOME", (root / "state").string()}};
    ChildProcess updater({(program / "update").string()}, env, root.path().string());
    ASSERT_EQ(updater.Wait(std::chrono::seconds(60)), 0);
    // "ran 1" shows the main program started with VORLEK_UPDATE_PUT_OFF set to 1.
    EXPECT_EQ(WaitForFile(program / "ran.txt", 1), "ran 1\n");

    // An updater at work still holds the others off: it starts the main program itself.
    std::filesystem::remove_all(program / "update.lock");
    std::filesystem::remove(program / "ran.txt");
    // This test process now holds the lock, standing in for an updater at work.
    const auto lock = UpdaterLock::TryTake(program.path());
    ASSERT_TRUE(lock);
    ChildProcess second({(program / "update").string()}, env, root.path().string());
    ASSERT_EQ(second.Wait(std::chrono::seconds(60)), 0);
    // The wait gives a wrongly started main program time to write ran.txt before its absence is
    // checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_FALSE(std::filesystem::exists(program / "ran.txt"));
}
