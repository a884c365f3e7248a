// raon-stock: the desktop program. `raon-stock --demo` runs it on the in-process sample market.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "app/error_report.h"
#include "app/last_resort.h"
#include "app/main_window.h"
#include "app/raon_application.h"
#include "app/startup.h"
#include "app/ui_style.h"

int main(int argc, char** argv) {
  app::attach_missing_std_streams();  // step 1

  bool demo = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--demo") == 0) {
      demo = true;
    } else {
      std::fprintf(stderr, "알 수 없는 옵션입니다: %s (사용법: raon-stock [--demo])\n", argv[i]);
      return 2;
    }
  }
  if (!app::display_available()) {
    std::fputs("화면(디스플레이)을 찾을 수 없어 프로그램 창을 열 수 없습니다. 그래픽 환경에서 실행해주세요.\n", stderr);
    return 1;
  }

  // Step 2 is the chart font (app::CHART_FONT_FAMILY), read by the chart code.
  app::run_startup_steps();  // steps 3 to 8
  if (demo) {
    std::fputs("데모 모드: 견본 시장이 아직 이 프로그램에 들어 있지 않아 실제 주소를 씁니다.\n", stderr);
  }

  app::RaonApplication qapp(argc, argv);
  app::apply_app_style(qapp);

  // Step 9. The window is never deleted: the program leaves with quick_exit right after the
  // event loop, so that detached workers still inside a network call cannot hold it up.
  const int rc = app::run_with_last_resort_handler(
      [&] {
        auto* window = new app::App();
        window->show();
        return qapp.exec();
      },
      app::error_log_path());
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  std::quick_exit(rc);
}
