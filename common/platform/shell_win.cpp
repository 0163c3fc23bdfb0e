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

class WindowsShell : public Shell {
  public:
    bool OpenDocument(const std::string& target) override { return ShellOpen(Utf8ToUtf16(target)); }
    // Only a full path is started: a bare name would be looked up in the current folder and
    // along PATH, where anything could be planted.
    bool StartProgram(const std::filesystem::path& program) override {
        if (!program.is_absolute()) return false;
        return ShellOpen(program.wstring());
    }
};

}  // namespace

Shell& SystemShell() {
    static WindowsShell shell;
    return shell;
}

}  // namespace vorlek::platform
