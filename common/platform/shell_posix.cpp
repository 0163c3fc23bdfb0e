#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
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

// xdg-open may stay until the browser it hands over to is closed, so it is started detached
// and never waited for: the window goes on at once. What can be known without waiting is
// whether it could be started at all (xdg-open not installed); that the desktop has no program
// for the target is no longer told apart.
bool OpenWithDesktop(const std::string& target) { return SpawnDetached({"xdg-open", target}); }

class ChildProgram : public WatchedProgram {
  public:
    explicit ChildProgram(pid_t pid) : pid_(pid) {}
    std::optional<ProgramEnd> Ended() override {
        if (!end_) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                if (WIFSIGNALED(status))
                    end_ = ProgramEnd{true, WTERMSIG(status)};
                else
                    end_ = ProgramEnd{false, WEXITSTATUS(status)};
            }
        }
        return end_;
    }
    // Waits for the end, so that nothing of the program still runs once this returns.
    void Kill() override {
        if (Ended()) return;
        ::kill(pid_, SIGKILL);
        int status = 0;
        if (::waitpid(pid_, &status, 0) == pid_) end_ = ProgramEnd{true, SIGKILL};
    }

  private:
    pid_t pid_;
    std::optional<ProgramEnd> end_;
};

// One fork: the program stays our child, so that its end can be seen. It gets a session of its
// own, as a program the desktop starts would.
std::unique_ptr<WatchedProgram> SpawnWatched(const std::string& program, const std::string& name,
                                             const std::string& value) {
    int pipefd[2];
    if (pipe2(pipefd, O_CLOEXEC) != 0) return nullptr;
    pid_t child = fork();
    if (child < 0) {
        close(pipefd[0]);
        close(pipefd[1]);
        return nullptr;
    }
    if (child == 0) {
        setsid();
        setenv(name.c_str(), value.c_str(), 1);
        char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
        execv(argv[0], argv);
        char failed = 1;
        ssize_t ignored = write(pipefd[1], &failed, 1);
        (void)ignored;
        _exit(127);
    }
    close(pipefd[1]);
    char flag = 0;
    ssize_t n = read(pipefd[0], &flag, 1);
    close(pipefd[0]);
    if (n != 0) {  // exec failed: the file is no program this system can run
        waitpid(child, nullptr, 0);
        return nullptr;
    }
    return std::make_unique<ChildProgram>(child);
}

class PosixShell : public Shell {
  public:
    bool OpenDocument(const std::string& target) override { return OpenWithDesktop(target); }
    bool StartProgram(const std::filesystem::path& program) override {
        if (!program.is_absolute()) return false;
        return SpawnDetached({program.string()});
    }
    std::unique_ptr<WatchedProgram> StartWatched(const std::filesystem::path& program,
                                                 const std::string& name,
                                                 const std::string& value) override {
        if (!program.is_absolute()) return nullptr;
        return SpawnWatched(program.string(), name, value);
    }
};

}  // namespace

Shell& SystemShell() {
    static PosixShell shell;
    return shell;
}

}  // namespace vorlek::platform
