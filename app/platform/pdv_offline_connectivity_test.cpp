#include "app/platform/pdv_offline_connectivity.h"
#include "app/platform/erp_service_address.h"

#include <QCoreApplication>
#include <QTimer>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "app/common/clock.h"
#include "app/platform/preferences.h"
#include "testkit/testkit.h"

using namespace velmora;
using namespace std::chrono_literals;
using Target = PdvConnectivity::Target;

namespace {

// A TCP socket on 127.0.0.1 at a free port.
class LoopbackSocket {
 public:
  LoopbackSocket() {
    _fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (_fd < 0 || bind(_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("bind");
    socklen_t size = sizeof a;
    getsockname(_fd, reinterpret_cast<sockaddr*>(&a), &size);
    _port = ntohs(a.sin_port);
  }
  ~LoopbackSocket() { closeNow(); }
  LoopbackSocket(const LoopbackSocket&) = delete;
  LoopbackSocket& operator=(const LoopbackSocket&) = delete;

  Target target() const { return {"127.0.0.1", _port}; }
  int fd() const { return _fd; }
  void closeNow() {
    if (_fd >= 0) close(_fd);
    _fd = -1;
  }

 private:
  int _fd = -1;
  std::uint16_t _port = 0;
};

// Accepts every connection; counts the ones that arrived so far.
struct Accepting : LoopbackSocket {
  Accepting() { listen(fd(), 16); }
  int accepted() {
    fcntl(fd(), F_SETFL, O_NONBLOCK);
    for (int c; (c = accept(fd(), nullptr, nullptr)) >= 0;) {
      close(c);
      ++_accepted;
    }
    return _accepted;
  }

 private:
  int _accepted = 0;
};

// Nothing listens on its port: a connection is refused at once.
struct Refusing : LoopbackSocket {
  Refusing() { closeNow(); }
};

// Listens but never accepts, and its queue is already full: a new connection's
// handshake is dropped, so the attempt runs into its time-out.
struct Silent : LoopbackSocket {
  Silent() {
    listen(fd(), 0);
    for (int i = 0; i < 3; ++i) {
      const int c = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(target().port);
      connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
      _fillers.push_back(c);
    }
    // The kernel completes a filler's handshake on its own; wait until it fills the queue.
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (!queueFull() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
  }
  // For a listening socket TCP_INFO gives the accept queue's length and its limit.
  bool queueFull() const {
    tcp_info info{};
    socklen_t size = sizeof info;
    if (getsockopt(fd(), IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return false;
    return info.tcpi_unacked > info.tcpi_sacked;
  }
  ~Silent() {
    for (int c : _fillers) close(c);
  }

 private:
  std::vector<int> _fillers;
};

// The future's answer, or none when it did not come within `limit`.
std::optional<bool> answerOf(QFuture<bool> f, std::chrono::milliseconds limit = 10s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!f.isFinished()) {
    if (std::chrono::steady_clock::now() > until) return std::nullopt;
    std::this_thread::sleep_for(5ms);
  }
  return f.result();
}

// A probe of the test's own, with a ManualClock and preferences in a temporary file.
class ConnectivityTest : public ::testing::Test {
 protected:
  testkit::TempDir folder;
  platform::Preferences prefs{folder / "preferences.ini"};
  ManualClock clock{TimePoint(std::chrono::hours(24 * 365 * 55))};
  PdvConnectivity probe{clock, prefs};
};

}  // namespace

TEST_F(ConnectivityTest, TriesTheTargetsInOrderUntilOneConnects) {
  struct Case {
    const char* name;
    std::vector<int> plan;  // per target: 0 refuses, 1 accepts, 2 empty host
    bool answer;
    std::vector<int> accepted;  // per accepting target, in order
  };
  const std::vector<Case> cases = {
      {"first refuses, second accepts", {0, 1}, true, {1}},
      {"first accepts, second never tried", {1, 1}, true, {1, 0}},
      {"both refuse", {0, 0}, false, {}},
      {"empty first target is skipped", {2, 1}, true, {1}},
      {"no target at all", {2, 2}, false, {}},
  };
  for (const Case& c : cases) {
    PdvConnectivity probe(clock, prefs);
    std::vector<std::unique_ptr<Accepting>> accepting;
    std::vector<std::unique_ptr<Refusing>> refusing;
    std::vector<Target> targets;
    for (int kind : c.plan) {
      if (kind == 0) {
        refusing.push_back(std::make_unique<Refusing>());
        targets.push_back(refusing.back()->target());
      } else if (kind == 1) {
        accepting.push_back(std::make_unique<Accepting>());
        targets.push_back(accepting.back()->target());
      } else {
        targets.push_back({"", 443});
      }
    }
    probe.setTargets(targets);
    EXPECT_EQ(answerOf(probe.hasExternalConnection()), c.answer) << c.name;
    EXPECT_EQ(probe.lastKnown(), c.answer) << c.name;
    for (size_t i = 0; i < accepting.size(); ++i)
      EXPECT_EQ(accepting[i]->accepted(), c.accepted[i]) << c.name << " target " << i;
  }
}

TEST_F(ConnectivityTest, AHostNameIsResolvedAndEachOfItsAddressesTried) {
  Accepting server;  // 127.0.0.1 only: "localhost" may list ::1 first, which refuses
  probe.setTargets(std::vector<Target>{{"localhost", server.target().port}});
  EXPECT_EQ(answerOf(probe.hasExternalConnection()), true);
  EXPECT_EQ(server.accepted(), 1);
}

TEST_F(ConnectivityTest, BothTargetsTimingOutAnswerFalseAfterTwoConnectTimeouts) {
  Silent first, second;
  probe.setTargets(std::vector<Target>{first.target(), second.target()});
  const auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(answerOf(probe.hasExternalConnection(), 15s), false);
  const auto took = std::chrono::steady_clock::now() - began;
  EXPECT_GE(took, 2 * PdvConnectivity::kConnectTimeout - 100ms);
  EXPECT_LT(took, 2 * PdvConnectivity::kConnectTimeout + 2s);
  EXPECT_EQ(probe.lastKnown(), false);
}

TEST_F(ConnectivityTest, QueriesDuringAProbeShareItAndNothingIsKnownBeforeItEnds) {
  Silent slow;  // holds the probe for one connect time-out
  Accepting server;
  auto shared = std::make_unique<PdvConnectivity>(clock, prefs);
  shared->setTargets(std::vector<Target>{slow.target(), server.target()});
  EXPECT_EQ(shared->lastKnown(), std::nullopt);
  QFuture<bool> first = shared->hasExternalConnection();
  QFuture<bool> second = shared->hasExternalConnection();
  QFuture<bool> forced = shared->hasExternalConnection(true);
  EXPECT_EQ(shared->lastKnown(), std::nullopt);
  EXPECT_EQ(answerOf(first), true);
  EXPECT_EQ(answerOf(second), true);
  EXPECT_EQ(answerOf(forced), true);
  EXPECT_EQ(shared->lastKnown(), true);
  shared.reset();  // waits for any other probe
  EXPECT_EQ(server.accepted(), 1);
}

TEST_F(ConnectivityTest, AnAnswerIsReusedForFiveSecondsUnlessTheQueryIsForced) {
  Accepting server;
  probe.setTargets(std::vector<Target>{server.target()});
  EXPECT_EQ(answerOf(probe.hasExternalConnection()), true);
  EXPECT_EQ(server.accepted(), 1);

  clock.advance(PdvConnectivity::kFreshFor - 1us);
  EXPECT_EQ(answerOf(probe.hasExternalConnection()), true);
  EXPECT_EQ(server.accepted(), 1) << "served from the last answer";

  EXPECT_EQ(answerOf(probe.hasExternalConnection(true)), true);
  EXPECT_EQ(server.accepted(), 2) << "a forced query probes";

  clock.advance(PdvConnectivity::kFreshFor);
  EXPECT_EQ(answerOf(probe.hasExternalConnection()), true);
  EXPECT_EQ(server.accepted(), 3) << "a 5 s old answer is not reused";

  // A cached "offline" is served the same way.
  Refusing closed;
  probe.setTargets(std::vector<Target>{closed.target()});
  EXPECT_EQ(answerOf(probe.hasExternalConnection(true)), false);
  probe.setTargets(std::vector<Target>{server.target()});
  EXPECT_EQ(answerOf(probe.hasExternalConnection()), false);
  EXPECT_EQ(server.accepted(), 3);

  // A clock set back does not make an old answer look fresh.
  clock.advance(-1s);
  EXPECT_EQ(answerOf(probe.hasExternalConnection()), true);
  EXPECT_EQ(server.accepted(), 4);
}

TEST_F(ConnectivityTest, TheTargetsComeFromTheSettingsWithAPublicResolverByDefault) {
  auto hosts = [&] {
    std::vector<std::string> out;
    for (const Target& t : probe.targets()) out.push_back(t.host + ":" + std::to_string(t.port));
    return out;
  };
  // No ERP service address is kept yet, so the resolver is the only target.
  EXPECT_EQ(hosts(), std::vector<std::string>{"1.1.1.1:443"});
  prefs.setString(PdvConnectivity::kResolverKey, " 9.9.9.9 ");
  EXPECT_EQ(hosts(), std::vector<std::string>{"9.9.9.9:443"});
  prefs.setString(PdvConnectivity::kResolverKey, "");
  EXPECT_TRUE(hosts().empty());
  // Targets set by hand win until they are taken back.
  probe.setTargets(std::vector<Target>{{"127.0.0.1", 8443}, {"", 443}});
  EXPECT_EQ(hosts(), std::vector<std::string>{"127.0.0.1:8443"});
  probe.setTargets(std::nullopt);
  EXPECT_TRUE(hosts().empty());
  // The ERP service address comes first once it is set; a malformed one is skipped.
  prefs.setString(PdvConnectivity::kResolverKey, "1.1.1.1");
  prefs.setString(platform::kErpServiceHostKey, " ERP.Exemplo.com.br ");
  EXPECT_EQ(hosts(), (std::vector<std::string>{"erp.exemplo.com.br:443", "1.1.1.1:443"}));
  prefs.setString(platform::kErpServiceHostKey, "127.0.0.1:8443");
  EXPECT_EQ(hosts(), (std::vector<std::string>{"127.0.0.1:8443", "1.1.1.1:443"}));
  for (const char* bad : {"https://erp.exemplo.com.br", "erp exemplo", "erp.exemplo.com.br:0", "erp:99999", "-x"}) {
    prefs.setString(platform::kErpServiceHostKey, bad);
    EXPECT_EQ(hosts(), std::vector<std::string>{"1.1.1.1:443"}) << bad;
  }
}

TEST_F(ConnectivityTest, StartProbesAtOnceAndMakesOneTimerHowEverOftenCalled) {
  Accepting server;
  auto started = std::make_unique<PdvConnectivity>(clock, prefs);
  started->setTargets(std::vector<Target>{server.target()});
  started->start();
  started->start();
  const auto timers = QCoreApplication::instance()->findChildren<QTimer*>(PdvConnectivity::kTimerName);
  ASSERT_EQ(timers.size(), 1);
  EXPECT_TRUE(timers[0]->isActive());
  EXPECT_EQ(timers[0]->intervalAsDuration(), PdvConnectivity::kPeriod);

  const auto until = std::chrono::steady_clock::now() + 10s;
  while (!started->lastKnown() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(started->lastKnown(), true);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(server.accepted(), 1);

  // Each tick is a forced query, although the last answer is fresh.
  timers[0]->setInterval(20ms);
  const auto ticking = std::chrono::steady_clock::now() + 10s;
  while (server.accepted() < 2 && std::chrono::steady_clock::now() < ticking)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  timers[0]->setInterval(PdvConnectivity::kPeriod);
  EXPECT_GE(server.accepted(), 2);

  // The timer goes with its probe.
  started.reset();
  EXPECT_TRUE(QCoreApplication::instance()->findChildren<QTimer*>(PdvConnectivity::kTimerName).isEmpty());
}
