/*
 * Shows how past verdicts of the analysed stock turned out, as a summary table and a list of
 * single calls. show_result clears the view and has analysis::signal_history work through the
 * result's daily bars in the background; _fill then writes both tables and emits history_ready.
 * clear both stops a running calculation and raises serial_, and the callbacks compare their
 * serial so that a late answer cannot fill the view of a newer result. Clicking a call emits its
 * index in the history's calls, and the check box passes its state on through markers_toggled.
 */
#include "analysis_screen/signal_history_view.h"

#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QVBoxLayout>
#include <cmath>
#include <string>
#include <vector>

#include "analysis_screen/chart_data.h"
#include "platform/numfmt.h"
#include "ui_common/app_config.h"
#include "ui_common/ui_style.h"
#include "ui_common/ui_thread.h"

namespace app {
namespace {

QString q(const std::string& s) {
  return QString::fromStdString(s);
}

// In percent without the sign, which the headers carry, so that the narrow column fits the tables.
QString pct(const std::optional<double>& v) {
  // Takes a fraction: 0.0234 becomes +2.3. An outcome with no value is a dash.
  return v ? q(numfmt::format(*v * 100.0, "+.1f")) : QStringLiteral("-");
}

QString share(const std::optional<double>& v) {
  return v ? q(numfmt::format(*v, ".0%")) : QStringLiteral("-");
}

// Rising in the candles' red, falling in their blue.
QColor move_color(const std::optional<double>& v) {
  // The limit is half of the last digit pct shows: 0.0004 is 0.04 percent, prints as zero and
  // stays black, while 0.0006 prints as +0.1 and is coloured.
  if (!v || std::fabs(*v) < 0.0005) return QColor(Qt::black);  // shown as ±0.0
  return ui::qcolor(*v > 0 ? KOR_CANDLE_STYLE.up : KOR_CANDLE_STYLE.down);
}

// The flags leave out editing, and the table that receives the item through setItem owns it.
QTableWidgetItem* cell(const QString& text, QColor color = QColor(Qt::black)) {
  auto* item = new QTableWidgetItem(text);
  item->setForeground(color);
  item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
  return item;
}

// The tooltip adds the number of cases and the quartiles behind the median; without a median there
// is only a dash and no tooltip.
QTableWidgetItem* median_cell(const analysis::Quartiles& qs) {
  QTableWidgetItem* item = cell(pct(qs.median), move_color(qs.median));
  if (qs.median) item->setToolTip(QStringLiteral("%1건, 사분위 %2% ~ %3%").arg(qs.count).arg(pct(qs.q1), pct(qs.q3)));
  return item;
}

const char* touch_text(analysis::Touch t) {
  switch (t) {
    case analysis::Touch::Resistance:
      return "저항";
    case analysis::Touch::Support:
      return "지지";
    case analysis::Touch::Both:
      return "둘 다";
    case analysis::Touch::None:
      break;
  }
  return "-";
}

QTableWidget* make_table(const QStringList& headers, QWidget* parent) {
  auto* t = new QTableWidget(0, static_cast<int>(headers.size()), parent);
  t->setHorizontalHeaderLabels(headers);
  t->verticalHeader()->hide();
  t->setFont(ui::ui_font(9));
  t->horizontalHeader()->setFont(ui::ui_font(9, true));
  t->setEditTriggers(QAbstractItemView::NoEditTriggers);
  t->setSelectionBehavior(QAbstractItemView::SelectRows);
  t->setSelectionMode(QAbstractItemView::SingleSelection);
  t->verticalHeader()->setDefaultSectionSize(20);
  t->setWordWrap(false);
  return t;
}

}  // namespace

// Builds the widgets from top to bottom and ends with clear(), which needs the label and both
// tables to exist and sets the waiting text.
SignalHistoryView::SignalHistoryView(QWidget* parent) : QWidget(parent) {
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(4);

  status_label = new QLabel(this);
  status_label->setWordWrap(true);
  status_label->setFont(ui::ui_font(9));
  v->addWidget(status_label);

  summary_table =
      make_table({QStringLiteral("구분"), QStringLiteral("건수"), QStringLiteral("20일↑"), QStringLiteral("5일%"),
                  QStringLiteral("20일%"), QStringLiteral("60일%"), QStringLiteral("낙폭%"), QStringLiteral("미도래")},
                 this);
  summary_table->setToolTip(
      QStringLiteral("수익률은 중앙값(칸 위에 마우스를 올리면 사분위), 낙폭은 20일 내 최대낙폭의 중앙값, "
                     "미도래는 60일이 아직 지나지 않은 판정 수"));
  v->addWidget(summary_table, 2);

  markers_box = new QCheckBox(QStringLiteral("차트에 판정 변경 표시"), this);
  // Checked before the signal is connected, so this first state emits no markers_toggled; it can
  // be read through markers_on().
  markers_box->setChecked(true);
  connect(markers_box, &QCheckBox::toggled, this, [this](bool on) { Q_EMIT markers_toggled(on); });
  v->addWidget(markers_box);

  calls_table =
      make_table({QStringLiteral("날짜"), QStringLiteral("판정"), QStringLiteral("신호"), QStringLiteral("5일%"),
                  QStringLiteral("20일%"), QStringLiteral("60일%"), QStringLiteral("낙폭%"), QStringLiteral("먼저")},
                 this);
  connect(calls_table, &QTableWidget::cellClicked, this, ui::guarded("history_call", [this](int row, int) {
            // The call's index is stored on the date cell in column 0, so a click in any column
            // looks there and not at the clicked cell.
            const QTableWidgetItem* item = calls_table->item(row, 0);
            if (item) Q_EMIT call_chosen(item->data(Qt::UserRole).toInt());
          }));
  v->addWidget(calls_table, 3);

  disclaimer_label = new QLabel(QString::fromUtf8(analysis::HISTORY_DISCLAIMER), this);
  disclaimer_label->setFont(ui::ui_font(9));
  disclaimer_label->setStyleSheet(QStringLiteral("color: %1;").arg(QString::fromLatin1(ui::MUTED)));
  v->addWidget(disclaimer_label);
  clear();
}

// Tells a calculation still running that its result is no longer wanted. stop_ is null until the
// first result is shown.
SignalHistoryView::~SignalHistoryView() {
  if (stop_) stop_->set();
}

bool SignalHistoryView::markers_on() const {
  return markers_box->isChecked();
}

// Back to the state before any result. The stop flag alone would not do: a calculation may have
// finished already with its answer on the way, and only the raised serial_ keeps that answer out.
void SignalHistoryView::clear() {
  if (stop_) stop_->set();
  ++serial_;
  result_.reset();
  history_.reset();
  summary_table->setRowCount(0);
  calls_table->setRowCount(0);
  status_label->setText(QStringLiteral("분석이 끝나면 지난 판정의 결과를 계산합니다."));
}

// A null result just leaves the view cleared.
void SignalHistoryView::show_result(std::shared_ptr<const analysis::AnalysisResult> result) {
  clear();
  if (!result) return;
  result_ = result;
  status_label->setText(QStringLiteral("지난 판정을 계산하는 중..."));
  // Read after clear() has raised it, so it belongs to this result until the next clear().
  const quint64 serial = serial_;
  stop_ = ui::run_async(
      this,
      [result](const core::StopFlag& stop) {
        // The lambda holds its own shared pointer, so the daily bars stay alive during the
        // calculation even if clear() drops result_ meanwhile. The stop flag is handed on for the
        // calculation to consult.
        return std::make_shared<const analysis::SignalHistory>(analysis::signal_history(result->daily, &stop));
      },
      [this, serial](std::shared_ptr<const analysis::SignalHistory> h) {
        if (serial == serial_) _fill(std::move(h));
      },
      [this, serial](const std::string& error) {
        // An outdated failure is dropped as well, or it would overwrite the status of the newer
        // result.
        if (serial == serial_)
          status_label->setText(QStringLiteral("신호 이력을 계산하지 못했습니다: %1").arg(q(error)));
      });
}

// Keeps the history in history_ first, since everything below reads it by reference.
void SignalHistoryView::_fill(std::shared_ptr<const analysis::SignalHistory> h) {
  history_ = std::move(h);
  const analysis::SignalHistory& hist = *history_;
  // No days means too few daily bars. The tables stay empty as clear() left them, and
  // history_ready is still emitted so that listeners hear of this outcome too.
  if (hist.days.empty()) {
    status_label->setText(QStringLiteral("일봉이 %1개 이상 있어야 지난 판정을 계산할 수 있습니다.")
                              .arg(static_cast<int>(analysis::HISTORY_MIN_BARS)));
    Q_EMIT history_ready();
    return;
  }
  status_label->setText(QStringLiteral("%1 ~ %2, %3거래일을 그날까지의 일봉만으로 다시 판정: 판정·신호가 바뀐 날 %4번")
                            .arg(q(core::iso_date(hist.days.front().date)), q(core::iso_date(hist.days.back().date)))
                            .arg(hist.days.size())
                            .arg(hist.calls.size()));

  summary_table->setRowCount(0);
  // Used for both groups of rows, which share the columns: first the verdicts, then the signals
  // below them.
  auto add_rows = [this](const std::vector<analysis::SummaryRow>& rows, bool verdicts) {
    for (const analysis::SummaryRow& r : rows) {
      const int row = summary_table->rowCount();
      summary_table->insertRow(row);
      // Only verdict rows are looked up for a colour. Signal rows, and keys that give no action or
      // no colour, stay black.
      const auto action = verdicts ? core::verdict_action(r.key) : std::nullopt;
      const char* color = action ? ui::verdict_color(*action) : nullptr;
      summary_table->setItem(row, 0, cell(q(r.key), color ? ui::qcolor(color) : QColor(Qt::black)));
      summary_table->setItem(row, 1, cell(QString::number(r.calls)));
      QTableWidgetItem* up = cell(share(r.up_20_share));
      // The share rests on the calls that already have a 20-day result, which can be fewer than
      // the count in column 1, so the tooltip names that number.
      up->setToolTip(QStringLiteral("20일 결과가 있는 %1건 중").arg(r.with_20));
      summary_table->setItem(row, 2, up);
      summary_table->setItem(row, 3, median_cell(r.return_5));
      summary_table->setItem(row, 4, median_cell(r.return_20));
      summary_table->setItem(row, 5, median_cell(r.return_60));
      summary_table->setItem(row, 6, cell(pct(r.median_drop_20), move_color(r.median_drop_20)));
      summary_table->setItem(row, 7, cell(QString::number(r.pending_60)));
    }
  };
  add_rows(hist.by_action, true);
  add_rows(hist.by_signal, false);
  summary_table->resizeColumnsToContents();

  calls_table->setRowCount(static_cast<int>(hist.calls.size()));
  for (size_t k = 0; k < hist.calls.size(); ++k) {
    // With 5 calls, row 0 shows index 4 and row 4 shows index 0.
    const size_t index = hist.calls.size() - 1 - k;  // newest first
    const analysis::Call& c = hist.calls[index];
    // A call holds only the position of its day; date, verdict and signal text come from that
    // entry of days.
    const analysis::DayReading& d = hist.days[c.day];
    const int row = static_cast<int>(k);
    QTableWidgetItem* date = cell(q(core::iso_date(d.date)));
    // Stores the index in hist.calls and not the row, because the rows run in the opposite order.
    // This is the number call_chosen sends.
    date->setData(Qt::UserRole, static_cast<int>(index));
    calls_table->setItem(row, 0, date);
    const char* color = ui::verdict_color(d.action);
    calls_table->setItem(row, 1,
                         cell(q(std::string(core::to_text(d.action))), color ? ui::qcolor(color) : QColor(Qt::black)));
    calls_table->setItem(row, 2, cell(q(d.stage4)));
    // Outcomes without a value, such as a period that has not passed yet, come out as a black dash
    // here and in the next columns.
    calls_table->setItem(row, 3, cell(pct(c.return_5), move_color(c.return_5)));
    calls_table->setItem(row, 4, cell(pct(c.return_20), move_color(c.return_20)));
    calls_table->setItem(row, 5, cell(pct(c.return_60), move_color(c.return_60)));
    calls_table->setItem(row, 6, cell(pct(c.max_drop_20), move_color(c.max_drop_20)));
    calls_table->setItem(row, 7, cell(QString::fromUtf8(touch_text(c.first_touch))));
  }
  calls_table->resizeColumnsToContents();
  // Emitted last, when both tables and history_ are complete.
  Q_EMIT history_ready();
}

}  // namespace app
