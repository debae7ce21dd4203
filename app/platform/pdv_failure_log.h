#pragma once
// The failure log: every uncaught screen or platform failure, and the technical text of
// a failed exchange the fiscal engine reported beside its answer (libcurl's own words,
// while the answer speaks Portuguese to the operator), is appended to one text file in
// the app's Velmora folder. Nothing reads, rotates or trims it.
//
// An entry is: a line break; "[" local time "] " and the source tag; a line break and
// the failure's text; a line break and the stack trace; a line break.
#include <filesystem>
#include <string>

#include "app/common/clock.h"

namespace velmora::platform {

// Which hook caught the failure; Engine: the technical text of one engine run.
enum class FailureSource { Framework, Platform, BrokenScreen, Engine };

// One fixed word per hook.
std::string failureSourceTag(FailureSource source);

std::string failureLogEntry(TimePoint t, FailureSource source, const std::string& error, const std::string& stack);

// velmoraFolder()/pdv_falhas.log; throws when there is no application data folder.
std::filesystem::path failureLogPath();
// How screens name the file: the application data folder as %APPDATA%.
std::string failureLogDisplayPath();

// The calling thread's stack, one frame a line.
std::string currentStackTrace();

// Appends one entry (time from Clock::system()) and flushes it to disk. Never throws:
// an entry that cannot be written is lost. Entries from different threads never mix.
// The file is opened without following a symbolic link, written only when it is a
// plain file, and kept at mode 0600.
void savePdvFailure(const std::string& error, const std::string& stack, FailureSource source);

}  // namespace velmora::platform
