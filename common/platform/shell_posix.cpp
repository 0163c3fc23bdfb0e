#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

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
