#pragma once
// A separate analysis window for one stock, opened from other screens: one analysis tab without
// its search row and market lists, analysing the given stock as soon as the window opens.
#include <QWidget>
#include <string>

namespace app {

class ChartAnalysisTab;

class StockPopupWindow : public QWidget {
  Q_OBJECT
 public:
  // Shows the window in front of `parent` (which owns it); it deletes itself when closed, with
  // its tab state, chart and runs.
  StockPopupWindow(QWidget* parent, const std::string& code, const std::string& name);
  // Hands the memory the window and its analysis held back to the system once they are gone.
  ~StockPopupWindow() override;

  ChartAnalysisTab* tab = nullptr;
};

}  // namespace app
