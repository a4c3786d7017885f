#include <gtest/gtest.h>

#include "CRDaemon/IngestUpload.h"
#include "tools/crctl/Checks.h"

namespace {

using namespace std::chrono_literals;
using crctl::State;

TEST(Judgement, AtEachLimit) {
  constexpr std::uint64_t mebibyte = 1U << 20U;
  EXPECT_EQ(crctl::JudgeFreeBytes(mebibyte - 1), State::error);
  EXPECT_EQ(crctl::JudgeFreeBytes(mebibyte), State::warning);
  EXPECT_EQ(crctl::JudgeFreeBytes(64 * mebibyte), State::ok);
  EXPECT_EQ(crctl::JudgeAge(1h - 1s), State::ok);
  EXPECT_EQ(crctl::JudgeAge(1h), State::warning);
  EXPECT_EQ(crctl::JudgeAge(24h), State::error);
  EXPECT_EQ(crctl::JudgeHeldLock(130s), State::ok);
  EXPECT_EQ(crctl::JudgeHeldLock(131s), State::error);
  for (const int status : {200, 302, 399, 400, 422}) EXPECT_EQ(crctl::JudgeStatus(status), State::ok) << status;
  for (const int status : {0, 401, 403, 404, 500, 503}) EXPECT_EQ(crctl::JudgeStatus(status), State::error) << status;
  EXPECT_EQ(crctl::JudgeStatus(429), State::warning);
}

TEST(Judgement, HostOfAnUrl) {
  EXPECT_EQ(upload::HostOf("https://ingest.example/ingest"), "ingest.example");
  EXPECT_EQ(upload::HostOf("https://user:word@ingest.example:8443?a@b"), "ingest.example");
  EXPECT_EQ(upload::HostOf("http://[::1]:80/ingest"), "::1");
  EXPECT_EQ(upload::HostOf("ingest.example"), "");
}

}  // namespace
