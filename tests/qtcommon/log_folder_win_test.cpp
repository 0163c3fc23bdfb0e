#include <gtest/gtest.h>

#include <cstdlib>

#include "log_file.h"
#include "scoped_env.h"

using namespace vorlek;
using namespace vorlek::test;

TEST(LogFileWindows, FolderIsInTheLocalAppData) {
    {
        ScopedEnv local("LOCALAPPDATA", "C:\\Users\\someone\\AppData\\Local");
        EXPECT_EQ(LogFolder(),
                  std::filesystem::path(L"C:\\Users\\someone\\AppData\\Local\\vorlek"));
    }
    {
        // A Chinese user name: the folder is read wide, not through the code page.
        const wchar_t* old = _wgetenv(L"LOCALAPPDATA");
        const std::wstring saved = old ? old : L"";
        _wputenv_s(L"LOCALAPPDATA", L"C:\\Users\\\u738b\u5c0f\u660e\\AppData\\Local");
        EXPECT_EQ(LogFolder(),
                  std::filesystem::path(L"C:\\Users\\\u738b\u5c0f\u660e\\AppData\\Local\\vorlek"));
        _wputenv_s(L"LOCALAPPDATA", saved.c_str());
    }
    for (const char* ignored : {static_cast<const char*>(nullptr), "", "relative\\local"}) {
        ScopedEnv local("LOCALAPPDATA", ignored);
        const auto folder = LogFolder();
        EXPECT_TRUE(folder.is_absolute()) << folder.string();
        EXPECT_EQ(folder.filename(), "vorlek");
    }
}
