#pragma once
// The engine's log: standard error, one line per entry, the local date and time first
// ("2026/03/05 10:16:00 "). Standard output carries the answer alone, so the technical
// side of a failure (libcurl's own text) goes here, while the answer's `error` speaks to
// the operator. The app keeps what the engine writes here in its failure log.
#include <string>
#include <string_view>

namespace brantel {

// `text` after the local date and time, with line breaks inside it made blanks, and a
// line feed.
std::string datedLogLine(std::string_view text);

// Writes `lines` on standard error, whole. A closed or failing standard error loses
// them; nothing else changes.
void writeLog(std::string_view lines);

}  // namespace brantel
