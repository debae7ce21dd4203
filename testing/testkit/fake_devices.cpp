/*
 * Serves each fake device program's routes from a loopback TestServer. The constructor registers
 * every (method, path) under the key "METHOD path" with its first answer. Each request's handler
 * copies the current answer under the mutex, holds it for the scripted delay, then sends the
 * status and a JSON body. script() swaps an answer while the server runs, and requests() filters
 * the server's journal.
 */
#include "testkit/fake_devices.h"

#include <regex>

namespace velmora::testkit {

FakeDevicePeer::FakeDevicePeer(const std::vector<std::pair<std::pair<std::string, std::string>, Answer>>& routes) {
  for (const auto& [route, answer] : routes) {
    const std::string key = route.first + " " + route.second;
    _answers[key] = answer;
    // The path is escaped so that regex characters in it match literally in the server's route
    // pattern; a "." in a path would become "\.". The handler captures the key by value.
    _server.route(route.first, std::regex_replace(route.second, std::regex(R"([.?*+^$()\[\]{}|\\])"), R"(\$&)"),
                  [this, key](const httplib::Request&, httplib::Response& res) { handle(key, res); });
  }
  // Listening starts only after every route is registered, and the port is read only once the
  // server has started.
  _server.start();
  _port = _server.port();
}

// Stops serving before the answers the handlers read go.
FakeDevicePeer::~FakeDevicePeer() { _server.stop(); }

void FakeDevicePeer::script(const std::string& method, const std::string& path, Answer answer) {
  std::lock_guard lock(_mutex);
  _answers[method + " " + path] = std::move(answer);
}

void FakeDevicePeer::refuse() { _server.stop(); }

std::vector<JournalEntry> FakeDevicePeer::requests(const std::string& method, const std::string& path) const {
  std::vector<JournalEntry> out;
  for (auto& entry : _server.journal())
    if (entry.method == method && entry.path == path) out.push_back(entry);
  return out;
}

void FakeDevicePeer::handle(const std::string& key, httplib::Response& res) {
  Answer answer;
  {
    std::lock_guard lock(_mutex);
    // The answer is copied under the lock so the delay below runs without holding it, and script()
    // is not blocked meanwhile.
    answer = _answers[key];
  }
  _server.holdAnswer(answer.delay);
  res.status = answer.status;
  res.set_content(answer.body, "application/json");
}

FakePrintBridge::FakePrintBridge()
    : FakeDevicePeer({
          {{"GET", "/printers"}, {.body = R"({"printers":[{"Name":"EPSON TM-T20"},{"Name":"Bematech MP-4200"}]})"}},
          {{"GET", "/tef/status"},
           {.body = R"({"providers":{"paygo_windows":{"detected":false},"clisitef":{"detected":false}}})"}},
          {{"POST", "/drawer/open"}, {.body = R"({"opened":true,"already_processed":false})"}},
      }) {}

FakeEquipmentAgent::FakeEquipmentAgent()
    : FakeDevicePeer({
          {{"GET", "/v1/config"}, {.body = R"({"config":{"enabled":true,"connection":{"type":"serial"}}})"}},
          {{"GET", "/v1/scale/weight"}, {.body = R"({"weight":{"weight_kg":1.5,"connected":true,"stable":true}})"}},
      }) {}

}  // namespace velmora::testkit
