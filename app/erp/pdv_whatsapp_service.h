#pragma once
// WhatsApp sends through the cloud ERP: one PDF or XML document with a caption to one
// Brazilian number, sent by the WhatsApp instance connected in the ERP. Nothing is sent
// without the operator confirming number and caption in a dialog, nothing is stored and
// nothing is resent.
//
// PdvWhatsappService: the send flow (sharePdf, shareXml) and its rules. The flow renders
// the caption from the company's template, refuses at once a till without the ERP link
// ("Documento não enviado", nothing asked), opens the confirmation dialog and, once
// confirmed, runs the document producer, checks the document and posts it off the UI
// thread with an ERP client of its own, disposed on every path. Its outcome reaches the
// caller once, on the UI thread: `done(true)` when the ERP accepted the document,
// `done(false)` when the operator cancelled, the calling screen was gone or the send
// failed (the failure having been shown: "Documento não enviado" when it was decided
// before the document's request left, "Envio não confirmado" otherwise), or
// `failed(text)` for a template failure before any dialog opened.
//
// PdvAfterSaleWhatsapp: the document of a finished sale (the authorised DANFE NFC-e or
// the non-fiscal receipt) sent through that flow.
//
// The rules (validFile, normalizeBrazilPhone, ...) and the store reads are plain
// synchronous code without widgets; the flow itself needs a QApplication.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "app/common/json.h"

class QWidget;

namespace velmora {

class AppServices;
class ErpBridgeProduction;
class LocalStore;

class PdvWhatsappService {
 public:
  using Values = std::map<std::string, std::string>;
  // Makes the document bytes; runs off the UI thread, only after the confirmation. Its
  // failures (AppError) are failures of the send.
  using Producer = std::function<std::string()>;
  using Done = std::function<void(bool accepted)>;
  using Failed = std::function<void(const std::string& error)>;

  static constexpr int kMaxCaption = 900;                  // UTF-16 units
  static constexpr std::size_t kMaxFileBytes = 8'388'608;  // 8 MiB

  // Sends a PDF. `screen` is the calling screen: the flow stops (false) when it is no
  // longer shown before the dialog opens, and shows no dialog over it once it is gone.
  // `summary` becomes the template value mensagem (and its first amount valor); `title`
  // chooses the category, gives numero and names the dialog. `templateFields` add or
  // override template values.
  static void sharePdf(QWidget* screen, AppServices& services, Producer producer, const std::string& summary,
                       const std::string& fileName, const std::string& title, Done done, Failed failed,
                       const std::string& initialPhone = {}, const Values& templateFields = {});
  // The same for an XML ("application/xml", category xml, no template fields).
  static void shareXml(QWidget* screen, AppServices& services, Producer producer, const std::string& summary,
                       const std::string& fileName, const std::string& initialPhone, const std::string& title,
                       Done done, Failed failed);

  // ---- rules (no widgets) ----
  // 1 to 8,388,608 bytes of a PDF ("%PDF-" and more) or of an XML whose first 120 bytes,
  // blanks and a byte-order mark skipped, begin "<?xml", "<nfeProc" or "<NFe".
  static bool validFile(const std::string& bytes, const std::string& mimetype);
  // "55", area code and number (12 or 13 digits); an input error "Informe telefone com
  // DDD brasileiro." otherwise.
  static std::string normalizeBrazilPhone(const std::string& typed);
  // The phone of the sale's client / of a client, as stored; empty when none.
  static std::string phoneForSale(LocalStore& store, const std::string& saleId);
  static std::string phoneForClient(LocalStore& store, const Json& clientId);
  // A coupon row of the history list that may be sent as the authorised DANFE.
  static bool authorizedCoupon(const Json& row);
  // The first money amount of the summary ("R$ 1.234,56"), or empty.
  static std::string valor(const std::string& summary);
  // 4 to 120 characters of letters, digits, ".", "_" and "-", the first a letter or digit.
  static bool validFileName(const std::string& fileName);
  // The caption proposed for a send (steps before the dialog): the template of the
  // document's category rendered with valor and the caller's fields; at most 900
  // characters, else the failure that asks to adjust the template.
  static std::string message(LocalStore& store, const std::string& summary, const std::string& mimetype,
                             const Values& templateFields, const std::string& title);
  // The confirmed part of a send, off the UI thread: file name, producer, document
  // check, base64 and the ERP route. Returns the ERP's answer.
  static Json deliver(ErpBridgeProduction& erp, const Producer& producer, const std::string& caption,
                      const std::string& number, const std::string& fileName, const std::string& mimetype);
};

class PdvAfterSaleWhatsapp {
 public:
  struct Verified {
    bool fiscal = false;  // the authorised DANFE NFC-e is to be sent
    std::string saleId;
  };
  // The sale numbered `number` must be the one "concluida" sale of that number; with
  // `fiscal`, its queue row must be authorised in production with key, protocol and the
  // protocolled XML. State errors otherwise.
  static Verified verify(LocalStore& store, bool fiscal, int64_t number);
  // What a send of sale `number` is called and holds.
  static std::string title(bool fiscal, int64_t number);
  static std::string fileName(bool fiscal, int64_t number);
  static std::string summary(bool fiscal, int64_t number);
  // The document, checking the sale again first: the DANFE NFC-e PDF, or the non-fiscal
  // receipt on 58 mm when company_paper_mm reads as the integer 58, else on 80 mm.
  static std::string document(LocalStore& store, bool fiscal, int64_t number);

  // Sends the document of the finished sale `number` from `screen` (the completed-sale
  // dialog, the sales history): `fiscal` true for the authorised DANFE NFC-e, false for
  // the non-fiscal receipt. The number field starts with the client's phone. A failure
  // of `verify` reaches `failed` before any dialog; otherwise `done` gets the outcome of
  // PdvWhatsappService::sharePdf.
  static void send(QWidget* screen, AppServices& services, bool fiscal, int64_t number, PdvWhatsappService::Done done,
                   PdvWhatsappService::Failed failed);
};

}  // namespace velmora
