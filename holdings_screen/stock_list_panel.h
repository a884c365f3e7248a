#pragma once
// One stock list (보유종목 or 관심종목) as a panel: the table of (code, name) rows, search and
// add, remove, save and, on the holdings panel, the import from the Toss Securities account.
// Every change reaches the list file at once, so the table and its file agree.
#include <QString>
#include <QWidget>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "holdings/stock_lists.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTreeWidget;

namespace ui {
class StockSearchBox;
}

namespace app {

class StockListPanel : public QWidget {
  Q_OBJECT
 public:
  // `height` is the number of table rows visible. The panel loads its file when it is built.
  StockListPanel(QWidget* parent, const QString& title, std::filesystem::path csv_path, int height = 11,
                 bool show_toss_import = false);

  // The table's rows, top to bottom.
  std::vector<holdings::StockRow> items() const;
  // Replaces the table's rows by the file's rows.
  void load();
  void search_stock();
  void add_stock(const std::string& code, const std::string& name);
  void remove_selected();
  void save();
  void _import_from_toss();

  // Hand-backs on the UI thread.
  void _import_done(const nlohmann::ordered_json& holdings);
  void _import_failed(const std::string& error);

  void _set_status(const QString& text, bool loading = false);

  const QString title;
  const std::filesystem::path csv_path;

  QLabel* title_label = nullptr;
  QPushButton* toss_button = nullptr;  // null unless show_toss_import
  QTreeWidget* table = nullptr;
  ui::StockSearchBox* search_box = nullptr;  // entry, search_button and suggestions are its parts
  QLineEdit* entry = nullptr;
  QPushButton* search_button = nullptr;
  QLabel* status_label = nullptr;
  QListWidget* suggestions = nullptr;
  QPushButton* remove_button = nullptr;
  QPushButton* save_button = nullptr;

 Q_SIGNALS:
  // After a search or an import has been handled on the UI thread (tests wait on these).
  void search_ended();
  void import_ended();

 private:
  void _fill_table(const std::vector<holdings::StockRow>& rows);
  void _add_row(const std::string& code, const std::string& name);
  // Writes the table to the file; false (after telling the user) when it could not.
  bool _write_table();

  // The file could not be read at the last load: the table does not show it, so writing the
  // table would replace rows the user never saw. Holds the reason, empty when the load worked.
  std::string load_error_;
};

}  // namespace app
