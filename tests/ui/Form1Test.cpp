// The main window in process, at the DPI of the Wine prefix the test runs in.

#include <windows.h>
#include <oleacc.h>

#include <functional>
#include <map>
#include <thread>

#include "Unit1.h"
#include "stream/FileSystem.h"
#include "stream/InOutError.h"
#include "support/TestSupport.h"

namespace quorvel {
namespace {

namespace fs = test::fs;
using ui::WindowText;

// The window lives in the program's setting: the common controls as the application
// object sets them up.
class TApplicationEnvironment : public testing::Environment {
 public:
  // Built here and not in the constructor, because the environment object itself is created during
  // static initialisation, before main.
  void SetUp() override { application_ = std::make_unique<ui::TApplication>(); }
  void TearDown() override { application_.reset(); }

 private:
  std::unique_ptr<ui::TApplication> application_;
};
// The variable exists for its initialiser, which registers the environment before the tests run.
// The test framework takes ownership and deletes it.
const auto* const kEnvironment = testing::AddGlobalTestEnvironment(new TApplicationEnvironment);

// Positions are relative to the parent's client area, so H4 at 32, 32 is measured from GroupBox1.
// Sizes are differences of rounded edges, not rounded sizes: at 96 DPI the top and bottom of DPORT
// go from 358 and 386 to 286.4 and 308.8, thus 286 and 309. The height is 23, although 28 scaled
// alone would give 22.
struct TExpected {
  const wchar_t* name;
  const wchar_t* kind;    // window class
  const wchar_t* parent;  // nullptr: the form
  int left, top, width, height;
  const wchar_t* text;
};

// Worked out by hand from the 120-DPI layout: edges scaled, halves away from zero.
const std::map<int, std::vector<TExpected>> kLayouts{
    {96,
     {{L"Panel1", L"QuorvelPanel", nullptr, 0, 0, 390, 52, L""},
      {L"BitBtn1", L"Button", L"Panel1", 62, 14, 272, 25, L"Create SDP File"},
      {L"SNAME", L"Edit", nullptr, 142, 82, 121, 22, L"mux1"},
      {L"GroupBox1", L"QuorvelGroupBox", nullptr, 62, 122, 272, 71, L"Codec"},
      {L"H4", L"Button", L"GroupBox1", 32, 32, 84, 17, L"H264"},
      {L"H5", L"Button", L"GroupBox1", 122, 32, 84, 17, L"H265"},
      {L"PTYPE", L"Edit", nullptr, 142, 210, 121, 22, L"96"},
      {L"SIN", L"Edit", nullptr, 142, 248, 121, 22, L"192.168.1.10"},
      {L"DPORT", L"Edit", nullptr, 160, 286, 103, 23, L"5004"},
      {L"Image1", L"QuorvelPicture", nullptr, 0, 322, 390, 72, L"Quorvel"},
      {L"Panel2", L"QuorvelPanel", nullptr, 0, 394, 390, 41, L""}}},
    {120,
     {{L"Panel1", L"QuorvelPanel", nullptr, 0, 0, 487, 65, L""},
      {L"BitBtn1", L"Button", L"Panel1", 78, 18, 339, 31, L"Create SDP File"},
      {L"SNAME", L"Edit", nullptr, 178, 102, 151, 28, L"mux1"},
      {L"GroupBox1", L"QuorvelGroupBox", nullptr, 78, 153, 339, 88, L"Codec"},
      {L"H4", L"Button", L"GroupBox1", 40, 40, 105, 21, L"H264"},
      {L"H5", L"Button", L"GroupBox1", 153, 40, 105, 21, L"H265"},
      {L"PTYPE", L"Edit", nullptr, 178, 262, 151, 28, L"96"},
      {L"SIN", L"Edit", nullptr, 178, 310, 151, 28, L"192.168.1.10"},
      {L"DPORT", L"Edit", nullptr, 200, 358, 129, 28, L"5004"},
      {L"Image1", L"QuorvelPicture", nullptr, 0, 402, 487, 91, L"Quorvel"},
      {L"Panel2", L"QuorvelPanel", nullptr, 0, 493, 487, 51, L""}}},
    {144,
     {{L"Panel1", L"QuorvelPanel", nullptr, 0, 0, 584, 78, L""},
      {L"BitBtn1", L"Button", L"Panel1", 94, 22, 406, 37, L"Create SDP File"},
      {L"SNAME", L"Edit", nullptr, 214, 122, 181, 34, L"mux1"},
      {L"GroupBox1", L"QuorvelGroupBox", nullptr, 94, 184, 406, 105, L"Codec"},
      {L"H4", L"Button", L"GroupBox1", 48, 48, 126, 25, L"H264"},
      {L"H5", L"Button", L"GroupBox1", 184, 48, 126, 25, L"H265"},
      {L"PTYPE", L"Edit", nullptr, 214, 314, 181, 34, L"96"},
      {L"SIN", L"Edit", nullptr, 214, 372, 181, 34, L"192.168.1.10"},
      {L"DPORT", L"Edit", nullptr, 240, 430, 155, 33, L"5004"},
      {L"Image1", L"QuorvelPicture", nullptr, 0, 482, 584, 110, L"Quorvel"},
      {L"Panel2", L"QuorvelPanel", nullptr, 0, 592, 584, 61, L""}}},
};
// The height is the bottom edge of Panel2, for example 394 + 41 = 435 at 96 DPI, so a change to
// the rows above has to be carried through to here.
const std::map<int, SIZE> kClient{{96, {390, 435}}, {120, {487, 544}}, {144, {584, 653}}};
const std::map<int, int> kFontHeight{{96, 12}, {120, 15}, {144, 18}};
// Scaled from the 4 pixels at 120 DPI: 3.2 rounds to 3 and 4.8 to 5.
const std::map<int, int> kLabelGap{{96, 3}, {120, 4}, {144, 5}};

// GetWindowRect answers in screen coordinates. The rectangle is mapped as two points, its corners,
// into the parent's client area, which is what the tables use.
RECT BoundsInParent(HWND hwnd) {
  RECT r;
  GetWindowRect(hwnd, &r);
  MapWindowPoints(HWND_DESKTOP, GetParent(hwnd), reinterpret_cast<POINT*>(&r), 2);
  return r;
}

std::wstring ClassOf(HWND hwnd) {
  wchar_t name[64];
  GetClassNameW(hwnd, name, 64);
  return name;
}

// A negative lfHeight gives the character height and a positive one the cell height; the sign is
// dropped for the comparison. A control that was given no font yields 0 here and so fails the
// check.
int FontHeight(HWND hwnd) {
  LOGFONTW lf{};
  GetObjectW(reinterpret_cast<HFONT>(SendMessageW(hwnd, WM_GETFONT, 0, 0)), sizeof lf, &lf);
  return lf.lfHeight < 0 ? -lf.lfHeight : lf.lfHeight;
}

// Compares a live form with the tables for one DPI. The ASSERT lines leave this function but not
// the test that called it. A DPI missing from the tables makes at() throw.
void ExpectLayout(const TForm1& form, int dpi) {
  SCOPED_TRACE("at " + std::to_string(dpi) + " DPI");
  ASSERT_EQ(form.Dpi(), dpi);
  RECT client;
  // A client rectangle starts at 0, 0, so right and bottom are its width and height.
  GetClientRect(form.Handle(), &client);
  EXPECT_EQ(client.right, kClient.at(dpi).cx);
  EXPECT_EQ(client.bottom, kClient.at(dpi).cy);
  for (const TExpected& e : kLayouts.at(dpi)) {
    SCOPED_TRACE(fs::path(e.name).string());
    const HWND hwnd = form.Control(e.name);
    // The checks below need a real window, so a missing control ends the comparison.
    ASSERT_TRUE(hwnd);
    EXPECT_EQ(GetParent(hwnd), e.parent ? form.Control(e.parent) : form.Handle());
    EXPECT_EQ(ClassOf(hwnd), e.kind);
    const RECT r = BoundsInParent(hwnd);
    EXPECT_EQ(r.left, e.left);
    EXPECT_EQ(r.top, e.top);
    EXPECT_EQ(r.right - r.left, e.width);
    EXPECT_EQ(r.bottom - r.top, e.height);
    EXPECT_EQ(WindowText(hwnd), e.text);
    if (ClassOf(hwnd) != L"QuorvelPicture") {  // draws no text
      EXPECT_EQ(FontHeight(hwnd), kFontHeight.at(dpi)) << "every control has the window font";
    }
  }
  // The label of an edit box is a window of its own, found under the name of the box with
  // .EditLabel added.
  for (const wchar_t* edit : {L"SNAME", L"PTYPE", L"SIN", L"DPORT"}) {
    SCOPED_TRACE(fs::path(edit).string());
    const RECT label = BoundsInParent(form.Control(std::wstring(edit) + L".EditLabel"));
    const RECT box = BoundsInParent(form.Control(edit));
    EXPECT_EQ(box.left - label.right, kLabelGap.at(dpi));
    // The sums are twice the centres, so a difference of 1 is half a pixel, unavoidable when one
    // height is odd and the other even. A label from 85 to 100 beside a box from 82 to 104 gives
    // 185 against 186 and passes.
    EXPECT_LE(std::abs((label.top + label.bottom) - (box.top + box.bottom)), 1) << "centred on the box";
  }
}

// The DPI comes from the environment, so one build checks a different table in each prefix. It has
// to be 96, 120 or 144.
int PrefixDpi() { return static_cast<int>(GetDpiForSystem()); }

TEST(Form1, controls_match_the_layout_at_the_prefix_dpi) {
  TForm1 form;
  ExpectLayout(form, PrefixDpi());
  const std::map<std::wstring, std::wstring> labels{{L"SNAME", L"Stream Name :"}, {L"PTYPE", L"Payload Type :"},
                                                    {L"SIN", L"Sourcd IP :"}, {L"DPORT", L"Destination Port :"}};
  for (const auto& [edit, label] : labels) EXPECT_EQ(WindowText(form.Control(edit + L".EditLabel")), label);
  EXPECT_EQ(WindowText(form.Handle()), L"Quorvel V2.0");
  // H265 is the choice of a new form, before any settings are loaded.
  EXPECT_EQ(SendMessageW(form.H4, BM_GETCHECK, 0, 0), BST_UNCHECKED);
  EXPECT_EQ(SendMessageW(form.H5, BM_GETCHECK, 0, 0), BST_CHECKED);
  EXPECT_FALSE(GetWindowLongW(form.H4, GWL_STYLE) & WS_TABSTOP) << "only the selected radio button is a Tab stop";
  EXPECT_TRUE(GetWindowLongW(form.H5, GWL_STYLE) & WS_TABSTOP);
  EXPECT_FALSE(GetWindowLongW(form.BitBtn1, GWL_STYLE) & BS_DEFPUSHBUTTON) << "not the default button";
  wchar_t menu[32];
  GetMenuStringW(form.MainMenu1, 0, menu, 32, MF_BYPOSITION);
  EXPECT_STREQ(menu, L"&File");
  GetMenuStringW(form.File1, 0, menu, 32, MF_BYPOSITION);
  EXPECT_STREQ(menu, L"&Exit");
  EXPECT_EQ(GetMenuItemCount(form.File1), 1);

  // The icon is one 256 x 78 image (stored as PNG): the window and taskbar show it.
  const auto icon = reinterpret_cast<HICON>(SendMessageW(form.Handle(), WM_GETICON, ICON_BIG, 0));
  ICONINFO info{};
  // GetIconInfo makes new bitmaps that the caller has to delete, as done below. The icon still
  // belongs to the window and is not destroyed here.
  ASSERT_TRUE(icon && GetIconInfo(icon, &info));
  BITMAP colour{};
  GetObjectW(info.hbmColor, sizeof colour, &colour);
  EXPECT_EQ(colour.bmWidth, 256);
  EXPECT_EQ(colour.bmHeight, 78);
  EXPECT_EQ(colour.bmBitsPixel, 32);
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
}

// What Windows sends when the window moves to a monitor of another DPI: a window
// rectangle whose client area is the scaled one. Wine keeps one frame size for every
// DPI, so the frame is measured rather than computed for the new DPI.
void ChangeDpi(TForm1& form, int dpi) {
  RECT window, client;
  GetWindowRect(form.Handle(), &window);
  GetClientRect(form.Handle(), &client);
  // With a frame 16 pixels wide in all, going to 144 DPI suggests a window of 16 + 584 = 600
  // pixels.
  const int frameWidth = window.right - window.left - client.right;
  const int frameHeight = window.bottom - window.top - client.bottom;
  RECT suggested{window.left, window.top, window.left + frameWidth + kClient.at(dpi).cx,
                 window.top + frameHeight + kClient.at(dpi).cy};
  // Sent, not posted: the form has handled the change when this returns, and suggested is still
  // alive while it does.
  SendMessageW(form.Handle(), WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&suggested));
}

// Windows before 10 1607 has neither GetDpiForWindow nor AdjustWindowRectExForDpi:
// the window then takes the system's DPI from the screen and its frame from it.
TEST(Form1, without_the_per_monitor_functions_scales_to_the_system_dpi) {
  // Has to come before the form is made, which picks its DPI while it is built. The guard below
  // puts the functions back even if the test leaves early, and since it is declared first, the
  // form is gone by then.
  ui::HidePerMonitorDpiFunctions(true);
  struct TRestore {
    ~TRestore() { ui::HidePerMonitorDpiFunctions(false); }
  } restore;
  TForm1 form;
  ExpectLayout(form, PrefixDpi());
}

TEST(Form1, rescales_on_dpi_change_and_frees_the_old_font) {
  // The counts and the return to 120 assume that the form starts at that DPI.
  if (PrefixDpi() != 120) GTEST_SKIP() << "runs in the 120-DPI prefix";
  TForm1 form;
  HFONT before = form.Font();
  ChangeDpi(form, 144);
  ExpectLayout(form, 144);
  // GetObjectType gives 0 for a handle that no longer names a GDI object. It is asked straight
  // after the change, before later work could reuse the handle value.
  EXPECT_EQ(GetObjectType(before), 0u) << "the old font was deleted";
  ChangeDpi(form, 120);
  ExpectLayout(form, 120);
  // Counted after one full round trip, so objects made once on first use are already included. The
  // loop makes 100 changes, and a single object leaked per change would raise the count by 100.
  const DWORD objects = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS);
  for (int i = 0; i < 50; ++i) {
    before = form.Font();
    ChangeDpi(form, 144);
    ChangeDpi(form, 120);
    ASSERT_EQ(GetObjectType(before), 0u);
  }
  EXPECT_EQ(GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS), objects);
  ExpectLayout(form, 120);
}

// The order of the members matters: cd needs the path of dir, and the form is built last, with
// that directory current, since its files are read and written there. Destruction runs the other
// way, so the form goes first.
class Form1Action : public testing::Test {
 protected:
  test::TTempDir dir;
  test::TCurrentDirectory cd{dir.Path()};
  TForm1 form;

  // Sends the form the notification a click produces. It goes straight to the form although
  // BitBtn1 sits on Panel1, so forwarding by the panel is not tested. The call returns when the
  // action is done, including any message box it opened.
  void Click() {
    SendMessageW(form.Handle(), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(form.BitBtn1), BN_CLICKED),
                 reinterpret_cast<LPARAM>(form.BitBtn1));
  }
  std::wstring Path(const char* name) const { return (dir / name).wstring(); }
};

// What was read from a message box. seen tells a box with empty text from no box at all.
struct TErrorBox {
  std::wstring caption, text;
  bool errorIcon = false;
  bool seen = false;
};
// The timer callback has no parameter for user data, so the result is passed through this pointer.
// It is set only while WithErrorBox runs its action.
TErrorBox* gBox = nullptr;

// Looks for a visible dialog, whose system class is #32770, reads it and closes it. TRUE goes on
// to the next window and FALSE stops the enumeration.
BOOL CALLBACK ReadBox(HWND hwnd, LPARAM) {
  if (ClassOf(hwnd) != L"#32770" || !IsWindowVisible(hwnd)) return TRUE;
  gBox->seen = true;
  gBox->caption = WindowText(hwnd);
  // A message box gives its text control the id 0xFFFF.
  gBox->text = WindowText(GetDlgItem(hwnd, 0xFFFF));
  // The system icons are shared, so loading one again gives the same handle and comparing handles
  // is enough.
  const HICON error = LoadIconW(nullptr, IDI_ERROR);
  for (int id : {20, 0x440})
    if (GetDlgItem(hwnd, id) && reinterpret_cast<HICON>(SendDlgItemMessageW(hwnd, id, STM_GETICON, 0, 0)) == error)
      gBox->errorIcon = true;
  // Posted, so the box closes from its own message loop after this callback has returned.
  PostMessageW(hwnd, WM_COMMAND, IDOK, 0);
  return FALSE;
}

// Callbacks are stdcall on 32-bit Windows, which a lambda's function pointer is not.
void CALLBACK ReadBoxOnTimer(HWND, UINT, UINT_PTR, DWORD) { EnumThreadWindows(GetCurrentThreadId(), ReadBox, 0); }

// Runs the action and reads the message box it opens, if any, from inside its loop.
TErrorBox WithErrorBox(const std::function<void()>& action) {
  // The action blocks while a box is open, but the loop of the box dispatches the timer, which
  // reads the box and presses OK. Without a box nothing here pumps messages, the timer does not
  // fire and seen stays false. If an action opened two boxes in turn, the second would overwrite
  // the first.
  TErrorBox box;
  gBox = &box;
  // A timer without a window gets a new id from the system, and KillTimer needs that id.
  const UINT_PTR timer = SetTimer(nullptr, 0, 50, ReadBoxOnTimer);
  action();
  KillTimer(nullptr, timer);
  gBox = nullptr;
  return box;
}

TEST_F(Form1Action, create_writes_both_files_and_shows_the_path) {
  SendMessageW(form.H4, BM_CLICK, 0, 0);
  SetWindowTextW(form.SIN, L"10.1.2.3");
  const TErrorBox box = WithErrorBox([&] { Click(); });
  EXPECT_FALSE(box.seen) << fs::path(box.text).string();
  EXPECT_EQ(WindowText(form.Panel2), Path("mux1.sdp"));
  EXPECT_EQ(test::ReadBytes(dir / "mux1.sdp"),
            "v=0\r\no=- 0 0 IN IP4 10.1.2.3\r\ns=mux1\r\nc=IN IP4 10.1.2.3\r\nt=0 0\r\n"
            "a=tool:libavformat 58.29.100\r\nm=video 5004 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
            "a=fmtp:96 profile-space=0;profile-id=1;tier-flag=0;level-id=0\r\n");
  // One value a line: address, name, port, payload type, codec. The loading test below relies on
  // the same order.
  EXPECT_EQ(test::ReadBytes(dir / "ini"), "10.1.2.3\r\nmux1\r\n5004\r\n96\r\nH264\r\n");
  SendMessageW(form.H5, BM_CLICK, 0, 0);
  EXPECT_EQ(SendMessageW(form.H4, BM_GETCHECK, 0, 0), BST_UNCHECKED) << "one exclusive group";
  Click();
  // The last 6 bytes are the four letters of the codec and the line end.
  EXPECT_EQ(test::ReadBytes(dir / "ini").substr(test::ReadBytes(dir / "ini").size() - 6), "H265\r\n");
}

TEST_F(Form1Action, failed_description_leaves_status_and_settings_untouched) {
  // A marker text: if it is still there after the click, the status line was not touched.
  SetWindowTextW(form.Panel2, L"before");
  // The directory missing does not exist yet, so the description cannot be created. It is made
  // further down, and the same click then works.
  SetWindowTextW(form.SNAME, L"missing\\cam");
  const TErrorBox box = WithErrorBox([&] { Click(); });
  EXPECT_TRUE(box.seen);
  EXPECT_EQ(box.text, L"Invalid filename.");
  EXPECT_EQ(box.caption, ui::TApplication::Title());
  EXPECT_TRUE(box.errorIcon);
  EXPECT_EQ(WindowText(form.Panel2), L"before");
  EXPECT_FALSE(fs::exists(dir / "ini"));
  fs::create_directory(dir / "missing");
  EXPECT_FALSE(WithErrorBox([&] { Click(); }).seen) << "succeeds once the cause is gone";
  EXPECT_EQ(WindowText(form.Panel2), Path("missing\\cam.sdp"));
}

TEST_F(Form1Action, failed_settings_save_keeps_the_description_and_its_path) {
  // A directory of that name keeps the settings file from being opened for writing. The
  // description comes first, so it is already on disk by then.
  fs::create_directory(dir / "ini");
  const TErrorBox box = WithErrorBox([&] { Click(); });
  EXPECT_EQ(box.text, L"File access denied.");
  EXPECT_EQ(WindowText(form.Panel2), Path("mux1.sdp"));
  EXPECT_EQ(test::fs::file_size(dir / "mux1.sdp"), 214u);
}

TEST_F(Form1Action, form_show_loads_each_value_into_its_field) {
  // Without a readable file the form keeps its defaults, but a short file empties the fields whose
  // lines are missing. The codec must match H264 exactly; a missing or lower-case one selects
  // H265. Line ends may be with or without a carriage return.
  const struct {
    const char* name;
    std::string ini;  // empty: no file; "<dir>": a directory
    const wchar_t *sin, *sname, *dport, *ptype;
    bool h264;
  } cases[] = {
      {"no file", "", L"192.168.1.10", L"mux1", L"5004", L"96", false},
      {"directory named ini", "<dir>", L"192.168.1.10", L"mux1", L"5004", L"96", false},
      {"full file", "10.0.0.9\r\ncam\r\n6000\r\n97\r\nH264\r\n", L"10.0.0.9", L"cam", L"6000", L"97", true},
      {"short file", "10.0.0.8\nx\n", L"10.0.0.8", L"x", L"", L"", false},
      {"lower-case codec", "a\nb\nc\nd\nh264\n", L"a", L"b", L"c", L"d", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A directory for every case, so a settings file from one cannot reach the next. The form is
    // made after the change of directory.
    test::TTempDir here;
    test::TCurrentDirectory in(here.Path());
    if (c.ini == "<dir>") fs::create_directory(here / "ini");
    else if (!c.ini.empty()) test::WriteBytes(here / "ini", c.ini);
    TForm1 fresh;
    // FormShow is called directly, since the form is not shown in this test. An unreadable file
    // must not bring up an error box.
    EXPECT_FALSE(WithErrorBox([&] { fresh.FormShow(); }).seen);
    EXPECT_EQ(WindowText(fresh.SIN), c.sin);
    EXPECT_EQ(WindowText(fresh.SNAME), c.sname);
    EXPECT_EQ(WindowText(fresh.DPORT), c.dport);
    EXPECT_EQ(WindowText(fresh.PTYPE), c.ptype);
    EXPECT_EQ(SendMessageW(fresh.H4, BM_GETCHECK, 0, 0) == BST_CHECKED, c.h264);
    EXPECT_EQ(SendMessageW(fresh.H5, BM_GETCHECK, 0, 0) == BST_CHECKED, !c.h264);
    EXPECT_EQ((GetWindowLongW(fresh.H4, GWL_STYLE) & WS_TABSTOP) != 0, c.h264) << "Tab stops on the selected one";
  }
}

TEST_F(Form1Action, device_names_fail_and_are_not_reported_as_written) {
  // Never a COM or LPT name here: those open this machine's ports.
  SetWindowTextW(form.Panel2, L"before");
  // Lower case is included because Windows ignores case in device names.
  for (const wchar_t* name : {L"NUL", L"nul", L"AUX"}) {
    SCOPED_TRACE(fs::path(name).string());
    SetWindowTextW(form.SNAME, name);
    const TErrorBox box = WithErrorBox([&] { Click(); });
    EXPECT_EQ(box.text, L"I/O error 123.");
    EXPECT_EQ(WindowText(form.Panel2), L"before");
    EXPECT_FALSE(fs::exists(dir / "ini")) << "the settings are not saved after a failed description";
  }
}

// The starting values also stand for a failed read: 0 is not a role, so a comparison with an
// expected role fails.
struct TAccessibleRead {
  LONG role = 0;
  std::wstring name;
};

// Reads a window the way a screen reader does. CHILDID_SELF asks for the object itself and not for
// one of its children. A null name and an empty one both come back as an empty string.
TAccessibleRead ReadAccessible(HWND hwnd) {
  TAccessibleRead read;
  IAccessible* object = nullptr;
  if (FAILED(AccessibleObjectFromWindow(hwnd, OBJID_CLIENT, __uuidof(IAccessible), reinterpret_cast<void**>(&object))))
    return read;
  VARIANT self{};
  self.vt = VT_I4;
  self.lVal = CHILDID_SELF;
  VARIANT role{};
  if (SUCCEEDED(object->get_accRole(self, &role)) && role.vt == VT_I4) read.role = role.lVal;
  BSTR name = nullptr;
  if (SUCCEEDED(object->get_accName(self, &name)) && name) read.name = name;
  // The caller owns the returned string. SysFreeString accepts null, so the path without a name
  // needs no check.
  SysFreeString(name);
  object->Release();
  return read;
}

// Filled by the callback below. Events of this kind arrive on the thread that set the hook, while
// it takes messages, so no lock is needed.
std::vector<std::pair<HWND, LONG>> gNameChanges;
void CALLBACK RecordNameChange(HWINEVENTHOOK, DWORD, HWND hwnd, LONG object, LONG, DWORD, DWORD) {
  gNameChanges.emplace_back(hwnd, object);
}

TEST_F(Form1Action, screen_readers_get_roles_names_and_the_new_status_text) {
  // The roles of the system's own controls come from Wine's proxies, which call a push
  // button a client: only the edit boxes, named after their labels, are checked here.
  const struct {
    const wchar_t* control;
    LONG role;
    const wchar_t* name;
  } expected[] = {
      {L"Panel1", ROLE_SYSTEM_PANE, L""},           {L"GroupBox1", ROLE_SYSTEM_GROUPING, L"Codec"},
      {L"Image1", ROLE_SYSTEM_GRAPHIC, L"Quorvel"}, {L"Panel2", ROLE_SYSTEM_STATUSBAR, L""},
      {L"SNAME", ROLE_SYSTEM_TEXT, L"Stream Name :"}, {L"DPORT", ROLE_SYSTEM_TEXT, L"Destination Port :"},
  };
  for (const auto& e : expected) {
    SCOPED_TRACE(fs::path(e.control).string());
    const TAccessibleRead read = ReadAccessible(form.Control(e.control));
    EXPECT_EQ(read.role, e.role);
    EXPECT_EQ(read.name, e.name);
  }

  // Out of context means that events are queued for this thread, and the loop after the click is
  // what delivers them. Unhooking before that loop would lose them.
  const HWINEVENTHOOK hook = SetWinEventHook(EVENT_OBJECT_NAMECHANGE, EVENT_OBJECT_NAMECHANGE, nullptr,
                                             RecordNameChange, GetCurrentProcessId(), 0, WINEVENT_OUTOFCONTEXT);
  ASSERT_TRUE(hook);
  gNameChanges.clear();
  Click();
  for (MSG msg; PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE);) DispatchMessageW(&msg);
  UnhookWinEvent(hook);
  // Searches the list instead of comparing all of it, since other windows may report name changes
  // as well.
  EXPECT_NE(std::find(gNameChanges.begin(), gNameChanges.end(), std::pair<HWND, LONG>(form.Panel2, OBJID_CLIENT)),
            gNameChanges.end())
      << "the status line told readers of its new text";
  EXPECT_EQ(ReadAccessible(form.Panel2).name, Path("mux1.sdp"));
}

// The caller owns the reference and has to release it; null means that no object was given.
IAccessible* AccessibleOf(HWND hwnd) {
  IAccessible* object = nullptr;
  if (FAILED(AccessibleObjectFromWindow(hwnd, OBJID_CLIENT, __uuidof(IAccessible), reinterpret_cast<void**>(&object))))
    return nullptr;
  return object;
}

// COM promises a stable pointer for IUnknown alone, so two interfaces belong to one object when
// these pointers are equal. The reference is given back at once: the result is for comparing, and
// it stays meaningful while the caller holds the object.
IUnknown* Identity(IUnknown* object) {
  IUnknown* identity = nullptr;
  if (SUCCEEDED(object->QueryInterface(__uuidof(IUnknown), reinterpret_cast<void**>(&identity)))) identity->Release();
  return identity;
}

// COM's rules: every interface of an object leads back to the one identity, and to its
// IAccessible; and a late-bound client reads what an early-bound one reads.
TEST_F(Form1Action, accessible_objects_are_one_object_and_answer_late_bound_clients) {
  IAccessible* object = AccessibleOf(form.GroupBox1);
  ASSERT_TRUE(object);
  IUnknown* const identity = Identity(object);
  for (const IID& iid : {__uuidof(IOleWindow), __uuidof(IEnumVARIANT), __uuidof(IDispatch)}) {
    IUnknown* other = nullptr;
    // An interface the object does not offer is passed over here. IOleWindow is required all the
    // same, further down.
    if (FAILED(object->QueryInterface(iid, reinterpret_cast<void**>(&other)))) continue;
    EXPECT_EQ(Identity(other), identity);
    IAccessible* back = nullptr;
    ASSERT_HRESULT_SUCCEEDED(other->QueryInterface(__uuidof(IAccessible), reinterpret_cast<void**>(&back)));
    EXPECT_EQ(Identity(back), identity);
    VARIANT self{};
    self.vt = VT_I4;
    self.lVal = CHILDID_SELF;
    VARIANT role{};
    EXPECT_HRESULT_SUCCEEDED(back->get_accRole(self, &role));
    EXPECT_EQ(role.lVal, ROLE_SYSTEM_GROUPING) << "our role, not the standard object's";
    back->Release();
    other->Release();
  }
  HWND window = nullptr;
  IOleWindow* oleWindow = nullptr;
  ASSERT_HRESULT_SUCCEEDED(object->QueryInterface(__uuidof(IOleWindow), reinterpret_cast<void**>(&oleWindow)));
  EXPECT_HRESULT_SUCCEEDED(oleWindow->GetWindow(&window));
  EXPECT_EQ(window, form.GroupBox1);
  oleWindow->Release();

  // The child is an optional argument for late-bound callers, and leaving it out must mean the
  // object itself.
  for (const bool argument : {true, false}) {
    SCOPED_TRACE(argument ? "child given" : "child left out");
    VARIANT self{};
    self.vt = VT_I4;
    self.lVal = CHILDID_SELF;
    // The fields are the arguments, the ids of named arguments, and the number of each: 1 and 0
    // with a child, 0 and 0 without.
    DISPPARAMS params{argument ? &self : nullptr, nullptr, argument ? 1u : 0u, 0};
    VARIANT role{}, name{};
    EXPECT_HRESULT_SUCCEEDED(
        object->Invoke(DISPID_ACC_ROLE, IID_NULL, 0, DISPATCH_PROPERTYGET, &params, &role, nullptr, nullptr));
    EXPECT_EQ(role.vt, VT_I4);
    EXPECT_EQ(role.lVal, ROLE_SYSTEM_GROUPING);
    EXPECT_HRESULT_SUCCEEDED(
        object->Invoke(DISPID_ACC_NAME, IID_NULL, 0, DISPATCH_PROPERTYGET, &params, &name, nullptr, nullptr));
    // bstrVal may be read only when the type is VT_BSTR, hence the ASSERT. A null BSTR counts as
    // an empty string.
    ASSERT_EQ(name.vt, VT_BSTR);
    EXPECT_EQ(std::wstring(name.bstrVal ? name.bstrVal : L""), L"Codec");
    // Frees the string, and so has to come after the comparison. The role is a plain number and
    // needs no clearing.
    VariantClear(&name);
  }
  object->Release();
}

TEST(Form1, accessible_objects_of_a_destroyed_window_answer_disconnected) {
  IAccessible* object = nullptr;
  {
    TForm1 form;
    // This reference outlives the form, which is destroyed at the end of the block, as happens
    // when a screen reader keeps an object.
    object = AccessibleOf(form.Panel2);
    ASSERT_TRUE(object);
  }
  // A window made now may well get the same handle value.
  TForm1 other;
  // If the object still went by its handle value, and that value had been reused, this text would
  // show up as its name.
  SetWindowTextW(other.Panel2, L"another window's text");
  VARIANT self{};
  self.vt = VT_I4;
  self.lVal = CHILDID_SELF;
  VARIANT role{};
  BSTR name = nullptr;
  EXPECT_EQ(object->get_accRole(self, &role), RPC_E_DISCONNECTED);
  EXPECT_EQ(object->get_accName(self, &name), RPC_E_DISCONNECTED);
  // A caller frees whatever it gets, so a failed call has to leave the pointer null.
  EXPECT_FALSE(name);
  LONG left = 0, top = 0, width = 0, height = 0;
  EXPECT_EQ(object->accLocation(&left, &top, &width, &height, self), RPC_E_DISCONNECTED);
  object->Release();
}

// A thread already in the multithreaded apartment, as a host program's may be.
TEST(Form1, screen_readers_are_served_in_the_multithreaded_apartment_too) {
  // Stays at role 0 if the thread stops early, because the ASSERT leaves just the lambda; the
  // checks after the join then fail.
  TAccessibleRead read;
  std::thread([&] {
    ASSERT_HRESULT_SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    {
      // The form is made, read and destroyed on this thread, as a window belongs to the thread
      // that created it. The inner block ends its life before COM is shut down.
      TForm1 form;
      read = ReadAccessible(form.GroupBox1);
    }
    CoUninitialize();
  }).join();
  EXPECT_EQ(read.role, ROLE_SYSTEM_GROUPING);
  EXPECT_EQ(read.name, L"Codec");
}

// A main window that the system refuses, as a failed CreateWindowEx does.
class TRefusedWindow final : public ui::TWindow, public ui::TMainWindow {
 public:
  // Create is called from this constructor, when the override of HandleMessage is already in
  // effect. From a base constructor the base version would run and the window would be accepted.
  TRefusedWindow() {
    Register(L"QuorvelRefused");
    Create(0, L"QuorvelRefused", L"", WS_OVERLAPPEDWINDOW, {0, 0, 100, 100}, nullptr, nullptr);
  }
  HWND Handle() const override { return ui::TWindow::Handle(); }
  void Show() override {}

 protected:
  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
    // FALSE in answer to WM_NCCREATE makes CreateWindowEx give up and return null.
    return message == WM_NCCREATE ? FALSE : TWindow::HandleMessage(message, wParam, lParam);
  }
};

TEST(Application, start_up_failure_shows_the_error_box_and_exits_with_1) {
  int status = 0;
  TErrorBox box = WithErrorBox([&] {
    // The factory throws before any window exists, so the error box has to work without a main
    // window.
    status = ui::TApplication::Main([]() -> std::unique_ptr<ui::TMainWindow> { throw EInOutError(5); });
  });
  EXPECT_EQ(status, 1);
  EXPECT_EQ(box.text, L"File access denied.");
  EXPECT_EQ(box.caption, ui::TApplication::Title());

  box = WithErrorBox([&] { status = ui::TApplication::Main([] { return std::make_unique<TRefusedWindow>(); }); });
  EXPECT_EQ(status, 1);
  // rfind from position 0 finds the text only at the very start, so this tests the beginning and
  // leaves the rest of the message open.
  EXPECT_EQ(box.text.rfind(L"Cannot create a window", 0), 0u) << fs::path(box.text).string();
}

// Counts the windows this program creates and refuses the one numbered gRefused, as a
// system out of window resources would.
int gCreated = 0, gRefused = 0;
// A nonzero answer to HCBT_CREATEWND stops the creation. The order of the conditions matters: the
// count goes up last, so windows made by system modules, such as the message box itself, are
// neither counted nor refused.
LRESULT CALLBACK RefuseOneWindow(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HCBT_CREATEWND &&
      reinterpret_cast<CBT_CREATEWNDW*>(lParam)->lpcs->hInstance == GetModuleHandleW(nullptr) &&
      ++gCreated == gRefused)
    return 1;
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

// count carries the address of an int. TRUE keeps the enumeration going, so that all windows of
// the thread are seen.
BOOL CALLBACK CountMainWindows(HWND hwnd, LPARAM count) {
  if (ClassOf(hwnd) == L"QuorvelForm1") ++*reinterpret_cast<int*>(count);
  return TRUE;
}

TEST(Application, any_window_refused_at_start_up_shows_the_error_box_and_leaves_no_window) {
  if (PrefixDpi() != 120) GTEST_SKIP() << "runs in the 120-DPI prefix";
  const HHOOK hook = SetWindowsHookExW(WH_CBT, RefuseOneWindow, nullptr, GetCurrentThreadId());
  ASSERT_TRUE(hook);
  // A first form is made with nothing refused, to learn how many windows there are to go through.
  gCreated = gRefused = 0;
  { TForm1 counted; }
  const int windows = gCreated;
  // The form and the 11 controls in the tables make 12. A lower count would mean that the hook
  // missed some and the loop tested too little.
  EXPECT_GE(windows, 12);
  // Each round refuses one window, so start-up breaks off at a different stage every time, from
  // the form itself to its last control.
  for (int n = 1; n <= windows; ++n) {
    SCOPED_TRACE("window " + std::to_string(n) + " of " + std::to_string(windows) + " refused");
    gCreated = 0;
    gRefused = n;
    int status = 0;
    // The error box's own loop delivers messages to whatever windows are left.
    const TErrorBox box =
        WithErrorBox([&] { status = ui::TApplication::Main([] { return std::make_unique<TForm1>(); }); });
    EXPECT_EQ(status, 1);
    EXPECT_EQ(box.text.rfind(L"Cannot create a window", 0), 0u) << fs::path(box.text).string();
    int left = 0;
    // Only windows of the form's class are counted, so the check concerns the main window and not
    // helper windows of the system.
    EnumThreadWindows(GetCurrentThreadId(), CountMainWindows, reinterpret_cast<LPARAM>(&left));
    EXPECT_EQ(left, 0) << "a main window outlived its object";
    // Empties the queue, so that a leftover message, a quit message included, does not reach the
    // box of the next round.
    for (MSG msg; PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE);) DispatchMessageW(&msg);
  }
  UnhookWindowsHookEx(hook);
}

TEST(Application, error_box_text_and_title_rules) {
  // The cases fit one rule: a period is added when the last character comes after it in ASCII. The
  // slash is 47 and gets one; the period is 46, the hyphen 45, the closing bracket 41 and the
  // space 32, and they do not. Empty text stays empty.
  const struct {
    const wchar_t *message, *shown;
  } texts[] = {
      {L"File access denied", L"File access denied."}, {L"I/O error 32", L"I/O error 32."},
      {L"Ends.", L"Ends."}, {L"Ends ", L"Ends "}, {L"(x)", L"(x)"}, {L"", L""}, {L"x-", L"x-"}, {L"x/", L"x/."},
  };
  for (const auto& t : texts) EXPECT_EQ(ui::TApplication::ErrorBoxText(t.message), t.shown) << fs::path(t.message);
  // The title is the file name up to its first dot, with everything after the first letter in
  // lower case: MyTool gives Mytool. The first letter stays as it is, so quorvel keeps its small
  // q, and a dot in a directory name does not count.
  const struct {
    const wchar_t *path, *title;
  } titles[] = {
      {L"C:\\Program Files\\Quorvel.exe", L"Quorvel"}, {L"C:\\x\\QUORVEL.EXE", L"Quorvel"},
      {L"quorvel.v2.exe", L"quorvel"}, {L"C:\\a.b\\MyTool", L"Mytool"},
  };
  for (const auto& t : titles) EXPECT_EQ(ui::TApplication::TitleFromExeName(t.path), t.title) << fs::path(t.path);
}

}  // namespace
}  // namespace quorvel
