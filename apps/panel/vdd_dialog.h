#pragma once
// The virtual display dialog of the panel: it offers to install the virtual
// display component and follows the installation's stages. One per panel;
// it runs on the panel's UI thread, and the installation itself runs on a
// worker of the panel that reports back with kPanelVddStage and
// kPanelVddDone.

#include <functional>
#include <string>

#include "apps/panel/vdd_dialog_model.h"
#include "displays/vdd_install.h"
#include "platform/window/window_system.h"

namespace marlune {

constexpr char kVddDialogClass[] = "Marlune.VddDialog";
// The hidden window whose title is the dialog's status line.
constexpr char kVddStatusClass[] = "Marlune.VddDialog.Status";

// What the panel's installation worker runs: the virtual display installer
// with its progress callback. Tests put their own in its place; an empty one
// restores the installer.
using PanelVddInstaller = std::function<vdd_install_result(const VddProgress& progress)>;
void SetPanelVddInstaller(PanelVddInstaller installer);
// The body of the installation worker: runs the installer, posts each stage
// to the panel window and then the owned result.
void RunVddInstallWorker(platform::WindowId panel);

class VirtualDisplayDialog {
  public:
    // startInstall starts the panel's installation worker; language is the
    // panel's, read whenever the dialog draws.
    VirtualDisplayDialog(platform::WindowSystem& ws, const std::string& language,
                         std::function<void()> startInstall)
        : ws_(ws), language_(language), startInstall_(std::move(startInstall)) {}
    ~VirtualDisplayDialog() { Destroy(); }
    VirtualDisplayDialog(const VirtualDisplayDialog&) = delete;
    VirtualDisplayDialog& operator=(const VirtualDisplayDialog&) = delete;

    // Raises the open dialog, or makes it centred on the panel.
    void Open(platform::WindowId panel);
    bool IsOpen() const { return window_ != 0; }
    platform::WindowId window() const { return window_; }
    bool busy() const { return model_.busy(); }

    // kPanelVddStage: the status line follows the stage.
    void ShowStage(uintptr_t stage);
    // kPanelVddDone: true when the installation worked (the dialog is gone
    // then); a failure restores the dialog and, unless the user refused the
    // elevation, shows the error over it (or over the panel when the dialog
    // is gone).
    bool Finish(const vdd_install_result& result, platform::WindowId panel);
    void Destroy();

  private:
    intptr_t Procedure(platform::WindowId w, uint32_t m, uintptr_t wp, intptr_t lp);
    platform::WindowId MakeStatusHolder();
    void LayOut();
    void Paint();
    void PaintButton(int id, const PanelRect& r);
    void SetStatus(int textId);
    void Command(int id);
    void OnMouseMove(int x, int y);
    void OnButtonDown(int x, int y);
    void OnButtonUp(int x, int y);
    void OnKey(uint32_t vk, intptr_t modifiers);
    void OnDpiChanged();
    int ButtonAt(int x, int y) const;
    PanelScale WindowScale() const;
    std::string Text(int id) const;

    platform::WindowSystem& ws_;
    const std::string& language_;
    std::function<void()> startInstall_;
    platform::WindowId window_ = 0;
    platform::WindowId status_ = 0;
    VddDialogModel model_;
    VddButtonRects buttons_;
    int hover_ = 0, pressed_ = 0, focus_ = 0;
    bool focusRing_ = false;
};

}  // namespace marlune
