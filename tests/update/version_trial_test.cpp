// A new version that cannot start: the updater puts the previous one back and starts it, for
// every way a start can fail, with real programs (stand_in_program.cpp) started by the system's
// shell. VORLEK_TRIAL_ROUNDS repeats each row (bench/rollback.sh), VORLEK_TRIAL_DEADLINE_MS sets
// how long a start may take to prove itself.
#include <gtest/gtest.h>

#include <QTest>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <thread>

#include "ini_file.h"
#include "platform/drives.h"
#include "platform/shell.h"
#include "scripted_dialogs.h"
#include "temp_dir.h"
#include "test_server.h"
#include "text_codec.h"
#include "u_main.h"
#include "update_records.h"

using namespace vorlek;
using namespace vorlek::test;
using vorlek::update::TfrmMain;

namespace {

long EnvNumber(const char* name, long fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::strtol(v, nullptr, 10) : fallback;
}

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

struct ProgramRun {
    std::string program, version, behaviour;
    int64_t at = 0;
};

std::vector<ProgramRun> Runs(const std::filesystem::path& file) {
    std::vector<ProgramRun> runs;
    if (!std::filesystem::exists(file)) return runs;
    std::istringstream in(ReadFile(file));
    for (ProgramRun r; in >> r.program >> r.version >> r.behaviour >> r.at;) runs.push_back(r);
    return runs;
}

// Names as the programs have them on this system ("vorlek.exe" on Windows).
const std::string kMain = platform::ExecutableName("vorlek");
const std::string kUpdater = platform::ExecutableName("update");

struct Release {
    std::map<std::string, std::string> files;  // name in the program folder -> bytes
};

struct Trial {
    TestServer server;
    TempDir dir;
    ScriptedDialogs dialogs;
    std::string standIn = ReadFile(VORLEK_STAND_IN_BIN);
    Release old;

    Trial() {
        old.files = {{kMain, standIn},
                     {kMain + ".mode", "ok old\n"},
                     {kUpdater, standIn},
                     {kUpdater + ".mode", "ok old\n"},
                     {"help.txt", "old help\n"}};
        for (const auto& [name, bytes] : old.files) WriteFile(dir / name, bytes);
        for (const char* program : {kMain.c_str(), kUpdater.c_str()})
            std::filesystem::permissions(dir / program, std::filesystem::perms::owner_all);
        IniFile(dir / "set.ini").WriteString("update", "version", "1.0");
        std::filesystem::create_directory(dir / "tmp");
    }

    void Publish(const Release& release) {
        std::string manifest = "<files version=\"2.0\">";
        for (const auto& [name, bytes] : release.files) {
            server.Serve("/files/" + name, bytes);
            manifest += "<f name=\"" + server.Url("/files/" + name) + "\" destpath=\"tmp\"/>";
        }
        server.Serve("/url/update.xml", text::Utf8ToGbk(manifest + "</files>"), "text/xml");
    }

    void RunUpdater() {
        TfrmMain::Environment env{&dialogs, &platform::SystemShell(), dir.path(),
                                  server.Url("/url/update.xml"), ""};
        env.mainProgram = kMain;
        env.updaterProgram = kUpdater;
        env.trialDeadline = std::chrono::milliseconds(EnvNumber("VORLEK_TRIAL_DEADLINE_MS", 3000));
        TfrmMain w(env);
        w.show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return w.Finished(); }, 60000))
            << "the updater did not end";
    }

    // The run of `version`'s main program after `after`, waited for up to 10 s.
    std::optional<ProgramRun> MainRunOf(const std::string& version, int64_t after) {
        std::optional<ProgramRun> found;
        (void)QTest::qWaitFor(
            [&] {
                for (const ProgramRun& r : Runs(dir / "runs.txt"))
                    if (r.program == kMain && r.version == version && r.at >= after) found = r;
                return found.has_value();
            },
            10000);
        return found;
    }

    // Files an update leaves only while it is at work.
    std::vector<std::string> Leftovers() const {
        std::vector<std::string> left;
        for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path())) {
            const std::string name = e.path().filename().string();
            if (name.find(".vorlek-") != std::string::npos || name == "update-journal.txt" ||
                name == "start-proof.txt")
                left.push_back(name);
        }
        return left;
    }
};

struct Figures {
    int rounds = 0, recovered = 0;
    int64_t worstMs = 0;
};

}  // namespace

TEST(TrialOfANewVersion, EveryFailedStartBringsThePreviousVersionBackWhole) {
    const std::string standIn = ReadFile(VORLEK_STAND_IN_BIN);
    struct Case {
        const char* name;
        std::function<void(Release&)> change;  // what the new version changes
        const std::string* failing;            // the program that fails; null: it starts well
    } cases[] = {
        {"starts well", [](Release&) {}, nullptr},
        {"exits at start", [](Release& r) { r.files[kMain + ".mode"] = "exit new\n"; }, &kMain},
        {"aborts", [](Release& r) { r.files[kMain + ".mode"] = "abort new\n"; }, &kMain},
        {"hangs before its window", [](Release& r) { r.files[kMain + ".mode"] = "hang new\n"; },
         &kMain},
        {"misses a file it needs", [](Release& r) { r.files[kMain + ".mode"] = "needs new\n"; },
         &kMain},
        {"crashes right after proof", [](Release& r) { r.files[kMain + ".mode"] = "crash new\n"; },
         &kMain},
        // Cut inside what the loader maps: the headers stay, the code they point at is gone. Half
        // the file is not enough where debug information fills the second half (a build without
        // AddressSanitizer), and such a program starts well.
        {"has a file cut short", [&](Release& r) { r.files[kMain] = standIn.substr(0, 4096); },
         &kMain},
        {"a new updater that fails",
         [&](Release& r) {
             r.files[kUpdater] = standIn;
             r.files[kUpdater + ".mode"] = "exit new\n";
         },
         &kUpdater},
    };
    const long rounds = std::max(1L, EnvNumber("VORLEK_TRIAL_ROUNDS", 1));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Figures figures;
        for (long round = 0; round < rounds; ++round) {
            Trial t;
            Release release;
            release.files = {
                {kMain, standIn}, {kMain + ".mode", "ok new\n"}, {"help.txt", "new help\n"}};
            c.change(release);
            t.Publish(release);
            const int64_t began = NowMs();
            t.RunUpdater();
            ++figures.rounds;
            EXPECT_TRUE(t.Leftovers().empty()) << t.Leftovers()[0];
            if (!c.failing) {
                EXPECT_TRUE(t.dialogs.shown.empty()) << t.dialogs.shown[0].text;
                EXPECT_TRUE(t.MainRunOf("new", began));
                for (const auto& [name, bytes] : release.files)
                    EXPECT_EQ(ReadFile(t.dir / name), bytes) << name;
                EXPECT_EQ(IniFile(t.dir / "set.ini").ReadString("update", "version"), "2.0");
                EXPECT_FALSE(ReadFailedVersion(t.dir.path()));
                continue;
            }
            ASSERT_EQ(t.dialogs.shown.size(), 1u);
            EXPECT_EQ(t.dialogs.shown[0].caption, "提示");
            EXPECT_EQ(t.dialogs.shown[0].text.rfind("新版本 2.0 无法正常启动：" + *c.failing, 0),
                      0u)
                << t.dialogs.shown[0].text;
            EXPECT_NE(t.dialogs.shown[0].text.find("已恢复为原来的版本 1.0，并已重新启动"),
                      std::string::npos)
                << t.dialogs.shown[0].text;
            const std::optional<ProgramRun> back = t.MainRunOf("old", began);
            EXPECT_TRUE(back) << "the previous version did not run again";
            for (const auto& [name, bytes] : t.old.files)
                EXPECT_EQ(ReadFile(t.dir / name), bytes) << name << " of the old version";
            EXPECT_EQ(IniFile(t.dir / "set.ini").ReadString("update", "version"), "1.0");
            const auto failed = ReadFailedVersion(t.dir.path());
            ASSERT_TRUE(failed);
            EXPECT_EQ(failed->version, "2.0");
            if (!back) continue;
            // From the first start of the new version (its own line; a file that cannot run
            // writes none, and the updater's own start counts instead).
            int64_t firstFailed = began;
            for (const ProgramRun& r : Runs(t.dir / "runs.txt"))
                if (r.version == "new") {
                    firstFailed = r.at;
                    break;
                }
            ++figures.recovered;
            figures.worstMs = std::max(figures.worstMs, back->at - firstFailed);
        }
        std::printf(
            "%-28s rounds %3d  previous version back %3d  worst %6.2f s after the first "
            "failed start\n",
            c.name, figures.rounds, c.failing ? figures.recovered : 0,
            static_cast<double>(figures.worstMs) / 1000.0);
    }
}

// The version that failed is not installed again while the manifest stays as it was; the main
// program runs the installed version in its place.
TEST(TrialOfANewVersion, AFailedVersionWaitsForANewManifest) {
    for (const bool changed : {false, true}) {
        SCOPED_TRACE(changed ? "a new version published" : "the same manifest");
        Trial t;
        RecordFailedVersion(t.dir.path(), {changed ? "1.9" : "2.0", ""});
        Release release;
        release.files = {{kMain, t.standIn}, {kMain + ".mode", "ok new\n"}};
        t.Publish(release);
        const int64_t began = NowMs();
        t.RunUpdater();
        EXPECT_EQ(t.server.Requests("/files/").empty(), !changed);
        EXPECT_TRUE(t.MainRunOf(changed ? "new" : "old", began));
        EXPECT_EQ(IniFile(t.dir / "set.ini").ReadString("update", "version"),
                  changed ? "2.0" : "1.0");
        EXPECT_EQ(std::filesystem::exists(t.dir / "update-put-off.txt"), !changed);
        EXPECT_EQ(ReadFailedVersion(t.dir.path()).has_value(), !changed);
    }
}

// A release whose file names are those the update keeps its own work under (the kept previous
// file, a staged one, the journal) would overwrite the previous version's only copy or the
// journal, and a rollback could not bring it back: it is refused before anything is fetched.
TEST(TrialOfANewVersion, AReleaseNamingTheUpdatesOwnFilesIsRefused) {
    // Windows takes names without case: "Update-Journal.TXT" is the journal there.
    for (const std::string& name :
         {kMain + ".vorlek-old", std::string("help.txt.vorlek-new"),
          std::string("update-journal.txt"), std::string("Update-Journal.TXT")}) {
        SCOPED_TRACE(name);
        Trial t;
        Release release;
        release.files = {{kMain, t.standIn}, {kMain + ".mode", "exit new\n"}, {name, "not ours\n"}};
        t.Publish(release);
        const int64_t began = NowMs();
        t.RunUpdater();
        EXPECT_TRUE(t.server.Requests("/files/").empty());
        ASSERT_EQ(t.dialogs.shown.size(), 1u);
        EXPECT_EQ(t.dialogs.shown[0].kind, "retry") << t.dialogs.shown[0].text;
        EXPECT_TRUE(t.MainRunOf("old", began));
        for (const auto& [file, bytes] : t.old.files)
            EXPECT_TRUE(ReadFile(t.dir / file) == bytes) << file << " of the old version";
        EXPECT_EQ(IniFile(t.dir / "set.ini").ReadString("update", "version"), "1.0");
        EXPECT_TRUE(t.Leftovers().empty()) << t.Leftovers()[0];
    }
}

// A failed version whose record cannot be written (a full disk, a name taken) must not be
// installed again by the previous version's very start, which would hand straight back to an
// updater that cannot run beside this one: the user would be left with nothing.
TEST(TrialOfANewVersion, AFailedVersionThatCannotBeRecordedStillLetsTheUserIn) {
    qunsetenv(kPutOffVariable);
    Trial t;
    std::filesystem::create_directories(t.dir / "update-failed.txt" / "taken");
    Release release;
    release.files = {{kMain, t.standIn}, {kMain + ".mode", "exit new\n"}};
    t.Publish(release);
    const int64_t began = NowMs();
    t.RunUpdater();
    EXPECT_TRUE(t.MainRunOf("old", began));
    EXPECT_FALSE(ReadFailedVersion(t.dir.path()));
    EXPECT_FALSE(qgetenv(kPutOffVariable).isEmpty())
        << "the previous version started is told to run without the updater";
    qunsetenv(kPutOffVariable);
}
