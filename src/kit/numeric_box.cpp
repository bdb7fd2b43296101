#include "kit/numeric_box.h"

#include <QEvent>
#include <QLineEdit>
#include <QTimer>
#include <QValidator>
#include <algorithm>

#include "kit/internal/one_line_edit.h"
#include "kit/internal/qt_bridge.h"
#include "runtime/decimal_text.h"

namespace kit {

namespace {

// The number as the box shows it: with the mask's decimals, as a table would store it, so that
// what the box shows is what is stored from it. A number with no such text shows as nothing.
QString formatNumber(double number, int decimalPlaces) {
  return toQt(rt::decimalText(number, decimalPlaces).value_or(""));
}

}  // namespace

// The control's own widget type, so that its header names no Qt type. Once the box is left it
// shows what it holds the way the mask shows it ("12." as "12.00", ".5" as "0.50", "-" as
// "0.00"), so that what is stored is what was last seen.
class NumberEdit : public OneLineEdit {
 public:
  NumberEdit(QWidget* parent, int decimalPlaces)
      : OneLineEdit(parent), decimalPlaces_(decimalPlaces) {}

  double number() const {
    bool ok = false;
    const double number = text().toDouble(&ok);
    return ok ? number : 0.0;
  }

  // A number pasted from a list or a sheet often comes with blanks around it.
  void pasteLine(const QString& line) override { insert(line.trimmed()); }

 protected:
  void focusOutEvent(QFocusEvent* event) override {
    const QString shown = formatNumber(number(), decimalPlaces_);
    if (shown != text()) setText(shown);
    OneLineEdit::focusOutEvent(event);
  }

 private:
  int decimalPlaces_;
};

namespace {

// Digits within the mask's places, one decimal point, a leading minus sign. A comma is the
// point, as Spanish users type it on the main keyboard. With no decimal places the point still
// ends the whole number, and no digit may follow it: a digit meant as a decimal never becomes a
// whole one. Leading zeros take no place, so that typing after the shown "0" still reaches
// every place.
class MaskValidator : public QValidator {
 public:
  MaskValidator(QObject* parent, int integerPlaces, int decimalPlaces)
      : QValidator(parent), integerPlaces_(integerPlaces), decimalPlaces_(decimalPlaces) {}

  State validate(QString& input, int& pos) const override {
    input.replace(QLatin1Char(','), QLatin1Char('.'));
    const int sign = input.startsWith('-') ? 1 : 0;
    const int point = static_cast<int>(input.indexOf('.'));
    const int integerEnd = point < 0 ? static_cast<int>(input.size()) : point;
    for (int i = sign; i < input.size(); ++i) {
      if (i != point && !input.at(i).isDigit()) return Invalid;
    }
    if (point >= 0 && input.size() - point - 1 > decimalPlaces_) return Invalid;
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

// Typing starts over the whole number, however the box got the focus. The number is selected
// at once; a click that gave the focus places the cursor only when its press is handled, after
// the focus event, so the selection is made again on the next turn of the event loop, unless
// the user typed in between (keys typed ahead on a busy machine are never selected away).
class SelectOnFocus : public QObject {
 public:
  explicit SelectOnFocus(QLineEdit* edit) : QObject(edit), edit_(edit) {}
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::FocusIn) {
      edit_->selectAll();
      typedSinceFocus_ = false;
      QTimer::singleShot(0, edit_, [this] {
        if (!typedSinceFocus_ && edit_->hasFocus()) edit_->selectAll();
      });
    } else if (event->type() == QEvent::KeyPress || event->type() == QEvent::InputMethod ||
               event->type() == QEvent::Drop) {
      typedSinceFocus_ = true;
    }
    return false;
  }

 private:
  QLineEdit* edit_;
  bool typedSinceFocus_ = false;
};

}  // namespace

NumericBox::NumericBox(std::string name, WidgetHandle parent, Rect rect, std::string mask,
                       Options options)
    : Control(std::move(name), "TEXTBOX") {
  bool afterPoint = false;
  for (char c : mask) {
    if (c == '.') afterPoint = true;
    if (c == '9') ++(afterPoint ? decimalPlaces_ : integerPlaces_);
  }
  edit_ = new NumberEdit(qt(parent), decimalPlaces_);
  edit_->setValidator(new MaskValidator(edit_, integerPlaces_, decimalPlaces_));
  edit_->installEventFilter(new SelectOnFocus(edit_));
  setUp(edit_, rect, options.font, options.tooltip);
  edit_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  edit_->setText(formatNumber(options.value, decimalPlaces_));
  QObject::connect(edit_, &QLineEdit::textEdited, edit_, [this] { runChange(); });
  // A masked box is a text box: Enter acts in it as in every text box.
  handleEnter(*this, edit_, EnterMode::kMoveOnUnlessMoved);
  owner_.own(handleOf(edit_));
}

WidgetHandle NumericBox::widget() { return handleOf(edit_); }

double NumericBox::shownNumber() const { return edit_->number(); }

rt::Value NumericBox::value() const { return shownNumber(); }

void NumericBox::setValue(const rt::Value& value) {
  setValueUnlessHeld(value, [&] {
    edit_->setText(formatNumber(value.number(), decimalPlaces_));
    return true;
  });
}

}  // namespace kit
