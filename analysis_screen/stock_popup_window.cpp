#include "analysis_screen/stock_popup_window.h"

#include <QCoreApplication>
#include <QString>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "analysis_screen/chart_analysis_tab.h"
#include "ui_common/ui_style.h"

namespace app {

StockPopupWindow::StockPopupWindow(QWidget* parent, const std::string& code, const std::string& name)
    : QWidget(parent, Qt::Window) {
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QStringLiteral("%1(%2) 분석").arg(QString::fromStdString(name), QString::fromStdString(code)));
  resize(1000, 640);
  ui::centre_over(this, parent);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  tab = new ChartAnalysisTab(this, /*hide_search=*/true);
  layout->addWidget(tab);
  show();
  tab->_pick_stock(code, name);
}

StockPopupWindow::~StockPopupWindow() {
#if defined(__GLIBC__)
  // What the window's chart, analysis and workers freed stays with glibc for reuse, in the
  // arenas of the threads that made it; a trim hands the free pages back to the system. Run once
  // the children are gone too, and once for several windows closed together.
  static bool pending = false;
  if (pending || !QCoreApplication::instance()) return;
  pending = true;
  QTimer::singleShot(0, QCoreApplication::instance(), [] {
    pending = false;
    malloc_trim(0);
  });
#endif
}

}  // namespace app
