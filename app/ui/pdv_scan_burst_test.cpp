#include "app/ui/pdv_scan_burst.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using velmora::ui::PdvScanBurst;

TEST(PdvScanBurst, OnlyARunAtAScannersPaceEndedByEnterIsARead) {
  // Each step: a key typing `text` at `ms`, Enter at `ms` (text "\n") or another key
  // ("\b"). The last step is Enter; `read` is what it gives.
  struct Step {
    const char* text;
    int ms;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
    std::string read;
  } cases[] = {
      {"a code alone", {{"7", 0}, {"8", 5}, {"9", 10}, {"\n", 15}}, "789"},
      {"after a name typed slowly",
       {{"s", 0}, {"a", 300}, {"b", 600}, {"o", 900}, {"7", 2000}, {"8", 2010}, {"9", 2020}, {"\n", 2030}},
       "789"},
      {"gaps of exactly the limit", {{"A", 0}, {"-", 40}, {"1", 80}, {"\n", 120}}, "A-1"},
      {"a name typed slowly", {{"s", 0}, {"a", 300}, {"b", 600}, {"o", 900}, {"\n", 1200}}, ""},
      {"two keys pressed together", {{"s", 0}, {"a", 10}, {"\n", 20}}, ""},
      {"one gap too long", {{"7", 0}, {"8", 41}, {"9", 50}, {"\n", 60}}, ""},
      {"Enter late", {{"7", 0}, {"8", 5}, {"9", 10}, {"\n", 300}}, ""},
      {"another key inside the run", {{"7", 0}, {"8", 5}, {"\b", 8}, {"9", 10}, {"\n", 15}}, ""},
      {"a key time that went back", {{"7", 100}, {"8", 50}, {"9", 60}, {"\n", 70}}, ""},
  };
  for (const Case& c : cases) {
    PdvScanBurst burst;
    std::string read = "(none)";
    for (const Step& step : c.steps) {
      const PdvScanBurst::Ms at{step.ms};
      if (std::string(step.text) == "\n")
        read = burst.entered(at);
      else if (std::string(step.text) == "\b")
        burst.interrupted();
      else {
        burst.typed(step.text, at);
        // Held keys of a dialog wait on this: the next key continues the run only
        // within the gap.
        EXPECT_TRUE(burst.continues(at + PdvScanBurst::kScannerGap)) << c.what;
        EXPECT_FALSE(burst.continues(at + PdvScanBurst::kScannerGap + PdvScanBurst::Ms{1})) << c.what;
      }
    }
    EXPECT_EQ(read, c.read) << c.what;
    // The run ended with Enter: a second Enter at once reads nothing.
    EXPECT_FALSE(burst.continues(PdvScanBurst::Ms{c.steps.back().ms})) << c.what;
    EXPECT_EQ(burst.entered(PdvScanBurst::Ms{c.steps.back().ms + 1}), "") << c.what;
  }
}
