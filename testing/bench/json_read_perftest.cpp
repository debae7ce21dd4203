// json_read_perftest: reading outside JSON text, as the app reads a peer's answer
// (parsePeerJson) and as the engine reads a request (repeated keys kept), over one object
// of 100,000 and of 500,000 members, an object of 12 MB and a catalogue-like list of
// 12 MB. With --ordered-map, nlohmann's own reader of the ordered JSON too (one search of
// the object per member), on the shapes of at most 100,000 members: larger ones take it
// minutes to hours. Prints the best of three runs of each, in milliseconds, and the
// machine's load. A measuring program, never registered with CTest.
//
//   build/bin/json_read_perftest [--ordered-map]
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "app/common/json.h"
#include "app/common/peer_json.h"
#include "contract/json_tree.h"
#include "perf_report.h"

namespace {

using velmora::Json;

// One object of members "k0": 0, "k1": 1, ... until `count` members or `bytes` bytes.
std::string wideObject(std::size_t count, std::size_t bytes) {
  std::string text = "{";
  for (std::size_t i = 0; i < count && text.size() + 24 < bytes; ++i)
    text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
  return text + "}";
}

// A list of product records of about `bytes` bytes.
std::string catalogue(std::size_t bytes) {
  std::string text = "{\"items\":[";
  for (std::size_t i = 0; text.size() + 200 < bytes; ++i)
    text += std::string(i ? "," : "") + "{\"id\":\"PRODERP_" + std::to_string(100000 + i) +
            "\",\"name\":\"Produto de nome comprido " + std::to_string(i) +
            "\",\"price\":10.5,\"stock\":" + std::to_string(i % 97) + ",\"barcode\":\"789" + std::to_string(i) +
            "\",\"tags\":[1,2]}";
  return text + "]}";
}

template <typename F>
double bestOfThree(F&& f) {
  double best = 0;
  for (int run = 0; run < 3; ++run) {
    const double ms = timed(f);
    if (run == 0 || ms < best) best = ms;
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const bool orderedMap = argc > 1 && std::string_view(argv[1]) == "--ordered-map";
  struct Shape {
    const char* name;
    std::string text;
    std::size_t members;
  };
  const std::size_t kTwelveMb = 12u << 20;
  std::vector<Shape> shapes;
  shapes.push_back({"object_100k_members", wideObject(100'000, kTwelveMb), 100'000});
  shapes.push_back({"object_500k_members", wideObject(500'000, kTwelveMb), 500'000});
  shapes.push_back({"object_12mb", wideObject(~std::size_t{0}, kTwelveMb), 0});
  shapes.push_back({"catalogue_12mb", catalogue(kTwelveMb), 0});

  Json report = Json{{"load_at_start", machineLoad()}, {"shapes", Json::array()}};
  for (Shape& shape : shapes) {
    Json row = Json{{"shape", shape.name}, {"bytes", shape.text.size()}};
    std::size_t size = 0;
    row["peer_reader_ms"] = bestOfThree([&] { size = velmora::parsePeerJson(shape.text).size(); });
    row["top_level_members"] = size;
    velmora::contract::JsonTreeOptions keepBoth;
    keepBoth.repeated = velmora::contract::RepeatedKey::KeepBoth;
    row["request_reader_ms"] = bestOfThree([&] {
      Json tree;
      velmora::contract::readJsonTree(shape.text, tree, keepBoth);
    });
    if (orderedMap && shape.members > 0 && shape.members <= 100'000)
      row["ordered_map_reader_ms"] = timed([&] { size = Json::parse(shape.text, nullptr, false).size(); });
    report["shapes"].push_back(row);
    std::fprintf(stderr, "%s\n", row.dump().c_str());
  }
  report["load_at_end"] = machineLoad();
  report["memory"] = processMemory();
  std::cout << report.dump(2) << std::endl;
  return 0;
}
