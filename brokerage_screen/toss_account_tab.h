#pragma once
// The 내 계좌(토스) tab: totals, cash buying power in won and one row per holding of the brokerage
// account, read on a worker thread through the read-only client. Nothing is fetched until the
// tab is shown (the main window calls _maybe_prompt_setup) or refreshed.
#include <QPointer>
#include <QString>
#include <QWidget>
#include <nlohmann/json.hpp>
#include <string>

#include "brokerage/toss_api.h"

class QLabel;
class QPushButton;
class QTreeWidget;

namespace app {

class TossSetupDialog;

class TossAccountTab : public QWidget {
  Q_OBJECT
 public:
  explicit TossAccountTab(QWidget* parent = nullptr);

  // Each time the tab becomes the selected one; acts only the first time in a run.
  void _maybe_prompt_setup();
  // The "새로고침" button: reads the account again, or opens the key dialog without keys.
  void refresh();
  // The "API 키 설정" button.
  void open_setup_dialog();
  // The result steps of a refresh, on the UI thread: the two reads (buying_power null when it
  // could not be read), or the text of the holdings read's failure.
  void _apply_result(const nlohmann::ordered_json& holdings, const nlohmann::ordered_json& buying_power);
  void _apply_failure(const std::string& error);

  // One amount of an amounts-by-currency record (a missing or null record counts as empty):
  // grouped with commas and no decimals, "-" when missing or not a number.
  static std::string _money(const nlohmann::ordered_json& record, const std::string& key = "krw");

  bool _checked_setup = false;

  QPushButton* refresh_button = nullptr;
  QPushButton* setup_button = nullptr;
  QLabel* status_label = nullptr;
  QLabel* summary_label = nullptr;
  QTreeWidget* table = nullptr;
  QPointer<TossSetupDialog> setup_dialog;  // the dialog this tab opened, while it is open

 Q_SIGNALS:
  // After every result step (tests wait on it).
  void refresh_ended();

 private:
  void _build_ui();
};

}  // namespace app
