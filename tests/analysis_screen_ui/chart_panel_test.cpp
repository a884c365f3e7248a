// The analysis chart as a widget: panels and figure size per stock, the flow-history upgrade and
// its dropping rule, wheel zoom, drag, and the trend-line tool driven by real mouse events.
#include "analysis_screen/chart_panel.h"

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QtTest>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "analysis_screen/analysis_run.h"
#include "analysis_screen/chart_figure.h"
#include "analysis_screen/trend_lines.h"
#include "brokerage/toss_api.h"
#include "engine/price_data.h"
#include "platform/storage.h"
#include "sample_market/demo.h"
#include "sample_market/svc_toss.h"
#include "tests/analysis_screen_ui/chart_fixtures.h"
#include "tests/app_ui/ui_test_support.h"
#include "tests/support/demo_day.h"

using app::ChartPanel;

namespace {

// Weekly and monthly tables are derived from the same daily bars, so the three periods agree with
// each other. An empty `flow` stands for a stock without investor flow. The result comes back
// non-const so that a test can copy it and spoil one table.
std::shared_ptr<analysis::AnalysisResult> make_result(const std::string& code, const core::PriceTable& daily,
                                                      std::optional<core::InvestorFlowTable> flow) {
  auto r = std::make_shared<analysis::AnalysisResult>();
  r->code = core::StockCode(code);
  r->daily = daily;
  r->weekly = core::fetch_weekly(daily);
  r->monthly = core::fetch_monthly(daily);
  r->foreign_daily = std::move(flow);
  return r;
}

// A Korean stock with 0.6 years of flow, and the 5.5-year table the upgrade brings.
struct KoreanStock {
  // Declared first because the two members below read it while they are initialised. Both flow
  // tables end on the last of these 3000 bars and differ just in reach: the short one starts 156
  // bars from the end, the long one 1391.
  core::PriceTable daily = chartfix::daily_bars(3000);
  std::shared_ptr<analysis::AnalysisResult> result = make_result("005930", daily, chartfix::flow_for(daily, 156));
  core::InvestorFlowTable long_flow = chartfix::flow_for(daily, 1391);
};

// A long-history source that answers only when the test opens it, counting its calls.
struct GatedSource {
  // Guards `open` and the push to `codes`. A waiting fetch gives it up inside `cv.wait`, so a
  // second fetch can enter and be counted while the first is still held back.
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  // Atomic because the tests poll it without taking the mutex while a fetch may be running on
  // another thread.
  std::atomic<int> calls{0};
  std::vector<std::string> codes;
  // What a fetch returns once the gate is open. A test fills it before the first fetch can start;
  // left empty, it stands for a source that has no table to give.
  std::optional<core::InvestorFlowTable> table;

  // The gate stays open afterwards: fetches already waiting all wake, and later ones pass straight
  // through. Calling this before the panel asks for anything therefore gives a source that answers
  // at once.
  void release() {
    std::lock_guard l(m);
    open = true;
    cv.notify_all();
  }
};

// The returned function holds its own reference to the source, so the mutex and the condition
// variable stay alive for a fetch that is still waiting when the test body has let go of its
// pointer.
ChartPanel::FlowFetcher fetcher(const std::shared_ptr<GatedSource>& src) {
  return [src](const std::string& code) {
    std::unique_lock l(src->m);
    // The code is stored before the counter goes up. A test that has seen `calls` reach 1 can
    // therefore read `codes.front()` without the lock; with the two lines swapped it could look
    // into an empty vector.
    src->codes.push_back(code);
    ++src->calls;
    // Blocks the calling thread until `release()`. The predicate covers spurious wake-ups and the
    // case where the gate was opened before the wait began. The panel has to call this away from
    // the GUI thread, or the test could not go on to open the gate.
    src->cv.wait(l, [&] { return src->open; });
    return src->table;
  };
}

// The panel in a shown window of a given size.
struct Host {
  // Owns the layout and the panel through Qt's parent relation, so `panel` is a plain pointer that
  // must not be deleted separately and is gone once the window is destroyed.
  QWidget window;
  ChartPanel* panel;
  explicit Host(QSize size = QSize(1000, 900)) {
    auto* layout = new QVBoxLayout(&window);
    // Without margins the panel gets the full width of the window, so the `QSize` a test passes is
    // also the width available to the figure.
    layout->setContentsMargins(0, 0, 0, 0);
    panel = new ChartPanel(&window);
    layout->addWidget(panel);
    window.resize(size);
    window.show();
  }
  // Asks the panel anew on each call because a change of period can replace the figure, and gives
  // null while a message is shown instead of a chart. A pointer kept from before such a change
  // must not be used through it.
  app::ChartFigure* fig() const { return panel->figure(); }
};

// `sendEvent` runs the handlers before it returns, so a test can check the chart's state on the
// next line. `button` is the one that caused the event and `buttons` the ones held after it: a
// press names the button in both, a release leaves the second empty, a move names it just in the
// second.
void send_mouse(QWidget* w, QEvent::Type type, QPointF pos, Qt::MouseButton button, Qt::MouseButtons buttons) {
  QMouseEvent e(type, pos, w->mapToGlobal(pos), button, buttons, Qt::NoModifier);
  QApplication::sendEvent(w, &e);
}
void press(QWidget* w, QPointF pos, Qt::MouseButton b = Qt::LeftButton) {
  send_mouse(w, QEvent::MouseButtonPress, pos, b, b);
}
void release(QWidget* w, QPointF pos, Qt::MouseButton b = Qt::LeftButton) {
  send_mouse(w, QEvent::MouseButtonRelease, pos, b, Qt::NoButton);
}
void move(QWidget* w, QPointF pos, Qt::MouseButtons held = Qt::NoButton) {
  send_mouse(w, QEvent::MouseMove, pos, Qt::NoButton, held);
}
void click(QWidget* w, QPointF pos, Qt::MouseButton b = Qt::LeftButton) {
  press(w, pos, b);
  release(w, pos, b);
}
// `dy` is the angle delta in eighths of a degree: 120 is one notch away from the user, -120 one
// notch back. The pixel delta stays null, as with an ordinary mouse wheel.
void wheel(QWidget* w, QPointF pos, int dy) {
  QWheelEvent e(pos, w->mapToGlobal(pos), QPoint(), QPoint(0, dy), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                false);
  QApplication::sendEvent(w, &e);
}

// Turns fractions of a plotting area into a widget position, so the tests don't depend on the
// window's size. `fy` counts from the top: 0.3 lies above 0.7 on the screen and so stands for a
// higher price.
QPointF at(QCPAxisRect* rect, double fx, double fy) {
  const QRect r = rect->rect();
  return QPointF(r.left() + fx * r.width(), r.top() + fy * r.height());
}

// Uses the axis ranges of the moment. For a comparison with a stored trend-line point it has to be
// called before a zoom or pan changes them, since the same pixel then means another bar and price.
QPointF data_at(app::ChartFigure* fig, QPointF pixel) {
  QCPAxisRect* r = fig->price_panel();
  return QPointF(r->axis(QCPAxis::atBottom)->pixelToCoord(pixel.x()),
                 r->axis(QCPAxis::atLeft)->pixelToCoord(pixel.y()));
}

// The alignment is kept by the inset layout and not by the legend, so the legend has to be found
// among the layout's elements first. If it isn't there, the empty alignment fails the callers'
// comparisons, which all expect at least the top flag.
Qt::Alignment legend_alignment(const app::ChartFigure::AxisLegend& l) {
  QCPLayoutInset* inset = l.rect->insetLayout();
  for (int i = 0; i < inset->elementCount(); ++i)
    if (inset->elementAt(i) == l.legend) return inset->insetAlignment(i);
  return {};
}

}  // namespace

// Runs on the generated tables and result objects, with a stand-alone `Host` per case and
// hand-made flow sources, so no analysis or market is involved. The pixel positions come from the
// live axes instead of fixed numbers, which keeps the checks valid for other fonts and
// resolutions.
class ChartPanelTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void panels_and_figure_height_per_stock() {
    const core::PriceTable daily = chartfix::daily_bars(3000);
    struct Case {
      const char* name;
      std::shared_ptr<analysis::AnalysisResult> result;
      int panels;
      double height_in;
    } cases[] = {
        {"US stock without flow", make_result("AAPL", daily, std::nullopt), 3, 6.6},
        {"Korean stock with flow", make_result("005930", daily, chartfix::flow_for(daily, 156)), 5, 8.6},
        {"Korean stock, flow without closes", make_result("035720", daily, chartfix::flow_for(daily, 156, false)), 4,
         7.6},
    };
    // Three panels are the base at 6.6 inches, and each flow panel adds one inch: 7.6 with four,
    // 8.6 with five. With the closes all NaN, one of the two flow panels is left out. Each case
    // gets a new host so that no earlier figure influences the size.
    for (const auto& c : cases) {
      Host h;
      QVERIFY(QTest::qWaitForWindowExposed(&h.window));
      h.panel->show_result(c.result);
      QVERIFY2(h.fig(), c.name);
      QCOMPARE(h.panel->panel_count(), c.panels);
      QCOMPARE(h.panel->figure_size_inches().height(), c.height_in);
      const double dpi = h.fig()->dpi();
      // The height follows from the number of panels and not from the window, so the size hint is
      // the height in inches times the resolution, rounded to whole pixels. The width is the
      // opposite case: it follows the panel's width.
      QCOMPARE(h.fig()->sizeHint().height(), qRound(c.height_in * dpi));
      QCOMPARE(h.panel->figure_size_inches().width(), h.panel->width() / dpi);
      QCOMPARE(h.fig()->shown_bars(), 120);
      QCOMPARE(h.fig()->dates().back(), QStringLiteral("2026-07-17"));
      // Every panel's plotting area starts and ends at the same x.
      for (int i = 1; i < c.panels; ++i) {
        QCOMPARE(h.fig()->panel(i)->rect().left(), h.fig()->panel(0)->rect().left());
        QCOMPARE(h.fig()->panel(i)->rect().right(), h.fig()->panel(0)->rect().right());
      }
      // Only the bottom panel writes the dates, turned by 20 degrees.
      for (int i = 0; i < c.panels; ++i)
        QCOMPARE(h.fig()->panel(i)->axis(QCPAxis::atBottom)->tickLabels(), i == c.panels - 1);
      // Just the size of the angle is checked; the sign, which decides the direction of the slant,
      // is left open.
      QCOMPARE(qAbs(h.fig()->panel(c.panels - 1)->axis(QCPAxis::atBottom)->tickLabelRotation()), 20.0);
    }
  }

  void flow_panels_put_their_two_legends_in_the_upper_corners() {
    KoreanStock s;
    Host h;
    h.panel->show_result(s.result);
    QVERIFY(h.fig());
    int pairs = 0;
    const auto& legends = h.fig()->legends();
    for (size_t i = 0; i < legends.size(); ++i) {
      const auto& l = legends[i];
      // Panels count from the top: 0 is price, 1 volume, 2 RSI, and 3 and 4 the flow panels. The
      // flow panels have a left and a right value axis with a legend for each, and the legend has
      // to sit on the side of its own axis.
      const bool flow_panel = l.rect == h.fig()->panel(3) || l.rect == h.fig()->panel(4);
      if (!flow_panel) {
        QCOMPARE(legend_alignment(l), Qt::AlignTop | Qt::AlignRight);  // the library's own place
        continue;
      }
      const bool left = l.axis == l.rect->axis(QCPAxis::atLeft);
      QCOMPARE(legend_alignment(l), Qt::AlignTop | (left ? Qt::AlignLeft : Qt::AlignRight));
      QCOMPARE(l.legend->font().pointSizeF(), 8.0);
      // Counts the left-hand legends, so the sum must be 2, one for each flow panel. Without this
      // check the loop would also pass if the figure had no flow legends at all.
      pairs += left ? 1 : 0;
    }
    QCOMPARE(pairs, 2);
    // Volume legend: the four averages of a daily chart.
    QCOMPARE(legends[0].rect, h.fig()->panel(1));
    QCOMPARE(legends[0].legend->itemCount(), 4);
    auto* first = qobject_cast<QCPPlottableLegendItem*>(legends[0].legend->item(0));
    QVERIFY(first);
    QCOMPARE(first->plottable()->name(), QStringLiteral("거래량 5일 평균"));
  }

  void legends_sit_in_strips_clear_of_each_other_and_of_the_plots() {
    KoreanStock s;
    for (int width : {480, 1000, 1600}) {
      Host h(QSize(width, 900));
      h.panel->show_result(s.result);
      QVERIFY(h.fig());
      // Lets pending layout and resize work run first; the rectangles read below are those of the
      // finished layout.
      QCoreApplication::processEvents();
      const auto& legends = h.fig()->legends();
      QVERIFY(legends.size() >= 6);  // averages, volume, RSI, two per flow panel
      std::vector<QRect> rects;
      for (const auto& l : legends) {
        const QRect r = h.fig()->legend_rect(l);
        QVERIFY2(r.isValid() && h.fig()->rect().contains(r), qPrintable(QString::number(width)));
        // Every entry fits inside its legend's rectangle (nothing cut at the panel's edge).
        QVERIFY(r.width() >= l.legend->minimumOuterSizeHint().width() - 1);
        for (int p = 0; p < h.fig()->panel_count(); ++p)
          QVERIFY2(!r.intersects(h.fig()->panel(p)->rect()),
                   qPrintable(QStringLiteral("width %1: a legend covers panel %2").arg(width).arg(p)));
        // Comparing with the rectangles gathered so far covers each pair once: the third legend is
        // checked against the first two, the fourth against three.
        for (const QRect& other : rects) QVERIFY2(!r.intersects(other), qPrintable(QString::number(width)));
        rects.push_back(r);
      }
    }
  }

  void plotting_areas_keep_the_panel_ratios() {
    KoreanStock s;
    for (int width : {480, 1600})
      for (bool flows : {true, false}) {
        Host h(QSize(width, 900));
        h.panel->show_result(flows ? s.result : make_result("AAPL", s.daily, std::nullopt));
        QVERIFY(h.fig());
        const int n = h.fig()->panel_count();
        QCOMPARE(n, flows ? 5 : 3);
        // The volume panel is the yardstick. The panels below it must have its height within 10 %,
        // and the price panel three times that: for a base of 100 pixels, between 270 and 330
        // exclusive. The margin leaves room for rounding to whole pixels.
        const double base = h.fig()->panel(1)->rect().height();
        // With a base of only a few pixels, rounding alone could push the ratios out of their
        // limits, so a collapsed panel is reported here instead of as a wrong ratio.
        QVERIFY(base > 20);
        for (int p = 2; p < n; ++p) {
          const double ratio = h.fig()->panel(p)->rect().height() / base;
          QVERIFY2(ratio > 0.9 && ratio < 1.1,
                   qPrintable(QStringLiteral("w %1 panel %2: %3").arg(width).arg(p).arg(ratio)));
        }
        const double price = h.fig()->panel(0)->rect().height() / base;
        QVERIFY2(price > 2.7 && price < 3.3, qPrintable(QString::number(price)));
      }
  }

  void crosshair_snaps_to_bars_and_repaints_only_its_layer() {
    KoreanStock s;
    Host h;
    h.panel->show_result(s.result);
    auto* fig = h.fig();
    QCoreApplication::processEvents();
    // Taken after the pending events have run, so that a redraw still due from `show_result` isn't
    // blamed on the pointer moves below.
    const int replots = fig->replot_count();
    QCPAxis* x = fig->price_panel()->axis(QCPAxis::atBottom);
    for (int panel = 0; panel < fig->panel_count(); ++panel)
      for (double bar : {3.2, 60.0, 118.6}) {
        // The price panel's x axis serves for all panels because they share the same range and the
        // same left and right edges; just the y position is taken from the panel being pointed at.
        const QPointF pos(x->coordToPixel(bar), fig->panel(panel)->rect().center().y());
        move(fig, pos);
        // The pointer lies between bars on purpose: 3.2 must snap down to 3 and 118.6 up to 119,
        // the last of the 120 bars. 60.0 is the case exactly on a bar.
        QCOMPARE(fig->crosshair_bar(), std::optional<int>(static_cast<int>(std::lround(bar))));
        QVERIFY(!fig->axis_value_text().isEmpty());
        // The readout box never covers the pointed bar.
        const QRect box = fig->readout_rect();
        QVERIFY(box.isValid());
        const double px = x->coordToPixel(std::lround(bar));
        QVERIFY2(px < box.left() || px > box.right(), qPrintable(QString::number(bar)));
      }
    QCOMPARE(fig->replot_count(), replots);  // pointer moves repaint the crosshair layer alone
    move(fig, QPointF(2, 2));                // outside every panel
    QCOMPARE(fig->crosshair_bar(), std::nullopt);
    QVERIFY(fig->readout_rect().isNull());
  }

  void price_averages_switch_and_stay_switched() {
    KoreanStock s;
    Host h;
    h.panel->show_result(s.result);
    // Finds the price panel's legend again on each call, since a change of period brings a new
    // figure with new legends. Entries that don't belong to a plottable are skipped, and without a
    // legend the list is empty.
    auto legend_names = [&] {
      QStringList names;
      QCPLegend* l = nullptr;  // the price panel's
      for (const auto& al : h.fig()->legends())
        if (al.rect == h.fig()->price_panel()) l = al.legend;
      for (int i = 0; l && i < l->elementCount(); ++i)
        if (auto* item = qobject_cast<QCPPlottableLegendItem*>(l->elementAt(i))) names << item->plottable()->name();
      return names;
    };
    QCOMPARE(legend_names(), (QStringList{"5일 이동평균", "20일 이동평균", "60일 이동평균", "120일 이동평균"}));
    h.panel->set_average_shown(1, false);
    QVERIFY(!h.fig()->average_graph(1)->visible());
    QCOMPARE(legend_names(), (QStringList{"5일 이동평균", "60일 이동평균", "120일 이동평균"}));
    // The zoom redraws the existing figure, while the change to weekly below makes a new one. The
    // hidden average has to survive both, so the choice must be kept in the panel and not just in
    // the graph.
    wheel(h.fig(), at(h.fig()->price_panel(), 0.5, 0.5), 120);
    QVERIFY(!h.fig()->average_graph(1)->visible());
    h.panel->set_period(ChartPanel::Period::Weekly);
    QVERIFY(!h.fig()->average_graph(1)->visible());
    QVERIFY(h.fig()->average_graph(0)->visible());
    QCOMPARE(legend_names(), (QStringList{"5주 이동평균", "60주 이동평균", "120주 이동평균"}));
    h.panel->set_average_shown(1, true);
    QCOMPARE(legend_names().size(), 4);
    // The 20-day line is the mean of the last 20 closes.
    h.panel->set_period(ChartPanel::Period::Daily);
    const auto& daily = s.daily;
    double sum = 0;
    // The average is taken over the table's own last 20 closes, which are rows 2980 to 2999 of the
    // 3000 bars, and compared with the last point of the graph.
    for (size_t i = daily.size() - 20; i < daily.size(); ++i) sum += daily.Close[i];
    const auto last = std::prev(h.fig()->average_graph(1)->data()->constEnd());
    QCOMPARE(last->value, sum / 20);
  }

  void saving_the_chart_writes_a_png_of_its_pixel_size() {
    KoreanStock s;
    Host h;
    h.panel->show_result(s.result);
    testsupport::TempDir dir;
    const QString path = QString::fromStdString((dir.path() / "chart.png").string());
    // An empty string means success; a failure comes back as the text to show. The image is then
    // read from disk again, which checks that the file is complete and not just that the call
    // reported no error.
    QCOMPARE(h.panel->save_image(path), QString());
    const QImage image(path);
    QCOMPARE(image.size(), h.fig()->size());
    // The folders in between don't exist, so the write must fail with a message instead of
    // creating them.
    const QString missing = QString::fromStdString((dir.path() / "no" / "such" / "chart.png").string());
    QVERIFY(h.panel->save_image(missing).startsWith(QStringLiteral("차트 이미지를 저장하지 못했습니다")));
  }

  void narrow_area_draws_a_7_6_inch_figure() {
    Host h(QSize(80, 700));
    // The window is far too narrow for a readable chart, so the width in inches no longer follows
    // from the panel's width but stops at its lower limit.
    h.panel->show_result(make_result("AAPL", chartfix::daily_bars(200), std::nullopt));
    QVERIFY(h.fig());
    QCOMPARE(h.panel->figure_size_inches().width(), 7.6);
  }

  void empty_table_shows_the_message_instead_of_a_chart() {
    Host h;
    auto r = make_result("AAPL", chartfix::daily_bars(200), std::nullopt);
    h.panel->show_result(r);
    QVERIFY(h.fig());
    auto broken = std::make_shared<analysis::AnalysisResult>(*r);
    // Only the copy's weekly table is emptied. Since the panel is still on daily, `show_result`
    // draws normally, and the message appears with the change of period. This shows that the check
    // concerns the table being drawn and not the whole result.
    broken->weekly = core::PriceTable{};
    h.panel->show_result(broken);
    h.panel->set_period(ChartPanel::Period::Weekly);
    QVERIFY(!h.fig());
    QCOMPARE(h.panel->placeholder_text(), QStringLiteral("표시할 데이터가 부족합니다."));
    h.panel->set_period(ChartPanel::Period::Daily);  // the daily table is there: chart again
    QVERIFY(h.fig());
    QCOMPARE(h.panel->placeholder_text(), QString());
  }

  void drawing_error_shows_its_text_and_the_old_chart_goes() {
    Host h;
    auto r = make_result("AAPL", chartfix::daily_bars(300), std::nullopt);
    auto broken = std::make_shared<analysis::AnalysisResult>(*r);
    // One column is now a row shorter than the others, which must surface as an error while
    // drawing and not as a read past the end. The daily table is intact, so the first drawing
    // still succeeds.
    broken->monthly.Volume.pop_back();
    h.panel->show_result(broken);
    QVERIFY(h.fig());
    h.panel->set_period(ChartPanel::Period::Monthly);
    QVERIFY(!h.fig());
    QVERIFY2(h.panel->placeholder_text().startsWith(QStringLiteral("차트를 그리지 못했습니다: ")),
             qPrintable(h.panel->placeholder_text()));
    // The message has to carry the cause, here the column lengths, and not just the general
    // sentence in front of it.
    QVERIFY(h.panel->placeholder_text().contains(QStringLiteral("열 길이")));
  }

  void weekly_chart_fetches_the_long_flow_history_once() {
    KoreanStock s;
    Host h;
    auto src = std::make_shared<GatedSource>();
    src->table = s.long_flow;
    h.panel->set_flow_fetcher(fetcher(src));
    h.panel->set_selected_code("005930");
    h.panel->show_result(s.result);
    QCOMPARE(src->calls.load(), 0);  // daily: the short table does
    QVERIFY(!h.panel->foreign_daily_upgrading());

    // Both spies start after the daily chart was drawn, so the counts below begin with the change
    // to weekly: one drawing at once and a second when the long table arrives.
    QSignalSpy drawn(h.panel, &ChartPanel::chart_drawn);
    QSignalSpy finished(h.panel, &ChartPanel::flow_history_finished);
    h.panel->set_period(ChartPanel::Period::Weekly);
    QCOMPARE(drawn.count(), 1);  // drawn at once with the short table
    QCOMPARE(h.panel->panel_count(), 5);
    QVERIFY(h.panel->foreign_daily_upgrading());
    // The fetch starts on another thread, so its call is waited for instead of expected
    // immediately. It then hangs at the gate, which keeps the short-table state stable for the
    // checks that follow.
    QTRY_COMPARE(src->calls.load(), 1);
    QCOMPARE(src->codes.front(), std::string("005930"));
    // Counts the points that have a value, since bars without flow data are NaN. The short table's
    // 156 trading days reach back about 31 weeks, the long one's 1391 about 278, so the same panel
    // must show more points after the upgrade. The count has to be taken before the gate opens.
    const int short_points = [&] {
      int n = 0;
      for (QCPAbstractPlottable* p : h.fig()->panel(3)->plottables())
        if (auto* g = qobject_cast<QCPGraph*>(p))
          for (auto it = g->data()->begin(); it != g->data()->end(); ++it) n += std::isnan(it->value) ? 0 : 1;
      return n;
    }();
    src->release();
    QVERIFY(finished.wait(5000));
    QCOMPARE(finished.at(0).at(0).toBool(), true);
    QVERIFY(h.panel->foreign_daily_full());
    QVERIFY(!h.panel->foreign_daily_upgrading());
    QCOMPARE(h.panel->foreign_daily()->size(), s.long_flow.size());
    QCOMPARE(drawn.count(), 2);  // drawn again with the long history
    int long_points = 0;
    for (QCPAbstractPlottable* p : h.fig()->panel(3)->plottables())
      if (auto* g = qobject_cast<QCPGraph*>(p))
        for (auto it = g->data()->begin(); it != g->data()->end(); ++it) long_points += std::isnan(it->value) ? 0 : 1;
    QVERIFY2(long_points > short_points, qPrintable(QStringLiteral("%1 vs %2").arg(long_points).arg(short_points)));

    // Back and forth afterwards: nothing more is fetched.
    h.panel->set_period(ChartPanel::Period::Monthly);
    h.panel->set_period(ChartPanel::Period::Daily);
    h.panel->set_period(ChartPanel::Period::Weekly);
    h.panel->reset_view();
    QCoreApplication::processEvents();
    QCOMPARE(src->calls.load(), 1);
    QCOMPARE(finished.count(), 1);
  }

  void late_table_for_another_stock_is_dropped() {
    KoreanStock s;
    Host h;
    auto src = std::make_shared<GatedSource>();
    src->table = s.long_flow;
    h.panel->set_flow_fetcher(fetcher(src));
    h.panel->set_selected_code("005930");
    h.panel->show_result(s.result);
    h.panel->set_period(ChartPanel::Period::Weekly);
    QTRY_COMPARE(src->calls.load(), 1);
    // The fetch was started for the earlier code. On arrival its code no longer matches the
    // selection, so the table must be dropped although the old chart is still on screen. The
    // signal is still sent, with false, so that a listener can end its busy state.
    h.panel->set_selected_code("000660");  // another pick while the history is on its way
    QSignalSpy drawn(h.panel, &ChartPanel::chart_drawn);
    QSignalSpy finished(h.panel, &ChartPanel::flow_history_finished);
    src->release();
    QVERIFY(finished.wait(5000));
    QCOMPARE(finished.at(0).at(0).toBool(), false);
    // Compares addresses, not contents: the panel must still point at the table inside the shown
    // result, which a copy with the same rows would not satisfy.
    QCOMPARE(h.panel->foreign_daily().get(), &*s.result->foreign_daily);
    QVERIFY(!h.panel->foreign_daily_full());
    QVERIFY(!h.panel->foreign_daily_upgrading());
    QCOMPARE(drawn.count(), 0);
  }

  void fetch_for_a_replaced_result_does_not_count_for_the_new_one() {
    KoreanStock s;
    Host h;
    auto src = std::make_shared<GatedSource>();
    src->table = s.long_flow;
    h.panel->set_flow_fetcher(fetcher(src));
    h.panel->set_selected_code("005930");
    h.panel->show_result(s.result);
    h.panel->set_period(ChartPanel::Period::Weekly);
    QTRY_COMPARE(src->calls.load(), 1);
    // The same stock analysed again while weekly: its result starts short and fetches anew.
    auto again = make_result("005930", s.daily, chartfix::flow_for(s.daily, 156));
    h.panel->show_result(again);
    QVERIFY(h.panel->foreign_daily_upgrading());
    // Two fetches now wait at the gate with the same stock code, so the code alone can't tell them
    // apart; the panel has to tie each fetch to the result it was started for.
    QTRY_COMPARE(src->calls.load(), 2);
    QSignalSpy finished(h.panel, &ChartPanel::flow_history_finished);
    src->release();
    QTRY_COMPARE(finished.count(), 2);
    // The two answers may arrive in either order, so the test adds up the flags instead of naming
    // a position: exactly one table may be taken over.
    QCOMPARE(finished.at(0).at(0).toBool() + finished.at(1).at(0).toBool(), 1);  // the stale one dropped
    QVERIFY(h.panel->foreign_daily_full());
    QVERIFY(!h.panel->foreign_daily_upgrading());
  }

  void failed_fetch_is_tried_again_on_the_next_weekly_drawing() {
    KoreanStock s;
    Host h;
    auto src = std::make_shared<GatedSource>();
    src->release();  // answers at once, with no table
    h.panel->set_flow_fetcher(fetcher(src));
    h.panel->set_selected_code("005930");
    h.panel->show_result(s.result);
    QSignalSpy finished(h.panel, &ChartPanel::flow_history_finished);
    // Monthly needs the long history as well, so it starts the first attempt. Its empty answer
    // must leave the panel neither full nor upgrading; either state would keep the weekly drawing
    // below from asking again.
    h.panel->set_period(ChartPanel::Period::Monthly);
    QVERIFY(finished.wait(5000));
    QVERIFY(!h.panel->foreign_daily_full());
    QCOMPARE(h.panel->foreign_daily().get(), &*s.result->foreign_daily);
    h.panel->set_period(ChartPanel::Period::Weekly);
    QVERIFY(finished.wait(5000));
    QCOMPARE(src->calls.load(), 2);
  }

  void no_upgrade_without_a_flow_table_or_a_selected_code() {
    Host h;
    auto src = std::make_shared<GatedSource>();
    src->release();
    h.panel->set_flow_fetcher(fetcher(src));
    h.panel->set_selected_code("AAPL");
    h.panel->show_result(make_result("AAPL", chartfix::daily_bars(600), std::nullopt));
    h.panel->set_period(ChartPanel::Period::Weekly);
    QVERIFY(!h.panel->foreign_daily_upgrading());
    KoreanStock s;
    h.panel->set_selected_code("");
    // The panel is still on weekly here, so this drawing would start a fetch if a code were
    // selected. The flow table is present this time, which leaves the empty code as the only
    // reason not to fetch.
    h.panel->show_result(s.result);
    QVERIFY(!h.panel->foreign_daily_upgrading());
    QCoreApplication::processEvents();
    QCOMPARE(src->calls.load(), 0);
  }

  void wheel_zoom_keeps_the_point_under_the_pointer() {
    struct Case {
      int dy;
      double factor;
    } cases[] = {{120, 0.85}, {-120, 1.15}};
    for (const auto& c : cases) {
      KoreanStock s;
      Host h;
      h.panel->show_result(s.result);
      auto* fig = h.fig();
      const QCPRange before = fig->x_range();
      QCOMPARE(before.lower, -1.0);
      QCOMPARE(before.upper, 120.0);
      // The pointer at the right edge of the RSI panel's plotting area.
      QCPAxisRect* rsi = fig->panel(2);
      // `right()` is the last pixel inside the area, so the pointer is one pixel short of the
      // upper limit. Zooming in by 0.85 around it moves the upper limit by 15 % of a pixel's worth
      // of bars, which explains the tolerance of one pixel below.
      const QPointF pos(rsi->rect().right(), rsi->rect().center().y());
      const double x = rsi->axis(QCPAxis::atBottom)->pixelToCoord(pos.x());
      const double price_top_before = fig->price_panel()->axis(QCPAxis::atLeft)->range().upper;
      wheel(fig, pos, c.dy);
      const QCPRange after = fig->x_range();
      // The view starts with 121 units, from -1 to 120. One notch in leaves 121 × 0.85 = 102.85,
      // one notch out gives 121 × 1.15 = 139.15.
      QVERIFY(qFuzzyCompare(after.size(), before.size() * c.factor));
      QVERIFY(qAbs(after.upper - before.upper) < before.size() / rsi->rect().width());  // within a pixel
      // The share of the view to the left of the pointer must be the same before and after; that
      // is what keeps the bar under the pointer in place.
      QVERIFY(qFuzzyCompare((x - after.lower) / after.size(), (x - before.lower) / before.size()));
      for (int i = 0; i < fig->panel_count(); ++i) {
        QCOMPARE(fig->panel(i)->axis(QCPAxis::atBottom)->range().lower, after.lower);
        QCOMPARE(fig->panel(i)->axis(QCPAxis::atBottom)->range().upper, after.upper);
      }
      if (c.factor < 1)  // fewer bars in view: the price axis refits to them
        QVERIFY(fig->price_panel()->axis(QCPAxis::atLeft)->range().upper <= price_top_before);
      QCOMPARE(fig->panel(2)->axis(QCPAxis::atLeft)->range().lower, 0.0);  // RSI stays 0..100
      QCOMPARE(fig->panel(2)->axis(QCPAxis::atLeft)->range().upper, 100.0);
    }
  }

  void wheel_outside_the_panels_does_nothing() {
    KoreanStock s;
    Host h;
    h.panel->show_result(s.result);
    const QCPRange before = h.fig()->x_range();
    wheel(h.fig(), QPointF(2, 2), 120);  // the figure's padding
    QCOMPARE(h.fig()->x_range().lower, before.lower);
    QCOMPARE(h.fig()->x_range().upper, before.upper);
  }

  void dragging_100_pixels_left_shows_later_bars() {
    KoreanStock s;
    Host h;
    h.panel->show_result(s.result);
    auto* fig = h.fig();
    QCPAxisRect* vol = fig->panel(1);
    const QCPRange before = fig->x_range();
    // Converts pixels to bars. With a plotting area 880 pixels wide, for example, a pixel is 121 /
    // 880 = 0.1375 bars, and the drag of 100 pixels moves the view by 13.75 bars. Dragging left
    // adds to both limits, which brings later bars into view.
    const double per_pixel = before.size() / vol->rect().width();
    const QPointF start = at(vol, 0.6, 0.5);
    const QCPRange price_y = fig->price_panel()->axis(QCPAxis::atLeft)->range();
    press(fig, start);
    QVERIFY(h.panel->panning());
    move(fig, start - QPointF(40, 0), Qt::LeftButton);
    // Both positions are given from the press point, so the total is 100 pixels. A pan that added
    // the full distance at each move would end at 140 and fail here.
    move(fig, start - QPointF(100, 0), Qt::LeftButton);
    QVERIFY(qAbs(fig->x_range().lower - (before.lower + 100 * per_pixel)) < 1e-9);
    QVERIFY(qAbs(fig->x_range().upper - (before.upper + 100 * per_pixel)) < 1e-9);
    // No vertical refit during the drag.
    QCOMPARE(fig->price_panel()->axis(QCPAxis::atLeft)->range().upper, price_y.upper);
    release(fig, start - QPointF(100, 0));
    QVERIFY(!h.panel->panning());
    QVERIFY(qAbs(fig->x_range().lower - (before.lower + 100 * per_pixel)) < 1e-9);
    // Moving without the button does not pan any more.
    move(fig, start);
    QVERIFY(qAbs(fig->x_range().lower - (before.lower + 100 * per_pixel)) < 1e-9);
    // A right press does not start a pan.
    press(fig, start, Qt::RightButton);
    QVERIFY(!h.panel->panning());
  }

  void trend_lines_from_two_and_four_clicks() {
    KoreanStock s;
    Host h;
    h.panel->show_result(s.result);
    QCOMPARE(h.fig()->cursor().shape(), Qt::PointingHandCursor);
    QSignalSpy mode(h.panel, &ChartPanel::draw_mode_changed);
    h.panel->toggle_draw_mode();
    QCOMPARE(mode.count(), 1);
    QVERIFY(h.panel->draw_mode());
    QCOMPARE(h.fig()->cursor().shape(), Qt::CrossCursor);
    auto* fig = h.fig();
    auto& tool = h.panel->trend_lines();
    QCPAxisRect* price = fig->price_panel();
    const QPointF p[] = {at(price, 0.2, 0.7), at(price, 0.5, 0.3), at(price, 0.6, 0.6), at(price, 0.9, 0.2)};

    click(fig, p[0]);
    QVERIFY(tool.has_pending_point());
    QVERIFY(tool.marker());
    QVERIFY(tool.has_saved_background());
    QVERIFY(!h.panel->panning());  // no pan in drawing mode
    click(fig, p[1]);
    QVERIFY(!tool.has_pending_point());
    QVERIFY(!tool.marker());
    QCOMPARE(tool.lines().size(), size_t(1));
    // The ranges haven't changed since the clicks, so converting the same pixels now gives the
    // coordinates the tool must have stored.
    QCOMPARE(tool.lines()[0].first, data_at(fig, p[0]));
    QCOMPARE(tool.lines()[0].second, data_at(fig, p[1]));

    click(fig, p[2]);
    click(fig, p[3]);
    QCOMPARE(tool.lines().size(), size_t(2));
    QCOMPARE(tool.lines()[1].second, data_at(fig, p[3]));
    // Finished lines stay in data coordinates through a zoom.
    const QPointF end = tool.lines()[1].second;
    wheel(fig, at(fig->panel(1), 0.5, 0.5), 120);
    QCOMPARE(tool.lines()[1].second, end);
  }

  void clicks_on_other_panels_and_right_clicks() {
    KoreanStock s;
    Host h;
    h.panel->show_result(s.result);
    h.panel->toggle_draw_mode();
    auto* fig = h.fig();
    auto& tool = h.panel->trend_lines();
    const QCPRange before = fig->x_range();
    for (int panel : {1, 2, 3, 4}) {
      press(fig, at(fig->panel(panel), 0.5, 0.5));
      move(fig, at(fig->panel(panel), 0.3, 0.5), Qt::LeftButton);
      release(fig, at(fig->panel(panel), 0.3, 0.5));
    }
    // After the loop neither a first point nor a pan may remain: in drawing mode a press outside
    // the price panel is ignored completely instead of falling back to dragging.
    QVERIFY(!tool.has_pending_point());
    QCOMPARE(fig->x_range().lower, before.lower);  // and no pan either

    click(fig, at(fig->price_panel(), 0.5, 0.5), Qt::RightButton);  // nothing to drop: no change
    QVERIFY(!tool.has_pending_point());
    click(fig, at(fig->price_panel(), 0.5, 0.5));
    QVERIFY(tool.has_pending_point());
    click(fig, at(fig->panel(2), 0.5, 0.5));  // second click elsewhere: ignored
    QVERIFY(tool.has_pending_point());
    click(fig, at(fig->panel(3), 0.5, 0.5), Qt::RightButton);  // right click anywhere drops it
    QVERIFY(!tool.has_pending_point());
    QVERIFY(!tool.marker());
    QVERIFY(tool.lines().empty());
  }

  void preview_repaints_only_its_own_layer() {
    KoreanStock s;
    Host h;
    // The window has to be on screen before counting starts, as a first exposure during the loop
    // could bring a full redraw that has nothing to do with the preview.
    QVERIFY(QTest::qWaitForWindowExposed(&h.window));
    h.panel->show_result(s.result);
    h.panel->toggle_draw_mode();
    auto* fig = h.fig();
    auto& tool = h.panel->trend_lines();
    QCPAxisRect* price = fig->price_panel();
    click(fig, at(price, 0.3, 0.5));
    QCoreApplication::processEvents();
    // QCustomPlot sends this signal for a redraw of the whole plot but not when a buffered layer
    // is repainted alone, so the count stays at 0 as long as the moves touch just the preview's
    // layer.
    QSignalSpy full(fig, &QCustomPlot::beforeReplot);
    for (int i = 1; i <= 10; ++i) {
      const QPointF pos = at(price, 0.3 + 0.05 * i, 0.5 - 0.03 * i);
      move(fig, pos);
      QVERIFY(tool.preview()->visible());
      QCOMPARE(tool.preview()->end->coords(), data_at(fig, pos));
      QCoreApplication::processEvents();
    }
    QCOMPARE(full.count(), 0);
    QCOMPARE(tool.preview()->layer(), fig->preview_layer());
    // A buffered layer has a paint buffer of its own. On a logical layer, a layer redraw would
    // fall back to redrawing the whole plot with every pointer move.
    QCOMPARE(fig->preview_layer()->mode(), QCPLayer::lmBuffered);
    QCOMPARE(tool.preview()->pen().style(), Qt::DashLine);
    // Outside the price panel the preview stays where it was.
    const QPointF last = tool.preview()->end->coords();
    move(fig, at(fig->panel(1), 0.5, 0.5));
    QCOMPARE(tool.preview()->end->coords(), last);
    // A zoom draws the whole figure at once; the marker keeps its data position.
    const QPointF marker = tool.marker()->position->coords();
    wheel(fig, at(price, 0.5, 0.5), 120);
    QVERIFY(full.count() >= 1);
    QCOMPARE(tool.marker()->position->coords(), marker);
    QVERIFY(tool.has_saved_background());
  }

  void toggle_clear_and_redraw_drop_lines_as_they_should() {
    KoreanStock s;
    Host h;
    h.panel->set_selected_code("005930");
    h.panel->show_result(s.result);
    h.panel->toggle_draw_mode();
    auto& tool = h.panel->trend_lines();
    // Belongs to the figure of this moment and is used up to the last click before the change to
    // weekly. It must not be used after that, because the redraw replaces the figure together with
    // its axis rectangles. `tool` belongs to the panel and stays usable.
    QCPAxisRect* price = h.fig()->price_panel();
    click(h.fig(), at(price, 0.2, 0.5));
    click(h.fig(), at(price, 0.4, 0.5));
    click(h.fig(), at(price, 0.6, 0.5));  // a first point
    // Off: the half-drawn line goes, the finished one stays.
    h.panel->toggle_draw_mode();
    QVERIFY(!h.panel->draw_mode());
    QCOMPARE(h.fig()->cursor().shape(), Qt::PointingHandCursor);
    QVERIFY(!tool.has_pending_point());
    QVERIFY(!tool.marker());
    QCOMPARE(tool.lines().size(), size_t(1));
    h.panel->toggle_draw_mode();
    QVERIFY(!tool.has_pending_point());
    // "선 지우기" with a first point set: lines and marker go, nothing is rebuilt.
    click(h.fig(), at(price, 0.7, 0.5));
    auto* fig_before = h.fig();
    // Three items exist by now: the finished line, and the marker and preview that come with the
    // first point of the next one. The preview counts although the pointer hasn't moved since the
    // click.
    const int items_before = fig_before->itemCount();
    h.panel->clear_trend_lines();
    QVERIFY(tool.lines().empty());
    QVERIFY(!tool.has_pending_point());
    QCOMPARE(h.fig(), fig_before);
    QCOMPARE(fig_before->itemCount(), items_before - 3);  // line, marker, preview
    // A redraw (another chart kind) drops lines drawn on the old figure; the mode stays on.
    click(h.fig(), at(price, 0.2, 0.5));
    click(h.fig(), at(price, 0.4, 0.5));
    click(h.fig(), at(price, 0.5, 0.5));
    // With a code selected and a flow table present, the weekly drawing starts a history fetch.
    // This fetcher answers at once with nothing, so the old table stays and no second drawing
    // disturbs the checks below.
    h.panel->set_flow_fetcher([](const std::string&) { return std::optional<core::InvestorFlowTable>(); });
    h.panel->set_period(ChartPanel::Period::Weekly);
    QVERIFY(h.fig() != fig_before);
    QVERIFY(tool.lines().empty());
    QVERIFY(!tool.has_pending_point());
    QVERIFY(h.panel->draw_mode());
    QCOMPARE(h.fig()->cursor().shape(), Qt::CrossCursor);
    QCOMPARE(h.fig()->itemCount(), 0);
    // Waits for the fetch started by the weekly drawing to report back, so that the test doesn't
    // end and destroy the panel while it is under way.
    QSignalSpy finished(h.panel, &ChartPanel::flow_history_finished);
    QVERIFY(finished.wait(5000));
  }
};

RAON_UI_TEST(ChartPanelTest);

// The chart on real analysis results of the sample market, with the real long-history fetch.
class ChartOnSampleMarketTest : public QObject {
  Q_OBJECT

  std::unique_ptr<testsupport::TempDir> dir_;
  // Declared after `dir_` and so destroyed before it: the directory outlives the settings that
  // point into it.
  std::unique_ptr<testsupport::ScopedEnv> local_, config_;

  // Turns a failed analysis into null, so that the caller's `QVERIFY` reports a failed test; an
  // exception leaving a test slot would end the whole program's run instead.
  static std::shared_ptr<const analysis::AnalysisResult> analysed(const std::string& code) {
    core::StopFlag stop;
    try {
      return analysis::analyze_stock(core::StockCode(code), "", stop);
    } catch (const std::runtime_error&) {
      return nullptr;
    }
  }

 private Q_SLOTS:
  void initTestCase() {
    // The order matters: the directory must exist before its path is put into the variables, and
    // these must be set before the storage is reset and the sample market starts, so that files go
    // to the temporary directory. The keys are set up last, before the first analysis.
    dir_ = std::make_unique<testsupport::TempDir>();
    local_ = std::make_unique<testsupport::ScopedEnv>("LOCALAPPDATA", (*dir_ / "local").string());
    config_ = std::make_unique<testsupport::ScopedEnv>("XDG_CONFIG_HOME", (*dir_ / "config").string());
    storage::detail::reset();
    testsupport::start_pinned_demo();
    const auto keys = sample_market::toss_demo_keys();
    toss::setup_credentials(keys.client_id, keys.client_secret);
  }

  void korean_stock_upgrades_to_the_long_flow_history() {
    const auto result = analysed("005930");
    QVERIFY(result && result->foreign_daily);
    Host h;
    h.panel->set_selected_code("005930");
    h.panel->show_result(result);
    QCOMPARE(h.panel->panel_count(), 5);
    QCOMPARE(h.panel->figure_size_inches().height(), 8.6);
    QSignalSpy finished(h.panel, &ChartPanel::flow_history_finished);
    h.panel->set_period(ChartPanel::Period::Weekly);
    QCOMPARE(h.fig()->shown_bars(), 104);
    // The timeout is longer than in the tests with a gated source because a real fetch of the long
    // history runs here.
    QVERIFY(finished.wait(20000));
    QCOMPARE(finished.at(0).at(0).toBool(), true);
    QVERIFY(h.panel->foreign_daily_full());
    // 5.5 years: 1391 trading days asked for, against 156 with the analysis.
    QVERIFY2(h.panel->foreign_daily()->size() >= 1391, qPrintable(QString::number(h.panel->foreign_daily()->size())));
    QCOMPARE(h.panel->panel_count(), 5);
    h.panel->set_period(ChartPanel::Period::Monthly);
    QCOMPARE(h.fig()->shown_bars(), 60);
    QVERIFY(!h.panel->foreign_daily_upgrading());
  }

  void readout_of_a_known_bar() {
    const auto result = analysed("005930");
    QVERIFY(result && result->foreign_daily);
    Host h;
    h.panel->set_selected_code("005930");
    h.panel->show_result(result);
    auto* fig = h.fig();
    const core::PriceTable& d = result->daily;
    const int n = fig->shown_bars();
    // Row of the first visible bar. Bar numbers on the chart count from 0 at the left of the view,
    // so bar b is row `first + b` of the daily table, and bar n - 1 is the table's last row.
    const size_t first = d.size() - static_cast<size_t>(n);
    QLocale c = QLocale::c();
    // The C locale leaves out group separators by default. Resetting its options brings them back,
    // so that 71500 is written as 71,500, the form the readout uses.
    c.setNumberOptions(QLocale::DefaultNumberOptions);
    // The newest rising and the newest falling bar against the previous close.
    for (bool rising : {true, false}) {
      int bar = n - 1;
      // Looks one row back, which for bar 0 could be before the start of the table. The search
      // loop stops before testing bar 0, so the index stays valid.
      auto moved = [&](int b) {
        const double now = d.Close[first + static_cast<size_t>(b)],
                     before = d.Close[first + static_cast<size_t>(b) - 1];
        return rising ? now > before : now < before;
      };
      while (bar > 0 && !moved(bar)) --bar;
      const size_t r = first + static_cast<size_t>(bar);
      move(fig, QPointF(fig->price_panel()->axis(QCPAxis::atBottom)->coordToPixel(bar),
                        fig->price_panel()->rect().center().y()));
      QCOMPARE(fig->crosshair_bar(), std::optional<int>(bar));
      const auto ro = fig->readout(bar);
      QCOMPARE(ro.date, QString::fromStdString(core::iso_date(d.dates[r])));
      QCOMPARE(ro.lines.at(0),
               QStringLiteral("시가 %1  고가 %2").arg(c.toString(d.Open[r], 'f', 0), c.toString(d.High[r], 'f', 0)));
      QCOMPARE(ro.lines.at(1),
               QStringLiteral("저가 %1  종가 %2").arg(c.toString(d.Low[r], 'f', 0), c.toString(d.Close[r], 'f', 0)));
      // Measured against the previous close, not the bar's own open: from 50,000 to 49,000 is -2
      // %, shown as -2.00%. The sign and the colour are checked through `rising`, so the number
      // itself is formatted without a sign.
      const double pct = (d.Close[r] / d.Close[r - 1] - 1) * 100;
      QCOMPARE(ro.change, QStringLiteral("전일대비 %1%2%").arg(rising ? "+" : "-", c.toString(std::abs(pct), 'f', 2)));
      QCOMPARE(ro.change_color, QColor(rising ? "#ff0000" : "#0000ff"));
      QCOMPARE(ro.lines.at(2), QStringLiteral("거래량 %1").arg(c.toString(d.Volume[r], 'f', 0)));
      QVERIFY(ro.lines.at(3).startsWith(QStringLiteral("RSI(14) ")));
      QStringList names;
      // The first four lines are the prices in two lines, volume and RSI. From the fifth on, the
      // flow values follow, whose names consist of two words, so the first two words are kept and
      // the number is cut off.
      for (int i = 4; i < ro.lines.size(); ++i) names << ro.lines[i].section(QLatin1Char(' '), 0, 1);
      QCOMPARE(names,
               (QStringList{"외국인 보유주식수", "기관 누적순매수량", "외국인 보유금액", "기관 누적순매수금액"}));
    }
    // The last bar's RSI is the one in the report.
    QVERIFY(result->rsi);
    QCOMPARE(fig->readout(n - 1).lines.at(3), QStringLiteral("RSI(14) %1").arg(QString::number(*result->rsi, 'f', 1)));
  }

  void us_stock_has_three_panels() {
    const auto result = analysed("AAPL");
    QVERIFY(result);
    QVERIFY(!result->foreign_daily);
    Host h;
    h.panel->set_selected_code("AAPL");
    h.panel->show_result(result);
    QCOMPARE(h.panel->panel_count(), 3);
    QCOMPARE(h.panel->figure_size_inches().height(), 6.6);
    h.panel->set_period(ChartPanel::Period::Weekly);
    // A code is selected here, so it is the missing flow table alone that keeps the weekly drawing
    // from fetching a history.
    QVERIFY(!h.panel->foreign_daily_upgrading());
    QCOMPARE(h.panel->panel_count(), 3);
  }
};

RAON_UI_TEST(ChartOnSampleMarketTest);

#include "chart_panel_test.moc"
