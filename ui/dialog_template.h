#pragma once
// Dialog templates as data: every control with its class, id, caption, rectangle in dialog
// units and styles. ui::Dialog::Build turns one into widgets.
#include <cstdint>
#include <span>

namespace ui {

enum class ControlClass : uint8_t {
    PushButton,
    RadioButton, // automatic radio button
    CheckBox,    // automatic check box
    Static,      // text label
    Icon,        // static showing the application icon
    Edit,
    ComboBox,    // drop-down combo with an edit field
    Trackbar,
    UpDown,      // built by the factory registered for kUpDownClass
    GroupBox,
    Custom,      // a class registered by name, such as the digital gate
};

// Style bits; only those the program's templates use.
enum Style : uint32_t {
    StyleNone = 0,
    Disabled = 1u << 0,
    GroupStart = 1u << 1,    // starts an exclusive radio group
    DefaultButton = 1u << 2, // Enter presses it
    AlignLeft = 1u << 3,
    AlignCenter = 1u << 4,
    AlignRight = 1u << 5,
    Notify = 1u << 6,        // receives mouse messages, so tooltips can show
    Border = 1u << 7,
    Number = 1u << 8,        // digits only
    AutoHScroll = 1u << 9,
    Sorted = 1u << 10,
    VScroll = 1u << 11,
    BothSides = 1u << 12,    // trackbar thumb pointing both ways
    NoTicks = 1u << 13,
    ArrowKeys = 1u << 14,
    Wrap = 1u << 15,
    Hidden = 1u << 16,
    TabStop = 1u << 17,
};

struct ControlTemplate {
    ControlClass cls;
    int id;
    const char16_t* caption;
    int x, y, w, h; // dialog units
    uint32_t styles;
    const char* customClass = nullptr; // for ControlClass::Custom
};

struct DialogTemplate {
    int id;
    const char16_t* caption;
    int w, h; // dialog units
    const char16_t* fontName;
    int pointSize;
    std::span<const ControlTemplate> controls;
};

} // namespace ui
