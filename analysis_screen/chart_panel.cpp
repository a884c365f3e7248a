// The chart area without the chart itself yet: it keeps the inputs the chart draws from and
// shows the grey messages; a result leaves the area empty.
#include "analysis_screen/chart_panel.h"

#include <QLabel>
#include <QVBoxLayout>

#include "app/app_config.h"
#include "app/ui_style.h"

namespace app {

ChartPanel::ChartPanel(QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  placeholder_ = new QLabel(this);
  placeholder_->setAlignment(Qt::AlignCenter);
  placeholder_->setWordWrap(true);
  placeholder_->setFont(ui_font(11));
  placeholder_->setStyleSheet(QStringLiteral("color: %1;").arg(QString::fromLatin1(MUTED)));
  layout->addWidget(placeholder_);
  placeholder_->hide();
}

ChartPanel::~ChartPanel() = default;

void ChartPanel::show_result(std::shared_ptr<const AnalysisResult> result) {
  result_ = std::move(result);
  foreign_daily_.reset();
  if (result_ && result_->foreign_daily)
    foreign_daily_ = std::shared_ptr<const core::InvestorFlowTable>(result_, &*result_->foreign_daily);
  reset_view();
}

void ChartPanel::set_selected_code(const std::string& code) { selected_code_ = code; }

void ChartPanel::set_period(Period period) {
  period_ = period;
  reset_view();
}

void ChartPanel::reset_view() {
  if (!result_) return;
  clear_chart_frame();
}

void ChartPanel::toggle_draw_mode() {
  draw_mode_ = !draw_mode_;
  Q_EMIT draw_mode_changed(draw_mode_);
}

void ChartPanel::clear_trend_lines() {}

void ChartPanel::show_placeholder(const QString& message) {
  placeholder_->setText(message);
  placeholder_->show();
}

void ChartPanel::clear_chart_frame() {
  placeholder_->clear();
  placeholder_->hide();
}

QString ChartPanel::placeholder_text() const { return !placeholder_->isHidden() ? placeholder_->text() : QString(); }

}  // namespace app
