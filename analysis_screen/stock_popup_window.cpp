#include "analysis_screen/stock_popup_window.h"

#include <QScreen>
#include <QString>
#include <QVBoxLayout>
#include <algorithm>

#include "analysis_screen/chart_analysis_tab.h"

namespace app {

StockPopupWindow::StockPopupWindow(QWidget* parent, const std::string& code, const std::string& name)
    : QWidget(parent, Qt::Window) {
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QStringLiteral("%1(%2) 분석").arg(QString::fromStdString(name), QString::fromStdString(code)));
  resize(1000, 640);
  // Centred over the window it was opened from, its title bar kept on that screen.
  if (parent) {
    const QRect over = parent->window()->geometry();
    QPoint at = over.center() - QPoint(width() / 2, height() / 2);
    if (QScreen* screen = parent->window()->screen()) {
      const QRect free = screen->availableGeometry();
      at.setX(std::max(at.x(), free.left()));
      at.setY(std::max(at.y(), free.top()));
    }
    move(at);
  }
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  tab = new ChartAnalysisTab(this, /*hide_search=*/true);
  layout->addWidget(tab);
  show();
  tab->_pick_stock(code, name);
}

}  // namespace app
