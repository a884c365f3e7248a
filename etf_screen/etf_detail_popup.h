#pragma once
// The ETF window: the analysis tab for the fund (chart and signals) and, for a Korean ETF,
// FunETF's details (holdings, sector and country weights, period returns, net assets, listing
// date). A double-click on a holding opens the stock window for it. Each window loads its
// details once, on its own worker thread, and deletes itself when closed.
#include <QString>
#include <QWidget>
#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "etf/etf_analysis.h"

class QLabel;
class QScrollArea;
class QTabWidget;
class QTreeWidget;

namespace app {

class ChartAnalysisTab;

class ETFDetailPopup : public QWidget {
  Q_OBJECT
 public:
  // The period table's columns: the basis, then the period labels.
  static const std::array<const char*, 9> PERIOD_COLS;

  // Opens the window in front of `parent` (which owns it) and returns at once.
  ETFDetailPopup(QWidget* parent, const std::string& code, const std::string& name);

  // Hand-backs of the details worker, on the UI thread.
  void _details_done(const std::optional<etf_analysis::EtfDetail>& detail);
  void _details_failed(const std::string& error);

  // A double-click on a holding: looks its name up on a worker thread.
  void _lookup_holding(const std::string& name);
  void _lookup_done(const std::string& name, const std::vector<std::pair<std::string, std::string>>& matches);
  void _lookup_failed(const std::string& name, const std::string& error);

  const std::string code, name;

  QTabWidget* notebook = nullptr;
  ChartAnalysisTab* chart_tab = nullptr;
  QScrollArea* details_tab = nullptr;
  QWidget* details_body = nullptr;  // the tab's current content; replaced when details arrive
  // Set once the details are shown (null before, and when there is nothing to show).
  QTreeWidget* holdings_table = nullptr;
  QTreeWidget* sectors_table = nullptr;
  QTreeWidget* countries_table = nullptr;
  QTreeWidget* period_table = nullptr;

 Q_SIGNALS:
  // The details tab got its final content (details, notice or failure text).
  void details_shown();
  // A holding lookup has handed back (after its message box or stock window).
  void lookup_ended();

 private:
  QWidget* _reset_details();
  QLabel* _add_label(QWidget* body, const QString& text, const QFont& font, const char* color);
  QTreeWidget* _weight_table(QWidget* parent, const std::vector<etf_analysis::WeightRow>& rows, int height_rows,
                             bool open_on_double_click);
  QTreeWidget* _period_table(QWidget* parent, const std::vector<etf_analysis::PeriodRow>& rows);
};

}  // namespace app
