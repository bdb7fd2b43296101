#include "kit/numeric_box.h"

#include <QEvent>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTimer>
#include <QValidator>
#include <algorithm>

#include "kit/internal/qt_bridge.h"

namespace kit {

// The control's own widget type, so that its header names no Qt type.
class NumberEdit : public QLineEdit {
 public:
  using QLineEdit::QLineEdit;
};

namespace {

// The number as the box shows it: the mask's decimals, and no sign on a zero.
QString formatNumber(double number, int decimalPlaces) {
  QString text = QString::number(number, 'f', decimalPlaces);
  if (text.startsWith('-') && text.mid(1).count(QRegularExpression("[1-9]")) == 0)
    text.remove(0, 1);
  return text;
}

// Digits within the mask's places, one point when it has decimal places, a leading minus sign.
// Leading zeros take no place, so that typing after the shown "0" still reaches every place.
class MaskValidator : public QValidator {
 public:
  MaskValidator(QObject* parent, int integerPlaces, int decimalPlaces)
      : QValidator(parent), integerPlaces_(integerPlaces), decimalPlaces_(decimalPlaces) {}

  State validate(QString& input, int& pos) const override {
    const int sign = input.startsWith('-') ? 1 : 0;
    const int point = static_cast<int>(input.indexOf('.'));
    const int integerEnd = point < 0 ? static_cast<int>(input.size()) : point;
    for (int i = sign; i < input.size(); ++i) {
      if (i != point && !input.at(i).isDigit()) return Invalid;
    }
    if (point >= 0 && (decimalPlaces_ == 0 || input.size() - point - 1 > decimalPlaces_)) {
      return Invalid;
    }
    int zeros = 0;
    while (sign + zeros + 1 < integerEnd && input.at(sign + zeros) == '0') ++zeros;
    if (integerEnd - sign - zeros > integerPlaces_) return Invalid;
    if (zeros > 0) {
      input.remove(sign, zeros);
      pos = std::max(sign, pos - zeros);
    }
    return integerEnd - zeros > sign ? Acceptable : Intermediate;
  }

 private:
  int integerPlaces_, decimalPlaces_;
};

// Typing starts over the whole number, however the box got the focus.
class SelectOnFocus : public QObject {
 public:
  explicit SelectOnFocus(QLineEdit* edit) : QObject(edit), edit_(edit) {}
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::FocusIn) QTimer::singleShot(0, edit_, &QLineEdit::selectAll);
    return false;
  }

 private:
  QLineEdit* edit_;
};

}  // namespace

NumericBox::NumericBox(std::string name, WidgetHandle parent, Rect rect, std::string mask,
                       Options options)
    : Control(std::move(name), "TEXTBOX"), edit_(new NumberEdit(qt(parent))) {
  bool afterPoint = false;
  for (char c : mask) {
    if (c == '.') afterPoint = true;
    if (c == '9') ++(afterPoint ? decimalPlaces_ : integerPlaces_);
  }
  edit_->setValidator(new MaskValidator(edit_, integerPlaces_, decimalPlaces_));
  edit_->installEventFilter(new SelectOnFocus(edit_));
  setUp(edit_, rect, options.font, options.tooltip);
  edit_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  edit_->setText(formatNumber(options.value, decimalPlaces_));
  QObject::connect(edit_, &QLineEdit::textEdited, edit_, [this] { runChange(); });
  // A masked box is a text box: Enter acts in it as in every text box.
  handleEnter(*this, edit_, EnterMode::kMoveOnUnlessMoved);
  // Show what was typed the way the mask shows it ("12." becomes "12.00") once typing ends.
  QObject::connect(edit_, &QLineEdit::editingFinished, edit_, [this] {
    const QString shown = formatNumber(shownNumber(), decimalPlaces_);
    if (shown != edit_->text()) edit_->setText(shown);
  });
  owner_.own(handleOf(edit_));
}

WidgetHandle NumericBox::widget() { return handleOf(edit_); }

double NumericBox::shownNumber() const {
  bool ok = false;
  const double number = edit_->text().toDouble(&ok);
  return ok ? number : 0.0;
}

rt::Value NumericBox::value() const { return shownNumber(); }

void NumericBox::setValue(const rt::Value& value) {
  if (value.isNumber() && value.number() == shownNumber()) return;
  edit_->setText(formatNumber(value.number(), decimalPlaces_));
  runChange();
}

}  // namespace kit
