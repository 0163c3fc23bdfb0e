#include <gtest/gtest.h>

#include <QTest>
#include <optional>

#include "digest.h"
#include "ini_file.h"
#include "logged_dialogs.h"
#include "recording_shell.h"
#include "scripted_dialogs.h"
#include "seen_serials.h"
#include "signed_document.h"
#include "temp_dir.h"
#include "test_server.h"
#include "text_codec.h"
#include "u_main.h"
#include "update_records.h"

using namespace vorlek;
using namespace vorlek::test;
using vorlek::update::TfrmMain;

namespace {

// Records like RecordingShell, and can be told that a program does not start.
struct Shell : RecordingShell {
    bool startFails = false;
    bool StartProgram(const std::filesystem::path& program) override {
        return RecordingShell::StartProgram(program) && !startFails;
    }
};

struct Updater {
    TestServer server;
    TempDir dir;
    Shell shell;
    ScriptedDialogs dialogs;
    std::string publicKey;
    TempDir state;
    LogFile log{state / "update.log"};
    LoggedDialogs logged{dialogs, log};
    bool boxesNameTheLog = false;  // as the program has it: boxes through LoggedDialogs

    void Manifest(const std::string& utf8) {
        server.Serve("/url/update.xml", text::Utf8ToGbk(utf8), "text/xml");
    }
    void Installed(const std::string& version) {
        IniFile(dir / "set.ini").WriteString("update", "version", version);
    }
    std::string Recorded() { return IniFile(dir / "set.ini").ReadString("update", "version"); }
    std::string Base() const { return dir.path().string(); }

    // Runs the updater's window until it closes.
    void Run() {
        TfrmMain::Environment env{boxesNameTheLog ? static_cast<Dialogs*>(&logged) : &dialogs,
                                  &shell, dir.path(), server.Url("/url/update.xml"), publicKey};
        env.log = &log;
        TfrmMain w(env);
        w.show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return w.Finished(); }, 30000))
            << "the updater did not end";
    }
    bool MainStarted() const {
        return shell.started.size() == 1 && shell.started[0] == (dir.path() / "vorlek").string();
    }
    bool NoFilesFetched() const { return server.Requests("/files/").empty(); }
    /// The main program's next start runs the installed version without the updater.
    bool PutOffOnce() const { return std::filesystem::exists(dir / "update-put-off.txt"); }
    /// After a failed or refused update: the user is let into the installed version, and the
    /// two programs do not start each other in turn.
    bool InstalledVersionStartedForNow() const { return MainStarted() && PutOffOnce(); }
};

}  // namespace

TEST(Updater, EqualVersionsStartTheMainProgramAtOnce) {
    Updater u;
    u.Installed("2.0");
    std::string before = ReadFile(u.dir / "set.ini");
    u.Manifest("<files version=\"2.0\"><f name=\"" + u.server.Url("/files/a") + "\"/></files>");
    u.Run();
    EXPECT_TRUE(u.MainStarted());
    EXPECT_TRUE(u.dialogs.shown.empty());
    EXPECT_TRUE(u.NoFilesFetched());
    EXPECT_EQ(ReadFile(u.dir / "set.ini"), before);
}

TEST(Updater, MainProgramThatDoesNotStartIsReported) {
    Updater u;
    u.shell.startFails = true;
    u.Installed("2.0");
    u.Manifest("<files version=\"2.0\"/>");
    u.Run();
    ASSERT_EQ(u.shell.started.size(), 1u);
    ASSERT_EQ(u.dialogs.shown.size(), 1u);
    EXPECT_EQ(u.dialogs.shown[0].caption, "错误");
    EXPECT_EQ(u.dialogs.shown[0].text, "无法启动主程序：" + (u.dir / "vorlek").string());
}

TEST(Updater, DifferentVersionsFetchCopyRecordAndStartTheMainProgram) {
    Updater u;
    u.Installed("1.9");
    u.server.Serve("/files/vorlek", "new main program");
    u.server.Serve("/files/plugin.dll", "plugin");
    u.server.Serve("/files/readme.txt", "readme");
    u.Manifest(
        "<files version=\"2.0\">"
        "<f name=\"" +
        u.server.Url("/files/vorlek") +
        "\" destpath=\"tmp\" updatepath=\" \"/>"
        "<f name=\"" +
        u.server.Url("/files/plugin.dll") +
        "\" destpath=\"tmp\" updatepath=\"\\plugins\" sha256=\"" + Sha256Hex("plugin") +
        "\" size=\"6\"/>"
        "<f name=\"" +
        u.server.Url("/files/readme.txt") +
        "\" destpath=\"tmp\\docs\" updatepath=\"\\plugins\"/>"
        "</files>");
    std::filesystem::create_directory(u.dir / "tmp");
    u.Run();
    EXPECT_TRUE(u.dialogs.shown.empty()) << u.dialogs.shown[0].text;
    EXPECT_EQ(ReadFile(u.dir / "tmp" / "vorlek"), "new main program");
    EXPECT_EQ(ReadFile(u.dir / "vorlek"), "new main program");
    EXPECT_EQ(ReadFile(u.dir / "plugins" / "plugin.dll"), "plugin");
    EXPECT_EQ(ReadFile(u.dir / "tmp" / "docs" / "readme.txt"), "readme");
    EXPECT_EQ(ReadFile(u.dir / "plugins" / "readme.txt"), "readme");
    EXPECT_EQ(u.Recorded(), "2.0");
    EXPECT_TRUE(u.MainStarted());
}

TEST(Updater, FailedCheckShowsTheErrorThenStartsTheMainProgram) {
    Updater u;
    u.Installed("1.0");
    u.server.Serve("/url/update.xml", "<files version=", "text/xml");  // not well-formed
    u.Run();
    ASSERT_EQ(u.dialogs.shown.size(), 1u);
    EXPECT_EQ(u.dialogs.shown[0].kind, "error");
    EXPECT_EQ(u.dialogs.shown[0].caption, "错误");
    EXPECT_EQ(u.dialogs.shown[0].text, "打开更新配置文件错误");
    EXPECT_TRUE(u.MainStarted());
    EXPECT_EQ(u.Recorded(), "1.0");
}

// The box of a failed check names the updater's log: the log must hold the cause.
TEST(Updater, TheLogAFailedCheckNamesHoldsTheCause) {
    Updater u;
    u.boxesNameTheLog = true;
    u.Installed("1.0");
    u.Run();  // the server has no manifest: 404
    ASSERT_EQ(u.dialogs.shown.size(), 1u);
    EXPECT_EQ(u.dialogs.shown[0].text, "打开更新配置文件错误\n\n" + LogFileNote(u.log.Path()));
    const std::string logged = ReadFile(u.log.Path());
    EXPECT_NE(logged.find("Cannot read the update manifest " + u.server.Url("/url/update.xml")),
              std::string::npos)
        << logged;
    EXPECT_NE(logged.find("404"), std::string::npos) << logged;
}

// A failed update says why, names the log and offers 重试 and 退出: 重试 runs the update again
// (here the server has the file by then), 退出 ends without starting the main program.
TEST(Updater, AFailedUpdateOffersRetryAndQuit) {
    for (const bool retry : {false, true}) {
        SCOPED_TRACE(retry ? "重试" : "退出");
        Updater u;
        u.boxesNameTheLog = true;
        u.Installed("1.0");
        u.Manifest("<files version=\"2.0\"><f name=\"" + u.server.Url("/files/a") +
                   "\" destpath=\"tmp\"/></files>");  // the file is missing at first
        std::filesystem::create_directory(u.dir / "tmp");
        u.dialogs.answers = {retry};
        u.dialogs.onShow = [&](const ShownBox&) { u.server.Serve("/files/a", "A"); };
        u.Run();
        ASSERT_EQ(u.dialogs.shown.size(), 1u);
        const ShownBox& box = u.dialogs.shown[0];
        EXPECT_EQ(box.kind, "retry");
        EXPECT_EQ(box.caption, "错误");
        EXPECT_EQ(box.text.rfind("下载更新文件失败：", 0), 0u) << box.text;
        EXPECT_NE(box.text.find(u.server.Url("/files/a")), std::string::npos) << box.text;
        EXPECT_NE(
            box.text.find("点“重试”再次更新，或点“退出”先使用当前版本（下次启动时再更新）。\n\n" +
                          LogFileNote(u.log.Path())),
            std::string::npos)
            << box.text;
        EXPECT_EQ(u.Recorded(), retry ? "2.0" : "1.0");
        EXPECT_EQ(std::filesystem::exists(u.dir / "a"), retry);
        EXPECT_TRUE(u.MainStarted()) << "either way the user gets into the program";
        EXPECT_EQ(u.PutOffOnce(), !retry) << "no endless loop between the two programs";
    }
}

// A version that set.ini could not hold as written would be fetched again at every start: such a
// manifest is as unusable as one that does not parse.
TEST(Updater, VersionThatCannotBeRecordedIsAFailedCheck) {
    for (const char* version :
         {"2.0&#10;[other]&#10;k=evil", "2.0&#13;", " 2.0", "2.0&#xD800;", "2.0&#x110000;"}) {
        SCOPED_TRACE(version);
        Updater u;
        u.Installed("1.0");
        const std::string before = ReadFile(u.dir / "set.ini");
        u.server.Serve("/files/a", "A");
        u.Manifest(std::string("<files version=\"") + version + "\"><f name=\"" +
                   u.server.Url("/files/a") + "\" destpath=\"tmp\"/></files>");
        std::filesystem::create_directory(u.dir / "tmp");
        u.Run();
        ASSERT_EQ(u.dialogs.shown.size(), 1u);
        EXPECT_EQ(u.dialogs.shown[0].caption, "错误");
        EXPECT_EQ(u.dialogs.shown[0].text, "打开更新配置文件错误");
        EXPECT_TRUE(u.MainStarted());
        EXPECT_TRUE(u.NoFilesFetched());
        EXPECT_EQ(ReadFile(u.dir / "set.ini"), before);
    }
}

TEST(Updater, ManifestWithoutVersionStopsAtTheEmptyLastEntry) {
    Updater u;
    u.Installed("1.0");
    u.server.Serve("/files/a", "A");
    u.Manifest("<files><f name=\"" + u.server.Url("/files/a") + "\" destpath=\"tmp\"/></files>");
    std::filesystem::create_directory(u.dir / "tmp");
    u.Run();
    EXPECT_EQ(ReadFile(u.dir / "tmp" / "a"), "A");  // the entry before it was fetched
    ASSERT_EQ(u.dialogs.shown.size(), 1u);
    EXPECT_EQ(u.dialogs.shown[0].caption, "错误");
    EXPECT_NE(u.dialogs.shown[0].text.find("下载更新文件失败"), std::string::npos);
    EXPECT_TRUE(u.InstalledVersionStartedForNow()) << "no endless loop between the two programs";
    EXPECT_EQ(u.Recorded(), "1.0");
    EXPECT_FALSE(std::filesystem::exists(u.dir / "a"));
}

TEST(Updater, UnreadableManifestValuesReportTheErrorAndEnd) {
    Updater u;
    u.Installed("1.0");
    u.Manifest("<downs version=\"2.0\"/>");
    u.Run();
    ASSERT_EQ(u.dialogs.shown.size(), 1u);
    EXPECT_EQ(u.dialogs.shown[0].caption, "自动更新");
    EXPECT_EQ(u.dialogs.shown[0].text.back(), '.');
    EXPECT_TRUE(u.shell.started.empty());
}

TEST(Updater, RefusesEntriesThatLeaveTheProgramFolder) {
    struct Case {
        const char* destpath;
        const char* updatepath;
        const char* file;
        const char* why = "路径超出了程序目录";
    } cases[] = {
        {"..\\..\\outside", "", "a"},
        {"tmp", "\\..\\..\\etc", "a"},
        {"C:\\Windows", "", "a"},
        {"tmp", "x", "a"},  // a folder beside the program folder that merely starts with its name
        {"tmp", "", ".."},
        {"tmp", "", "..\\..\\x"},
        // A control character reaches no folder a journal line can name.
        {"tmp", "\\a&#10;file=0 vorlek&#10;file=0 b", "a", "路径含有控制字符"},
        {"tmp&#1;", "", "a", "路径含有控制字符"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.destpath) + " | " + c.updatepath + " | " + c.file);
        Updater u;
        u.Installed("1.0");
        u.server.Serve("/files/ok", "fine");
        u.Manifest(std::string("<files version=\"2.0\">") + "<f name=\"" +
                   u.server.Url("/files/ok") + "\" destpath=\"tmp\"/><f name=\"" +
                   u.server.Url("/files/") + c.file + "\" destpath=\"" + c.destpath +
                   "\" updatepath=\"" + c.updatepath + "\"/></files>");
        auto before = std::distance(std::filesystem::directory_iterator(u.dir.path()), {});
        u.Run();
        ASSERT_EQ(u.dialogs.shown.size(), 1u);
        EXPECT_NE(u.dialogs.shown[0].text.find(c.why), std::string::npos)
            << u.dialogs.shown[0].text;
        EXPECT_TRUE(u.NoFilesFetched());
        EXPECT_TRUE(u.InstalledVersionStartedForNow());
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(u.dir.path()), {}), before + 1)
            << "nothing but the note that the update is put off";
        EXPECT_EQ(u.Recorded(), "1.0");
    }
}

TEST(Updater, ChecksumMismatchCopiesNothing) {
    Updater u;
    u.Installed("1.0");
    u.server.Serve("/files/a", "tampered");
    u.Manifest("<files version=\"2.0\"><f name=\"" + u.server.Url("/files/a") +
               "\" destpath=\"tmp\" sha256=\"" + Sha256Hex("original") + "\"/></files>");
    std::filesystem::create_directory(u.dir / "tmp");
    u.Run();
    ASSERT_EQ(u.dialogs.shown.size(), 1u);
    EXPECT_NE(u.dialogs.shown[0].text.find("SHA-256"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(u.dir / "tmp" / "a"));
    EXPECT_FALSE(std::filesystem::exists(u.dir / "a"));
    EXPECT_EQ(u.Recorded(), "1.0");
    EXPECT_TRUE(u.InstalledVersionStartedForNow());
}

// A signed manifest is taken only by the publisher's key, unexpired, and no older than the
// newest one taken before: an old signed manifest would roll the program back.
TEST(Updater, SignedManifests) {
    KeyPair key = GenerateKeyPair();
    const int64_t day = 86400;
    struct Case {
        const char* name;
        bool sign;
        bool wrongKey;
        bool withDigest;
        uint64_t serial;
        int64_t expiresIn;
        std::optional<uint64_t> seen;  // the newest serial taken before
        bool seenSameBytes;            // ... and it came with these very bytes
        bool updated;
    } cases[] = {
        {"signed, digests present", true, false, true, 7, day, {}, false, true},
        {"unsigned", false, false, true, 7, day, {}, false, false},
        {"signed by another key", true, true, true, 7, day, {}, false, false},
        {"signed, an entry without digest", true, false, false, 7, day, {}, false, false},
        {"replayed: a lower serial than one taken", true, false, true, 7, day, 8, false, false},
        {"the same serial with other bytes", true, false, true, 7, day, 7, false, false},
        {"the same serial and bytes (a restart)", true, false, true, 7, day, 7, true, true},
        {"a higher serial", true, false, true, 9, day, 8, false, true},
        {"expired", true, false, true, 7, -1, {}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Updater u;
        u.publicKey = key.publicKey;
        u.Installed("1.0");
        u.server.Serve("/files/a", "A");
        std::string manifest =
            "<files version=\"2.0\"><f name=\"" + u.server.Url("/files/a") + "\" destpath=\"tmp\"" +
            (c.withDigest ? " sha256=\"" + Sha256Hex("A") + "\"" : std::string()) + "/></files>";
        u.Manifest(manifest);
        const std::string bytes = text::Utf8ToGbk(manifest);
        if (c.sign) {
            std::string signer = c.wrongKey ? GenerateKeyPair().privateKey : key.privateKey;
            u.server.Serve(
                "/url/update.xml.sig",
                MakeSignatureFile("update.xml", bytes, c.serial, UtcNow() + c.expiresIn, signer));
        }
        if (c.seen) {
            SignatureFields before;
            before.document = "update.xml";
            before.serial = *c.seen;
            before.sha256 = c.seenSameBytes ? Sha256Hex(bytes) : Sha256Hex("older");
            RememberSerial(u.dir.path(), before);
        }
        std::filesystem::create_directory(u.dir / "tmp");
        u.Run();
        EXPECT_EQ(u.Recorded(), c.updated ? "2.0" : "1.0");
        EXPECT_EQ(std::filesystem::exists(u.dir / "a"), c.updated);
        EXPECT_TRUE(u.MainStarted());
        EXPECT_EQ(u.PutOffOnce(), !c.updated);
        EXPECT_EQ(u.NoFilesFetched(), !c.updated);
        ASSERT_EQ(u.dialogs.shown.size(), c.updated ? 0u : 1u);
        if (!c.updated && c.withDigest) {  // else refused for the missing digest
            EXPECT_EQ(u.dialogs.shown[0].text.rfind("更新配置文件的签名无效，已拒绝更新", 0), 0u)
                << u.dialogs.shown[0].text;
        }
        std::string problem;
        const SeenSerial kept = ReadSeenSerial(u.dir.path(), "update.xml", problem);
        if (c.updated) {
            EXPECT_EQ(kept.serial, c.serial);
        }
        if (!c.updated && c.seen) {
            EXPECT_EQ(kept.serial, *c.seen) << "a refusal lowers nothing";
        }
    }
}

TEST(Updater, UnreadableVersionFileIsReportedAndEnds) {
    Updater u;
    std::filesystem::create_directory(u.dir / "set.ini");  // a folder where the file should be
    u.Manifest("<files version=\"2.0\"/>");
    u.Run();
    ASSERT_EQ(u.dialogs.shown.size(), 1u);
    EXPECT_EQ(u.dialogs.shown[0].caption, "自动更新");
    EXPECT_TRUE(u.shell.started.empty());
    EXPECT_TRUE(u.server.Requests().empty());
}

// A listed file whose installed copy has the published SHA-256 is neither fetched nor copied;
// one without a digest is, as before. With every file in place only the version is recorded.
TEST(Updater, FilesAlreadyInstalledAreNeitherFetchedNorCopied) {
    for (const bool allInstalled : {false, true}) {
        SCOPED_TRACE(allInstalled ? "every file installed" : "one file installed");
        Updater u;
        u.Installed("1.0");
        WriteFile(u.dir / "same.dll", "same bytes");
        const auto before = std::filesystem::last_write_time(u.dir / "same.dll");
        u.server.Serve("/files/same.dll", "same bytes");
        u.server.Serve("/files/changed.txt", "new text");
        WriteFile(u.dir / "changed.txt", "old text");
        std::string manifest = "<files version=\"2.0\"><f name=\"" +
                               u.server.Url("/files/same.dll") + "\" destpath=\"tmp\" sha256=\"" +
                               Sha256Hex("same bytes") + "\"/>";
        if (!allInstalled)
            manifest += "<f name=\"" + u.server.Url("/files/changed.txt") + "\" destpath=\"tmp\"/>";
        u.Manifest(manifest + "</files>");
        std::filesystem::create_directory(u.dir / "tmp");
        u.Run();
        EXPECT_TRUE(u.dialogs.shown.empty()) << u.dialogs.shown[0].text;
        EXPECT_TRUE(u.server.Requests("/files/same.dll").empty());
        EXPECT_EQ(std::filesystem::last_write_time(u.dir / "same.dll"), before) << "not copied";
        EXPECT_FALSE(std::filesystem::exists(u.dir / "tmp" / "same.dll"));
        EXPECT_EQ(ReadFile(u.dir / "changed.txt"), allInstalled ? "old text" : "new text");
        EXPECT_EQ(u.Recorded(), "2.0");
        EXPECT_TRUE(u.MainStarted());
    }
}

// Versions that differ with no file listed: nothing can be installed, so the main program
// runs the installed version this once instead of handing straight back to the updater.
TEST(Updater, AnUpdateThatListsNoFileRunsTheInstalledVersionOnce) {
    Updater u;
    u.Installed("1.0");
    u.Manifest("<files version=\"2.0\"></files>");
    u.Run();
    EXPECT_TRUE(u.dialogs.shown.empty());
    EXPECT_TRUE(u.InstalledVersionStartedForNow());
    EXPECT_EQ(u.Recorded(), "1.0") << "the next start tries again";
}

// A program folder whose records cannot be written (a read-only folder, a name taken by a
// folder) must still let the user into the installed version: 退出 starts it, and the started
// program is told, without a file, to leave the updater alone this once.
TEST(Updater, RecordsThatCannotBeWrittenStillLetTheUserIn) {
    struct Case {
        const char* blocked;  // a name in the program folder taken by a folder that is not empty
        bool putOffOnDisk;
    } cases[] = {
        {"updated-folders.txt", true},
        {"update-put-off.txt", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.blocked);
        qunsetenv(kPutOffVariable);
        Updater u;
        u.Installed("1.0");
        std::filesystem::create_directories(u.dir / c.blocked / "taken");
        std::filesystem::create_directory(u.dir / "tmp");
        u.server.Serve("/files/a", "A");
        // The put-off note's case fails its download; the other fails at the copy's first step.
        const std::string file = c.putOffOnDisk ? "/files/a" : "/files/missing";
        u.Manifest("<files version=\"2.0\"><f name=\"" + u.server.Url(file) +
                   "\" destpath=\"tmp\"/></files>");
        u.dialogs.answers = {false};  // 退出
        u.Run();
        ASSERT_EQ(u.dialogs.shown.size(), 1u);
        EXPECT_EQ(u.dialogs.shown[0].kind, "retry") << u.dialogs.shown[0].text;
        EXPECT_TRUE(u.MainStarted()) << "the installed version starts";
        EXPECT_EQ(u.Recorded(), "1.0");
        EXPECT_FALSE(std::filesystem::exists(u.dir / "a"));
        EXPECT_EQ(std::filesystem::is_regular_file(u.dir / "update-put-off.txt"), c.putOffOnDisk);
        EXPECT_EQ(!qgetenv(kPutOffVariable).isEmpty(), !c.putOffOnDisk)
            << "without the note the started program is told through its environment";
    }
    qunsetenv(kPutOffVariable);
}
