#pragma once

#include <windows.h>

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "stream/StreamSettings.h"
#include "winui/Application.h"
#include "winui/Controls.h"
#include "winui/Dpi.h"
#include "winui/Handles.h"
#include "winui/Window.h"

namespace quorvel {

enum class TControlKind { Panel, StatusLine, Button, Edit, Label, GroupBox, Radio, Picture };
enum class TDock { None, Top, Bottom };

// One control of the stored layout, at 120 pixels per inch.
struct TControlSpec {
  const wchar_t* name;
  TControlKind kind;
  const wchar_t* parent;  // nullptr: the window itself
  ui::TBounds bounds;
  const wchar_t* text;             // the picture: what a screen reader says of it
  const wchar_t* label = nullptr;  // edit boxes: the text of the label on their left
  int id = 0;
  TDock dock = TDock::None;
  bool checked = false;
};

struct TFormLayout {
  const wchar_t* caption;
  int clientWidth, clientHeight;  // at 120 pixels per inch
  COLORREF background, panelColour;
  const wchar_t* fontFace;
  int fontHeight;   // character height in pixels at 120 pixels per inch
  int labelGap;     // between a label and its edit box
  std::span<const TControlSpec> controls;
};

// The stored layout of the main window.
extern const TFormLayout Form1;

// The main window.
class TForm1 final : public ui::TWindow, public ui::TMainWindow {
 public:
  explicit TForm1(const TFormLayout& layout = Form1);
  ~TForm1() override;

  HWND Handle() const override { return ui::TWindow::Handle(); }
  void Show() override;

  // The create action: the description, its path in the status line, the settings.
  void BitBtn1Click();
  // Loads the settings into the fields, each before the next is read.
  void FormShow();
  void Exit1Click();

  // A control by its name in the layout ("SNAME", "SNAME.EditLabel", ...).
  HWND Control(std::wstring_view name) const;
  int Dpi() const { return dpi_; }
  HFONT Font() const { return font_.Get(); }

  HMENU MainMenu1 = nullptr;
  HMENU File1 = nullptr;
  UINT Exit1 = 0;  // the menu item's command
  HWND Panel1 = nullptr;
  HWND Panel2 = nullptr;
  HWND BitBtn1 = nullptr;
  HWND SNAME = nullptr;
  HWND GroupBox1 = nullptr;
  HWND H4 = nullptr;
  HWND H5 = nullptr;
  HWND PTYPE = nullptr;
  HWND SIN = nullptr;
  HWND DPORT = nullptr;
  HWND Image1 = nullptr;

 protected:
  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  struct TControl {
    const TControlSpec* item;
    HWND hwnd;
    bool isLabel;
  };
  void CreateControls();
  // Positions, sizes and the font for the current DPI; the old font is freed only
  // after every control holds the new one.
  void ApplyDpi();
  void DockPanels();
  void PlaceLabels();
  TStreamSettings ReadSettings() const;
  void SelectCodec(TCodec codec);

  const TFormLayout& layout_;
  int dpi_ = ui::kLayoutDpi;
  ui::TBrush background_;
  ui::TFont font_;
  ui::TIcon icon_;
  std::vector<std::unique_ptr<ui::TWindow>> containers_;
  std::vector<TControl> controls_;
  HWND lastFocus_ = nullptr;
  bool shown_ = false;
};

}  // namespace quorvel
