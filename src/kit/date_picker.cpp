#include "kit/date_picker.h"

#include <QDateEdit>
#include <QLocale>

#include "kit/qt_bridge.h"

namespace kit {

namespace {

// Both count days from the same Julian epoch.
QDate toQDate(rt::Date date) { return QDate::fromJulianDay(date.julianDay); }
rt::Date fromQDate(QDate date) { return rt::Date{static_cast<int32_t>(date.toJulianDay())}; }

// Two-digit years would be read in the picker's own century; the program's dates always show
// four digits.
QString shortFormatWithFullYear() {
  QString format = QLocale::system().dateFormat(QLocale::ShortFormat);
  if (!format.contains(QLatin1String("yyyy")))
    format.replace(QLatin1String("yy"), QLatin1String("yyyy"));
  return format;
}

}  // namespace

DatePicker::DatePicker(std::string name, QWidget* parent, Rect rect, Options options)
    : Control(std::move(name), "DATEPICKER"), edit_(new QDateEdit(parent)) {
  edit_->setCalendarPopup(true);
  edit_->setDisplayFormat(shortFormatWithFullYear());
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
