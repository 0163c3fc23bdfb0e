#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "shell.h"

namespace vorlek::platform {
namespace {

// Double fork so the started program is re-parented and never becomes our zombie.
bool SpawnDetached(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int pipefd[2];
    if (pipe2(pipefd, O_CLOEXEC) != 0) return false;
    pid_t child = fork();
    if (child < 0) {
        close(pipefd[0]);
        close(pipefd[1]);
        return false;
    }
    if (child == 0) {
        setsid();
        pid_t grandchild = fork();
        if (grandchild != 0) _exit(grandchild < 0 ? 1 : 0);
        execvp(argv[0], argv.data());
        char failed = 1;
        ssize_t ignored = write(pipefd[1], &failed, 1);
        (void)ignored;
        _exit(127);
    }
    close(pipefd[1]);
    int status = 0;
    waitpid(child, &status, 0);
    // The pipe closes on a successful exec (O_CLOEXEC) and carries a byte when exec failed.
    char flag = 0;
    ssize_t n = read(pipefd[0], &flag, 1);
    close(pipefd[0]);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && n == 0;
}

// xdg-open tells within moments, by its exit status, that the desktop has no program for the
// target (or that it is not installed: the exec fails). One that is still running after the
// grace period has handed over to a program that stays in the foreground: that counts as
// opened, and a thread of its own waits for it so it never lingers as a zombie.
bool OpenWithDesktop(const std::string& target) {
    std::vector<std::string> args{"xdg-open", target};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
        setsid();
        execvp(argv[0], argv.data());
        _exit(127);
    }
    using namespace std::chrono;
    const auto deadline = steady_clock::now() + seconds(3);
    while (steady_clock::now() < deadline) {
        int status = 0;
        pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (done < 0) return false;
        std::this_thread::sleep_for(milliseconds(20));
    }
    std::thread([child] {
        int status = 0;
        waitpid(child, &status, 0);
    }).detach();
    return true;
}

class PosixShell : public Shell {
  public:
    bool OpenDocument(const std::string& target) override { return OpenWithDesktop(target); }
    bool StartProgram(const std::filesystem::path& program) override {
        if (!program.is_absolute()) return false;
        return SpawnDetached({program.string()});
    }
};

}  // namespace

Shell& SystemShell() {
    static PosixShell shell;
    return shell;
}

}  // namespace vorlek::platform
