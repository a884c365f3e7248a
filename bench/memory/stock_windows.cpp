// Memory that comes back: opens stock windows of different stocks one after another on the
// sample market, lets each finish its analysis, closes it, and compares the resident size once
// they are all gone with the size before the first. Prints both, how many of the windows'
// analyses are still alive and glibc's heap in use at both points; exits 1 when the process
// stayed more than 10 % above where it started.
//   LOCALAPPDATA=/tmp/scratch raon_memory_stock_windows [count]      (default 50)
// (the windows read and write the per-user files of that folder)
#include <QEventLoop>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "analysis_screen/chart_analysis_tab.h"
#include "analysis_screen/stock_popup_window.h"
#include "app/raon_application.h"
#include "market_data/reader.h"
#include "model/price_table.h"
#include "sample_market/demo.h"
#include "ui_common/ui_style.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

// Resident set size in KiB, from /proc/self/status.
long resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      long kib = 0;
      status >> kib;
      return kib;
    }
    status.ignore(1 << 12, '\n');
  }
  return -1;
}

// KiB in use in glibc's heap, every arena (what the program holds, whatever the system gave);
// -1 without glibc.
long heap_in_use_kib() {
#if defined(__GLIBC__)
  return static_cast<long>(mallinfo2().uordblks / 1024);
#else
  return -1;
#endif
}

// Runs the event loop until `done` or the time is up.
template <class Done>
bool wait_for(Done done, int ms) {
  QEventLoop loop;
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
    if (done()) loop.quit();
  });
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  tick.start(10);
  loop.exec();
  return done();
}

void settle() {
  for (int i = 0; i < 5; ++i) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  const int count = argc > 1 ? std::atoi(argv[1]) : 50;
  app::RaonApplication qapp(argc, argv);  // the program's own application, as raon-stock runs it
  ui::apply_app_style(qapp);
  sample_market::DemoArgs demo;
  demo.today = core::make_date(2027, 1, 4);
  sample_market::start_demo(demo);

  const market_data::Table krx = market_data::reader().listing("KRX");
  const auto code_col = krx.index_of("Code"), name_col = krx.index_of("Name");
  if (!code_col || !name_col || static_cast<int>(krx.rows.size()) < count + 1) {
    std::fprintf(stderr, "견본 시장의 종목 목록이 부족합니다\n");
    return 2;
  }

  std::vector<std::weak_ptr<const analysis::AnalysisResult>> results;  // each window's analysis
  auto open_and_close = [&](size_t row) {
    const auto& r = krx.rows[row];
    auto* w = new app::StockPopupWindow(nullptr, r[*code_col], r[*name_col]);
    bool ended = false;
    QObject::connect(w->tab, &app::ChartAnalysisTab::run_ended, w, [&ended](quint64, int, bool) { ended = true; });
    const bool finished = wait_for([&] { return ended; }, 60000);
    if (w->tab->last_result) results.push_back(w->tab->last_result);
    w->close();
    settle();
    return finished;
  };

  // One window first, so that what every window shares once (fonts, styles, the chart's
  // buffers, the name index) counts in the start.
  open_and_close(0);
  settle();
  const long start = resident_kib(), heap_start = heap_in_use_kib();
  int finished = 0;
  for (int i = 1; i <= count; ++i) finished += open_and_close(static_cast<size_t>(i)) ? 1 : 0;
  wait_for([] { return false; }, 1500);  // the workers of the last windows end
  settle();
  const long end = resident_kib(), heap_end = heap_in_use_kib();
  int held = 0;  // analyses still alive after their windows are gone
  for (const auto& r : results) held += r.expired() ? 0 : 1;
  const double growth = start > 0 ? 100.0 * static_cast<double>(end - start) / static_cast<double>(start) : 0;
  std::printf(
      "windows %d (finished %d, analyses %zu, still held %d)  start %ld KiB  after %ld KiB  growth %+.1f %%  "
      "(heap in use %ld -> %ld KiB)\n",
      count, finished, results.size(), held, start, end, growth, heap_start, heap_end);
  return growth <= 10.0 ? 0 : 1;
}
