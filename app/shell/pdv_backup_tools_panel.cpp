#include "app/shell/pdv_backup_tools_panel.h"

#include <QBoxLayout>

#include "app/common/background.h"
#include "app/platform/app_services.h"
#include "app/ui/pdv_design.h"
#include "app/ui/pdv_file_dialogs.h"
#include "app/store/local_store.h"
#include "app/store/pdv_backup_export.h"
#include "app/store/pdv_backup_recovery.h"

namespace velmora::shell {

using namespace ui;

namespace {

QLabel* line(const QString& text, bool selectable) {
  auto* label = new QLabel(text);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  if (selectable) label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  return label;
}

}  // namespace

PdvBackupToolsPanel::PdvBackupToolsPanel(AppServices& services, bool admin, QWidget* parent)
    : QWidget(parent), _services(services), _admin(admin) {
  setObjectName("pdvBackupToolsPanel");
  auto* body = new QWidget;
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  column->addWidget(new PdvSectionTitle(QStringLiteral("Segurança e recuperação de dados"), PdvIconKind::Shield));
  auto* intro = line(QStringLiteral("Backups locais automáticos são mantidos no computador. Exporte regularmente para "
                                    "outra unidade. Confira a integridade da cópia antes de qualquer recuperação. A "
                                    "conferência não substitui o banco em uso."),
                     false);
  intro->setStyleSheet(QStringLiteral("color:%1;").arg(pdvColors().mutedText.name()));
  column->addWidget(intro);
  _destination = line(QStringLiteral("Backup externo automático: DESATIVADO"), true);
  _destination->setObjectName("pdvBackupDestination");
  column->addWidget(_destination);
  auto* buttons = new QHBoxLayout;
  _export = new QPushButton(QStringLiteral("Exportar backup verificado"));
  _enable = new QPushButton(QStringLiteral("Ativar cópia externa automática"));
  _disable = new QPushButton(QStringLiteral("Desativar cópia automática"));
  _inspect = new QPushButton(QStringLiteral("Conferir backup SQLite"));
  for (QPushButton* b : {_export, _enable, _disable, _inspect}) {
    setPdvRole(b, "outlined");
    buttons->addWidget(b);
  }
  buttons->addStretch(1);
  column->addLayout(buttons);
  _status = line(QStringLiteral("Nenhum backup externo verificado nesta sessão."), true);
  _status->setObjectName("pdvBackupStatus");
  column->addWidget(_status);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(new PdvPanel(body));

  LocalStore& store = _services.store();
  platform::Preferences& prefs = _services.preferences();
  connect(_export, &QPushButton::clicked, this, [this, &store] {
    if (_busy || !_admin) return;
    const auto folder = _services.fileDialogs().chooseFolder(this, QStringLiteral("Salvar backup verificado"));
    if (!folder) {
      _status->setText(QStringLiteral("Backup externo cancelado."));
      return;
    }
    act([&store, folder = *folder] {
      const auto result = PdvBackupExport::saveIn(store, folder);
      return "Backup exportado e validado: " + result.copy.string() +
             ". Guarde a pasta em outra unidade ou serviço de armazenamento.";
    });
  });
  connect(_enable, &QPushButton::clicked, this, [this, &store, &prefs] {
    if (_busy || !_admin) return;
    const auto folder = _services.fileDialogs().chooseFolder(this, QStringLiteral("Configurar backup externo automático"));
    if (!folder) {
      _status->setText(QStringLiteral("Configuração cancelada."));
      return;
    }
    act([&store, &prefs, folder = folder->string()] {
      PdvBackupExport::setAutomaticDestination(store, prefs, folder);
      return std::string(
          "Backup externo diário ativado e primeira cópia validada. Verificação de novos backups a cada 4h enquanto o "
          "PDV estiver aberto. Mantenha a unidade disponível.");
    });
  });
  connect(_disable, &QPushButton::clicked, this, [this, &store, &prefs] {
    if (_busy || !_admin) return;
    act([&store, &prefs] {
      PdvBackupExport::setAutomaticDestination(store, prefs, std::nullopt);
      return std::string("Cópia externa automática desativada. Os arquivos anteriores não foram excluídos.");
    });
  });
  connect(_inspect, &QPushButton::clicked, this, [this] {
    if (_busy || !_admin) return;
    const auto file = _services.fileDialogs().chooseFile(this, QStringLiteral("Conferir backup SQLite"),
                                                  QStringLiteral("Banco SQLite PDV"), {QStringLiteral("db")});
    if (!file) {
      _status->setText(QStringLiteral("Conferência cancelada."));
      return;
    }
    act([file = *file] {
      const auto r = PdvBackupRecovery::inspect(file);
      return "Arquivo íntegro: CNPJ " + r.cnpj + "; " + std::to_string(r.sales) + " venda(s); schema SQLite " +
             std::to_string(r.schema) + ". Nenhum dado local foi alterado.";
    });
  });
  showState();
  // The remembered folder, read once.
  _busy = true;
  showState();
  runInBackground(
      this, [&prefs] { return PdvBackupExport::automaticDestination(prefs); },
      [this](std::optional<std::filesystem::path> folder) {
        if (folder) _folder = folder->string();
        _busy = false;
        showState();
      },
      [this](const std::string&) {
        _busy = false;
        showState();
      });
}

void PdvBackupToolsPanel::act(std::function<std::string()> work, std::function<void()> after) {
  _busy = true;
  showState();
  auto& prefs = _services.preferences();
  runInBackground(
      this,
      [work = std::move(work), &prefs] {
        std::string text = work();
        std::optional<std::string> folder;
        if (auto f = PdvBackupExport::automaticDestination(prefs)) folder = f->string();
        return std::make_pair(text, folder);
      },
      [this, after](std::pair<std::string, std::optional<std::string>> done) {
        _status->setText(QString::fromStdString(done.first));
        _folder = done.second;
        _busy = false;
        showState();
        if (after) after();
      },
      [this](const std::string& error) {
        _status->setText(QStringLiteral("Operação não concluída: ") + QString::fromStdString(error));
        _busy = false;
        showState();
      });
}

void PdvBackupToolsPanel::showState() {
  _destination->setText(_folder ? QStringLiteral("Backup externo automático: ") + QString::fromStdString(*_folder)
                                : QStringLiteral("Backup externo automático: DESATIVADO"));
  const bool on = _admin && !_busy;
  for (QPushButton* b : {_export, _enable, _disable, _inspect}) b->setEnabled(on);
  _disable->setVisible(_folder.has_value());
}

}  // namespace velmora::shell
