#include <gtest/gtest.h>

#include <QTest>

#include "logind_stand_in.h"
#include "sleep_inhibitor_dbus.h"

using namespace vorlek;
using namespace vorlek::test;

TEST(LogindSleepInhibitor, HoldsUntilReleasedOrDestroyed) {
    PrivateBus bus;
    if (bus.Address().empty()) GTEST_SKIP() << "no dbus-daemon";
    LogindStandIn logind(bus);
    std::vector<std::string> log;
    auto inhibitor = std::make_unique<LogindSleepInhibitor>(
        bus.Connect("client"), [&](const std::string& l) { log.push_back(l); });

    inhibitor->Hold();
    inhibitor->Hold();  // already asked: no second inhibition
    ASSERT_TRUE(QTest::qWaitFor([&] { return inhibitor->Held(); }, 20000));
    EXPECT_EQ(logind.Held(), 1);
    ASSERT_EQ(logind.requests.size(), 1u);
    EXPECT_EQ(logind.requests[0].what, "sleep:idle");
    EXPECT_EQ(logind.requests[0].why, "正在下载系统镜像");
    EXPECT_EQ(logind.requests[0].mode, "block");
    EXPECT_FALSE(logind.requests[0].who.empty());

    inhibitor->Release();
    EXPECT_FALSE(inhibitor->Held());
    ASSERT_TRUE(QTest::qWaitFor([&] { return logind.Held() == 0; }, 20000));

    inhibitor->Hold();
    ASSERT_TRUE(QTest::qWaitFor([&] { return logind.Held() == 1; }, 20000));
    inhibitor.reset();  // the program ends while a transfer runs
    EXPECT_TRUE(QTest::qWaitFor([&] { return logind.Held() == 0; }, 20000));
    EXPECT_TRUE(log.empty());
}

TEST(LogindSleepInhibitor, AReleaseBeforeTheReplyDropsTheGrantedInhibition) {
    PrivateBus bus;
    if (bus.Address().empty()) GTEST_SKIP() << "no dbus-daemon";
    LogindStandIn logind(bus);
    LogindSleepInhibitor inhibitor(bus.Connect("client"), [](const std::string&) {});
    inhibitor.Hold();
    inhibitor.Release();  // the reply is still on its way
    ASSERT_TRUE(QTest::qWaitFor([&] { return logind.requests.size() == 1; }, 20000));
    QTest::qWait(200);  // the reply arrives and is dropped
    EXPECT_FALSE(inhibitor.Held());
    EXPECT_TRUE(QTest::qWaitFor([&] { return logind.Held() == 0; }, 20000));
}

TEST(LogindSleepInhibitor, WithoutLogindOrABusItSaysSoAndGoesOn) {
    PrivateBus bus;
    if (bus.Address().empty()) GTEST_SKIP() << "no dbus-daemon";
    {
        LogindStandIn logind(bus);
        logind.refuse = true;
        std::vector<std::string> log;
        LogindSleepInhibitor inhibitor(bus.Connect("client"),
                                       [&](const std::string& l) { log.push_back(l); });
        inhibitor.Hold();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !log.empty(); }, 20000));
        EXPECT_NE(log[0].find("inhibition refused by policy"), std::string::npos) << log[0];
        EXPECT_FALSE(inhibitor.Held());
        logind.refuse = false;
        inhibitor.Hold();  // a later transfer asks again
        EXPECT_TRUE(QTest::qWaitFor([&] { return inhibitor.Held(); }, 20000));
    }
    std::vector<std::string> log;
    LogindSleepInhibitor nowhere(
        QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), "nowhere"),
        [&](const std::string& l) { log.push_back(l); });
    nowhere.Hold();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("no D-Bus system bus"), std::string::npos) << log[0];
    EXPECT_FALSE(nowhere.Held());
    nowhere.Release();
}
