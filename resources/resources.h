#pragma once
// The program's compiled-in resources by number: icon 128, bitmaps 129 (red) and 130 (green).
#include <QIcon>
#include <QString>

namespace resources {

constexpr int IconApp = 128;
constexpr int BitmapRed = 129;
constexpr int BitmapGreen = 130;

// Registers the compiled-in resource data; safe to call any number of times.
void Init();
// The Qt resource path of a bitmap or icon number; empty for an unknown number.
QString Path(int id);
// The application icon in all its sizes.
QIcon AppIcon();

} // namespace resources
