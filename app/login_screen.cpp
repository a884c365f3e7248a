#include "app/login_screen.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>
#include <string>
#include <system_error>
#include <utility>

#include "app/app_settings.h"
#include "app/auth.h"
#include "app/main_window.h"
#include "platform/storage.h"
#include "platform/utf8text.h"
#include "ui_common/app_config.h"
#include "ui_common/ui_style.h"
#include "ui_common/ui_thread.h"

namespace fs = std::filesystem;

namespace app {

namespace {

// The width of one "0" in the widget's font is the unit for sizing labels and entries, so their
// widths follow the font instead of fixed pixels.
int char_width(const QWidget* w) {
  return QFontMetrics(w->font()).horizontalAdvance(QLatin1Char('0'));
}

QLabel* make_title(QWidget* parent, const QString& text) {
  auto* l = new QLabel(text, parent);
  l->setFont(ui::ui_font(14, true));
  l->setAlignment(Qt::AlignHCenter);
  return l;
}

QLabel* make_error_line(QWidget* parent) {
  auto* l = new QLabel(parent);
  l->setStyleSheet(QStringLiteral("color: %1;").arg(QString::fromLatin1(ui::DANGER)));
  l->setAlignment(Qt::AlignHCenter);
  l->setWordWrap(true);
  return l;
}

// Rows of (right-aligned label, entry), centred as a block.
QHBoxLayout* make_rows(QWidget* parent, int label_chars, const std::vector<std::pair<QString, QLineEdit*>>& rows) {
  // The grid has no parent until addLayout hands it to centre. In the same way the caller must add
  // the returned layout to its own, or nothing owns it.
  auto* grid = new QGridLayout;
  grid->setHorizontalSpacing(6);
  grid->setVerticalSpacing(6);
  int r = 0;
  for (const auto& [text, entry] : rows) {
    auto* label = new QLabel(text, parent);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // A minimum, not a fixed width: a longer text still widens the label column.
    label->setMinimumWidth(char_width(label) * label_chars);
    grid->addWidget(label, r, 0);
    grid->addWidget(entry, r, 1);
    ++r;
  }
  auto* centre = new QHBoxLayout;
  centre->addStretch(1);
  centre->addLayout(grid);
  centre->addStretch(1);
  return centre;
}

// Saving and verifying both take the password through this conversion, so the hash sees the same
// bytes for the same text.
std::string utf8(const QLineEdit* e) {
  return e->text().toStdString();
}

}  // namespace

QLineEdit* make_password_entry(QWidget* parent, int width_chars) {
  auto* e = new QLineEdit(parent);
  e->setEchoMode(QLineEdit::Password);
  const QMargins m = e->textMargins();
  e->setFixedWidth(char_width(e) * width_chars + m.left() + m.right() + 10);
  return e;
}

// ---------------------------------------------------------------- LoginScreen

LoginScreen::LoginScreen(QWidget* parent, App* main) : QWidget(parent), main_(main), auth_path_(main->auth_path()) {
  std::error_code ec;
  setup_mode_ = !fs::exists(auth_path_, ec);
  // A file no password could match would lock the user out for good: it is kept aside and a
  // new password is set, as on a first start.
  QString damaged_note;
  if (_password_file_state(auth_path_) == PasswordFile::Damaged) {
    setup_mode_ = true;
    damaged_note = QStringLiteral("비밀번호 파일을 읽을 수 없어 새로 설정합니다.");
    const fs::path kept = _keep_damaged_password_file(auth_path_);
    if (!kept.empty())
      damaged_note += QStringLiteral(" (손상된 파일은 %1 에 보관했습니다)")
                          .arg(QString::fromStdString(storage::to_utf8(kept.filename())));
  }

  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(24, 24, 24, 24);
  col->setSpacing(0);
  col->addSpacing(30);
  title = make_title(this, setup_mode_ ? QStringLiteral("비밀번호 설정") : QStringLiteral("비밀번호 입력"));
  col->addWidget(title);
  col->addSpacing(4);

  auto* hint = new QLabel(
      setup_mode_ ? QStringLiteral("처음 실행합니다. 이 프로그램에서 사용할 비밀번호를 설정해주세요.") : QString(),
      this);
  hint->setAlignment(Qt::AlignHCenter);
  hint->setWordWrap(true);
  col->addWidget(hint);
  col->addSpacing(16);

  first_entry = make_password_entry(this, 22);
  if (setup_mode_) {
    second_entry = make_password_entry(this, 22);
    col->addLayout(make_rows(
        this, 14, {{QStringLiteral("새 비밀번호:"), first_entry}, {QStringLiteral("비밀번호 확인:"), second_entry}}));
  } else {
    col->addLayout(make_rows(this, 14, {{QStringLiteral("비밀번호:"), first_entry}}));
  }
  col->addSpacing(10);
  error_line = make_error_line(this);
  error_line->setText(damaged_note);
  col->addWidget(error_line);
  col->addSpacing(16);

  button = new QPushButton(setup_mode_ ? QStringLiteral("설정하고 시작") : QStringLiteral("확인"), this);
  auto* button_row = new QHBoxLayout;
  button_row->addStretch(1);
  button_row->addWidget(button);
  button_row->addStretch(1);
  col->addLayout(button_row);
  if (!setup_mode_) {
    col->addSpacing(8);
    forgot_button = new QPushButton(QStringLiteral("비밀번호를 잊으셨나요?"), this);
    forgot_button->setFlat(true);
    forgot_button->setCursor(Qt::PointingHandCursor);
    forgot_button->setStyleSheet(QStringLiteral("color: %1; border: none;").arg(QString::fromLatin1(ui::MUTED)));
    connect(forgot_button, &QPushButton::clicked, this, ui::guarded("비밀번호 분실", [this] { _on_forgot(); }));
    auto* forgot_row = new QHBoxLayout;
    forgot_row->addStretch(1);
    forgot_row->addWidget(forgot_button);
    forgot_row->addStretch(1);
    col->addLayout(forgot_row);
  }
  col->addStretch(1);

  auto submit = ui::guarded("로그인", [this] { setup_mode_ ? _on_setup() : _on_login(); });
  connect(button, &QPushButton::clicked, this, submit);
  connect(first_entry, &QLineEdit::returnPressed, this, submit);
  if (second_entry) connect(second_entry, &QLineEdit::returnPressed, this, submit);
  setFocusProxy(first_entry);
  first_entry->setFocus();
}

// The length is tested before the match, so two equal but short entries report the length. Nothing
// is written until both tests pass.
void LoginScreen::_on_setup() {
  const std::string pw = utf8(first_entry);
  if (utf8text::length(pw) < MIN_PASSWORD_CHARS) {
    error_line->setText(QStringLiteral("비밀번호는 4자 이상으로 설정하세요."));
    return;
  }
  if (pw != utf8(second_entry)) {
    error_line->setText(QStringLiteral("두 비밀번호가 일치하지 않습니다."));
    return;
  }
  try {
    _save_password(pw, auth_path_);
  } catch (const std::exception& e) {
    // The exception text is already meant for the user. Returning here keeps the screen and its
    // entries, so the user can submit again.
    error_line->setText(QString::fromStdString(e.what()));
    return;
  }
  main_->on_login_success();
}

// The reset code is compared first and only when it is not empty; otherwise an empty entry would
// match it. A match returns before the counter, so it does not use up a try.
void LoginScreen::_on_login() {
  const std::string pw = utf8(first_entry);
  const std::string& reset_code = password_reset_code();
  if (!reset_code.empty() && pw == reset_code) {
    std::error_code ec;
    // A file that is already gone is not an error for remove: ec stays clear and the reset goes
    // on.
    fs::remove(auth_path_, ec);
    if (ec) {
      error_line->setText(QStringLiteral("비밀번호 파일을 지우지 못했습니다: ") + QString::fromStdString(ec.message()));
      return;
    }
    QMessageBox::information(main_, QStringLiteral("비밀번호 초기화"),
                             QStringLiteral("비밀번호를 초기화했습니다. 새 비밀번호를 설정해주세요."));
    main_->_show_login();  // a new frame: set-up mode, its own count at 0
    return;
  }

  // Counted before the check, so the number shown includes this try. With a limit of 5, four wrong
  // passwords show (1/5) to (4/5) and the fifth reaches the closing branch below. An empty entry
  // counts as well.
  ++attempts_;
  if (_verify_password(pw, auth_path_)) {
    main_->on_login_success();
    return;
  }
  if (attempts_ >= MAX_ATTEMPTS) {
    QMessageBox::critical(main_, QStringLiteral("종료"),
                          QStringLiteral("비밀번호를 %1회 잘못 입력하여 프로그램을 종료합니다.").arg(MAX_ATTEMPTS));
    // The return matters: without it the code below would still update the error line after the
    // window was told to close.
    main_->close();
    return;
  }
  error_line->setText(QStringLiteral("비밀번호가 올바르지 않습니다. (%1/%2)").arg(attempts_).arg(MAX_ATTEMPTS));
  first_entry->clear();
}

void LoginScreen::_on_forgot() {
  // The password only guards the window: the lists and the brokerage keys live in other files.
  const QString kept = QStringLiteral("보유종목·관심종목 목록과 토스증권 API 키는 그대로 남습니다.");
  QString text;
  if (!password_reset_code().empty()) {
    text = QStringLiteral("비밀번호 칸에 제작자에게 받은 비밀번호 초기화 코드를 입력하고 [확인]을 누르면 "
                          "새 비밀번호를 설정할 수 있습니다. (초기화 코드는 잘못 입력한 횟수에 들어가지 않습니다)\n\n") +
           kept;
  } else {
    text = QStringLiteral("비밀번호는 되찾을 수 없지만 새로 설정할 수 있습니다.\n프로그램을 닫은 뒤 아래 파일을 지우고 "
                          "다시 실행하면 처음 실행할 때처럼 새 비밀번호를 정합니다.\n\n%1\n\n")
               .arg(QString::fromStdString(storage::to_utf8(auth_path_))) +
           kept;
  }
  QMessageBox::information(this, QStringLiteral("비밀번호를 잊었을 때"), text);
}

// ---------------------------------------------------------------- ChangePasswordScreen

ChangePasswordScreen::ChangePasswordScreen(QWidget* parent, std::function<void(bool)> done, fs::path auth_path)
    : QWidget(parent), done_(std::move(done)), auth_path_(std::move(auth_path)) {
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(24, 24, 24, 24);
  col->setSpacing(0);
  col->addSpacing(30);
  title = make_title(this, QStringLiteral("비밀번호 변경"));
  col->addWidget(title);
  col->addSpacing(16);

  current_entry = make_password_entry(this, 22);
  new_entry = make_password_entry(this, 22);
  confirm_entry = make_password_entry(this, 22);
  col->addLayout(make_rows(this, 16,
                           {{QStringLiteral("현재 비밀번호:"), current_entry},
                            {QStringLiteral("새 비밀번호:"), new_entry},
                            {QStringLiteral("새 비밀번호 확인:"), confirm_entry}}));
  col->addSpacing(10);
  error_line = make_error_line(this);
  col->addWidget(error_line);
  col->addSpacing(16);

  change_button = new QPushButton(QStringLiteral("변경"), this);
  cancel_button = new QPushButton(QStringLiteral("취소"), this);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(change_button);
  buttons->addSpacing(8);
  buttons->addWidget(cancel_button);
  buttons->addStretch(1);
  col->addLayout(buttons);
  col->addStretch(1);

  auto change = ui::guarded("비밀번호 변경", [this] { _on_change(); });
  connect(change_button, &QPushButton::clicked, this, change);
  for (QLineEdit* e : {current_entry, new_entry, confirm_entry}) connect(e, &QLineEdit::returnPressed, this, change);
  connect(cancel_button, &QPushButton::clicked, this, ui::guarded("비밀번호 변경 취소", [this] { done_(false); }));
  setFocusProxy(current_entry);
  current_entry->setFocus();
}

// The current password is checked first, so the texts about the new one appear only to someone who
// knows the old one. The new password must then be long enough and match its confirmation. Each
// failed step returns before the file is touched.
void ChangePasswordScreen::_on_change() {
  if (!_verify_password(utf8(current_entry), auth_path_)) {
    error_line->setText(QStringLiteral("현재 비밀번호가 올바르지 않습니다."));
    return;
  }
  const std::string pw = utf8(new_entry);
  if (utf8text::length(pw) < MIN_PASSWORD_CHARS) {
    error_line->setText(QStringLiteral("새 비밀번호는 4자 이상으로 설정하세요."));
    return;
  }
  if (pw != utf8(confirm_entry)) {
    error_line->setText(QStringLiteral("새 비밀번호가 서로 일치하지 않습니다."));
    return;
  }
  try {
    _save_password(pw, auth_path_);
  } catch (const std::exception& e) {
    // The save failed and its text is shown; done_ is not called, so the screen stays for another
    // try.
    error_line->setText(QString::fromStdString(e.what()));
    return;
  }
  // Reached only after the save returned without an exception, so true means the new password is
  // in the file.
  done_(true);
}

}  // namespace app
