#include "time_left.h"

#include <gtest/gtest.h>

#include <QProgressBar>
#include <cmath>

#include "app_setup.h"

using namespace vorlek;
using namespace vorlek::app;

TEST(TimeLeft, TextFromBytesLeftAndSpeed) {
    const struct {
        int64_t remaining;
        double bytesPerSecond;
        const char* text;
    } cases[] = {
        {45'000, 1000, "剩余 45秒"},
        {1, 1e9, "剩余 1秒"},  // rounded up: never "0秒" while bytes are left
        {59'001, 1000, "剩余 1分00秒"},
        {125'000, 1000, "剩余 2分05秒"},
        {3'599'000, 1000, "剩余 59分59秒"},
        {3'600'000, 1000, "剩余 1小时00分"},
        {3'725'000, 1000, "剩余 1小时02分"},
        {5LL << 30, 2.5e6, "剩余 35分48秒"},  // 5 GiB, past 32 bits
        {359'999'000, 1000, "剩余 99小时59分"},
        {360'000'000, 1000, ""},  // 100 hours: no estimate worth showing
        {0, 1000, ""},            // nothing left
        {-5, 1000, ""},
        {1000, 0, ""},  // speed zero or unknown
        {1000, -1, ""},
        {1000, std::nan(""), ""},
        {1000, INFINITY, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TimeLeftText(c.remaining, c.bytesPerSecond), c.text)
            << c.remaining << " bytes at " << c.bytesPerSecond << " B/s";
}

TEST(TimeLeft, AnOutageSaysHowLongItHasLasted) {
    struct Case {
        int64_t ms;
        const char* text;
    } cases[] = {
        {0, "连接中断，正在重试… 0秒"},          {2999, "连接中断，正在重试… 2秒"},
        {125000, "连接中断，正在重试… 2分05秒"}, {3723000, "连接中断，正在重试… 1小时02分"},
        {-5, "连接中断，正在重试… 0秒"},  // a clock that went back is no negative time
    };
    for (const auto& c : cases) EXPECT_EQ(ReconnectingText(c.ms), c.text) << c.ms;
}

TEST(TimeLeft, GaugeShowsPercentThenTimeLeft) {
    QProgressBar gauge;
    gauge.setRange(0, 100);
    gauge.setValue(37);
    gauge.setFormat(Q(GaugeFormat("剩余 2分05秒")));
    EXPECT_EQ(gauge.text().toStdString(), "37%  剩余 2分05秒");
    gauge.setValue(0);  // the figure follows the value the window sets
    EXPECT_EQ(gauge.text().toStdString(), "0%  剩余 2分05秒");
    gauge.setFormat(Q(GaugeFormat("")));
    EXPECT_EQ(gauge.text().toStdString(), "0%");
}

TEST(TimeLeft, SmoothedSpeed) {
    const struct {
        std::vector<double> samples;
        double value;
    } cases[] = {
        {{}, 0},
        {{0, 0, 1000}, 1000},  // the idle start is not averaged in
        {{1000, 2000}, 1300},  // a one-second jump moves the figure by 30 %
        {{1000, 0}, 700},      // a stall lowers it, it does not drop to zero at once
        {{1000, -1, std::nan("")}, 1000},
    };
    for (const auto& c : cases) {
        SpeedSmoother s;
        for (double v : c.samples) s.Add(v);
        EXPECT_DOUBLE_EQ(s.Value(), c.value) << c.samples.size() << " samples";
    }
}
