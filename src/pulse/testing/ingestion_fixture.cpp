/*
 * Sets up each ingestion test with a real client and, at tear-down, stops the client and the
 * loopback server before checking every captured line for the fixture's secrets.
 */
#include "pulse/testing/ingestion_fixture.h"

#include "pulse/testing/guarded_session.h"

namespace tlm::testing {

void IngestionFixture::SetUp() {
  HttpFixture::SetUp();
  makeClient();
}

void IngestionFixture::TearDown() {
  // Client and server go first, so no later line escapes the check below.
  client_.reset();
  server_.stop();
  for (const auto& line : loggedLines()) {
    for (const auto& secret : secrets_) {
      EXPECT_EQ(line.text.find(secret), std::string::npos) << "a secret in clear: " << line.text;
    }
  }
  HttpFixture::TearDown();
}

// Drops the old client before building the next.
void IngestionFixture::makeClient() {
  client_.reset();
  HttpClient::Configuration configuration;
  configuration.sessionOptions = guardedSessionOptions();
  client_ = HttpClient::create(std::move(configuration));
  runLoop().runUntilIdle();  // the first reachability notification
}

}  // namespace tlm::testing
