// IniFile failures provoked with POSIX means: folder permissions, a killed writer.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "atomic_file.h"
#include "ini_file.h"
#include "temp_dir.h"

using namespace vorlek;
using vorlek::test::TempDir;

TEST(IniFile, FailedWriteRaisesAndKeepsOldFile) {
    if (geteuid() == 0) {
        // root ignores folder permissions; use a path whose folder does not exist instead.
        TempDir dir;
        IniFile ini(dir / "missing" / "x.ini");
        EXPECT_THROW(ini.WriteString("a", "b", "c"), FileError);
        return;
    }
    TempDir dir;
    IniFile ini(dir / "x.ini");
    ini.WriteString("a", "b", "old");
    chmod(dir.path().c_str(), 0500);
    EXPECT_THROW(ini.WriteString("a", "b", "new"), FileError);
    chmod(dir.path().c_str(), 0700);
    EXPECT_EQ(ini.ReadString("a", "b"), "old");
}

TEST(IniFile, InterruptedWriteLeavesOldFileWhole) {
    TempDir dir;
    auto path = dir / "set.ini";
    IniFile(path).WriteString("update", "version", "1.0");
    // A writer killed before its rename leaves only a temporary file beside the real one.
    pid_t pid = fork();
    if (pid == 0) {
        // Exceed a tiny file size limit mid-write: the temporary file is cut short.
        struct rlimit rl {
            8, 8
        };
        signal(SIGXFSZ, SIG_IGN);
        setrlimit(RLIMIT_FSIZE, &rl);
        try {
            IniFile(path).WriteString("update", "version", std::string(1000, 'x'));
        } catch (const FileError&) {
            _exit(3);
        }
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3) << "the failed write must raise";
    EXPECT_EQ(IniFile(path).ReadString("update", "version"), "1.0");
    // No temporary files are left behind.
    int files = 0;
    for (auto& e : std::filesystem::directory_iterator(dir.path())) files += e.is_regular_file();
    EXPECT_EQ(files, 1);
}
