#pragma once
// Sends finished PDF bytes to a CUPS queue as one job, unchanged: the print port's
// last step. The CUPS server is the system's (CUPS_SERVER and client.conf as libcups
// reads them).
#include <string>

namespace velmora {

class PdvCupsSender {
 public:
  // One PDF job titled `title` on the queue `printer`. State error with CUPS's reason
  // when the server refuses or cannot be reached.
  static void send(const std::string& printer, const std::string& title, const std::string& pdfBytes);
};

}  // namespace velmora
