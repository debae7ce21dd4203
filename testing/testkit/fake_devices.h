#pragma once
// Fake local device programs for tests, on a loopback TestServer at a free port: the print
// bridge (GET /printers, GET /tef/status, POST /drawer/open) and the equipment agent
// (GET /v1/config, GET /v1/scale/weight). Each keeps what arrived (method, target,
// headers and the body's exact bytes) and answers as the test scripts it: a status, a
// body, a delay before the answer; `refuse()` stops listening, so connections are refused.
//
//   FakePrintBridge bridge;
//   bridge.script("POST", "/drawer/open", {.status = 500, .body = R"({"error":"sem papel"})"});
//   parts.devicePorts = PdvDevicePorts{bridge.port(), agent.port()};  // AppServices::Parts
//   ... bridge.requests() ...
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "testkit/test_server.h"

namespace velmora::testkit {

class FakeDevicePeer {
 public:
  struct Answer {
    int status = 200;
    std::string body = "{}";
    std::chrono::milliseconds delay{0};
  };

  // Scripts the answer of `method` `path` (the path without the query) from now on.
  void script(const std::string& method, const std::string& path, Answer answer);
  // Stops listening: later connections to the port are refused.
  void refuse();
  int port() const { return _port; }
  // What arrived, in order (also requests still waiting for a delayed answer are left out).
  std::vector<JournalEntry> requests() const { return _server.journal(); }
  // The requests of `method` `path`.
  std::vector<JournalEntry> requests(const std::string& method, const std::string& path) const;

  ~FakeDevicePeer();

 protected:
  // Routes each (method, path) with its first answer, then starts listening.
  explicit FakeDevicePeer(const std::vector<std::pair<std::pair<std::string, std::string>, Answer>>& routes);

 private:
  void handle(const std::string& key, httplib::Response& res);

  TestServer _server;
  int _port = 0;
  mutable std::mutex _mutex;
  std::map<std::string, Answer> _answers;
};

// Answers by default: two printers, no TEF software, the drawer opened.
class FakePrintBridge : public FakeDevicePeer {
 public:
  FakePrintBridge();
};

// Answers by default: a serial scale enabled, a stable connected reading of 1.5 kg.
class FakeEquipmentAgent : public FakeDevicePeer {
 public:
  FakeEquipmentAgent();
};

// Both programs. As the first base of a fixture, they listen before the fixture's other
// bases are built, so services built there can be handed their ports.
struct FakeDevicePrograms {
  FakePrintBridge bridge;
  FakeEquipmentAgent agent;
};

}  // namespace velmora::testkit
