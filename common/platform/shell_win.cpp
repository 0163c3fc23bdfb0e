#include <windows.h>
// shellapi.h needs windows.h first.
#include <shellapi.h>

#include "shell.h"
#include "utf16_win.h"

namespace vorlek::platform {
namespace {

// ShellExecuteW reports success with a value above 32. It also raises the elevation prompt a
// program's manifest asks for (the installer's), which CreateProcessW would refuse.
bool ShellOpen(const std::wstring& target) {
    HINSTANCE rc = ShellExecuteW(nullptr, L"open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    return reinterpret_cast<INT_PTR>(rc) > 32;
}

class ChildProgram : public WatchedProgram {
  public:
    explicit ChildProgram(HANDLE process) : process_(process) {}
    ~ChildProgram() override { CloseHandle(process_); }
    std::optional<ProgramEnd> Ended() override {
        if (WaitForSingleObject(process_, 0) != WAIT_OBJECT_0) return std::nullopt;
        DWORD code = 0;
        GetExitCodeProcess(process_, &code);
        return ProgramEnd{false, static_cast<long>(code)};
    }
    // Waits (a little) for the end, so that the program's files are let go once this returns.
    void Kill() override {
        TerminateProcess(process_, 1);
        WaitForSingleObject(process_, 5000);
    }

  private:
    HANDLE process_;
};

// The variable is set in our own environment just for the child to inherit it: this runs on
// the window's thread, and no other thread starts programs.
std::unique_ptr<WatchedProgram> SpawnWatched(const std::filesystem::path& program,
                                             const std::string& name, const std::string& value) {
    const std::wstring wideName = Utf8ToUtf16(name);
    SetEnvironmentVariableW(wideName.c_str(), Utf8ToUtf16(value).c_str());
    std::wstring commandLine = L"\"" + program.wstring() + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    const BOOL ok = CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0,
                                   nullptr, program.parent_path().c_str(), &startup, &info);
    SetEnvironmentVariableW(wideName.c_str(), nullptr);
    if (!ok) return nullptr;
    CloseHandle(info.hThread);
    return std::make_unique<ChildProgram>(info.hProcess);
}

class WindowsShell : public Shell {
  public:
    bool OpenDocument(const std::string& target) override { return ShellOpen(Utf8ToUtf16(target)); }
    // Only a full path is started: a bare name would be looked up in the current folder and
    // along PATH, where anything could be planted.
    bool StartProgram(const std::filesystem::path& program) override {
        if (!program.is_absolute()) return false;
        return ShellOpen(program.wstring());
    }
    std::unique_ptr<WatchedProgram> StartWatched(const std::filesystem::path& program,
                                                 const std::string& name,
                                                 const std::string& value) override {
        if (!program.is_absolute()) return nullptr;
        return SpawnWatched(program, name, value);
    }
};

}  // namespace

Shell& SystemShell() {
    static WindowsShell shell;
    return shell;
}

}  // namespace vorlek::platform
