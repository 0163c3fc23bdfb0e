// The desktop shell's open: xdg-open's verdict is taken when it comes within moments.
#include "platform/shell.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "temp_dir.h"

using namespace vorlek;
using namespace vorlek::test;

namespace {

// PATH pointing at a folder that holds only the given xdg-open script (or none).
class FakeDesktop {
  public:
    explicit FakeDesktop(const char* script) {
        if (const char* p = std::getenv("PATH")) oldPath_ = p;
        if (script) {
            WriteFile(dir_ / "xdg-open", std::string("#!/bin/sh\n") + script + "\n");
            std::filesystem::permissions(dir_ / "xdg-open", std::filesystem::perms::owner_all);
        }
        setenv("PATH", dir_.path().c_str(), 1);
    }
    ~FakeDesktop() { setenv("PATH", oldPath_.c_str(), 1); }
    std::filesystem::path operator/(const char* name) const { return dir_ / name; }

  private:
    TempDir dir_;
    std::string oldPath_;
};

}  // namespace

TEST(Shell, OpenTakesXdgOpensVerdict) {
    const struct {
        const char* script;  // null: xdg-open is not installed
        bool opened;
    } cases[] = {
        {"exit 0", true},  {"exit 3", false},            // no method available for opening
        {"exit 4", false},                               // the action failed
        {nullptr, false},  {"exec /bin/sleep 6", true},  // a handler that stays in the foreground
    };
    for (const auto& c : cases) {
        FakeDesktop desktop(c.script);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(platform::SystemShell().OpenDocument("http://example.invalid/"), c.opened)
            << (c.script ? c.script : "(none)");
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    }
}

TEST(Shell, OpenPassesTheTargetAsOneArgument) {
    FakeDesktop desktop(nullptr);
    const auto out = desktop / "args";
    WriteFile(desktop / "xdg-open",
              "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > '" + out.string() + "'\n");
    std::filesystem::permissions(desktop / "xdg-open", std::filesystem::perms::owner_all);
    ASSERT_TRUE(platform::SystemShell().OpenDocument("/tmp/a b; rm -rf x.txt"));
    EXPECT_EQ(ReadFile(out), "1|/tmp/a b; rm -rf x.txt|");
}
