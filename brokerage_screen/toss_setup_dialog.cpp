/*
 * Builds and runs the window in which the user pastes the two API keys. The constructor stacks a
 * scrolling explanation over a fixed entry area and shows the window, so a caller only has to
 * create it. Wheel events over the explanation pass through eventFilter, which scrolls by whole
 * lines. _save checks both entries, stores them through toss::setup_credentials, runs the caller's
 * callback and closes the window, which also deletes it.
 */
#include "brokerage_screen/toss_setup_dialog.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProxyStyle>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyleFactory>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <exception>
#include <utility>

#include "brokerage/toss_api.h"
#include "ui_common/ui_style.h"
#include "ui_common/ui_thread.h"
#include "ui_common/error_box.h"

namespace app {
namespace {

// A null `color` sets no style sheet and leaves the default text colour.
QLabel* wrapped_label(const QString& text, QWidget* parent, int wrap_width, const QFont& font, const char* color) {
  auto* l = new QLabel(text, parent);
  l->setFont(font);
  l->setWordWrap(true);
  l->setMaximumWidth(wrap_width);
  l->setTextFormat(Qt::PlainText);
  if (color) l->setStyleSheet(QStringLiteral("color: %1;").arg(QString::fromLatin1(color)));
  return l;
}

// Masks the secret with "*" (the styles' own mask is a bullet; a style sheet's
// lineedit-password-character is not applied to an existing entry).
class StarPasswordStyle : public QProxyStyle {
 public:
  using QProxyStyle::QProxyStyle;
  // Answers the one hint for the mask character and passes every other to the wrapped style, so
  // the entry otherwise looks like the rest.
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* ret) const override {
    if (hint == SH_LineEdit_PasswordCharacter) return '*';
    return QProxyStyle::styleHint(hint, option, widget, ret);
  }
};

struct Step {
  const char* title;
  const char* description;  // lines joined with \n
};

// The badges are numbered by position, so a step inserted here renumbers those after it.
constexpr Step STEPS[] = {
    {"토스증권 앱에서 발급받기",
     "토스증권 앱 실행 → 하단 전체메뉴 → 설정 → Open API 메뉴로 들어가면\n"
     "client_id / client_secret을 그 자리에서 바로 발급받을 수 있습니다\n"
     "(별도 심사·승인 대기 없음)."},
    {"아래 입력란에 붙여넣기", "발급받은 client_id, client_secret을 아래 두 칸에 각각 붙여넣으세요."},
    {"저장 후 자동 계좌 확인",
     "저장을 누르면 연결된 종합매매 계좌를 자동으로 찾아서, 이후\n"
     "조회부터는 별도 설정 없이 바로 쓸 수 있습니다."},
};

}  // namespace

TossSetupDialog::TossSetupDialog(QWidget* parent, std::function<void()> on_done)
    : QDialog(parent), on_done_(std::move(on_done)) {
  // Needs an object made with new. A pointer to it dangles after closing, which is why the account
  // tab keeps a QPointer.
  setAttribute(Qt::WA_DeleteOnClose);
  setModal(false);
  setWindowTitle(QStringLiteral("토스증권 계좌 연동"));
  resize(560, 560);
  setMinimumSize(500, 420);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  // Stretch 1 here against 0 for the entry area: extra height goes to the explanation, and in a
  // small window the explanation scrolls while the entries stay in view.
  outer->addWidget(_build_explanation(), 1);
  auto* separator = new QFrame(this);
  separator->setFrameShape(QFrame::HLine);
  separator->setFrameShadow(QFrame::Sunken);
  outer->addWidget(separator);
  outer->addWidget(_build_entry_area(), 0);

  // Comes after both areas are built, so the window first appears complete.
  show();
  raise();
  activateWindow();
}

QWidget* TossSetupDialog::_build_explanation() {
  explanation = new QScrollArea(this);
  // The content follows the width of the viewport, so the labels wrap to it; that is what allows
  // the horizontal bar to be switched off.
  explanation->setWidgetResizable(true);
  explanation->setFrameShape(QFrame::NoFrame);
  explanation->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

  auto* content = new QWidget(explanation);
  auto* v = new QVBoxLayout(content);
  v->setContentsMargins(18, 18, 18, 18);
  v->setSpacing(12);

  v->addWidget(
      wrapped_label(QStringLiteral("토스증권 오픈API 키를 등록하면, 내 계좌의 보유종목·평가금액·매수가능금액을 "
                                   "이 프로그램에서 바로 확인할 수 있습니다."),
                    content, 500, ui::ui_font(11, true), nullptr));

  int number = 1;
  for (const Step& step : STEPS) {
    auto* grid = new QGridLayout();
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(2);
    auto* badge = new QLabel(QString::number(number++), content);
    badge->setFont(ui::ui_font(11, true));
    badge->setAlignment(Qt::AlignCenter);
    badge->setStyleSheet(QStringLiteral("color: white; background: #2f6fd1;"));
    // Two average characters and 12 pixels: at 8 pixels a character, 28.
    badge->setFixedWidth(QFontMetrics(badge->font()).averageCharWidth() * 2 + 12);
    // Growing in height lets the badge cover both grid rows, title and description.
    badge->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    grid->addWidget(badge, 0, 0, 2, 1);
    auto* title = new QLabel(QString::fromUtf8(step.title), content);
    title->setFont(ui::ui_font(10, true));
    grid->addWidget(title, 0, 1);
    grid->addWidget(wrapped_label(QString::fromUtf8(step.description), content, 460, ui::ui_font(10), "#555555"), 1, 1);
    grid->setColumnStretch(1, 1);
    v->addLayout(grid);
  }

  v->addWidget(wrapped_label(
      QStringLiteral("⚠ 이 프로그램은 조회 전용입니다 — 실제 매수·매도 주문 기능은 넣지 않았습니다. 이 키가 유출돼도 "
                     "임의로 돈이 움직일 위험은 없지만(주문 API를 안 쓰므로), 계좌 내역이 노출될 수 있으니 다른 "
                     "사람과 공유하지 마세요."),
      content, 500, ui::ui_font(10), "#a83232"));
  v->addStretch(1);
  explanation->setWidget(content);

  // One line per wheel step, whichever text the pointer is over.
  explanation->verticalScrollBar()->setSingleStep(QFontMetrics(ui::ui_font(10)).lineSpacing());
  explanation->viewport()->installEventFilter(this);
  // Reaches only the widgets that exist now, so this must follow the building of the labels.
  // findChildren leaves out `content` itself, which gets the filter separately.
  for (QWidget* w : content->findChildren<QWidget*>()) w->installEventFilter(this);
  content->installEventFilter(this);
  return explanation;
}

QWidget* TossSetupDialog::_build_entry_area() {
  auto* area = new QWidget(this);
  auto* v = new QVBoxLayout(area);
  v->setContentsMargins(18, 10, 18, 10);
  v->setSpacing(4);

  auto entry = [&](const QString& label_text) {
    auto* label = new QLabel(label_text, area);
    label->setFont(ui::ui_font(10, true));
    v->addWidget(label);
    auto* e = new QLineEdit(area);
    // Sixty characters wide but at most 460 pixels: 7 pixels a character gives 420, 8 would give
    // 480 and is held to 460.
    e->setMinimumWidth(std::min(QFontMetrics(e->font()).averageCharWidth() * 60, 460));
    v->addWidget(e);
    return e;
  };
  client_id_entry = entry(QStringLiteral("client_id:"));
  client_secret_entry = entry(QStringLiteral("client_secret:"));
  // A proxy style takes ownership of the style it wraps, so it gets a fresh instance of the same
  // kind rather than the application's own object.
  auto* stars = new StarPasswordStyle(QStyleFactory::create(QApplication::style()->name()));
  // setStyle does not take ownership; as a child of the entry, the style is deleted with it.
  stars->setParent(client_secret_entry);
  client_secret_entry->setStyle(stars);
  client_secret_entry->setEchoMode(QLineEdit::Password);

  if (toss::is_configured()) {
    existing_note = new QLabel(QStringLiteral("(이미 키가 설정되어 있습니다 — 새로 붙여넣으면 교체됩니다)"), area);
    existing_note->setStyleSheet(QStringLiteral("color: #888888;"));
    v->addWidget(existing_note);
  }

  auto* row = new QHBoxLayout();
  row->addStretch(1);
  save_button = new QPushButton(QStringLiteral("저장"), area);
  // Buttons in a dialog are auto-default, so Enter in an entry would otherwise press this one.
  save_button->setAutoDefault(false);
  connect(save_button, &QPushButton::clicked, this, ui::guarded("_save", [this] { _save(); }));
  row->addWidget(save_button);
  v->addLayout(row);
  return area;
}

bool TossSetupDialog::eventFilter(QObject* watched, QEvent* event) {
  auto* w = qobject_cast<QWidget*>(watched);
  // Takes wheel events of the explanation's viewport and of everything inside it; all others go on
  // to QDialog.
  if (explanation && w && event->type() == QEvent::Wheel &&
      (w == explanation->viewport() || explanation->viewport()->isAncestorOf(w))) {
    auto* wheel = static_cast<QWheelEvent*>(event);
    wheel_remainder_ += wheel->angleDelta().y();
    // A wheel notch is 120 units, and smaller movements add up: three events of 50 make 150, which
    // is one step with 30 left over. Division truncates toward zero, so both directions behave
    // alike.
    const int steps = wheel_remainder_ / 120;
    wheel_remainder_ -= steps * 120;
    QScrollBar* bar = explanation->verticalScrollBar();
    // A positive delta means scrolling up, hence the minus. setValue keeps the result within the
    // bar's range.
    bar->setValue(bar->value() - steps * bar->singleStep());
    // Stops the event here, so the scroll area does not add a movement of its own.
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

void TossSetupDialog::_save() {
  const QString client_id = client_id_entry->text().trimmed();
  const QString client_secret = client_secret_entry->text().trimmed();
  // Blanks alone count as empty. Nothing is stored unless both keys are there.
  if (client_id.isEmpty() || client_secret.isEmpty()) {
    QMessageBox::warning(this, QStringLiteral("입력 필요"),
                         QStringLiteral("client_id와 client_secret을 모두 입력해주세요."));
    return;
  }
  try {
    toss::setup_credentials(client_id.toStdString(), client_secret.toStdString());
  } catch (const std::exception& e) {
    // The keys were not written: the dialog stays open with what the user typed.
    ui::show_failure(this, QStringLiteral("저장 실패"),
                     QStringLiteral("토스증권 API 키를 저장하지 못했습니다: ") + ui::plain_reason(e.what()) +
                         QStringLiteral("\n잠시 후 다시 저장해 주세요."),
                     e.what());
    return;
  }
  // Cleared before the message box opens, because this window stays on screen until the box is
  // dismissed.
  client_secret_entry->clear();
  QMessageBox::information(this, QStringLiteral("저장 완료"), QStringLiteral("토스증권 API 키가 저장되었습니다."));
  if (on_done_) on_done_();
  // Comes last: closing also schedules the deletion of this object.
  close();
}

}  // namespace app
