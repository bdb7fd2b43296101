#include "kit/numeric_box.h"

#include <QLineEdit>
#include <QRegularExpression>
#include <QRegularExpressionValidator>

#include "kit/qt_bridge.h"

namespace kit {

NumericBox::NumericBox(std::string name, QWidget* parent, Rect rect, std::string mask,
                       Options options)
    : Control(std::move(name), "TEXTBOX"), edit_(new QLineEdit(parent)) {
  bool afterPoint = false;
  for (char c : mask) {
    if (c == '.') afterPoint = true;
    if (c == '9') ++(afterPoint ? decimalPlaces_ : integerPlaces_);
  }
  QString pattern = QStringLiteral("-?\\d{0,%1}").arg(integerPlaces_);
  if (decimalPlaces_ > 0) pattern += QStringLiteral("(\\.\\d{0,%1})?").arg(decimalPlaces_);
  edit_->setValidator(new QRegularExpressionValidator(QRegularExpression(pattern), edit_));
  edit_->setGeometry(rect.x, rect.y, rect.width, rect.height);
  edit_->setFont(qtFont(options.font));
  edit_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  if (!options.tooltip.empty()) setTooltip(edit_, options.tooltip);
  edit_->setText(format(options.value));
  QObject::connect(edit_, &QLineEdit::textEdited, edit_, [this] { runChange(); });
  // Show what was typed the way the mask shows it ("12." becomes "12.00") once typing ends.
  QObject::connect(edit_, &QLineEdit::editingFinished, edit_, [this] {
    const QString shown = format(shownNumber());
    if (shown != edit_->text()) edit_->setText(shown);
  });
}

QWidget* NumericBox::widget() { return edit_; }

QString NumericBox::format(double number) const {
  QString text = QString::number(number, 'f', decimalPlaces_);
  if (text.startsWith('-') && text.mid(1).count(QRegularExpression("[1-9]")) == 0)
    text.remove(0, 1);
  return text;
}

double NumericBox::shownNumber() const {
  bool ok = false;
  const double number = edit_->text().toDouble(&ok);
  return ok ? number : 0.0;
}

rt::Value NumericBox::value() const { return shownNumber(); }

void NumericBox::setValue(const rt::Value& value) {
  if (value.isNumber() && value.number() == shownNumber()) return;
  edit_->setText(format(value.number()));
  runChange();
}

}  // namespace kit
