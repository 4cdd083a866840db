#include "http/web_guard.h"

#include <gtest/gtest.h>

namespace moltrix::http {
namespace {

TEST(WebGuardTest, RateLimitRefusesPastTheBurstAndHeadersGoOnEveryAnswer) {
  WebSettings s;
  s.source = "test";
  s.headers = {{"X-Content-Type-Options", "nosniff"}};
  s.rate_limit.interval = std::chrono::hours(1);  // no token comes back during the test
  s.rate_limit.burst = 2;
  Result<std::shared_ptr<WebGuard>> guard = WebGuard::Make(s);
  ASSERT_TRUE(guard.ok()) << guard.status().message();
  int reached = 0;
  Handler handler = (*guard)->Guard([&](const Request&) {
    ++reached;
    return Response();
  });
  std::vector<int> statuses;
  for (int i = 0; i < 3; ++i) {
    Response r = handler(Request());
    statuses.push_back(r.status);
    ASSERT_EQ(r.headers.back(), (Header{"X-Content-Type-Options", "nosniff"})) << i;
  }
  EXPECT_EQ(statuses, (std::vector<int>{200, 200, 429}));
  EXPECT_EQ(reached, 2);

  // An update starts a fresh bucket with the new limit; none at all lets everything by.
  s.rate_limit = {};
  ASSERT_TRUE((*guard)->Update(s).ok());
  for (int i = 0; i < 5; ++i) EXPECT_EQ(handler(Request()).status, 200);
}

}  // namespace
}  // namespace moltrix::http
