// The control kinds of the main window: a toolbar of picture buttons, a picture, a hyperlink
// label and a status bar. Each takes its name and parent widget first (Window::add).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kit/control.h"
#include "kit/control_options.h"
#include "kit/widget_owner.h"

namespace kit {

class ToolBarWidget;
class PictureWidget;
class HyperLinkWidget;
class StatusBarWidget;
class ToolButtonWidget;

// Pictures come from the program's resources by name through loadPicture()
// (kit/internal/picture.h), the colour of their top-left pixel transparent.

struct ToolBarStyle {
  int buttonWidth = 150, buttonHeight = 150;
  int pictureWidth = 0, pictureHeight = 0;  // 0: 72 % of the button side, truncated
  Font font{"Arial", 12};
  bool flat = true;
  bool border = true;  // sunken client edge
  bool tooltips = true;
};

// A toolbar docked at the top of its window's client area over its whole width. Its buttons
// are added with Window::addIn<ToolButton>(toolbar, ...). Disabled, neither its buttons nor their
// Alt shortcuts act.
class ToolBar : public Control {
 public:
  ToolBar(std::string name, WidgetHandle parent, const ToolBarStyle& style = {});
  WidgetHandle widget() override;
  // A gap before the next button.
  void addSeparator();
  const ToolBarStyle& style() const { return style_; }
  // The picture area of every button after the 72 % default is applied.
  int pictureWidth() const;
  int pictureHeight() const;

 private:
  ToolBarStyle style_;
  ToolBarWidget* widget_;
  WidgetOwner owner_;
};

// A toolbar button: picture above its caption. The letter after '&' in the caption is shown
// underlined; Alt with its upper-case form (codes 48 to 90 only) runs onClick while the button's
// window is the active window and its toolbar is enabled.
class ToolButton : public Control {
 public:
  ToolButton(std::string name, WidgetHandle toolbar, const std::string& caption,
             const std::string& picture, const std::string& tooltip, Action click);
  WidgetHandle widget() override;
  // The key code of the Alt shortcut of `caption`, 0 when it gives none.
  static int hotKeyOf(const std::string& caption);
  // The Alt shortcut acts no more (the program's end).
  void releaseHotKey();

 private:
  ToolButtonWidget* button_;
  WidgetOwner owner_;
};

// A picture at its own size; the colour of its top-left pixel shows the background.
class Picture : public Control {
 public:
  Picture(std::string name, WidgetHandle parent, int left, int top, const std::string& picture);
  WidgetHandle widget() override;

 private:
  PictureWidget* widget_;
  WidgetOwner owner_;
};

// A label that opens a web address with the desktop's URL opener when clicked (failures are not
// shown). Sized to its text: the text's width, and the point size + 16 high (points >= 12).
class HyperLink : public Control {
 public:
  HyperLink(std::string name, WidgetHandle parent, int left, int top, const std::string& text,
            const std::string& address, const Font& font = {"Tahoma", 14, true, false, true});
  WidgetHandle widget() override;
  rt::Value value() const override;

 private:
  HyperLinkWidget* widget_;
  WidgetOwner owner_;
};

// A status bar docked at the bottom of its window over its whole width. Every item but the
// first has its own width (120 when given none); the first takes the window's outer width minus
// the others, again at every resize.
class StatusBar : public Control {
 public:
  StatusBar(std::string name, WidgetHandle parent, const Font& font = {});
  WidgetHandle widget() override;

  void addItem(const std::string& text, int width = 0, const std::string& tooltip = {});
  // The local time "hh:mm:ss", rewritten every 1000 ms by a timer of the window.
  void addClock(int width = 70, const std::string& tooltip = "Clock");
  // Today's date as the date setting shows it, taken now and never refreshed.
  void addDate(int width = 90);

  // Items 1-based: their texts.
  rt::Value item(int n) const override;
  int itemCount() const override;
  int itemWidth(int n) const;

 private:
  StatusBarWidget* widget_;
  WidgetOwner owner_;
};

}  // namespace kit
