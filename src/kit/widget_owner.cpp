#include "kit/widget_owner.h"

#include <QPointer>
#include <QWidget>

#include "kit/internal/qt_bridge.h"

namespace kit {

// Watches the widget, so that one its window deleted first is not deleted again.
struct WidgetOwner::Guard {
  QPointer<QWidget> widget;
};

WidgetOwner::WidgetOwner() : guard_(std::make_unique<Guard>()) {}

WidgetOwner::~WidgetOwner() { delete guard_->widget.data(); }

void WidgetOwner::own(WidgetHandle widget) { guard_->widget = qt(widget); }

WidgetHandle WidgetOwner::widget() const { return handleOf(guard_->widget.data()); }

}  // namespace kit
