// The heavy-work gate: at most its slots at once, the rest served in the order they came;
// the heavy rows wait for a turn while the others do not, and a streamed answer gives its
// turn back once it is made.
#include "http/work_gate.h"

#include <chrono>
#include <thread>
#include <vector>

#include "attendance_fixture.h"

namespace mivak {
namespace {

// Waits (at most ten seconds) until `done` holds; whether it did.
template <class Pred>
bool eventually(Pred done) {
  for (int i = 0; i < 2000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return done();
}

TEST(WorkGate, BoundsTheHoldersAndServesTheWaitersInOrder) {
  WorkGate gate(2);
  std::vector<WorkGate::Turn> held{gate.enter(), gate.enter()};
  EXPECT_EQ(gate.running(), 2u);

  std::mutex mu;
  std::vector<int> order;
  std::vector<std::thread> waiters;
  std::vector<WorkGate::Turn> got(3);
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&, i] {
      got[i] = gate.enter();
      std::lock_guard lk(mu);
      order.push_back(i);
    });
    // Each waiter is queued before the next one asks.
    ASSERT_TRUE(eventually([&] { return gate.waiting() == static_cast<std::size_t>(i + 1); }));
  }
  auto entered = [&] {
    std::lock_guard lk(mu);
    return order.size();
  };
  held[0].reset();
  ASSERT_TRUE(eventually([&] { return entered() == 1u; }));
  EXPECT_EQ(gate.waiting(), 2u);
  held[1].reset();
  ASSERT_TRUE(eventually([&] { return gate.waiting() == 1u; }));
  EXPECT_EQ(gate.running(), 2u);
  waiters[0].join();
  waiters[1].join();
  EXPECT_EQ(order, (std::vector<int>{0, 1}));
  got[0].reset();
  waiters[2].join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  got.clear();
  EXPECT_EQ(gate.running(), 0u);
  EXPECT_EQ(gate.waiting(), 0u);
}

TEST(WorkGate, NoSlotsMeansNoBound) {
  WorkGate gate(0);
  std::vector<WorkGate::Turn> held;
  for (int i = 0; i < 50; ++i) held.push_back(gate.enter());
  EXPECT_EQ(gate.waiting(), 0u);
}

TEST(WorkGate, SlotsFollowTheCoresWithinBounds) {
  for (auto [cores, slots] : std::vector<std::pair<unsigned, std::size_t>>{{0, 2}, {1, 2}, {4, 6}, {8, 12}, {9, 13},
                                                                            {15, 22}, {64, 24}})
    EXPECT_EQ(WorkGate::slotsForCores(cores), slots) << cores;
}

class HeavyRoutes : public testing::AttendanceFixture {};

TEST_F(HeavyRoutes, WaitForATurnAndGiveItBackOnceStreamed) {
  std::int64_t shift = addShift("09:00", "17:00");
  for (int i = 0; i < 3; ++i) addEmployee("E" + std::to_string(i), shift);
  const std::string tok = token("*", "admin", "admin");
  WorkGate& gate = *app().heavyGate;
  std::vector<WorkGate::Turn> held;
  for (std::size_t i = 0; i < gate.slots(); ++i) held.push_back(gate.enter());

  testing::HttpResult list;
  std::thread client([&] { list = server().get("/api/employees/list", tok); });
  ASSERT_TRUE(eventually([&] { return gate.waiting() == 1u; }));
  // A light route is not held up by the heavy ones.
  EXPECT_EQ(server().get("/api/departments/list", tok).status, 200);

  held.clear();
  client.join();
  EXPECT_EQ(list.status, 200) << list.body;
  EXPECT_EQ(list.json()["count"], 3);
  // The streamed list has given its turn back.
  EXPECT_TRUE(eventually([&] { return gate.running() == 0u; }));
}

}  // namespace
}  // namespace mivak
