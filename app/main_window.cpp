#include "app/main_window.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QVBoxLayout>
#include <exception>
#include <optional>

#include "analysis_screen/chart_analysis_tab.h"
#include "analysis_screen/stock_popup_window.h"
#include "app/backup_ui.h"
#include "app/login_screen.h"
#include "app/service_ad_popup.h"
#include "app/window_place.h"
#include "brokerage_screen/toss_account_tab.h"
#include "etf_screen/etf_analysis_tab.h"
#include "holdings_screen/stock_check_tab.h"
#include "holdings_screen/stock_list_panel.h"
#include "maintenance/health_check.h"
#include "maintenance_screen/update_ui.h"
#include "market_data/stored_reader.h"
#include "platform/storage.h"
#include "screening_screen/recommend_tab.h"
#include "ui_common/app_config.h"
#include "ui_common/ui_style.h"
#include "ui_common/ui_thread.h"

namespace app {

App::Options App::Options::defaults() {
  Options o;
  o.auth_path = storage::auth_path();
  o.backup_paths = _backup_source_path;
  o.make_tabs = &App::default_tabs;
  o.start_background_checks = &App::default_background_checks;
  o.end_program = [] { QCoreApplication::quit(); };
  o.window_place = window_place_path();
  return o;
}

std::vector<App::Tab> App::default_tabs(App& app, QWidget* parent) {
  std::vector<Tab> tabs;
  // One entry per screen, in this order: 종목 분석 (app.chart_tab), 실시간 추천종목 (with
  // _open_stock_popup as on_select_stock), ETF 분석, 종목점검 (app.check_tab; on_selected
  // reloads holdings_panel, then watchlist_panel), 내 계좌(토스) (app.toss_tab; on_selected runs
  // _maybe_prompt_setup). A screen that does not exist yet has no entry.
  auto* chart = new ChartAnalysisTab(parent);
  app.chart_tab = chart;
  tabs.push_back({QStringLiteral("종목 분석"), chart, {}});
  // The QPointer turns null when the window is destroyed, so a page calling back after that does
  // nothing.
  auto open_stock = [a = QPointer<App>(&app)](const std::string& code, const std::string& name) {
    if (a) a->_open_stock_popup(code, name);
  };
  tabs.push_back({QStringLiteral("실시간 추천종목"), new RecommendTab(parent, open_stock), {}});
  tabs.push_back({QStringLiteral("ETF 분석"), new ETFAnalysisTab(parent), {}});
  auto* check = new StockCheckTab(parent);
  app.check_tab = check;
  tabs.push_back({QStringLiteral("종목점검"), check, [page = QPointer<StockCheckTab>(check)] {
                    if (!page) return;
                    page->holdings_panel->load();
                    page->watchlist_panel->load();
                  }});
  auto* toss_page = new TossAccountTab(parent);
  app.toss_tab = toss_page;
  tabs.push_back({QStringLiteral("내 계좌(토스)"), toss_page, [page = QPointer<TossAccountTab>(toss_page)] {
                    if (page) page->_maybe_prompt_setup();
                  }});
  return tabs;
}

void App::_open_stock_popup(const std::string& code, const std::string& name) {
  // No pointer is kept here, so each call constructs a new window, even for a stock opened before.
  new StockPopupWindow(this, code, name);
}

void App::default_background_checks(App& app) {
  maintenance::_check_for_update(&app);
  // Its findings go to the log the health check writes; nothing to show here.
  ui::run_async(
      &app, [] { maintenance::_run_data_health_check(); }, [] {}, [](const std::string&) {});
}

// options_ is filled in the initialiser list because _show_login hands this App to the login
// frame, which can then ask for auth_path().
App::App(Options options) : options_(std::move(options)) {
  setWindowTitle(QStringLiteral("라온 주식프로그램"));
  resize(440, 360);
  setAutoFillBackground(true);
  _show_login();
}

// The first call finds no central widget and gets null. On later calls takeCentralWidget passes
// ownership of the old frame to this function, which must dispose of it.
void App::_show_login() {
  // The old frame may be the caller (a reset inside its handler): delete it later.
  if (QWidget* old = takeCentralWidget()) old->deleteLater();
  login_frame = new LoginScreen(this, this);
  setCentralWidget(login_frame);
  login_frame->setFocus();
}

void App::on_login_success() {
  if (login_frame) {
    QWidget* old = takeCentralWidget();
    if (old) {
      old->hide();
      // The login frame reports success from its own handler, so deletion has to wait until
      // control is back in the event loop.
      old->deleteLater();
    }
  }
  _build_ui();
  // Starts last, so the menu, banner and pages already exist when a check turns to the window.
  if (options_.start_background_checks) options_.start_background_checks(*this);
}

void App::_build_ui() {
  // Centred on its screen and no larger than it, or where and as large as it was last time.
  std::optional<WindowPlace> saved;
  if (!options_.window_place.empty()) saved = read_window_place(options_.window_place);
  QList<QRect> screens;
  if (QScreen* own = screen()) screens << own->availableGeometry();
  for (QScreen* s : QGuiApplication::screens())
    if (s != screen()) screens << s->availableGeometry();
  setGeometry(main_window_place(saved, QSize(1280, 960), screens));
  if (saved && saved->maximized) setWindowState(windowState() | Qt::WindowMaximized);

  QMenu* settings = menuBar()->addMenu(QStringLiteral("설정"));
  connect(settings->addAction(QStringLiteral("비밀번호 변경")), &QAction::triggered, this,
          ui::guarded("비밀번호 변경", [this] { show_change_password(); }));
  settings->addSeparator();
  connect(settings->addAction(QStringLiteral("설정 백업(내보내기)")), &QAction::triggered, this,
          ui::guarded("설정 백업", [this] { backup_settings(); }));
  connect(settings->addAction(QStringLiteral("설정 복원(가져오기)")), &QAction::triggered, this,
          ui::guarded("설정 복원", [this] { restore_settings(); }));
  settings->addSeparator();
  connect(settings->addAction(QStringLiteral("저장된 시세 지우기")), &QAction::triggered, this,
          ui::guarded("저장된 시세 지우기", [this] { clear_stored_quotes(); }));

  main_screen_ = new QWidget(this);
  main_layout_ = new QVBoxLayout(main_screen_);
  main_layout_->setContentsMargins(0, 0, 0, 0);
  main_layout_->setSpacing(0);

  banner = new QWidget(main_screen_);
  banner->setObjectName(QStringLiteral("banner"));
  banner->setAttribute(Qt::WA_StyledBackground, true);
  banner->setStyleSheet(QStringLiteral("#banner { background: %1; }").arg(QString::fromLatin1(ui::ACCENT)));
  auto* banner_row = new QHBoxLayout(banner);
  banner_row->setContentsMargins(0, 6, 0, 6);
  auto* offer = new QPushButton(QStringLiteral("🛠️ 제작 대행 문의"), banner);
  offer->setObjectName(QStringLiteral("service_offer_button"));
  offer->setFlat(true);
  offer->setCursor(Qt::PointingHandCursor);
  offer->setFont(ui::ui_font(10, true));
  offer->setStyleSheet(
      QStringLiteral("QPushButton { background: #FEE500; color: #181600; border: none; "
                     "padding: 5px 16px; } QPushButton:pressed { background: #FBD800; }"));
  banner_row->addStretch(1);
  banner_row->addWidget(offer);
  banner_row->addStretch(1);
  connect(offer, &QPushButton::clicked, this, ui::guarded("제작 대행 문의", [this] { _open_service_ad(); }));
  main_layout_->addWidget(banner);

  notebook = new QTabWidget(main_screen_);
  tabs_ = options_.make_tabs ? options_.make_tabs(*this, notebook) : std::vector<Tab>{};
  for (const Tab& t : tabs_) notebook->addTab(t.widget, t.label);
  if (notebook->count() > 0) notebook->setCurrentIndex(0);
  main_layout_->addWidget(notebook, 1);
  setCentralWidget(main_screen_);

  connect(notebook, &QTabWidget::currentChanged, this, ui::guarded("탭 전환", [this](int i) { _on_tab_changed(i); }));
}

// Finds the page by widget pointer rather than by position in tabs_. When no page is selected the
// index is -1 and widget() returns null.
void App::_on_tab_changed(int index) {
  if (!notebook) return;
  QWidget* page = notebook->widget(index);
  for (const Tab& t : tabs_)
    if (t.widget == page && t.on_selected) t.on_selected();
}

void App::show_change_password() {
  if (!notebook || !main_layout_) return;
  if (change_frame) {  // already shown: a second frame would only hide the first
    change_frame->setFocus();
    return;
  }
  main_layout_->removeWidget(notebook);
  notebook->hide();  // its pages keep their state
  // The frame reports from inside its own button or entry handler; the swap (which destroys the
  // frame and may open a box) runs once that handler has returned.
  auto done = [this](bool ok) {
    QMetaObject::invokeMethod(this, ui::guarded("비밀번호 변경 완료", [this, ok] { _on_change_password_done(ok); }),
                              Qt::QueuedConnection);
  };
  change_frame = new ChangePasswordScreen(main_screen_, done, options_.auth_path);
  main_layout_->addWidget(change_frame, 1);
  change_frame->show();
  change_frame->setFocus();
}

void App::_on_change_password_done(bool success) {
  if (change_frame) {
    main_layout_->removeWidget(change_frame);
    change_frame->hide();
    change_frame->deleteLater();  // we may be inside its button's handler
    // Cleared by hand because the QPointer would only turn null at the real deletion; until then
    // show_change_password would focus the dying frame instead of making a new one.
    change_frame = nullptr;
  }
  main_layout_->addWidget(notebook, 1);
  // Needed after cancel as well as after success, since the notebook was hidden explicitly and
  // adding it to the layout does not show it.
  notebook->show();
  // The box blocks until it is dismissed, so it comes after the notebook is back in place.
  if (success) QMessageBox::information(this, QStringLiteral("완료"), QStringLiteral("비밀번호가 변경되었습니다."));
}

void App::backup_settings() {
  // The app:: prefix is required: the bare name would find this member function first.
  app::backup_settings(this, options_.backup_paths);
}

void App::restore_settings() {
  app::restore_settings(this, options_.backup_paths);
}

void App::clear_stored_quotes() {
  const QString title = QStringLiteral("저장된 시세 지우기");
  if (!market_data::current_store()) {
    QMessageBox::information(this, title, QStringLiteral("저장된 시세가 없습니다."));
    return;
  }
  if (QMessageBox::question(this, title,
                            QStringLiteral("이 컴퓨터에 저장해 둔 시세를 모두 지울까요?\n다음 분석과 스크리닝은 "
                                           "시세를 처음부터 다시 받습니다.")) != QMessageBox::Yes)
    return;
  ui::run_async(
      this,
      [] {
        if (auto* store = market_data::current_store()) store->clear();
        return true;
      },
      [this, title](bool) { QMessageBox::information(this, title, QStringLiteral("저장된 시세를 지웠습니다.")); },
      [this, title](const std::string& error) {
        QMessageBox::critical(this, title, QStringLiteral("저장된 시세를 지우지 못했습니다: %1").arg(QString::fromStdString(error)));
      });
}

void App::_open_service_ad() {
  // The popup deletes itself when closed, so no pointer is kept.
  auto* popup = new ServiceAdPopup(this);
  popup->show();
  popup->place_over_parent();
}

void App::closeEvent(QCloseEvent* event) {
  event->accept();
  // The place is kept only for the main screen (not for the small login window).
  if (notebook && !options_.window_place.empty()) {
    try {
      write_window_place(options_.window_place, {normalGeometry(), isMaximized()});
    } catch (const std::exception&) {
      // A place that cannot be kept costs only the centred window next time.
    }
  }
  // Other top-level windows (stock windows, the offer window) must not keep the program alive.
  if (options_.end_program) options_.end_program();
}

}  // namespace app
