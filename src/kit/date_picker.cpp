#include "kit/date_picker.h"

#include <QApplication>
#include <QDateEdit>
#include <QKeyEvent>
#include <QLineEdit>
#include <algorithm>
#include <array>
#include <optional>

#include "kit/internal/qt_bridge.h"
#include "runtime/settings.h"

namespace kit {

namespace {

// Both count days from the same Julian epoch.
QDate toQDate(rt::Date date) { return QDate::fromJulianDay(date.julianDay); }
rt::Date fromQDate(QDate date) { return rt::Date{static_cast<int32_t>(date.toJulianDay())}; }

// The date setting's order and separators ("dd-mm-yyyy" once MAIN set it), all in digits, so
// that a date can be typed section by section. The program's dates always show four digits; a
// two-digit year typed is read through the date settings' window (DateEdit).
QString settingFormatWithFullYear() {
  QString format = QString::fromStdString(rt::settings().dateFormat);
  format.replace(QLatin1String("mm"), QLatin1String("MM"));
  if (!format.contains(QLatin1String("yyyy")))
    format.replace(QLatin1String("yy"), QLatin1String("yyyy"));
  return format;
}

}  // namespace

// Typing goes section by section in the date setting's order, as in the date fields users know:
// digits fill the selected section and move on once it is full; "-", "/" or "." end a section
// early (and do nothing right after a full section moved on by itself). Nothing is taken while
// typing: Enter, Tab or leaving the picker reads the typed day, month and year as the runtime
// reads a date (a two-digit year through the window of the date settings). A date that does not
// exist (31 February) is never turned into another one: Enter and Tab leave it shown and the
// focus where it is; leaving the picker otherwise shows the held date again. Qt's own section
// typing is not used: it drops a two-digit year and moves a day the month lacks silently.
//
// Tab leaves the picker, as it leaves every other control, instead of stepping through the
// day, month and year.
class DateEdit : public QDateEdit {
 public:
  using QDateEdit::QDateEdit;

  // Takes the typed date; false, with nothing taken, when what was typed is no date.
  bool takeTyped() {
    if (!typing_) return true;
    const std::optional<QDate> date = typedDate();
    if (!date) return false;
    typing_ = false;
    setDate(*date);
    showHeld();
    return true;
  }

  // What was typed goes; the held date shows again.
  void dropTyped() {
    if (!typing_) return;
    typing_ = false;
    showHeld();
  }

 protected:
  bool focusNextPrevChild(bool next) override {
    if (!takeTyped()) {
      QApplication::beep();
      return true;
    }
    return QAbstractSpinBox::focusNextPrevChild(next);
  }

  void focusOutEvent(QFocusEvent* event) override {
    if (!takeTyped()) dropTyped();
    QDateEdit::focusOutEvent(event);
  }

  void mousePressEvent(QMouseEvent* event) override {
    if (!takeTyped()) dropTyped();
    QDateEdit::mousePressEvent(event);
  }

  void stepBy(int steps) override {
    if (typing_) {
      const int section = current_;
      if (!takeTyped()) {
        QApplication::beep();
        return;
      }
      setCurrentSectionIndex(section);
    }
    QDateEdit::stepBy(steps);
  }

  void keyPressEvent(QKeyEvent* event) override {
    if (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
      return QDateEdit::keyPressEvent(event);
    const QString text = event->text();
    const int last = sectionCount() - 1;
    switch (event->key()) {
      case Qt::Key_Backspace:
      case Qt::Key_Delete:
        startTyping();
        if (replace_) {
          parts_[current_].clear();
        } else {
          parts_[current_].chop(1);
        }
        replace_ = advanced_ = false;
        return showTyped();
      case Qt::Key_Left:
      case Qt::Key_Right:
      case Qt::Key_Home:
      case Qt::Key_End:
        if (!typing_) return QDateEdit::keyPressEvent(event);
        if (event->key() == Qt::Key_Left) current_ = std::max(0, current_ - 1);
        if (event->key() == Qt::Key_Right) current_ = std::min(last, current_ + 1);
        if (event->key() == Qt::Key_Home) current_ = 0;
        if (event->key() == Qt::Key_End) current_ = last;
        replace_ = true;
        advanced_ = false;
        return showTyped();
      case Qt::Key_Escape:
        if (!typing_) return QDateEdit::keyPressEvent(event);
        return dropTyped();
      default:
        break;
    }
    if (text.size() != 1 || !text[0].isPrint()) return QDateEdit::keyPressEvent(event);
    const QChar c = text[0];
    if (c == '-' || c == '/' || c == '.') {
      const bool ends = !advanced_;
      startTyping();
      advanced_ = false;
      if (ends && current_ < last) {
        ++current_;
        replace_ = true;
      }
      return showTyped();
    }
    // Letters and other signs never make a date.
    if (!c.isDigit()) return;
    startTyping();
    QString& part = parts_[current_];
    if (replace_ || part.size() >= limit(current_)) part.clear();
    part += c;
    replace_ = advanced_ = false;
    if (isFull(current_) && current_ < last) {
      ++current_;
      replace_ = advanced_ = true;
    }
    showTyped();
  }

 private:
  static int limit(QDateTimeEdit::Section kind) {
    return kind == QDateTimeEdit::YearSection ? 4 : 2;
  }
  int limit(int index) const { return limit(sectionAt(index)); }

  // Full at its width, or when no further digit could make a day or month of it.
  bool isFull(int index) const {
    const QString& part = parts_[index];
    if (part.size() >= limit(index)) return true;
    if (part.size() != 1) return false;
    const QDateTimeEdit::Section kind = sectionAt(index);
    return (kind == QDateTimeEdit::DaySection && part[0] > '3') ||
           (kind == QDateTimeEdit::MonthSection && part[0] > '1');
  }

  void startTyping() {
    if (typing_) return;
    typing_ = true;
    const QDate held = date();
    for (int i = 0; i < sectionCount() && i < 3; ++i) {
      const QDateTimeEdit::Section kind = sectionAt(i);
      const int number = kind == QDateTimeEdit::DaySection     ? held.day()
                         : kind == QDateTimeEdit::MonthSection ? held.month()
                                                               : held.year();
      parts_[i] = QString::number(number).rightJustified(limit(kind), '0');
    }
    current_ = std::clamp(currentSectionIndex(), 0, std::max(0, sectionCount() - 1));
    replace_ = true;
    advanced_ = false;
  }

  QChar separator() const {
    for (QChar c : displayFormat()) {
      if (!c.isLetter()) return c;
    }
    return '-';
  }

  // The typed text, the current section selected while the next digit replaces it. The line
  // edit's signals are held back: Qt's own section handling must not act on a partial date.
  void showTyped() {
    QString text;
    int start = 0;
    for (int i = 0; i < sectionCount() && i < 3; ++i) {
      if (i > 0) text += separator();
      if (i == current_) start = static_cast<int>(text.size());
      text += parts_[i];
    }
    QLineEdit* edit = lineEdit();
    const QSignalBlocker block(edit);
    edit->setText(text);
    const int length = static_cast<int>(parts_[current_].size());
    if (replace_) {
      edit->setSelection(start, length);
    } else {
      edit->setCursorPosition(start + length);
    }
  }

  void showHeld() { lineEdit()->setText(textFromDateTime(dateTime())); }

  std::optional<QDate> typedDate() const {
    QString day, month, year;
    for (int i = 0; i < sectionCount() && i < 3; ++i) {
      switch (sectionAt(i)) {
        case QDateTimeEdit::DaySection:
          day = parts_[i];
          break;
        case QDateTimeEdit::MonthSection:
          month = parts_[i];
          break;
        default:
          year = parts_[i];
      }
    }
    if (day.isEmpty() || month.isEmpty() || year.isEmpty()) return std::nullopt;
    const std::optional<rt::Date> read =
        rt::parseDate((day + '-' + month + '-' + year).toStdString());
    if (!read || read->isEmpty()) return std::nullopt;
    const QDate date = toQDate(*read);
    if (date < minimumDate() || date > maximumDate()) return std::nullopt;
    return date;
  }

  bool typing_ = false;
  std::array<QString, 3> parts_;
  int current_ = 0;
  bool replace_ = true;    // the next digit replaces the current section
  bool advanced_ = false;  // the current section was reached by filling the one before
};

namespace {

// Enter takes what was typed before the Enter action runs and the focus moves on; Enter on a
// date that does not exist does neither.
class TakeTypedOnEnter : public QObject {
 public:
  explicit TakeTypedOnEnter(DateEdit* edit) : QObject(edit), edit_(edit) {}
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) return false;
    if (edit_->takeTyped()) return false;
    QApplication::beep();
    return true;
  }

 private:
  DateEdit* edit_;
};

}  // namespace

DatePicker::DatePicker(std::string name, WidgetHandle parent, Rect rect, Options options)
    : Control(std::move(name), "DATEPICKER"), edit_(new DateEdit(qt(parent))) {
  edit_->setCalendarPopup(true);
  // Only what Enter, Tab or leaving takes is a date; a partial one changes nothing.
  edit_->setKeyboardTracking(false);
  edit_->setDisplayFormat(settingFormatWithFullYear());
  edit_->setMinimumDate(QDate(100, 1, 1));
  edit_->setMaximumDate(QDate(9999, 12, 31));
  setUp(edit_, rect, options.font, options.tooltip);
  edit_->setDate(toQDate(options.value.isEmpty() ? rt::today() : options.value));
  QObject::connect(edit_, &QDateEdit::dateChanged, edit_, [this] {
    if (!setting_) runChange();
  });
  handleEnter(*this, edit_, EnterMode::kMoveOn);
  // Installed last, so that it sees Enter first.
  edit_->installEventFilter(new TakeTypedOnEnter(static_cast<DateEdit*>(edit_)));
  owner_.own(handleOf(edit_));
}

WidgetHandle DatePicker::widget() { return handleOf(edit_); }

rt::Value DatePicker::value() const { return fromQDate(edit_->date()); }

void DatePicker::setValue(const rt::Value& value) {
  if (!value.isDate() || value.date().isEmpty() || value.date() == fromQDate(edit_->date())) return;
  setting_ = true;
  static_cast<DateEdit*>(edit_)->dropTyped();
  edit_->setDate(toQDate(value.date()));
  setting_ = false;
  runChange();
}

}  // namespace kit
