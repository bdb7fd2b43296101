#include "kit/date_picker.h"

#include <QAction>
#include <QApplication>
#include <QCalendarWidget>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDateEdit>
#include <QKeyEvent>
#include <QMenu>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <algorithm>
#include <array>
#include <memory>
#include <optional>

#include "kit/internal/one_line_edit.h"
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

bool isDateSeparator(QChar c) { return c == '-' || c == '/' || c == '.'; }

// The picker's text field: what is pasted into it goes to the picker's own reader.
class DateLineEdit : public OneLineEdit {
 public:
  DateLineEdit(QWidget* parent, std::function<void(const QString&)> paste)
      : OneLineEdit(parent), paste_(std::move(paste)) {}
  void pasteLine(const QString& line) override { paste_(line); }

 private:
  std::function<void(const QString&)> paste_;
};

}  // namespace

// Typing goes section by section in the date setting's order, as in the date fields users know:
// digits fill the selected section and move on once it is full; "-", "/" or "." end a section
// early (and do nothing right after a full section moved on by itself). A paste (by keys, the
// context menu or the middle button; the picker takes no drop) is read as the typing of a whole
// date from its first section. Nothing is taken while typing:
// Enter, Tab or leaving the picker reads the typed day, month and year as the runtime reads a
// date (a year of two digits through the window of the date settings; a year has two or four).
// A date that does not exist (31 February) is never turned into another one, and the picker is
// not left while it shows one: Enter and Tab leave it shown and the focus where it is, with a
// beep, and so does a click anywhere else (the click does nothing); Esc, or the program moving
// the focus, shows the held date again. Qt's own section typing is not used: it drops a
// two-digit year and moves a day the month lacks silently.
//
// Tab leaves the picker, as it leaves every other control, instead of stepping through the
// day, month and year. F4 and Alt+Down open the calendar, as a click on its arrow does.
class DateEdit : public QDateEdit {
 public:
  explicit DateEdit(QWidget* parent) : QDateEdit(parent), clickGuard_(this) {
    setLineEdit(new DateLineEdit(this, [this](const QString& line) { pasteDate(line); }));
  }
  ~DateEdit() override { endTyping(); }

  // Takes the typed date; false, with nothing taken, when what was typed is no date.
  bool takeTyped() {
    if (!typing_) return true;
    const std::optional<QDate> date = typedDate();
    if (!date) return false;
    endTyping();
    setDate(*date);
    showHeld();
    return true;
  }

  // What was typed goes; the held date shows again.
  void dropTyped() {
    if (!typing_) return;
    endTyping();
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

  void focusInEvent(QFocusEvent* event) override {
    QDateEdit::focusInEvent(event);
    if (typing_) showTyped();
  }

  // A click elsewhere is judged by the ClickGuard as it arrives; leaving the window, or a menu,
  // keeps what was typed for when the focus comes back.
  void focusOutEvent(QFocusEvent* event) override {
    const Qt::FocusReason reason = event->reason();
    const bool comesBack = reason == Qt::ActiveWindowFocusReason ||
                           reason == Qt::PopupFocusReason || reason == Qt::MenuBarFocusReason;
    if (typing_ && !comesBack && reason != Qt::MouseFocusReason && !takeTyped()) dropTyped();
    QDateEdit::focusOutEvent(event);
    if (typing_) showTyped();
  }

  void mousePressEvent(QMouseEvent* event) override {
    if (!takeTyped()) dropTyped();
    QDateEdit::mousePressEvent(event);
  }

  // Qt's own reading of the field would move a day the month lacks into its range as soon as
  // the typed text is shown; what is typed is read by typedDate() alone.
  QValidator::State validate(QString& text, int& pos) const override {
    if (typing_) return QValidator::Intermediate;
    return QDateEdit::validate(text, pos);
  }

  // Copy, Paste and Select All: the field's other items would change its text behind the
  // typing's back.
  void contextMenuEvent(QContextMenuEvent* event) override {
    std::unique_ptr<QMenu> menu(
        menuWithOwnPaste(lineEdit(), [this] { pasteDate(QApplication::clipboard()->text()); }));
    for (QAction* action : menu->actions()) {
      const QString caption = menuCaption(*action);
      if (!action->isSeparator() && caption != QLineEdit::tr("&Copy") &&
          caption != QLineEdit::tr("&Paste") && caption != QLineEdit::tr("Select All")) {
        menu->removeAction(action);
      }
    }
    menu->exec(event->globalPos());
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
    if (event->matches(QKeySequence::Paste)) {
      pasteDate(QApplication::clipboard()->text());
      return;
    }
    if (event->key() == Qt::Key_F4 ||
        (event->key() == Qt::Key_Down && (event->modifiers() & Qt::AltModifier))) {
      return openCalendar();
    }
    // The field changes only through the typing below: of the keys with Ctrl, Alt or Meta only
    // copying and selecting reach it (Cut, Undo and the like would change its text behind the
    // typing's back), and none types a character.
    const bool command =
        isCommandKey(*event) ||
        (event->text().isEmpty() &&
         (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)));
    if (command) {
      if (!event->matches(QKeySequence::Copy) && !event->matches(QKeySequence::SelectAll))
        return event->ignore();
      return handleWithoutCharacter(event,
                                    [this](QKeyEvent* copy) { QDateEdit::keyPressEvent(copy); });
    }
    const QString text = event->text();
    const bool printable = text.size() == 1 && text[0].isPrint();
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
    if (!printable) return QDateEdit::keyPressEvent(event);
    // Letters and other signs never make a date.
    if (!text[0].isDigit() && !isDateSeparator(text[0])) return;
    startTyping();
    typeCharacter(text[0]);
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

  // One digit or separator, as typed into the current section.
  void typeCharacter(QChar c) {
    const int last = sectionCount() - 1;
    if (isDateSeparator(c)) {
      const bool ends = !advanced_;
      advanced_ = false;
      if (ends && current_ < last) {
        ++current_;
        replace_ = true;
      }
      return;
    }
    QString& part = parts_[current_];
    if (replace_ || part.size() >= limit(current_)) part.clear();
    part += c;
    replace_ = advanced_ = false;
    if (isFull(current_) && current_ < last) {
      ++current_;
      replace_ = advanced_ = true;
    }
  }

  // The pasted text typed as a whole date; refused at once, with a beep and nothing changed,
  // when it holds anything that no typing of a date could.
  void pasteDate(const QString& pasted) {
    const QString line = firstLineOf(pasted).trimmed();
    const bool readable = !line.isEmpty() && std::all_of(line.begin(), line.end(), [](QChar c) {
      return c.isDigit() || isDateSeparator(c);
    });
    if (!readable) {
      QApplication::beep();
      return;
    }
    startTyping();
    for (QString& part : parts_) part.clear();
    current_ = 0;
    replace_ = advanced_ = false;
    for (QChar c : line) typeCharacter(c);
    replace_ = true;
    showTyped();
  }

  void startTyping() {
    if (typing_) return;
    typing_ = true;
    qApp->installEventFilter(&clickGuard_);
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

  void endTyping() {
    if (!typing_) return;
    typing_ = false;
    qApp->removeEventFilter(&clickGuard_);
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

  // Opened as by a click on the calendar's arrow.
  void openCalendar() {
    QStyleOptionComboBox option;
    option.initFrom(this);
    option.editable = true;
    option.subControls = QStyle::SC_All;
    const QPoint arrow =
        style()
            ->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxArrow, this)
            .center();
    QMouseEvent press(QEvent::MouseButtonPress, arrow, mapToGlobal(arrow), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    mousePressEvent(&press);
  }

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
    if (day.isEmpty() || month.isEmpty() || (year.size() != 2 && year.size() != 4))
      return std::nullopt;
    const std::optional<rt::Date> read =
        rt::parseDate((day + '-' + month + '-' + year).toStdString());
    if (!read || read->isEmpty()) return std::nullopt;
    const QDate date = toQDate(*read);
    if (date < minimumDate() || date > maximumDate()) return std::nullopt;
    return date;
  }

  // While a typed text is shown, a press anywhere else first takes it, or, when it is no
  // date, is refused with a beep and the focus stays here. Qt gives the focus to what was
  // pressed before any filter sees the press, so focusOutEvent() leaves that case to this one.
  class ClickGuard : public QObject {
   public:
    explicit ClickGuard(DateEdit* edit) : edit_(edit) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
      if (event->type() != QEvent::MouseButtonPress &&
          event->type() != QEvent::MouseButtonDblClick) {
        return false;
      }
      auto* widget = qobject_cast<QWidget*>(watched);
      if (!widget || widget == edit_ || edit_->isAncestorOf(widget)) return false;
      if (edit_->takeTyped()) return false;
      QApplication::beep();
      if (!edit_->hasFocus()) edit_->setFocus(Qt::OtherFocusReason);
      return true;
    }

   private:
    DateEdit* edit_;
  };

  ClickGuard clickGuard_;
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
  if (!value.isDate() || value.date().isEmpty()) return;
  setValueUnlessHeld(value, [&] {
    setting_ = true;
    static_cast<DateEdit*>(edit_)->dropTyped();
    edit_->setDate(toQDate(value.date()));
    setting_ = false;
    return true;
  });
}

}  // namespace kit
