// The desktop shell's open: xdg-open is started detached and never waited for, so only a
// handler that cannot be started at all is told as a failure.
#include "platform/shell.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "temp_dir.h"

using namespace vorlek;
using namespace vorlek::test;

namespace {

// PATH pointing at a folder that holds only the given xdg-open script (or none). The script
// runs after `OpenDocument` returned: it writes its arguments and its parent to "ran" once it
// has done its work, so the folder is not removed under it.
class FakeDesktop {
  public:
    explicit FakeDesktop(const char* script) {
        if (const char* p = std::getenv("PATH")) oldPath_ = p;
        if (script) {
            const std::string ran = (dir_ / "ran").string();
            WriteFile(dir_ / "xdg-open", "#!/bin/sh\nprintf '%s|' \"$PPID\" \"$#\" \"$@\" > '" +
                                             ran + ".tmp'\n/bin/mv '" + ran + ".tmp' '" + ran +
                                             "'\n" + script + "\n");
            std::filesystem::permissions(dir_ / "xdg-open", std::filesystem::perms::owner_all);
        }
        setenv("PATH", dir_.path().c_str(), 1);
    }
    ~FakeDesktop() { setenv("PATH", oldPath_.c_str(), 1); }

    // What the script wrote, once it has run ("" when it never does within the patience).
    std::string Ran() const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (!std::filesystem::exists(dir_ / "ran")) {
            if (std::chrono::steady_clock::now() > deadline) return "";
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return ReadFile(dir_ / "ran");
    }

  private:
    TempDir dir_;
    std::string oldPath_;
};

}  // namespace

TEST(Shell, OpenIsRefusedOnlyWhenXdgOpenCannotStart) {
    const struct {
        const char* script;  // null: xdg-open is not installed
        bool opened;
    } cases[] = {
        {"exit 0", true},
        // The desktop's own verdict comes after the open has returned: not waited for.
        {"exit 3", true},
        {"exec /bin/sleep 6", true},  // a handler that stays in the foreground
        {nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script ? c.script : "(none)");
        FakeDesktop desktop(c.script);
        EXPECT_EQ(platform::SystemShell().OpenDocument("http://example.invalid/"), c.opened);
        if (!c.script) continue;
        const std::string ran = desktop.Ran();
        ASSERT_FALSE(ran.empty());
        // Re-parented away from this process: nothing here waits for it or reaps it.
        EXPECT_NE(std::stol(ran), static_cast<long>(getpid()));
    }
}

TEST(Shell, OpenPassesTheTargetAsOneArgument) {
    FakeDesktop desktop("exit 0");
    ASSERT_TRUE(platform::SystemShell().OpenDocument("/tmp/a b; rm -rf x.txt"));
    const std::string ran = desktop.Ran();
    EXPECT_EQ(ran.substr(ran.find('|') + 1), "1|/tmp/a b; rm -rf x.txt|");
}
