#include "log_file.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <cstdlib>

#include "logged_dialogs.h"
#include "scoped_env.h"
#include "scripted_dialogs.h"
#include "temp_dir.h"

using namespace vorlek;
using namespace vorlek::test;

namespace {

std::vector<std::string> Lines(const std::filesystem::path& p) {
    std::vector<std::string> lines;
    std::string text = ReadFile(p), line;
    for (char c : text) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    EXPECT_TRUE(line.empty()) << "the file ends inside a line";
    return lines;
}

// "2024-05-01 12:34:56.789  " and the text.
std::string Unstamped(const std::string& line) {
    static const QRegularExpression stamp(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}  "));
    const QString q = QString::fromStdString(line);
    const auto m = stamp.match(q);
    EXPECT_TRUE(m.hasMatch()) << line;
    return q.mid(m.capturedLength()).toStdString();
}

}  // namespace

TEST(LogFile, AppendsStampedLinesAndMakesItsFolder) {
    TempDir dir;
    const auto path = dir / "state/vorlek/vorlek.log";
    {
        LogFile log(path);
        log.Append("DisplayMemo");
        log.Append("Finished, error #204 Transfert paused");
    }
    LogFile again(path);  // a later run appends
    again.Append("两行\r\n第二行");
    // A server's text cannot start a line of its own or act on the terminal showing the log.
    again.Append("404 Not\rFound\x1b[2J\x7f\tend");
    const auto lines = Lines(path);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(Unstamped(lines[4]), "404 Not\\x0DFound\\x1B[2J\\x7F\tend");
    EXPECT_EQ(Unstamped(lines[0]), "DisplayMemo");
    EXPECT_EQ(Unstamped(lines[1]), "Finished, error #204 Transfert paused");
    EXPECT_EQ(Unstamped(lines[2]), "两行");
    EXPECT_EQ(Unstamped(lines[3]), "第二行");
}

TEST(LogFile, RotatesOnceWhenTheBoundWouldBePassed) {
    TempDir dir;
    const auto path = dir / "vorlek.log";
    const std::string line(70, 'x');  // 25 + 70 + 1 = 96 bytes with its stamp
    LogFile log(path, 400);
    for (int i = 0; i < 4; ++i) log.Append(line + std::to_string(i));  // 4 x 97 = 388
    EXPECT_FALSE(std::filesystem::exists(dir / "vorlek.log.1"));
    log.Append(line + "4");
    ASSERT_TRUE(std::filesystem::exists(dir / "vorlek.log.1"));
    EXPECT_EQ(Lines(dir / "vorlek.log.1").size(), 4u);
    ASSERT_EQ(Lines(path).size(), 1u);
    EXPECT_EQ(Unstamped(Lines(path)[0]), line + "4");
    // The next rotation replaces the older generation: never more than two files.
    for (int i = 5; i < 13; ++i) log.Append(line + std::to_string(i));
    EXPECT_EQ(Unstamped(Lines(dir / "vorlek.log.1")[0]), line + "8");
    EXPECT_EQ(Unstamped(Lines(path).back()), line + "12");
    EXPECT_LE(std::filesystem::file_size(path), 400u);
    EXPECT_FALSE(std::filesystem::exists(dir / "vorlek.log.2"));
}

// A log that cannot be moved aside (here its older generation is a folder; on Windows another
// program may hold it open) starts anew with a line that says why, and stays bounded.
TEST(LogFile, StaysBoundedWhenItCannotBeMovedAside) {
    TempDir dir;
    const auto path = dir / "vorlek.log";
    std::filesystem::create_directories(dir / "vorlek.log.1" / "in the way");
    const std::string line(70, 'x');
    LogFile log(path, 400);
    for (int i = 0; i < 40; ++i) log.Append(line + std::to_string(i));
    const auto lines = Lines(path);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(Unstamped(lines[0]).rfind("Log: earlier lines dropped to keep the log small; "
                                        "could not move it to " +
                                            (dir / "vorlek.log.1").string(),
                                        0),
              0u)
        << lines[0];
    EXPECT_EQ(Unstamped(lines.back()), line + "39");
    EXPECT_LE(std::filesystem::file_size(path), 400u + lines[0].size() + 1);
}

TEST(LogFile, AnUnwritableLogIsNoError) {
    TempDir dir;
    WriteFile(dir / "file", "");
    LogFile log(dir / "file" / "vorlek.log");  // its folder cannot be made
    EXPECT_NO_THROW(log.Append("line"));
}

TEST(LogFile, KeepsNoCredentials) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"GET http://user:secret@host/a.gho", "GET http://***@host/a.gho"},
        {"ftp://u@h/x and https://a:b@c:8080/y?z=1", "ftp://***@h/x and https://***@c:8080/y?z=1"},
        {"http://host/path@v2", "http://host/path@v2"},  // "@" after the host is no credential
        {"mail me@example.com", "mail me@example.com"},
        // A password holding an unescaped "@": everything up to the host's "@" goes.
        {"http://user:p@ss@host/x", "http://***@host/x"},
        {"see http://host?to=a@b", "see http://host?to=a@b"},  // a query is no user part
        {"svn+ssh://me@host", "svn+ssh://***@host"},
        {"1://a@b", "1://a@b"},  // a scheme begins with a letter
        {"x-1://a@b", "x-1://***@b"},
    };
    for (const auto& c : cases) EXPECT_EQ(WithoutCredentials(c.in), c.out) << c.in;

    TempDir dir;
    LogFile log(dir / "vorlek.log");
    log.Append("Unable to start download. http://admin:hunter2@mirror/x");
    EXPECT_EQ(ReadFile(dir / "vorlek.log").find("hunter2"), std::string::npos);
}

// Lines carry what servers send (a published version, a reason phrase, an address from the
// catalogue): a long one must be logged like any other, not take the program down.
TEST(LogFile, LogsAServersLongLine) {
    const std::string letters(1 << 20, 'a');
    const std::string longAddress = "http://" + std::string(1 << 20, 'h') + "/x";
    EXPECT_EQ(WithoutCredentials(letters), letters);
    EXPECT_EQ(WithoutCredentials(longAddress), longAddress);
    EXPECT_EQ(WithoutCredentials("http://u:" + letters + "@host/x"), "http://***@host/x");

    TempDir dir;
    LogFile log(dir / "update.log", 4u << 20);
    log.Append("Checked: published \"" + letters + "\"");
    ASSERT_EQ(Lines(dir / "update.log").size(), 1u);
    EXPECT_EQ(Unstamped(Lines(dir / "update.log")[0]), "Checked: published \"" + letters + "\"");
}

TEST(LoggedDialogs, LogsEveryBoxAndNamesTheLogUnderFailures) {
    TempDir dir;
    LogFile log(dir / "vorlek.log");
    ScriptedDialogs boxes;
    LoggedDialogs dialogs(boxes, log, {"续传失败!"});
    boxes.answers = {true};
    const std::string note = "\n\n详细记录见日志文件：" + (dir / "vorlek.log").string();

    dialogs.Error(nullptr, "错误", "镜像文件移动失败：No space left on device");
    dialogs.Information(nullptr, "提示", "续传失败!");
    dialogs.Information(nullptr, "提示", "广告位对应的网址不存在!");
    EXPECT_TRUE(dialogs.Question(nullptr, "询问", "下载完成，是否重装系统？"));

    ASSERT_EQ(boxes.shown.size(), 4u);
    EXPECT_EQ(boxes.shown[0].text, "镜像文件移动失败：No space left on device" + note);
    EXPECT_EQ(boxes.shown[1].text, "续传失败!" + note);
    EXPECT_EQ(boxes.shown[2].text, "广告位对应的网址不存在!");  // not a failure: unchanged
    EXPECT_EQ(boxes.shown[3].text, "下载完成，是否重装系统？");
    const auto lines = Lines(dir / "vorlek.log");
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(Unstamped(lines[0]), "[错误] 镜像文件移动失败：No space left on device");
    EXPECT_EQ(Unstamped(lines[1]), "[提示] 续传失败!");
    EXPECT_EQ(Unstamped(lines[3]), "[询问] 下载完成，是否重装系统？ -> 是");
}
