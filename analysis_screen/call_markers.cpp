/*
 * Places each call on its bar by looking its date up among the shown bars, sorts the hits into
 * groups by verdict, and adds one scatter graph per group to the price panel. Calls without a bar
 * of that date, or without a finite price there, are passed over and not counted.
 */
#include "analysis_screen/call_markers.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "analysis_screen/chart_figure.h"
#include "ui_common/app_config.h"
#include "ui_common/ui_style.h"

// The engine's signal result has a member named `signals`, which Qt defines as a macro.
#pragma push_macro("signals")
#undef signals
#include "engine/verdict.h"
#pragma pop_macro("signals")

namespace app {

int draw_call_markers(ChartFigure& figure, const core::PriceTable& shown, const std::vector<CallMarker>& calls) {
  if (shown.empty() || calls.empty() || figure.panel_count() == 0) return 0;
  // One graph per verdict and side, so each keeps its colour and shape.
  struct Points {
    QVector<double> keys, values;
  };
  std::map<std::pair<core::VerdictAction, bool>, Points> groups;
  const double pad = 0.012;  // a little off the wick
  int drawn = 0;
  for (const CallMarker& c : calls) {
    // Binary search, so the shown dates must be ascending.
    const auto it = std::lower_bound(shown.dates.begin(), shown.dates.end(), c.date);
    if (it == shown.dates.end() || *it != c.date) continue;
    const size_t i = static_cast<size_t>(it - shown.dates.begin());
    const bool buy = c.action == core::VerdictAction::Buy || c.action == core::VerdictAction::BuyCaution;
    // A low of 100 puts a buy marker at 98.8; a high of 100 puts another verdict's marker at
    // 101.2.
    const double v = buy ? shown.Low[i] * (1 - pad) : shown.High[i] * (1 + pad);
    if (!std::isfinite(v)) continue;
    Points& p = groups[{c.action, buy}];
    // The x axis counts bars, not days: a key is the bar's index.
    p.keys.push_back(static_cast<double>(i));
    p.values.push_back(v);
    ++drawn;
  }
  QCPAxisRect* price = figure.price_panel();
  for (auto& [key, points] : groups) {
    const char* hex = ui::verdict_color(key.first);
    const QColor color = ui::qcolor(hex ? hex : ui::MUTED);
    QCPGraph* g = figure.addGraph(price->axis(QCPAxis::atBottom), price->axis(QCPAxis::atLeft));
    g->setLineStyle(QCPGraph::lsNone);
    g->setScatterStyle(QCPScatterStyle(key.second ? QCPScatterStyle::ssTriangle : QCPScatterStyle::ssTriangleInverted,
                                       QPen(color, 1), QBrush(color), figure.px(7)));
    // The true tells QCustomPlot that the keys are already sorted, which holds while the calls
    // come in date order.
    g->setData(points.keys, points.values, true);
    g->setName(QStringLiteral("call_markers"));
  }
  figure.refit_vertical();
  return drawn;
}

}  // namespace app
