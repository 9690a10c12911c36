#pragma once
// The program's dialog templates: the main window and the About box.
#include "ui/dialog_template.h"

extern const ui::DialogTemplate kMainDialogTemplate;  // IDD_BRISKO_DIALOG
extern const ui::DialogTemplate kAboutDialogTemplate; // IDD_ABOUTBOX

// Caption of the main window's context-menu item that opens the About box.
extern const char16_t* const kAboutMenuText;

// Window class name of the digital port controls in the main template.
inline constexpr const char* kDigGateClass = "RavlinDigGateCtrl";
