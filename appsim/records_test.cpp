// The stand-in's lists of what it received.
#include "appsim/records.h"

#include <gtest/gtest.h>

namespace appsim {
namespace {

TEST(Records, EachListKeepsItsLatestTenThousandInOrder) {
  Records records;
  // The last five adds push out 0 to 4, so requests run from 5 to 10,004. Telemetry gets the even
  // numbers from 0 to 10,004, 5,003 of them, and so stays below the limit.
  for (int i = 0; i < 10'005; ++i) {
    records.requests.Add({{"n", i}});
    if (i % 2 == 0) records.telemetry.Add({{"n", i}});
  }
  const nlohmann::json requests = records.requests.All();
  ASSERT_EQ(requests.size(), 10'000u);
  EXPECT_EQ(requests.front()["n"], 5);
  EXPECT_EQ(requests.back()["n"], 10'004);
  for (std::size_t i = 1; i < requests.size(); ++i) ASSERT_EQ(requests[i]["n"], requests[i - 1]["n"].get<int>() + 1);
  const nlohmann::json telemetry = records.telemetry.All();
  ASSERT_EQ(telemetry.size(), 5'003u);
  EXPECT_EQ(telemetry.front()["n"], 0);

  // Clearing one list must leave the other as it was.
  records.requests.Clear();
  EXPECT_EQ(records.requests.All(), nlohmann::json::array());
  EXPECT_EQ(records.telemetry.All().size(), 5'003u);
}

}  // namespace
}  // namespace appsim
