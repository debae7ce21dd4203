// The person form with its lookups as test doubles: the automatic CNPJ lookup's wait,
// the two ways the lookups fill fields, answers dropped when the field changed or the
// dialog closed, the save checks in order and the 16 values it returns. Then over the
// public services at the fake registry: the requests, refusals, a late answer and one
// that is not UTF-8.
#include "app/registers/pdv_person_fiscal_form.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "app/common/app_error.h"
#include "app/platform/http_client.h"
#include "app/platform/preferences.h"
#include "app/registers/pdv_public_lookups.h"
#include "testkit/fake_public_registry.h"
#include "testkit/testkit.h"
#include "testkit/ui_testing.h"

namespace velmora {
namespace {

using testkit::waitForBackgroundIdle;
using testkit::waitUntil;
using Steady = std::chrono::steady_clock;

const char* const kCnpj = "11222333000181";  // valid check digits

// The two lookups as the form calls them, off the UI thread: each call is recorded with
// its time, and waits while the gate is closed.
struct Lookups {
  // The state is shared between the test thread and the worker threads where the form runs its
  // lookups. Each lambda captures the shared_ptr by copy, so a lookup still running keeps the
  // state alive. Every member is read and written only under mutex.
  struct State {
    std::mutex mutex;
    std::condition_variable opened;
    // Starts open, so lookups answer at once unless a test calls hold(); waiters sleep on opened
    // until open() sets this back to true.
    bool gateOpen = true;
    // Each call appends its digits and the time it arrived before it waits at the gate. The counts
    // therefore rise as soon as the form asks, even while held, and tests use that to know a
    // lookup is in flight.
    std::vector<std::pair<std::string, Steady::time_point>> cnpjCalls, cepCalls;
    // The default empty object answers a CNPJ lookup without any value, so it fills nothing unless
    // a test sets it.
    Json cnpjAnswer = Json::object();
    // When set, the CNPJ lambda throws this text through throwState instead of answering; the form
    // then shows it inside its "Consulta CNPJ indisponivel" line.
    std::optional<std::string> cnpjFailure;
    // nullopt is how the CEP lambda reports "not found"; the form then shows its "Não foi possível
    // localizar o CEP" line and changes no field.
    std::optional<Json> cepAnswer;
  };
  std::shared_ptr<State> state = std::make_shared<State>();

  // Opening the gate first releases any lookup still held. Without it, a blocked worker would keep
  // waitForBackgroundIdle from ever seeing the pool idle when the fixture ends.
  ~Lookups() {
    open();
    waitForBackgroundIdle();
  }
  // Builds a fresh pair of callables on each call, but all of them share one State. Counts
  // therefore accumulate across every form a fixture makes, which is why tests compare against a
  // count taken before.
  PdvPersonFormLookups make() const {
    PdvPersonFormLookups l;
    // The digits arrive already stripped: a field holding "11.222.333/0001-81" is recorded as
    // kCnpj.
    l.cnpj = [s = state](const std::string& digits) {
      std::unique_lock lock(s->mutex);
      s->cnpjCalls.emplace_back(digits, Steady::now());
      // The wait returns at once when the gate is open. Otherwise it releases the mutex while
      // blocked, so the test thread can still read counts and call open(). The predicate is
      // rechecked on every wakeup.
      s->opened.wait(lock, [&] { return s->gateOpen; });
      // The failure is checked only after the gate, so a held failing lookup also stays "running"
      // until open().
      if (s->cnpjFailure) throwState(*s->cnpjFailure);
      return s->cnpjAnswer;
    };
    l.cep = [s = state](const std::string& digits) {
      std::unique_lock lock(s->mutex);
      s->cepCalls.emplace_back(digits, Steady::now());
      s->opened.wait(lock, [&] { return s->gateOpen; });
      // The copy returned is taken while the lock is still held, so a test that changes cepAnswer
      // later affects only later calls.
      return s->cepAnswer;
    };
    return l;
  }
  // Only calls that reach the wait after this point block; a call already past the gate answers
  // normally.
  void hold() {
    std::lock_guard lock(state->mutex);
    state->gateOpen = false;
  }
  // The flag is set under the lock and the notify comes after the lock is released, so woken
  // waiters can take the mutex at once. Because of the predicate, a waiter that arrives after the
  // notify sees true and does not sleep.
  void open() {
    {
      std::lock_guard lock(state->mutex);
      state->gateOpen = true;
    }
    state->opened.notify_all();
  }
  // Read under the lock because the lambdas append from worker threads.
  size_t cnpjCount() {
    std::lock_guard lock(state->mutex);
    return state->cnpjCalls.size();
  }
  size_t cepCount() {
    std::lock_guard lock(state->mutex);
    return state->cepCalls.size();
  }
  // Returns a copy, so the caller can index it after the lock is gone without racing a new append.
  std::vector<std::pair<std::string, Steady::time_point>> cnpjCalls() {
    std::lock_guard lock(state->mutex);
    return state->cnpjCalls;
  }
};

// Reads a field's current text by its key; throws nothing of its own and relies on field() for the
// lookup.
QString text(PdvPersonFiscalForm& f, const char* key) { return f.field(key)->text(); }
// Both buttons are found by object name, so renaming them in the form breaks these helpers
// silently by returning null.
QPushButton* cnpjButton(PdvPersonFiscalForm& f) { return f.findChild<QPushButton*>("lookup_partner_cnpj"); }
QPushButton* cepButton(PdvPersonFiscalForm& f) { return f.findChild<QPushButton*>("lookup_partner_cep"); }
// Tests wait for this before checking fields, because the form applies an answer only when the
// lookup finishes.
bool idle(PdvPersonFiscalForm& f) { return !f.cnpjRunning() && !f.cepRunning(); }

class PersonFormTest : public ::testing::Test {
 protected:
  // Each form gets its own callables over the shared Lookups state, and is shown non-modally so
  // the test keeps control.
  std::unique_ptr<PdvPersonFiscalForm> form(const Json& initial = Json::object(),
                                            PdvRegisterEntryPoints::PersonFormOptions options = {}) {
    auto f = std::make_unique<PdvPersonFiscalForm>(lookups.make(), "Novo cliente — cadastro completo", initial,
                                                   options);
    // The qualified call is needed because the class also declares a static show(owner, …), which
    // hides the inherited member.
    f->QDialog::show();
    return f;
  }
  Lookups lookups;
};

TEST_F(PersonFormTest, ShowsTheNamedFieldsInOrderAndHidesNotesAndRntrcUnlessAsked) {
  // The numero value is a JSON number and must show as "120". The null ibge must show as empty.
  // "other" is not a field key and must not disturb construction.
  auto f = form(Json{{"name", "Ana"}, {"numero", 120}, {"ibge", nullptr}, {"other", "x"}});
  EXPECT_EQ(f->windowTitle(), "Novo cliente — cadastro completo");
  EXPECT_TRUE(f->windowFlags().testFlag(Qt::Popup));
  EXPECT_EQ(text(*f, "name"), "Ana");
  EXPECT_EQ(text(*f, "numero"), "120");
  EXPECT_EQ(text(*f, "ibge"), "");
  // Each key in keys has a line edit named with the "fiscal_address_" prefix.
  for (const char* key : PdvPersonFiscalForm::keys)
    ASSERT_NE(f->findChild<QLineEdit*>(QString("fiscal_address_") + key), nullptr) << key;
  // Without options, notes and rntrc are hidden, and so is the message label while the message is
  // empty.
  EXPECT_FALSE(f->field("notes")->isVisibleTo(f.get()));
  EXPECT_FALSE(f->field("rntrc")->isVisibleTo(f.get()));
  EXPECT_EQ(f->message(), "");
  EXPECT_FALSE(f->findChild<QLabel*>("pdvPersonFormMessage")->isVisibleTo(f.get()));
  for (const char* label : {"Endereço completo", "Dados fiscais e contato",
                            "O código IBGE deve corresponder ao município real. Campos inexistentes no ERP não serão "
                            "inventados."}) {
    bool found = false;
    for (QLabel* l : f->findChildren<QLabel*>()) found = found || l->text() == QString::fromUtf8(label);
    EXPECT_TRUE(found) << label;
  }
  // Tab follows the form as laid out: name, document, "Buscar CNPJ", then the address.
  EXPECT_EQ(QApplication::focusWidget(), f->field("name"));
  // Each Tab press must move focus one stop along the laid-out order, with the CNPJ button between
  // document and the first address field.
  QTest::keyClick(f->field("name"), Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), f->field("document"));
  QTest::keyClick(f->field("document"), Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), cnpjButton(*f));
  QTest::keyClick(cnpjButton(*f), Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), f->field("logradouro"));

  // Turning on both options shows the two fields that are hidden by default.
  auto partner = form({}, {.showNotes = true, .showRntrc = true});
  EXPECT_TRUE(partner->field("notes")->isVisibleTo(partner.get()));
  EXPECT_TRUE(partner->field("rntrc")->isVisibleTo(partner.get()));
}

// Typing in the document field: the lookup runs once, 550 ms after the last change that
// leaves a valid CNPJ, and never for anything else.
TEST_F(PersonFormTest, TheAutomaticCnpjLookupWaitsForTheLastChangeOfAValidCnpj) {
  // Each row types `typed` at once. When `after` is non-empty, it types `after` 200 ms later,
  // which restarts the 550 ms wait. In "a 15th digit in time", the "9" arrives before the wait
  // ends and leaves 15 digits, so nothing is asked. In "punctuation restarts the wait", the
  // trailing "-" keeps 14 valid digits, so the lookup happens and is timed from the "-".
  struct Case {
    const char* name;
    QString typed;
    QString after;  // typed 200 ms after `typed`
    bool looksUp;
  } cases[] = {
      {"valid CNPJ", kCnpj, "", true},
      {"a 15th digit in time", kCnpj, "9", false},
      {"punctuation restarts the wait", "11.222.333/0001-81", "-", true},
      {"wrong check digits", "11222333000182", "", false},
      {"a CPF", "52998224725", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Counts are shared across cases, so each case compares against the count before its own form.
    const size_t before = lookups.cnpjCount();
    auto f = form();
    f->field("document")->setFocus();
    QTest::keyClicks(f->field("document"), c.typed);
    auto lastKey = Steady::now();
    if (!c.after.isEmpty()) {
      QTest::qWait(200);
      QTest::keyClicks(f->field("document"), c.after);
      lastKey = Steady::now();
    }
    if (c.looksUp) {
      // Three seconds is a generous ceiling; the timing itself is checked below.
      ASSERT_TRUE(waitUntil([&] { return lookups.cnpjCount() > before; }, 3000));
      const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
          lookups.cnpjCalls().back().second - lastKey);
      // The lower bound sits just under the 550 ms wait. The upper bound is loose so a loaded
      // machine does not fail the case.
      EXPECT_GE(waited.count(), 540);
      EXPECT_LT(waited.count(), 1100);
      EXPECT_EQ(lookups.cnpjCalls().back().first, kCnpj);
      ASSERT_TRUE(waitUntil([&] { return idle(*f); }));
    }
    // Waiting longer than the 550 ms delay shows that no late or second lookup follows and that no
    // timer is left pending.
    QTest::qWait(800);
    EXPECT_EQ(lookups.cnpjCount(), before + (c.looksUp ? 1 : 0));
    EXPECT_FALSE(f->autoLookupPending());
  }
}

TEST_F(PersonFormTest, TheCnpjLookupFillsOnlyEmptyFieldsAndCountsThem) {
  // The answer carries a blank numero and a whitespace-only complemento to show that blank answer
  // values never count as filled.
  lookups.state->cnpjAnswer = Json{{"name", "ALFA COMERCIO LTDA"}, {"logradouro", "RUA DAS FLORES"},
                                   {"numero", ""},  // empty values fill nothing
                                   {"complemento", "  "},
                                   {"bairro", "CENTRO"},
                                   {"cidade", "SAO PAULO"},
                                   {"uf", "SP"},
                                   {"cep", "01310100"},
                                   {"ibge", "3550308"},
                                   {"phone", "1133334444"},
                                   {"email", "contato@alfa.com.br"}};
  // name and email are already set and must survive; cidade holds only spaces and counts as empty.
  auto f = form(Json{{"name", "Alfa (loja do centro)"}, {"cidade", "  "}, {"email", "compras@alfa.com.br"}});
  // A CPF is refused before any request.
  f->field("document")->setText("529.982.247-25");
  // "529.982.247-25" has 11 digits, so the button refuses it without calling the lookup.
  cnpjButton(*f)->click();
  EXPECT_EQ(f->message(), "Informe um CNPJ valido de 14 digitos.");
  EXPECT_EQ(lookups.cnpjCount(), 0u);

  // The lookup is held so the busy state can be inspected while it runs.
  lookups.hold();
  f->field("document")->setText("11.222.333/0001-81");
  cnpjButton(*f)->click();
  // Setting the text armed the automatic wait; pressing the button starts a lookup at once and
  // drops that wait.
  EXPECT_FALSE(f->autoLookupPending()) << "the button's lookup replaces the pending one";
  ASSERT_TRUE(waitUntil([&] { return lookups.cnpjCount() == 1; }));
  EXPECT_EQ(f->message(), "Consultando dados publicos do CNPJ...");
  EXPECT_FALSE(cnpjButton(*f)->isEnabled());
  EXPECT_FALSE(cepButton(*f)->isEnabled());
  // While the CNPJ lookup runs, consultCep and a second button click are both ignored. No CEP call
  // is made, and the later count of 2 after one more click shows that this click made no CNPJ call
  // either.
  f->field("cep")->setText("01310-100");
  f->consultCep();  // one lookup at a time
  cnpjButton(*f)->click();
  EXPECT_EQ(lookups.cepCount(), 0u);
  lookups.open();
  ASSERT_TRUE(waitUntil([&] { return idle(*f); }));
  EXPECT_TRUE(cnpjButton(*f)->isEnabled());
  EXPECT_TRUE(cepButton(*f)->isEnabled());
  EXPECT_EQ(lookups.cnpjCalls()[0].first, kCnpj);
  EXPECT_EQ(text(*f, "name"), "Alfa (loja do centro)");
  EXPECT_EQ(text(*f, "email"), "compras@alfa.com.br");
  // Six fields are counted as filled. name, email and cep were kept, and numero and complemento
  // stayed empty because their answer values were blank.
  EXPECT_EQ(text(*f, "cidade"), "SAO PAULO");  // blank counted as empty
  EXPECT_EQ(text(*f, "numero"), "");
  EXPECT_EQ(text(*f, "complemento"), "");
  EXPECT_EQ(text(*f, "cep"), "01310-100");  // already typed
  EXPECT_EQ(text(*f, "ibge"), "3550308");
  // logradouro, bairro, cidade, uf, ibge, phone
  EXPECT_EQ(f->message(), "Consulta CNPJ concluida: 6 campo(s) preenchido(s). Confira antes de salvar.");

  // Every field the answer has a value for is now filled, so a repeat lookup fills nothing and
  // reports 0.
  cnpjButton(*f)->click();
  ASSERT_TRUE(waitUntil([&] { return lookups.cnpjCount() == 2 && idle(*f); }));
  EXPECT_EQ(f->message(), "Consulta CNPJ concluida: 0 campo(s) preenchido(s). Confira antes de salvar.");

  // The thrown text is embedded whole in the form's failure line, followed by the fixed sentence
  // about manual entry.
  lookups.state->cnpjFailure = "Consulta indisponivel (HTTP 404). Preencha manualmente.";
  cnpjButton(*f)->click();
  ASSERT_TRUE(waitUntil([&] { return lookups.cnpjCount() == 3 && idle(*f); }));
  EXPECT_EQ(f->message(),
            "Consulta CNPJ indisponivel: Consulta indisponivel (HTTP 404). Preencha manualmente. O cadastro manual "
            "permanece disponivel.");
  // After a failed lookup every field is still editable.
  for (const char* key : PdvPersonFiscalForm::keys) EXPECT_FALSE(f->field(key)->isReadOnly()) << key;
}

TEST_F(PersonFormTest, AnswersForDigitsNoLongerInTheFieldOrForAClosedFormChangeNothing) {
  // Both answers would fill fields if applied, so an empty field afterwards shows the answer was
  // dropped.
  lookups.state->cnpjAnswer = Json{{"name", "ALFA COMERCIO LTDA"}, {"bairro", "CENTRO"}};
  lookups.state->cepAnswer = Json{{"logradouro", "Avenida Paulista"}, {"bairro", "Bela Vista"}};
  auto f = form();
  lookups.hold();
  f->field("document")->setText(kCnpj);
  cnpjButton(*f)->click();
  // The answer for kCnpj comes back after the field no longer holds those digits, so it is
  // discarded. The new text has wrong check digits, which is why no automatic lookup follows and
  // the count stays at 1.
  f->field("document")->setText("11222333000182");  // another CNPJ, whatever its digits
  lookups.open();
  ASSERT_TRUE(waitUntil([&] { return lookups.cnpjCount() == 1 && idle(*f); }));
  EXPECT_EQ(text(*f, "name"), "");
  EXPECT_EQ(text(*f, "bairro"), "");

  lookups.hold();
  // The same rule for CEP: the field is switched to another 8-digit value while its lookup is
  // held.
  f->field("cep")->setText("01310100");
  cepButton(*f)->click();
  ASSERT_TRUE(waitUntil([&] { return lookups.cepCount() == 1; }));
  f->field("cep")->setText("01310101");
  lookups.open();
  ASSERT_TRUE(waitUntil([&] { return idle(*f); }));
  EXPECT_EQ(text(*f, "logradouro"), "");
  EXPECT_EQ(text(*f, "bairro"), "");

  // Closed while the lookup runs: nothing more happens, and nothing is returned.
  std::vector<std::optional<Json>> outcomes;
  // The owner is a real window so the static show can place its popup over it.
  QWidget owner;
  owner.resize(800, 600);
  owner.show();
  // The static show reports the outcome through the callback and returns a form that is destroyed
  // after it closes. The QPointer becomes null once that destruction happens.
  auto* shown = PdvPersonFiscalForm::show(&owner, lookups.make(), "Editar cliente — cadastro completo", {}, {},
                                          [&](std::optional<Json> values) { outcomes.push_back(values); });
  QPointer<PdvPersonFiscalForm> guard(shown);
  lookups.hold();
  shown->field("cep")->setText("01310100");
  shown->consultCep();
  // The count is 2 because the first form already made one CEP call.
  ASSERT_TRUE(waitUntil([&] { return lookups.cepCount() == 2; }));
  // Rejecting while the lookup is held, then releasing it, shows that the late answer neither
  // touches the destroyed form nor produces a second outcome.
  shown->reject();
  lookups.open();
  ASSERT_TRUE(waitForBackgroundIdle());
  ASSERT_TRUE(waitUntil([&] { return guard.isNull(); }));
  // Exactly one outcome, and it is empty: the rejection reported once, and the late answer added
  // nothing.
  EXPECT_EQ(outcomes, std::vector<std::optional<Json>>{std::nullopt});

  // The same with the form kept: its fields stay as they were.
  auto kept = form();
  lookups.hold();
  kept->field("document")->setText(kCnpj);
  kept->consultCnpj();
  ASSERT_TRUE(waitUntil([&] { return lookups.cnpjCount() == 2; }));
  kept->reject();
  lookups.open();
  ASSERT_TRUE(waitForBackgroundIdle());
  EXPECT_EQ(text(*kept, "name"), "");
  // The status still shows the running line, because an answer arriving after reject() updates
  // neither fields nor message.
  EXPECT_EQ(kept->message(), "Consultando dados publicos do CNPJ...");
  EXPECT_EQ(kept->result(), std::nullopt);
}

// Digits changed while their lookup ran: the answer is dropped and so is its
// "Consultando" line; a valid CNPJ typed meanwhile is still looked up by itself once the
// running lookup ends.
TEST_F(PersonFormTest, ChangedDigitsDropTheAnswerWithItsStatusAndANewCnpjIsStillLookedUp) {
  // A second CNPJ with correct check digits, used to show that a newly typed CNPJ is looked up
  // after the first one ends.
  const char* const kOther = "11444777000161";  // valid too
  lookups.state->cnpjAnswer = Json{{"name", "ALFA COMERCIO LTDA"}};
  lookups.state->cepAnswer = Json{{"logradouro", "Avenida Paulista"}};
  auto f = form();
  lookups.hold();
  QTest::keyClicks(f->field("document"), kCnpj);
  cnpjButton(*f)->setFocus();
  // Space on the focused button clicks it, which starts the lookup at once instead of after the
  // automatic wait.
  QTest::keyClick(cnpjButton(*f), Qt::Key_Space);
  ASSERT_TRUE(waitUntil([&] { return lookups.cnpjCount() == 1; }));
  EXPECT_EQ(f->message(), "Consultando dados publicos do CNPJ...");
  // The Backspace leaves 13 digits, so the running answer is dropped and its status line is
  // cleared to "". No automatic lookup is armed.
  QTest::keyClick(f->field("document"), Qt::Key_Backspace);
  lookups.open();
  ASSERT_TRUE(waitUntil([&] { return idle(*f); }));
  EXPECT_EQ(text(*f, "name"), "");
  EXPECT_EQ(f->message(), "");

  lookups.hold();
  QTest::keyClicks(f->field("cep"), "01310100");
  cepButton(*f)->setFocus();
  QTest::keyClick(cepButton(*f), Qt::Key_Space);
  ASSERT_TRUE(waitUntil([&] { return lookups.cepCount() == 1; }));
  EXPECT_EQ(f->message(), "Consultando CEP...");
  // The same for CEP: one digit fewer drops the answer and clears "Consultando CEP...".
  QTest::keyClick(f->field("cep"), Qt::Key_Backspace);
  lookups.open();
  ASSERT_TRUE(waitUntil([&] { return idle(*f); }));
  EXPECT_EQ(text(*f, "logradouro"), "");
  EXPECT_EQ(f->message(), "");

  // Another valid CNPJ typed while the first is looked up: its own wait ends during that
  // lookup, and it is asked for once the first answer (dropped) is in.
  f->field("document")->clear();
  lookups.hold();
  // Typing the CNPJ arms the automatic wait, and consultCnpj then starts a lookup at once,
  // replacing that wait.
  QTest::keyClicks(f->field("document"), kCnpj);
  f->consultCnpj();
  ASSERT_TRUE(waitUntil([&] { return lookups.cnpjCount() == 2; }));
  f->field("document")->selectAll();
  // Replacing the selection with kOther arms a new automatic wait while the first lookup is still
  // held.
  QTest::keyClicks(f->field("document"), kOther);
  // The wait for kOther ends while the first lookup is still running, and it is not dropped. The
  // next wait shows it runs once that lookup ends.
  ASSERT_TRUE(waitUntil([&] { return !f->autoLookupPending(); }));
  lookups.open();
  // After the gate opens, the first answer is dropped because the digits changed, and a third call
  // asks for kOther. Its answer, the same shared object, fills name, which is counted as one
  // field.
  ASSERT_TRUE(waitUntil([&] { return lookups.cnpjCount() == 3 && idle(*f) && !f->autoLookupPending(); }));
  EXPECT_EQ(lookups.cnpjCalls()[2].first, kOther);
  EXPECT_EQ(text(*f, "name"), "ALFA COMERCIO LTDA");
  EXPECT_EQ(f->message(), "Consulta CNPJ concluida: 1 campo(s) preenchido(s). Confira antes de salvar.");
}

TEST_F(PersonFormTest, TheCepLookupReplacesAddressFieldsExceptThoseEditedWhileItRan) {
  lookups.state->cepAnswer =
      Json{{"logradouro", "Avenida Paulista"}, {"bairro", "Bela Vista"}, {"cidade", "São Paulo"}, {"uf", "SP"},
           {"ibge", "3550308"}};
  auto f = form(Json{{"bairro", "Centro"}, {"cidade", "Campinas"}, {"numero", "1000"}});
  // Seven digits are refused before any call.
  f->field("cep")->setText("0131010");
  cepButton(*f)->click();
  EXPECT_EQ(f->message(), "Informe um CEP de 8 dígitos.");
  EXPECT_EQ(lookups.cepCount(), 0u);

  lookups.hold();
  f->field("cep")->setText("01310-100");
  cepButton(*f)->click();
  ASSERT_TRUE(waitUntil([&] { return lookups.cepCount() == 1; }));
  EXPECT_EQ(f->message(), "Consultando CEP...");
  EXPECT_FALSE(cepButton(*f)->isEnabled());
  // During a CEP lookup only the CEP button is disabled; the CNPJ button stays usable.
  EXPECT_TRUE(cnpjButton(*f)->isEnabled());
  f->field("cidade")->setFocus();
  // cidade is edited while the lookup is held, so the answer must leave it alone.
  QTest::keyClicks(f->field("cidade"), " SP");  // the operator's text wins
  lookups.open();
  ASSERT_TRUE(waitUntil([&] { return idle(*f); }));
  // The punctuation typed in the field is stripped before the call.
  EXPECT_EQ(lookups.state->cepCalls[0].first, "01310100");
  EXPECT_EQ(text(*f, "logradouro"), "Avenida Paulista");
  // Unlike the CNPJ lookup, which fills only empty fields, the CEP answer overwrites filled
  // address fields, except those edited during the lookup.
  EXPECT_EQ(text(*f, "bairro"), "Bela Vista");  // replaced although filled
  EXPECT_EQ(text(*f, "cidade"), "Campinas SP");
  EXPECT_EQ(text(*f, "uf"), "SP");
  EXPECT_EQ(text(*f, "ibge"), "3550308");
  // numero is not in the answer and keeps its initial value.
  EXPECT_EQ(text(*f, "numero"), "1000");
  EXPECT_EQ(f->message(), "Endereço localizado. Confira os dados e informe o número.");

  // An answer without bairro keeps it; a failure says so and changes nothing.
  lookups.state->cepAnswer = Json{{"logradouro", "Rua Augusta"}};
  // This answer has only logradouro; every other field keeps the value from the previous answer.
  cepButton(*f)->click();
  ASSERT_TRUE(waitUntil([&] { return lookups.cepCount() == 2 && idle(*f); }));
  EXPECT_EQ(text(*f, "logradouro"), "Rua Augusta");
  EXPECT_EQ(text(*f, "bairro"), "Bela Vista");
  // No answer means a failure message, and the fields are left exactly as they were.
  lookups.state->cepAnswer = std::nullopt;
  cepButton(*f)->click();
  ASSERT_TRUE(waitUntil([&] { return lookups.cepCount() == 3 && idle(*f); }));
  EXPECT_EQ(f->message(), "Não foi possível localizar o CEP. Confira a conexão ou preencha manualmente.");
  EXPECT_EQ(text(*f, "logradouro"), "Rua Augusta");
}

// The checks in order: each row fills the fields over a valid form and names the one
// message shown; the dialog stays open with the values typed.
TEST_F(PersonFormTest, SavingChecksInOrderAndReturnsTheSixteenNormalisedValues) {
  // The baseline is valid with only a name, so each row's fields alone decide which check fails.
  const Json valid{{"name", "Ana Souza"}};
  // Each row is typed over the valid baseline, then saved. It names the one message expected and
  // the field that must receive focus. Rows with two bad fields show the order: a blank name wins
  // over a short CEP, and a 7-digit CEP check comes before the 2-digit IBGE. The document row has
  // 12 digits, which is neither 11 nor 14.
  struct Case {
    Json fields;
    const char* message;
    const char* focused;
  } cases[] = {
      {{{"name", "  "}, {"cep", "123"}}, "Informe o nome ou razão social.", "name"},
      {{{"document", "123.456.789-012"}}, "CPF/CNPJ deve conter 11 ou 14 dígitos.", "document"},
      {{{"cep", "01310-10"}, {"ibge", "12"}}, "CEP deve conter 8 dígitos.", "cep"},
      {{{"ibge", "355030"}}, "Código IBGE deve conter 7 dígitos.", "ibge"},
      {{{"uf", "S1"}}, "Informe uma UF válida de 2 letras.", "uf"},
      {{{"uf", "SPA"}}, "Informe uma UF válida de 2 letras.", "uf"},
      {{{"indicador_ie", "3"}}, "Indicador IE deve ser 1, 2 ou 9.", "indicador_ie"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    auto f = form(valid);
    // The values are plain strings written straight into the line edits, with no key events.
    for (auto& [key, value] : c.fields.items()) f->field(key)->setText(QString::fromStdString(value));
    QTest::mouseClick(f->findChild<QPushButton*>("pdvPersonFormSave"), Qt::LeftButton);
    EXPECT_EQ(f->message(), QString::fromUtf8(c.message));
    // A failed check keeps the dialog open with no result and moves focus to the offending field.
    EXPECT_EQ(f->result(), std::nullopt);
    EXPECT_TRUE(f->isVisible());
    EXPECT_EQ(QApplication::focusWidget(), f->field(c.focused));
  }

  // Enter saves; hidden fields go back trimmed, with their initial values.
  auto f = form(Json{{"notes", "  cliente antigo  "}, {"rntrc", 12345678}, {"phone", "(11) 98765-4321"}});
  // The values carry extra spaces, punctuation and a lowercase UF to show how saving normalises
  // them.
  const std::pair<const char*, const char*> typed[] = {
      {"name", "  Ana Souza "}, {"document", "529.982.247-25"}, {"cep", "01310-100"}, {"ibge", " 3550308"},
      {"uf", "sp"},             {"indicador_ie", "9"},           {"email", " ana@exemplo.com "}};
  for (auto [key, value] : typed) testkit::typeInto(f->field(key), QString::fromUtf8(value));
  // Return in the last field triggers the save.
  QTest::keyClick(f->field("email"), Qt::Key_Return);
  ASSERT_TRUE(f->result());
  // Each value is trimmed. document and cep are kept as digits only and uf is uppercased. The
  // numeric rntrc comes back as text. Fields never touched come back as empty strings, and the
  // hidden notes and rntrc keep their initial values.
  const Json expected{{"name", "Ana Souza"},     {"document", "52998224725"}, {"notes", "cliente antigo"},
                      {"rntrc", "12345678"},      {"logradouro", ""},          {"numero", ""},
                      {"complemento", ""},        {"bairro", ""},              {"cidade", ""},
                      {"uf", "SP"},               {"cep", "01310100"},         {"ibge", "3550308"},
                      {"inscricao_estadual", ""}, {"indicador_ie", "9"},       {"email", "ana@exemplo.com"},
                      {"phone", "(11) 98765-4321"}};
  EXPECT_EQ(f->result()->dump(), expected.dump());  // keys in order
  // A successful save closes the dialog.
  EXPECT_FALSE(f->isVisible());
}

TEST_F(PersonFormTest, CancelOrAClickBesideReturnsNothingEvenAfterALookup) {
  lookups.state->cnpjAnswer = Json{{"name", "ALFA COMERCIO LTDA"}};
  QWidget owner;
  owner.resize(1200, 760);
  owner.show();
  // Waiting for exposure makes sure the later mouse press lands on a mapped window.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner));
  std::vector<std::optional<Json>> outcomes;
  // Each close of each form appends one entry, so the vector's size counts the outcomes.
  auto done = [&](std::optional<Json> values) { outcomes.push_back(std::move(values)); };
  auto* f = PdvPersonFiscalForm::show(&owner, lookups.make(), "Novo cliente — cadastro completo", {}, {}, done);
  f->field("document")->setText(kCnpj);
  f->consultCnpj();
  // The lookup has filled a field, and the following Cancel must still return nothing.
  ASSERT_TRUE(waitUntil([&] { return idle(*f) && f->field("name")->text() == "ALFA COMERCIO LTDA"; }));
  testkit::buttonByText(f, "Cancelar")->click();
  // The callback has already run when click() returns, so no wait is needed.
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_EQ(outcomes[0], std::nullopt);

  f = PdvPersonFiscalForm::show(&owner, lookups.make(), "Novo cliente — cadastro completo", {}, {}, done);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(f));
  f->field("name")->setText("Ana");
  // A press on the window beside the popup closes it, as "Cancelar" does.
  QTest::mouseClick(owner.windowHandle(), Qt::LeftButton, {}, QPoint(5, 5));
  ASSERT_TRUE(waitUntil([&] { return outcomes.size() == 2; }));
  EXPECT_EQ(outcomes[1], std::nullopt);

  f = PdvPersonFiscalForm::show(&owner, lookups.make(), "Novo cliente — cadastro completo", {}, {}, done);
  f->field("name")->setText("Ana");
  // save() with only a name succeeds and returns all 16 values, empty ones included.
  f->save();
  ASSERT_EQ(outcomes.size(), 3u);
  ASSERT_TRUE(outcomes[2]);
  EXPECT_EQ((*outcomes[2])["name"], "Ana");
  EXPECT_EQ(outcomes[2]->size(), 16u);
}


// The form over the public services, at the fake registry's address.
class PersonFormRegistryTest : public ::testing::Test {
 protected:
  // The client is made to accept the shared test certificates, the fake is started, and all three
  // lookup addresses are pointed at it. A form built afterwards reads those preferences.
  void SetUp() override {
    http.trustOnlyForTesting(testkit::sharedTestCerts().caCert);
    registry.start();
    for (const char* key : {PdvPublicLookupAddresses::kCnpjKey, PdvPublicLookupAddresses::kCepKey,
                            PdvPublicLookupAddresses::kIbgeKey})
      preferences.setString(key, registry.url());
  }
  // Requests may still be in flight when a test ends, as with the 11 s delayed answer. Twenty
  // seconds lets them finish before the members go away.
  void TearDown() override { waitForBackgroundIdle(20000); }
  // Uses the real lookup services over the HTTP client and preferences rather than the doubles.
  std::unique_ptr<PdvPersonFiscalForm> form() {
    auto f = std::make_unique<PdvPersonFiscalForm>(PdvPersonFormLookups::publicServices(http, preferences),
                                                   "Novo cliente — cadastro completo", Json::object(),
                                                   PdvRegisterEntryPoints::PersonFormOptions{});
    f->QDialog::show();
    return f;
  }
  // rfind with position 0 is a starts-with test on each journal entry's path.
  std::vector<testkit::JournalEntry> requests(const std::string& prefix) const {
    std::vector<testkit::JournalEntry> out;
    for (const auto& entry : registry.journal())
      if (entry.path.rfind(prefix, 0) == 0) out.push_back(entry);
    return out;
  }

  // The members are built in order: the temp dir first, since the preferences file lives in it,
  // and the registry last. They are destroyed in reverse order.
  testkit::TempDir dir;
  platform::Preferences preferences{dir / "prefs.json"};
  platform::HttpClientFactory http;
  testkit::FakePublicRegistry registry;
};

TEST_F(PersonFormRegistryTest, BuscarCnpjAsksTheRegistryOnceAndShowsItsRefusal) {
  // The service's own field names and formats are used. The lowercase "sp" must come back as "SP",
  // and "01310-100" must come back as digits only.
  registry.cnpj(kCnpj, R"({"cnpj":"11222333000181","razao_social":"ALFA COMERCIO LTDA","municipio":"SAO PAULO",
      "uf":"sp","codigo_municipio_ibge":"3550308","cep":"01310-100","ddd_telefone_1":"1133334444"})");
  auto f = form();
  f->field("document")->setFocus();
  QTest::keyClicks(f->field("document"), "11.222.333/0001-81");
  // Space reaches the button right after typing, well before the 550 ms automatic wait ends.
  QTest::keyClick(cnpjButton(*f), Qt::Key_Space);  // before the automatic lookup's time
  ASSERT_TRUE(waitUntil([&] { return !f->cnpjRunning(); }, 20000));
  // Waiting longer than the automatic delay shows that no second request follows the button's.
  QTest::qWait(700);  // the automatic lookup was cancelled by the button's
  const auto asked = requests("/api/cnpj/");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].method, "GET");
  // The request target carries a version segment and digits only, with no punctuation.
  EXPECT_EQ(asked[0].target, "/api/cnpj/v1/11222333000181");
  EXPECT_EQ(asked[0].header("Accept"), "application/json");
  EXPECT_EQ(text(*f, "name"), "ALFA COMERCIO LTDA");
  EXPECT_EQ(text(*f, "uf"), "SP");
  EXPECT_EQ(text(*f, "cep"), "01310100");
  EXPECT_EQ(text(*f, "phone"), "1133334444");
  // name, cidade, uf, cep, ibge, phone
  EXPECT_EQ(f->message(), "Consulta CNPJ concluida: 6 campo(s) preenchido(s). Confira antes de salvar.");

  // An unknown CNPJ: the fake answers 404.
  testkit::typeInto(f->field("document"), "11.444.777/0001-61");
  // The fake has no entry for this CNPJ and answers 404. The form's failure line embeds the
  // service's text.
  cnpjButton(*f)->click();
  ASSERT_TRUE(waitUntil([&] { return !f->cnpjRunning(); }, 20000));
  EXPECT_EQ(f->message(),
            "Consulta CNPJ indisponivel: Consulta indisponivel (HTTP 404). Preencha manualmente. O cadastro manual "
            "permanece disponivel.");
  // Invalid CNPJs never reach the registry.
  for (const char* typed : {"11.222.333/0001-82", "00000000000000"}) {
    testkit::typeInto(f->field("document"), typed);
    cnpjButton(*f)->click();
    EXPECT_EQ(f->message(), "Informe um CNPJ valido de 14 digitos.");
  }
  QTest::qWait(700);
  EXPECT_EQ(requests("/api/cnpj/").size(), 2u);
}

TEST_F(PersonFormRegistryTest, TypingAValidCnpjAsksOnceAboutHalfASecondAfterTheLastKey) {
  registry.cnpj(kCnpj, R"({"razao_social":"ALFA COMERCIO LTDA"})");
  auto f = form();
  f->field("document")->setFocus();
  // Digit by digit, a moment apart (the last one without a wait after it).
  for (QChar c : QString(kCnpj)) {
    // Each key arrives 30 ms after the previous one, which restarts the wait, so only the last key
    // starts the 550 ms delay.
    QTest::qWait(30);
    QTest::keyClick(f->field("document"), c.toLatin1());
  }
  const auto lastKey = std::chrono::steady_clock::now();
  ASSERT_TRUE(waitUntil([&] { return !requests("/api/cnpj/").empty(); }, 3000));
  ASSERT_TRUE(waitUntil([&] { return text(*f, "name") == "ALFA COMERCIO LTDA"; }, 20000));
  const auto asked = requests("/api/cnpj/");
  ASSERT_EQ(asked.size(), 1u);
  // The time is measured at the fake registry, so it includes the request's trip. That is why the
  // upper bound is looser than in the tests without the network.
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(asked[0].received - lastKey).count();
  EXPECT_GE(waited, 540);
  EXPECT_LT(waited, 1500);

  // A 15th digit in time: no request.
  testkit::typeInto(f->field("document"), "11444777000161");
  // The 15th digit comes 200 ms after the 14th, inside the wait, so the pending lookup is dropped
  // and nothing is sent.
  QTest::qWait(200);
  QTest::keyClick(f->field("document"), '1');
  QTest::qWait(900);
  EXPECT_EQ(requests("/api/cnpj/").size(), 1u);
}

TEST_F(PersonFormRegistryTest, ALateOrUndecodableAnswerShowsTheFailureAndLeavesEveryFieldEditable) {
  using Answer = testkit::FakePublicRegistry::Answer;
  // The answer is held 11 s. The form ends the lookup as a failure after at least 9.5 s, and the
  // answer is never applied.
  registry.cep("01310100", Answer{.body = R"({"cep":"01310-100","logradouro":"Avenida Paulista"})",
                            .delay = std::chrono::milliseconds(11'000)});
  // These two bodies contain byte sequences that the form must report as a failed lookup, not
  // apply.
  registry.cep("01310200", Answer{.body = "{\"cep\":\"01310-200\",\"logradouro\":\"Rua \xC3\x28\"}"});
  registry.cnpj(kCnpj, "{\"razao_social\":\"ALFA \xFF LTDA\"}");
  auto f = form();
  testkit::typeInto(f->field("cep"), "01310-100");
  cepButton(*f)->click();
  EXPECT_EQ(f->message(), "Consultando CEP...");
  QElapsedTimer clock;
  clock.start();
  ASSERT_TRUE(waitUntil([&] { return !f->cepRunning(); }, 20000));
  EXPECT_GE(clock.elapsed(), 9500);
  EXPECT_EQ(f->message(), "Não foi possível localizar o CEP. Confira a conexão ou preencha manualmente.");
  EXPECT_EQ(text(*f, "logradouro"), "");
  // After a failure every field stays enabled and editable, and both buttons are usable again.
  for (const char* key : PdvPersonFiscalForm::keys) {
    EXPECT_TRUE(f->field(key)->isEnabled() && !f->field(key)->isReadOnly()) << key;
  }
  EXPECT_TRUE(cepButton(*f)->isEnabled());
  EXPECT_TRUE(cnpjButton(*f)->isEnabled());

  testkit::typeInto(f->field("cep"), "01310-200");
  cepButton(*f)->click();
  ASSERT_TRUE(waitUntil([&] { return !f->cepRunning(); }, 20000));
  EXPECT_EQ(f->message(), "Não foi possível localizar o CEP. Confira a conexão ou preencha manualmente.");
  EXPECT_EQ(text(*f, "logradouro"), "");

  testkit::typeInto(f->field("document"), kCnpj);
  cnpjButton(*f)->click();
  ASSERT_TRUE(waitUntil([&] { return !f->cnpjRunning(); }, 20000));
  // Only the fixed start and end of the failure line are checked; the text between comes from the
  // service layer.
  EXPECT_TRUE(f->message().startsWith("Consulta CNPJ indisponivel: ")) << f->message().toStdString();
  EXPECT_TRUE(f->message().endsWith(" O cadastro manual permanece disponivel."));
  EXPECT_EQ(text(*f, "name"), "");
}

}  // namespace
}  // namespace velmora
