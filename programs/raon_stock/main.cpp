// raon-stock: the desktop program. `raon-stock --demo` runs it on the in-process sample market.
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <random>
#include <string>
#include <string_view>

#include "app/error_report.h"
#include "app/last_resort.h"
#include "app/login_screen.h"
#include "app/main_window.h"
#include "app/raon_application.h"
#include "app/startup.h"
#include "brokerage/toss_api.h"
#include "maintenance_screen/installed_runtime.h"
#include "market_data/live_source.h"
#include "market_data/polite.h"
#include "market_data/reader.h"
#include "market_data/stored_reader.h"
#include "platform/process_exit.h"
#include "platform/sources.h"
#include "platform/storage.h"
#include "platform/utf8_console.h"
#include "programs/raon_stock/update_demo.h"
#include "sample_market/demo.h"
#include "sample_market/svc_toss.h"
#include "ui_common/ui_style.h"

namespace {

// The offer window's and the company window's links open in the user's browser, not through the
// program: the demo keeps the real pages instead of addresses on the sample market.
void keep_browser_links_real() {
  for (const auto& [service, base] : sources::defaults())
    if (service == "kakao_channel" || service == "investing") sources::set(service, base);
}

// RAON_TEST_RUN_MS=N: a run for tests that leaves by itself after N ms. On a first run (no
// password yet) it sets a random password nobody learns, so that the main screen and its start-up
// checks run as after a login; an existing password is never typed or touched.
void start_test_run(app::App& window) {
  const char* v = std::getenv("RAON_TEST_RUN_MS");
  if (!v || !*v) return;
  int ms = 0;
  const std::string_view text(v);
  if (auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), ms);
      ec != std::errc() || end != text.data() + text.size() || ms <= 0)
    return;
  QTimer::singleShot(ms, qApp, [] { QCoreApplication::exit(0); });
  app::LoginScreen* login = window.login_frame;
  if (!login || !login->setup_mode() || !login->second_entry) return;
  std::random_device rd;
  std::string password;
  for (int i = 0; i < 24; ++i) password += static_cast<char>('a' + rd() % 26);
  login->first_entry->setText(QString::fromStdString(password));
  login->second_entry->setText(QString::fromStdString(password));
  login->button->click();
}

}  // namespace

#ifdef RAON_STOCK_AS_LIBRARY
// The installed Windows program: raon-stock.exe (launcher.cpp) calls this.
extern "C" __declspec(dllexport) int raon_stock_main(int argc, char** argv) {
#else
int main(int argc, char** argv) {
#endif
  app::attach_missing_std_streams();  // step 1
  utf8_console::init(argc, argv);

  sample_market::DemoArgs demo;
  try {
    demo = sample_market::take_demo_args(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 2;
  }
  if (argc > 1) {
    std::fprintf(stderr, "알 수 없는 옵션입니다: %s (사용법: raon-stock [--demo [--demo-today YYYY-MM-DD] [--demo-update-offer]])\n", argv[1]);
    return 2;
  }
  if (!app::display_available()) {
    std::fputs("화면(디스플레이)을 찾을 수 없어 프로그램 창을 열 수 없습니다. 그래픽 환경에서 실행해주세요.\n", stderr);
    return 1;
  }

  // Step 2 is the chart font (ui::CHART_FONT_FAMILY), read by the chart code.
  // The demo keeps its password, lists and brokerage keys apart from the user's own files.
  if (demo.demo) app::enter_demo_storage(storage::base_dir() / "demo-user");
  app::run_startup_steps();                  // steps 3 to 8
  maintenance::prepare_installed_runtime();  // installed: data defaults, Qt's plugins in _internal
  std::string store_notice;
  try {
    if (demo.demo) {
      const std::string address = *sample_market::setup_sources(demo);
      maintenance::serve_demo_update(*sample_market::demo_market(), demo.update_offer);
      keep_browser_links_real();
      if (!toss::is_configured()) {
        const auto keys = sample_market::toss_demo_keys();
        toss::setup_credentials(keys.client_id, keys.client_secret);
      }
      std::fprintf(stderr, "데모 모드: 견본 시장 %s 에서 실행합니다.\n", address.c_str());
    } else {
      sample_market::setup_sources(demo);
    }
    market_data::load_paces_from_env();  // RAON_PACE: request rate and concurrency per service
    // The demo's store lies in its own user folder (enter_demo_storage above).
    market_data::set_reader(
        market_data::with_store(market_data::make_live_reader(), market_data::store_path(), &store_notice));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "데이터 연결을 준비하지 못했습니다: %s\n", e.what());
    return 1;
  }

  app::RaonApplication qapp(argc, argv);
  maintenance::load_bundled_fonts();
  ui::apply_app_style(qapp);

  // Step 9. The window is never deleted: the program leaves at once right after the event loop,
  // so that detached workers still inside a network call cannot hold it up.
  const int rc = app::run_with_last_resort_handler(
      [&] {
        auto* window = new app::App();
        window->show();
        if (!store_notice.empty())
          QTimer::singleShot(0, window, [window, &store_notice] {
            QMessageBox::warning(window, "저장된 시세", QString::fromStdString(store_notice));
          });
        start_test_run(*window);
        return qapp.exec();
      },
      app::error_log_path());
  market_data::flush_store();  // the bars fetched last go into the store before the process ends
  process_exit::leave_now(rc);
}
