/*
 * Builds the operator authorities page: a card for each operator with a block switch, and below
 * the cards a permission editor for the one selected operator. Each store read or write goes
 * through runInBackground, with a success callback and an error callback that run on the page. The
 * card list and the permission section are never patched; they are thrown away and rebuilt from
 * `_operators`, `_selected`, `_map` and `_busy`. A generation counter discards stale list loads,
 * and the selected id discards stale permission loads. Check boxes edit `_map` in memory, and only
 * `save` writes it, as a whole.
 */
#include "app/shell/authorities_page.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/common/background.h"
#include "app/platform/app_services.h"
#include "app/ui/pdv_design.h"
#include "app/ui/pdv_icons.h"
#include "app/store/local_store.h"
#include "app/store/operator_store.h"

namespace velmora::shell {

using namespace ui;

namespace {

// Mouse events pass through these labels, so a click on a card's text still reaches the card
// button and selects the operator.
QLabel* passiveLabel(const QString& text) {
  auto* label = new QLabel(text);
  label->setAttribute(Qt::WA_TransparentForMouseEvents);
  return label;
}

// A one-pixel rule in the palette's border colour, placed at the top of the permission section.
QFrame* divider() {
  auto* line = new QFrame;
  line->setFixedHeight(1);
  line->setStyleSheet(QStringLiteral("background:%1;").arg(pdvColors().border.name()));
  return line;
}

}  // namespace

// The fixed parts are built once here. `_cards` holds the single swappable card list and
// `_sectionHolder` holds the single swappable permission section. Both, and `_message`, must exist
// before `reloadList`, which adds its first progress bar to `_cards`.
AuthoritiesPage::AuthoritiesPage(AppServices& services, std::string actingOperatorId, QWidget* parent)
    : QWidget(parent), _services(services), _acting(std::move(actingOperatorId)) {
  setObjectName("pdvAuthoritiesPage");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  auto* title = new QLabel(QStringLiteral("Funcionários e autoridades locais"));
  title->setFont(pdvFont(22, 700));
  column->addWidget(title);
  auto* line = new QLabel(QStringLiteral(
      "Cada funcionário pode ter permissões próprias. As restrições são verificadas novamente ao executar cada "
      "operação."));
  line->setWordWrap(true);
  setPdvRole(line, "muted");
  column->addWidget(line);
  _cards = new QVBoxLayout;
  _cards->setSpacing(0);
  column->addLayout(_cards);
  _message = new QLabel;
  _message->setObjectName("pdvAuthoritiesMessage");
  _message->setWordWrap(true);
  // Plain text, so store error strings are shown literally and never read as rich text.
  _message->setTextFormat(Qt::PlainText);
  _message->setTextInteractionFlags(Qt::TextSelectableByMouse);
  _message->hide();
  column->addWidget(_message);
  _sectionHolder = new QVBoxLayout;
  column->addLayout(_sectionHolder);
  reloadList();
}

// A hidden label counts as no message, so text left behind by an earlier message is not reported.
// The check is relative to the page, so it holds even while the page itself is not shown.
QString AuthoritiesPage::message() const { return _message->isVisibleTo(this) ? _message->text() : QString(); }

void AuthoritiesPage::setMessage(const QString& message) {
  _message->setText(message);
  _message->setVisible(!message.isEmpty());
}

// These look up widgets by the object names given in `showList` and `showPermissions`, searching
// child widgets recursively. They return null before a list or section exists.
QCheckBox* AuthoritiesPage::permissionBox(const std::string& code) const {
  if (!_section) return nullptr;
  return _section->findChild<QCheckBox*>(QString::fromStdString("pdv_permission_" + code));
}

QCheckBox* AuthoritiesPage::activeSwitch(const std::string& operatorId) const {
  if (!_cardList) return nullptr;
  return _cardList->findChild<QCheckBox*>(QString::fromStdString("pdv_operator_active_" + operatorId));
}

QPushButton* AuthoritiesPage::card(const std::string& operatorId) const {
  if (!_cardList) return nullptr;
  return _cardList->findChild<QPushButton*>(QString::fromStdString("pdv_operator_card_" + operatorId));
}

void AuthoritiesPage::reloadList() {
  // Every call takes a new generation. With two reloads numbered 1 and 2, a result for 1 that
  // arrives after 2 started fails the check below and is dropped.
  const int generation = ++_generation;
  _listLoading = true;
  auto* bar = new QProgressBar;
  bar->setRange(0, 0);
  bar->setTextVisible(false);
  bar->setFixedHeight(3);
  if (_cardList) {
    // The cards stay on screen until the new list arrives; the bar shows only at first.
  } else {
    _cardList = bar;
    _cards->addWidget(bar);
  }
  runInBackground(
      this, [&store = _services.store()] { return OperatorStore(store).operators(); },
      [this, generation](std::vector<Json> operators) {
        if (generation != _generation) return;
        _listLoading = false;
        showList(operators);
      },
      [this, generation](const std::string& error) {
        if (generation != _generation) return;
        _listLoading = false;
        setMessage(QString::fromStdString(error));
      });
}

// Redraws every card from `operators` and keeps them in `_operators`, so `select` and a failed
// `setActive` can redraw without reading the store again. The selected card gets the brand border
// and the fold-up icon.
void AuthoritiesPage::showList(const std::vector<Json>& operators) {
  _operators = operators;
  const PdvPalette p = pdvColors();
  auto* list = new QWidget;
  list->setObjectName("pdvAuthoritiesCards");
  auto* column = new QVBoxLayout(list);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  for (const Json& op : operators) {
    const std::string id = op.value("id", std::string());
    const bool selected = _selected && *_selected == id;
    // Only an integer 1 counts as active. A missing field defaults to 0 and shows "Bloqueado".
    const bool active = op.value("active", 0) == 1;
    auto* card = new QPushButton;
    card->setObjectName(QString::fromStdString("pdv_operator_card_" + id));
    card->setProperty("selected", selected);
    card->setCursor(Qt::PointingHandCursor);
    card->setMinimumHeight(62);
    // The selector names this card's object name, so the border and focus rule apply to this card
    // only.
    card->setStyleSheet(
        QStringLiteral("QPushButton#%1{background:%2;border:1px solid %3;border-radius:12px;"
                       "text-align:left;}"
                       "QPushButton#%1:focus{border:2px solid %4;}")
            .arg(card->objectName(), p.surface.name(), selected ? p.brand.name() : p.border.name(), p.brand.name()));
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(14, 8, 14, 8);
    row->setSpacing(12);
    auto* mark = passiveLabel(QString());
    mark->setPixmap(pdvFrameIcon(selected ? PdvFrameIcon::FoldUp : PdvFrameIcon::FoldDown, p.mutedText, 20).pixmap(20));
    row->addWidget(mark);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* name = passiveLabel(QString::fromStdString(op.value("name", std::string())));
    name->setFont(pdvFont(15, 700));
    texts->addWidget(name);
    auto* sub = passiveLabel(
        QString::fromStdString(op.value("login", std::string()) + " · " + op.value("role", std::string()) + " · ") +
        (active ? QStringLiteral("Ativo") : QStringLiteral("Bloqueado")));
    sub->setObjectName("pdvOperatorState");
    setPdvRole(sub, "muted");
    texts->addWidget(sub);
    row->addLayout(texts, 1);
    auto* toggle = new QCheckBox;
    toggle->setObjectName(QString::fromStdString("pdv_operator_active_" + id));
    toggle->setToolTip(active ? QStringLiteral("Ativo") : QStringLiteral("Bloqueado"));
    toggle->setChecked(active);
    // Nobody blocks themself here.
    toggle->setEnabled(id != _acting);
    // This is connected after `setChecked`, so building the card does not fire `setActive`.
    connect(toggle, &QCheckBox::toggled, this, [this, id](bool on) { setActive(id, on); });
    row->addWidget(toggle);
    connect(card, &QPushButton::clicked, this, [this, id] { select(id); });
    column->addWidget(card);
  }
  // The old list is deleted later, not at once, because `showList` can be reached from a click on
  // a card inside that list (card → `select` → `showList`).
  if (_cardList) {
    _cards->removeWidget(_cardList);
    _cardList->hide();
    _cardList->deleteLater();
  }
  _cardList = list;
  _cards->addWidget(list);
}

void AuthoritiesPage::select(const std::string& operatorId) {
  // Clicking the open card again closes it: selection, map, busy state and message are cleared,
  // and the list and section are redrawn.
  if (_selected && *_selected == operatorId) {
    _selected.reset();
    _map = Json::object();
    _busy = false;
    setMessage({});
    showList(_operators);
    showPermissions();
    return;
  }
  _selected = operatorId;
  // Busy is set before the load starts, so the section appears with a progress bar and disabled
  // boxes until the map arrives.
  _busy = true;
  setMessage({});
  showList(_operators);
  showPermissions();
  runInBackground(
      this, [&store = _services.store(), operatorId] { return OperatorStore(store).permissionsFor(operatorId); },
      [this, operatorId](Json map) {
        if (!_selected || *_selected != operatorId) return;  // another operator was opened meanwhile
        _map = std::move(map);
        setBusy(false);
      },
      [this, operatorId](const std::string& error) {
        if (!_selected || *_selected != operatorId) return;
        setMessage(QString::fromStdString(error));
        setBusy(false);
      });
}

// Nothing changes the list here: on success the list is read again from the store. On failure it
// is redrawn from `_operators`, which puts the switch back to its last loaded state.
void AuthoritiesPage::setActive(const std::string& operatorId, bool active) {
  runInBackground(
      this,
      [&store = _services.store(), acting = _acting, operatorId, active] {
        OperatorStore(store).setOperatorActive(active, acting, operatorId);
      },
      [this] { reloadList(); },
      [this](const std::string& error) {
        setMessage(QString::fromStdString(error));
        showList(_operators);  // the switch shows the stored state again
      });
}

void AuthoritiesPage::save() {
  // The call is ignored with nothing selected or while a load or save is pending. The work
  // captures its own copies of the target and the map, so edits made during the write don't change
  // what is written.
  if (!_selected || _busy) return;
  setBusy(true);
  runInBackground(
      this,
      [&store = _services.store(), acting = _acting, target = *_selected, map = _map] {
        OperatorStore(store).setPermissions(acting, target, map);
      },
      [this] {
        setMessage(QStringLiteral("Autoridades gravadas no banco local."));
        setBusy(false);
      },
      [this](const std::string& error) {
        setMessage(QString::fromStdString(error));
        setBusy(false);
      });
}

// Rebuilds the section so the boxes, the save button and the progress bar follow the new state.
void AuthoritiesPage::setBusy(bool busy) {
  _busy = busy;
  showPermissions();
}

void AuthoritiesPage::showPermissions() {
  // The section is always discarded first. `_save` is cleared with it, so `saveButton` never hands
  // out the old button. With no selection the page ends without a section.
  if (_section) {
    _sectionHolder->removeWidget(_section);
    _section->hide();
    _section->deleteLater();
    _section = nullptr;
    _save = nullptr;
  }
  if (!_selected) return;
  const PdvPalette p = pdvColors();
  _section = new QWidget;
  _section->setObjectName("pdvPermissionSection");
  auto* column = new QVBoxLayout(_section);
  column->setContentsMargins(0, 6, 0, 0);
  column->setSpacing(6);
  column->addWidget(divider());
  auto* heading = new QLabel(QStringLiteral("Permissões do funcionário selecionado"));
  heading->setFont(pdvFont(15, 700));
  column->addWidget(heading);
  if (_busy) {
    auto* bar = new QProgressBar;
    bar->setObjectName("pdvPermissionProgress");
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedHeight(3);
    column->addWidget(bar);
  }
  // One row for each entry of the store's permission table, whatever `_map` contains.
  for (const PermissionInfo& info : LocalStore::permissionTable()) {
    const std::string code = info.code;
    auto* row = new QWidget;
    auto* line = new QVBoxLayout(row);
    line->setContentsMargins(4, 2, 4, 4);
    line->setSpacing(0);
    auto* box = new QCheckBox(QString::fromUtf8(info.label));
    box->setObjectName(QString::fromStdString("pdv_permission_" + code));
    auto it = _map.find(code);
    // A code is checked only when `_map` holds a boolean true for it. A missing or non-boolean
    // value shows unchecked.
    box->setChecked(it != _map.end() && it->is_boolean() && it->get<bool>());
    box->setEnabled(!_busy);
    // A toggle writes into `_map` immediately, adding the code if it was absent. The store sees
    // the change only on `save`.
    connect(box, &QCheckBox::toggled, this, [this, code](bool on) { _map[code] = on; });
    line->addWidget(box, 0, Qt::AlignLeft);
    // The code under the label, in line with the label's text.
    auto* codeLabel = new QLabel(QString::fromStdString(code));
    codeLabel->setFont(pdvFont(11));
    codeLabel->setStyleSheet(QStringLiteral("color:%1;margin-left:26px;").arg(p.mutedText.name()));
    line->addWidget(codeLabel);
    column->addWidget(row);
  }
  _save = new QPushButton(QStringLiteral("Salvar autoridades"));
  _save->setObjectName("pdvSavePermissions");
  _save->setIcon(pdvFrameIcon(PdvFrameIcon::Save, QColor(Qt::white), 18));
  setPdvRole(_save, "filled");
  _save->setEnabled(!_busy);
  connect(_save, &QPushButton::clicked, this, [this] { save(); });
  column->addWidget(_save, 0, Qt::AlignLeft);
  _sectionHolder->addWidget(_section);
}

}  // namespace velmora::shell
