// The scheduler's `next_after` (field by field) beside a minute-by-minute search over the same
// parsed fields, with a calendar stepped in place, up to four years. 1,000 seeded expressions
// (every n minutes to yearly, both day fields, lists), shuffled, each with 50 instants in
// 2026-2030; every iteration takes the next expression, so both sides walk the same sequence.
// America/New_York is shown beside UTC.

#include "ratio_reporter.hpp"

#include <halvern/schedule/expression.hpp>

#include <date/tz.h>
#include <fmt/format.h>

#include <algorithm>
#include <random>

namespace {

namespace expression = halvern::schedule::expression;
using halvern::clock::Instant;

struct Case {
    expression::CronSchedule schedule;
    std::vector<Instant> instants;
};

std::string generated(std::mt19937& random, int kind) {
    auto pick = [&](int low, int high) { return low + static_cast<int>(random() % static_cast<unsigned>(high - low + 1)); };
    switch (kind % 8) {
    case 0: return fmt::format("*/{} * * * *", pick(1, 30));
    case 1: return fmt::format("{} * * * *", pick(0, 59));
    case 2: return fmt::format("{} {} * * *", pick(0, 59), pick(0, 23));
    case 3: return fmt::format("{} {} * * {}", pick(0, 59), pick(0, 23), pick(0, 6));
    case 4: return fmt::format("{} {} {} * *", pick(0, 59), pick(0, 23), pick(1, 28));
    case 5: return fmt::format("{} {} {} {} *", pick(0, 59), pick(0, 23), pick(1, 28), pick(1, 12));
    case 6: return fmt::format("{} {} {} * {}", pick(0, 59), pick(0, 23), pick(1, 28), pick(0, 6));
    default: return fmt::format("{},{} {},{} * * 1-5", pick(0, 29), pick(30, 59), pick(0, 11), pick(12, 23));
    }
}

const std::vector<Case>& cases() {
    static const std::vector<Case> built = [] {
        std::mt19937 random(20260314);
        std::vector<Case> out;
        const std::int64_t start = 1'767'225'600;  // 2026-01-01T00:00:00Z
        const std::int64_t span = 5LL * 365 * 86400;
        for (int index = 0; index < 1000; ++index) {
            auto parsed = expression::parse_text(generated(random, index));
            if (!parsed) std::abort();
            Case c{*parsed, {}};
            for (int at = 0; at < 50; ++at) {
                c.instants.emplace_back(std::chrono::seconds(start + static_cast<std::int64_t>(random() % span)));
            }
            out.push_back(std::move(c));
        }
        std::shuffle(out.begin(), out.end(), random);
        return out;
    }();
    return built;
}

// A civil calendar advanced one minute at a time.
struct Calendar {
    int year, month, day, hour, minute, weekday;

    explicit Calendar(Instant at) {
        auto minutes = std::chrono::floor<std::chrono::minutes>(at);
        auto days = std::chrono::floor<date::days>(minutes);
        date::year_month_day ymd{days};
        year = static_cast<int>(ymd.year());
        month = static_cast<int>(static_cast<unsigned>(ymd.month()));
        day = static_cast<int>(static_cast<unsigned>(ymd.day()));
        auto of_day = (minutes - days).count();
        hour = static_cast<int>(of_day / 60);
        minute = static_cast<int>(of_day % 60);
        weekday = static_cast<int>(date::weekday(days).c_encoding());
    }

    void step() {
        if (++minute < 60) return;
        minute = 0;
        if (++hour < 24) return;
        hour = 0;
        weekday = (weekday + 1) % 7;
        static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        int length = kDays[month - 1] + (month == 2 && year % 4 == 0 && (year % 100 != 0 || year % 400 == 0));
        if (++day <= length) return;
        day = 1;
        if (++month <= 12) return;
        month = 1;
        ++year;
    }
};

// The number of minutes to the first match, or none within four years.
std::optional<int> search_minutes(const expression::CronSchedule& schedule, Instant at) {
    Calendar calendar(at);
    constexpr int kLimit = (4 * 365 + 1) * 1440;
    for (int step = 1; step <= kLimit; ++step) {
        calendar.step();
        for (const expression::Cron& cron : schedule.crons()) {
            if (cron.matches_fields(calendar.month, calendar.day, calendar.weekday, calendar.hour, calendar.minute)) {
                return step;
            }
        }
    }
    return std::nullopt;
}

void BM_NextAfterUtc(benchmark::State& state) {
    std::size_t index = 0;
    for (auto _ : state) {
        const Case& c = cases()[index++ % cases().size()];
        for (Instant at : c.instants) benchmark::DoNotOptimize(c.schedule.next_after(at));
    }
}
BENCHMARK(BM_NextAfterUtc);

void BM_NextAfterNewYork(benchmark::State& state) {
    const date::time_zone* zone = date::locate_zone("America/New_York");
    std::size_t index = 0;
    for (auto _ : state) {
        const Case& c = cases()[index++ % cases().size()];
        for (Instant at : c.instants) benchmark::DoNotOptimize(c.schedule.next_after(at, zone));
    }
}
BENCHMARK(BM_NextAfterNewYork);

void BM_MinuteByMinute(benchmark::State& state) {
    std::size_t index = 0;
    for (auto _ : state) {
        const Case& c = cases()[index++ % cases().size()];
        for (Instant at : c.instants) benchmark::DoNotOptimize(search_minutes(c.schedule, at));
    }
}
BENCHMARK(BM_MinuteByMinute);

}  // namespace

int main(int argc, char** argv) {
    return bench::run(argc, argv,
                      {{"cron next_after vs minute-by-minute search (UTC)", "BM_NextAfterUtc", "BM_MinuteByMinute", 0.05},
                       {"cron next_after America/New_York vs UTC", "BM_NextAfterNewYork", "BM_NextAfterUtc", 0}});
}
