#include "update_plan.h"

#include <gtest/gtest.h>

using vorlek::update::BaseDirText;

TEST(UpdatePlan, BaseDirDropsTheSeparatorButKeepsARoot) {
    struct Case {
        const char* programDir;
        const char* base;
    } cases[] = {
        {"/opt/prog/", "/opt/prog"},
        {"/opt/prog", "/opt/prog"},
        {"/", "/"},
#ifdef _WIN32
        // "E:" alone would name E:'s current folder, wherever the updater was started from.
        {"E:\\", "E:\\"},
        {"E:\\vorlek\\", "E:\\vorlek"},
#endif
    };
    for (const auto& c : cases) EXPECT_EQ(BaseDirText(c.programDir), c.base) << c.programDir;
}
