/*
 * Tests the CUPS sender against a small IPP server on loopback that records each request and
 * answers as a single queue would. FakeIppQueue parses each binary IPP body into its operation,
 * its named attributes and the document that follows them, and builds replies that echo the
 * request id. CupsServerGuard points libcups at this server for a test's scope. The tests check
 * the job and document requests, refusals from an unknown queue or from a queue not accepting
 * jobs, and a port whose server has already been closed.
 */
#include "app/printing/pdv_cups_sender.h"

#include <cups/cups.h>
#include <gtest/gtest.h>

#include <mutex>

#include "testkit/app_error_testing.h"
#include "testkit/test_server.h"

namespace velmora {
namespace {

// A CUPS stand-in on loopback: reads IPP requests (operation, the text attributes and
// the document after the attributes) and answers them as a queue named "Termica" would.
class FakeIppQueue {
 public:
  struct Request {
    int operation = 0;
    std::map<std::string, std::string> attributes;
    std::string document;
  };

  // createJobStatus lets a test make Create-Job fail on the known queue while other operations
  // still succeed.
  explicit FakeIppQueue(int createJobStatus = 0) : _createJobStatus(createJobStatus) {
    _server.route("POST", ".*", [this](const httplib::Request& req, httplib::Response& res) {
      Request r = parse(req.body);
      {
        // The handler runs on the server's thread, so the recorded list is guarded by the mutex,
        // which requests() also takes.
        std::lock_guard lock(_mutex);
        _requests.push_back(r);
      }
      const std::string uri = r.attributes["printer-uri"];
      const bool known = uri.ends_with("/printers/Termica");
      // Any printer-uri that does not end in /printers/Termica gets the not-found status, whatever
      // the operation.
      int status = known ? 0 : 0x0406;  // client-error-not-found
      if (r.operation == 0x0005 && known) status = _createJobStatus;
      std::string extra;
      if (status == 0 && r.operation == 0x0005) {  // Create-Job: the new job
        extra += '\x02';
        put(extra, 0x21, "job-id", std::string("\0\0\0\x07", 4));
        put(extra, 0x23, "job-state", std::string("\0\0\0\x03", 4));
      }
      if (status == 0 && r.operation == 0x000B) {  // Get-Printer-Attributes: an idle PDF queue
        extra += '\x04';
        put(extra, 0x42, "printer-name", "Termica");
        put(extra, 0x45, "printer-uri-supported", uri);
        put(extra, 0x23, "printer-state", std::string("\0\0\0\x03", 4));
        put(extra, 0x22, "printer-is-accepting-jobs", std::string(1, '\x01'));
        put(extra, 0x49, "document-format-supported", "application/pdf");
      }
      res.set_content(answer(req.body, status, extra), "application/ipp");
    });
    _server.start();
  }

  int port() const { return _server.port(); }
  std::vector<Request> requests() {
    std::lock_guard lock(_mutex);
    return _requests;
  }

 private:
  // Reads a big-endian 16-bit value from bytes i and i+1; the caller must make sure both bytes
  // exist.
  static uint16_t u16(const std::string& s, size_t i) {
    return static_cast<uint16_t>((static_cast<unsigned char>(s[i]) << 8) | static_cast<unsigned char>(s[i + 1]));
  }

  static Request parse(const std::string& body) {
    Request r;
    // A body too short for the fixed header and one tag is left unparsed, and its operation stays
    // 0.
    if (body.size() < 9) return r;
    // Bytes 2-3 hold the operation id; the request id in bytes 4-7 is skipped.
    r.operation = u16(body, 2);
    size_t i = 8;
    std::string name;
    while (i < body.size()) {
      const unsigned char tag = body[i++];
      if (tag == 0x03) break;    // end of attributes
      // Tags below 0x10 delimit groups and carry no name or value.
      if (tag < 0x10) continue;  // a group tag
      const uint16_t nameLength = u16(body, i);
      i += 2;
      // An empty name marks a further value of the previous attribute; the map keeps only the last
      // value under that name.
      if (nameLength) name = body.substr(i, nameLength);
      i += nameLength;
      const uint16_t valueLength = u16(body, i);
      i += 2;
      r.attributes[name] = body.substr(i, valueLength);
      i += valueLength;
    }
    // Whatever follows the end tag is the document; min keeps substr valid when the lengths ran
    // past the end of a body with no end tag.
    r.document = body.substr(std::min(i, body.size()));
    return r;
  }

  static void put(std::string& out, unsigned char tag, const std::string& name, const std::string& value) {
    out += static_cast<char>(tag);
    // Names and values are written with 16-bit big-endian lengths, the same layout parse reads.
    out += static_cast<char>(name.size() >> 8), out += static_cast<char>(name.size() & 0xff), out += name;
    out += static_cast<char>(value.size() >> 8), out += static_cast<char>(value.size() & 0xff), out += value;
  }

  static std::string answer(const std::string& request, int status, const std::string& groups) {
    // Version 2.0, followed by the status code in two bytes.
    std::string out("\x02\x00", 2);
    out += static_cast<char>(status >> 8), out += static_cast<char>(status & 0xff);
    // Copies the request id from bytes 4-7 of the request, or writes zeros when the header is
    // short.
    out += request.size() >= 8 ? request.substr(4, 4) : std::string(4, '\0');
    // Every reply opens this group with the charset and language attributes.
    out += '\x01';
    put(out, 0x47, "attributes-charset", "utf-8");
    put(out, 0x48, "attributes-natural-language", "en");
    out += groups;
    out += '\x03';
    return out;
  }

  int _createJobStatus;
  testkit::TestServer _server;
  std::mutex _mutex;
  std::vector<Request> _requests;
};

// Points libcups at the stand-in for the test's life.
struct CupsServerGuard {
  explicit CupsServerGuard(int port) { cupsSetServer(("127.0.0.1:" + std::to_string(port)).c_str()); }
  // Passing nullptr restores the default server, so later tests do not reach this port.
  ~CupsServerGuard() { cupsSetServer(nullptr); }
};

TEST(CupsSender, SendsThePdfBytesUnchangedAsOneTitledJob) {
  FakeIppQueue queue;
  CupsServerGuard guard(queue.port());
  std::string pdf = "%PDF-1.3\n";
  // Every byte value appears in the data, so any handling that stops at NUL or alters bytes would
  // fail the comparison below.
  for (int i = 0; i < 20000; ++i) pdf += static_cast<char>(i * 7);  // binary content, NUL bytes included
  // failure returns (ok) when the call throws nothing.
  ASSERT_EQ(testkit::failure([&] { PdvCupsSender::send("Termica", "Recibo de venda - PDV VELMORA", pdf); }), "(ok)");

  // libcups may ask the queue's attributes first; then one job and its one document.
  std::vector<FakeIppQueue::Request> jobs;
  for (auto& r : queue.requests())
    if (r.operation != 0x000B) jobs.push_back(r);
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(jobs[0].operation, 0x0005) << "Create-Job";
  EXPECT_EQ(jobs[0].attributes["job-name"], "Recibo de venda - PDV VELMORA");
  EXPECT_EQ(jobs[1].operation, 0x0006) << "Send-Document";
  EXPECT_EQ(jobs[1].attributes["document-format"], "application/pdf");
  EXPECT_EQ(jobs[1].attributes["last-document"], std::string(1, '\x01'));
  EXPECT_EQ(jobs[1].document, pdf);
}

TEST(CupsSender, RefusalsAndAnUnreachableServerAreErrors) {
  {
    FakeIppQueue queue;
    CupsServerGuard guard(queue.port());
    EXPECT_TRUE(testkit::failure([] {
                  // Outra is not the known queue, so Create-Job gets not-found.
                  PdvCupsSender::send("Outra", "x", "%PDF");
                }).starts_with("Falha ao enviar o documento para a impressora: "));
    // An empty printer name is rejected before any connection is made.
    EXPECT_EQ(testkit::failure([] { PdvCupsSender::send("", "x", "%PDF"); }), "Nenhuma impressora selecionada.");
  }
  {
    FakeIppQueue busy(0x0507);  // server-error-not-accepting-jobs
    CupsServerGuard guard(busy.port());
    EXPECT_TRUE(testkit::failure([] {
                  PdvCupsSender::send("Termica", "x", "%PDF");
                }).starts_with("Falha ao enviar o documento para a impressora: "));
    for (auto& r : busy.requests()) EXPECT_NE(r.operation, 0x0006) << "no document after a refused job";
  }
  // The server is destroyed at the end of its scope, so the port was in use a moment ago but now
  // has nothing listening, and connecting fails.
  int closedPort = 0;
  {
    FakeIppQueue gone;
    closedPort = gone.port();
  }
  CupsServerGuard guard(closedPort);
  EXPECT_TRUE(testkit::failure([] {
                PdvCupsSender::send("Termica", "x", "%PDF");
              }).starts_with("Falha ao enviar o documento para a impressora: "));
}

}  // namespace
}  // namespace velmora
