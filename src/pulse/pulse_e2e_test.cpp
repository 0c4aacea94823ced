// End to end: the e2e program runs as a child process against the loopback ingestion server, with
// the real log store on its own data root, real HTTP over libcurl and the real clock.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/testing/build_path.h"
#include "platform/testing/temp_folder.h"
#include "platform/testing/wait.h"
#include "pulse/testing/ingestion_server.h"
#include "pulse/util/json.h"

namespace tlm {
namespace {

constexpr const char* kSecret = "4f3e2d1c-0b9a-8877-6655-443322110000";
// The relaunch's: its requests are told apart from the killed run's by what they carry.
constexpr const char* kRelaunchSecret = "9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d";

struct Child {
  pid_t pid = -1;
  std::filesystem::path stdoutFile;
  std::filesystem::path stderrFile;
};

// Starts the program with the given arguments and environment additions; its output goes to files.
Child spawn(const std::filesystem::path& dir, const std::string& name, const std::vector<std::string>& args,
            const std::map<std::string, std::string>& env) {
  Child child;
  child.stdoutFile = dir / (name + ".out");
  child.stderrFile = dir / (name + ".err");
  std::vector<std::string> argStrings{PULSE_E2E_APP_PATH};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<std::string> envStrings;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    const auto name = entry.substr(0, entry.find('='));
    if (env.count(name) == 0) envStrings.push_back(entry);
  }
  for (const auto& [key, value] : env) envStrings.push_back(key + "=" + value);
  std::vector<char*> argv;
  for (auto& a : argStrings) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);
  child.pid = ::fork();
  if (child.pid == 0) {
    const int out = ::open(child.stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(child.stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  return child;
}

// Waits for the child to end: its exit status, 128 when a signal ended it, or -1 when it still
// ran at the hang guard (then it is killed). The child has no deadline of its own.
int waitExit(const Child& child) {
  int status = 0;
  if (platform::testing::waitUntil([&] { return ::waitpid(child.pid, &status, WNOHANG) == child.pid; })) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
  }
  ::kill(child.pid, SIGKILL);
  ::waitpid(child.pid, nullptr, 0);
  return -1;
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The "seq" of every received log (start-service logs have none), per request; only requests
// under `secret` when one is given.
std::vector<std::vector<std::string>> seqsByRequest(const testing::IngestionServer& server, int* startServiceLogs,
                                                    const char* secret = nullptr) {
  std::vector<std::vector<std::string>> out;
  for (const auto& request : server.requests()) {
    if (request.path != "/logs") continue;
    if (secret != nullptr && request.header("App-Secret") != secret) continue;
    const auto body = Json::parse(request.body, nullptr, false);
    std::vector<std::string> seqs;
    if (!body.is_discarded()) {
      for (const auto& log : body["logs"]) {
        if (log.value("type", "") == "startService") {
          if (startServiceLogs) ++*startServiceLogs;
          continue;
        }
        if (log.contains("properties") && log["properties"].contains("seq")) seqs.push_back(log["properties"]["seq"]);
      }
    }
    out.push_back(seqs);
  }
  return out;
}

std::set<std::string> expectedSeqs(const std::string& tag, int count) {
  std::set<std::string> seqs;
  for (int i = 0; i < count / 2; ++i) {
    seqs.insert(tag + "-a-" + std::to_string(i));
    seqs.insert(tag + "-c-" + std::to_string(i));
  }
  return seqs;
}

class PulseEndToEndTest : public ::testing::Test {
 protected:
  // A child that a failed assertion left running (it has no deadline of its own) goes with the test.
  void TearDown() override {
    for (const pid_t pid : started_) {
      if (::waitpid(pid, nullptr, WNOHANG) != 0) continue;  // ended and reaped
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  Child start(const std::string& name, const std::vector<std::string>& args, const char* secret = kSecret) {
    const auto child = spawn(home_.path(), name, args, env(secret));
    started_.push_back(child.pid);
    return child;
  }
  std::map<std::string, std::string> env(const char* secret) const {
    return {{"VELTO_PULSE_APP_SECRET", secret},
            {"VELTO_PULSE_LOG_URL", server_.url("")},
            {"VELTO_HOME", (home_.path() / "home").string()}};
  }
  platform::testing::TempFolder home_;
  testing::IngestionServer server_;
  std::vector<pid_t> started_;
};

TEST_F(PulseEndToEndTest, EveryAcceptedLogArrivesAndTheSecretStaysMasked) {
  const auto child = start("run", {"300", "r1"});
  ASSERT_EQ(waitExit(child), 0) << readFile(child.stderrFile);
  EXPECT_NE(readFile(child.stdoutFile).find("stored 300\ndelivered"), std::string::npos);

  int startServiceLogs = 0;
  std::multiset<std::string> received;
  for (const auto& seqs : seqsByRequest(server_, &startServiceLogs)) received.insert(seqs.begin(), seqs.end());
  const auto expected = expectedSeqs("r1", 300);
  EXPECT_EQ(std::set<std::string>(received.begin(), received.end()), expected);
  EXPECT_EQ(received.size(), expected.size());  // answered 200 every time: nothing twice
  EXPECT_EQ(startServiceLogs, 1);
  for (const auto& request : server_.requests()) EXPECT_EQ(request.header("App-Secret"), kSecret);

  // Never in clear in what the child wrote at VERBOSE, which does show the requests.
  const auto err = readFile(child.stderrFile);
  EXPECT_NE(err.find("VERBOSE"), std::string::npos);
  EXPECT_EQ(err.find(kSecret), std::string::npos);
}

TEST_F(PulseEndToEndTest, LogsOfBatchesInFlightAtAKillArriveAfterTheRelaunch) {
  testing::ScriptedAnswer hang;
  hang.hang = true;
  server_.script("/logs", hang);
  const auto first = start("first", {"400", "k"});
  ASSERT_TRUE(server_.waitForRequests(3));
  // Killed once every log was accepted (stored) and three batches are in flight.
  platform::testing::waitUntil([&] { return readFile(first.stdoutFile).find("stored") != std::string::npos; });
  ASSERT_NE(readFile(first.stdoutFile).find("stored 400"), std::string::npos);
  ::kill(first.pid, SIGKILL);
  waitExit(first);

  server_.script("/logs", testing::ScriptedAnswer{});
  server_.release();
  const auto second = start("second", {"0", "k2"}, kRelaunchSecret);
  ASSERT_EQ(waitExit(second), 0) << readFile(second.stderrFile);

  // What the second run sent: every log of the first run, and twice only what was in flight. The
  // killed run's requests are told by their secret: the server may take one of them only after the
  // hung answers have freed its threads, when the relaunch has sent already.
  std::set<std::string> inFlight;
  for (const auto& seqs : seqsByRequest(server_, nullptr, kSecret)) inFlight.insert(seqs.begin(), seqs.end());
  std::multiset<std::string> resent;
  for (const auto& seqs : seqsByRequest(server_, nullptr, kRelaunchSecret)) resent.insert(seqs.begin(), seqs.end());
  std::set<std::string> everything(inFlight);
  everything.insert(resent.begin(), resent.end());
  EXPECT_EQ(everything, expectedSeqs("k", 400));
  for (const auto& seq : resent) {
    if (inFlight.count(seq) != 0) continue;  // sent again: it belonged to a killed batch
    EXPECT_EQ(resent.count(seq), 1u) << seq;
  }
}

}  // namespace
}  // namespace tlm
