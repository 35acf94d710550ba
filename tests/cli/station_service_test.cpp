// The station service's configuration and journal entries. The service itself
// runs the watch (tested in cli_test.cpp) under systemd.
#include "station_service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

using namespace zidovizez::cli;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

StationPlan Parse(const std::string &text)
{
    std::istringstream in(text);
    return ParseStationConfig("station.conf", in);
}

TEST(StationConfig, ItsKeysBecomeTheWatchAndWhatDoesNotHoldIsRefusedWithItsLine)
{
    const StationPlan plan = Parse("# a comment\n\n pulse_width_ms = 45 \nencoder_ratio=2\n"
                                   "record = /var/lib/zidovizez/record.sqlite\nstation = station-1\n");
    ASSERT_FALSE(plan.Problem) << *plan.Problem;
    EXPECT_EQ(plan.WatchArgs,
              (std::vector<std::string>{"watch", "--set", "--include-present", "--json", "--record",
                                        "/var/lib/zidovizez/record.sqlite", "--pulse-width", "45", "--ratio", "2",
                                        "--station", "station-1"}));

    struct Case {
        std::string Text, Problem;
    };
    const Case cases[] = {
        {"record = r.sqlite\npulse_width = 45\n", "station.conf:2: unknown key \"pulse_width\""},
        {"record = r.sqlite\nencoder_ratio\n", "station.conf:2: not \"key = value\""},
        {"record = r.sqlite\nencoder_ratio = 2\nencoder_ratio = 3\n", "station.conf:3: encoder_ratio given twice"},
        {"record =\n", "station.conf:1: record needs a value"},
        {"encoder_ratio = 2\n", "record = FILE is needed"},
        {"record = r.sqlite\n", "watch --set needs --pulse-width MS, --ratio N or both"},
        {"record = r.sqlite\nencoder_ratio = 9\n", "an encoder ratio must be 1 to 4"},
        {"record = r.sqlite\nencoder_ratio = 2\nsettings = /nonexistent/settings.json\n", "settings.json"},
        {"record = r.sqlite\nencoder_ratio = 2\nline_database = postgresql://s:S3cret@line.example/line\n",
         "holds a password"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Text);
        const StationPlan refused = Parse(c.Text);
        ASSERT_TRUE(refused.Problem);
        EXPECT_THAT(*refused.Problem, AllOf(HasSubstr(c.Problem), Not(HasSubstr("S3cret"))));
    }
}

TEST(StationJournal, EachOutcomeGetsFieldsOfItsOwn)
{
    struct Case {
        std::string Line;
        std::map<std::string, std::string> Expected; // a subset of the fields
    };
    const Case cases[] = {
        {R"({"command":"watch","event":"plugged","device":{"path":"/dev/hidraw3","serial_number":"Z5318-000142",)"
         R"("error":null,"verified":true},"attempt":1,"will_retry":false})",
         {{"ZIDOVIZEZ_SERIAL", "Z5318-000142"}, {"ZIDOVIZEZ_OUTCOME", "ok"}, {"ZIDOVIZEZ_EVENT", "plugged"},
          {"ZIDOVIZEZ_PATH", "/dev/hidraw3"}, {"ZIDOVIZEZ_VERIFIED", "true"}, {"ZIDOVIZEZ_ATTEMPT", "1"},
          {"ZIDOVIZEZ_STATION", "station-1"}, {"PRIORITY", "6"},
          {"MESSAGE", "Z5318-000142 at /dev/hidraw3: plugged, ok"}}},
        {R"({"event":"present","already_set":true,"device":{"path":"/dev/hidraw4","serial_number":"Z5318-7",)"
         R"("error":null}})",
         {{"ZIDOVIZEZ_OUTCOME", "already_set"}, {"ZIDOVIZEZ_SERIAL", "Z5318-7"}}},
        {R"({"event":"plugged","device":{"path":"/dev/hidraw5","serial_number":null,"error":{"code":)"
         R"("not_verified","message":"the device does not hold it"}},"attempt":2,"will_retry":true})",
         {{"ZIDOVIZEZ_OUTCOME", "not_verified"}, {"PRIORITY", "3"}, {"ZIDOVIZEZ_WILL_RETRY", "true"},
          {"MESSAGE", "unit at /dev/hidraw5: plugged, not_verified: the device does not hold it"}}},
        {"not json", {{"MESSAGE", "not json"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Line);
        const auto fields = JournalFields(c.Line, "station-1");
        for (const auto &[name, value] : c.Expected) {
            ASSERT_TRUE(fields.count(name)) << name;
            EXPECT_EQ(fields.at(name), value) << name;
        }
    }
    EXPECT_FALSE(JournalFields(R"({"event":"plugged","device":{"serial_number":null}})", "s").count("ZIDOVIZEZ_SERIAL"));
}

} // namespace
