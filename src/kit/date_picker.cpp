#include "kit/date_picker.h"

#include <QDateEdit>

#include "kit/qt_bridge.h"
#include "runtime/settings.h"

namespace kit {

namespace {

// Both count days from the same Julian epoch.
QDate toQDate(rt::Date date) { return QDate::fromJulianDay(date.julianDay); }
rt::Date fromQDate(QDate date) { return rt::Date{static_cast<int32_t>(date.toJulianDay())}; }

// The date setting's order and separators ("dd-mm-yyyy" once MAIN set it), all in digits, so
// that a date can be typed section by section. Two-digit years would be read in the picker's own
// century; the program's dates always show four digits.
QString settingFormatWithFullYear() {
  QString format = QString::fromStdString(rt::settings().dateFormat);
  format.replace(QLatin1String("mm"), QLatin1String("MM"));
  if (!format.contains(QLatin1String("yyyy")))
    format.replace(QLatin1String("yy"), QLatin1String("yyyy"));
  return format;
}

// Tab leaves the picker, as it leaves every other control, instead of stepping through the
// day, month and year.
class DateEdit : public QDateEdit {
 public:
  using QDateEdit::QDateEdit;

 protected:
  bool focusNextPrevChild(bool next) override { return QAbstractSpinBox::focusNextPrevChild(next); }
};

}  // namespace

DatePicker::DatePicker(std::string name, QWidget* parent, Rect rect, Options options)
    : Control(std::move(name), "DATEPICKER"), edit_(new DateEdit(parent)) {
  edit_->setCalendarPopup(true);
  edit_->setDisplayFormat(settingFormatWithFullYear());
  edit_->setMinimumDate(QDate(100, 1, 1));
  edit_->setMaximumDate(QDate(9999, 12, 31));
  setUp(edit_, rect, options.font, options.tooltip);
  edit_->setDate(toQDate(options.value.isEmpty() ? rt::today() : options.value));
  QObject::connect(edit_, &QDateEdit::dateChanged, edit_, [this] {
    if (!setting_) runChange();
  });
  handleEnter(*this, edit_, EnterMode::kMoveOn);
  owner_.own(edit_);
}

QWidget* DatePicker::widget() { return edit_; }

rt::Value DatePicker::value() const { return fromQDate(edit_->date()); }

void DatePicker::setValue(const rt::Value& value) {
  if (!value.isDate() || value.date().isEmpty() || value.date() == fromQDate(edit_->date())) return;
  setting_ = true;
  edit_->setDate(toQDate(value.date()));
  setting_ = false;
  runChange();
}

}  // namespace kit
